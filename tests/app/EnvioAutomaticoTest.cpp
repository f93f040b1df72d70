// The unattended run as another program starts it: the built kwupload, copied
// with its upload endpoint file into a folder of its own, started in a working
// folder that holds the hand-over list, against a real FTP server.
#include "tests/support/FtpFixture.h"
#include "tests/support/TempDir.h"

#include <QDate>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QThread>
#include <gtest/gtest.h>

namespace {

using kw::test::FtpFixture;
using kw::test::FtpServerOptions;
using kw::test::TempDir;

QString U(const char* s) { return QString::fromUtf8(s); }

enum Saida { kEnviado = 0, kFalhaEnvio = 1, kFalhaCompactacao = 2, kSemConexao = 3 };

using kw::test::Tree;

// Entry names of an archive set, as 7-Zip lists them.
QStringList Entries(const QString& zip, QString* output) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C.UTF-8");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("7z", {"l", "-slt", "-ba", zip});
    p.waitForFinished(60000);
    *output = QString::fromUtf8(p.readAll());
    QStringList names;
    for (const QString& line : output->split('\n'))
        if (line.startsWith("Path = ")) names << line.mid(7).trimmed();
    names.sort();
    return names;
}

int SevenZipTest(const QString& zip, QString* output) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("7z", {"t", zip});
    p.waitForFinished(60000);
    *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

class EnvioAutomatico : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"bin", "work", "config", "tmp"}) QDir().mkpath(root.file(d));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KW_BINARY_DIR "/app/kwupload"), root.file("bin/kwupload")));
        QFile(root.file("bin/kwupload")).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    void Endpoint(quint16 port, const QString& user = "kwentra", const QString& password = "segredo") const {
        root.write("bin/kwUpload.ftp.cnf", QStringLiteral("[ftp]\nhost=127.0.0.1\nport=%1\nuser=%2\npassword=%3\n")
                                               .arg(port)
                                               .arg(user, password)
                                               .toUtf8());
    }
    void Endpoint(const FtpFixture& ftp) const { Endpoint(ftp.port(), ftp.user(), ftp.password()); }

    QString File(const QString& name, const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(root.file("work/files/" + name)).absolutePath());
        return root.write("work/files/" + name, bytes);
    }
    void List(const QByteArray& bytes) const { root.write("work/kwupload.lst.cnf", bytes); }
    void List(const QStringList& lines) const { List(lines.join("\r\n").toUtf8() + "\r\n"); }

    void Start(const QString& tmpdir = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", root.file("config"));
        env.insert("TMPDIR", tmpdir.isEmpty() ? root.file("tmp") : tmpdir);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(root.file("work"));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(root.file("bin/kwupload"), {});
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    // Exit status of a run that ends by itself; -1 when it did not.
    int Run(const QString& tmpdir = {}) {
        Start(tmpdir);
        if (!process.waitForFinished(90000) || process.exitStatus() != QProcess::NormalExit) return -1;
        return process.exitCode();
    }
    QString Output() { return QString::fromLocal8Bit(process.readAll()); }

    QStringList Lists() const { return QDir(root.file("work")).entryList({"kwupload.lst.cnf*"}, QDir::Files); }
    bool ListRenamed() const {
        const QStringList l = Lists();
        return l.size() == 1 && QRegularExpression("^kwupload\\.lst\\.cnf\\d{8}-\\d{6}$").match(l[0]).hasMatch();
    }
    // The received set: its .zip part on the server, under code/day.
    QString ReceivedZip(const FtpFixture& ftp) const {
        const QString day = QDate::currentDate().toString("yyyyMMdd");
        for (const QString& r : Tree(ftp.root()))
            if (r.startsWith("0000/" + day + "/") && r.endsWith(".zip")) return ftp.path(r);
        return {};
    }
    QStringList LocalParts() const { return QDir(root.file("tmp")).entryList({"*.z*"}, QDir::Files); }

    TempDir root;
    QProcess process;
};

TEST_F(EnvioAutomatico, SendsTheListedFilesThatExistAndEnds) {
    FtpFixture ftp;
    Endpoint(ftp);
    QByteArray big;
    for (int i = 0; i < 200000; ++i) big += char((i * 2654435761u) >> 13);
    const QString a = File("a.txt", QByteArray(30000, 'a')), b = File("b.bin", big);
    List(QStringList{a, root.file("work/files/falta.txt"), b});

    ASSERT_EQ(Run(), kEnviado) << Output().toStdString();
    EXPECT_TRUE(ListRenamed()) << Lists().join(' ').toStdString();
    const QString zip = ReceivedZip(ftp);
    ASSERT_FALSE(zip.isEmpty()) << Tree(ftp.root()).join(' ').toStdString();
    QString out;
    EXPECT_EQ(SevenZipTest(zip, &out), 0) << out.toStdString();
    EXPECT_EQ(Entries(zip, &out), (QStringList{"a.txt", "b.bin"})) << out.toStdString();
    EXPECT_TRUE(LocalParts().isEmpty()) << LocalParts().join(' ').toStdString();
    // The per-user settings were written in the folder given to it.
    EXPECT_TRUE(QFile::exists(root.file("config/kwentra/kwUpload.kws.cnf")));
}

