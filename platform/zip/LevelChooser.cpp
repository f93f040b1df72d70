#include "platform/zip/LevelChooser.h"

#include "platform/zip/DeflateBlocks.h"

#include <algorithm>
#include <utility>

namespace kw::platform::zip {

namespace {

// A level is allowed while this many times the workers' time for one part at
// that level fits in the lead: room for estimates that are off, and for the
// blocks already under way.
constexpr double kLeadMargin = 2.0;
// A level not measured yet, against the one below: libdeflate's levels 10 to
// 12 parse for the shortest output, 10 taking 1.7 to 2 times the time of 9,
// 11 and 12 each about 1.2 times the one below (logs and CSV files, 1 MiB
// blocks); a little more is assumed.
double UnmeasuredCostFactor(int level) { return level == 10 ? 2.0 : level > 10 ? 1.3 : 1.0; }
// Weight of a new measurement in the running averages.
constexpr double kLinkWeight = 0.5;
constexpr double kBlockWeight = 0.25;

double Average(double old, double value, double weight) { return old > 0 ? old + weight * (value - old) : value; }

}  // namespace

LevelChooser::LevelChooser(Now now) : now_(std::move(now)) {}

void LevelChooser::Reset(int base, int top, int workers, std::int64_t partBytes) {
    std::lock_guard lock(mutex_);
    base_ = std::clamp(base, 0, kMaxDeflateLevel);
    top_ = std::clamp(top, base_, kMaxDeflateLevel);
    workers_ = std::max(workers, 1);
    partBytes_ = partBytes;
    level_ = base_;
    queued_.clear();
    held_.clear();
    linkRate_ = ratio_ = 0;
    cost_.fill(0);
    bytes_.clear();
}

void LevelChooser::SetLanes(int lanes) {
    std::lock_guard lock(mutex_);
    lanes_ = std::max(lanes, 1);
}

void LevelChooser::PartQueued(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::max<std::int64_t>(bytes, 0));
}

void LevelChooser::PartTaken() {
    const Clock::time_point now = now_();
    std::lock_guard lock(mutex_);
    Held part;
    if (!queued_.empty()) {
        part.bytes = queued_.front();
        queued_.pop_front();
    }
    // A part taken behind as many as there are lanes starts on the link when
    // one of them is sent.
    part.since = now;
    held_.push_back(part);
}

void LevelChooser::PartDone() {
    const Clock::time_point now = now_();
    std::lock_guard lock(mutex_);
    if (held_.empty()) return;
    const Held part = held_.front();
    held_.pop_front();
    const double seconds = std::chrono::duration<double>(now - part.since).count();
    if (part.bytes > 0 && seconds > 0) linkRate_ = Average(linkRate_, double(part.bytes) / seconds, kLinkWeight);
    const std::size_t next = std::size_t(lanes_) - 1;
    if (held_.size() > next) held_[next].since = std::max(held_[next].since, now);
}

double LevelChooser::Cost(int level) const {
    if (cost_[std::size_t(level)] > 0) return cost_[std::size_t(level)];
    return level > base_ ? UnmeasuredCostFactor(level) * Cost(level - 1) : 0;
}

double LevelChooser::LinkRate(Clock::time_point now) const {
    if (held_.empty()) return linkRate_;
    // The part on the link, not sent yet after `elapsed`: the link carries at
    // most its size in that time.
    const double elapsed = std::chrono::duration<double>(now - held_.front().since).count();
    const double bound = elapsed > 0 && held_.front().bytes > 0 ? double(held_.front().bytes) / elapsed : 0;
    if (linkRate_ > 0 && bound > 0) return std::min(linkRate_, bound);
    return linkRate_ > 0 ? linkRate_ : bound;
}

double LevelChooser::Lead(Clock::time_point now, double rate) const {
    double bytes = 0;
    for (const std::int64_t q : queued_) bytes += double(q);
    for (std::size_t i = 0; i < held_.size(); ++i) {
        double left = double(held_[i].bytes);
        if (i < std::size_t(lanes_)) left -= rate * std::chrono::duration<double>(now - held_[i].since).count();
        bytes += std::max(left, 0.0);
    }
    // Every lane carries its share while there is enough for all of them.
    const std::size_t ready = queued_.size() + held_.size();
    return bytes / (rate * double(std::clamp<std::size_t>(ready, 1, std::size_t(lanes_))));
}

int LevelChooser::NextBlockLevel() {
    const Clock::time_point now = now_();
    std::lock_guard lock(mutex_);
    int allowed = base_;
    // Nothing to go on while nothing is ready for the reader (it waits),
    // before the link and the workers were measured, and for a run of one
    // part.
    const double rate = LinkRate(now);
    if ((!queued_.empty() || !held_.empty()) && rate > 0 && ratio_ > 0 && cost_[std::size_t(base_)] > 0 &&
        partBytes_ > 0) {
        const double lead = Lead(now, rate);
        const double partInput = double(partBytes_) * ratio_;
        while (allowed < top_ && kLeadMargin * partInput * Cost(allowed + 1) / workers_ <= lead) ++allowed;
    }
    level_ = allowed > level_ ? level_ + 1 : allowed;
    return level_;
}

void LevelChooser::BlockDeflated(int level, std::int64_t inputBytes, std::int64_t outputBytes, double seconds) {
    if (inputBytes <= 0 || outputBytes <= 0 || seconds <= 0) return;
    std::lock_guard lock(mutex_);
    const std::size_t l = std::size_t(std::clamp(level, 0, kMaxDeflateLevel));
    cost_[l] = Average(cost_[l], seconds / double(inputBytes), kBlockWeight);
    ratio_ = Average(ratio_, double(inputBytes) / double(outputBytes), kBlockWeight);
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
