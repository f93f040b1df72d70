#pragma once
// Inside the FTP client (not for use outside platform/inet): the libcurl
// handles of one connection and the state of the operation under way
// (FtpConnection::Impl). Its pieces live by concern: FtpConnection.cpp
// (control connection, commands and replies), FtpTransfer.cpp (data
// connection, retry, resume), FtpListing.cpp, FtpProxy.cpp, FtpErrors.cpp.

#include "platform/inet/FtpSession.h"

#include <curl/curl.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace kw::platform::inet {

namespace detail {

// Whether a name holds a CR, LF or NUL: it would end the command early.
bool HasLineBreak(const QString& s);

}  // namespace detail

struct FtpConnection::Impl {
    enum class Mode { Command, Listing, Upload, Download };

    using Clock = std::chrono::steady_clock;

    SessionOptions options;
    QByteArray baseUrl;  // "ftp://host:port/"
    QByteArray user, password;
    QByteArray proxyUrl, proxyUser, proxyPassword;
    QByteArray caFile;

    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* quote = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};

    // The operation under way.
    Mode mode = Mode::Command;
    bool attached = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    bool started = false;  // a 1xx reply opened the data transfer
    int lastReplyCode = 0;
    QByteArray lastReply;
    // The commands sent in this operation, each with its final reply (empty
    // while none came); a reply that answers no command (a greeting) has an
    // empty command. Replies are matched to the command that caused them,
    // never by their position: the "421" with which a server answers the
    // QUIT of a connection it had already dropped can come at any time.
    struct Exchange {
        QByteArray command;
        QByteArray reply;
    };
    QList<Exchange> exchanges;
    QList<QByteArray> lines;    // every line the server sent in this operation
    Clock::time_point lastProgress;
    FtpRemoteFile* active = nullptr;
    std::int64_t transferred = 0;
    long greetings = 0;  // 220 replies: new control connections
    long greetingsAtAttach = 0;
    bool serverClosing = false;                  // a 421 came: the server is closing the connection
    bool greeted = false;                        // a server greeting came in this operation
    curl_socket_t lastSocket = CURL_SOCKET_BAD;  // control connection left by the last operation

    // Upload: bytes handed over by Write, gathered into blocks of the size
    // libcurl sends at once (fewer, larger sends than the caller's blocks);
    // libcurl's own upload buffer has the same size, so that one read
    // callback hands it a whole block.
    static constexpr std::size_t kSendBlock = 1024 * 1024;
    std::vector<char> sendBuf = std::vector<char>(kSendBlock);
    std::size_t sendLen = 0;
    std::size_t sendPos = 0;
    bool eof = false;
    bool sendPaused = false;
    std::int64_t resumeFrom = 0;  // an upload appended from this offset

    // Upload: the data connection's socket (the last socket opened in the
    // operation), and its send queue as last seen. When libcurl closes it,
    // it is only shut down for writing and kept until the operation ends, so
    // that the bytes still draining from its queue show as progress.
    curl_socket_t dataSocket = CURL_SOCKET_BAD;
    curl_socket_t keptSocket = CURL_SOCKET_BAD;
    int queued = -1;
    bool stalled = false;  // OnProgress ended the transfer

    // Upload: the end of the data is held back until the server has taken
    // every byte (Drain), so that the wait for the send queue to empty runs
    // in Drive. The final reply is then awaited with libcurl on a helper
    // thread (DriveAside), and so is the answer to QUIT (Disconnect): libcurl
    // waits for them inside one call. Meanwhile this thread reads only what
    // is below: whether the helper runs, what the server had taken when it
    // started, and the sockets that a stop shuts down (guarded by
    // socketsMutex; OnCloseSocket forgets a closed one).
    std::atomic<bool> aside{false};
    std::atomic<bool> interrupted{false};  // a stop (or onWait's exception) ended the helper's wait
    std::int64_t acknowledgedAside = 0;
    // Every socket libcurl has opened and not closed yet (control and data
    // connections): what an interruption shuts down.
    std::mutex socketsMutex;
    std::vector<curl_socket_t> openSockets;

    // onWait: when it was last called (the caller's thread only).
    Clock::time_point lastWait;

    // Download: one block received from libcurl, served to Read.
    std::vector<char> staging = std::vector<char>(CURL_MAX_WRITE_SIZE);
    std::size_t stagingLen = 0;
    std::size_t stagingPos = 0;
    bool recvPaused = false;

    // Listing text.
    QByteArray listing;

    ~Impl();

    std::chrono::seconds Timeout() const { return std::chrono::seconds(std::max(1, options.timeoutSeconds)); }
    bool StopRequested() const { return options.stop && options.stop->load(std::memory_order_relaxed); }
    bool Stopped() const { return StopRequested() || interrupted.load(std::memory_order_relaxed); }

    // ---- libcurl callbacks

    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static int OnDebug(CURL* /*easy*/, curl_infotype type, char* data, size_t size, void* user);
    static int OnSocketOptions(void* user, curl_socket_t fd, curlsocktype /*purpose*/);
    static int OnCloseSocket(void* user, curl_socket_t fd);

    // The source is positioned by the caller (Write hands the bytes from
    // the resume offset on).
    static int OnSeek(void* /*user*/, curl_off_t /*offset*/, int /*origin*/) { return CURL_SEEKFUNC_OK; }
    static size_t OnRead(char* buffer, size_t size, size_t count, void* user);
    static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static size_t OnWrite(char* data, size_t size, size_t count, void* user);
    void ReleaseKeptSocket();
    // Detach for an upload that did not end well: its data connection is
    // reset, so that what still waits in its send queue is dropped, not
    // trickled to the server after the transfer was given up (where it
    // would hold a slow server's attention from the commands that follow).
    void DetachDroppingUpload();
    void WatchSendQueue();
    curl_socket_t UploadSocket() const { return keptSocket != CURL_SOCKET_BAD ? keptSocket : dataSocket; }
    std::int64_t AcknowledgedNow();

    // ---- one operation

    void Prepare(Mode m, const QString& cwd);
    static bool HasInput(curl_socket_t fd);
    bool Retryable() const;
    void Retry();
    void ResetState();
    void SetOptions(const QString& cwd);
    void AddQuote(const QString& command);
    void SetPath(const QString& path);
    void Attach();
    void Detach();
    void ReadMessages();

    // Runs libcurl until ready() or the end of the transfer, calling onWait
    // (on the caller's thread) and checking the stop flag every
    // kWaitIntervalMs at most. A wait of Timeout() without any progress ends
    // the transfer as timed out. pollMs: the longest sleep between two looks
    // at libcurl and ready().
    template <class Ready>
    void Drive(Ready ready, int pollMs = kWaitIntervalMs) {
        lastProgress = Clock::now();
        for (;;) {
            if (Stopped()) {
                Finish(CURLE_ABORTED_BY_CALLBACK, "interrompido a pedido");
                return;
            }
            int running = 0;
            const CURLMcode mc = curl_multi_perform(multi, &running);
            ReadMessages();
            if (done || ready()) return;
            if (serverClosing) {
                Finish(CURLE_RECV_ERROR, "the server closed the control connection");
                return;
            }
            if (mc != CURLM_OK) {
                Finish(CURLE_RECV_ERROR, curl_multi_strerror(mc));
                return;
            }
            WatchSendQueue();
            if (Clock::now() - lastProgress > Timeout()) {
                Finish(CURLE_OPERATION_TIMEDOUT, "no progress within the time limit");
                return;
            }
            curl_multi_poll(multi, nullptr, 0, std::min(pollMs, kWaitIntervalMs), nullptr);
            CallOnWait();
        }
    }
    // Calls onWait when kWaitIntervalMs have passed since the last call (not
    // on the helper thread); its time is no wait for the server. What it
    // throws ends the operation and goes on.
    void CallOnWait();
    // Upload: hands libcurl every byte gathered and waits until the server
    // has taken them all, or said something on the control connection.
    void Drain();
    // Runs work (libcurl) on a helper thread while this thread calls onWait
    // every kWaitIntervalMs and watches the stop flag, which shuts the
    // sockets down (Interrupt): for the waits that libcurl spends inside one
    // call. True when it was interrupted. See aside.
    bool RunAside(const std::function<void()>& work);
    // Drive(until the end) aside, for the final reply of an upload.
    void DriveAside();
    void Interrupt();
    bool OtherSocketHasInput();

    void Finish(CURLcode code, const char* text);
    bool Flush();
    bool Run();
    QList<QByteArray> RunCommands(const QStringList& commands);

    static bool Positive(const QByteArray& reply) { return reply.startsWith('2'); }
    void Refused(const QByteArray& reply);
    long NumConnects();
    bool ProxyFailed() const;
    FtpError Error() const;
};

}  // namespace kw::platform::inet
