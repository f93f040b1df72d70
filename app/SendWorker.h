#pragma once
// The thread a send runs on. The window hands it whole tasks (the send with
// its identity lookup, the start-up connection to the customer's database)
// and goes on answering; a task hands what the window must show back to the
// window's thread (TfrmPrincipal::RepassaAJanela), so the window sees the
// send's events in the order they happened. Nothing on this thread touches a
// widget.
//
// A send is stopped by two flags that the window sets: `cancel`, which the
// send's steps check between their waits, and `stop`, which the FTP session
// checks inside its own waits (the send clears `stop` again to take back
// from the server what it put there). `error` is the send's own record of a
// failure, for its decisions; the window's FErro mirrors it at the end.

#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <vector>

class SendWorker {
public:
    SendWorker();
    // Stop(), then deletes the objects it adopted.
    ~SendWorker();
    SendWorker(const SendWorker&) = delete;
    SendWorker& operator=(const SendWorker&) = delete;

    // Runs task on the worker's thread, after the tasks given before.
    void Run(std::function<void()> task);
    // Makes an object created without a parent the worker's: it lives on the
    // worker's thread and goes with the worker.
    template <class T>
    T* Adopt(T* object) {
        object->moveToThread(&thread_);
        adopted_.push_back(object);
        return object;
    }
    // Raises both flags, lets the task under way return, ends the thread and
    // waits for it. Further tasks are not run.
    void Stop();
    // Whether the caller runs on the worker's thread.
    bool OnThread() const { return QThread::currentThread() == &thread_; }
    // Whether a task was handed over and has not returned yet.
    bool Busy() const { return pending_.load() > 0; }

    std::atomic<bool> cancel{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> error{false};
    // Raised by Stop() alone: a task that waits for the window's thread
    // gives up, since that thread now waits for the task.
    std::atomic<bool> ending{false};

private:
    QThread thread_;
    QObject* context_ = nullptr;  // lives on thread_: queued tasks run there
    std::vector<QObject*> adopted_;
    std::atomic<int> pending_{0};
    bool stopped_ = false;
};
