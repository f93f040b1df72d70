// The deflate level of each block follows the upload: level 9 while the
// reader waits for parts, higher while parts wait for the reader. The chooser
// on its own (events in, levels out), a deflater that changes level from
// block to block, and a background run read slowly and quickly, its archives
// checked by 7-Zip and Info-ZIP.

#include "platform/zip/BackgroundZip.h"
#include "platform/zip/DeflateBlocks.h"
#include "platform/zip/LevelChooser.h"
#include "platform/zip/SplitZipWriter.h"
#include "tests/platform/ZipCheck.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

using kw::platform::zip::BackgroundZip;
using kw::platform::zip::BlockDeflater;
using kw::platform::zip::DeflateBlock;
using kw::platform::zip::LevelChooser;
using kw::platform::zip::SplitZipSettings;
using kw::platform::zip::SplitZipWriter;
using kw::test::TempDir;
using kw::test::VerifyArchive;

namespace {

// Log lines of varied words and numbers, as a customer's logs read: level
// 12 finds a few per cent more in them than level 9.
QByteArray Logs(std::size_t size, unsigned seed) {
    static const char* const words[] = {"pedido", "cliente", "estoque", "nota",    "fiscal",  "pagamento",
                                        "recebido", "enviado", "erro",   "aviso",   "conexao", "banco",
                                        "tabela", "registro", "usuario", "sessao", "arquivo", "servidor"};
    static const char* const kinds[] = {"INFO", "WARN", "ERROR", "DEBUG"};
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    QByteArray out;
    out.reserve(qsizetype(size + 200));
    while (std::size_t(out.size()) < size) {
        char head[64];
        std::snprintf(head, sizeof head, "2024-01-%02d %02d:%02d:%02d.%03d %-5s [%s]", 1 + pick(31), pick(24),
                      pick(60), pick(60), pick(1000), kinds[pick(4)], words[pick(18)]);
        out += head;
        for (int i = 3 + pick(7); i > 0; --i) out += QByteArray(" ") + words[pick(18)];
        out += " " + QByteArray::number(pick(1000000)) + " " + words[pick(18)] + "\n";
    }
    out.truncate(qsizetype(size));
    return out;
}

}  // namespace

