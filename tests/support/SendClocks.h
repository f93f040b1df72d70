#pragma once
// The clocks that name the archives of successive in-process sends (the
// request's `relogio`): each starts ten seconds after the one before and runs
// on from there in step with real time, so that every send has a name of its
// own without waiting for a new second.
//
//   kw::test::SendClocks clocks;
//   w.AjustaPedido = [&clocks](TPedidoDeEnvio& p) { p.relogio = clocks.Next(); };

#include <QDateTime>
#include <QElapsedTimer>

#include <functional>
#include <memory>

namespace kw::test {

class SendClocks {
public:
    // The first clock starts at `first` (today's noon by default: the day
    // folder is today's).
    explicit SendClocks(QDateTime first = QDateTime(QDate::currentDate(), QTime(12, 0, 0)), int stepSeconds = 10)
        : next_(std::move(first)), step_(stepSeconds) {}

    // The clock of the next send; it starts running when first read.
    std::function<QDateTime()> Next() {
        const QDateTime start = next_;
        next_ = next_.addSecs(step_);
        auto since = std::make_shared<QElapsedTimer>();
        return [start, since] {
            if (!since->isValid()) since->start();
            return start.addMSecs(since->elapsed());
        };
    }

private:
    QDateTime next_;
    int step_;
};

}  // namespace kw::test
