// The split ZIP writer: archives checked by 7-Zip and Info-ZIP, part names
// and sizes, stored and deflated entries, names, notifications and failures.

#include "platform/errors/Errors.h"
#include "platform/fs/PathBytes.h"
#include "platform/zip/BackgroundZip.h"
#include "platform/zip/DeflateBlocks.h"
#include "platform/zip/SplitZipWriter.h"
#include "tests/platform/ZipCheck.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using kw::platform::zip::Progress;
using kw::platform::zip::ProgressKind;
using kw::platform::zip::SplitZipSettings;
using kw::platform::zip::SplitZipWriter;
using kw::test::RandomBytes;
using kw::test::TempDir;
using kw::test::VerifyArchive;

namespace {

QByteArray LogText(int lines) {
    QByteArray b;
    for (int i = 0; i < lines; ++i)
        b += "2024-01-31 14:05:" + QByteArray::number(i % 60) + " INFO  pedido " + QByteArray::number(i * 7919 % 100003) +
             " processado por estacao-" + QByteArray::number(i % 17) + "\n";
    return b;
}

// Reads of a file by anyone (inotify's IN_ACCESS) from the moment it is made.
class ReadWatch {
public:
    explicit ReadWatch(const QString& path) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd_ >= 0 && ::inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_ACCESS) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ReadWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;

    bool Valid() const { return fd_ >= 0; }
    // Whether the file was read within timeoutMs (or before).
    bool WaitForRead(int timeoutMs) const {
        pollfd p{fd_, POLLIN, 0};
        return fd_ >= 0 && ::poll(&p, 1, timeoutMs) > 0;
    }

private:
    int fd_;
};

// Files in `dir` other than those listed.
QStringList Leftovers(const QString& dir, const QStringList& inputs) {
    QStringList left;
    for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (!inputs.contains(fi.absoluteFilePath())) left << fi.fileName();
    return left;
}

QByteArray Head(const QString& path, int n) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.read(n);
}

struct File {
    QString relPath;
    QByteArray bytes;
    QString entry;  // expected entry name
    File(const char* r, const QByteArray& b, const char* e)
        : relPath(QString::fromUtf8(r)), bytes(b), entry(QString::fromUtf8(e)) {}
};

struct Case {
    const char* name;
    std::vector<File> files;
    std::int64_t limit;
    int minParts;
    int maxParts;
    std::int64_t firstLimit = 0;  // a smaller first part; 0: none
};

}  // namespace

