#pragma once
// Runs a split ZIP writer on a thread of its own and hands each part over as
// soon as it is complete, so that a reader (an upload) can take it while the
// next part is being written. The writer is held while `maxWaiting` parts
// wait to be taken or are still in the reader's hands, which bounds the disk
// space a run takes to maxWaiting + 1 parts.
//
// Everything the run produces (progress, messages, a part ready, the end or
// the failure) goes through one queue, in the order it happened, to the
// reader's thread: the writer's own notifications (onProgress, onMessage, as
// set when Start is called) are called by TakePart and Deliver on the thread
// that calls them, never on the writing thread.
//
// A part handed over belongs to the reader: a run that fails or is cancelled
// deletes only what it has not handed over (the part it was writing). The
// reader deletes the parts it took; parts queued but not taken when the run
// failed can never make a whole set, and are deleted as the failure is taken
// (or when this object goes).
//
// The deflate level adapts to the upload (LevelChooser): every block is at
// the configured level while the reader waits for parts, and blocks climb
// towards level 12 while the reader is busy with a part and the packing is
// far enough ahead of its link to hide the higher level's cost. A configured
// level under 9 stays as it is. The archive's bytes thus depend on the
// upload's pace (its contents never).

#include "platform/zip/LevelChooser.h"
#include "platform/zip/SplitZipWriter.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace kw::platform::zip {

class BackgroundZip {
public:
    // `now`: the clock the choice of levels reads (a test gives its own).
    explicit BackgroundZip(SplitZipWriter& writer, int maxWaiting = 2,
                           LevelChooser::Now now = LevelChooser::Clock::now);
    // Cancels a run that is still going, waits for its thread and deletes the
    // parts nobody took.
    ~BackgroundZip();
    BackgroundZip(const BackgroundZip&) = delete;
    BackgroundZip& operator=(const BackgroundZip&) = delete;

    // Called on the writing thread when something is queued and the reader
    // has not been told since its last TakePart or Deliver: a reader busy
    // elsewhere can post itself a call of Deliver. Set it before Start.
    std::function<void()> onQueued;

    // How many parts the reader uploads at the same time (1 by default), for
    // the choice of levels. Set it before Start.
    void SetUploadLanes(int lanes) { chooser_.SetLanes(lanes); }
    // The reader's upload as it goes: every byte of the parts the server has
    // taken so far (for the choice of levels; any thread, often).
    void UploadProgress(std::int64_t bytes) { chooser_.LinkProgress(bytes); }

    void Start(const SplitZipSettings& settings, const QStringList& files);

    enum class Next {
        Part,      // `part` holds the next complete part
        Pending,   // nothing yet within the wait
        Finished,  // the run ended well and every part was taken
        Failed,    // the run failed (Error() says why) or was cancelled
    };
    // Waits at most timeoutMs for the next part, in order (the archive path
    // comes last), delivering the progress and messages queued ahead of it.
    // Once the run has failed, the parts not yet taken are dropped and the
    // failure comes after the notifications that preceded it.
    Next TakePart(QString& part, int timeoutMs);
    // Delivers the progress and messages queued so far, those behind a part
    // that waits to be taken included (the parts keep their places; the
    // end and a failure are left to TakePart), without waiting. Does
    // nothing when called from within a notification it delivers.
    void Deliver();
    // The reader is done with a part it took (sent and deleted): the writer
    // may go on.
    void PartDone();
    // Stops the writer at its next step and waits for its thread; the run
    // then ends as failed. Callable from any thread but the writing one (not
    // from onQueued), from several at once and again after it returned: every
    // call returns once the writing thread has ended, which is joined once.
    void Cancel();
    // The failure's text; empty while none.
    QString Error() const;
    // Every part written, in order, once the run has finished.
    QStringList Parts() const;
    // Input bytes of the deflated entries by the level their blocks were
    // given (blocks that went out stored count under the level they were
    // given; entries stored by extension are not counted). Complete once
    // the run has finished or failed.
    std::map<int, std::int64_t> BytesByLevel() const;

private:
    struct Event {
        enum class Kind { Progress, Message, Part, Finished, Failed };
        Kind kind = Kind::Progress;
        Progress progress;
        int code = 0;
        QString text;  // message, part path or failure
    };

    void Run(SplitZipSettings settings, QStringList files);
    void Queue(Event event);
    // The next event to act on, with the lock held; drops the parts queued
    // ahead of a failure. False when the queue is empty.
    bool Front(std::unique_lock<std::mutex>& lock);
    void DeleteUntakenParts();

    SplitZipWriter& writer_;
    const int maxWaiting_;
    LevelChooser chooser_;
    // The writer's notifications as set at Start, called on the reader's
    // thread.
    std::function<void(const Progress&)> progress_;
    std::function<void(int, const QString&)> message_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Event> queue_;
    int outstanding_ = 0;  // handed over and not yet done with
    bool cancelled_ = false;
    bool finished_ = false;     // the writing thread is done
    bool wakePending_ = false;  // onQueued called, no TakePart or Deliver since
    Next ended_ = Next::Pending;  // Finished or Failed once the reader took it
    QString error_;
    QStringList parts_;
    bool delivering_ = false;  // reader's thread only
    std::mutex joinMutex_;  // held while thread_ is started or joined
    std::thread thread_;
};

}  // namespace kw::platform::zip
