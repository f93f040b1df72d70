// Transfers: the data connection of an upload (its send queue watched as
// progress) or a download, the retry of an operation on a control
// connection the server had given up, resuming an upload (APPE), and the
// remote file that moves the blocks.
#include "platform/inet/FtpInternal.h"

#include <curl/curl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace kw::platform::inet {

using namespace detail;

int FtpConnection::Impl::OnSocketOptions(void* user, curl_socket_t fd, curlsocktype /*purpose*/) {
    auto* self = static_cast<Impl*>(user);
    if (self->mode == Mode::Upload) {
        self->dataSocket = fd;
        self->queued = -1;
    }
    std::lock_guard<std::mutex> lock(self->socketsMutex);
    self->openSockets.push_back(fd);
    return CURL_SOCKOPT_OK;
}

int FtpConnection::Impl::OnCloseSocket(void* user, curl_socket_t fd) {
    auto* self = static_cast<Impl*>(user);
    {
        // Out of an interruption's reach before the number can be reused.
        std::lock_guard<std::mutex> lock(self->socketsMutex);
        auto& open = self->openSockets;
        open.erase(std::remove(open.begin(), open.end(), fd), open.end());
    }
    if (self->mode == Mode::Upload && fd == self->dataSocket && self->keptSocket == CURL_SOCKET_BAD) {
        // The peer sees the end of the data as with close(); the queue
        // stays readable.
        ::shutdown(fd, SHUT_WR);
        self->keptSocket = fd;
        self->dataSocket = CURL_SOCKET_BAD;
        return 0;
    }
    if (fd == self->dataSocket) self->dataSocket = CURL_SOCKET_BAD;
    return ::close(fd);
}

void FtpConnection::Impl::DetachDroppingUpload() {
    const curl_socket_t fd = UploadSocket();
    if (fd != CURL_SOCKET_BAD) {
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    // libcurl's close keeps the data socket (OnCloseSocket): it goes now.
    Detach();
    ReleaseKeptSocket();
}

void FtpConnection::Impl::ReleaseKeptSocket() {
    if (keptSocket != CURL_SOCKET_BAD) ::close(keptSocket);
    keptSocket = CURL_SOCKET_BAD;
}

// Upload: bytes leaving the data connection's send queue are progress.
void FtpConnection::Impl::WatchSendQueue() {
    const curl_socket_t fd = keptSocket != CURL_SOCKET_BAD ? keptSocket : dataSocket;
    if (mode != Mode::Upload || fd == CURL_SOCKET_BAD) return;
    int n = 0;
    if (::ioctl(fd, SIOCOUTQ, &n) != 0) return;
    if (queued >= 0 && n < queued) lastProgress = Clock::now();
    queued = n;
}

size_t FtpConnection::Impl::OnRead(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t room = size * count;
    self->lastProgress = Clock::now();
    if (self->sendPos < self->sendLen) {
        const size_t k = std::min(room, self->sendLen - self->sendPos);
        std::memcpy(buffer, self->sendBuf.data() + self->sendPos, k);
        self->sendPos += k;
        return k;
    }
    if (self->eof) return 0;
    self->sendPaused = true;
    return CURL_READFUNC_PAUSE;
}

// libcurl waits inside one call for a transfer's final reply, and for
// the answer to QUIT when it closes a connection, calling this about once
// a second meanwhile: a stop ends such a wait, and an upload's ends (as
// timed out) when it goes Timeout() without progress.
int FtpConnection::Impl::OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<Impl*>(user);
    if (self->Stopped()) return 1;
    if (self->mode != Mode::Upload) return 0;
    self->WatchSendQueue();
    if (Clock::now() - self->lastProgress <= self->Timeout()) return 0;
    self->stalled = true;
    return 1;
}

size_t FtpConnection::Impl::OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t n = size * count;
    self->lastProgress = Clock::now();
    if (self->mode == Mode::Listing) {
        self->listing.append(data, static_cast<int>(n));
        return n;
    }
    if (self->stagingPos < self->stagingLen) {
        self->recvPaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (n > self->staging.size()) self->staging.resize(n);
    std::memcpy(self->staging.data(), data, n);
    self->stagingLen = n;
    self->stagingPos = 0;
    return n;
}

