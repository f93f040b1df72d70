// The start-up update check of the real program: the window's creation runs
// it in an interactive start, and an older copy of kwupload, started as a
// process of its own, replaces itself by the newer signed copy stored in
// KW_VERSOES and starts it.
#include "app/uPrincipal.h"
#include "db/ProgramFolder.h"
#include "tests/support/FirebirdProfile.h"
#include "tests/support/HeldRow.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SendLogText.h"
#include "tests/support/SilentListener.h"
#include "tests/support/TempDir.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/KWUpdateExe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <dlfcn.h>
#include <ibase.h>

namespace {

using namespace kw::test;

QString U(const char* s) { return QString::fromUtf8(s); }

int RunTool(const QString& program, const QStringList& args, QString* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(120000);
    if (output) *output = QString::fromLocal8Bit(p.readAll()).trimmed();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}


// Whether the process holds a TCP connection to the port.
bool ConnectedTo(pid_t pid, int port) {
    QSet<QByteArray> sockets;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString name = LinkOf(fds + '/' + fd);
        if (name.startsWith("socket:[")) sockets.insert(name.mid(8).chopped(1).toLatin1());
    }
    const QByteArray remote = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QFile tcp(QStringLiteral("/proc/%1/net/tcp").arg(pid));
    if (!tcp.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : tcp.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 9 && f[2].endsWith(remote) && f[3] == "01" && sockets.contains(f[9])) return true;
    }
    return false;
}

bool Maps(pid_t pid, const QByteArray& text) {
    return ReadAll(QStringLiteral("/proc/%1/maps").arg(pid)).toLower().contains(text);
}

// Whether the process holds the update lock of a program in the folder. The
// window takes it before its check begins and lets it go when the check is
// over.
bool HoldsUpdateLock(pid_t pid, const QString& folder) {
    const QString prefix = QDir(folder).canonicalPath() + '/';
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString name = LinkOf(fds + '/' + fd);
        if (name.startsWith(prefix) && name.endsWith(".lock")) return true;
    }
    return false;
}

// Whether the process's start-up check is over: it loaded the client
// library (the check began, under the lock), is connected no more, and let
// the lock go.
bool CheckDone(pid_t pid, const QString& folder) {
    return Maps(pid, "fbclient") && !ConnectedTo(pid, Firebird().port) && !HoldsUpdateLock(pid, folder);
}

// --- The check in the window's creation ---------------------------------------

class UpdateInWindow : public ::testing::Test {
protected:
    void SetUp() override {
        db = FirebirdConnection();
        db->Open();
        db->Execute("DELETE FROM KW_VERSOES", nullptr);
        kw::db::SetProgramFolder(program.path());
    }
    void TearDown() override { kw::db::SetProgramFolder(QString()); }

    TempDir work, program, stage;
    WorkingDir cwd{work.path()};
    ScriptedDialogs dialogs;
    std::unique_ptr<kw::platform::sql::SqlConnection> db;
};

// A stripped copy of the built program in the folder, restamped, signed by a
// test key that kwupload.ini there names; gives its path.
QString SignedProgramCopy(const TempDir& program, const TempDir& stage, const QString& version) {
    const QString built = QStringLiteral(KW_BINARY_DIR "/app/kwupload");
    const QString sign = QStringLiteral(KW_BINARY_DIR "/tools/kwsign");
    const QString copy = program.file("kwupload");
    QString out;
    EXPECT_EQ(RunTool(sign, {"genkey", stage.file("seed")}, &out), 0) << out.toStdString();
    WriteAll(program.file("kwupload.ini"), "[update]\nPublicKey=" + out.toLatin1() + "\n");
    EXPECT_EQ(RunTool("objcopy", {"--strip-debug", built, copy}, &out), 0) << out.toStdString();
    EXPECT_EQ(RunTool(QStringLiteral(KW_BINARY_DIR "/tools/kwrestamp"), {copy, version}, &out), 0)
        << out.toStdString();
    EXPECT_EQ(RunTool(sign, {"sign", stage.file("seed"), copy}, &out), 0) << out.toStdString();
    return copy;
}

