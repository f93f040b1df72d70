// The window while a send runs, driven offscreen: it keeps answering whatever
// the network or the database do, a send can be stopped in each of its
// phases, and each send shows its own outcome.
#include "app/uPrincipal.h"
#include "db/ProgramFolder.h"
#include "platform/log/SendLog.h"
#include "tests/support/FtpFixture.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SilentListener.h"
#include "tests/support/TempDir.h"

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
#include <QRandomGenerator>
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

using kw::test::FtpFixture;
using kw::test::FtpServerOptions;
using kw::test::ScriptedDialogs;
using kw::test::SilentListener;
using kw::test::TempDir;
using kw::test::Tree;
using kw::test::WorkingDir;
namespace ui = kw::platform::ui;

QString U(const char* s) { return QString::fromUtf8(s); }

// Random bytes: deflate gains nothing, the parts stay as large.
QByteArray Noise(qsizetype n, quint32 seed) {
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator g(seed);
    g.fillRange(reinterpret_cast<quint32*>(b.data()), n / 4);
    return b;
}

// A loopback port where nobody listens.
quint16 DeadPort() {
    quint16 port = 0;
    {
        SilentListener gone;
        port = static_cast<quint16>(gone.Port());
    }
    return port;
}

// How late the window's event loop runs a 50 ms timer: the worst delay seen
// while it lives.
class LatencySampler {
public:
    LatencySampler() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kPeriod);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            worst_ = std::max(worst_, now - last_ - kPeriod);
            last_ = now;
            ++samples_;
        });
        clock_.start();
        timer_.start();
    }
    qint64 Worst() const { return worst_; }
    int Samples() const { return samples_; }

private:
    static constexpr qint64 kPeriod = 50;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
    int samples_ = 0;
};

