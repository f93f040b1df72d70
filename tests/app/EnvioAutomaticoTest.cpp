// The unattended run as another program starts it: the built kwupload, copied
// with its upload endpoint file into a folder of its own, started in a working
// folder that holds the hand-over list, against a real FTP server.
#include "tests/platform/ZipCheck.h"
#include "tests/support/DeadPort.h"
#include "tests/support/FirebirdProfile.h"
#include "tests/support/FtpFixture.h"
#include "tests/support/GreetingListener.h"
#include "tests/support/InstalledProgram.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/SendLogText.h"
#include "tests/support/SilentListener.h"
#include "tests/support/TempDir.h"
#include "tests/support/UploadEndpoint.h"
#include "tests/support/WaitUntil.h"

#include <QDate>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTime>
#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using kw::test::FtpFixture;
using kw::test::FtpServerOptions;
using kw::test::RandomBytes;
using kw::test::SevenZipTest;
using kw::test::TempDir;
using kw::test::WaitUntil;

QString U(const char* s) { return QString::fromUtf8(s); }

enum Saida {
    kEnviado = 0,
    kFalhaEnvio = 1,
    kFalhaCompactacao = 2,
    kSemConexao = 3,
    kNadaAEnviar = 4,
    kComLinhasIgnoradas = 5,
    kNaoIniciou = 6,
    kSemTela = 8,
};

using kw::test::Tree;

// Whether any bytes arrived on the server (an upload has begun).
bool BytesOnServer(const FtpFixture& ftp) {
    for (const QString& r : Tree(ftp.root()))
        if (QFileInfo(ftp.path(r)).size() > 0) return true;
    return false;
}

// Entry names of an archive set, as 7-Zip lists them.
QStringList Entries(const QString& zip, QString* output) {
    *output = kw::test::RunTool("7z", {"l", "-slt", "-ba", zip}).output;
    QStringList names;
    for (const QString& line : output->split('\n'))
        if (line.startsWith("Path = ")) names << line.mid(7).trimmed();
    names.sort();
    return names;
}