void FtpConnection::Impl::CallOnWait() {
    if (!options.onWait || aside.load()) return;
    const Clock::time_point before = Clock::now();
    if (before - lastWait < std::chrono::milliseconds(kWaitIntervalMs)) return;
    try {
        options.onWait();
    } catch (...) {
        Finish(CURLE_ABORTED_BY_CALLBACK, "interrompido");
        throw;
    }
    lastWait = Clock::now();
    lastProgress += lastWait - before;
}

// Whether a socket of libcurl's other than the upload's data connection (the
// control connection) has something to read: the server spoke or hung up.
bool FtpConnection::Impl::OtherSocketHasInput() {
    std::lock_guard<std::mutex> lock(socketsMutex);
    for (const curl_socket_t fd : openSockets)
        if (fd != dataSocket && fd != keptSocket && HasInput(fd)) return true;
    return false;
}

void FtpConnection::Impl::Drain() {
    if (sendPaused && sendPos < sendLen) {
        sendPaused = false;
        curl_easy_pause(easy, CURLPAUSE_CONT);
    }
    // libcurl asks for more (and is paused) once it has sent all it had.
    // Nothing wakes the wait when the queue empties: looked at often.
    Drive(
        [this] {
            if (!sendPaused || sendPos < sendLen) return false;
            const curl_socket_t fd = UploadSocket();
            int n = 0;
            if (fd == CURL_SOCKET_BAD || ::ioctl(fd, SIOCOUTQ, &n) != 0 || n <= 0) return true;
            return OtherSocketHasInput();
        },
        10);
}

void FtpConnection::Impl::Interrupt() {
    interrupted = true;
    std::lock_guard<std::mutex> lock(socketsMutex);
    for (const curl_socket_t fd : openSockets) ::shutdown(fd, SHUT_RDWR);
}

bool FtpConnection::Impl::RunAside(const std::function<void()>& work) {
    if (!options.onWait && !options.stop) {
        work();
        return false;
    }
    interrupted = false;
    aside = true;
    if (StopRequested()) Interrupt();
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> finished{false};  // atomic too: thread checkers miss the lock of a timed wait
    std::thread helper;
    try {
        helper = std::thread([&] {
            work();
            std::lock_guard<std::mutex> lock(m);
            finished = true;
            cv.notify_one();
        });
    } catch (const std::system_error&) {  // no thread to be had: the wait runs here
        aside = false;
        work();
        return interrupted.exchange(false);
    }
    // This thread keeps the wait's duties; an interruption shuts the
    // sockets down, which ends libcurl's wait at once.
    std::exception_ptr failure;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m);
            if (cv.wait_for(lock, std::chrono::milliseconds(kWaitIntervalMs), [&] { return finished.load(); })) break;
        }
        if (options.onWait && !failure) {
            try {
                options.onWait();
            } catch (...) {
                failure = std::current_exception();
                Interrupt();
            }
        }
        if (StopRequested() && !interrupted) Interrupt();
    }
    helper.join();
    aside = false;
    lastWait = Clock::now();
    const bool cut = interrupted.exchange(false);
    if (failure) {
        if (!done || result != CURLE_OK) {
            done = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            std::snprintf(errbuf, sizeof errbuf, "%s", "interrompido");
        }
        std::rethrow_exception(failure);
    }
    return cut;
}

void FtpConnection::Impl::DriveAside() {
    acknowledgedAside = AcknowledgedNow();
    if (RunAside([this] { Drive([] { return false; }); }) && result != CURLE_OK) {
        result = CURLE_ABORTED_BY_CALLBACK;
        std::snprintf(errbuf, sizeof errbuf, "%s", "interrompido a pedido");
    }
}

// Upload: what libcurl has sent less what still waits in the send queue.
std::int64_t FtpConnection::Impl::AcknowledgedNow() {
    curl_off_t sent = 0;
    if (curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK || sent < 0) return 0;
    const curl_socket_t fd = UploadSocket();
    int n = 0;
    if (fd == CURL_SOCKET_BAD || ::ioctl(fd, SIOCOUTQ, &n) != 0 || n < 0) n = 0;
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(sent) - n);
}

// After a failed attempt on a reused control connection that the server
// had given up, before anything was transferred: the same operation
// once more, on a new connection.
bool FtpConnection::Impl::Retryable() const {
    if (started || greetings != greetingsAtAttach) return false;
    switch (result) {
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_OPERATION_TIMEDOUT:
            return serverClosing || result != CURLE_OPERATION_TIMEDOUT;
        default:
            return serverClosing;
    }
}

