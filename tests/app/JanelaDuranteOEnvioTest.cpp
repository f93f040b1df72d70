// The window while a send runs, driven offscreen: it keeps answering whatever
// the network or the database do, a send can be stopped in each of its
// phases, and each send shows its own outcome.
#include "app/uPrincipal.h"
#include "db/ProgramFolder.h"
#include "platform/log/SendLog.h"
#include "tests/support/DeadPort.h"
#include "tests/support/FirebirdProfile.h"
#include "tests/support/FtpFixture.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SendClocks.h"
#include "tests/support/SendLogText.h"
#include "tests/support/SilentListener.h"
#include "tests/support/TempDir.h"
#include "tests/support/UploadEndpoint.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

namespace {

using kw::test::DeadPort;
using kw::test::FtpFixture;
using kw::test::FtpServerOptions;
using kw::test::RandomBytes;
using kw::test::ScopedEnv;
using kw::test::ScriptedDialogs;
using kw::test::SendLogText;
using kw::test::SilentListener;
using kw::test::TempDir;
using kw::test::Tree;
using kw::test::WorkingDir;
namespace ui = kw::platform::ui;

// Expected texts hold accented letters as UTF-8 bytes in the source; decoding them here gives
// strings that compare directly with what the labels show.
QString U(const char* s) { return QString::fromUtf8(s); }

// How late the window's event loop runs a 50 ms timer: the worst delay seen
// while it lives.
class LatencySampler {
public:
    // The timer belongs to the thread that builds the sampler and ticks only while that thread's
    // event loop runs, so a blocked loop shows up as a late tick. The slot keeps a pointer to this
    // object, which therefore must stay where it was built.
    LatencySampler() {
        // Qt's default coarse timers may drift by some 5 % to save wake-ups; a precise one keeps
        // that drift out of the measured delay.
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kPeriod);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            // The delay is the gap since the tick before, less the period: ticks at 100 ms and 400
            // ms give 400 - 100 - 50 = 250. An early tick gives a negative number, which the
            // maximum drops. A stall counts once the tick that ends it has run.
            worst_ = std::max(worst_, now - last_ - kPeriod);
            last_ = now;
            ++samples_;
        });
        clock_.start();
        timer_.start();
    }
    qint64 Worst() const { return worst_; }
    // Worst() stays 0 when no tick ever ran, so a test must check this count too before it
    // believes a low delay.
    int Samples() const { return samples_; }

private:
    static constexpr qint64 kPeriod = 50;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
    int samples_ = 0;
};

