#include "platform/zip/BackgroundZip.h"

#include "platform/errors/Errors.h"

#include <chrono>

namespace kw::platform::zip {

namespace {

// Thrown from the writer's own notifications to stop it: the writer then
// removes what it wrote, as for any failure.
struct Cancelled {};

}  // namespace

BackgroundZip::BackgroundZip(SplitZipWriter& writer, int maxWaiting)
    : writer_(writer), maxWaiting_(maxWaiting > 0 ? maxWaiting : 1) {}

BackgroundZip::~BackgroundZip() { Cancel(); }

void BackgroundZip::Start(const SplitZipSettings& settings, const QStringList& files) {
    Cancel();
    {
        std::lock_guard lock(mutex_);
        ready_.clear();
        outstanding_ = 0;
        cancelled_ = finished_ = failed_ = false;
        error_.clear();
        parts_.clear();
    }
    thread_ = std::thread([this, settings, files] { Run(settings, files); });
}

void BackgroundZip::Run(SplitZipSettings settings, QStringList files) {
    // The writer's handlers are wrapped for this run: a cancelled run stops
    // at its next notification, and a complete part is queued for the reader.
    const auto progress = writer_.onProgress;
    const auto written = writer_.onPartWritten;
    const auto stopIfCancelled = [this] {
        std::lock_guard lock(mutex_);
        if (cancelled_) throw Cancelled{};
    };
    writer_.onProgress = [&](const Progress& p) {
        stopIfCancelled();
        if (progress) progress(p);
    };
    writer_.onPartWritten = [&](const QString& part) {
        if (written) written(part);
        std::unique_lock lock(mutex_);
        ready_.push_back(part);
        ++outstanding_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return cancelled_ || outstanding_ <= maxWaiting_; });
        if (cancelled_) throw Cancelled{};
    };
    QStringList parts;
    QString error;
    bool failed = false;
    try {
        parts = writer_.Write(settings, files);
    } catch (const Cancelled&) {
        failed = true;
        error = QStringLiteral("Compactação interrompida");
    } catch (const std::exception& e) {
        failed = true;
        error = ExceptionMessage(e);
    }
    writer_.onProgress = progress;
    writer_.onPartWritten = written;
    std::lock_guard lock(mutex_);
    finished_ = true;
    failed_ = failed;
    error_ = error;
    parts_ = parts;
    if (failed) ready_.clear();  // deleted by the writer
    changed_.notify_all();
}

BackgroundZip::Next BackgroundZip::TakePart(QString& part, int timeoutMs) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [this] { return !ready_.empty() || finished_; });
    if (failed_) return Next::Failed;
    if (!ready_.empty()) {
        part = ready_.front();
        ready_.pop_front();
        return Next::Part;
    }
    return finished_ ? Next::Finished : Next::Pending;
}

void BackgroundZip::PartDone() {
    std::lock_guard lock(mutex_);
    if (outstanding_ > 0) --outstanding_;
    changed_.notify_all();
}

void BackgroundZip::Cancel() {
    {
        std::lock_guard lock(mutex_);
        if (!finished_) cancelled_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

QString BackgroundZip::Error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

QStringList BackgroundZip::Parts() const {
    std::lock_guard lock(mutex_);
    return parts_;
}

}  // namespace kw::platform::zip
