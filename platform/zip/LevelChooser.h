#pragma once
// Chooses the deflate level of each block of a run whose parts go to an
// upload as they are written (BackgroundZip), from what the run sees of the
// upload and of the deflate workers, and counts the input bytes written at
// each level.
//
// Levels above the base cost processor time (level 12 takes about two and a
// half times the time of level 9 for a few per cent less output). That time
// is free only while the packing is so far ahead of the link that the upload
// would not wait for the next part even at the higher level:
//
// - While nothing is ready for the reader (no part queued, none in its
//   hands), every block is at the base level: the upload is waiting.
// - Otherwise the lead is the time the link needs for what is ready and not
//   yet sent: the parts queued and the rest of the part in hand, at the
//   link's speed as measured on the parts sent so far (and at most the size
//   of the part on the link over the time it has been there, which bounds
//   the speed from the first part on). A level is allowed while twice the
//   time the workers need for one whole part at that level fits in the lead
//   (their time per input byte at that level, measured on the blocks, and
//   the input a part holds at the compression seen so far, spread over every
//   worker). A slow link allows level 12 throughout; a fast one keeps level
//   9 even while parts of incompressible data queue up, since the text
//   blocks the workers start meanwhile are needed within a second or two.
// - Where the reader tells its upload's progress (LinkProgress), the link's
//   speed is measured from it and the lead is what is ready and not yet
//   taken by the server; a level is then allowed while the rest of the part
//   being written, at that level, is done in half the lead, and either a
//   whole part fits too or the workers at that level give out bytes one
//   and a half times as fast as the link takes them (the lead then only
//   grows).
// - Blocks climb one level a block (a level not measured yet is taken to
//   cost twice the one below for 10, 1.3 times for 11 and 12), and fall at
//   once to the highest level allowed.
//
// The base is a floor: the archive is never larger than at the base level.
// The level is decided when a block is started (by a deflate worker, before
// it reads the block), so that a change reaches the next blocks at once.
// Every member may be called from any thread; the time is read from the
// clock given at construction (the steady clock's by default; a test gives
// its own).

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace kw::platform::zip {

class LevelChooser {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // Blocks at the base level 9 until Reset; `now`: the clock.
    explicit LevelChooser(Now now = Clock::now);
    LevelChooser(const LevelChooser&) = delete;
    LevelChooser& operator=(const LevelChooser&) = delete;

    // A new run: nothing queued, held, measured or counted. Blocks between
    // `base` and `top` (clamped to 0..12; a top below the base is the base);
    // `workers`: deflate threads; `partBytes`: the size of a full part (0 or
    // less: one part, never above the base).
    void Reset(int base, int top, int workers, std::int64_t partBytes);

    // How many parts the reader sends at the same time (its connections),
    // each at its share of the link; 1 by default. Kept across Reset.
    void SetLanes(int lanes);

    // A part of `bytes` is complete and queued for the reader.
    void PartQueued(std::int64_t bytes);
    // The reader took the oldest queued part.
    void PartTaken();
    // The reader is done with a part it took (sent it); the oldest is taken
    // for it, parts being sent about in the order they were taken.
    void PartDone();

    // The reader's upload as it goes: every byte the server has taken so
    // far, all parts and connections together (called several times a
    // second while parts go up). Once it has been told for long enough
    // while parts were on their way, the link's speed is the one measured
    // this way (the rate at which what is ready goes), and the lead counts
    // what is ready exactly: the parts queued and what the server has not
    // yet taken of the parts taken. Without it, the speed comes from the
    // parts sent, as above.
    void LinkProgress(std::int64_t bytes);

    // The level of a block being started now.
    int NextBlockLevel();
    // A worker deflated a block at `level` (not stored) in `seconds`.
    void BlockDeflated(int level, std::int64_t inputBytes, std::int64_t outputBytes, double seconds);
    // A block of `inputBytes` given `level` went into the archive.
    void BlockWritten(int level, std::int64_t inputBytes);

    // The level the last block started was given (the base before any).
    int Level() const;
    // Input bytes of the blocks written, by the level they were given.
    std::map<int, std::int64_t> BytesByLevel() const;

private:
    struct Held {
        std::int64_t bytes = 0;
        Clock::time_point since;
    };
    // Seconds per input byte on one worker at `level`: measured, or
    // estimated from the level below.
    double Cost(int level) const;
    // One lane's speed in bytes per second: as measured on the parts sent,
    // and at most what the oldest part on the link shows (0: nothing known).
    double LinkRate(Clock::time_point now) const;
    // Seconds of upload at `rate` before the link has sent what is ready.
    double Lead(Clock::time_point now, double rate) const;

    const Now now_;
    mutable std::mutex mutex_;
    int base_ = 9;
    int top_ = 12;
    int workers_ = 1;
    int lanes_ = 1;
    std::int64_t partBytes_ = 0;
    int level_ = 9;
    std::deque<std::int64_t> queued_;  // sizes of the parts queued, oldest first
    std::deque<Held> held_;            // parts the reader took and has not sent
    double linkRate_ = 0;              // bytes per second; 0: not measured yet
    double ratio_ = 0;                 // input per output byte of deflated blocks; 0: none yet
    std::array<double, 13> cost_{};    // seconds per input byte by level; 0: not measured
    std::map<int, std::int64_t> bytes_;
    // The reader's progress (LinkProgress): the last count and its moment,
    // the link's measured speed (0: not yet), what is measured towards the
    // next sample, the bytes of the parts taken, and the input written since
    // the last part was queued.
    std::int64_t progress_ = -1;
    Clock::time_point progressAt_;
    double measuredRate_ = 0;
    double windowBytes_ = 0;
    double windowSeconds_ = 0;
    std::int64_t takenBytes_ = 0;
    std::int64_t writtenInput_ = 0;
};

}  // namespace kw::platform::zip