// Each test gets its own working, program and temporary folders, so that leftovers of a send can
// be counted without noise from other tests.
class JanelaDuranteOEnvio : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(program.file("bin"));
        QDir().mkpath(tmp.file("Temp"));
        kw::db::SetProgramFolder(program.file("bin/"));
        QByteArray text;
        // The lines add up to 448,890 bytes of repetitive text that packs well, while the random
        // bytes of the second file hardly shrink: one send covers both cases.
        for (int l = 0; l < 20000; ++l) text += "linha " + QByteArray::number(l) + " do arquivo\n";
        files << work.write("dados.txt", text) << work.write("foto.jpg", RandomBytes(300000, 1));
    }
    // The program folder is set through a free function and would outlive the fixture, still
    // naming a directory that is about to go.
    void TearDown() override { kw::db::SetProgramFolder(QString()); }

    // Retries come at once.
    void Endpoint(quint16 port, const QString& user = "kwentra", const QString& password = "segredo",
                  const QString& extra = {}) const {
        // The extra settings are appended as they are, so each of them must end with its own
        // newline, as "tls=1\n" does.
        kw::test::WriteUploadEndpoint(program.file("bin"), port, user, password, "retry-waits=0.05\n" + extra);
    }
    void Endpoint(const FtpFixture& ftp) const { Endpoint(ftp.port(), ftp.user(), ftp.password()); }
    // A customer database profile that points at a loopback port.
    void Database(quint16 port) const { kw::test::WriteDeadDatabaseProfile(program.file("bin"), port); }
    static void Proxy(TfrmPrincipal& w, const QString& address, const QString& user = {}, const QString& pass = {}) {
        // An empty address unticks the proxy and empties its fields, which is how a later step on
        // the same window undoes an earlier proxy.
        w.chkHabilitaProxy->setChecked(!address.isEmpty());
        w.KWEdtHOST->SetText(address);
        w.KWEdtUSERNAME->SetText(user);
        w.KWEdtPASSWORD->SetText(pass);
    }
    void List(TfrmPrincipal& w) const {
        for (const QString& f : files) w.lstArquivos->addItem(f);
    }
    // Starts a send as the button does and waits for its end; its result
    // code, -1 when none came.
    static int Send(TfrmPrincipal& w, int timeoutMs = 120000) {
        // The spy is connected before the trigger so that no end signal can slip by. Its wait runs
        // an event loop, which lets the window go on working during the send.
        QSignalSpy end(&w, &TfrmPrincipal::EnvioTerminado);
        w.aEnviar->trigger();
        // A send that never started, or was over before the trigger returned, also gives -1: the
        // wait counts only signals that arrive while it runs.
        if (!w.EnviandoArquivos() || !end.wait(timeoutMs)) return -1;
        return end.at(0).at(0).toInt();
    }
    // Whatever a send left in the temporary folder.
    QStringList LocalParts() const {
        // Hidden and system entries are asked for as well, since a plain listing would pass over
        // dot files, sockets and dangling links and call the folder empty.
        QStringList left =
            QDir(tmp.file("Temp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        // Names with these two prefixes are not counted, so they never fail a test that expects an
        // empty list.
        left.removeIf([](const QString& name) { return name.startsWith("kwftp-") || name.startsWith("kwproxy-"); });
        return left;
    }
    // The remote files (folders left out).
    static QStringList RemoteFiles(const FtpFixture& ftp) {
        QStringList out;
        // Tree gives paths relative to the server's root, which path() turns into local ones for
        // the file check. Empty folders left behind do not show here; a test that cares about them
        // has to look for them itself.
        for (const QString& r : Tree(ftp.root()))
            if (QFileInfo(ftp.path(r)).isFile()) out << r;
        return out;
    }
    // Declaration order matters: the two members below read these folders in their initialisers,
    // so the folders must be built first, and they are destroyed last.
    TempDir work, program, tmp;
    // Points the process at a folder that does not exist yet at this moment; SetUp creates it
    // before a test body runs.
    ScopedEnv tmpdir{"TMPDIR", tmp.file("Temp")};
    WorkingDir cwd{work.path()};
    // Stands in for the person at the message boxes and records what was asked. An answer stays in
    // force until a test sets another, so tests put mbOK back once the question about cancelling
    // is over.
    ScriptedDialogs dialogs;
    QStringList files;
};

// --- The window answers ---------------------------------------------------------

TEST_F(JanelaDuranteOEnvio, TheEventLoopAnswersWithinAQuarterSecondWhateverTheSendWaitsOn) {
    struct Row {
        const char* what;
        const FtpFixture* server;
        // Prepares the window; the send then runs for at most runMs before
        // the test cancels it.
        std::function<void(TfrmPrincipal&)> prepare;
        int runMs;
        int expected;  // result code
    };
    FtpFixture ftp;
    // At 2,000,000 bytes a second the 4 MiB file needs about 2.1 s, long enough for some 40 ticks
    // of the sampler. Its random bytes keep packing from shortening that.
    FtpFixture slow(FtpServerOptions().withFault("link:2000000"));
    SilentListener silent;
    ASSERT_NE(silent.Port(), 0);
    const QString big = work.write("grande.bin", RandomBytes(4 * 1024 * 1024, 2));
    const Row rows[] = {
        {"a proxy that accepts and never answers", &ftp,
         [&](TfrmPrincipal& w) {
             // Nothing here shortens the proxy wait, so the send is expected to be still waiting
             // after 3 s; the test then cancels it, hence the cancelled result.
             List(w);
             Proxy(w, QStringLiteral("127.0.0.1:%1").arg(silent.Port()));
         },
         3000, kEnvioCancelado},
        {"a customer database that accepts and never answers", &ftp,
         [&](TfrmPrincipal& w) {
             List(w);
             Database(silent.Port());
             // With 3 s allowed for the connection the send gives up on the database by itself,
             // well inside the row's 60 s, and ends with an error instead of a cancel.
             w.AjustaPedido = [](TPedidoDeEnvio& p) { p.tempoDeConexaoAoBanco = 3; };
         },
         60000, kEnvioComErro},
        {"uploads on a 2 MB/s link", &slow,
         [&](TfrmPrincipal& w) {
             w.lstArquivos->addItem(big);
         },
         60000, kEnvioOk},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A database profile written for one row would otherwise hold up the next one, which
        // expects no database at all.
        QFile::remove(program.file("bin/connections.ini"));
        // Must come before the window is built, because the window reads the endpoint then.
        Endpoint(*r.server);
        TfrmPrincipal w;
        r.prepare(w);
        w.show();
        QSignalSpy end(&w, &TfrmPrincipal::EnvioTerminado);
        // Started just before the send, so the time spent building the window is not held against
        // it.
        LatencySampler sampler;
        w.aEnviar->trigger();
        ASSERT_TRUE(w.EnviandoArquivos());
        if (!end.wait(r.runMs)) {
            // Esc asks for confirmation before it cancels; the answer has to be in place before
            // the key arrives, because the question is put while the key is handled.
            dialogs.answer = ui::mbYes;
            QTest::keyClick(&w, Qt::Key_Escape);
            dialogs.answer = ui::mbOK;
            ASSERT_TRUE(end.wait(10000)) << "the send did not stop";
        }
        EXPECT_EQ(end.at(0).at(0).toInt(), r.expected);
        // More than 20 ticks of 50 ms mean that the loop ran for at least about a second, so the
        // bound below rests on real samples.
        EXPECT_GT(sampler.Samples(), 20);
        EXPECT_LT(sampler.Worst(), 250) << "the window did not answer for " << sampler.Worst() << " ms";
        EXPECT_TRUE(LocalParts().isEmpty()) << LocalParts().join(' ').toStdString();
        dialogs.messages.clear();
    }
}

TEST_F(JanelaDuranteOEnvio, AtStartTheWindowIsPaintedAndSaysItChecksWhileTheDatabaseIsSilent) {
    SilentListener silent;
    ASSERT_NE(silent.Port(), 0);
    Database(silent.Port());
    TfrmPrincipal w;
    // Set before the window is shown, so that the check it makes at start gives up after 3 s
    // rather than after the usual limit.
    w.SQLCnPrincipal->SetConnectTimeout(3);
    // Paint events reach the window only through its event loop.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            // Returning false passes the event on; the filter counts the paints without swallowing
            // them.
            return false;
        }
    } counter;
    w.installEventFilter(&counter);
    LatencySampler sampler;
    QElapsedTimer clock;
    clock.start();
    w.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 1000)) << "not painted within a second";
    // Both waits share one second: a window painted after 300 ms has 700 ms left to show this
    // text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.StatusBarPanel->text() == U("Verificando atualização..."); },
                                1000 - int(clock.elapsed())));
    // The check is still waiting on the database at this point, so the pixel shows that the window
    // has real content during the wait and not just a black frame.
    EXPECT_FALSE(w.grab().toImage().pixelColor(w.width() / 2, 150) == QColor(Qt::black));
    // The check gives up on the database by itself; the window answered all along.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.StatusBarPanel->text() != U("Verificando atualização..."); }, 60000));
    EXPECT_LT(sampler.Worst(), 250) << "the window did not answer for " << sampler.Worst() << " ms";
}