// One table of archives that external tools must read back whole.
TEST(SplitZipWriter, ArchivesReadBackByExternalTools) {
    const QByteArray random = RandomBytes(700 * 1024, 7);
    const QByteArray log = LogText(40000);  // about 2.6 MB, compresses well
    const qsizetype block = qsizetype(kw::platform::zip::kDeflateBlockSize);
    const QByteArray bigRandom = RandomBytes(2 * block + 500000, 8);
    const std::vector<Case> cases = {
        {"tiny file, no limit", {{"hi.txt", "hello zip", "hi.txt"}}, 0, 1, 1},
        {"tiny file, limit of 1 byte", {{"hi.txt", "hello zip", "hi.txt"}}, 1, 1, 1},
        {"many parts",
         {{"data.bin", random, "data.bin"}, {"log.txt", log, "log.txt"}},
         64 * 1024,
         12,
         40},
        {"stored and deflated, empty files",
         {{"foto.JPG", random.left(200000), "foto.JPG"},
          {"tv.dvr-ms", random.left(90000), "tv.dvr-ms"},
          {"vazio.txt", "", "vazio.txt"},
          {"vazio.gz", "", "vazio.gz"},
          {"texto.txt", log.left(500000), "texto.txt"},
          {"semextensao", log.left(1000), "semextensao"}},
         100 * 1024,
         2,
         10},
        {"same names from different folders",
         {{"a/relatorio.txt", "primeiro", "relatorio.txt"},
          {"b/relatorio.txt", "segundo", "relatorio (2).txt"},
          {"c/RELATORIO.TXT", "terceiro", "RELATORIO (3).TXT"},
          {"d/relatorio (2).txt", "quarto", "relatorio (2) (2).txt"},
          {"e/LEIAME", "quinto", "LEIAME"},
          {"f/leiame", "sexto", "leiame (2)"}},
         0,
         1,
         1},
        {"names beyond ASCII",
         {{"relatório de produção.txt", "ção", "relatório de produção.txt"},
          {"outra/Relatório de Produção.txt", "çÃo", "Relatório de Produção (2).txt"}},
         0,
         1,
         1},
        // Data that ends just short of the limit, leaving no room for the
        // directory's end.
        {"end of the directory at the limit of a part", {{"a.jpg", random.left(65435), "a.jpg"}}, 65536, 2, 2},
        // A local header that would end exactly where the part ends.
        {"header at the limit of a part",
         {{"a.jpg", random.left(65461), "a.jpg"}, {"b.txt", "segundo arquivo", "b.txt"}},
         65536,
         2,
         2},
        // Data that would start 16 KiB before the end of a part.
        {"data 16 KiB before the limit of a part",
         {{"a.jpg", random.left(62703), "a.jpg"}, {"b.gz", random.mid(100000, 20000), "b.gz"}},
         79160,
         2,
         2},
        {"only empty files, split", {{"x.txt", "", "x.txt"}, {"y.txt", "", "y.txt"}}, 70000, 1, 1},
        // The first part smaller than the others (and a size that is a
        // multiple of 16 KiB, which Info-ZIP cannot join as it is).
        {"smaller first part",
         {{"data.bin", random, "data.bin"}, {"log.txt", log.left(400000), "log.txt"}},
         200 * 1024,
         4,
         12,
         64 * 1024},
        // Deflated entries over several blocks: data that does not compress
        // (stored blocks inside the deflate stream), one repeated byte (the
        // longest matches), exactly one block, text behind random bytes.
        {"incompressible data over several blocks", {{"backup.bin", bigRandom, "backup.bin"}}, 1024 * 1024, 3, 3},
        {"one repeated byte",
         {{"zeros.dat", QByteArray(2 * block + 12345, 'x'), "zeros.dat"}, {"um.txt", QByteArray(1, 'x'), "um.txt"}},
         0,
         1,
         1},
        {"exactly one block, an empty file",
         {{"um-bloco.log", log.left(block), "um-bloco.log"}, {"vazio.log", "", "vazio.log"}},
         200 * 1024,
         1,
         4},
        {"text behind random bytes in one file",
         {{"misto.log", log.left(300000) + bigRandom.left(block + 100) + log, "misto.log"}},
         0,
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        QStringList inputs;
        QMap<QString, QString> expected;
        for (const File& f : c.files) {
            QDir().mkpath(QFileInfo(dir.file(f.relPath)).path());
            inputs << dir.write(f.relPath, f.bytes);
            expected.insert(f.entry, inputs.last());
        }
        SplitZipSettings s;
        s.archivePath = dir.file(QStringLiteral("0123-140509-cliente.zip"));
        s.maxPartSize = c.limit;
        s.firstPartSize = c.firstLimit;
        SplitZipWriter w;
        // Each part as it was when handed over: it must never change after.
        QStringList handed;
        QList<QByteArray> handedBytes;
        w.onPartWritten = [&](const QString& part) {
            handed << part;
            handedBytes << kw::test::ReadAll(part);
        };
        const QStringList parts = w.Write(s, inputs);
        EXPECT_EQ(handed, parts) << "handed over in order, the archive path last";
        for (int i = 0; i < handed.size() && i < parts.size(); ++i)
            EXPECT_TRUE(kw::test::ReadAll(parts[i]) == handedBytes[i]) << parts[i].toStdString() << " changed";
        ASSERT_GE(parts.size(), c.minParts);
        ASSERT_LE(parts.size(), c.maxParts);
        EXPECT_EQ(parts.last(), s.archivePath);
        for (int i = 0; i + 1 < parts.size(); ++i)
            EXPECT_EQ(QFileInfo(parts[i]).fileName(),
                      QStringLiteral("0123-140509-cliente.z%1").arg(i + 1, 2, 10, QLatin1Char('0')));
        const std::int64_t limit = c.limit > 0 ? std::max(c.limit, kw::platform::zip::MinPartSize) : 0;
        for (const QString& p : parts) {
            if (limit > 0) {
                EXPECT_LE(QFileInfo(p).size(), limit) << p.toStdString();
            }
        }
        if (c.firstLimit > 0) {
            EXPECT_LT(QFileInfo(parts.first()).size(), c.firstLimit) << "first part";
            EXPECT_GT(QFileInfo(parts[1]).size(), c.firstLimit) << "second part";
        }
        // Spanning marker: a split set starts with it; a one-part set is an
        // ordinary archive, as is an archive without limit.
        const QByteArray head = Head(parts.first(), 4);
        if (parts.size() == 1)
            EXPECT_EQ(head, QByteArray("PK\x03\x04", 4));
        else
            EXPECT_EQ(head, QByteArray("PK\x07\x08", 4));
        QStringList expectedFiles = Leftovers(dir.path(), inputs);
        QStringList written;
        for (const QString& p : parts) written << QFileInfo(p).fileName();
        std::sort(expectedFiles.begin(), expectedFiles.end());
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, expectedFiles) << "the parts list holds exactly what was written";
        VerifyArchive(parts, expected, dir.path());
    }
}

namespace {

// A file named by raw bytes under `dir` (folders made on the way); gives its
// path as the program holds it.
QString WriteRaw(const QString& dir, const QByteArray& relative, const QByteArray& bytes) {
    const QByteArray path = QFile::encodeName(dir) + '/' + relative;
    for (qsizetype slash = path.indexOf('/', 1); slash >= 0; slash = path.indexOf('/', slash + 1))
        ::mkdir(path.left(slash).constData(), 0700);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0) << path.toStdString();
    EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
    return kw::platform::fs::DecodePath(path);
}

// Entry names of an archive as 7-Zip lists them, in archive order.
QStringList SevenZipNames(const QString& archive) {
    const kw::test::ToolResult r =
        kw::test::RunTool(QStringLiteral("7z"), {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-ba"), archive});
    EXPECT_EQ(r.code, 0) << r.output.toStdString();
    QStringList names;
    for (const QString& line : r.output.split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("Path = "))) names << line.mid(7);
    return names;
}

// Files extracted into a folder, as paths relative to it, sorted (names
// that are not UTF-8 included).
QStringList Extracted(const QString& dir) {
    QStringList out;
    const std::filesystem::path root(QFile::encodeName(dir).toStdString());
    for (const auto& f : std::filesystem::recursive_directory_iterator(root))
        if (f.is_regular_file())
            out << kw::platform::fs::DecodePath(QByteArray::fromStdString(f.path().lexically_relative(root).string()));
    out.sort();
    return out;
}

}  // namespace

