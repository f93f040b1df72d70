#include "platform/zip/BackgroundZip.h"

#include <algorithm>

#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"
#include "platform/zip/DeflateBlocks.h"

#include <QFileInfo>

#include <chrono>

namespace kw::platform::zip {

namespace {

// Thrown from the writer's own notifications to stop it: the writer then
// removes what it has not handed over, as for any failure.
struct Cancelled {};

// Marks the reader's thread as inside a notification, also when it raises.
class Delivering {
public:
    explicit Delivering(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~Delivering() { flag_ = old_; }
    Delivering(const Delivering&) = delete;
    Delivering& operator=(const Delivering&) = delete;

private:
    bool& flag_;
    bool old_;
};

}  // namespace

BackgroundZip::BackgroundZip(SplitZipWriter& writer, int maxWaiting, LevelChooser::Now now)
    : writer_(writer), maxWaiting_(maxWaiting > 0 ? maxWaiting : 1), chooser_(std::move(now)) {}

BackgroundZip::~BackgroundZip() {
    Cancel();
    DeleteUntakenParts();
}

void BackgroundZip::Start(const SplitZipSettings& settings, const QStringList& files) {
    Cancel();
    DeleteUntakenParts();
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
        outstanding_ = 0;
        cancelled_ = finished_ = wakePending_ = false;
        ended_ = Next::Pending;
        error_.clear();
        parts_.clear();
    }
    // Above the configured level only when it is 9 or more: a lower one was
    // chosen for speed. The workers are those the writer starts.
    const int level = std::clamp(settings.level, 0, kMaxDeflateLevel);
    const int workers = settings.threads > 0 ? settings.threads : int(std::thread::hardware_concurrency());
    chooser_.Reset(level, level >= 9 ? kMaxDeflateLevel : level, workers, settings.maxPartSize);
    // The writer's notifications go through the queue for this run; the
    // ones it had are called on the reader's thread.
    progress_ = writer_.onProgress;
    message_ = writer_.onMessage;
    const auto written = writer_.onPartWritten;
    writer_.onProgress = [this](const Progress& p) {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) throw Cancelled{};
        }
        Event e;
        e.progress = p;
        Queue(std::move(e));
    };
    writer_.onMessage = [this](int code, const QString& text) {
        Event e;
        e.kind = Event::Kind::Message;
        e.code = code;
        e.text = text;
        Queue(std::move(e));
    };
    writer_.onPartWritten = [this, written](const QString& part) {
        if (written) written(part);
        Event e;
        e.kind = Event::Kind::Part;
        e.text = part;
        // Counted before the reader can take it.
        chooser_.PartQueued(QFileInfo(part).size());
        Queue(std::move(e));
        std::unique_lock lock(mutex_);
        ++outstanding_;
        changed_.wait(lock, [this] { return cancelled_ || outstanding_ <= maxWaiting_; });
        // The part is queued: from here on it is the reader's.
        if (cancelled_) throw Cancelled{};
    };
    const auto chooser = writer_.levelChooser;
    writer_.levelChooser = &chooser_;
    std::lock_guard joining(joinMutex_);
    thread_ = std::thread([this, settings, files, written, chooser] {
        Run(settings, files);
        writer_.onProgress = progress_;
        writer_.onMessage = message_;
        writer_.onPartWritten = written;
        writer_.levelChooser = chooser;
        std::lock_guard lock(mutex_);
        finished_ = true;
    });
}

void BackgroundZip::Run(SplitZipSettings settings, QStringList files) {
    Event end;
    end.kind = Event::Kind::Finished;
    QStringList parts;
    try {
        parts = writer_.Write(settings, files);
    } catch (const Cancelled&) {
        end.kind = Event::Kind::Failed;
        end.text = QStringLiteral("Compactação interrompida");
    } catch (const std::exception& e) {
        end.kind = Event::Kind::Failed;
        end.text = ExceptionMessage(e);
    }
    {
        std::lock_guard lock(mutex_);
        error_ = end.text;
        parts_ = parts;
    }
    Queue(std::move(end));
}

