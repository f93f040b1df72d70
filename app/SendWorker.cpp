/*
 * Runs tasks one after another on its own thread, by queueing them to an object that lives there.
 * Stop() must be called from another thread, since it blocks until this one has ended.
 */
#include "app/SendWorker.h"

#include <QCoreApplication>

SendWorker::SendWorker() {
    thread_.setObjectName(QStringLiteral("kwupload-envio"));
    context_ = new QObject;
    context_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
    thread_.start();
}

SendWorker::~SendWorker() {
    Stop();
    for (QObject* o : adopted_) delete o;
}

void SendWorker::Run(std::function<void()> task) {
    if (stopped_) return;
    ++pending_;
    QMetaObject::invokeMethod(
        context_,
        [this, task = std::move(task)] {
            task();
            --pending_;
        },
        Qt::QueuedConnection);
}

void SendWorker::Stop() {
    if (stopped_) return;
    stopped_ = true;
    ending = true;
    cancel = true;
    stop = true;
    // The adopted objects come back to the thread that deletes them.
    QThread* home = QThread::currentThread();
    // An object can only be moved away by the thread it lives on. This call queues behind the
    // tasks already given, so they return first.
    QMetaObject::invokeMethod(
        context_,
        [this, home] {
            for (QObject* o : adopted_) o->moveToThread(home);
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}