// --- Stopping a send ----------------------------------------------------------------

// Holds the user's send lock as another send would.
class OtherSend {
public:
    OtherSend() {
        const QString file = kw::platform::log::LogFolder() + QStringLiteral("/kwupload-envio.lock");
        // Close-on-exec keeps the descriptor out of child processes. A flock belongs to the open
        // file, so a child that inherited it would hold the lock after this object is gone.
        fd_ = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // Two separate opens of the same file conflict under flock even within one process, which
        // is what lets this object block a send of the same test. LOCK_NB makes it fail at once
        // instead of hanging when the lock is taken.
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            // Marks the lock as not held, so Holds() reports it and the destructor does not close
            // the descriptor twice.
            fd_ = -1;
        }
    }
    ~OtherSend() {
        // Closing the only descriptor releases the lock; no explicit unlock is needed.
        if (fd_ >= 0) ::close(fd_);
    }
    bool Holds() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

TEST_F(JanelaDuranteOEnvio, CancellingStopsEachPhaseAndTakesBackWhatTheSendPutOnTheServer) {
    enum class How { Escape, Close };
    struct Row {
        const char* what;
        const char* link;  // fault of the FTP server
        qsizetype size;    // bytes of the one listed file
        bool holdLock;
        // Polled from the event loop until true. It sees both the window and the server's folder,
        // since some phases show only on one of them.
        std::function<bool(TfrmPrincipal&, const FtpFixture&)> phaseReached;
        How how;
    };
    const QString day = QDate::currentDate().toString("yyyyMMdd");
    QApplication::setQuitOnLastWindowClosed(false);  // a closed window must not end the test's event loops
    // Size and link speed are paired so that the send cannot finish before it is cancelled: 48 MiB
    // at 500,000 bytes a second would take about 100 s, 8 MiB at 1,000,000 about 8.4 s.
    const Row rows[] = {
        {"while packing", "link:500000", 48 * 1024 * 1024, false,
         [](TfrmPrincipal& w, const FtpFixture&) { return w.ProgressBarCompactacao->value() > 1; }, How::Escape},
        {"while a later part goes up", "link:1000000", 8 * 1024 * 1024, false,
         [&day](TfrmPrincipal&, const FtpFixture& ftp) {
             // One part whole on the server, the next on its way.
             const QStringList there = QDir(ftp.path("0000/" + day)).entryList(QDir::Files);
             // The pattern is anchored at the end, so "a.z01" counts as a whole part while
             // "a.z01.part", still on its way, matches only the second test.
             return there.filter(QRegularExpression("\\.z\\d\\d$")).size() >= 1 &&
                    !there.filter(QRegularExpression("\\.part$")).isEmpty();
         },
         How::Escape},
        {"while another send holds the server", "", 1024 * 1024, true,
         [](TfrmPrincipal& w, const FtpFixture&) {
             return w.LabelStatusEnvio->text() == U("Arquivo: Aguardando o fim de outro envio.");
         },
         How::Escape},
        // A part on its way to the server: the bar is no sign of it, since
        // for parts smaller than the socket's buffers it moves only when a
        // part ends, for a moment a poll can miss.
        {"by closing the window during an upload", "link:1000000", 8 * 1024 * 1024, false,
         [&day](TfrmPrincipal&, const FtpFixture& ftp) {
             return !QDir(ftp.path("0000/" + day)).entryList({"*.part"}, QDir::Files).isEmpty();
         },
         How::Close},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FtpServerOptions options;
        if (*r.link) options.withFault(r.link);
        FtpFixture ftp(options);
        Endpoint(ftp);
        // Lives for one row only: the lock is released at the end of the pass, so the next row's
        // send does not wait on it.
        std::optional<OtherSend> other;
        if (r.holdLock) {
            other.emplace();
            // Without the lock the send would simply run through, and the phase this row waits for
            // would never come.
            ASSERT_TRUE(other->Holds());
        }
        TfrmPrincipal w;
        w.lstArquivos->addItem(work.write("grande.bin", RandomBytes(r.size, 3)));
        std::int64_t packed = 0;
        w.show();
        QSignalSpy end(&w, &TfrmPrincipal::EnvioTerminado);
        w.aEnviar->trigger();
        ASSERT_NE(w.EnvioEmAndamento(), nullptr);
        // The send object exists only once the send has started, so this connection has to follow
        // the trigger. With the window as context the slot runs in the window's thread, so the
        // plain counter needs no locking.
        QObject::connect(w.EnvioEmAndamento(), &TEnvio::ZipProgress, &w, [&](const kw::platform::zip::Progress& p) {
            if (p.kind == kw::platform::zip::ProgressKind::Step) packed += p.bytes;
        });
        // The wait also stops when the send ends early, so the next check fails at once with the
        // real reason instead of after a minute.
        ASSERT_TRUE(QTest::qWaitFor([&] { return r.phaseReached(w, ftp) || !end.isEmpty(); }, 60000));
        ASSERT_TRUE(end.isEmpty()) << "the send ended before the phase";

        dialogs.answer = ui::mbYes;
        QElapsedTimer clock;
        clock.start();
        if (r.how == How::Escape)
            QTest::keyClick(&w, Qt::Key_Escape);
        else
            w.close();
        // The wait sees only signals that come from now on: cancelling merely asks the send to
        // stop, and its end arrives later through the event loop.
        ASSERT_TRUE(end.wait(10000)) << "the send did not stop";
        const qint64 took = clock.elapsed();
        dialogs.answer = ui::mbOK;

        ASSERT_FALSE(dialogs.messages.isEmpty());
        // Only the first message is checked, as further boxes may follow the question.
        EXPECT_EQ(dialogs.messages[0].text, U("Deseja cancelar o envio em andamento?"));
        EXPECT_EQ(dialogs.messages[0].buttons, unsigned(ui::mbYes | ui::mbNo));
        EXPECT_EQ(end.at(0).at(0).toInt(), kEnvioCancelado);
        // Tighter than the 10 s wait above, so a stop that takes, say, 7 s is still reported with
        // its time instead of aborting the test.
        EXPECT_LT(took, 5000) << "stopping took " << took << " ms";
        // Covers parts that had already arrived whole as well as the one in transfer: a cancelled
        // send takes back both.
        EXPECT_TRUE(RemoteFiles(ftp).isEmpty()) << RemoteFiles(ftp).join(' ').toStdString();
        // Nor the folder that claimed the archive's name.
        const QStringList claims =
            QDir(ftp.path("0000/" + day)).entryList({"*.enviando"}, QDir::Dirs | QDir::NoDotAndDotDot);
        EXPECT_TRUE(claims.isEmpty()) << claims.join(' ').toStdString();
        EXPECT_TRUE(LocalParts().isEmpty()) << LocalParts().join(' ').toStdString();
        // A packing that ran to its end would have reported at least the file's full size in
        // steps, 8,388,608 bytes for an 8 MiB file; a smaller sum shows that it stopped midway.
        EXPECT_LT(packed, r.size) << "the packing went on";
        EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: Envio cancelado pelo usuário."));
        EXPECT_EQ(w.StatusBarPanel->text(), U("Envio cancelado pelo usuário"));
        EXPECT_TRUE(SendLogText().contains(U("Envio cancelado pelo usuário"))) << SendLogText().toStdString();
        EXPECT_TRUE(w.SpdBtnEnviarArquivo->isEnabled());
        if (r.how == How::Close) {
            // Polled, because the window may hide a little after the end signal.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 10000));
        }
        dialogs.messages.clear();
    }
}

