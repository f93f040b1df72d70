#include "platform/zip/DeflateAhead.h"

#include "platform/fs/FileSystem.h"
#include "platform/process/ThreadPriority.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <unistd.h>

namespace kw::platform::zip {

namespace {

// Budget taken by a block while it is being deflated (input and output).
constexpr std::size_t kInFlightCost = 2 * kDeflateBlockSize;

}  // namespace

DeflateAhead::DeflateAhead(std::vector<File> files, int threads, int level, std::size_t budget,
                           LevelChooser* chooser)
    : files_(std::move(files)), level_(level), budget_(budget), chooser_(chooser) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Run(); });
}

DeflateAhead::~DeflateAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (auto& t : workers_) t.join();
}

bool DeflateAhead::MayStart() const {
    if (file_ >= files_.size()) return false;
    // With nothing kept, a block always starts: the writer waits for it.
    return blocks_.empty() || held_ + kInFlightCost <= budget_;
}

std::shared_ptr<AheadBlock> DeflateAhead::Take() {
    std::unique_lock lock(mutex_);
    if (blocks_.empty() && file_ >= files_.size()) {
        auto none = std::make_shared<AheadBlock>();
        none->failed = none->done = none->last = true;
        return none;
    }
    // The workers start the front block at once when nothing is kept.
    work_.notify_one();
    done_.wait(lock, [&] { return !blocks_.empty() && blocks_.front()->done; });
    auto block = std::move(blocks_.front());
    blocks_.pop_front();
    held_ -= block->out.size();
    lock.unlock();
    work_.notify_all();
    return block;
}

void DeflateAhead::Run() {
    // The packing takes the processor that nothing else wants (the upload
    // and the customer's programs come first).
    process::LowerCurrentThreadPriority();
    BlockDeflater deflater(level_);
    DeflateBlock work;
    std::size_t openFile = files_.size();
    int fd = -1;
    for (;;) {
        std::shared_ptr<AheadBlock> block = std::make_shared<AheadBlock>();
        std::size_t file = 0;
        std::uint64_t offset = 0;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [&] { return stopping_ || MayStart(); });
            if (stopping_) break;
            file = file_;
            offset = offset_;
            const std::uint64_t left = files_[file].size - offset;
            block->size = std::size_t(std::min<std::uint64_t>(left, kDeflateBlockSize));
            block->last = block->size < kDeflateBlockSize;
            // Decided now, as the block starts: what the chooser sees of the
            // upload reaches the next block at once.
            block->level = chooser_ ? chooser_->NextBlockLevel() : level_;
            if (block->last) {
                ++file_;
                offset_ = 0;
            } else {
                offset_ += block->size;
            }
            held_ += kInFlightCost;
            blocks_.push_back(block);
        }
        // Read the block (short: the file shrank; the writer raises the
        // error through its own read).
        if (openFile != file) {
            if (fd >= 0) ::close(fd);
            fd = -1;
            openFile = file;
            try {
                fd = fs::OpenRegularFileForReading(files_[file].path);
            } catch (...) {
                fd = -1;
            }
        }
        work.in.resize(block->size);
        std::size_t got = 0;
        while (fd >= 0 && got < block->size) {
            const ssize_t r = ::pread(fd, work.in.data() + got, block->size - got, off_t(offset + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += std::size_t(r);
        }
        if (got < block->size) {
            block->unreadable = true;
        } else {
            work.last = block->last;
            const auto start = std::chrono::steady_clock::now();
            block->failed = !deflater.Deflate(work, block->level);
            // The chooser learns what each level costs on this data (wall
            // time: a worker that gets less of the processor costs more).
            if (chooser_ && !block->failed && !work.stored)
                chooser_->BlockDeflated(
                    block->level, std::int64_t(block->size), std::int64_t(work.out.size()),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            block->crc = work.crc;
            block->reread = work.stored;
            // A copy of its own size: the worker's buffer has room for a
            // whole stored block, and the budget counts what is kept.
            if (!block->failed && !work.stored) block->out.assign(work.out.begin(), work.out.end());
        }
        {
            std::lock_guard lock(mutex_);
            held_ = held_ - kInFlightCost + block->out.size();
            block->done = true;
        }
        done_.notify_all();
        work_.notify_one();
    }
    if (fd >= 0) ::close(fd);
}

}  // namespace kw::platform::zip