TEST_F(EnvioAutomatico, TheSameFileTwiceIsSentTwice) {
    FtpFixture ftp;
    Endpoint(ftp);
    const QString a = File("a.txt", "conteudo");
    List(QStringList{a, a});
    ASSERT_EQ(Run(), kEnviado) << Output().toStdString();
    QString out;
    EXPECT_EQ(Entries(ReceivedZip(ftp), &out), (QStringList{"a (2).txt", "a.txt"})) << out.toStdString();
}

TEST_F(EnvioAutomatico, AccentedPathsInEveryEncoding) {
    FtpFixture ftp;
    Endpoint(ftp);
    const QString a = File(U("relatório ação.txt"), "um"), b = File(U("pasta é/café.dat"), "dois");
    const QString text = a + "\r\n" + b + "\r\n";
    QByteArray cp1252 = QStringEncoder(QStringConverter::Latin1)(text);  // these letters are the same in 1252
    const struct {
        const char* what;
        QByteArray bytes;
    } rows[] = {
        {"UTF-16 LE", "\xFF\xFE" + QByteArray(QStringEncoder(QStringConverter::Utf16LE)(text))},
        {"UTF-16 BE", "\xFE\xFF" + QByteArray(QStringEncoder(QStringConverter::Utf16BE)(text))},
        {"UTF-8 without BOM, LF", QString(text).replace("\r\n", "\n").toUtf8()},
        {"Windows-1252, CR", cp1252.replace("\r\n", "\r")},
    };
    for (const auto& r : rows) {
        for (const QString& old : Lists()) QFile::remove(root.file("work/" + old));
        QDir(ftp.root()).removeRecursively();
        QDir().mkpath(ftp.root());
        List(r.bytes);
        ASSERT_EQ(Run(), kEnviado) << r.what << ": " << Output().toStdString();
        QString out;
        EXPECT_EQ(Entries(ReceivedZip(ftp), &out), (QStringList{U("café.dat"), U("relatório ação.txt")}))
            << r.what << ": " << out.toStdString();
        EXPECT_TRUE(ListRenamed()) << r.what;
    }
}

TEST_F(EnvioAutomatico, NothingToSendLeavesTheProgramRunning) {
    FtpFixture ftp;
    Endpoint(ftp);
    const struct {
        const char* what;
        QByteArray bytes;
    } rows[] = {
        {"empty list", ""},
        {"all files missing", (root.file("work/files/x.txt") + "\n/nao/existe\n").toUtf8()},
    };
    for (const auto& r : rows) {
        for (const QString& old : Lists()) QFile::remove(root.file("work/" + old));
        List(r.bytes);
        Start();
        // The timer fires half a second after start; the list is renamed then.
        QElapsedTimer clock;
        clock.start();
        while (!ListRenamed() && clock.elapsed() < 30000) QThread::msleep(100);
        EXPECT_TRUE(ListRenamed()) << r.what;
        EXPECT_FALSE(process.waitForFinished(1500)) << r.what << ": ended with " << process.exitCode();
        EXPECT_EQ(process.state(), QProcess::Running) << r.what;
        process.kill();
        process.waitForFinished(5000);
        EXPECT_TRUE(Tree(ftp.root()).isEmpty()) << r.what;
    }
}

TEST_F(EnvioAutomatico, ATakenRenameTargetKeepsTheListsName) {
    FtpFixture ftp;
    Endpoint(ftp);
    List(QStringList{File("a.txt", "abc")});
    // Every name the rename could choose in the next minute is taken.
    const QDateTime now = QDateTime::currentDateTime();
    for (int s = -1; s < 60; ++s)
        root.write("work/kwupload.lst.cnf" + now.addSecs(s).toString("yyyyMMdd-HHmmss"), "anterior");
    ASSERT_EQ(Run(), kEnviado) << Output().toStdString();
    EXPECT_TRUE(QFile::exists(root.file("work/kwupload.lst.cnf")));
    for (int s = -1; s < 60; ++s) {
        QFile f(root.file("work/kwupload.lst.cnf" + now.addSecs(s).toString("yyyyMMdd-HHmmss")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "anterior");
    }
}

TEST_F(EnvioAutomatico, ExitStatusTellsHowTheSendEnded) {
    const QString a = File("a.txt", QByteArray(5000, 'x'));
    List(QStringList{a});
    {
        FtpFixture refusing(FtpServerOptions().withFault("refuse:STOR"));
        Endpoint(refusing);
        EXPECT_EQ(Run(), kFalhaEnvio) << Output().toStdString();
        EXPECT_TRUE(ListRenamed());
    }
    quint16 closed = 0;
    {
        FtpFixture gone;
        closed = gone.port();
        Endpoint(gone);
        // A temporary folder where nobody, root included, can create files:
        // the archive cannot be written.
        List(QStringList{a});
        EXPECT_EQ(Run("/proc/self"), kFalhaCompactacao) << Output().toStdString();
        EXPECT_TRUE(Tree(gone.root()).isEmpty());
    }
    // Nobody listens on the endpoint's port any more.
    Endpoint(closed);
    List(QStringList{a});
    EXPECT_EQ(Run(), kSemConexao) << Output().toStdString();
}

}  // namespace