// Events, in order: q a part is queued, t the reader takes one, d the reader
// is done with one, b a block starts (its level is recorded).
TEST(LevelChooser, LevelsFollowWhatThePartsAndTheReaderDo) {
    struct Case {
        const char* name;
        int base, top;
        const char* events;
        std::vector<int> levels;
    };
    const Case cases[] = {
        {"the reader waits for the first part", 9, 12, "bbb", {9, 9, 9}},
        {"a part queued while the reader waits is taken at once", 9, 12, "qbtb", {9, 9}},
        {"a part waits while the reader is busy: one level a block, up to the top", 9, 12, "qtqbbbbb",
         {10, 11, 12, 12, 12}},
        {"the reader takes the part that waited and none is left: back to 9", 9, 12, "qtqbbdtbb", {10, 11, 9, 9}},
        {"the writer is held: two parts wait, the reader takes one, one still waits", 9, 12, "qtqqbbbdtbb",
         {10, 11, 12, 12, 12}},
        {"a reader done with its part is about to take the next: it does not wait for the link", 9, 12, "qtqbdb",
         {10, 9}},
        {"after falling back to 9 the climb starts again from 9", 9, 12, "qtqbbbdtbqbb", {10, 11, 12, 9, 10, 11}},
        {"a lower top", 9, 10, "qtqbbb", {10, 10, 10}},
        {"a configured level under 9 stays as it is", 6, 6, "qtqbbdtb", {6, 6, 6}},
        {"configured at 12", 12, 12, "bqtqbb", {12, 12, 12}},
        {"out of range: clamped to 0..12", 14, 20, "qtqbb", {12, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LevelChooser chooser(c.base, c.top);
        std::vector<int> levels;
        for (const char* e = c.events; *e; ++e) {
            switch (*e) {
                case 'q': chooser.PartQueued(); break;
                case 't': chooser.PartTaken(); break;
                case 'd': chooser.PartDone(); break;
                case 'b': levels.push_back(chooser.NextBlockLevel()); break;
            }
        }
        EXPECT_EQ(levels, c.levels);
    }
}

TEST(LevelChooser, CountsTheInputWrittenAtEachLevelUntilReset) {
    LevelChooser chooser;
    chooser.BlockWritten(9, 1000);
    chooser.BlockWritten(12, 500);
    chooser.BlockWritten(9, 24);
    EXPECT_EQ(chooser.BytesByLevel(), (std::map<int, std::int64_t>{{9, 1024}, {12, 500}}));
    chooser.PartQueued();
    chooser.PartTaken();
    chooser.PartQueued();
    EXPECT_EQ(chooser.NextBlockLevel(), 10);
    chooser.Reset(9, 12);
    EXPECT_TRUE(chooser.BytesByLevel().empty());
    EXPECT_EQ(chooser.Level(), 9);
    EXPECT_EQ(chooser.NextBlockLevel(), 9) << "nothing queued or held after a reset";
}

// A worker keeps one compressor of each kind and replaces it when the level
// changes: every block comes out as a deflater made for its level makes it.
TEST(BlockDeflater, ALevelAfterAnotherGivesWhatADeflaterOfThatLevelGives) {
    const QByteArray text = Logs(256 * 1024, 7);
    DeflateBlock block;
    block.in.assign(text.begin(), text.end());
    BlockDeflater deflater(9);
    std::map<int, std::vector<unsigned char>> outputs;
    for (const int level : {9, 12, 10, 12, 11, 9, 6, 12}) {
        SCOPED_TRACE(level);
        ASSERT_TRUE(deflater.Deflate(block, level));
        const std::vector<unsigned char> got = block.out;
        BlockDeflater fresh(level);
        ASSERT_TRUE(fresh.Deflate(block));
        EXPECT_TRUE(got == block.out);
        outputs[level] = got;
    }
    EXPECT_LT(outputs[12].size(), outputs[9].size());
}

namespace {

// A background run of the writer into `dir`, parts of `limit` bytes, read by
// a reader that holds each part until the writer is held (`slow`) or gives
// it back at once; gives the parts the reader took (copied into `received`).
struct Read {
    std::vector<QString> parts;
    std::int64_t bytes = 0;
    std::map<int, std::int64_t> levels;
};

Read RunAndRead(const TempDir& dir, const TempDir& received, const QStringList& files, std::int64_t limit,
                bool slow) {
    Read read;
    SplitZipWriter writer;
    std::mutex mutex;
    std::condition_variable written;
    int complete = 0;
    bool lastOut = false;
    SplitZipSettings settings;
    settings.archivePath = dir.file(QStringLiteral("set.zip"));
    settings.maxPartSize = limit;
    settings.threads = 2;
    // Seen on the writing thread before the part is queued.
    writer.onPartWritten = [&](const QString& part) {
        std::lock_guard lock(mutex);
        ++complete;
        lastOut = part == settings.archivePath;
        written.notify_all();
    };
    {
        BackgroundZip zip(writer);  // two parts may wait
        zip.Start(settings, files);
        int taken = 0;
        for (;;) {
            QString part;
            const BackgroundZip::Next next = zip.TakePart(part, 120000);
            if (next == BackgroundZip::Next::Finished) break;
            EXPECT_EQ(next, BackgroundZip::Next::Part) << zip.Error().toStdString();
            if (next != BackgroundZip::Next::Part) return read;
            ++taken;
            if (slow) {
                // As over a slow link: the part goes back only once the two
                // after it are complete, the writer then held.
                std::unique_lock lock(mutex);
                const bool held = written.wait_for(lock, std::chrono::minutes(2),
                                                   [&] { return complete >= taken + 2 || lastOut; });
                EXPECT_TRUE(held) << "the writer never got two parts ahead of part " << taken;
            }
            const QString copy = received.file(QFileInfo(part).fileName());
            if (slow) {
                EXPECT_TRUE(QFile::copy(part, copy));
                EXPECT_TRUE(QFile::remove(part));
                zip.PartDone();
            } else {
                // Given back before anything else: the reader is waiting again
                // for the next part at once.
                zip.PartDone();
                EXPECT_TRUE(QFile::rename(part, copy));
            }
            read.parts.push_back(copy);
            read.bytes += QFileInfo(copy).size();
        }
        read.levels = zip.BytesByLevel();
    }
    EXPECT_EQ(writer.levelChooser, nullptr) << "the writer keeps the chooser of a run that is over";
    return read;
}

}  // namespace

TEST(BackgroundZip, PartsWaitingForASlowLinkGetHigherLevelsAndASmallerArchive) {
    TempDir dir, slowDir, fastDir, slowReceived, fastReceived;
    const QByteArray logs = Logs(12 * 1024 * 1024 + 12345, 20240131);
    const QString log = dir.write(QStringLiteral("sistema.log"), logs);
    const QStringList files = {log};
    const QMap<QString, QString> expected = {{QStringLiteral("sistema.log"), log}};

    const Read fast = RunAndRead(fastDir, fastReceived, files, 128 * 1024, false);
    const Read slow = RunAndRead(slowDir, slowReceived, files, 128 * 1024, true);
    ASSERT_GT(slow.parts.size(), 5u);
    ASSERT_GT(fast.parts.size(), 5u);

    // A reader that is always waiting: every block at 9, the level the
    // archive is never larger than.
    EXPECT_EQ(fast.levels, (std::map<int, std::int64_t>{{9, logs.size()}}));
    // Parts waited while the reader held one: the blocks climbed to 12 (the
    // first ones, while the reader waited for the first part, stay at 9).
    std::int64_t total = 0, above = 0;
    for (const auto& [level, bytes] : slow.levels) {
        EXPECT_GE(level, 9);
        EXPECT_LE(level, 12);
        total += bytes;
        if (level > 9) above += bytes;
    }
    EXPECT_EQ(total, logs.size());
    EXPECT_GT(slow.levels.count(9), 0u);
    EXPECT_GT(slow.levels.count(12), 0u);
    EXPECT_GT(above, logs.size() / 2) << "most of the input above 9";
    EXPECT_LT(slow.bytes, fast.bytes);

    VerifyArchive(QStringList(fast.parts.begin(), fast.parts.end()), expected, fastReceived.path());
    VerifyArchive(QStringList(slow.parts.begin(), slow.parts.end()), expected, slowReceived.path());
}
