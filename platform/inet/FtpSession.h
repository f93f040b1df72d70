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
// Everything runs on the caller's thread; a call returns when the server has
// answered, when it failed, or when the wait went TimeoutSeconds without
// progress.

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace kw::platform::inet {

// Where connections go: straight to the server, or through a proxy.
struct ProxySettings {
    enum class Kind { None, Http, Socks5 };
    Kind kind = Kind::None;
    QString host;
    int port = 0;  // 0: libcurl's default for the kind (1080)
    QString user;  // empty: no credentials
    QString password;

    // Reads a proxy address: blank means none; "host:port", "host" or
    // "http://host:port" an HTTP proxy (CONNECT tunnel); "socks5://host:port"
    // (or "socks5h://") a SOCKS5 proxy that resolves names itself. nullopt
    // when the text is not such an address.
    static std::optional<ProxySettings> Parse(const QString& text);
};

struct SessionOptions {
    QString agent;             // kept for the record; FTP has no agent field
    bool passive = true;       // EPSV/PASV; false: PORT/EPRT
    bool explicitTls = false;  // AUTH TLS, control and data protected
    QString caFile;            // PEM of trusted authorities; empty: system store
    int timeoutSeconds = 60;   // longest wait without progress
    ProxySettings proxy;
};

// What went wrong in the last call: libcurl's code and text, and the last
// reply of the server (code 0 when there was none).
struct FtpError {
    int curlCode = 0;
    QString text;
    int replyCode = 0;
    QString reply;
};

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
    bool DeleteFile(const QString& name);
    // Size the server reports for a file (SIZE, binary type); -1 when it
    // reports none or the file does not exist.
    std::int64_t FileSize(const QString& name);
    // Appends to names the entries of a folder (NLST) whose names match the
    // wildcard pattern (* ? [..]; "*.*" and empty mean every entry); a pattern
    // with a '/' lists the folder before its last '/'. False when the
    // listing failed; true (maybe appending nothing) otherwise.
    bool List(const QString& pattern, QStringList& names);
    // Opens a remote file for a transfer: the server has accepted STOR or
    // RETR when this returns; null when it refused (or the data connection
    // could not be made). Only one remote file is open at a time; opening
    // another ends the previous one.
    std::unique_ptr<FtpRemoteFile> OpenFile(const QString& name, Access access,
                                            TransferType type = TransferType::Binary);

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
    // fewer when the transfer has failed). Bytes are gathered and sent in
    // blocks of 64 KiB, so a failure may show only at a later Write or at
    // Close. 0 bytes: returns 0 and does nothing.
    std::size_t Write(const char* data, std::size_t size);
    // Download: true with capacity bytes in *received (fewer only when the
    // file ends first; 0 at the end of a file the server confirmed complete);
    // false when the transfer failed (bytes received before a failure come
    // first, the failure at the next call).
    bool Read(char* buffer, std::size_t capacity, std::size_t* received);
    // Ends the transfer: an upload sends its end and waits for the server's
    // confirmation; an unfinished download is aborted. True when the server
    // confirmed the whole transfer. Further calls return the same.
    bool Close();
    // Ends the transfer at once, without the end of an upload: the server
    // sees the data connection drop. The connection stays usable.
    void Abort();
    bool IsClosed() const { return closed_; }
    // Bytes moved so far.
    std::int64_t Transferred() const;
    const FtpError& LastError() const { return error_; }

private:
    friend class FtpConnection;
    FtpRemoteFile(FtpConnection* connection, Access access);

    FtpConnection* connection_;
    Access access_;
    bool closed_ = false;
    bool ok_ = false;
    FtpError error_;
};

}  // namespace kw::platform::inet