// One table of names as they are on disk (raw bytes) and as they are stored.
// Each archive is a one-part set (an ordinary archive): 7-Zip and Info-ZIP
// list and extract it, and funzip streams its first entry.
TEST(SplitZipWriter, StoresNamesEveryExtractorWritesSafely) {
    const QByteArray name255 = QByteArray(251, 'n') + ".txt";
    const QString u255 = QString::fromLatin1(name255);
    const QString shortened = QString(247, QLatin1Char('n')) + QStringLiteral(" (2).txt");
    const QByteArray accents251(251, '\xE9');
    const QString accents = QString(125, QChar(0xE9)) + QStringLiteral(".txt");
    const struct {
        const char* what;
        std::vector<QByteArray> onDisk;  // relative paths, raw bytes
        QStringList stored;              // entry names, in list order
    } rows[] = {
        {"Windows-1252 name", {"relat\xF3rio.txt"}, {QStringLiteral("relatório.txt")}},
        {"Windows-1252 name and its UTF-8 twin",
         {"relat\xF3rio.txt", "relat\xC3\xB3rio.txt"},
         {QStringLiteral("relatório.txt"), QStringLiteral("relatório (2).txt")}},
        {"backslashes and a way up", {"..\\..\\fora.txt"}, {QStringLiteral(".._.._fora.txt")}},
        {"characters Windows refuses",
         {"a:b*c?d\"e<f>g|h.txt"},
         {QStringLiteral("a_b_c_d_e_f_g_h.txt")}},
        {"control characters", {"linha\tnova\nlinha\x7F.txt"}, {QStringLiteral("linha_nova_linha_.txt")}},
        {"only dots", {"...", "x/.. .", "y/_"}, {QStringLiteral("_"), QStringLiteral("_ (2)"), QStringLiteral("_ (3)")}},
        {"trailing dots and spaces",
         {"notas. .", "x/notas"},
         {QStringLiteral("notas"), QStringLiteral("notas (2)")}},
        {"reserved device names",
         {"CON", "nul.txt", "Com1.tar.gz", "lpt9", "aux .log", "CONSOLE.txt", "COM10"},
         {QStringLiteral("_CON"), QStringLiteral("_nul.txt"), QStringLiteral("_Com1.tar.gz"), QStringLiteral("_lpt9"),
          QStringLiteral("_aux .log"), QStringLiteral("CONSOLE.txt"), QStringLiteral("COM10")}},
        {"a safe name that is taken",
         {"x:y.txt", "a/x_y.txt", "b/X_Y.TXT"},
         {QStringLiteral("x_y.txt"), QStringLiteral("x_y (2).txt"), QStringLiteral("X_Y (3).TXT")}},
        {"two 255-byte names", {name255, "a/" + name255}, {u255, shortened}},
        {"a Windows-1252 name longer than 255 bytes in UTF-8", {accents251 + ".txt"}, {accents}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        QStringList inputs;
        QMap<QString, QString> expected;  // entry -> a copy of its content under a plain name
        QByteArray first;
        for (std::size_t i = 0; i < r.onDisk.size(); ++i) {
            const QByteArray content = "arquivo " + QByteArray::number(qulonglong(i)) + ": " + r.onDisk[i];
            inputs << WriteRaw(dir.file(QStringLiteral("in")), r.onDisk[i], content);
            expected.insert(r.stored[qsizetype(i)], dir.write(QStringLiteral("expected-%1").arg(i), content));
            if (i == 0) first = content;
        }
        SplitZipSettings s;
        s.archivePath = dir.file(QStringLiteral("nomes.zip"));
        s.maxPartSize = 64 * 1024;
        SplitZipWriter w;
        const QStringList parts = w.Write(s, inputs);
        ASSERT_EQ(parts.size(), 1);
        for (const QString& name : r.stored)
            EXPECT_LE(name.toUtf8().size(), 255) << name.toStdString();
        EXPECT_EQ(SevenZipNames(parts[0]), r.stored);
        // Info-ZIP: listed, tested and extracted (see ZipCheck.h).
        VerifyArchive(parts, expected, dir.path());
        // 7-Zip writes exactly these names into the folder, nothing beside it.
        const QString out = dir.file(QStringLiteral("out7"));
        const kw::test::ToolResult x = kw::test::RunTool(
            QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + out, parts[0]});
        EXPECT_EQ(x.code, 0) << x.output.toStdString();
        QStringList want = r.stored;
        want.sort();
        EXPECT_EQ(Extracted(out), want);
        const kw::test::ToolResult f = kw::test::RunTool(
            QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("funzip \"$1\" | cmp - \"$2\""), QStringLiteral("sh"),
                                   parts[0], expected.value(r.stored[0])});
        EXPECT_EQ(f.code, 0) << "funzip: " << f.output.toStdString();
        // QTemporaryDir cannot remove names that are not UTF-8.
        std::filesystem::remove_all(QFile::encodeName(dir.path()).toStdString());
    }
}

namespace {

// Whether each entry carries a data descriptor, as Info-ZIP's zipinfo sees
// its local header ("extended local header").
QMap<QString, bool> Descriptors(const QString& archive) {
    const kw::test::ToolResult r = kw::test::RunTool(QStringLiteral("unzip"), {QStringLiteral("-Zv"), archive});
    EXPECT_EQ(r.code, 0) << r.output.toStdString();
    QMap<QString, bool> out;
    // Each entry: its heading, a rule, a note on the bytes before it (the
    // previous entry's descriptor), then its name.
    QString current;
    bool expectName = false;
    for (const QString& line : r.output.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (line.startsWith(QStringLiteral("Central directory entry #"))) {
            expectName = true;
        } else if (expectName && !t.isEmpty() && !t.startsWith(QStringLiteral("---")) &&
                   !t.startsWith(QStringLiteral("There are an extra"))) {
            current = t;
            expectName = false;
        } else if (t.startsWith(QStringLiteral("extended local header:"))) {
            out.insert(current, t.endsWith(QStringLiteral("yes")));
        }
    }
    return out;
}

}  // namespace

