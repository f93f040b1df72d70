#pragma once
// Runs a split ZIP writer on a thread of its own and hands each part over as
// soon as it is complete, so that a reader (an upload) can take it while the
// next part is being written. The writer is held while `maxWaiting` parts
// wait to be taken or are still in the reader's hands, which bounds the disk
// space a run takes to maxWaiting + 1 parts.
//
// The writer's own notifications (onProgress, onMessage) run on the writing
// thread; whoever sets them hands them to its own thread.

#include "platform/zip/SplitZipWriter.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kw::platform::zip {

class BackgroundZip {
public:
    explicit BackgroundZip(SplitZipWriter& writer, int maxWaiting = 2);
    // Cancels a run that is still going and waits for its thread.
    ~BackgroundZip();
    BackgroundZip(const BackgroundZip&) = delete;
    BackgroundZip& operator=(const BackgroundZip&) = delete;

    void Start(const SplitZipSettings& settings, const QStringList& files);

    enum class Next {
        Part,      // `part` holds the next complete part
        Pending,   // nothing yet within the wait
        Finished,  // the run ended well and every part was taken
        Failed,    // the run failed (Error() says why) or was cancelled
    };
    // Waits at most timeoutMs for the next part, in order (the archive path
    // comes last).
    Next TakePart(QString& part, int timeoutMs);
    // The reader is done with a part it took (sent and deleted): the writer
    // may go on.
    void PartDone();
    // Stops the writer at its next step; it deletes every part it wrote.
    // Waits for its thread.
    void Cancel();
    // The failure's text; empty while none.
    QString Error() const;
    // Every part written, in order, once the run has finished.
    QStringList Parts() const;

private:
    void Run(SplitZipSettings settings, QStringList files);

    SplitZipWriter& writer_;
    const int maxWaiting_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QString> ready_;
    int outstanding_ = 0;  // handed over and not yet done with
    bool cancelled_ = false;
    bool finished_ = false;
    bool failed_ = false;
    QString error_;
    QStringList parts_;
    std::thread thread_;
};

}  // namespace kw::platform::zip
