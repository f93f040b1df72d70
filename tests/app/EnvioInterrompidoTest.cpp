// The unattended send through the built kwupload when the server cuts uploads
// off or refuses them: what the exit status says, what lands on the server's
// disk and what the send log tells.
#include "tests/platform/ZipCheck.h"
#include "tests/support/FtpFixture.h"
#include "tests/support/InstalledProgram.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/SendLogText.h"
#include "tests/support/TempDir.h"
#include "tests/support/UploadEndpoint.h"

#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using kw::test::FtpFixture;
using kw::test::FtpServerOptions;
using kw::test::SevenZipTest;
using kw::test::TempDir;
using kw::test::Tree;

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

class EnvioInterrompido : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kw::test::InstallProgram(root.file("bin")));
        ASSERT_TRUE(folders.Make());
        QDir().mkpath(root.file("work/files"));
        // Incompressible, so that the archive is split into many parts.
        root.write("work/lista.bin", kw::test::RandomBytes(3 * 1024 * 1024, 12345));
        root.write("work/kwupload.lst.cnf", (root.file("work/lista.bin") + "\r\n").toUtf8());
    }
    void TearDown() override {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    void Endpoint(const FtpFixture& ftp, const QString& esperas) const {
        kw::test::WriteUploadEndpoint(root.file("bin"), ftp, QStringLiteral("retry-waits=%1\n").arg(esperas));
    }
    // Exit status of the unattended run; -1 when it did not end by itself.
    int Run() {
        process.setProcessEnvironment(folders.Environment());
        process.setWorkingDirectory(root.file("work"));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(root.file("bin/kwupload"), {});
        if (!process.waitForStarted(10000)) return -1;
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) return -1;
        return process.exitCode();
    }
    QString SendLog() const { return kw::test::SendLogText(folders.state); }
    // The received parts under code/day, and the archive among them.
    QStringList Received(const FtpFixture& ftp, QString* zip) const {
        const QString pasta = "0000/" + QDate::currentDate().toString("yyyyMMdd") + "/";
        QStringList partes;
        for (const QString& r : Tree(ftp.root())) {
            partes << r;
            if (r.startsWith(pasta) && r.endsWith(".zip")) *zip = ftp.path(r);
        }
        return partes;
    }

    TempDir root;
    const kw::test::RunFolders folders = kw::test::RunFolders::Under(root.path());
    QProcess process;
};

TEST_F(EnvioInterrompido, CutOffUploadsAreTakenUpOrStartedOverAndTheSendSucceeds) {
    struct Caso {
        const char* nome;
        QStringList faults;
        bool retoma;  // the log shows resumed offsets
    };
    for (const Caso& c : {Caso{"server keeps the partial", {"drop-first-stor:100000:2"}, true},
                          Caso{"server refuses REST and APPE", {"drop-first-stor:100000:2", "refuse:REST,APPE"}, false}}) {
        SCOPED_TRACE(c.nome);
        FtpFixture ftp(FtpServerOptions().withFaults(c.faults));
        Endpoint(ftp, "0.1");
        QFile::remove(kw::test::SendLogFile(folders.state));
        root.write("work/kwupload.lst.cnf", (root.file("work/lista.bin") + "\r\n").toUtf8());

        ASSERT_EQ(Run(), 0) << QString::fromLocal8Bit(process.readAll()).toStdString();
        QString zip;
        const QStringList partes = Received(ftp, &zip);
        ASSERT_FALSE(zip.isEmpty()) << partes.join(' ').toStdString();
        EXPECT_GE(partes.size(), 3);
        for (const QString& p : partes) EXPECT_FALSE(p.endsWith(".part")) << p.toStdString();
        QString out;
        EXPECT_EQ(SevenZipTest(zip, &out), 0) << out.toStdString();  // every part whole

        const QString log = SendLog();
        EXPECT_EQ(log.count("Reconectando ... tentativa 2 de 4"), 2) << log.toStdString();
        const QRegularExpression retomada("Retomando o envio de \\S+ a partir do byte (\\d+)");
        QStringList posicoes;
        for (auto it = retomada.globalMatch(log); it.hasNext();) posicoes << it.next().captured(1);
        if (c.retoma) {
            ASSERT_EQ(posicoes.size(), 2) << log.toStdString();
            for (const QString& p : posicoes) EXPECT_GE(p.toLongLong(), 100000);
        } else {
            EXPECT_EQ(posicoes, QStringList()) << log.toStdString();
        }
    }
}