// One-part sets and archives without limit, read by Java's streaming reader
// (java.util.zip.ZipInputStream), which sees nothing after a spanning marker
// and refuses a stored entry with a data descriptor; funzip streams the
// first entry. Stored files up to 4 MiB carry no descriptor, larger ones and
// deflated ones do.
TEST(SplitZipWriter, OnePartSetsAreOrdinaryArchivesForStreamingReaders) {
    const QByteArray random = RandomBytes(300000, 11);
    const QByteArray big = RandomBytes(4 * 1024 * 1024 + 1, 12);
    const struct {
        const char* what;
        std::int64_t limit;
        std::vector<std::pair<QString, QByteArray>> files;
        bool bigStored;  // holds a stored entry above 4 MiB, which Java refuses
    } rows[] = {
        {"stored first, split limit",
         64 * 1024,
         {{QStringLiteral("foto.jpg"), random.left(20000)}, {QStringLiteral("log.txt"), LogText(500)},
          {QStringLiteral("vazio.png"), QByteArray()}},
         false},
        {"deflated first, a part limit far above the set",
         10 * 1024 * 1024,
         {{QStringLiteral("log.txt"), LogText(20000)}, {QStringLiteral("foto.jpg"), random},
          {QStringLiteral("b.gz"), random.left(1000)}},
         false},
        {"no limit, a stored file of exactly 4 MiB and one byte",
         0,
         {{QStringLiteral("a.jpg"), big.left(4 * 1024 * 1024)}, {QStringLiteral("b.jpg"), big},
          {QStringLiteral("c.txt"), LogText(100)}},
         true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        QStringList inputs;
        QMap<QString, QString> expected;
        QString want;
        for (const auto& [name, bytes] : r.files) {
            inputs << dir.write(name, bytes);
            expected.insert(name, inputs.last());
            want += QStringLiteral("%1\t%2\t%3\n")
                        .arg(name)
                        .arg(bytes.size())
                        .arg(ulong(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size()))), 8, 16,
                             QLatin1Char('0'));
        }
        SplitZipSettings s;
        s.archivePath = dir.file(QStringLiteral("um.zip"));
        s.maxPartSize = r.limit;
        SplitZipWriter w;
        const QStringList parts = w.Write(s, inputs);
        ASSERT_EQ(parts.size(), 1);
        EXPECT_EQ(Head(parts[0], 4), QByteArray("PK\x03\x04", 4));
        VerifyArchive(parts, expected, dir.path());

        const QMap<QString, bool> descriptors = Descriptors(parts[0]);
        for (const auto& [name, bytes] : r.files) {
            const bool stored = !name.endsWith(QStringLiteral(".txt"));
            EXPECT_EQ(descriptors.value(name, true), !bytes.isEmpty() && (!stored || bytes.size() > 4 * 1024 * 1024))
                << name.toStdString();
        }
        const kw::test::ToolResult java = kw::test::RunTool(
            QStringLiteral("java"), {QStringLiteral(KW_SOURCE_DIR "/tests/platform/ZipStreamEntries.java"), parts[0]});
        if (r.bigStored) {
            EXPECT_NE(java.code, 0) << java.output.toStdString();
        } else {
            EXPECT_EQ(java.code, 0) << java.output.toStdString();
            EXPECT_EQ(java.output, want);
        }
        const kw::test::ToolResult f = kw::test::RunTool(
            QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("funzip \"$1\" | cmp - \"$2\""),
                                   QStringLiteral("sh"), parts[0], inputs[0]});
        EXPECT_EQ(f.code, 0) << "funzip: " << f.output.toStdString();
    }
}

TEST(SplitZipWriter, StoresTheListedExtensionsAndDeflatesTheRest) {
    TempDir dir;
    const QByteArray text = LogText(2000);
    QStringList inputs;
    const QStringList stored = kw::platform::zip::DefaultStoreSuffixes();
    EXPECT_EQ(stored.size(), 26);
    for (const QString& ext : stored) inputs << dir.write(QStringLiteral("f.") + ext.toUpper(), text);
    inputs << dir.write(QStringLiteral("f.txt"), text) << dir.write(QStringLiteral("f.zipx"), text);
    SplitZipSettings s;
    s.archivePath = dir.file(QStringLiteral("m.zip"));
    SplitZipWriter w;
    const QStringList parts = w.Write(s, inputs);
    kw::test::ToolResult v = kw::test::RunTool(QStringLiteral("unzip"), {QStringLiteral("-Z"), parts.last()});
    ASSERT_EQ(v.code, 0);
    int storedLines = 0, deflatedLines = 0;
    for (const QString& line : v.output.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral(" stor "))) ++storedLines;
        if (line.contains(QStringLiteral(" defX ")) || line.contains(QStringLiteral(" defN "))) ++deflatedLines;
    }
    EXPECT_EQ(storedLines, 26) << v.output.toStdString();
    EXPECT_EQ(deflatedLines, 2) << v.output.toStdString();
}

// The blocks deflated on workers join into the same stream whatever the
// number of threads, and readers accept it.
TEST(SplitZipWriter, ParallelDeflateGivesTheSameArchiveForAnyThreadCount) {
    TempDir dir;
    QByteArray mixed = LogText(30000) + RandomBytes(300000, 3) + LogText(20000);
    const QString input = dir.write(QStringLiteral("mixed.log"), mixed);
    QByteArray first;
    for (int threads : {1, 2, 5}) {
        SCOPED_TRACE(threads);
        SplitZipSettings s;
        s.archivePath = dir.file(QStringLiteral("t%1.zip").arg(threads));
        s.threads = threads;
        SplitZipWriter w;
        const QStringList parts = w.Write(s, {input});
        ASSERT_EQ(parts.size(), 1);
        QByteArray bytes = kw::test::ReadAll(parts[0]);
        if (first.isEmpty())
            first = bytes;
        else
            EXPECT_TRUE(bytes == first);
        VerifyArchive(parts, {{QStringLiteral("mixed.log"), input}}, dir.path());
    }
}

