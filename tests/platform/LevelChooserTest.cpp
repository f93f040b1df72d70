// The deflate level of each block follows the upload: level 9 while the
// reader waits for parts, higher while the packing is far enough ahead of the
// link. The chooser on its own (events on a clock of the test's, levels
// out), a deflater that changes level from block to block, and a background
// run over a slow and a fast link, its archives checked by 7-Zip and
// Info-ZIP.

#include "platform/zip/BackgroundZip.h"
#include "platform/zip/DeflateBlocks.h"
#include "platform/zip/LevelChooser.h"
#include "platform/zip/SplitZipWriter.h"
#include "tests/platform/ZipCheck.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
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

// A clock that moves only when the test moves it.
class TestClock {
public:
    LevelChooser::Now Now() {
        return [this] { return LevelChooser::Clock::time_point(std::chrono::microseconds(us_.load())); };
    }
    void SetMs(std::int64_t ms) { us_ = ms * 1000; }
    void Advance(std::chrono::microseconds by) { us_ += by.count(); }

private:
    std::atomic<std::int64_t> us_{0};
};

constexpr std::int64_t kMiB = 1024 * 1024;

// One step of what a run does, at a moment in milliseconds: a part of
// `bytes` is queued, the reader takes a part or is done with one, a worker
// reports a block deflated at `level` (1 MiB into 256 KiB in `seconds`), or
// a block starts (its level is recorded).
struct Step {
    enum Kind { Queue, Take, Done, Deflated, Block, Progress, Written } kind;
    std::int64_t ms = 0;
    std::int64_t bytes = 0;
    int level = 0;
    double seconds = 0;
};
Step Q(std::int64_t ms, std::int64_t bytes) { return {Step::Queue, ms, bytes}; }
Step T(std::int64_t ms) { return {Step::Take, ms}; }
Step D(std::int64_t ms) { return {Step::Done, ms}; }
Step C(int level, double seconds) { return {Step::Deflated, 0, 0, level, seconds}; }
Step B(std::int64_t ms) { return {Step::Block, ms}; }
// The reader's upload: `bytes` taken by the server so far.
Step P(std::int64_t ms, std::int64_t bytes) { return {Step::Progress, ms, bytes}; }
// A block of `bytes` of input written into the part being written.
Step W(std::int64_t ms, std::int64_t bytes) { return {Step::Written, ms, bytes, 9}; }

}  // namespace

