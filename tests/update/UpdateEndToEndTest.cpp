// The start-up update check of the real program: the window's creation runs
// it in an interactive start, and an older copy of kwupload, started as a
// process of its own, replaces itself by the newer signed copy stored in
// KW_VERSOES and starts it.
#include "app/uPrincipal.h"
#include "db/ProgramFolder.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempDir.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/KWUpdateExe.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <gtest/gtest.h>

namespace {

using namespace kw::test;

int RunTool(const QString& program, const QStringList& args, QString* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(120000);
    if (output) *output = QString::fromLocal8Bit(p.readAll()).trimmed();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void WriteProfiles(const TempDir& dir, const QString& folder) {
    const auto& fb = Firebird();
    WriteAll(dir.file(folder + "connections.ini"),
             QStringLiteral("[kws]\nserverType=1\nhost=%1\nportNumber=%2\npath=%3\nuser=%4\npassword=%5\n"
                            "charset=UTF8\ndatabaseServerVersion=2\n")
                 .arg(fb.host)
                 .arg(fb.port)
                 .arg(fb.path, fb.user, fb.password)
                 .toUtf8());
    WriteAll(dir.file(folder + "dbxkws.ini"),
             QStringLiteral("[FBCONNECTION]\nUser_Name=%1\nPassword=%2\nServerCharSet=UTF8\nSQLDialect=3\n")
                 .arg(fb.user, fb.password)
                 .toUtf8());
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

    TempDir work, program;
    WorkingDir cwd{work.path()};
    ScriptedDialogs dialogs;
    std::unique_ptr<kw::platform::sql::SqlConnection> db;
};

TEST_F(UpdateInWindow, InteractiveStartStoresTheNewerRunningProgram) {
    WriteProfiles(program, "");
    {
        TfrmPrincipal w;
        ASSERT_NE(w.KWUpdtExePrincipal, nullptr);
        EXPECT_EQ(w.KWUpdtExePrincipal->DatabaseName(), w.SQLCnPrincipal);
        EXPECT_EQ(w.KWUpdtExePrincipal->Sistema(), kwsUpload);
        EXPECT_FALSE(w.SQLCnPrincipal->Connected());  // closed again
        EXPECT_FALSE(w.KWUpdtExePrincipal->EndRequested());
    }
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join('|').toStdString();
    const auto rows = VersionRows(*db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].software, 13);
    EXPECT_EQ(rows[0].versao, "2022.1.0.5");
    EXPECT_EQ(rows[0].nome, QFileInfo(kw::platform::RunningExecutablePath()).fileName());
}

TEST_F(UpdateInWindow, UnattendedStartOrNoProfileRunsNoCheck) {
    WriteProfiles(program, "");
    work.write("kwupload.lst.cnf", "");
    { TfrmPrincipal w; }
    EXPECT_TRUE(VersionRows(*db).empty());
    QFile::remove(work.file("kwupload.lst.cnf"));
    QFile::remove(program.file("connections.ini"));
    { TfrmPrincipal w; }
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

    TempDir program, stage, work, config;
    std::unique_ptr<kw::platform::sql::SqlConnection> db;
};

TEST_F(UpdateEndToEnd, OlderCopyReplacesItselfAndTheNewOneChangesNothing) {
    const QString built = QStringLiteral(KW_BINARY_DIR "/app/kwupload");
    const QString restamp = QStringLiteral(KW_BINARY_DIR "/tools/kwrestamp");
    const QString sign = QStringLiteral(KW_BINARY_DIR "/tools/kwsign");
    QString out;

    // The test's own publisher key.
    ASSERT_EQ(RunTool(sign, {"genkey", stage.file("seed")}, &out), 0) << out.toStdString();
    const QString publicKey = out;
    ASSERT_EQ(publicKey.size(), 64);

    // Copies without debugging data (quicker to store), restamped, the new
    // one signed after its restamp.
    const QString p = program.file("kwupload");
    const QString newer = stage.file("kwupload");
    ASSERT_EQ(RunTool("objcopy", {"--strip-debug", built, p}, &out), 0) << out.toStdString();
    ASSERT_TRUE(QFile::copy(p, newer));
    ASSERT_EQ(RunTool(restamp, {p, "2022.1.0.4"}, &out), 0) << out.toStdString();
    ASSERT_EQ(RunTool(restamp, {newer, "2022.1.0.6"}, &out), 0) << out.toStdString();
    ASSERT_EQ(RunTool(sign, {"sign", stage.file("seed"), newer}, &out), 0) << out.toStdString();
    ASSERT_EQ(RunTool(sign, {"verify", publicKey, newer}, &out), 0) << out.toStdString();
    const QByteArray oldBytes = ReadAll(p), newBytes = ReadAll(newer);
    PutVersionRow(*db, kwsUpload, QStringLiteral("2022.1.0.6"), newBytes, Md5Hex(newBytes));

    WriteProfiles(program, "");
    WriteAll(program.file("kwupload.ini"), "[update]\nPublicKey=" + publicKey.toLatin1() + "\n");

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
    QElapsedTimer wait;
    wait.start();
    while ((running = ProcessesIn(program.path())).empty() && wait.elapsed() < 20000) QThread::msleep(50);
    ASSERT_EQ(running.size(), 1u);
    const pid_t pid = running[0];
    EXPECT_EQ(ExeOf(pid), QFileInfo(p).canonicalFilePath());
    const int port = Firebird().port;
    qint64 quietSince = -1;
    wait.restart();
    while (wait.elapsed() < 30000) {
        const bool done = Maps(pid, "fbclient") && !ConnectedTo(pid, port);
        if (!done) quietSince = -1;
        else if (quietSince < 0) quietSince = wait.elapsed();
        else if (wait.elapsed() - quietSince > 1500) break;
        QThread::msleep(50);
    }
    EXPECT_GE(quietSince, 0) << "the new program did not finish its check: client library loaded "
                             << Maps(pid, "fbclient") << ", connected " << ConnectedTo(pid, port) << "\n"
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

}  // namespace