class JanelaDuranteOEnvio : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(program.file("bin"));
        QDir().mkpath(tmp.file("Temp"));
        kw::db::SetProgramFolder(program.file("bin/"));
        oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.file("Temp").toLocal8Bit());
        QByteArray text;
        for (int l = 0; l < 20000; ++l) text += "linha " + QByteArray::number(l) + " do arquivo\n";
        files << work.write("dados.txt", text) << work.write("foto.jpg", Noise(300000, 1));
    }
    void TearDown() override {
        kw::db::SetProgramFolder(QString());
        qputenv("TMPDIR", oldTmp);
    }

    void Endpoint(quint16 port, const QString& user = "kwentra", const QString& password = "segredo",
                  const QString& extra = {}) const {
        program.write("bin/kwUpload.ftp.cnf",
                      QStringLiteral("[ftp]\nhost=127.0.0.1\nport=%1\nuser=%2\npassword=%3\nretry-waits=0.05\n%4")
                          .arg(port)
                          .arg(user, password, extra)
                          .toUtf8());
    }
    void Endpoint(const FtpFixture& ftp) const { Endpoint(ftp.port(), ftp.user(), ftp.password()); }
    // A customer database profile that points at a loopback port.
    void Database(quint16 port) const {
        program.write("bin/connections.ini",
                      QStringLiteral("[kws]\nserverType=1\nhost=127.0.0.1\nportNumber=%1\npath=/nada.fdb\nuser=u\n"
                                     "password=p\ncharset=UTF8\ndatabaseServerVersion=2\n")
                          .arg(port)
                          .toUtf8());
    }
    static void Proxy(TfrmPrincipal& w, const QString& address, const QString& user = {}, const QString& pass = {}) {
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
        QSignalSpy end(&w, &TfrmPrincipal::EnvioTerminado);
        w.aEnviar->trigger();
        if (!w.EnviandoArquivos() || !end.wait(timeoutMs)) return -1;
        return end.at(0).at(0).toInt();
    }
    // Whatever a send left in the temporary folder.
    QStringList LocalParts() const {
        QStringList left =
            QDir(tmp.file("Temp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        left.removeIf([](const QString& name) { return name.startsWith("kwftp-") || name.startsWith("kwproxy-"); });
        return left;
    }
    // The remote files (folders left out).
    static QStringList RemoteFiles(const FtpFixture& ftp) {
        QStringList out;
        for (const QString& r : Tree(ftp.root()))
            if (QFileInfo(ftp.path(r)).isFile()) out << r;
        return out;
    }
    static QString SendLog() {
        QFile f(kw::platform::log::LogFilePath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    TempDir work, program, tmp;
    WorkingDir cwd{work.path()};
    ScriptedDialogs dialogs;
    QStringList files;
    QByteArray oldTmp;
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
    FtpFixture slow(FtpServerOptions().withFault("link:2000000"));
    SilentListener silent;
    ASSERT_NE(silent.Port(), 0);
    const QString big = work.write("grande.bin", Noise(4 * 1024 * 1024, 2));
    const Row rows[] = {
        {"a proxy that accepts and never answers", &ftp,
         [&](TfrmPrincipal& w) {
             List(w);
             Proxy(w, QStringLiteral("127.0.0.1:%1").arg(silent.Port()));
         },
         3000, kEnvioCancelado},
        {"a customer database that accepts and never answers", &ftp,
         [&](TfrmPrincipal& w) {
             List(w);
             Database(silent.Port());
             w.SQLCnPrincipal->SetConnectTimeout(3);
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
        QFile::remove(program.file("bin/connections.ini"));
        Endpoint(*r.server);
        TfrmPrincipal w;
        r.prepare(w);
        w.show();
        QSignalSpy end(&w, &TfrmPrincipal::EnvioTerminado);
        LatencySampler sampler;
        w.aEnviar->trigger();
        ASSERT_TRUE(w.EnviandoArquivos());
        if (!end.wait(r.runMs)) {
            dialogs.answer = ui::mbYes;
            QTest::keyClick(&w, Qt::Key_Escape);
            dialogs.answer = ui::mbOK;
            ASSERT_TRUE(end.wait(10000)) << "the send did not stop";
        }
        EXPECT_EQ(end.at(0).at(0).toInt(), r.expected);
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
    w.SQLCnPrincipal->SetConnectTimeout(3);
    // Paint events reach the window only through its event loop.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    w.installEventFilter(&counter);
    LatencySampler sampler;
    QElapsedTimer clock;
    clock.start();
    w.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 1000)) << "not painted within a second";
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.StatusBarPanel->text() == U("Verificando atualização..."); },
                                1000 - int(clock.elapsed())));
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
        fd_ = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~OtherSend() {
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
        std::function<bool(TfrmPrincipal&, const FtpFixture&)> phaseReached;
        How how;
    };
    const QString day = QDate::currentDate().toString("yyyyMMdd");
    QApplication::setQuitOnLastWindowClosed(false);  // a closed window must not end the test's event loops
    const Row rows[] = {
        {"while packing", "link:500000", 48 * 1024 * 1024, false,
         [](TfrmPrincipal& w, const FtpFixture&) { return w.ProgressBarCompactacao->value() > 1; }, How::Escape},
        {"while a later part goes up", "link:1000000", 8 * 1024 * 1024, false,
         [&day](TfrmPrincipal&, const FtpFixture& ftp) {
             // One part whole on the server, the next on its way.
             const QStringList there = QDir(ftp.path("0000/" + day)).entryList(QDir::Files);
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
        std::optional<OtherSend> other;
        if (r.holdLock) {
            other.emplace();
            ASSERT_TRUE(other->Holds());
        }
        TfrmPrincipal w;
        w.lstArquivos->addItem(work.write("grande.bin", Noise(r.size, 3)));
        std::atomic<std::int64_t> packed{0};
        w.ZipMstrPrincipal.onProgress = [&, f = w.ZipMstrPrincipal.onProgress](const kw::platform::zip::Progress& p) {
            if (p.kind == kw::platform::zip::ProgressKind::Step) packed += p.bytes;
            f(p);
        };
        w.show();
        QSignalSpy end(&w, &TfrmPrincipal::EnvioTerminado);
        w.aEnviar->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return r.phaseReached(w, ftp) || !end.isEmpty(); }, 60000));
        ASSERT_TRUE(end.isEmpty()) << "the send ended before the phase";

        dialogs.answer = ui::mbYes;
        QElapsedTimer clock;
        clock.start();
        if (r.how == How::Escape)
            QTest::keyClick(&w, Qt::Key_Escape);
        else
            w.close();
        ASSERT_TRUE(end.wait(10000)) << "the send did not stop";
        const qint64 took = clock.elapsed();
        dialogs.answer = ui::mbOK;

        ASSERT_FALSE(dialogs.messages.isEmpty());
        EXPECT_EQ(dialogs.messages[0].text, U("Deseja cancelar o envio em andamento?"));
        EXPECT_EQ(dialogs.messages[0].buttons, unsigned(ui::mbYes | ui::mbNo));
        EXPECT_EQ(end.at(0).at(0).toInt(), kEnvioCancelado);
        EXPECT_LT(took, 5000) << "stopping took " << took << " ms";
        EXPECT_TRUE(RemoteFiles(ftp).isEmpty()) << RemoteFiles(ftp).join(' ').toStdString();
        // Nor the folder that claimed the archive's name.
        const QStringList claims =
            QDir(ftp.path("0000/" + day)).entryList({"*.enviando"}, QDir::Dirs | QDir::NoDotAndDotDot);
        EXPECT_TRUE(claims.isEmpty()) << claims.join(' ').toStdString();
        EXPECT_TRUE(LocalParts().isEmpty()) << LocalParts().join(' ').toStdString();
        EXPECT_LT(packed.load(), r.size) << "the packing went on";
        EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: Envio cancelado pelo usuário."));
        EXPECT_EQ(w.StatusBarPanel->text(), U("Envio cancelado pelo usuário"));
        EXPECT_TRUE(SendLog().contains(U("Envio cancelado pelo usuário"))) << SendLog().toStdString();
        EXPECT_TRUE(w.SpdBtnEnviarArquivo->isEnabled());
        if (r.how == How::Close) {
            QTest::qWait(50);
            EXPECT_FALSE(w.isVisible());
        }
        dialogs.messages.clear();
    }
}

