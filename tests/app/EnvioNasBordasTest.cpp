// The unattended run through the real program at the edges: senders that
// cannot claim a name, lists that are no files, signals at each step of the
// start, a run that waits with nothing to send. Each row says what the run
// must leave: its status, the server's disk, the temporary folder, one log
// block.
#include "tests/platform/ZipCheck.h"
#include "tests/support/Files.h"
#include "tests/support/FtpFixture.h"
#include "tests/support/InstalledProgram.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TempDir.h"
#include "tests/support/UploadEndpoint.h"
#include "tests/support/WaitUntil.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>
#include <unistd.h>

namespace {

using kw::test::FtpFixture;
using kw::test::FtpServerOptions;
using kw::test::RunFolders;
using kw::test::TempDir;
using kw::test::WaitUntil;

QString U(const char* s) { return QString::fromUtf8(s); }

// One start of the installed program in a working folder of its own, with
// folders of its own (so that its send lock is its own: senders of several
// users).
struct Execucao {
    QString work;
    RunFolders folders;
    QProcess process;
    QString log() const { return kw::test::ReadText(folders.state + "/kwentra/kwupload.log"); }
    QStringList leftInTmp() const {
        return QDir(folders.tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }
};

class EnvioNasBordas : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kw::test::InstallProgram(root.file("bin")));
        ASSERT_TRUE(QDir().mkpath(root.file("files")));
    }

    std::unique_ptr<Execucao> Prepara(const QString& name, const QByteArray& list) {
        auto e = std::make_unique<Execucao>();
        e->work = root.file(name + "/work");
        e->folders = RunFolders::Under(root.file(name));
        EXPECT_TRUE(e->folders.Make());
        QDir().mkpath(e->work);
        if (!list.isNull()) root.write(name + "/work/kwupload.lst.cnf", list);
        QProcessEnvironment env = e->folders.Environment();
        // Without a display: nobody is there.
        env.remove("QT_QPA_PLATFORM");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        e->process.setProcessEnvironment(env);
        e->process.setWorkingDirectory(e->work);
        e->process.setProcessChannelMode(QProcess::MergedChannels);
        return e;
    }
    void Start(Execucao& e) const {
        e.process.start(root.file("bin/kwupload"), {});
        ASSERT_TRUE(e.process.waitForStarted(10000));
    }
    QString File(const QString& name, const QByteArray& bytes) const { return root.write("files/" + name, bytes); }

    // Every entry under the server's root (files and folders).
    static QStringList Everything(const FtpFixture& ftp) {
        QStringList out;
        QDirIterator it(ftp.root(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) out << QDir(ftp.root()).relativeFilePath(it.next());
        out.sort();
        return out;
    }
    static QStringList Files(const FtpFixture& ftp) {
        QStringList out;
        for (const QString& r : Everything(ftp))
            if (QFileInfo(ftp.path(r)).isFile()) out << r;
        return out;
    }

    TempDir root;
};

int SevenZipTest(const QString& zip, QString* output) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("7z", {"t", zip});
    p.waitForFinished(60000);
    *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// An account that may make no folder sends without a claim: five senders of
// one customer started together each end with 0 and a whole set of their own.
TEST_F(EnvioNasBordas, SendersThatCannotClaimANameNeverWriteTheSameFile) {
    FtpFixture ftp(FtpServerOptions().withFault("refuse:MKD").withFault("hold-stor:1"));
    const QString day = QDate::currentDate().toString("yyyyMMdd");
    ASSERT_TRUE(QDir().mkpath(ftp.path("0000/" + day)));  // made by the vendor for this account
    ASSERT_FALSE(kw::test::WriteUploadEndpoint(root.file("bin"), ftp, "retry-waits=0.05\n").isEmpty());
    constexpr int kSenders = 5;
    std::vector<std::unique_ptr<Execucao>> runs;
    for (int i = 0; i < kSenders; ++i) {
        const QString file = File(QStringLiteral("dados%1.bin").arg(i), kw::test::RandomBytes(600 * 1024, 40 + i));
        runs.push_back(Prepara(QStringLiteral("s%1").arg(i), (file + "\n").toUtf8()));
    }
    for (auto& r : runs) Start(*r);
    for (int i = 0; i < kSenders; ++i) {
        SCOPED_TRACE(i);
        Execucao& r = *runs[i];
        ASSERT_TRUE(r.process.waitForFinished(120000));
        EXPECT_EQ(r.process.exitCode(), 0) << r.log().toStdString();
        EXPECT_TRUE(r.leftInTmp().isEmpty()) << r.leftInTmp().join(' ').toStdString();
    }
    // Five sets, each whole.
    const QStringList zips = QDir(ftp.path("0000/" + day)).entryList({"*.zip"}, QDir::Files);
    EXPECT_EQ(zips.size(), kSenders) << Files(ftp).join(' ').toStdString();
    for (const QString& zip : zips) {
        QString out;
        EXPECT_EQ(SevenZipTest(ftp.path("0000/" + day + "/" + zip), &out), 0) << zip.toStdString() << out.toStdString();
    }
    EXPECT_TRUE(Files(ftp).filter(QRegularExpression("\\.part$")).isEmpty()) << Files(ftp).join(' ').toStdString();
}