TEST(SplitZipWriter, NotifiesEveryStepOnTheCallingThread) {
    TempDir dir;
    const QStringList inputs = {dir.write(QStringLiteral("a.txt"), LogText(10000)),
                                dir.write(QStringLiteral("b.jpg"), RandomBytes(1500000, 1)),
                                dir.write(QStringLiteral("c.txt"), QByteArray())};
    std::int64_t total = 0;
    for (const QString& p : inputs) total += QFileInfo(p).size();

    SplitZipSettings s;
    s.archivePath = dir.file(QStringLiteral("n.zip"));
    s.maxPartSize = total / 15;
    SplitZipWriter w;
    std::vector<Progress> seen;
    bool offThread = false;
    const auto me = std::this_thread::get_id();
    w.onProgress = [&](const Progress& p) {
        offThread |= std::this_thread::get_id() != me;
        seen.push_back(p);
    };
    const QStringList parts = w.Write(s, inputs);
    EXPECT_FALSE(offThread);
    ASSERT_GE(seen.size(), 2u);

    EXPECT_EQ(seen[0].kind, ProgressKind::FileCount);
    EXPECT_EQ(seen[0].bytes, 3);
    EXPECT_EQ(seen[1].kind, ProgressKind::RunStart);
    EXPECT_EQ(seen[1].bytes, total);
    EXPECT_EQ(seen[1].itemNumber, 0);
    std::size_t k = 2;
    std::int64_t allSteps = 0;
    for (int item = 1; item <= 3; ++item) {
        ASSERT_LT(k, seen.size());
        EXPECT_EQ(seen[k].kind, ProgressKind::NewItem);
        EXPECT_EQ(seen[k].itemName, inputs[item - 1]);
        EXPECT_EQ(seen[k].itemNumber, item);
        EXPECT_EQ(seen[k].bytes, QFileInfo(inputs[item - 1]).size());
        ++k;
        std::int64_t steps = 0;
        for (; k < seen.size() && seen[k].kind == ProgressKind::Step; ++k) {
            EXPECT_EQ(seen[k].itemNumber, item);
            EXPECT_GT(seen[k].bytes, 0);
            steps += seen[k].bytes;
        }
        EXPECT_EQ(steps, QFileInfo(inputs[item - 1]).size());
        allSteps += steps;
        ASSERT_LT(k, seen.size());
        EXPECT_EQ(seen[k].kind, ProgressKind::ItemEnd);
        ++k;
    }
    EXPECT_EQ(allSteps, total);
    ASSERT_EQ(seen.size(), k + 2);
    EXPECT_EQ(seen[k].kind, ProgressKind::FilesAdded);
    EXPECT_EQ(seen[k].bytes, 3);
    EXPECT_EQ(seen[k + 1].kind, ProgressKind::RunEnd);
    for (const Progress& p : seen) EXPECT_EQ(p.itemCount, 3);
}

TEST(SplitZipWriter, TellsOfRenamedEntries) {
    TempDir dir;
    QDir().mkpath(dir.file(QStringLiteral("x")));
    const QStringList inputs = {dir.write(QStringLiteral("a.txt"), "1"), dir.write(QStringLiteral("x/a.txt"), "2")};
    SplitZipSettings s;
    s.archivePath = dir.file(QStringLiteral("r.zip"));
    SplitZipWriter w;
    QStringList messages;
    w.onMessage = [&](int, const QString& text) { messages << text; };
    w.Write(s, inputs);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("a (2).txt"))) << messages[0].toStdString();
}

// Changes a listed file the moment the writer comes to it (after the run
// has measured every file).
void ChangeWhenItsTurnComes(SplitZipWriter& w, const QString& victim, std::function<void(QFile&)> change) {
    w.onProgress = [victim, change](const Progress& p) {
        if (p.kind != ProgressKind::NewItem || p.itemName != victim) return;
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        change(f);
    };
}

// A failed run raises, naming the file when a listed file is to blame, and
// leaves none of its parts behind.
TEST(SplitZipWriter, FailuresRaiseAndRemoveWhatTheRunWrote) {
    struct Failure {
        const char* name;
        int expectedCode;
        std::function<void(TempDir&, QStringList&, SplitZipWriter&)> arrange;
        const char* named = nullptr;  // the file the message must name
    };
    const std::vector<Failure> failures = {
        {"listed file missing before the run", ENOENT,
         [](TempDir& d, QStringList& in, SplitZipWriter&) { in << d.file(QStringLiteral("nao-existe.txt")); }},
        {"listed folder", EISDIR,
         [](TempDir& d, QStringList& in, SplitZipWriter&) {
             QDir().mkpath(d.file(QStringLiteral("pasta")));
             in << d.file(QStringLiteral("pasta"));
         }},
        {"file vanishes after parts were written", ENOENT,
         [](TempDir&, QStringList& in, SplitZipWriter& w) {
             const QString victim = in.last();
             w.onProgress = [victim](const Progress& p) {
                 if (p.kind == ProgressKind::NewItem && p.itemName == victim) QFile::remove(victim);
             };
         }},
        // A backup still being written, or started again, while it is packed.
        {"file truncated when its turn comes", EIO,
         [](TempDir&, QStringList& in, SplitZipWriter& w) {
             ChangeWhenItsTurnComes(w, in.last(), [](QFile& f) { f.resize(0); });
         },
         "dois.txt"},
        {"file cut short when its turn comes", EIO,
         [](TempDir&, QStringList& in, SplitZipWriter& w) {
             ChangeWhenItsTurnComes(w, in.last(), [](QFile& f) { f.resize(f.size() / 3); });
         },
         "dois.txt"},
        {"file that grows when its turn comes", EIO,
         [](TempDir&, QStringList& in, SplitZipWriter& w) {
             ChangeWhenItsTurnComes(w, in.last(), [](QFile& f) {
                 f.seek(f.size());
                 f.write("mais uma linha\n");
             });
         },
         "dois.txt"},
        {"stored file that grows when its turn comes", EIO,
         [](TempDir& d, QStringList& in, SplitZipWriter& w) {
             in << d.write(QStringLiteral("foto.jpg"), RandomBytes(100000, 12));
             ChangeWhenItsTurnComes(w, in.last(), [](QFile& f) {
                 f.seek(f.size());
                 f.write(RandomBytes(5000, 13));
             });
         },
         "foto.jpg"},
        {"stored file cut short when its turn comes", EIO,
         [](TempDir& d, QStringList& in, SplitZipWriter& w) {
             in << d.write(QStringLiteral("foto.jpg"), RandomBytes(100000, 12));
             ChangeWhenItsTurnComes(w, in.last(), [](QFile& f) { f.resize(50000); });
         },
         "foto.jpg"},
        {"full disk on a later part", ENOSPC,
         [](TempDir& d, QStringList&, SplitZipWriter&) {
             ASSERT_EQ(::symlink("/dev/full", QFile::encodeName(d.file(QStringLiteral("s.z03"))).constData()), 0);
         }},
        {"full disk on a one-file archive", ENOSPC,
         [](TempDir& d, QStringList&, SplitZipWriter&) {
             ASSERT_EQ(::symlink("/dev/full", QFile::encodeName(d.file(QStringLiteral("s.zip"))).constData()), 0);
         }},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        QStringList inputs = {dir.write(QStringLiteral("um.bin"), RandomBytes(300000, 11)),
                              dir.write(QStringLiteral("dois.txt"), LogText(3000))};
        SplitZipWriter w;
        f.arrange(dir, inputs, w);
        const QStringList originals = inputs;
        SplitZipSettings s;
        s.archivePath = dir.file(QStringLiteral("s.zip"));
        s.maxPartSize = QByteArray(f.name).contains("one-file") ? 0 : 64 * 1024;
        try {
            w.Write(s, inputs);
            ADD_FAILURE() << "no error raised";
        } catch (const kw::EInOutError& e) {
            EXPECT_EQ(e.ErrorCode(), f.expectedCode) << e.Message().toStdString();
            EXPECT_FALSE(e.Message().isEmpty());
            if (f.named) {
                EXPECT_TRUE(e.Message().contains(dir.file(f.named))) << e.Message().toStdString();
            }
        }
        EXPECT_EQ(Leftovers(dir.path(), originals), QStringList()) << "parts left behind";
    }
}

