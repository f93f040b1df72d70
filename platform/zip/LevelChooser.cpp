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
// The reader's progress is measured over at least this much time with parts
// on their way before it counts as a sample of the link's speed.
constexpr double kProgressWindowSeconds = 0.5;
// A level whose packing gives out its bytes this many times as fast as the
// measured link sends them keeps ahead of it.
constexpr double kPaceMargin = 1.5;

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
    progress_ = -1;
    measuredRate_ = windowBytes_ = windowSeconds_ = 0;
    takenBytes_ = writtenInput_ = 0;
}

void LevelChooser::SetLanes(int lanes) {
    std::lock_guard lock(mutex_);
    lanes_ = std::max(lanes, 1);
}

void LevelChooser::PartQueued(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::max<std::int64_t>(bytes, 0));
    writtenInput_ = 0;
}

void LevelChooser::PartTaken() {
    const Clock::time_point now = now_();
    std::lock_guard lock(mutex_);
    Held part;
    if (!queued_.empty()) {
        part.bytes = queued_.front();
        queued_.pop_front();
    }
    takenBytes_ += part.bytes;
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

void LevelChooser::LinkProgress(std::int64_t bytes) {
    const Clock::time_point now = now_();
    std::lock_guard lock(mutex_);
    // Only while parts are on their way is the link's pace what moves the
    // count: a reader waiting for the packing tells nothing of its link.
    if (progress_ >= 0 && !held_.empty() && bytes >= progress_) {
        windowBytes_ += double(bytes - progress_);
        windowSeconds_ += std::chrono::duration<double>(now - progressAt_).count();
        if (windowSeconds_ >= kProgressWindowSeconds) {
            measuredRate_ = Average(measuredRate_, windowBytes_ / windowSeconds_, kLinkWeight);
            windowBytes_ = windowSeconds_ = 0;
        }
    }
    progress_ = bytes;
    progressAt_ = now;
}

double LevelChooser::Cost(int level) const {
    if (cost_[std::size_t(level)] > 0) return cost_[std::size_t(level)];
    return level > base_ ? UnmeasuredCostFactor(level) * Cost(level - 1) : 0;
}

double LevelChooser::LinkRate(Clock::time_point now) const {
    if (measuredRate_ > 0) return measuredRate_;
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
    if (measuredRate_ > 0) {
        // The link's own pace, all lanes together: what is ready and not yet
        // taken by the server.
        bytes += double(std::max<std::int64_t>(takenBytes_ - progress_, 0));
        return bytes / rate;
    }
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
        // The input still to go into the part being written (what is
        // written of it is not ready for the link until it is complete).
        const double rest = std::max(partInput - double(writtenInput_) , 0.0);
        const auto allows = [&](int level) {
            const double perInput = Cost(level) / workers_;
            if (measuredRate_ <= 0) return kLeadMargin * partInput * perInput <= lead;
            // On a link measured as it goes: the part being written is
            // complete before the link has sent what is ready, and then
            // either a whole part fits in the lead too, or the packing at
            // that level gives out its bytes faster than the link takes
            // them (by a margin), so that the lead only grows.
            if (kLeadMargin * rest * perInput > lead) return false;
            return kLeadMargin * partInput * perInput <= lead || 1.0 / perInput / ratio_ >= kPaceMargin * rate;
        };
        while (allowed < top_ && allows(allowed + 1)) ++allowed;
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
    writtenInput_ += inputBytes;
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