// Two workers, parts of 8 MiB. Level 9 measured at 0.1 s a MiB and 1 MiB of
// input to 256 KiB: one part is 32 MiB of input, 1.6 s at level 9 on two
// workers; levels 10, 11 and 12 are taken to cost 2, 2.6 and 3.38 times as
// much until measured. A level is allowed while twice that for one part fits
// in the lead: 10 from 6.4 s, 11 from 8.32 s, 12 from 10.8 s.
TEST(LevelChooser, LevelsFollowTheLeadOfThePackingOverTheLink) {
    struct Case {
        const char* name;
        int base, top;
        std::vector<Step> steps;
        std::vector<int> levels;
        std::int64_t partBytes = 8 * kMiB;
        int lanes = 1;
    };
    const Case cases[] = {
        {"the reader waits for the first part", 9, 12, {C(9, 0.1), B(0), B(100)}, {9, 9}},
        {"nothing measured of the workers yet",
         9, 12, {Q(0, 2 * kMiB), T(0), Q(3000, 8 * kMiB), D(4000), T(4000), Q(5000, 8 * kMiB), B(5000)}, {9}},
        {"a slow link (0.5 MiB/s) with two parts ready: one level a block up to 12",
         9, 12,
         {C(9, 0.1), Q(0, 2 * kMiB), T(0), Q(3000, 8 * kMiB), D(4000), T(4000), Q(5000, 8 * kMiB), B(5000), B(5000),
          B(5000), B(5000)},
         {10, 11, 12, 12}},
        {"a fast link (20 MiB/s): parts waiting mean less than a second, 9",
         9, 12,
         {C(9, 0.1), Q(0, 2 * kMiB), T(0), Q(50, 8 * kMiB), Q(80, 8 * kMiB), D(100), T(100), B(110), B(120)},
         {9, 9}},
        {"the lead runs out as the link sends the last part ready: down at once to what is allowed",
         9, 12,
         {C(9, 0.1), Q(0, 2 * kMiB), T(0), Q(3000, 8 * kMiB), D(4000), T(4000), B(4000), B(4000), B(4000),
          B(12000), B(15000)},
         // 8 MiB left: 16 s; 8 s later 4 MiB: 8 s; 3 s later 2.5 MiB: 5 s.
         {10, 11, 12, 10, 9}},
        {"before any part was sent, the first part's time on the link bounds its speed",
         9, 12,
         {C(9, 0.1), Q(0, 2 * kMiB), T(0), Q(200, 8 * kMiB), B(500), B(4000), B(4000), B(4000)},
         // At 0.5 s the link may carry 4 MiB/s (a lead of 2 s); at 4 s at
         // most 0.5 MiB/s: 16 s.
         {9, 10, 11, 12}},
        {"level 12 measured dearer than assumed: the climb stops at 11",
         9, 12,
         {C(9, 0.1), C(12, 0.6), Q(0, 2 * kMiB), T(0), Q(3000, 8 * kMiB), D(4000), T(4000), B(4000), B(4000),
          B(4000)},
         {10, 11, 11}},
        {"the reader sent its part and nothing else is ready: 9",
         9, 12,
         {C(9, 0.1), Q(0, 2 * kMiB), T(0), Q(3000, 8 * kMiB), D(4000), T(4000), B(4000), D(4500), B(4500)},
         {10, 9}},
        {"the reader sent its part and is about to take the next one queued: the lead stays",
         9, 12,
         {C(9, 0.1), Q(0, 2 * kMiB), T(0), Q(3000, 8 * kMiB), D(4000), T(4000), Q(5000, 8 * kMiB),
          Q(6000, 8 * kMiB), B(6000), D(20000), B(20000), T(20000), B(20000)},
         {10, 11, 12}},
        {"a lower top", 9, 10,
         {C(9, 0.1), Q(0, 2 * kMiB), T(0), Q(3000, 8 * kMiB), D(4000), T(4000), B(4000), B(4000)}, {10, 10}},
        {"a configured level under 9 stays as it is", 6, 6,
         {C(6, 0.1), Q(0, 2 * kMiB), T(0), Q(3000, 8 * kMiB), D(4000), T(4000), B(4000), B(4000)}, {6, 6}},
        {"a run of one part never climbs", 9, 12,
         {C(9, 0.1), Q(0, 2 * kMiB), T(0), Q(3000, 8 * kMiB), D(4000), T(4000), B(4000)}, {9}, 0},
        // 7.5 MiB left of the part on the link and 1.5 MiB queued: 18 s on
        // one lane of 0.5 MiB/s, 9 s on two.
        {"one lane: 9 MiB ready take 18 s, 12 allowed",
         9, 12,
         {C(9, 0.1), Q(0, 2 * kMiB), T(0), Q(3000, 8 * kMiB), D(4000), T(4000), Q(5000, 3 * kMiB / 2), B(5000),
          B(5000), B(5000), B(5000)},
         {10, 11, 12, 12}},
        {"two lanes carry the same in half the time: 11 allowed",
         9, 12,
         {C(9, 0.1), Q(0, 2 * kMiB), T(0), Q(3000, 8 * kMiB), D(4000), T(4000), Q(5000, 3 * kMiB / 2), B(5000),
          B(5000), B(5000), B(5000)},
         {10, 11, 11, 11}, 8 * kMiB, 2},
        // The upload's progress measures the link: 0.25 MiB taken in 0.5 s
        // is 0.5 MiB/s, with 1.75 MiB of the part taken still to go (3.5 s).
        // Level 12 (unmeasured: 0.338 s a MiB on one worker) gives out 1.48
        // MiB/s on two workers at 4 to 1, three times the link.
        {"a link measured at 0.5 MiB/s, the part being written nearly done: 12",
         9, 12,
         {C(9, 0.1), Q(0, 2 * kMiB), T(0), P(0, 0), P(500, kMiB / 4), W(500, 30 * kMiB), B(500), B(500), B(500)},
         {10, 11, 12}},
        {"the same link, the part being written just begun: it must be complete in time, 9",
         9, 12, {C(9, 0.1), Q(0, 2 * kMiB), T(0), P(0, 0), P(500, kMiB / 4), B(500)}, {9}},
        {"a link measured at 1.2 MiB/s: 11 keeps ahead of it, 12 does not",
         9, 12,
         {C(9, 0.1), Q(0, 2 * kMiB), T(0), Q(100, 8 * kMiB), P(0, 0), P(500, 6 * kMiB / 10), W(500, 30 * kMiB),
          B(500), B(500), B(500)},
         {10, 11, 11}},
        {"progress while the reader holds no part measures nothing",
         9, 12, {C(9, 0.1), P(0, 0), P(500, kMiB / 4), Q(500, kMiB), T(500), B(500)}, {9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestClock clock;
        LevelChooser chooser(clock.Now());
        chooser.SetLanes(c.lanes);
        chooser.Reset(c.base, c.top, 2, c.partBytes);
        std::vector<int> levels;
        for (const Step& step : c.steps) {
            clock.SetMs(1000000 + step.ms);
            switch (step.kind) {
                case Step::Queue: chooser.PartQueued(step.bytes); break;
                case Step::Take: chooser.PartTaken(); break;
                case Step::Done: chooser.PartDone(); break;
                case Step::Deflated: chooser.BlockDeflated(step.level, kMiB, kMiB / 4, step.seconds); break;
                case Step::Block: levels.push_back(chooser.NextBlockLevel()); break;
                case Step::Progress: chooser.LinkProgress(step.bytes); break;
                case Step::Written: chooser.BlockWritten(step.level, step.bytes); break;
            }
        }
        EXPECT_EQ(levels, c.levels);
    }
}

TEST(LevelChooser, CountsTheInputWrittenAtEachLevelUntilReset) {
    LevelChooser chooser;
    chooser.Reset(9, 12, 2, 8 * kMiB);
    chooser.BlockWritten(9, 1000);
    chooser.BlockWritten(12, 500);
    chooser.BlockWritten(9, 24);
    EXPECT_EQ(chooser.BytesByLevel(), (std::map<int, std::int64_t>{{9, 1024}, {12, 500}}));
    chooser.Reset(9, 12, 2, 8 * kMiB);
    EXPECT_TRUE(chooser.BytesByLevel().empty());
    EXPECT_EQ(chooser.Level(), 9);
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
// a reader whose link is slow (each part 2 s on the run's clock; the reader
// holds it until the writer is held two parts ahead) or fast (about 1 GB/s;
// the part goes back at once); gives the parts the reader took (moved into
// `received`).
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
    TestClock clock;
    {
        BackgroundZip zip(writer, 2, clock.Now());  // two parts may wait
        zip.Start(settings, files);
        int taken = 0;
        for (;;) {
            QString part;
            const BackgroundZip::Next next = zip.TakePart(part, 120000);
            if (next == BackgroundZip::Next::Finished) break;
            EXPECT_EQ(next, BackgroundZip::Next::Part) << zip.Error().toStdString();
            if (next != BackgroundZip::Next::Part) return read;
            ++taken;
            const QString copy = received.file(QFileInfo(part).fileName());
            EXPECT_TRUE(QFile::rename(part, copy));
            if (slow) {
                clock.Advance(std::chrono::seconds(2));
                // The part goes back only once the two after it are
                // complete, the writer then held: the packing is ahead.
                std::unique_lock lock(mutex);
                const bool held = written.wait_for(lock, std::chrono::minutes(2),
                                                   [&] { return complete >= taken + 2 || lastOut; });
                EXPECT_TRUE(held) << "the writer never got two parts ahead of part " << taken;
            } else {
                clock.Advance(std::chrono::microseconds(100));
            }
            zip.PartDone();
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

    // A fast link waits for every part: every block at 9, the level the
    // archive is never larger than.
    EXPECT_EQ(fast.levels, (std::map<int, std::int64_t>{{9, logs.size()}}));
    // On the slow link the packing runs seconds ahead: the blocks climbed to
    // 12 (the first ones, while the reader waited for the first part and
    // while the packing was not yet a part ahead, stay at 9).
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