// Closing the window stops the send and ends within the bound of the
// closing, whatever the server keeps the send waiting on.
TEST_F(JanelaDuranteOEnvio, ClosingWhileASilentServerHoldsTheSendEndsWithinTheBound) {
    SilentListener silent;
    ASSERT_NE(silent.Port(), 0);
    // The fixture also mutes after a listing's 226: listings are refused.
    FtpFixture mute(FtpServerOptions().withFault("mute-after-stor").withFault("refuse:NLST,LIST,MLSD"));
    const QString day = QDate::currentDate().toString("yyyyMMdd");
    QApplication::setQuitOnLastWindowClosed(false);
    const struct {
        const char* what;
        // Kept as a function so that each row writes its endpoint only when its turn comes; both
        // rows use the same file.
        std::function<void()> endpoint;
        std::function<bool(TfrmPrincipal&)> waiting;  // the send waits on the server
    } rows[] = {
        {"a server that accepts and never answers", [&] { Endpoint(static_cast<quint16>(silent.Port())); },
         [](TfrmPrincipal& w) { return w.LabelStatusEnvio->text() == U("Arquivo: Aguarde ... Estabelecendo conexão."); }},
        {"a server that takes a part and never confirms it", [&] { Endpoint(mute); },
         [&](TfrmPrincipal&) { return !QDir(mute.path("0000/" + day)).entryList({"*.part"}, QDir::Files).isEmpty(); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        r.endpoint();
        TfrmPrincipal w;
        List(w);
        w.show();
        QSignalSpy end(&w, &TfrmPrincipal::EnvioTerminado);
        w.aEnviar->trigger();
        // The window must be closed only once the send is really stuck on the server; closed
        // earlier, the test would measure an ordinary cancel.
        ASSERT_TRUE(QTest::qWaitFor([&] { return r.waiting(w) || !end.isEmpty(); }, 60000));
        ASSERT_TRUE(end.isEmpty()) << "the send ended before it waited";
        dialogs.answer = ui::mbYes;
        QElapsedTimer clock;
        clock.start();
        w.close();
        // Timed up to the moment the window hides, not up to the end of the send, because the two
        // need not coincide when the server keeps silent.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 30000));
        const qint64 took = clock.elapsed();
        dialogs.answer = ui::mbOK;
        // The extra 1000 ms leaves room for the event loop and the polling on top of the window's
        // own limit.
        EXPECT_LE(took, TfrmPrincipal::kEsperaAoFechar + 1000) << "closing took " << took << " ms";
        // The window can be hidden while the send's thread still winds down. Waiting here keeps
        // the window alive until then and lets the thread remove its temporary files before they
        // are counted.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.TrabalhoEmCurso(0); }, 30000)) << "the send's thread runs on";
        EXPECT_TRUE(LocalParts().isEmpty()) << LocalParts().join(' ').toStdString();
        dialogs.messages.clear();
    }
}

TEST_F(JanelaDuranteOEnvio, AnsweringNoLetsTheSendCarryOn) {
    FtpFixture ftp(FtpServerOptions().withFault("link:1000000"));
    Endpoint(ftp);
    TfrmPrincipal w;
    w.lstArquivos->addItem(work.write("grande.bin", RandomBytes(4 * 1024 * 1024, 4)));
    w.show();
    QSignalSpy end(&w, &TfrmPrincipal::EnvioTerminado);
    w.aEnviar->trigger();
    // A moving bar shows that the upload has begun; at this link speed the 4 MiB need about 4.2 s,
    // which leaves time for both questions.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.ProgressBarEnvio->value() > 0 || !end.isEmpty(); }, 60000));
    ASSERT_TRUE(end.isEmpty()) << "the send ended before it was asked about";
    dialogs.answer = ui::mbNo;
    QTest::keyClick(&w, Qt::Key_Escape);
    // The second way to stop, on top of Esc. With the answer No the close is refused, so the
    // window must still be visible afterwards.
    w.close();
    EXPECT_TRUE(w.isVisible());
    // The end may already have come while the questions were handled, and a wait would miss it, so
    // the spy is looked at first.
    ASSERT_TRUE(!end.isEmpty() || end.wait(60000));
    // Exactly two questions, one for Esc and one for closing, and no other message box during the
    // whole send.
    EXPECT_EQ(dialogs.MessageTexts(), QStringList(2, U("Deseja cancelar o envio em andamento?")));
    EXPECT_EQ(end.at(0).at(0).toInt(), kEnvioOk) << SendLogText().toStdString();
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: O arquivo foi enviado com sucesso."));
    EXPECT_FALSE(RemoteFiles(ftp).isEmpty());
    // Without a send, Esc asks nothing.
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_EQ(dialogs.messages.size(), 2);
}

TEST_F(JanelaDuranteOEnvio, APersonWhoCancelsAnUnattendedRunEndsItWithSeven) {
    FtpFixture ftp(FtpServerOptions().withFault("link:1000000"));
    Endpoint(ftp);
    const QString big = work.write("grande.bin", RandomBytes(4 * 1024 * 1024, 5));
    // The working directory is the test's own folder, so the window finds this list when it is
    // built and takes the run as unattended. It has to be written before the window exists.
    work.write("kwupload.lst.cnf", (big + "\n").toUtf8());
    TfrmPrincipal w;
    ASSERT_TRUE(w.EnvioAutomatico());
    QSignalSpy end(&w, &TfrmPrincipal::EnvioTerminado);
    // Calls the timer's handler directly, so the test does not have to wait for the interval that
    // normally starts an unattended send.
    w.tmrEnvioTimer(w.tmrEnvio);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.ProgressBarEnvio->value() > 0 || !end.isEmpty(); }, 60000));
    ASSERT_TRUE(end.isEmpty());
    dialogs.answer = ui::mbYes;
    QTest::keyClick(&w, Qt::Key_Escape);
    ASSERT_TRUE(end.wait(10000));
    // The code of the process must tell a cancelled run from a failed one; the log lines below
    // must carry the same number.
    EXPECT_EQ(w.CodigoDeSaida(), 7);
    EXPECT_TRUE(RemoteFiles(ftp).isEmpty()) << RemoteFiles(ftp).join(' ').toStdString();
    EXPECT_TRUE(LocalParts().isEmpty()) << LocalParts().join(' ').toStdString();
    const QString log = SendLogText();
    EXPECT_TRUE(log.contains(U("Resultado 7: Envio cancelado pelo usuário"))) << log.toStdString();
    EXPECT_TRUE(log.contains(U("Status de saída: 7"))) << log.toStdString();
}

