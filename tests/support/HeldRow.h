#pragma once
// A row of KW_VERSOES held by another attachment's open transaction.

#include "tests/support/FirebirdFixture.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <dlfcn.h>
#include <ibase.h>

namespace kw::test {

// The row of KW_VERSOES of one program changed by an open transaction of another
// attachment, as a workstation's unfinished change holds it: a change of the
// row waits until it ends. Rolled back by Release(), or by itself after
// `bound`, so that a window that waits on it cannot hold the test for ever.
// The client library is the system's, opened as the program's connections
// open it (linking it would put its symbols before those of the copy the
// window loads).
class HeldRow {
public:
    HeldRow(int software, std::chrono::milliseconds bound) {
        void* lib = ::dlopen("libfbclient.so.2", RTLD_NOW | RTLD_LOCAL);
        const auto fn = [lib](auto& f, const char* name) {
            f = lib ? reinterpret_cast<std::remove_reference_t<decltype(f)>>(::dlsym(lib, name)) : nullptr;
            return f != nullptr;
        };
        if (!fn(attach_, "isc_attach_database") || !fn(start_, "isc_start_transaction") ||
            !fn(execute_, "isc_dsql_execute_immediate") || !fn(rollback_, "isc_rollback_transaction") ||
            !fn(detach_, "isc_detach_database") || !fn(interpret_, "fb_interpret")) {
            error_ = QStringLiteral("libfbclient.so.2 could not be opened");
            return;
        }
        const auto& fb = Firebird();
        QByteArray dpb(1, char(isc_dpb_version1));
        const std::pair<char, QByteArray> login[] = {{isc_dpb_user_name, fb.user.toUtf8()},
                                                     {isc_dpb_password, fb.password.toUtf8()}};
        for (const auto& [tag, value] : login) dpb += tag + QByteArray(1, char(value.size())) + value;
        const QByteArray name = fb.DatabaseText().toUtf8();
        static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                                   isc_tpb_nowait};
        const QByteArray sql =
            QStringLiteral("UPDATE KW_VERSOES SET VERSAO = VERSAO WHERE SOFTWARE = %1").arg(software).toLatin1();
        ISC_STATUS_ARRAY st{};
        if (attach_(st, 0, name.constData(), &db_, short(dpb.size()), dpb.constData()) ||
            start_(st, &tr_, 1, &db_, short(sizeof tpb), tpb) ||
            execute_(st, &db_, &tr_, 0, sql.constData(), 3, nullptr)) {
            char text[512];
            const ISC_STATUS* next = st;
            while (interpret_(text, sizeof text, &next) > 0) error_ += QString::fromUtf8(text) + ' ';
        }
        watchdog_ = std::thread([this, bound] {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, bound, [this] { return released_; });
            ISC_STATUS_ARRAY end{};
            if (tr_) rollback_(end, &tr_);
            if (db_) detach_(end, &db_);
        });
    }
    ~HeldRow() { Release(); }
    HeldRow(const HeldRow&) = delete;
    HeldRow& operator=(const HeldRow&) = delete;

    // Why the row could not be taken; empty when it is held.
    const QString& Error() const { return error_; }
    void Release() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_one();
        if (watchdog_.joinable()) watchdog_.join();
    }

private:
    decltype(&::isc_attach_database) attach_ = nullptr;
    decltype(&::isc_start_transaction) start_ = nullptr;
    decltype(&::isc_dsql_execute_immediate) execute_ = nullptr;
    decltype(&::isc_rollback_transaction) rollback_ = nullptr;
    decltype(&::isc_detach_database) detach_ = nullptr;
    decltype(&::fb_interpret) interpret_ = nullptr;
    isc_db_handle db_ = 0;
    isc_tr_handle tr_ = 0;
    QString error_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
    std::thread watchdog_;
};

}  // namespace kw::test