class EnvioAutomatico : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kw::test::InstallProgram(root.file("bin")));
        ASSERT_TRUE(folders.Make());
        QDir().mkpath(root.file("work"));
    }
    void TearDown() override {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    void Endpoint(quint16 port, const QString& user = "kwentra", const QString& password = "segredo",
                  const QString& extra = {}) const {
        kw::test::WriteUploadEndpoint(root.file("bin"), port, user, password, extra);
    }
    void Endpoint(const FtpFixture& ftp, const QString& extra = {}) const {
        kw::test::WriteUploadEndpoint(root.file("bin"), ftp, extra);
    }

    QString File(const QString& name, const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(root.file("work/files/" + name)).absolutePath());
        return root.write("work/files/" + name, bytes);
    }
    void List(const QByteArray& bytes) const { root.write("work/kwupload.lst.cnf", bytes); }
    void List(const QStringList& lines) const { List(lines.join("\r\n").toUtf8() + "\r\n"); }

    void Start(const QString& tmpdir = {}, QProcess* p = nullptr, const QString& work = {},
               const QString& config = {}, const QString& state = {}) {
        if (!p) p = &process;
        kw::test::RunFolders run = folders;
        if (!tmpdir.isEmpty()) run.tmp = tmpdir;
        if (!config.isEmpty()) run.config = config;
        if (!state.isEmpty()) run.state = state;
        QProcessEnvironment env = run.Environment();
        if (display) {
            // As cron, ssh or a service start it: no display at all, or one
            // that cannot be opened.
            env.remove("QT_QPA_PLATFORM");
            env.remove("WAYLAND_DISPLAY");
            env.remove("DISPLAY");
            if (!display->isEmpty()) env.insert("DISPLAY", *display);
        }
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
    QString LogFile(const QString& state = "state") const { return kw::test::SendLogFile(root.file(state)); }
    // The send log of the runs; every run writes one.
    QString Log(const QString& state = "state") const {
        EXPECT_TRUE(QFile::exists(LogFile(state))) << LogFile(state).toStdString();
        return kw::test::SendLogText(root.file(state));
    }
    // Folders under the server's root (claims of a send are folders).
    static QStringList Folders(const FtpFixture& ftp) {
        QStringList out;
        QDirIterator it(ftp.root(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) out << QDir(ftp.root()).relativeFilePath(it.next());
        out.sort();
        return out;
    }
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
    const kw::test::RunFolders folders = kw::test::RunFolders::Under(root.path());
    QProcess process;
    // Unset: the tests' offscreen screen; empty: no display; else a DISPLAY.
    std::optional<QString> display;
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
    // An unattended run writes no per-user settings file: it only reads them.
    EXPECT_FALSE(QFile::exists(root.file("config/kwentra/kwUpload.kws.cnf")));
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

// A file named on disk in Windows-1252 (an older Windows program wrote it on
// a share) is sent under its own bytes, its UTF-8 twin under its own, and
// each is stored as the text it reads as.
TEST_F(EnvioAutomatico, NamesThatAreNotUtf8AreSentByTheirOwnBytes) {
    FtpFixture ftp;
    Endpoint(ftp);
    QDir().mkpath(root.file("work/files"));
    const QByteArray pasta = QFile::encodeName(root.file("work/files"));
    const QByteArray cp1252 = pasta + "/relat\xF3rio.txt", utf8 = pasta + "/relat\xC3\xB3rio.txt";
    const QString ref1252 = root.write("ref-1252", "gravado pelo programa antigo");
    const QString refUtf8 = root.write("ref-utf8", "gravado em UTF-8");
    const struct {
        const char* what;
        bool twin;
        QByteArray list;
        QMap<QString, QString> entries;  // name in the archive -> expected content
    } rows[] = {
        {"only the Windows-1252 name on disk", false, cp1252 + "\r\n", {{U("relatório.txt"), ref1252}}},
        {"both on disk, the Windows-1252 line only", true, cp1252 + "\n", {{U("relatório.txt"), ref1252}}},
        {"both on disk, both listed",
         true,
         cp1252 + "\r\n" + utf8 + "\r\n",
         {{U("relatório.txt"), ref1252}, {U("relatório (2).txt"), refUtf8}}},
    };
    for (const auto& r : rows) {
        for (const QString& old : Lists()) QFile::remove(root.file("work/" + old));
        QDir(ftp.root()).removeRecursively();
        QDir().mkpath(ftp.root());
        QFile::remove(QString::fromUtf8(utf8));
        if (r.twin) QFile::copy(refUtf8, QString::fromUtf8(utf8));
        const int fd = ::open(cp1252.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const QByteArray content = kw::test::ReadAll(ref1252);
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
        List(r.list);
        ASSERT_EQ(Run(), kEnviado) << r.what << ": " << Output().toStdString();
        const QList<QStringList> sets = ReceivedSets(ftp);
        ASSERT_EQ(sets.size(), 1) << r.what;
        kw::test::VerifyArchive(sets[0], r.entries, root.path());
        EXPECT_TRUE(Log().contains(U("Listado: ") + QString::fromUtf8(pasta) + U("/relatório.txt"))) << r.what;
    }
    // The temporary folder's clean-up cannot see names that are not UTF-8.
    ::unlink(cp1252.constData());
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
        EXPECT_TRUE(WaitUntil([&] { return ListRenamed(); }, 30000)) << r.what;
        QElapsedTimer sinceRenamed;
        sinceRenamed.start();
        ASSERT_TRUE(process.waitForFinished(30000)) << r.what;
        // Whoever is there sees the window for a while (the grace period);
        // then the run ends.
        EXPECT_GE(sinceRenamed.elapsed(), 1000) << r.what << ": ended with " << process.exitCode();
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
    EXPECT_EQ(QFileInfo(LogFile()).permissions() &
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

// The first send of the day and a later one, on an account that may list
// and on one that may upload but not list: each sends, nothing of another's
// is replaced, and no claim stays behind.
TEST_F(EnvioAutomatico, NewOrExistingDayFolderWithOrWithoutListing) {
    const QString a = File("a.txt", QByteArray(30000, 'a'));
    const QString day = QDate::currentDate().toString("yyyyMMdd");
    const QString noListing = "refuse:NLST,LIST,MLSD";
    const struct {
        const char* what;
        bool dayFolderThere;  // with files of an earlier send under the next seconds' names
        QString faults;
    } rows[] = {
        {"new day folder, listing allowed", false, {}},
        {"new day folder, listing refused", false, noListing},
        {"day folder there, listing allowed", true, {}},
        {"day folder there, listing refused", true, noListing},
        // No claim folder can be made: the names are checked by size alone.
        {"day folder there, listing and MKD refused", true, noListing + ",MKD"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        FtpServerOptions o;
        if (!r.faults.isEmpty()) o.withFault(r.faults);
        FtpFixture ftp(o);
        Endpoint(ftp);
        QStringList taken;
        if (r.dayFolderThere) {
            QDir().mkpath(ftp.path("0000/" + day));
            const QTime now = QTime::currentTime();
            for (int s = 0; s < 3; ++s) {
                const QString name = "0000/" + day + "/0000-" + now.addSecs(s).toString("HHmmss") + "-desconhecido";
                for (const char* suffix : {".z01", ".zip"}) {
                    QFile f(ftp.path(name + suffix));
                    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                    f.write("outro envio");
                    taken << name + suffix;
                }
            }
        }
        QFile::remove(LogFile());
        for (const QString& old : Lists()) QFile::remove(root.file("work/" + old));
        List(QStringList{a});
        ASSERT_EQ(Run(), kEnviado) << Output().toStdString() << Log().toStdString();
        for (const QString& name : taken) {
            QFile f(ftp.path(name));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
            EXPECT_EQ(f.readAll(), "outro envio") << name.toStdString();
        }
        QList<QStringList> ours;
        for (const QStringList& set : ReceivedSets(ftp))
            if (!taken.contains(QDir(ftp.root()).relativeFilePath(set.last()))) ours << set;
        ASSERT_EQ(ours.size(), 1) << Tree(ftp.root()).join(' ').toStdString();
        kw::test::VerifyArchive(ours[0], {{"a.txt", a}}, root.path());
        EXPECT_EQ(Folders(ftp), (QStringList{"0000", "0000/" + day}));
        EXPECT_FALSE(Log().contains("Erro:")) << Log().toStdString();
        EXPECT_EQ(Log().contains(U("não permitiu reservar o nome")), r.faults.contains("MKD")) << Log().toStdString();
        EXPECT_TRUE(LeftInTmp().isEmpty()) << LeftInTmp().join(' ').toStdString();
    }
}

// Two users (each with a lock of their own) send for one customer in the
// same second: the first to claim the name on the server keeps it, the other
// takes the next second's; the server holds both sets whole.
TEST_F(EnvioAutomatico, TwoSendersInTheSameSecondNeverOverwriteEachOther) {
    // Each set is one part, and each upload waits two seconds before the
    // server takes it up (creates the file): both senders check the name
    // before either stores.
    FtpFixture ftp(FtpServerOptions().withFault("hold-stor:2"));
    Endpoint(ftp);
    QByteArray bytes;
    for (int i = 0; i < 300000; ++i) bytes += char((i * 2654435761u) >> 13);
    const QString a = File("a.bin", bytes), b = File("b.txt", QByteArray(50000, 'b'));
    for (const char* d : {"work2", "config2", "state2", "tmp2"}) QDir().mkpath(root.file(d));
    const QRegularExpression packed("Arquivo compactado: (\\S+)");
    bool sameName = false;
    for (int attempt = 0; attempt < 4 && !sameName; ++attempt) {
        QDir(ftp.root()).removeRecursively();
        QDir().mkpath(ftp.root());
        for (const char* state : {"state", "state2"})
            QFile::remove(LogFile(QString::fromLatin1(state)));
        for (const QString& old : Lists()) QFile::remove(root.file("work/" + old));
        for (const QString& old : QDir(root.file("work2")).entryList({"kwupload.lst.cnf*"}, QDir::Files))
            QFile::remove(root.file("work2/" + old));
        List(QStringList{a});
        root.write("work2/kwupload.lst.cnf", (b + "\n").toUtf8());
        // Both start right after a second begins. The archive's name carries
        // the time of day, and a program started from outside cannot be given
        // another clock: this waits for the clock itself, at most a second.
        while (QTime::currentTime().msec() > 50) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QProcess other;
        Start(root.file("tmp2"), &other, root.file("work2"), root.file("config2"), root.file("state2"));
        Start();
        ASSERT_TRUE(other.waitForFinished(120000));
        ASSERT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(other.exitCode(), kEnviado) << QString::fromLocal8Bit(other.readAll()).toStdString();
        EXPECT_EQ(process.exitCode(), kEnviado) << Output().toStdString();
        const QList<QStringList> sets = ReceivedSets(ftp);
        ASSERT_EQ(sets.size(), 2) << Tree(ftp.root()).join(' ').toStdString() << Log().toStdString()
                                  << Log("state2").toStdString();
        for (const QStringList& set : sets) {
            QString out;
            const QStringList entries = Entries(set.last(), &out);
            ASSERT_EQ(entries.size(), 1) << out.toStdString();
            kw::test::VerifyArchive(set, {{entries[0], entries[0] == "a.bin" ? a : b}}, root.path());
        }
        for (const QString& r : Tree(ftp.root())) EXPECT_FALSE(r.endsWith(".part")) << r.toStdString();
        const QString day = QDate::currentDate().toString("yyyyMMdd");
        EXPECT_EQ(Folders(ftp), (QStringList{"0000", "0000/" + day}));
        EXPECT_TRUE(LeftInTmp().isEmpty()) << LeftInTmp().join(' ').toStdString();
        EXPECT_TRUE(QDir(root.file("tmp2")).isEmpty());
        const QString first = packed.match(Log()).captured(1), second = packed.match(Log("state2")).captured(1);
        sameName = !first.isEmpty() && first == second;
        if (sameName) {
            EXPECT_TRUE((Log() + Log("state2")).contains(U("já existe no servidor")))
                << Log().toStdString() << Log("state2").toStdString();
        }
    }
    if (!sameName) GTEST_SKIP() << "the two runs never started packing in the same second";
}

// A caller that starts the program twice in one working folder: one run
// sends the list, the other finds nothing to send.
TEST_F(EnvioAutomatico, TwoStartsOnOneListSendItOnce) {
    FtpFixture ftp;
    Endpoint(ftp);
    Grace(1);
    QStringList files, names;
    for (int i = 0; i < 300; ++i) {
        names << QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        files << File(names.last(), "arquivo " + QByteArray::number(i) + "\n");
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (const QString& old : Lists()) QFile::remove(root.file("work/" + old));
        QDir(ftp.root()).removeRecursively();
        QDir().mkpath(ftp.root());
        List(files);
        QProcess other;
        Start({}, &other);
        Start();
        ASSERT_TRUE(other.waitForFinished(120000));
        ASSERT_TRUE(process.waitForFinished(120000));
        QList<int> codes{other.exitCode(), process.exitCode()};
        std::sort(codes.begin(), codes.end());
        EXPECT_EQ(codes, (QList<int>{kEnviado, kNadaAEnviar})) << Log().toStdString();
        EXPECT_TRUE(ListRenamed()) << Lists().join(' ').toStdString();
        const QList<QStringList> sets = ReceivedSets(ftp);
        ASSERT_EQ(sets.size(), 1) << Tree(ftp.root()).join(' ').toStdString();
        QString out;
        EXPECT_EQ(SevenZipTest(sets[0].last(), &out), 0) << out.toStdString();
        EXPECT_EQ(Entries(sets[0].last(), &out), names) << out.toStdString();
        EXPECT_TRUE(LeftInTmp().isEmpty()) << LeftInTmp().join(' ').toStdString();
    }
}

// A listed file that changes while it is packed (a backup still being
// written, or started again) fails the send, whichever way it changes, and
// nothing of the send stays on the server.
TEST_F(EnvioAutomatico, AFileThatChangesWhileItIsPackedFailsTheSendAndLeavesNothing) {
    // A slow link: the packing waits, in the middle of the big file, for the
    // upload of the first parts.
    FtpFixture ftp(FtpServerOptions().withFault("link:400000"));
    Endpoint(ftp);
    const QByteArray bytes = RandomBytes(2 * 1024 * 1024, 21);
    const struct {
        const char* what;
        std::function<void(QFile&)> change;
    } rows[] = {
        {"truncated", [](QFile& f) { f.resize(0); }},
        {"cut short", [](QFile& f) { f.resize(f.size() / 2); }},
        {"grows",
         [](QFile& f) {
             f.seek(f.size());
             f.write(QByteArray(100000, 'x'));
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        for (const QString& old : Lists()) QFile::remove(root.file("work/" + old));
        QDir(ftp.root()).removeRecursively();
        QDir().mkpath(ftp.root());
        const QString big = File("backup.fbk", bytes);
        List(QStringList{big, File("leiame.txt", "um arquivo pequeno")});
        Start();
        // The first part is going up: the packing is held a few parts into
        // the big file.
        ASSERT_TRUE(WaitUntil([&] { return BytesOnServer(ftp); }, 60000, 5)) << Output().toStdString();
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        r.change(f);
        f.close();
        ASSERT_TRUE(process.waitForFinished(90000));
        EXPECT_EQ(process.exitCode(), kFalhaCompactacao) << Log().toStdString();
        EXPECT_TRUE(Tree(ftp.root()).isEmpty()) << Tree(ftp.root()).join(' ').toStdString();
        EXPECT_TRUE(LeftInTmp().isEmpty()) << LeftInTmp().join(' ').toStdString();
        const QString log = Log();
        EXPECT_TRUE(log.contains(U("Erro na compactação: O arquivo \"%1\" mudou durante a compactação").arg(big)))
            << log.toStdString();
        EXPECT_TRUE(log.contains(U("Status de saída: 2"))) << log.toStdString();
        QFile::remove(LogFile());
    }
}

TEST_F(EnvioAutomatico, BoxesCloseByThemselvesAndTheRunEndsWithItsStatus) {
    FtpFixture ftp;
    Endpoint(ftp);
    Grace(2);
    const QString a = File("a.txt", "abc");
    const struct {
        const char* what;
        QString config;  // the user's settings folder
        bool databaseDown;
        int status;
    } rows[] = {
        // The settings folder cannot be made: the start only reads the
        // settings, so no box waits and the files go.
        {"settings not writable", QStringLiteral("/proc/self/kw"), false, kEnviado},
        // The customer's database is down: the error escapes the send.
        {"database down", {}, true, kFalhaEnvio},
    };
    for (const auto& r : rows) {
        QFile::remove(root.file("bin/connections.ini"));
        QDir(ftp.root()).removeRecursively();
        QDir().mkpath(ftp.root());
        if (r.databaseDown) kw::test::WriteDeadDatabaseProfile(root.file("bin"), kw::test::DeadPort());
        for (const QString& old : Lists()) QFile::remove(root.file("work/" + old));
        List(QStringList{a});
        QElapsedTimer clock;
        clock.start();
        Start({}, &process, {}, r.config);
        ASSERT_TRUE(process.waitForFinished(60000)) << r.what;
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << r.what;
        EXPECT_EQ(process.exitCode(), r.status) << r.what << ": " << Output().toStdString();
        EXPECT_EQ(Tree(ftp.root()).isEmpty(), r.status != kEnviado) << r.what;
        EXPECT_FALSE(Log().contains("Unable to write")) << r.what << ": " << Log().toStdString();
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
    List(QStringList{File("grande.bin", RandomBytes(2000000, 17))});
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        for (const QString& old : Lists()) QFile::remove(root.file("work/" + old));
        List(QStringList{root.file("work/files/grande.bin")});
        Start();
        // Wait until the upload has begun: bytes arrive on the server.
        ASSERT_TRUE(WaitUntil([&] { return BytesOnServer(ftp); }, 60000, 100)) << Output().toStdString();
        ::kill(static_cast<pid_t>(process.processId()), signal);
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(process.waitForFinished(10000)) << signal << ": " << Log().toStdString();
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(process.exitCode(), 128 + signal) << Output().toStdString() << Log().toStdString();
        EXPECT_TRUE(LeftInTmp().isEmpty()) << LeftInTmp().join(' ').toStdString();
        QDir(ftp.root()).removeRecursively();
        QDir().mkpath(ftp.root());
    }
    EXPECT_TRUE(Log().contains("SIGTERM")) << Log().toStdString();
}

// Files in the run folders under the temporary folder (the run's lock file
// left out).
QStringList RunFiles(const QString& tmp) {
    QStringList out;
    QDirIterator it(tmp, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (!f.endsWith(".run.lock")) out << f;
    }
    return out;
}

// TERM, INT and HUP, while the archive is packed, while a part goes up, and
// while the send waits to try a part again: the run ends at once with
// 128 + n, its temporary folder is gone, and its one log block tells what it
// had done, how it ended and its status.
TEST_F(EnvioAutomatico, EverySignalInEveryPhaseEndsTheRunCleanly) {
    // Random bytes: the archive stays as large as the file.
    const QString file = File("grande.bin", RandomBytes(3000000, 23));
    const struct {
        int number;
        const char* name;
    } sent[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    enum Phase { kPacking, kUpload, kRetryWait };
    const struct {
        Phase phase;
        const char* what;
        QString logs;  // a line the block holds in that phase
    } phases[] = {
        {kPacking, "packing", U("Arquivo compactado: ")},
        {kUpload, "upload", U("Parte em envio: ")},
        {kRetryWait, "retry wait", U("Reconectando ... tentativa 2 de ")},
    };
    for (const auto& p : phases) {
        for (const auto& sig : sent) {
            SCOPED_TRACE(std::string(p.what) + " " + sig.name);
            QFile::remove(LogFile());
            std::unique_ptr<FtpFixture> ftp;
            kw::test::SilentListener silent;
            std::function<bool()> reached;
            switch (p.phase) {
                case kPacking:
                    // Nobody answers: the connection waits while the parts are written.
                    Endpoint(silent.Port());
                    reached = [&] { return !RunFiles(root.file("tmp")).isEmpty(); };
                    break;
                case kUpload:
                    ftp = std::make_unique<FtpFixture>(FtpServerOptions().withFault("throttle:40000"));
                    Endpoint(*ftp);
                    // One part is whole on the server, the next goes up.
                    reached = [&] {
                        bool whole = false, inFlight = false;
                        for (const QString& r : Tree(ftp->root())) {
                            if (!r.endsWith(".part")) whole = true;
                            else if (QFileInfo(ftp->path(r)).size() > 0) inFlight = true;
                        }
                        return whole && inFlight;
                    };
                    break;
                case kRetryWait:
                    // Every upload is cut off. The first retry comes at once:
                    // its upload, cut off in turn, shows that the send logged
                    // it; the send then waits two minutes before the next.
                    // One connection: the cut uploads are one part's.
                    ftp = std::make_unique<FtpFixture>(FtpServerOptions().withFault("drop-stor:10000"));
                    Endpoint(*ftp, "retry-waits=0,120\nconnections=1\n");
                    reached = [&] { return ftp->log().count(" aborted") >= 2; };
                    break;
            }
            for (const QString& old : Lists()) QFile::remove(root.file("work/" + old));
            List(QStringList{file});
            Start();
            ASSERT_TRUE(WaitUntil(reached)) << Output().toStdString();
            ::kill(static_cast<pid_t>(process.processId()), sig.number);
            QElapsedTimer clock;
            clock.start();
            ASSERT_TRUE(process.waitForFinished(20000));
            EXPECT_LT(clock.elapsed(), 15000);
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(process.exitCode(), 128 + sig.number);
            EXPECT_TRUE(LeftInTmp().isEmpty()) << LeftInTmp().join(' ').toStdString();
            const QString log = Log();
            // One block, the run's, complete.
            EXPECT_EQ(log.count(U("Envio automático")), 1) << log.toStdString();
            EXPECT_EQ(log.count(U("Status de saída: ")), 1) << log.toStdString();
            for (const QString& line :
                 {U("Listado: ") + file, p.logs,
                  QStringLiteral("Programa encerrado pelo sinal %1 (%2)").arg(sig.number).arg(sig.name),
                  U("Pasta temporária removida: ") + root.file("tmp/kwupload-"),
                  QStringLiteral("Status de saída: %1").arg(128 + sig.number)})
                EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.toStdString();
            if (p.phase == kUpload) {
                // The part that was whole is named: as on the server, or (the
                // signal came before the send had checked it) as taken back.
                static const QRegularExpression takenBack(QStringLiteral("Excluída \\S+\\.z\\d\\d do servidor"));
                EXPECT_TRUE(log.contains(U("Partes já no servidor: ")) || log.contains(takenBack)) << log.toStdString();
            }
        }
    }
}

// A run killed outright leaves its folder; the next start removes it, and
// leaves alone the folder of a run that still lives.
TEST_F(EnvioAutomatico, TheNextStartRemovesTheFolderOfAKilledRun) {
    kw::test::SilentListener silent;
    Endpoint(silent.Port());
    const QString file = File("a.bin", RandomBytes(300000, 29));
    auto runFolders = [&] { return QDir(root.file("tmp")).entryList({"kwupload-*"}, QDir::Dirs); };
    // The first run is killed while it waits for the server.
    List(QStringList{file});
    Start();
    ASSERT_TRUE(WaitUntil([&] { return !RunFiles(root.file("tmp")).isEmpty(); })) << Output().toStdString();
    process.kill();
    process.waitForFinished(5000);
    const QStringList killed = runFolders();
    ASSERT_EQ(killed.size(), 1);
    // The next run removes it as it starts, and lives on waiting for the
    // same server.
    QProcess alive;
    for (const QString& old : Lists()) QFile::remove(root.file("work/" + old));
    List(QStringList{file});
    Start({}, &alive);
    ASSERT_TRUE(WaitUntil([&] {
        const QStringList now = runFolders();
        return now.size() == 1 && now[0] != killed[0];
    })) << runFolders().join(' ').toStdString();
    const QString living = runFolders().value(0);
    EXPECT_TRUE(Log().contains(U("Pasta temporária removida: ") + root.file("tmp/" + killed[0]))) << Log().toStdString();
    // A start while that run lives leaves its folder alone.
    Grace(1);
    for (const QString& old : Lists()) QFile::remove(root.file("work/" + old));
    List(QByteArray());
    EXPECT_EQ(Run(), kNadaAEnviar) << Output().toStdString();
    EXPECT_EQ(runFolders(), QStringList{living});
    ::kill(static_cast<pid_t>(alive.processId()), SIGTERM);
    ASSERT_TRUE(alive.waitForFinished(20000));
    EXPECT_EQ(alive.exitCode(), 128 + SIGTERM);
    EXPECT_TRUE(LeftInTmp().isEmpty()) << LeftInTmp().join(' ').toStdString();
}

// Each way the connection fails leaves its own reason in the log: the
// server's reply or the library's text after the component's fixed text.
TEST_F(EnvioAutomatico, EachConnectionFailureLogsItsReason) {
    const QString file = File("a.txt", "abc");
    FtpFixture refusing(FtpServerOptions().withFault("login"));
    FtpFixture plain;
    kw::test::GreetingListener oops("500 OOPS: vsftpd: refusing to run with writable root inside chroot()\r\n");
    const quint16 closed = kw::test::DeadPort();
    const struct {
        const char* what;
        quint16 port;
        const char* extra;  // more endpoint settings
        QString reason;
    } rows[] = {
        {"login refused", refusing.port(), "", U("o servidor recusou o usuário ou a senha (530")},
        {"closed port", closed, "", U("nada escuta nessa porta do servidor")},
        {"TLS refused", plain.port(), "tls=1\n", U("o servidor recusou a conexão protegida (TLS)")},
        {"500 OOPS", static_cast<quint16>(oops.Port()), "",
         U("o servidor recusou a conexão (500 OOPS: vsftpd: refusing to run with writable root inside chroot())")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        QFile::remove(LogFile());
        Endpoint(r.port, "kwentra", "segredo", QString::fromUtf8(r.extra));
        for (const QString& old : Lists()) QFile::remove(root.file("work/" + old));
        List(QStringList{file});
        EXPECT_EQ(Run(), kSemConexao) << Output().toStdString();
        const QString log = Log();
        EXPECT_TRUE(log.contains(U("Erro: Não conectado no endereco '127.0.0.1'. (") + r.reason)) << log.toStdString();
        EXPECT_FALSE(log.contains("segredo")) << log.toStdString();
    }
}

// A log that cannot be written stops nothing: the run says so on standard
// error, sends, and still takes the user's send lock elsewhere.
TEST_F(EnvioAutomatico, AnUnwritableLogIsReportedAndTheSendLockStillWorks) {
    FtpFixture ftp;
    Endpoint(ftp);
    // The log's name is a link: it is never written through.
    QDir().mkpath(root.file("state/kwentra"));
    ASSERT_TRUE(QFile::link(root.file("elsewhere.log"), LogFile()));
    List(QStringList{File("a.txt", "abc")});
    ASSERT_EQ(Run(), kEnviado);
    const QString output = Output();
    EXPECT_TRUE(output.contains(U("O registro de envios ") + LogFile() +
                                U(" não pode ser gravado: é um link simbólico")))
        << output.toStdString();
    EXPECT_FALSE(QFile::exists(root.file("elsewhere.log")));
    EXPECT_FALSE(ReceivedZip(ftp).isEmpty());
    // The log's folder itself cannot be made: the lock goes to the runtime
    // folder.
    QFile::remove(LogFile());
    QDir(root.file("state")).removeRecursively();
    root.write("state", "not a folder");
    for (const QString& old : Lists()) QFile::remove(root.file("work/" + old));
    List(QStringList{File("b.txt", "def")});
    ASSERT_EQ(Run(), kEnviado);
    EXPECT_TRUE(Output().contains(U("não pode ser gravado")));
    EXPECT_TRUE(QFile::exists(root.file("runtime/kwentra/kwupload-envio.lock")));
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
// a fraction of a second without one), nor its rate missing from the log;
// on several connections the cap holds for their sum.
TEST_F(EnvioAutomatico, MaxRateCapsTheUploadAndIsLogged) {
    for (const int connections : {1, 4}) {
        SCOPED_TRACE(connections);
        FtpFixture ftp;
        Endpoint(ftp, QStringLiteral("max-rate=256\nconnections=%1\n").arg(connections));
        List(QStringList{File("foto.jpg", RandomBytes(1024 * 1024, 3))});
        QElapsedTimer elapsed;
        elapsed.start();
        ASSERT_EQ(Run(), kEnviado) << Output().toStdString();
        EXPECT_GE(elapsed.elapsed(), 1000 * 0.75 * 1024 / 256);
        EXPECT_TRUE(Log().contains(U("Velocidade máxima de envio: 256 KiB/s"))) << Log().toStdString();
        if (connections > 1) {
            EXPECT_TRUE(Log().contains(U("pela conexão 2"))) << Log().toStdString();
        }
        QString out;
        EXPECT_EQ(SevenZipTest(ReceivedZip(ftp), &out), 0) << out.toStdString();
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
    QFile::remove(root.file("bin/") + kw::test::kUploadEndpointFile);
    List(QStringList{a});
    EXPECT_EQ(Run(), kSemConexao) << Output().toStdString();
    EXPECT_TRUE(LeftInTmp().isEmpty()) << LeftInTmp().join(' ').toStdString();
}

// --- Without a display ------------------------------------------------------------

TEST_F(EnvioAutomatico, WithoutADisplayTheRunNeedsNoWindowAndWaitsForNobody) {
    FtpFixture ftp;
    Endpoint(ftp);
    // A display whose server is not there is no display either.
    const QString noServer = QStringLiteral(":%1").arg(90 + QRandomGenerator::global()->bounded(9));
    for (const QString& d : {QString(), noServer}) {
        SCOPED_TRACE(d.toStdString());
        display = d;
        for (const QString& old : Lists()) QFile::remove(root.file("work/" + old));
        List(QStringList{File("a.txt", "conteudo a\n"), File("b.bin", QByteArray(200000, 'b'))});
        ASSERT_EQ(Run(), kEnviado) << Output().toStdString();
        EXPECT_TRUE(ListRenamed()) << Lists().join(' ').toStdString();
        EXPECT_TRUE(LeftInTmp().isEmpty()) << LeftInTmp().join(' ').toStdString();
        QString out;
        const QString zip = ReceivedZip(ftp);
        ASSERT_FALSE(zip.isEmpty());
        EXPECT_EQ(SevenZipTest(zip, &out), 0) << out.toStdString();
        EXPECT_TRUE(Log().contains(U("Status de saída: 0"))) << Log().toStdString();
        QDir(ftp.path("0000")).removeRecursively();
    }

    // What would be a box goes to standard error at once: a list that cannot
    // be read (a pipe in its place) is kept, and the run does not wait the
    // minute a box would stay open.
    display = QString();
    for (const QString& old : Lists()) QFile::remove(root.file("work/" + old));
    ASSERT_EQ(::mkfifo(QFile::encodeName(root.file("work/kwupload.lst.cnf")).constData(), 0600), 0);
    Start();
    ASSERT_TRUE(process.waitForFinished(20000)) << "the run waited for somebody";
    EXPECT_EQ(process.exitCode(), kNadaAEnviar);
    EXPECT_TRUE(Output().contains("kwupload.lst.cnf"));
    EXPECT_EQ(QDir(root.file("work")).entryList({"kwupload.lst.cnf*"}, QDir::Files | QDir::System),
              QStringList{"kwupload.lst.cnf"});
    EXPECT_TRUE(Log().contains(U("Lista ilegível"))) << Log().toStdString();
}

TEST_F(EnvioAutomatico, AnInteractiveStartWithoutADisplaySaysSoAndEnds) {
    for (const QString& d : {QString(), QStringLiteral(":97")}) {
        SCOPED_TRACE(d.toStdString());
        display = d;
        Start();
        ASSERT_TRUE(process.waitForFinished(5000)) << "still running";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), kSemTela);
        const QString out = Output();
        EXPECT_TRUE(out.contains(U("a janela do programa não pode ser aberta"))) << out.toStdString();
    }
}

}  // namespace