// The workers deflate later files while the writer is held (a part waiting
// for the upload); an incompressible block is not kept but read again when
// its turn comes. A file rewritten in between (same size, other bytes) must
// fail the run, not go out with the CRC of its old bytes (should the workers
// not have got to it, the archive holds the new bytes).
TEST(SplitZipWriter, AFileRewrittenAfterTheWorkersReadItAheadFailsTheRun) {
    TempDir dir;
    const QStringList inputs = {dir.write(QStringLiteral("um.txt"), LogText(6000)),
                                dir.write(QStringLiteral("dois.bin"), RandomBytes(400000, 21))};
    SplitZipWriter w;
    // When dois.bin's turn comes the writer is held until the workers have
    // read it; then it is rewritten.
    const ReadWatch read(inputs.last());
    ASSERT_TRUE(read.Valid());
    ChangeWhenItsTurnComes(w, inputs.last(), [&read](QFile& f) {
        EXPECT_TRUE(read.WaitForRead(30000)) << "the workers never read dois.bin";
        f.write(RandomBytes(400000, 22));
    });
    SplitZipSettings s;
    s.archivePath = dir.file(QStringLiteral("s.zip"));
    s.maxPartSize = 64 * 1024;
    try {
        const QStringList parts = w.Write(s, inputs);
        VerifyArchive(parts, {{QStringLiteral("um.txt"), inputs[0]}, {QStringLiteral("dois.bin"), inputs[1]}}, dir.path());
    } catch (const kw::EInOutError& e) {
        EXPECT_EQ(e.ErrorCode(), EIO);
        EXPECT_TRUE(e.Message().contains(inputs.last())) << e.Message().toStdString();
    }
}

// A part handed over is the reader's: a run that fails later deletes only
// what it has not handed over.
TEST(SplitZipWriter, AFailedRunNeverDeletesAPartItHandedOver) {
    TempDir dir;
    const QStringList inputs = {dir.write(QStringLiteral("um.bin"), RandomBytes(300000, 11)),
                                dir.write(QStringLiteral("dois.txt"), LogText(3000))};
    SplitZipWriter w;
    QMap<QString, QByteArray> handed;
    w.onPartWritten = [&](const QString& part) { handed.insert(part, kw::test::ReadAll(part)); };
    ChangeWhenItsTurnComes(w, inputs.last(), [](QFile& f) { f.resize(10); });
    SplitZipSettings s;
    s.archivePath = dir.file(QStringLiteral("s.zip"));
    s.maxPartSize = 64 * 1024;
    EXPECT_THROW(w.Write(s, inputs), kw::EInOutError);
    ASSERT_GE(handed.size(), 3);
    QStringList left = Leftovers(dir.path(), inputs);
    left.sort();
    QStringList handedNames;
    for (const QString& p : handed.keys()) handedNames << QFileInfo(p).fileName();
    handedNames.sort();
    EXPECT_EQ(left, handedNames) << "the part being written goes, the handed-over ones stay";
    for (auto it = handed.cbegin(); it != handed.cend(); ++it)
        EXPECT_TRUE(kw::test::ReadAll(it.key()) == it.value()) << it.key().toStdString() << " changed";
}

