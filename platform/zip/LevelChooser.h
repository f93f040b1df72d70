#pragma once
// Chooses the deflate level of each block of a run whose parts go to an
// upload as they are written (BackgroundZip), from what the run sees of the
// upload, and counts the input bytes written at each level.
//
// Levels above the base cost processor time (level 12 takes about two and a
// half times the time of level 9 for a few per cent less output). That time is
// free while the link is the bottleneck, and only then: while a finished
// part waits for the upload (queued, not taken, while the reader is busy
// with another), each block started climbs one level, up to the top; as soon
// as no part waits (the reader took the last one, or waits itself), blocks
// are started at the base level again. The base is a floor: the archive is
// never larger than at the base level.
//
// The level is decided when a block is started (by a deflate worker, before
// it reads the block), so that a change reaches the next blocks at once.
// Every member may be called from any thread.

#include <cstdint>
#include <map>
#include <mutex>

namespace kw::platform::zip {

class LevelChooser {
public:
    // Blocks between `base` and `top` (clamped to 0..12; a top below the base
    // is the base).
    explicit LevelChooser(int base = 9, int top = 12);
    LevelChooser(const LevelChooser&) = delete;
    LevelChooser& operator=(const LevelChooser&) = delete;

    // A new run: nothing queued, nothing held, nothing counted.
    void Reset(int base, int top);

    // A part is complete and queued for the reader.
    void PartQueued();
    // The reader took the oldest queued part.
    void PartTaken();
    // The reader is done with a part it took.
    void PartDone();

    // The level of a block being started now.
    int NextBlockLevel();
    // A block of `inputBytes` given `level` went into the archive.
    void BlockWritten(int level, std::int64_t inputBytes);

    // The level the last block started was given (the base before any).
    int Level() const;
    // Input bytes of the blocks written, by the level they were given.
    std::map<int, std::int64_t> BytesByLevel() const;

private:
    mutable std::mutex mutex_;
    int base_ = 9;
    int top_ = 12;
    int level_ = 9;
    int queued_ = 0;  // complete parts not yet taken
    int held_ = 0;    // parts taken and not yet done with
    std::map<int, std::int64_t> bytes_;
};

}  // namespace kw::platform::zip