TEST_F(JanelaDuranteOEnvio, AnsweringNoLetsTheSendCarryOn) {
    FtpFixture ftp(FtpServerOptions().withFault("link:1000000"));
    Endpoint(ftp);
    TfrmPrincipal w;
    w.lstArquivos->addItem(work.write("grande.bin", Noise(4 * 1024 * 1024, 4)));
    w.show();
    QSignalSpy end(&w, &TfrmPrincipal::EnvioTerminado);
    w.aEnviar->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.ProgressBarEnvio->value() > 0 || !end.isEmpty(); }, 60000));
    ASSERT_TRUE(end.isEmpty()) << "the send ended before it was asked about";
    dialogs.answer = ui::mbNo;
    QTest::keyClick(&w, Qt::Key_Escape);
    w.close();
    EXPECT_TRUE(w.isVisible());
    ASSERT_TRUE(!end.isEmpty() || end.wait(60000));
    EXPECT_EQ(dialogs.MessageTexts(), QStringList(2, U("Deseja cancelar o envio em andamento?")));
    EXPECT_EQ(end.at(0).at(0).toInt(), kEnvioOk) << SendLog().toStdString();
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: O arquivo foi enviado com sucesso."));
    EXPECT_FALSE(RemoteFiles(ftp).isEmpty());
    // Without a send, Esc asks nothing.
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_EQ(dialogs.messages.size(), 2);
}