TEST_F(UpdateInWindow, InteractiveStartStoresTheNewerSignedProgramOnceTheLoopRuns) {
    kw::test::WriteFirebirdProfile(program.path());
    const QString copy = SignedProgramCopy(program, stage, "2022.1.0.7");
    {
        TfrmPrincipal w;
        ASSERT_NE(w.KWUpdtExePrincipal, nullptr);
        EXPECT_EQ(w.KWUpdtExePrincipal->DatabaseName(), w.SQLCnPrincipal);
        EXPECT_EQ(w.KWUpdtExePrincipal->Sistema(), kwsUpload);
        // Nothing happens before the event loop runs.
        EXPECT_FALSE(w.SQLCnPrincipal->Connected());
        EXPECT_TRUE(VersionRows(*db).empty());
        w.KWUpdtExePrincipal->SetAppForUpdate(copy);
        QString statusWhileConnecting;
        auto setup = w.SQLCnPrincipal->BeforeConnect;
        w.SQLCnPrincipal->BeforeConnect = [&](QObject* sender) {
            statusWhileConnecting = w.StatusBarPanel->text();
            setup(sender);
        };
        QCoreApplication::processEvents();
        // The database is reached on the send's thread; the window goes on.
        QElapsedTimer clock;
        clock.start();
        while (w.StatusBarPanel->text() == U("Verificando atualização...") && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        EXPECT_EQ(statusWhileConnecting, U("Verificando atualização..."));
        EXPECT_NE(w.StatusBarPanel->text(), U("Verificando atualização..."));
        EXPECT_FALSE(w.SQLCnPrincipal->Connected());  // closed again
        EXPECT_FALSE(w.KWUpdtExePrincipal->EndRequested());
    }
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join('|').toStdString();
    const auto rows = VersionRows(*db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].software, 13);
    EXPECT_EQ(rows[0].versao, "2022.1.0.7");
    EXPECT_EQ(rows[0].nome, "kwupload");
    EXPECT_TRUE(rows[0].executavel == ReadAll(copy));
}

// A database address where something takes the connection and never answers:
// the window is on the screen at once, and the check gives up after the
// connection's connect timeout.
TEST_F(UpdateInWindow, SilentDatabaseDoesNotHoldTheWindowBack) {
    const SilentListener listener;
    ASSERT_GT(listener.Port(), 0);
    WriteDeadDatabaseProfile(program.path(), listener.Port());
    WriteAll(program.file("dbxkws.ini"), "[FBCONNECTION]\nUser_Name=u\nPassword=p\n");

    struct ShowWatch : QObject {
        QElapsedTimer* clock;
        qint64 shownAt = -1;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Show && shownAt < 0) shownAt = clock->elapsed();
            return false;
        }
    };
    QElapsedTimer clock;
    clock.start();
    ShowWatch watch;
    watch.clock = &clock;
    {
        TfrmPrincipal w;
        w.installEventFilter(&watch);
        w.show();
        QElapsedTimer check;
        check.start();
        QCoreApplication::processEvents();
        const qint64 ran = check.elapsed();
        EXPECT_GE(watch.shownAt, 0);
        EXPECT_LT(watch.shownAt, 1000);
        EXPECT_EQ(w.SQLCnPrincipal->ConnectTimeout(), 15);
        EXPECT_LT(ran, 15000 + 10000) << "the check waited past the connect timeout";
        EXPECT_FALSE(w.SQLCnPrincipal->Connected());
    }
}

// Runs the event loop until done() or the timeout; gives done().
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// The database takes the connection, but the check's storing of the newer
// program waits on the row another workstation holds: the window goes on
// (its timers fire) and keeps saying that it checks, and the check ends
// once the row is free.
TEST_F(UpdateInWindow, WindowAnswersWhileTheCheckWaitsOnTheDatabase) {
    kw::test::WriteFirebirdProfile(program.path());
    const QString copy = SignedProgramCopy(program, stage, "2022.1.0.7");
    PutVersionRow(*db, kwsUpload, QStringLiteral("2022.1.0.5"), "older", Md5Hex("older"));
    HeldRow held(kwsUpload, std::chrono::seconds(30));
    ASSERT_TRUE(held.Error().isEmpty()) << held.Error().toStdString();
    // Whether a change of KW_VERSOES runs in another attachment (waiting on the row).
    const auto changeWaits = [this] {
        std::unique_ptr<kw::platform::sql::SqlDataSet> ds;
        db->Execute("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND "
                    "MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SQL_TEXT STARTING WITH 'UPDATE KW_VERSOES'",
                    nullptr, &ds);
        return ds && !ds->IsEmpty() && ds->Fields(0).AsInteger() > 0;
    };
    {
        TfrmPrincipal w;
        w.KWUpdtExePrincipal->SetAppForUpdate(copy);
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(20);
        QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start();
        w.show();
        ASSERT_TRUE(WaitFor(changeWaits, 60000)) << "the check's change never waited on the held row";
        const int before = ticks;
        EXPECT_TRUE(WaitFor([&] { return ticks >= before + 5; }, 10000)) << "the window's timer stood still";
        EXPECT_TRUE(changeWaits()) << "the change did not wait until the timer had fired";
        EXPECT_EQ(w.StatusBarPanel->text(), U("Verificando atualização..."));
        held.Release();
        EXPECT_TRUE(WaitFor([&] { return w.StatusBarPanel->text() != U("Verificando atualização..."); }, 30000));
        EXPECT_FALSE(w.SQLCnPrincipal->Connected());
    }
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join('|').toStdString();
    const auto rows = VersionRows(*db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].versao, "2022.1.0.7");
    EXPECT_TRUE(rows[0].executavel == ReadAll(copy));
}

