// The split ZIP writer: archives checked by 7-Zip and Info-ZIP, part names
// and sizes, stored and deflated entries, names, notifications and failures.

#include "platform/errors/Errors.h"
#include "platform/zip/BackgroundZip.h"
#include "platform/zip/DeflateBlocks.h"
#include "platform/zip/SplitZipWriter.h"
#include "tests/platform/ZipCheck.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

using kw::platform::zip::Progress;
using kw::platform::zip::ProgressKind;
using kw::platform::zip::SplitZipSettings;
using kw::platform::zip::SplitZipWriter;
using kw::test::TempDir;
using kw::test::VerifyArchive;

namespace {

QByteArray RandomBytes(qsizetype n, quint32 seed) {
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator g(seed);
    for (qsizetype i = 0; i < n; ++i) b[i] = char(g.generate() & 0xFF);
    return b;
}

QByteArray LogText(int lines) {
    QByteArray b;
    for (int i = 0; i < lines; ++i)
        b += "2024-01-31 14:05:" + QByteArray::number(i % 60) + " INFO  pedido " + QByteArray::number(i * 7919 % 100003) +
             " processado por estacao-" + QByteArray::number(i % 17) + "\n";
    return b;
}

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
        // Spanning marker: a split set starts with it, a one-part set carries
        // the temporary one, an archive without limit none.
        const QByteArray head = Head(parts.first(), 4);
        if (c.limit <= 0)
            EXPECT_EQ(head, QByteArray("PK\x03\x04", 4));
        else if (parts.size() == 1)
            EXPECT_EQ(head, QByteArray("PK00", 4));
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

// A failed run raises and leaves none of its parts behind.
TEST(SplitZipWriter, FailuresRaiseAndRemoveWhatTheRunWrote) {
    struct Failure {
        const char* name;
        int expectedCode;
        std::function<void(TempDir&, QStringList&, SplitZipWriter&)> arrange;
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
        const QStringList originals = inputs;
        SplitZipWriter w;
        f.arrange(dir, inputs, w);
        SplitZipSettings s;
        s.archivePath = dir.file(QStringLiteral("s.zip"));
        s.maxPartSize = QByteArray(f.name).contains("one-file") ? 0 : 64 * 1024;
        try {
            w.Write(s, inputs);
            ADD_FAILURE() << "no error raised";
        } catch (const kw::EInOutError& e) {
            EXPECT_EQ(e.ErrorCode(), f.expectedCode) << e.Message().toStdString();
            EXPECT_FALSE(e.Message().isEmpty());
        }
        EXPECT_EQ(Leftovers(dir.path(), originals), QStringList()) << "parts left behind";
    }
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

TEST(BackgroundZip, CancelledOrFailedRunsLeaveNoPart) {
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
            // ahead: it is still on it when the second goes.
            ASSERT_TRUE(QFile::remove(later));
            zip.PartDone();
            BackgroundZip::Next next;
            while ((next = zip.TakePart(part, 10000)) == BackgroundZip::Next::Part) zip.PartDone();
            EXPECT_EQ(next, BackgroundZip::Next::Failed);
            EXPECT_TRUE(zip.Error().contains(QStringLiteral("depois.bin"))) << zip.Error().toStdString();
        } else {
            zip.Cancel();
            EXPECT_EQ(zip.TakePart(part, 100), BackgroundZip::Next::Failed);
        }
        EXPECT_EQ(PartsOnDisk(dir.path()), 0);
        EXPECT_FALSE(QFile::exists(set.settings.archivePath));
    }
}