// --- Each send shows its own outcome ---------------------------------------------

TEST_F(JanelaDuranteOEnvio, EachSendReplacesTheOutcomeOfTheOneBefore) {
    FtpFixture ftp;
    const quint16 dead = DeadPort();
    // Each send names its archive by a clock of its own, ten seconds after
    // the one before: every successful send has a name of its own at once.
    kw::test::SendClocks clocks;
    struct Step {
        std::function<void(TfrmPrincipal&)> prepare;
        const char* sending;  // the sending group's line
        const char* bar;      // the status bar's start; "" for empty
        bool sent;            // the total line counts parts
    };
    // Undoes what a failing step may have left on the same window: it points the order back at the
    // live server and switches the proxy off.
    const Step ok{[&](TfrmPrincipal& w) {
                      w.AjustaPedido = [port = ftp.port()](TPedidoDeEnvio& p) { p.servidor.porta = port; };
                      Proxy(w, {});
                  },
                  "Arquivo: O arquivo foi enviado com sucesso.", "", true};
    // Only the port of the order is changed, after the window has read its endpoint, so the same
    // window can fail first and succeed later, or the reverse.
    const Step noServer{[&](TfrmPrincipal& w) { w.AjustaPedido = [dead](TPedidoDeEnvio& p) { p.servidor.porta = dead; }; },
                        "Arquivo: Não esta conectado com a Kwentra.", "Não conectado no endereco '127.0.0.1'. Nada escuta", false};
    const Step noProxy{[&](TfrmPrincipal& w) { Proxy(w, QStringLiteral("127.0.0.1:%1").arg(dead)); },
                       "Arquivo: Não esta conectado com a Kwentra.", "Não foi possível conectar ao proxy", false};
    // Adds a name that does not exist to the files already listed. The server settings of the step
    // before stay in force, so the failure can come only from packing.
    const Step noFile{[&](TfrmPrincipal& w) {
                          w.lstArquivos->addItem(work.file("sumiu.txt"));
                      },
                      "Arquivo: Envio não realizado.", "arquivo ou pasta não encontrado: ", false};  // names the file
    const struct {
        const char* what;
        Step first, second;
    } rows[] = {
        {"success, then failure", ok, noServer},
        {"failure, then success", noServer, ok},
        {"proxy failure, then success", noProxy, ok},
        {"success, then a packing failure", ok, noFile},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Endpoint(ftp);
        // Both sends go through one window on purpose: what the first left in its labels and bars
        // is what the second must replace.
        TfrmPrincipal w;
        List(w);
        int step = 0;
        for (const Step* s : {&r.first, &r.second}) {
            SCOPED_TRACE(step++);
            s->prepare(w);
            // A step that does not set its own adjustment finds the wrapper of the step before
            // here, so wrappers can nest. The inner one runs first and sets the older clock, then
            // this one overwrites it; in the other order the second send would reuse the first
            // one's time.
            w.AjustaPedido = [adjust = w.AjustaPedido, clock = clocks.Next()](TPedidoDeEnvio& p) {
                // Empty when a first step, such as the proxy failure, sets no adjustment; calling
                // an empty std::function would throw.
                if (adjust) adjust(p);
                p.relogio = clock;
            };
            ASSERT_NE(Send(w), -1);
            EXPECT_EQ(w.LabelStatusEnvio->text(), U(s->sending));
            if (*s->bar)
                EXPECT_TRUE(w.StatusBarPanel->text().startsWith(U(s->bar))) << w.StatusBarPanel->text().toStdString();
            else
                EXPECT_EQ(w.StatusBarPanel->text(), "");
            if (s->sent) {
                EXPECT_TRUE(w.LabelTotalEnvio->text().contains(" de ")) << w.LabelTotalEnvio->text().toStdString();
                EXPECT_EQ(w.ProgressBarEnvio->value(), w.ProgressBarEnvio->maximum());
            } else {
                // After a success the line counted parts and the bar stood at its end; a failure
                // must bring both back to their idle state.
                EXPECT_EQ(w.LabelTotalEnvio->text(), U("Total: Aguardando indicação."));
                EXPECT_EQ(w.ProgressBarEnvio->value(), 0);
            }
        }
        dialogs.messages.clear();
    }
}