TEST_F(UpdateInWindow, UnattendedStartOrNoProfileRunsNoCheck) {
    kw::test::WriteFirebirdProfile(program.path());
    work.write("kwupload.lst.cnf", "");
    {
        TfrmPrincipal w;
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(VersionRows(*db).empty());
    QFile::remove(work.file("kwupload.lst.cnf"));
    QFile::remove(program.file("connections.ini"));
    {
        TfrmPrincipal w;
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(VersionRows(*db).empty());
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join('|').toStdString();
}

// --- The real program replacing itself -----------------------------------------

class UpdateEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BecomeSubreaper(); }
    void SetUp() override {
        db = FirebirdConnection();
        db->Open();
        db->Execute("DELETE FROM KW_VERSOES", nullptr);
    }
    void TearDown() override { EndProcessesIn(program.path()); }

    // The program folder with an older copy of kwupload (2022.1.0.4), and a
    // newer one (2022.1.0.6), signed by the test's own publisher key, stored
    // in KW_VERSOES; the profiles and that key beside the older copy. Copies
    // without debugging data (quicker to store), the new one signed after its
    // restamp.
    void PrepareOlderProgramAndNewerRow() {
        const QString built = QStringLiteral(KW_BINARY_DIR "/app/kwupload");
        const QString restamp = QStringLiteral(KW_BINARY_DIR "/tools/kwrestamp");
        const QString sign = QStringLiteral(KW_BINARY_DIR "/tools/kwsign");
        QString out;
        ASSERT_EQ(RunTool(sign, {"genkey", stage.file("seed")}, &out), 0) << out.toStdString();
        const QString publicKey = out;
        ASSERT_EQ(publicKey.size(), 64);
        p = program.file("kwupload");
        const QString newer = stage.file("kwupload");
        ASSERT_EQ(RunTool("objcopy", {"--strip-debug", built, p}, &out), 0) << out.toStdString();
        ASSERT_TRUE(QFile::copy(p, newer));
        ASSERT_EQ(RunTool(restamp, {p, "2022.1.0.4"}, &out), 0) << out.toStdString();
        ASSERT_EQ(RunTool(restamp, {newer, "2022.1.0.6"}, &out), 0) << out.toStdString();
        ASSERT_EQ(RunTool(sign, {"sign", stage.file("seed"), newer}, &out), 0) << out.toStdString();
        ASSERT_EQ(RunTool(sign, {"verify", publicKey, newer}, &out), 0) << out.toStdString();
        oldBytes = ReadAll(p);
        newBytes = ReadAll(newer);
        PutVersionRow(*db, kwsUpload, QStringLiteral("2022.1.0.6"), newBytes, Md5Hex(newBytes));
        kw::test::WriteFirebirdProfile(program.path());
        WriteAll(program.file("kwupload.ini"), "[update]\nPublicKey=" + publicKey.toLatin1() + "\n");
    }

    TempDir program, stage, work, config;
    std::unique_ptr<kw::platform::sql::SqlConnection> db;
    QString p;  // the program file
    QByteArray oldBytes, newBytes;
};