// A rename whose reply is lost, renames the server refuses, and an upload
// of the archive part cut off: a ".zip" under its final name is whole.
TEST_F(EnvioInterrompido, AZipUnderItsFinalNameIsAlwaysWhole) {
    struct Caso {
        const char* nome;
        QStringList faults;
        int status;
        bool conjunto;        // a whole set is on the server
        QStringList noLog;    // texts the send log holds
        QStringList foraDoLog;  // texts it must not hold
    };
    const QString recusado = QString::fromUtf8("recusou renomear");
    for (const Caso& c : {
             // The server dies during the archive part: no ".zip" at all.
             Caso{"reply to RNTO lost, then the server gone during the .zip",
                  {"lose-reply:RNTO", "exit-stor:20000", "stor-names:.zip"}, 1, false, {}, {recusado}},
             Caso{"reply to RNTO lost, the .zip cut off once",
                  {"lose-reply:RNTO", "drop-first-stor:20000", "stor-names:.zip"}, 0, true, {}, {recusado}},
             Caso{"renames refused, the .zip cut off once",
                  {"refuse:RNFR", "drop-first-stor:20000", "stor-names:.zip"}, 0, true,
                  {recusado, QString::fromUtf8("foi excluído do servidor")}, {}},
         }) {
        SCOPED_TRACE(c.nome);
        FtpFixture ftp(FtpServerOptions().withFaults(c.faults));
        Endpoint(ftp, "0.1");
        QFile::remove(kw::test::SendLogFile(folders.state));
        root.write("work/kwupload.lst.cnf", (root.file("work/lista.bin") + "\r\n").toUtf8());

        EXPECT_EQ(Run(), c.status) << QString::fromLocal8Bit(process.readAll()).toStdString();
        QString zip;
        const QStringList partes = Received(ftp, &zip);
        const QString log = SendLog();
        if (c.conjunto) {
            ASSERT_FALSE(zip.isEmpty()) << partes.join(' ').toStdString() << log.toStdString();
            QString out;
            EXPECT_EQ(SevenZipTest(zip, &out), 0) << out.toStdString();
            for (const QString& p : partes) EXPECT_FALSE(p.endsWith(".part")) << p.toStdString();
        } else {
            EXPECT_TRUE(zip.isEmpty()) << partes.join(' ').toStdString() << log.toStdString();
        }
        for (const QString& t : c.noLog) EXPECT_TRUE(log.contains(t)) << t.toStdString() << log.toStdString();
        for (const QString& t : c.foraDoLog) EXPECT_FALSE(log.contains(t)) << t.toStdString() << log.toStdString();
        EXPECT_TRUE(QDir(root.file("tmp")).isEmpty())
            << QDir(root.file("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ').toStdString();
    }
}

TEST_F(EnvioInterrompido, APermanentRefusalIsNotTriedAgain) {
    FtpFixture ftp(FtpServerOptions().withFault("refuse:STOR"));
    Endpoint(ftp, "30");  // a retry would take half a minute
    QElapsedTimer relogio;
    relogio.start();
    EXPECT_EQ(Run(), 1) << QString::fromLocal8Bit(process.readAll()).toStdString();
    EXPECT_LT(relogio.elapsed(), 25000);
    // Each part was offered once.
    QStringList stors;
    for (const QString& l : ftp.logLines())
        if (l.startsWith("STOR ")) stors << l;
    EXPECT_FALSE(stors.isEmpty());
    EXPECT_EQ(stors.removeDuplicates(), 0) << ftp.log().toStdString();
    EXPECT_FALSE(SendLog().contains("Reconectando")) << SendLog().toStdString();
}

}  // namespace