TEST_F(JanelaDuranteOEnvio, EachKindOfFailureReadsDifferentlyInTheStatusBar) {
    FtpFixture ftp;
    const quint16 dead = DeadPort();
    SilentListener silent;
    kw::test::HttpProxyFixture proxy("gente:certa");
    const QString server = U("Não conectado no endereco '127.0.0.1'. ");
    const QString viaProxy = U("Não foi possível conectar ao proxy '%1'. ");
    const struct {
        const char* what;
        std::function<void()> before;                 // before the window exists
        std::function<void(TfrmPrincipal&)> prepare;  // after it read the endpoint
        QString bar;                                  // how the status bar begins
    } rows[] = {
        {"login refused", [&] { Endpoint(ftp.port(), ftp.user(), "errada"); }, {},
         server + U("O servidor recusou o usuário ou a senha")},
        {"server not reachable", [&] { Endpoint(dead); }, {}, server + U("Nada escuta nessa porta do servidor")},
        {"server silent", [&] { Endpoint(static_cast<quint16>(silent.Port())); },
         [](TfrmPrincipal& w) { w.AjustaPedido = [](TPedidoDeEnvio& p) { p.servidor.tempoLimite = 2; }; }, server + U("O servidor não respondeu em 2 s")},
        {"TLS refused", [&] { Endpoint(ftp.port(), ftp.user(), ftp.password(), "tls=1\n"); }, {},
         server + U("O servidor recusou a conexão protegida (TLS)")},
        {"proxy refused the credentials", [&] { Endpoint(ftp); },
         [&](TfrmPrincipal& w) { Proxy(w, proxy.address(), "gente", "errada"); },
         viaProxy.arg(proxy.address()) + U("O proxy recusou o usuário ou a senha")},
        {"proxy not reachable", [&] { Endpoint(ftp); },
         [&](TfrmPrincipal& w) { Proxy(w, QStringLiteral("127.0.0.1:%1").arg(dead)); },
         viaProxy.arg(QStringLiteral("127.0.0.1:%1").arg(dead)) + U("Nada escuta no endereço do proxy")},
        {"customer database not reachable",
         [&] {
             Endpoint(ftp);
             Database(dead);
         },
         {}, U("Banco de dados do cliente indisponível: ")},
    };
    // Collects the full status texts of the rows so far, so that two kinds of failure with the
    // same wording fail the test even when each begins as expected.
    QStringList seen;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        QFile::remove(program.file("bin/connections.ini"));
        // Runs before the window is built, since the endpoint and the database profile are files;
        // the proxy and the time limit are set afterwards on the window itself.
        r.before();
        TfrmPrincipal w;
        if (r.prepare) r.prepare(w);
        List(w);
        // Any result code will do here; -1 alone means that the send did not start or did not end.
        ASSERT_NE(Send(w), -1);
        const QString bar = w.StatusBarPanel->text();
        EXPECT_TRUE(bar.startsWith(r.bar)) << bar.toStdString();
        EXPECT_GT(bar.size(), r.bar.size() - 1) << "no reason given";
        EXPECT_FALSE(seen.contains(bar)) << "reads as another kind: " << bar.toStdString();
        seen << bar;
        // One server is shared by the rows, so this also shows that no earlier failure left a file
        // on it.
        EXPECT_TRUE(RemoteFiles(ftp).isEmpty());
        EXPECT_TRUE(LocalParts().isEmpty()) << LocalParts().join(' ').toStdString();
        dialogs.messages.clear();
    }
}

}  // namespace