TEST_F(UpdateEndToEnd, OlderCopyReplacesItselfAndTheNewOneChangesNothing) {
    PrepareOlderProgramAndNewerRow();
    if (HasFatalFailure()) return;

    // The older copy starts interactively (no hand-over list in its folder).
    QProcess old;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", config.path());
    old.setProcessEnvironment(env);
    old.setWorkingDirectory(work.path());
    old.setStandardOutputFile(work.file("old.log"));
    old.setStandardErrorFile(work.file("old.log"), QIODevice::Append);
    QElapsedTimer t;
    t.start();
    old.start(p, {});
    ASSERT_TRUE(old.waitForStarted(10000));
    const bool finished = old.waitForFinished(90000);
    const qint64 ran = t.elapsed();
    if (!finished) old.kill(), old.waitForFinished(5000);
    ASSERT_TRUE(finished) << ReadAll(work.file("old.log")).toStdString();
    EXPECT_EQ(old.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(old.exitCode(), 0) << ReadAll(work.file("old.log")).toStdString();
    EXPECT_GE(ran, 3700);  // the notice stayed for its four ticks

    EXPECT_TRUE(ReadAll(p) == newBytes);
    EXPECT_EQ(Version(p), "2022.1.0.6");
    EXPECT_TRUE(ReadAll(p + ".bkp") == oldBytes);
    EXPECT_FALSE(QFileInfo::exists(p + "_"));
    EXPECT_TRUE(QFileInfo(p).isExecutable());

    // The new program runs from the program file; once its own check is done
    // (database opened and closed again) nothing has changed.
    std::vector<pid_t> running;
    WaitUntil([&] { return !(running = ProcessesIn(program.path())).empty(); }, 20000, 50);
    ASSERT_EQ(running.size(), 1u);
    const pid_t pid = running[0];
    EXPECT_EQ(ExeOf(pid), QFileInfo(p).canonicalFilePath());
    EXPECT_TRUE(WaitUntil([&] { return CheckDone(pid, program.path()); }, 30000, 50))
        << "the new program did not finish its check: client library loaded " << Maps(pid, "fbclient")
        << ", connected " << ConnectedTo(pid, Firebird().port) << ", update lock held "
        << HoldsUpdateLock(pid, program.path()) << "\n"
        << ReadAll(work.file("old.log")).toStdString();
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(pid)));  // still serving its window
    EXPECT_EQ(ParentOf(pid), ::getpid());
    EXPECT_TRUE(ReadAll(p) == newBytes);
    EXPECT_TRUE(ReadAll(p + ".bkp") == oldBytes);
    EXPECT_FALSE(QFileInfo::exists(p + "_"));
    const auto rows = VersionRows(*db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].versao, "2022.1.0.6");
    EXPECT_EQ(rows[0].md5.trimmed(), Md5Hex(newBytes));
    EndProcess(pid);
    EXPECT_TRUE(ProcessesIn(program.path()).empty());
}

// Two starts at once in one folder: one replaces the program, the other
// finds the update lock taken and leaves it alone, so the backup is the
// original program.
TEST_F(UpdateEndToEnd, TwoStartsAtOnceSwapOnce) {
    PrepareOlderProgramAndNewerRow();
    if (HasFatalFailure()) return;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", config.path());
    env.insert("XDG_STATE_HOME", config.path());
    QProcess starts[2];
    for (int i = 0; i < 2; ++i) {
        starts[i].setProcessEnvironment(env);
        starts[i].setWorkingDirectory(work.path());
        starts[i].setStandardOutputFile(work.file(QStringLiteral("start%1.log").arg(i)));
        starts[i].setStandardErrorFile(work.file(QStringLiteral("start%1.log").arg(i)), QIODevice::Append);
    }
    for (auto& start : starts) start.start(p, {});
    for (auto& start : starts) ASSERT_TRUE(start.waitForStarted(10000));
    // The one that replaced the program ends; the other stays with its window.
    QElapsedTimer t;
    t.start();
    // Either may be the one that updates: both are watched (a QProcess learns
    // that its process ended only while it is waited on).
    for (int i = 0; starts[0].state() != QProcess::NotRunning && starts[1].state() != QProcess::NotRunning &&
                    t.elapsed() < 90000;
         ++i)
        starts[i % 2].waitForFinished(100);
    ASSERT_TRUE(starts[0].state() == QProcess::NotRunning || starts[1].state() == QProcess::NotRunning)
        << ReadAll(work.file("start0.log")).toStdString() << ReadAll(work.file("start1.log")).toStdString()
        << SendLogText(config.path()).toStdString();
    // The other one's check is over: it found the lock taken and said so, or
    // it was seen holding the lock (checking after all) and has let it go,
    // having loaded the client library: whatever it would swap is swapped by
    // then. (Should the third program, the one the update started, have
    // found the lock taken, the other one held it then.) Its connections
    // tell nothing: it inherited this process's.
    const pid_t other = static_cast<pid_t>(starts[starts[0].state() == QProcess::NotRunning ? 1 : 0].processId());
    bool seenLocked = false;
    EXPECT_TRUE(WaitUntil(
        [&] {
            if (ExeOf(other).isEmpty()) return true;  // it ended too
            const bool locked = HoldsUpdateLock(other, program.path());
            seenLocked = seenLocked || locked;
            if (locked) return false;
            return SendLogText(config.path()).contains(U("a verificação foi pulada")) ||
                   (seenLocked && Maps(other, "fbclient"));
        },
        60000, 10))
        << "the other start did not finish its check\n"
        << SendLogText(config.path()).toStdString();

    EXPECT_TRUE(ReadAll(p) == newBytes);
    EXPECT_TRUE(ReadAll(p + ".bkp") == oldBytes) << "the backup is not the original program";
    EXPECT_FALSE(QFileInfo::exists(p + "_"));
    for (auto& start : starts) {
        start.kill();
        start.waitForFinished(5000);
    }
}

}  // namespace