TEST(SplitZipWriter, PartNames) {
    EXPECT_EQ(SplitZipWriter::PartPath(QStringLiteral("/tmp/x/a-1.zip"), 1, 3), QStringLiteral("/tmp/x/a-1.z01"));
    EXPECT_EQ(SplitZipWriter::PartPath(QStringLiteral("/tmp/x/a-1.zip"), 9, 30), QStringLiteral("/tmp/x/a-1.z09"));
    EXPECT_EQ(SplitZipWriter::PartPath(QStringLiteral("/tmp/x/a-1.zip"), 10, 30), QStringLiteral("/tmp/x/a-1.z10"));
    EXPECT_EQ(SplitZipWriter::PartPath(QStringLiteral("/tmp/x/a-1.zip"), 123, 300),
              QStringLiteral("/tmp/x/a-1.z123"));
    EXPECT_EQ(SplitZipWriter::PartPath(QStringLiteral("/tmp/x/a-1.zip"), 3, 3), QStringLiteral("/tmp/x/a-1.zip"));
    EXPECT_EQ(SplitZipWriter::PartPath(QStringLiteral("/tmp/x.y/arq"), 2, 3), QStringLiteral("/tmp/x.y/arq.z02"));
}

// --- Parts handed over while the next ones are written ---------------------------

namespace {

using kw::platform::zip::BackgroundZip;

// The parts of the set that exist in the writer's folder now.
int PartsOnDisk(const QString& dir) {
    return int(QDir(dir).entryList({QStringLiteral("set.z*")}, QDir::Files).size());
}

// A background run writing "set.zip" in `dir` from the files, parts of at
// most `limit` bytes.
struct BackgroundSet {
    BackgroundSet(const TempDir& dir, const QStringList& files, std::int64_t limit) {
        settings.archivePath = dir.file(QStringLiteral("set.zip"));
        settings.maxPartSize = limit;
        zip.Start(settings, files);
    }
    SplitZipSettings settings;
    SplitZipWriter writer;
    BackgroundZip zip{writer};
};

}  // namespace

TEST(BackgroundZip, ASlowReaderHoldsTheWriterAtThreePartsAndGetsAWholeSet) {
    TempDir dir, received;
    const QString data = dir.write(QStringLiteral("data.bin"), RandomBytes(1200 * 1024, 11));
    const QString log = dir.write(QStringLiteral("log.txt"), LogText(20000));
    BackgroundSet set(dir, {data, log}, 100 * 1024);
    BackgroundZip& zip = set.zip;
    QStringList got;
    int most = 0;
    for (;;) {
        QString part;
        const BackgroundZip::Next next = zip.TakePart(part, 10000);
        most = std::max(most, PartsOnDisk(dir.path()));
        if (next == BackgroundZip::Next::Finished) break;
        ASSERT_EQ(next, BackgroundZip::Next::Part) << zip.Error().toStdString();
        // The reader is slow: the writer runs ahead, then waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        most = std::max(most, PartsOnDisk(dir.path()));
        const QString copy = received.file(QFileInfo(part).fileName());
        ASSERT_TRUE(QFile::copy(part, copy));
        ASSERT_TRUE(QFile::remove(part));
        got << copy;
        zip.PartDone();
    }
    ASSERT_GT(got.size(), 5);
    EXPECT_LE(most, 3);
    EXPECT_EQ(QFileInfo(got.last()).fileName(), QStringLiteral("set.zip"));
    VerifyArchive(got, {{QStringLiteral("data.bin"), data}, {QStringLiteral("log.txt"), log}}, received.path());
}

// The reader owns what it took: a failed or cancelled run deletes the rest
// (the part being written, the parts queued and not taken), never a part in
// the reader's hands.
TEST(BackgroundZip, CancelledOrFailedRunsLeaveOnlyThePartTheReaderHolds) {
    for (const bool vanish : {false, true}) {
        SCOPED_TRACE(vanish ? "a listed file vanishes" : "cancelled");
        TempDir dir;
        const QString data = dir.write(QStringLiteral("data.bin"), RandomBytes(600 * 1024, 5));
        const QString later = dir.write(QStringLiteral("depois.bin"), RandomBytes(300 * 1024, 6));
        BackgroundSet set(dir, {data, later}, 64 * 1024);
        BackgroundZip& zip = set.zip;
        QString part;
        ASSERT_EQ(zip.TakePart(part, 10000), BackgroundZip::Next::Part) << zip.Error().toStdString();
        if (vanish) {
            // The first file alone fills more parts than the writer may keep
            // ahead: it is still on it when the second goes. The reader holds
            // each part it takes until it sees the failure.
            ASSERT_TRUE(QFile::remove(later));
            ASSERT_TRUE(QFile::remove(part));
            zip.PartDone();
            BackgroundZip::Next next;
            while ((next = zip.TakePart(part, 10000)) == BackgroundZip::Next::Part) {
                // Held a while, as an upload holds it: the writer goes on
                // meanwhile and fails.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ASSERT_TRUE(QFile::exists(part)) << part.toStdString() << " deleted in the reader's hands";
                ASSERT_TRUE(QFile::remove(part));
                zip.PartDone();
            }
            EXPECT_EQ(next, BackgroundZip::Next::Failed);
            EXPECT_TRUE(zip.Error().contains(QStringLiteral("depois.bin"))) << zip.Error().toStdString();
        } else {
            zip.Cancel();
            EXPECT_EQ(zip.TakePart(part, 100), BackgroundZip::Next::Failed);
            EXPECT_TRUE(QFile::exists(part)) << "the part in the reader's hands";
            ASSERT_TRUE(QFile::remove(part));
        }
        EXPECT_EQ(zip.TakePart(part, 100), BackgroundZip::Next::Failed) << "the failure stays";
        EXPECT_EQ(PartsOnDisk(dir.path()), 0);
        EXPECT_FALSE(QFile::exists(set.settings.archivePath));
    }
}