TEST_F(JanelaDuranteOEnvio, APersonWhoCancelsAnUnattendedRunEndsItWithSeven) {
    FtpFixture ftp(FtpServerOptions().withFault("link:1000000"));
    Endpoint(ftp);
    const QString big = work.write("grande.bin", Noise(4 * 1024 * 1024, 5));
    work.write("kwupload.lst.cnf", (big + "\n").toUtf8());
    TfrmPrincipal w;
    ASSERT_TRUE(w.EnvioAutomatico());
    QSignalSpy end(&w, &TfrmPrincipal::EnvioTerminado);
    w.tmrEnvioTimer(w.tmrEnvio);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.ProgressBarEnvio->value() > 0 || !end.isEmpty(); }, 60000));
    ASSERT_TRUE(end.isEmpty());
    dialogs.answer = ui::mbYes;
    QTest::keyClick(&w, Qt::Key_Escape);
    ASSERT_TRUE(end.wait(10000));
    EXPECT_EQ(w.CodigoDeSaida(), 7);
    EXPECT_TRUE(RemoteFiles(ftp).isEmpty()) << RemoteFiles(ftp).join(' ').toStdString();
    EXPECT_TRUE(LocalParts().isEmpty()) << LocalParts().join(' ').toStdString();
    const QString log = SendLog();
    EXPECT_TRUE(log.contains(U("Resultado 7: Envio cancelado pelo usuário"))) << log.toStdString();
    EXPECT_TRUE(log.contains(U("Status de saída: 7"))) << log.toStdString();
}

// --- Each send shows its own outcome ---------------------------------------------

TEST_F(JanelaDuranteOEnvio, EachSendReplacesTheOutcomeOfTheOneBefore) {
    FtpFixture ftp;
    const quint16 dead = DeadPort();
    struct Step {
        std::function<void(TfrmPrincipal&)> prepare;
        const char* sending;  // the sending group's line
        const char* bar;      // the status bar's start; "" for empty
        bool sent;            // the total line counts parts
    };
    const Step ok{[&](TfrmPrincipal& w) {
                      w.KWFtpPlus1->SetPorta(ftp.port());
                      Proxy(w, {});
                  },
                  "Arquivo: O arquivo foi enviado com sucesso.", "", true};
    const Step noServer{[&](TfrmPrincipal& w) { w.KWFtpPlus1->SetPorta(dead); },
                        "Arquivo: Não esta conectado com a Kwentra.", "Não conectado no endereco '127.0.0.1'. Nada escuta", false};
    const Step noProxy{[&](TfrmPrincipal& w) { Proxy(w, QStringLiteral("127.0.0.1:%1").arg(dead)); },
                       "Arquivo: Não esta conectado com a Kwentra.", "Não foi possível conectar ao proxy", false};
    const Step noFile{[&](TfrmPrincipal& w) {
                          w.lstArquivos->addItem(work.file("sumiu.txt"));
                      },
                      "Arquivo: Envio não realizado.", "", false};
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
        TfrmPrincipal w;
        List(w);
        int step = 0;
        for (const Step* s : {&r.first, &r.second}) {
            SCOPED_TRACE(step++);
            s->prepare(w);
            QTest::qWait(1100);  // a new second: a name of its own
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
         [](TfrmPrincipal& w) { w.KWFtpPlus1->SetTempoLimite(2); }, server + U("O servidor não respondeu em 2 s")},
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
    QStringList seen;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        QFile::remove(program.file("bin/connections.ini"));
        r.before();
        TfrmPrincipal w;
        if (r.prepare) r.prepare(w);
        List(w);
        ASSERT_NE(Send(w), -1);
        const QString bar = w.StatusBarPanel->text();
        EXPECT_TRUE(bar.startsWith(r.bar)) << bar.toStdString();
        EXPECT_GT(bar.size(), r.bar.size() - 1) << "no reason given";
        EXPECT_FALSE(seen.contains(bar)) << "reads as another kind: " << bar.toStdString();
        seen << bar;
        EXPECT_TRUE(RemoteFiles(ftp).isEmpty());
        EXPECT_TRUE(LocalParts().isEmpty()) << LocalParts().join(' ').toStdString();
        dialogs.messages.clear();
    }
}

}  // namespace
