#include "platform/zip/LevelChooser.h"

#include "platform/zip/DeflateBlocks.h"

#include <algorithm>

namespace kw::platform::zip {

LevelChooser::LevelChooser(int base, int top) { Reset(base, top); }

void LevelChooser::Reset(int base, int top) {
    std::lock_guard lock(mutex_);
    base_ = std::clamp(base, 0, kMaxDeflateLevel);
    top_ = std::clamp(top, base_, kMaxDeflateLevel);
    level_ = base_;
    queued_ = held_ = 0;
    bytes_.clear();
}

void LevelChooser::PartQueued() {
    std::lock_guard lock(mutex_);
    ++queued_;
}

void LevelChooser::PartTaken() {
    std::lock_guard lock(mutex_);
    if (queued_ > 0) --queued_;
    ++held_;
}

void LevelChooser::PartDone() {
    std::lock_guard lock(mutex_);
    if (held_ > 0) --held_;
}

int LevelChooser::NextBlockLevel() {
    std::lock_guard lock(mutex_);
    // A part waits for the upload only while the reader is busy with
    // another; a reader with nothing in hand takes it at once.
    const bool partWaits = queued_ > 0 && held_ > 0;
    level_ = partWaits ? std::min(level_ + 1, top_) : base_;
    return level_;
}

void LevelChooser::BlockWritten(int level, std::int64_t inputBytes) {
    std::lock_guard lock(mutex_);
    bytes_[level] += inputBytes;
}

int LevelChooser::Level() const {
    std::lock_guard lock(mutex_);
    return level_;
}

std::map<int, std::int64_t> LevelChooser::BytesByLevel() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace kw::platform::zip
