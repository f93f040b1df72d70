#pragma once
// An FTP client over libcurl that stands for WinInet's FTP functions, in
// blocking mode:
//
//   FtpSession      InternetOpen       settings: proxy, passive/active, TLS
//   FtpConnection   InternetConnect    one logged-in control connection
//   FtpRemoteFile   FtpOpenFile        one remote file moved in blocks
//
// One control connection per FtpConnection, kept between calls (libcurl's
// connection cache of one multi handle). The current remote folder is the
// server's own, as PWD names it after CWD; it is kept as an absolute path and
// restored before every command, so a connection that libcurl had to open
// again (after the server dropped an idle one) carries on in the same folder.
//
// Everything runs on the caller's thread (but for an upload's final reply and
// the answer to QUIT, which libcurl awaits inside one call: that call runs on
// a helper thread while the caller's thread keeps the wait's duties); a call
// returns when the server has answered, when it failed, when the stop flag
// was raised, or when the wait went TimeoutSeconds without progress. During
// an upload, and while its final reply is awaited, bytes leaving the socket's
// send queue count as progress: a slow server that keeps taking data is
// waited for, a dead one is not. While a call waits, the session's onWait is
// called on the caller's thread about every 100 ms.

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kw::platform::inet {

// Where connections go: straight to the server, or through a proxy.
struct ProxySettings {
    enum class Kind { None, Http, Socks5 };
    static constexpr int kHttpDefaultPort = 3128;
    static constexpr int kSocks5DefaultPort = 1080;
    Kind kind = Kind::None;
    QString host;
    int port = 0;  // given without one: 3128 for HTTP, 1080 for SOCKS5
    QString user;  // empty: no credentials
    QString password;

    // Reads a proxy address: blank means none; "host:port", "host" or
    // "http://host:port" an HTTP proxy (CONNECT tunnel); "socks5://host:port"
    // (or "socks5h://") a SOCKS5 proxy that resolves names itself. nullopt
    // when the text is not such an address. Without a port, HTTP gets 3128
    // and SOCKS5 1080.
    static std::optional<ProxySettings> Parse(const QString& text);
};

struct SessionOptions {
    QString agent;             // kept for the record; FTP has no agent field
    bool passive = true;       // EPSV/PASV; false: PORT/EPRT
    bool explicitTls = false;  // AUTH TLS, control and data protected
    QString caFile;            // PEM of trusted authorities; empty: system store
    int timeoutSeconds = 60;   // longest wait without progress
    ProxySettings proxy;
    // Set (from any thread) to stop whatever the session is doing: the call
    // under way fails within a fraction of a second, as do the calls made
    // while it stays set (libcurl's code CURLE_ABORTED_BY_CALLBACK). Null:
    // nothing stops a call but its own end or its time limit.
    const std::atomic<bool>* stop = nullptr;
    // Uploads send at most this many bytes per second (libcurl's send speed
    // limit); 0: no limit.
    std::int64_t maxSendBytesPerSecond = 0;
    // Called on the caller's thread about every 100 ms (kWaitIntervalMs) while
    // a call waits for the network: connecting and logging in, every
    // command, a transfer, an upload's final reply. Never from inside
    // libcurl: it may do any work on that thread (deliver notifications, run
    // an event loop for a moment), and the time it takes does not count as a
    // wait without progress. It must not use the session's connection or
    // remote files (the call under way is still running). What it throws
    // ends that call (its control connection is dropped) and goes on to the
    // caller. Empty: nothing is called.
    std::function<void()> onWait;
};

// How often SessionOptions::onWait is called during a wait.
inline constexpr int kWaitIntervalMs = 100;

// What went wrong in the last call: libcurl's code and text, and the last
// reply of the server (code 0 when there was none).
struct FtpError {
    int curlCode = 0;
    QString text;
    int replyCode = 0;
    QString reply;
    // The way through the proxy failed (proxy unreachable, refused the
    // credentials, broke off), not the FTP server.
    bool proxy = false;
    int osError = 0;          // the system's error behind a failed connection (ECONNREFUSED, ...)
    int proxyReplyCode = 0;   // an HTTP proxy's answer to CONNECT (407: credentials refused)
    int proxyErrorCode = 0;   // libcurl's CURLproxycode (a SOCKS5 proxy's refusal)
    int timeoutSeconds = 0;   // the limit of the wait, for a failure that is a wait run out

    // What happened, in the user's words (Portuguese): "o servidor não
    // respondeu em 60 s", "conexão encerrada pelo servidor", "o servidor
    // recusou o usuário ou a senha (530 Login incorrect.)", with the
    // server's reply or the library's text in parentheses where it says
    // more. Never holds a password.
    QString Description() const;

    // Whether the failure may pass on another try: a connection dropped,
    // reset or timed out, the server closing (421), data connection errors
    // (425, 426) and transient server errors (450, 451, 452). Refusals (530,
    // 550, 553, any other 5xx) will not pass.
    bool Transient() const;
};

// Where a file size came from: SIZE, the "size" fact of MLST, the LIST line.
enum class SizeSource { None, Size, Mlst, List };

class FtpConnection;
class FtpRemoteFile;

class FtpSession {
public:
    // The session, or null when it cannot be opened (libcurl cannot start,
    // or the settings are unusable); then *error says why.
    static std::unique_ptr<FtpSession> Open(const SessionOptions& options, FtpError* error = nullptr);
    const SessionOptions& Options() const { return options_; }

private:
    explicit FtpSession(const SessionOptions& options) : options_(options) {}
    SessionOptions options_;
};

enum class TransferType { Binary, Ascii };
enum class Access { Read, Write };

class FtpConnection {
public:
    // Connects to host:port and logs in; null on any failure (server
    // unreachable, proxy refused, TLS refused or certificate not trusted,
    // login refused), with *error saying which.
    static std::unique_ptr<FtpConnection> Connect(const FtpSession& session, const QString& host, int port,
                                                  const QString& user, const QString& password,
                                                  FtpError* error = nullptr);
    ~FtpConnection();  // aborts an open remote file, sends QUIT, closes
    FtpConnection(const FtpConnection&) = delete;
    FtpConnection& operator=(const FtpConnection&) = delete;

    // Folder operations; names relative to the current remote folder or
    // absolute. Each first ends a remote file still open on the connection.
    bool SetCurrentDirectory(const QString& dir);
    bool CreateDirectory(const QString& dir);
    // Removes an empty folder (RMD); false when the server refused it.
    bool RemoveDirectory(const QString& dir);
    bool DeleteFile(const QString& name);
    // Size the server reports for a file (SIZE, binary type; a server
    // without SIZE: the size fact of MLST, then the size in the file's LIST
    // line); -1 when none of them gives one or the file does not exist.
    // *source says which answered.
    std::int64_t FileSize(const QString& name, SizeSource* source = nullptr);
    // Renames a file of the current folder (RNFR, RNTO); false when the
    // server refused either.
    bool Rename(const QString& from, const QString& to);
    // Drops the control connection and makes a new one: logs in again and
    // enters the current remote folder. False when that fails.
    bool Reconnect();
    // Ends an open remote file, says QUIT and closes the control connection,
    // waiting for the server's answer as every call waits (onWait, the stop
    // flag, the time limit). A later call connects again. The destructor
    // closes without onWait and without looking at the stop flag.
    void Disconnect();
    // Appends to names the entries of a folder (NLST) whose names match the
    // wildcard pattern (* any text, ? one character; every other character,
    // '[' and ']' too, stands for itself; "*.*" and empty mean every entry);
    // a pattern with a '/' lists the folder before its last '/'. False when
    // the listing failed; true (maybe appending nothing) otherwise.
    bool List(const QString& pattern, QStringList& names);
    // Opens a remote file for a transfer: the server has accepted STOR or
    // RETR when this returns; null when it refused (or the data connection
    // could not be made). Only one remote file is open at a time; opening
    // another ends the previous one. An upload with an offset above 0
    // appends (APPE) to the remote file, which must hold exactly offset
    // bytes; the caller then writes the source from that offset on.
    std::unique_ptr<FtpRemoteFile> OpenFile(const QString& name, Access access,
                                            TransferType type = TransferType::Binary, std::int64_t offset = 0);

    // The current remote folder (absolute, as PWD gives it); empty when the
    // server never named it.
    const QString& CurrentDirectory() const { return cwd_; }
    const FtpError& LastError() const { return error_; }
    // Number of control connections made so far (server greetings; 1 while
    // libcurl keeps reusing the first).
    long ConnectionsMade() const { return connectionsMade_; }

    struct Impl;

private:
    friend class FtpRemoteFile;
    explicit FtpConnection(std::unique_ptr<Impl> impl);
    bool Command(const QString& command, const QString& argument);
    std::unique_ptr<Impl> impl_;
    QString cwd_;
    FtpError error_;
    long connectionsMade_ = 0;
};

class FtpRemoteFile {
public:
    ~FtpRemoteFile();  // Close(), when not closed yet
    FtpRemoteFile(const FtpRemoteFile&) = delete;
    FtpRemoteFile& operator=(const FtpRemoteFile&) = delete;

    // Upload: hands size bytes over; returns how many were taken (size, or
    // fewer when the transfer has failed). Bytes are gathered and handed to
    // libcurl in blocks of 1 MiB, so a failure may show only at a later Write
    // or at Close. 0 bytes: returns 0 and does nothing.
    std::size_t Write(const char* data, std::size_t size);
    // Upload without a copy: room in the gathering buffer (at least 1 byte,
    // *room of them), flushing it to libcurl first when it is full; null
    // when the transfer has ended. Commit(n) then hands the first n bytes
    // written there over.
    char* Reserve(std::size_t* room);
    void Commit(std::size_t n);
    // Download: true with capacity bytes in *received (fewer only when the
    // file ends first; 0 at the end of a file the server confirmed complete);
    // false when the transfer failed (bytes received before a failure come
    // first, the failure at the next call).
    bool Read(char* buffer, std::size_t capacity, std::size_t* received);
    // Ends the transfer: an upload waits until the server has taken every
    // byte (the send queue empty), then sends its end and waits for the
    // server's confirmation; an unfinished download is aborted. True when the
    // server confirmed the whole transfer. Further calls return the same.
    bool Close();
    // Ends the transfer at once, without the end of an upload: the server
    // sees the data connection drop. The connection stays usable.
    void Abort();
    bool IsClosed() const { return closed_; }
    // Bytes moved so far.
    std::int64_t Transferred() const;
    // Upload: the bytes of this transfer that the server has taken (sent by
    // libcurl and gone from the socket's send queue), as opposed to those
    // handed over with Write/Commit. It never goes down; it may be read from
    // onWait.
    std::int64_t Acknowledged() const;
    const FtpError& LastError() const { return error_; }

private:
    friend class FtpConnection;
    FtpRemoteFile(FtpConnection* connection, Access access);

    FtpConnection* connection_;
    Access access_;
    bool closed_ = false;
    bool ok_ = false;
    mutable std::int64_t acknowledged_ = 0;  // the most Acknowledged has said
    FtpError error_;
};

}  // namespace kw::platform::inet
