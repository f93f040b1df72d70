// The unattended run as another program starts it: the built kwupload, copied
// with its upload endpoint file into a folder of its own, started in a working
// folder that holds the hand-over list, against a real FTP server.
#include "tests/platform/ZipCheck.h"
#include "tests/support/FirebirdProfile.h"
#include "tests/support/FtpFixture.h"
#include "tests/support/TempDir.h"

#include <QDate>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

using kw::test::FtpFixture;
using kw::test::FtpServerOptions;
using kw::test::TempDir;

QString U(const char* s) { return QString::fromUtf8(s); }

enum Saida {
    kEnviado = 0,
    kFalhaEnvio = 1,
    kFalhaCompactacao = 2,
    kSemConexao = 3,
    kNadaAEnviar = 4,
    kComLinhasIgnoradas = 5,
    kNaoIniciou = 6,
};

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
        for (const char* d : {"bin", "work", "config", "tmp", "state", "runtime"}) QDir().mkpath(root.file(d));
        QFile(root.file("runtime")).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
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

    void Start(const QString& tmpdir = {}, QProcess* p = nullptr, const QString& work = {},
               const QString& config = {}) {
        if (!p) p = &process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", config.isEmpty() ? root.file("config") : config);
        env.insert("XDG_STATE_HOME", root.file("state"));
        // Qt's own runtime folder would otherwise land in the temporary folder.
        env.insert("XDG_RUNTIME_DIR", root.file("runtime"));
        env.insert("TMPDIR", tmpdir.isEmpty() ? root.file("tmp") : tmpdir);
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(work.isEmpty() ? root.file("work") : work);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(root.file("bin/kwupload"), {});
        ASSERT_TRUE(p->waitForStarted(10000));
    }
    // A person who never answers: boxes close after this many seconds.
    void Grace(int seconds) const {
        root.write("bin/kwupload.ini", QStringLiteral("[unattended]\nMessageTimeout=%1\n").arg(seconds).toUtf8());
    }
    QString Log() const { return QString::fromUtf8(kw::test::ReadAll(root.file("state/kwentra/kwupload.log"))); }
    // Whatever a run left in the temporary folder.
    QStringList LeftInTmp() const {
        return QDir(root.file("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }
    // The parts of every set received under code/day, each set's .zip last.
    QList<QStringList> ReceivedSets(const FtpFixture& ftp) const {
        QList<QStringList> sets;
        for (const QString& r : Tree(ftp.root())) {
            if (!r.endsWith(".zip")) continue;
            const QString base = r.chopped(4);
            QStringList parts;
            for (const QString& q : Tree(ftp.root()))
                if (q.startsWith(base + ".z") && q != r) parts << ftp.path(q);
            parts.sort();
            parts << ftp.path(r);
            sets << parts;
        }
        return sets;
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

    // Sent, but the caller learns that one line named no file.
    ASSERT_EQ(Run(), kComLinhasIgnoradas) << Output().toStdString();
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

TEST_F(EnvioAutomatico, NothingToSendEndsWithFourAfterTheGracePeriod) {
    FtpFixture ftp;
    Endpoint(ftp);
    Grace(3);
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
        // Whoever is there sees the window for a while; then the run ends.
        EXPECT_FALSE(process.waitForFinished(1000)) << r.what << ": ended with " << process.exitCode();
        ASSERT_TRUE(process.waitForFinished(30000)) << r.what;
        EXPECT_EQ(process.exitCode(), kNadaAEnviar) << r.what;
        EXPECT_TRUE(Tree(ftp.root()).isEmpty()) << r.what;
    }
}

TEST_F(EnvioAutomatico, SkippedLinesNeverHangTheRunAndAreReported) {
    FtpFixture ftp;
    Endpoint(ftp);
    // Names as they stand on disk (UTF-8); the list writes one in Latin-1 and
    // one in UTF-8, as a list put together from two programs would.
    const QString latin = File(U("relatório ação.txt"), "um"), utf8 = File(U("café.dat"), "dois");
    const QString fifo = root.file("work/files/fila");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString missing = root.file("work/files/falta.txt");
    const QByteArray list = QStringEncoder(QStringConverter::Latin1)(latin) + "\r\n" + fifo.toUtf8() + "\r\n" +
                            utf8.toUtf8() + "\r\n" + missing.toUtf8() + "\r\n";
    List(list);
    ASSERT_EQ(Run(), kComLinhasIgnoradas) << Output().toStdString();
    const QList<QStringList> sets = ReceivedSets(ftp);
    ASSERT_EQ(sets.size(), 1) << Tree(ftp.root()).join(' ').toStdString();
    kw::test::VerifyArchive(sets[0], {{U("relatório ação.txt"), latin}, {U("café.dat"), utf8}}, root.path());
    const QString log = Log();
    EXPECT_TRUE(log.contains(fifo)) << log.toStdString();
    EXPECT_TRUE(log.contains(missing)) << log.toStdString();
    EXPECT_TRUE(log.contains(U("Status de saída: 5"))) << log.toStdString();
    EXPECT_TRUE(LeftInTmp().isEmpty()) << LeftInTmp().join(' ').toStdString();
    EXPECT_EQ(QFileInfo(root.file("state/kwentra/kwupload.log")).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
}

TEST_F(EnvioAutomatico, TwoRunsAtOnceForOneCustomerBothReachTheServer) {
    FtpFixture ftp;
    Endpoint(ftp);
    QByteArray bytes;
    for (int i = 0; i < 400000; ++i) bytes += char((i * 2654435761u) >> 13);
    const QString a = File("a.bin", bytes), b = File("b.txt", QByteArray(50000, 'b'));
    // Two callers, each with its own working folder and list.
    QDir().mkpath(root.file("work2"));
    root.write("work2/kwupload.lst.cnf", (b + "\n").toUtf8());
    List(QStringList{a});
    QProcess other;
    Start({}, &other, root.file("work2"));
    Start();
    ASSERT_TRUE(other.waitForFinished(120000));
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(other.exitCode(), kEnviado) << QString::fromLocal8Bit(other.readAll()).toStdString();
    EXPECT_EQ(process.exitCode(), kEnviado) << Output().toStdString();
    const QList<QStringList> sets = ReceivedSets(ftp);
    ASSERT_EQ(sets.size(), 2) << Tree(ftp.root()).join(' ').toStdString();
    QStringList entries;
    for (const QStringList& set : sets) {
        QString out;
        entries << Entries(set.last(), &out);
    }
    entries.sort();
    EXPECT_EQ(entries, (QStringList{"a.bin", "b.txt"}));
    EXPECT_TRUE(LeftInTmp().isEmpty()) << LeftInTmp().join(' ').toStdString();
}

TEST_F(EnvioAutomatico, BoxesCloseByThemselvesAndTheRunEndsWithItsStatus) {
    FtpFixture ftp;
    Endpoint(ftp);
    Grace(2);
    const QString a = File("a.txt", "abc");
    const struct {
        const char* what;
        QString config;  // the user's settings folder
        QByteArray connections;
        int status;
    } rows[] = {
        // The settings folder cannot be made: the start fails, the send never begins.
        {"settings not writable", QStringLiteral("/proc/self/kw"), {}, kNaoIniciou},
        // The customer's database is down: the error escapes the send.
        {"database down", {}, "[kws]\nserverType=1\nhost=127.0.0.1\nportNumber=1\npath=/nada.fdb\nuser=u\n"
                              "password=p\ncharset=UTF8\ndatabaseServerVersion=2\n", kFalhaEnvio},
    };
    for (const auto& r : rows) {
        QFile::remove(root.file("bin/connections.ini"));
        if (!r.connections.isEmpty()) root.write("bin/connections.ini", r.connections);
        for (const QString& old : Lists()) QFile::remove(root.file("work/" + old));
        List(QStringList{a});
        QElapsedTimer clock;
        clock.start();
        Start({}, &process, {}, r.config);
        ASSERT_TRUE(process.waitForFinished(60000)) << r.what;
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << r.what;
        EXPECT_EQ(process.exitCode(), r.status) << r.what << ": " << Output().toStdString();
        EXPECT_TRUE(Tree(ftp.root()).isEmpty()) << r.what;
        EXPECT_TRUE(LeftInTmp().isEmpty()) << r.what << ": " << LeftInTmp().join(' ').toStdString();
    }
}

TEST_F(EnvioAutomatico, SigtermEndsTheRunAfterTheDatabaseWasOpened) {
    // The customer's database is up: the client library is loaded and used
    // to name the archive before the upload starts.
    kw::test::WriteFirebirdProfile(root.file("bin"));
    // A slow server: the upload takes far longer than the test waits.
    FtpFixture ftp(FtpServerOptions().withFault("throttle:20000"));
    Endpoint(ftp);
    // Random bytes: the archive stays as large as the file.
    QByteArray bytes(2000000, '\0');
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    List(QStringList{File("grande.bin", bytes)});
    for (const int signal : {SIGTERM, SIGINT}) {
        for (const QString& old : Lists()) QFile::remove(root.file("work/" + old));
        List(QStringList{root.file("work/files/grande.bin")});
        Start();
        // Wait until the upload has begun: bytes arrive on the server.
        QElapsedTimer clock;
        clock.start();
        auto uploading = [&] {
            for (const QString& r : Tree(ftp.root()))
                if (QFileInfo(ftp.path(r)).size() > 0) return true;
            return false;
        };
        while (!uploading() && clock.elapsed() < 60000) QThread::msleep(100);
        ASSERT_TRUE(uploading()) << Output().toStdString();
        ::kill(static_cast<pid_t>(process.processId()), signal);
        clock.restart();
        ASSERT_TRUE(process.waitForFinished(10000)) << signal;
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(process.exitCode(), 128 + signal);
        EXPECT_TRUE(LeftInTmp().isEmpty()) << LeftInTmp().join(' ').toStdString();
        QDir(ftp.root()).removeRecursively();
        QDir().mkpath(ftp.root());
    }
    EXPECT_TRUE(Log().contains("SIGTERM")) << Log().toStdString();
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

// max-rate= of kwUpload.ftp.cnf (KiB/s) caps the upload, and the log says so.
// The cap's precision is the component's test; here the send of 1 MiB at
// 256 KiB/s must not be done sooner than the cap allows (on loopback it takes
// a fraction of a second without one), nor its rate missing from the log.
TEST_F(EnvioAutomatico, MaxRateCapsTheUploadAndIsLogged) {
    FtpFixture ftp;
    root.write("bin/kwUpload.ftp.cnf", QStringLiteral("[ftp]\nhost=127.0.0.1\nport=%1\nuser=%2\npassword=%3\nmax-rate=256\n")
                                           .arg(ftp.port())
                                           .arg(ftp.user(), ftp.password())
                                           .toUtf8());
    QByteArray photo(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(photo.data()), photo.size() / 4);
    List(QStringList{File("foto.jpg", photo)});
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_EQ(Run(), kEnviado) << Output().toStdString();
    EXPECT_GE(elapsed.elapsed(), 1000 * 0.75 * 1024 / 256);
    EXPECT_TRUE(Log().contains(U("Velocidade máxima de envio: 256 KiB/s"))) << Log().toStdString();
    QString out;
    EXPECT_EQ(SevenZipTest(ReceivedZip(ftp), &out), 0) << out.toStdString();
}

TEST_F(EnvioAutomatico, ExitStatusTellsHowTheSendEnded) {
    const QString a = File("a.txt", QByteArray(5000, 'x'));
    List(QStringList{a});
    {
        FtpFixture refusing(FtpServerOptions().withFault("refuse:STOR"));
        Endpoint(refusing);
        EXPECT_EQ(Run(), kFalhaEnvio) << Output().toStdString();
        EXPECT_TRUE(ListRenamed());
        // The log gives support staff the server's own refusal.
        EXPECT_TRUE(Log().contains("resposta do servidor: 550")) << Log().toStdString();
        EXPECT_TRUE(Log().contains(U("Status de saída: 1"))) << Log().toStdString();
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
    // Nobody listens on the endpoint's port any more; then no endpoint at
    // all. Either way no copy of the files stays in the temporary folder.
    Endpoint(closed);
    List(QStringList{a});
    EXPECT_EQ(Run(), kSemConexao) << Output().toStdString();
    EXPECT_TRUE(LeftInTmp().isEmpty()) << LeftInTmp().join(' ').toStdString();
    QFile::remove(root.file("bin/kwUpload.ftp.cnf"));
    List(QStringList{a});
    EXPECT_EQ(Run(), kSemConexao) << Output().toStdString();
    EXPECT_TRUE(LeftInTmp().isEmpty()) << LeftInTmp().join(' ').toStdString();
}

}  // namespace
