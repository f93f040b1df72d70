#pragma once
// Deflates the blocks of every deflated entry of a run on worker threads, in
// the run's order, as far ahead of the writer as a memory budget allows.
//
// The writer may be held for a long time (a part waits for the upload): the
// workers then go on with the next blocks, also those of later files, so that
// slow data (text at a high level) further on is packed while the link is
// busy with fast data (stored or incompressible). A block that goes out
// stored is not kept: only its CRC is, and the writer reads its bytes again
// when it gets there (checking the CRC), so that stretches of incompressible
// data cost no memory however far the workers run ahead. Compressed blocks
// are kept until the writer takes them, within the budget.
//
// Each block's level is decided as a worker starts it: the run's level, or
// the one a LevelChooser gives at that moment.

#include "platform/zip/DeflateBlocks.h"
#include "platform/zip/LevelChooser.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kw::platform::zip {

// One block as the writer takes it.
struct AheadBlock {
    std::size_t size = 0;            // input bytes
    int level = 0;                   // deflate level it was given
    bool last = false;               // the file's last block
    bool reread = false;             // stored: the writer reads the bytes again
    bool unreadable = false;         // the worker could not read the bytes
    bool failed = false;             // no memory for a compressor
    std::uint32_t crc = 0;           // CRC-32 of the input
    std::vector<unsigned char> out;  // deflate data unless `reread`
    bool done = false;               // set by the workers
};

class DeflateAhead {
public:
    struct File {
        QString path;
        std::uint64_t size = 0;
    };
    // `files`: the deflated entries of the run, in the order they are
    // written; `budget`: bytes of compressed output kept ahead, at most (the
    // blocks being deflated count two blocks' size each); `chooser`, when
    // given, the level of each block instead of `level` (it must outlive
    // this object).
    DeflateAhead(std::vector<File> files, int threads, int level, std::size_t budget,
                 LevelChooser* chooser = nullptr);
    ~DeflateAhead();
    DeflateAhead(const DeflateAhead&) = delete;
    DeflateAhead& operator=(const DeflateAhead&) = delete;

    // The next block, in order (waits for it); the blocks of one file end
    // with one whose `last` is set.
    std::shared_ptr<AheadBlock> Take();

private:
    void Run();
    bool MayStart() const;

    std::vector<File> files_;
    int level_;
    std::size_t budget_;
    LevelChooser* chooser_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<std::shared_ptr<AheadBlock>> blocks_;  // started, not taken; in order
    std::size_t held_ = 0;                            // bytes counted against the budget
    std::size_t file_ = 0;                            // next block to start: file and offset
    std::uint64_t offset_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace kw::platform::zip