void FtpConnection::Impl::Retry() {
    ResetState();
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
}

// Upload: hands every gathered byte to libcurl; false when the transfer
// ended first.
bool FtpConnection::Impl::Flush() {
    if (sendPos < sendLen && !done) {
        if (sendPaused) {
            sendPaused = false;
            curl_easy_pause(easy, CURLPAUSE_CONT);
        }
        Drive([this] { return sendPos == sendLen; });
    }
    const bool all = sendPos == sendLen;
    sendLen = sendPos = 0;
    return all && !done;
}

std::unique_ptr<FtpRemoteFile> FtpConnection::OpenFile(const QString& name, Access access, TransferType type,
                                                       std::int64_t offset) {
    if (impl_->active) impl_->active->Abort();
    if (name.isEmpty() || HasLineBreak(name) || name.endsWith(QLatin1Char('/'))) {
        error_ = FtpError{0, QStringLiteral("nome de arquivo inválido"), 0, {}};
        return nullptr;
    }
    Impl& d = *impl_;
    d.Prepare(access == Access::Write ? Impl::Mode::Upload : Impl::Mode::Download, cwd_);
    d.SetPath(name);
    if (access == Access::Write) {
        curl_easy_setopt(d.easy, CURLOPT_UPLOAD, 1L);
        if (offset > 0) {
            // APPE; libcurl "seeks" the source, which the caller has done.
            curl_easy_setopt(d.easy, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
            curl_easy_setopt(d.easy, CURLOPT_SEEKFUNCTION, &Impl::OnSeek);
            curl_easy_setopt(d.easy, CURLOPT_SEEKDATA, &d);
        }
    }
    if (type == TransferType::Ascii) curl_easy_setopt(d.easy, CURLOPT_TRANSFERTEXT, 1L);
    // Open once the server accepted STOR/RETR (1xx) or, for a tiny download,
    // already finished it.
    for (int attempt = 0;; ++attempt) {
        d.Attach();
        d.Drive([&d] { return d.started; });
        if (!d.done || d.result == CURLE_OK || attempt > 0 || !d.Retryable()) break;
        d.Detach();
        d.Retry();
    }
    connectionsMade_ += d.NumConnects();
    // A download the server accepted is open even when it has already ended
    // badly: what arrived is read first, the failure after it.
    const bool accepted = access == Access::Read && d.started;
    if (d.done && !accepted && (d.result != CURLE_OK || access == Access::Write)) {
        if (d.result == CURLE_OK) d.result = CURLE_UPLOAD_FAILED;
        d.Detach();
        error_ = d.Error();
        return nullptr;
    }
    std::unique_ptr<FtpRemoteFile> file(new FtpRemoteFile(this, access));
    d.active = file.get();
    return file;
}

// ---------------------------------------------------------------- remote file

FtpRemoteFile::FtpRemoteFile(FtpConnection* connection, Access access) : connection_(connection), access_(access) {}

FtpRemoteFile::~FtpRemoteFile() {
    if (!closed_) Close();
}

std::int64_t FtpRemoteFile::Transferred() const {
    return connection_ ? connection_->impl_->transferred : 0;
}

std::int64_t FtpRemoteFile::Acknowledged() const {
    if (!connection_ || access_ != Access::Write) return Transferred();
    auto& d = *connection_->impl_;
    // While libcurl runs on the helper thread it is not asked: what the
    // server had taken when the helper started (it can only be more).
    if (!closed_) acknowledged_ = std::max(acknowledged_, d.aside ? d.acknowledgedAside : d.AcknowledgedNow());
    return acknowledged_;
}

std::size_t FtpRemoteFile::Write(const char* data, std::size_t size) {
    if (closed_ || access_ != Access::Write || size == 0) return 0;
    auto& d = *connection_->impl_;
    std::size_t taken = 0;
    while (taken < size) {
        if (d.sendLen == d.sendBuf.size() && !d.Flush()) break;
        if (d.done) break;  // the transfer has ended: nothing more is taken
        const std::size_t k = std::min(size - taken, d.sendBuf.size() - d.sendLen);
        std::memcpy(d.sendBuf.data() + d.sendLen, data + taken, k);
        d.sendLen += k;
        taken += k;
    }
    d.transferred += static_cast<std::int64_t>(taken);
    if (d.done && d.result != CURLE_OK) error_ = d.Error();
    return taken;
}

char* FtpRemoteFile::Reserve(std::size_t* room) {
    *room = 0;
    if (closed_ || access_ != Access::Write) return nullptr;
    auto& d = *connection_->impl_;
    if (d.sendLen == d.sendBuf.size() && !d.Flush()) {
        if (d.done && d.result != CURLE_OK) error_ = d.Error();
        return nullptr;
    }
    if (d.done) {
        if (d.result != CURLE_OK) error_ = d.Error();
        return nullptr;  // the transfer has ended: nothing more is taken
    }
    *room = d.sendBuf.size() - d.sendLen;
    return d.sendBuf.data() + d.sendLen;
}

void FtpRemoteFile::Commit(std::size_t n) {
    if (closed_ || access_ != Access::Write) return;
    auto& d = *connection_->impl_;
    n = std::min(n, d.sendBuf.size() - d.sendLen);
    d.sendLen += n;
    d.transferred += static_cast<std::int64_t>(n);
}

bool FtpRemoteFile::Read(char* buffer, std::size_t capacity, std::size_t* received) {
    *received = 0;
    if (closed_ || access_ != Access::Read) return false;
    auto& d = *connection_->impl_;
    // Like WinInet's blocking read: fills the buffer unless the file ends
    // (or the transfer fails) first.
    std::size_t got = 0;
    for (;;) {
        if (d.stagingPos < d.stagingLen) {
            const std::size_t k = std::min(capacity - got, d.stagingLen - d.stagingPos);
            std::memcpy(buffer + got, d.staging.data() + d.stagingPos, k);
            d.stagingPos += k;
            got += k;
            d.transferred += static_cast<std::int64_t>(k);
            if (got == capacity) break;
            continue;
        }
        if (d.done) {
            if (d.result == CURLE_OK || got > 0) break;  // a failure shows at the next call
            error_ = d.Error();
            return false;
        }
        d.stagingLen = d.stagingPos = 0;
        if (d.recvPaused) {
            d.recvPaused = false;
            curl_easy_pause(d.easy, CURLPAUSE_CONT);  // may hand the kept block over at once
            if (d.stagingLen > 0) continue;
        }
        d.Drive([&d] { return d.stagingLen > 0; });
    }
    *received = got;
    return true;
}

bool FtpRemoteFile::Close() {
    if (closed_) return ok_;
    auto& d = *connection_->impl_;
    if (access_ == Access::Write && !d.done) {
        // The wait for the server to take the bytes runs here; then the end
        // of the data goes out, and libcurl waits for the final reply.
        d.Drain();
        if (!d.done) {
            d.eof = true;
            if (d.sendPaused) {
                d.sendPaused = false;
                curl_easy_pause(d.easy, CURLPAUSE_CONT);
            }
            d.DriveAside();
        }
    }
    if (d.done) {
        ok_ = d.result == CURLE_OK && d.stagingPos >= d.stagingLen;
        if (d.result != CURLE_OK) error_ = d.Error();
    } else {
        ok_ = false;  // a download not read to its end
        error_ = FtpError{static_cast<int>(CURLE_ABORTED_BY_CALLBACK), QStringLiteral("transfer abandoned"), 0, {}};
    }
    // What the server confirmed it has taken.
    if (access_ == Access::Write)
        acknowledged_ = std::max({acknowledged_, d.AcknowledgedNow(), ok_ ? Transferred() : std::int64_t{0}});
    if (access_ == Access::Write && !ok_)
        d.DetachDroppingUpload();
    else
        d.Detach();
    closed_ = true;
    if (d.active == this) d.active = nullptr;
    return ok_;
}

void FtpRemoteFile::Abort() {
    if (closed_) return;
    auto& d = *connection_->impl_;
    ok_ = d.done && d.result == CURLE_OK && (access_ == Access::Read ? d.stagingPos >= d.stagingLen : true);
    if (access_ == Access::Write && !ok_)
        d.DetachDroppingUpload();
    else
        d.Detach();
    closed_ = true;
    if (d.active == this) d.active = nullptr;
}

}  // namespace kw::platform::inet