// Progress, messages, parts and the end reach the reader in the order they
// happened, on the reader's thread: nothing of the run comes after its end.
TEST(BackgroundZip, EverythingTheRunProducesComesInOrderOnTheReadersThread) {
    for (const bool vanish : {false, true}) {
        SCOPED_TRACE(vanish ? "a listed file vanishes" : "a whole run");
        TempDir dir;
        QDir().mkpath(dir.file(QStringLiteral("x")));
        const QStringList files = {dir.write(QStringLiteral("data.bin"), RandomBytes(500 * 1024, 7)),
                                   dir.write(QStringLiteral("x/data.bin"), RandomBytes(200 * 1024, 8)),
                                   dir.write(QStringLiteral("depois.txt"), LogText(2000))};
        SplitZipSettings settings;
        settings.archivePath = dir.file(QStringLiteral("set.zip"));
        settings.maxPartSize = 64 * 1024;
        SplitZipWriter writer;
        const auto me = std::this_thread::get_id();
        bool offThread = false;
        QStringList seen;  // "progress <kind>", "message", "part"
        std::int64_t steps = 0;
        writer.onProgress = [&](const Progress& p) {
            offThread |= std::this_thread::get_id() != me;
            seen << QStringLiteral("progress %1").arg(int(p.kind));
            if (p.kind == ProgressKind::Step) steps += p.bytes;
        };
        writer.onMessage = [&](int, const QString&) {
            offThread |= std::this_thread::get_id() != me;
            seen << QStringLiteral("message");
        };
        std::atomic<int> wakes{0};
        BackgroundZip zip{writer};
        zip.onQueued = [&] { ++wakes; };
        zip.Start(settings, files);
        BackgroundZip::Next next;
        QString part;
        bool removed = false;
        while ((next = zip.TakePart(part, 10000)) == BackgroundZip::Next::Part) {
            seen << QStringLiteral("part");
            if (vanish && !removed) removed = QFile::remove(files.last());
            ASSERT_TRUE(QFile::remove(part));
            zip.PartDone();
        }
        EXPECT_FALSE(offThread);
        EXPECT_GT(wakes.load(), 0);
        EXPECT_TRUE(seen.contains(QStringLiteral("message"))) << "the renamed entry";
        if (vanish) {
            EXPECT_EQ(next, BackgroundZip::Next::Failed);
            // The last thing before the failure: the vanished file's turn.
            ASSERT_FALSE(seen.isEmpty());
            EXPECT_EQ(seen.last(), QStringLiteral("progress %1").arg(int(ProgressKind::NewItem)));
        } else {
            ASSERT_EQ(next, BackgroundZip::Next::Finished) << zip.Error().toStdString();
            // The archive part, then the run's last notifications, then the end.
            ASSERT_GE(seen.size(), 3);
            EXPECT_EQ(seen.mid(seen.size() - 3),
                      (QStringList{QStringLiteral("part"), QStringLiteral("progress %1").arg(int(ProgressKind::FilesAdded)),
                                   QStringLiteral("progress %1").arg(int(ProgressKind::RunEnd))}));
            EXPECT_EQ(steps, std::int64_t(700 * 1024 + LogText(2000).size()));
        }
        zip.Deliver();
        EXPECT_EQ(zip.TakePart(part, 10), next);
        EXPECT_EQ(PartsOnDisk(dir.path()), 0);
    }
}

// The reader's thread and a signal watcher may cancel at the same moment,
// while the writer is busy packing, and the reader again once that returned:
// every call returns once the packing has stopped, and the run ends as
// cancelled.
TEST(BackgroundZip, CancelFromSeveralThreadsAtOnceReturnsInEveryCaller) {
    constexpr int kRounds = 10;
    constexpr int kCallers = 3;
    constexpr auto kDeadline = std::chrono::seconds(30);
    TempDir dir;
    // Random bytes, deflated block by block. The reader takes no part, so the
    // writer, which may not finish before the cancels come, is held at the
    // latest once it has packed the parts it may keep ahead.
    const QString data = dir.write(QStringLiteral("data.bin"), RandomBytes(32 * 1024 * 1024, 31));
    SplitZipSettings settings;
    settings.archivePath = dir.file(QStringLiteral("set.zip"));
    settings.maxPartSize = 8 * 1024 * 1024;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Shared with the callers: one that never returns keeps it alive.
        struct Run {
            std::mutex mutex;
            std::condition_variable changed;
            bool queued = false;  // onQueued called since the last Deliver
            bool packing = false;
            std::latch go{kCallers};
            SplitZipWriter writer;
            BackgroundZip zip{writer};
        };
        const auto run = std::make_shared<Run>();
        Run& r = *run;
        r.writer.onProgress = [&r](const Progress& p) { r.packing |= p.kind == ProgressKind::Step; };
        r.zip.onQueued = [&r] {
            {
                const std::lock_guard lock(r.mutex);
                r.queued = true;
            }
            r.changed.notify_all();
        };
        r.zip.Start(settings, {data});
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (!r.packing) {
            {
                std::unique_lock lock(r.mutex);
                ASSERT_TRUE(r.changed.wait_until(lock, deadline, [&r] { return r.queued; })) << "nothing packed";
                r.queued = false;
            }
            r.zip.Deliver();
        }

        std::vector<std::future<void>> callers;
        for (int i = 0; i < kCallers; ++i)
            callers.push_back(std::async(std::launch::async, [run] {
                run->go.arrive_and_wait();
                run->zip.Cancel();
            }));
        for (std::future<void>& caller : callers) {
            if (caller.wait_until(deadline) != std::future_status::ready) {
                // Nothing ends a caller that hangs: it keeps its futures and
                // the run, whose destruction would wait for it too.
                new std::vector<std::future<void>>(std::move(callers));
                FAIL() << "a Cancel() call has not returned within 30 s";
            }
        }
        for (std::future<void>& caller : callers) EXPECT_NO_THROW(caller.get());
        EXPECT_NO_THROW(r.zip.Cancel()) << "once more, after the others returned";
        QString part;
        EXPECT_EQ(r.zip.TakePart(part, 1000), BackgroundZip::Next::Failed);
        EXPECT_EQ(r.zip.Error(), QStringLiteral("Compactação interrompida"));
        EXPECT_EQ(PartsOnDisk(dir.path()), 0);
        EXPECT_FALSE(QFile::exists(settings.archivePath));
    }
}