// A hand-over list that is no file ends as a list that cannot be read:
// the message on standard error and in the log, the list kept, status 4.
TEST_F(EnvioNasBordas, AListThatIsNoFileEndsAsAnUnreadableList) {
    const struct {
        const char* what;
        std::function<void(const QString&)> make;
        const char* says;
    } rows[] = {
        {"a folder", [](const QString& list) { QDir().mkpath(list); }, "é uma pasta"},
        {"a link that points nowhere",
         [&](const QString& list) { QFile::link(root.file("nada/lista"), list); }, "não encontrado"},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto e = Prepara(QStringLiteral("l%1").arg(n++), QByteArray());
        const QString list = e->work + "/kwupload.lst.cnf";
        r.make(list);
        Start(*e);
        ASSERT_TRUE(e->process.waitForFinished(20000)) << "the run did not end";
        EXPECT_EQ(e->process.exitCode(), 4);
        const QString out = QString::fromLocal8Bit(e->process.readAll());
        EXPECT_TRUE(out.contains(U(r.says))) << out.toStdString();
        EXPECT_TRUE(e->log().contains(U("Lista ilegível"))) << e->log().toStdString();
        EXPECT_EQ(QDir(e->work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                  QStringList{"kwupload.lst.cnf"});
    }
}

// A signal at each step of the start ends the run within a few seconds;
// what the send put on the server goes, and the run writes one block with
// one status.
TEST_F(EnvioNasBordas, ASignalAtEachStepEndsTheRunAndTakesBackWhatItPutOnTheServer) {
    const QString day = QDate::currentDate().toString("yyyyMMdd");
    const struct {
        const char* what;
        QStringList faults;
        // The moment to signal, from the server's side.
        std::function<bool(const FtpFixture&)> reached;
    } rows[] = {
        {"before the login", {"slow-reply:2"},
         [](const FtpFixture& ftp) { return ftp.log().contains("USER "); }},
        {"after the claim, while the first part waits to be stored", {"hold-stor:3", "discard-partial"},
         [](const FtpFixture& ftp) { return ftp.log().contains("STOR "); }},
        {"during the first store", {"link:150000"},
         [&day](const FtpFixture& ftp) {
             for (const QFileInfo& f : QDir(ftp.path("0000/" + day)).entryInfoList({"*.part"}, QDir::Files))
                 if (f.size() > 0) return true;
             return false;
         }},
        {"after some parts are whole on the server", {"link:400000"},
         [&day](const FtpFixture& ftp) {
             return QDir(ftp.path("0000/" + day)).entryList({"*.z0*"}, QDir::Files).filter(QRegularExpression("\\.z\\d\\d$")).size() >= 2;
         }},
    };
    const QString data = File("dados.bin", kw::test::RandomBytes(3 * 1024 * 1024, 7));
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        FtpServerOptions options;
        for (const QString& f : r.faults) options.withFault(f);
        FtpFixture ftp(options);
        ASSERT_FALSE(kw::test::WriteUploadEndpoint(root.file("bin"), ftp, "retry-waits=0.05\n").isEmpty());
        auto e = Prepara(QStringLiteral("g%1").arg(n++), (data + "\n").toUtf8());
        Start(*e);
        // (waitForFinished also brings the process's state up to date)
        ASSERT_TRUE(WaitUntil([&] { return r.reached(ftp) || e->process.waitForFinished(1); }, 60000));
        ASSERT_EQ(e->process.state(), QProcess::Running) << "the run ended before the step:\n"
                                                         << e->log().toStdString();
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(e->process.processId()), SIGTERM);
        ASSERT_TRUE(e->process.waitForFinished(30000));
        const qint64 took = clock.elapsed();
        EXPECT_LT(took, 8000) << "the run took " << took << " ms to end";
        EXPECT_EQ(e->process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(e->process.exitCode(), 143);
        const QString log = e->log();
        EXPECT_EQ(log.count(U("Status de saída")), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(U("Status de saída: 143"))) << log.toStdString();
        EXPECT_TRUE(e->leftInTmp().isEmpty()) << e->leftInTmp().join(' ').toStdString();
        // A store the server still held may end (as aborted) after the run.
        WaitUntil([&] { return !ftp.log().contains("STOR ") || ftp.log().contains("transfer STOR"); }, 10000);
        const QStringList files = Files(ftp);
        const QStringList claims = Everything(ftp).filter(QRegularExpression("\\.enviando$"));
        EXPECT_TRUE(files.isEmpty()) << files.join(' ').toStdString() << "\n" << log.toStdString();
        EXPECT_TRUE(claims.isEmpty()) << claims.join(' ').toStdString() << "\n" << log.toStdString();
    }
}

// A run that waits with nothing to send (a window that shows it for a while)
// and is ended by a signal writes one block with one status.
TEST_F(EnvioNasBordas, ASignalWhileTheRunShowsThatNothingIsSentWritesOneBlock) {
    auto e = Prepara("w", (root.file("files/falta.txt") + "\n").toUtf8());
    QProcessEnvironment env = e->folders.Environment();  // offscreen: a window to show it
    e->process.setProcessEnvironment(env);
    root.write("bin/kwupload.ini", "[unattended]\nMessageTimeout=60\n");
    Start(*e);
    // The list is renamed once it has been read: the run then waits.
    ASSERT_TRUE(WaitUntil([&] { return !QFile::exists(e->work + "/kwupload.lst.cnf"); }, 30000));
    ::kill(pid_t(e->process.processId()), SIGTERM);
    ASSERT_TRUE(e->process.waitForFinished(20000));
    EXPECT_EQ(e->process.exitCode(), 143);
    const QString log = e->log();
    EXPECT_EQ(log.count(U("Status de saída")), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(U("Status de saída: 143"))) << log.toStdString();
    EXPECT_TRUE(log.contains(U("Nada a enviar"))) << log.toStdString();
}

}  // namespace