void BackgroundZip::Queue(Event event) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        Event* last = queue_.empty() ? nullptr : &queue_.back();
        // Steps of one item in a row are one step while the reader is behind.
        if (last && last->kind == Event::Kind::Progress && event.kind == Event::Kind::Progress &&
            last->progress.kind == ProgressKind::Step && event.progress.kind == ProgressKind::Step &&
            last->progress.itemNumber == event.progress.itemNumber) {
            last->progress.bytes += event.progress.bytes;
        } else {
            queue_.push_back(std::move(event));
        }
        wake = !wakePending_;
        wakePending_ = true;
    }
    changed_.notify_all();
    if (wake && onQueued) onQueued();
}

bool BackgroundZip::Front(std::unique_lock<std::mutex>& lock) {
    wakePending_ = false;
    bool failed = false;
    for (const Event& e : queue_) failed = failed || e.kind == Event::Kind::Failed;
    if (failed) {
        // The set can never be whole: its parts not yet taken go.
        QStringList dropped;
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (it->kind == Event::Kind::Part) {
                dropped << it->text;
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
        if (!dropped.isEmpty()) {
            lock.unlock();
            for (const QString& part : dropped) fs::DeleteFile(part);
            lock.lock();
        }
    }
    return !queue_.empty();
}

BackgroundZip::Next BackgroundZip::TakePart(QString& part, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (ended_ != Next::Pending) return ended_;
        if (!Front(lock)) {
            if (!changed_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return Next::Pending;
            continue;
        }
        Event e = std::move(queue_.front());
        queue_.pop_front();
        switch (e.kind) {
            case Event::Kind::Part:
                chooser_.PartTaken();
                part = e.text;
                return Next::Part;
            case Event::Kind::Finished:
                ended_ = Next::Finished;
                return ended_;
            case Event::Kind::Failed:
                ended_ = Next::Failed;
                return ended_;
            case Event::Kind::Progress:
            case Event::Kind::Message: {
                lock.unlock();
                {
                    const Delivering inside(delivering_);
                    if (e.kind == Event::Kind::Progress) {
                        if (progress_) progress_(e.progress);
                    } else if (message_) {
                        message_(e.code, e.text);
                    }
                }
                lock.lock();
                break;
            }
        }
    }
}

void BackgroundZip::Deliver() {
    if (delivering_) return;
    const Delivering inside(delivering_);
    std::unique_lock lock(mutex_);
    if (!Front(lock)) return;
    // Also the notifications behind a part that waits to be taken: a reader
    // busy with one part sees the packing of the next ones as it happens.
    // The parts keep their places; the end and a failure wait for TakePart.
    for (;;) {
        const auto it = std::find_if(queue_.begin(), queue_.end(),
                                     [](const Event& e) { return e.kind != Event::Kind::Part; });
        if (it == queue_.end() || (it->kind != Event::Kind::Progress && it->kind != Event::Kind::Message)) break;
        Event e = std::move(*it);
        queue_.erase(it);
        lock.unlock();
        if (e.kind == Event::Kind::Progress) {
            if (progress_) progress_(e.progress);
        } else if (message_) {
            message_(e.code, e.text);
        }
        lock.lock();
    }
}

void BackgroundZip::PartDone() {
    std::lock_guard lock(mutex_);
    if (outstanding_ > 0) --outstanding_;
    chooser_.PartDone();
    changed_.notify_all();
}

void BackgroundZip::Cancel() {
    {
        std::lock_guard lock(mutex_);
        if (!finished_) cancelled_ = true;
        changed_.notify_all();
    }
    // The first caller joins the thread; any other waits here until it has,
    // then finds nothing left to join.
    std::lock_guard joining(joinMutex_);
    if (thread_.joinable()) thread_.join();
}

void BackgroundZip::DeleteUntakenParts() {
    std::lock_guard lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (it->kind == Event::Kind::Part) {
            fs::DeleteFile(it->text);
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
}

QString BackgroundZip::Error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

QStringList BackgroundZip::Parts() const {
    std::lock_guard lock(mutex_);
    return parts_;
}

std::map<int, std::int64_t> BackgroundZip::BytesByLevel() const { return chooser_.BytesByLevel(); }

}  // namespace kw::platform::zip
