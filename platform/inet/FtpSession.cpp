#include "platform/inet/FtpSession.h"

#include <curl/curl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace kw::platform::inet {

namespace {

using Clock = std::chrono::steady_clock;

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An address as messages may name it: whatever comes before its last '@'
// (a user and password typed into it) left out.
QString WithoutUserInfo(const QString& address) {
    const int at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0) return address;
    const int scheme = address.indexOf(QLatin1String("://"));
    return (scheme >= 0 && scheme < at ? address.left(scheme + 3) : QString()) + address.mid(at + 1);
}

bool HasLineBreak(const QString& s) {
    return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n')) || s.contains(QChar(0));
}

// A remote path as the path of an ftp:// URL (libcurl decodes it and, with
// FTPMETHOD_NOCWD, hands it to the command as it is): every byte but the
// unreserved ones and '/' percent-encoded, a leading '/' as %2F so that the
// path stays absolute.
QByteArray UrlPath(const QString& path) {
    QByteArray encoded = QUrl::toPercentEncoding(path, "/");
    if (encoded.startsWith('/')) encoded = "%2F" + encoded.mid(1);
    return encoded;
}

// The folder name in a 257 reply: between the first and the last double
// quote, with doubled quotes undone (RFC 959).
std::optional<QString> ParsePwdReply(const QByteArray& reply) {
    const int first = reply.indexOf('"');
    const int last = reply.lastIndexOf('"');
    if (first < 0 || last <= first) return std::nullopt;
    QByteArray name = reply.mid(first + 1, last - first - 1);
    name.replace("\"\"", "\"");
    if (name.isEmpty()) return std::nullopt;
    return QString::fromUtf8(name);
}

// A wildcard pattern as an anchored expression: '*' any text, '?' one
// character, everything else itself.
QRegularExpression WildcardExpression(const QString& pattern) {
    QString re;
    for (const QChar c : pattern) {
        if (c == QLatin1Char('*'))
            re += QStringLiteral(".*");
        else if (c == QLatin1Char('?'))
            re += QLatin1Char('.');
        else
            re += QRegularExpression::escape(QString(c));
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(re),
                              QRegularExpression::DotMatchesEverythingOption);
}

// The size in a LIST line: Unix form "perm links owner group size month day
// time name", or DOS form "date time size name" (a folder says <DIR>).
std::int64_t SizeFromListLine(const QByteArray& line) {
    const QList<QByteArray> f = line.simplified().split(' ');
    bool ok = false;
    std::int64_t size = -1;
    if (f.size() >= 9 && !f[0].isEmpty() && std::strchr("-lbcdps", f[0][0])) {
        if (f[0][0] != '-') return -1;
        size = f[4].toLongLong(&ok);
    } else if (f.size() >= 4 && f[0].contains('-') && f[1].contains(':')) {
        size = f[2].toLongLong(&ok);
    }
    return ok && size >= 0 ? size : -1;
}

// The "size" fact of an MLST reply's fact line ("type=file;size=123; name").
std::int64_t SizeFromMlstFacts(const QByteArray& line) {
    const QByteArray t = line.trimmed();
    const int space = t.indexOf(' ');
    for (const QByteArray& fact : t.left(space < 0 ? t.size() : space).split(';')) {
        const int eq = fact.indexOf('=');
        if (eq < 0 || fact.left(eq).toLower() != "size") continue;
        bool ok = false;
        const std::int64_t n = fact.mid(eq + 1).toLongLong(&ok);
        if (ok && n >= 0) return n;
    }
    return -1;
}

}  // namespace

bool FtpError::Transient() const {
    switch (replyCode) {
        case 421:
        case 425:
        case 426:
        case 450:
        case 451:
        case 452:
            return true;
        default:
            break;
    }
    if (replyCode >= 500 && replyCode < 600) return false;
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_FTP_ACCEPT_FAILED:
        case CURLE_FTP_WEIRD_PASV_REPLY:
        case CURLE_FTP_ACCEPT_TIMEOUT:
        case CURLE_FTP_WEIRD_227_FORMAT:
        case CURLE_FTP_CANT_GET_HOST:
        case CURLE_PARTIAL_FILE:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_FTP_PORT_FAILED:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UPLOAD_FAILED:  // refused without a 5xx reply: the connection broke
            return true;
        default:
            return false;
    }
}

QString FtpError::Description() const {
    const QString raw = text.trimmed();
    const QString answer = reply.trimmed();
    const auto with = [](const QString& what, const QString& detail) {
        return detail.isEmpty() ? what : QStringLiteral("%1 (%2)").arg(what, detail);
    };
    const QString noAnswer = timeoutSeconds > 0 ? QStringLiteral("o servidor não respondeu em %1 s").arg(timeoutSeconds)
                                                : QStringLiteral("o servidor não respondeu a tempo");
    const QString system = osError != 0 ? QString::fromLocal8Bit(std::strerror(osError)) : raw;
    // Our own texts (an invalid name, a library that cannot start) are
    // already the user's words.
    if (curlCode == 0 && replyCode == 0) return raw;
    if (proxy) {
        if (proxyReplyCode == 407 || proxyReplyCode == 401 || proxyErrorCode == CURLPX_USER_REJECTED ||
            proxyErrorCode == CURLPX_NO_AUTH || proxyErrorCode == CURLPX_SEND_AUTH || proxyErrorCode == CURLPX_RECV_AUTH)
            return with(QStringLiteral("o proxy recusou o usuário ou a senha"),
                        proxyReplyCode != 0 ? QString::number(proxyReplyCode) : raw);
        switch (static_cast<CURLcode>(curlCode)) {
            case CURLE_COULDNT_RESOLVE_PROXY:
                return with(QStringLiteral("o endereço do proxy não foi encontrado"), raw);
            case CURLE_COULDNT_CONNECT:
                return with(osError == ECONNREFUSED ? QStringLiteral("nada escuta no endereço do proxy")
                                                    : QStringLiteral("não foi possível chegar ao proxy"),
                            system);
            case CURLE_OPERATION_TIMEDOUT:
                return timeoutSeconds > 0 ? QStringLiteral("o proxy não respondeu em %1 s").arg(timeoutSeconds)
                                          : QStringLiteral("o proxy não respondeu a tempo");
            default:
                if (proxyReplyCode != 0)
                    return with(QStringLiteral("o proxy recusou a passagem"), QString::number(proxyReplyCode));
                return with(QStringLiteral("o proxy encerrou a conexão"), raw);
        }
    }
    if (replyCode == 421) return with(QStringLiteral("conexão encerrada pelo servidor"), answer);
    if (replyCode == 425 || replyCode == 426)
        return with(QStringLiteral("a conexão de dados foi interrompida pelo servidor"), answer);
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_LOGIN_DENIED:
            return with(QStringLiteral("o servidor recusou o usuário ou a senha"), answer);
        case CURLE_COULDNT_RESOLVE_HOST:
            return with(QStringLiteral("o endereço do servidor não foi encontrado"), raw);
        case CURLE_COULDNT_CONNECT:
            switch (osError) {
                case ECONNREFUSED:
                    return with(QStringLiteral("nada escuta nessa porta do servidor"), system);
                case ETIMEDOUT:
                    return noAnswer;
                case EHOSTUNREACH:
                case ENETUNREACH:
                    return with(QStringLiteral("o servidor não pode ser alcançado"), system);
                default:
                    return with(QStringLiteral("não foi possível conectar ao servidor"), system);
            }
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_FTP_ACCEPT_TIMEOUT:
            return noAnswer;
        case CURLE_USE_SSL_FAILED:
            return with(QStringLiteral("o servidor recusou a conexão protegida (TLS)"), answer.isEmpty() ? raw : answer);
        case CURLE_PEER_FAILED_VERIFICATION:
            return with(QStringLiteral("o certificado do servidor não é confiável"), raw);
        case CURLE_SSL_CONNECT_ERROR:
            return with(QStringLiteral("a negociação da conexão protegida (TLS) falhou"), raw);
        case CURLE_WEIRD_SERVER_REPLY:
            if (replyCode >= 400) return with(QStringLiteral("o servidor recusou a conexão"), answer);
            return with(QStringLiteral("o servidor deu uma resposta inesperada"), answer.isEmpty() ? raw : answer);
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            // libcurl's "response reading failed" is a read that found the
            // end of the connection.
            if (osError == ECONNRESET || raw.contains(QLatin1String("reset"), Qt::CaseInsensitive))
                return QStringLiteral("conexão interrompida (reiniciada pelo servidor ou pela rede)");
            if (curlCode == CURLE_PARTIAL_FILE) return with(QStringLiteral("a transferência ficou incompleta"), raw);
            return QStringLiteral("conexão encerrada pelo servidor");
        case CURLE_REMOTE_DISK_FULL:
            return with(QStringLiteral("o disco do servidor está cheio"), answer);
        case CURLE_UPLOAD_FAILED:
            return with(QStringLiteral("o servidor recusou o envio"), answer.isEmpty() ? raw : answer);
        case CURLE_REMOTE_ACCESS_DENIED:
            return with(QStringLiteral("o servidor recusou o acesso"), answer.isEmpty() ? raw : answer);
        case CURLE_REMOTE_FILE_NOT_FOUND:
            return with(QStringLiteral("o arquivo não existe no servidor"), answer);
        case CURLE_QUOTE_ERROR:
            return with(QStringLiteral("o servidor recusou o comando"), answer.isEmpty() ? raw : answer);
        default:
            return answer.isEmpty() ? raw : QStringLiteral("resposta do servidor: %1").arg(answer);
    }
}

// ---------------------------------------------------------------- proxy

std::optional<ProxySettings> ProxySettings::Parse(const QString& text) {
    ProxySettings p;
    QString t = text.trimmed();
    if (t.isEmpty()) return p;
    if (!t.contains(QStringLiteral("://"))) t.prepend(QStringLiteral("http://"));
    const QUrl url(t, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http"))
        p.kind = Kind::Http;
    else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h"))
        p.kind = Kind::Socks5;
    else
        return std::nullopt;
    if (!url.path().isEmpty() && url.path() != QLatin1String("/")) return std::nullopt;
    if (url.hasQuery() || url.hasFragment()) return std::nullopt;
    p.host = url.host();
    p.port = std::max(0, url.port(0));
    if (p.port == 0) p.port = p.kind == Kind::Http ? kHttpDefaultPort : kSocks5DefaultPort;
    p.user = url.userName();
    p.password = url.password();
    return p;
}

// ---------------------------------------------------------------- session

std::unique_ptr<FtpSession> FtpSession::Open(const SessionOptions& options, FtpError* error) {
    GlobalInit();
    auto fail = [error](const QString& text) -> std::unique_ptr<FtpSession> {
        if (error) *error = FtpError{0, text, 0, {}};
        return nullptr;
    };
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    bool ftp = false;
    for (const char* const* p = info ? info->protocols : nullptr; p && *p; ++p)
        if (std::strcmp(*p, "ftp") == 0) ftp = true;
    if (!ftp) return fail(QStringLiteral("a libcurl não tem suporte a FTP"));
    if (options.explicitTls && !(info->features & CURL_VERSION_SSL))
        return fail(QStringLiteral("a libcurl não tem suporte a TLS"));
    if (options.proxy.kind != ProxySettings::Kind::None && options.proxy.host.isEmpty())
        return fail(QStringLiteral("proxy sem endereço"));
    return std::unique_ptr<FtpSession>(new FtpSession(options));
}

// ---------------------------------------------------------------- connection

struct FtpConnection::Impl {
    enum class Mode { Command, Listing, Upload, Download };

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

    // Download: one block received from libcurl, served to Read.
    std::vector<char> staging = std::vector<char>(CURL_MAX_WRITE_SIZE);
    std::size_t stagingLen = 0;
    std::size_t stagingPos = 0;
    bool recvPaused = false;

    // Listing text.
    QByteArray listing;

    ~Impl() {
        if (attached) curl_multi_remove_handle(multi, easy);
        ReleaseKeptSocket();
        if (easy) curl_easy_cleanup(easy);  // QUIT happens when the multi closes its connections
        if (multi) curl_multi_cleanup(multi);
        if (quote) curl_slist_free_all(quote);
    }

    std::chrono::seconds Timeout() const { return std::chrono::seconds(std::max(1, options.timeoutSeconds)); }
    bool Stopped() const { return options.stop && options.stop->load(std::memory_order_relaxed); }

    // ---- libcurl callbacks

    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const size_t n = size * count;
        self->lastProgress = Clock::now();
        QByteArray line(data, static_cast<int>(n));
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        if (line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
            std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
            (line.size() == 3 || line[3] == ' ')) {
            const int code = line.left(3).toInt();
            QByteArray command;
            if (code >= 200 || code < 100) {  // a final reply
                if (!self->exchanges.isEmpty() && self->exchanges.last().reply.isEmpty()) {
                    self->exchanges.last().reply = line;
                    command = self->exchanges.last().command;
                } else {
                    self->exchanges.append(Exchange{{}, line});
                }
            }
            // The closing of an old connection says nothing about this
            // operation.
            if (command == "QUIT") return n;
            self->lastReplyCode = code;
            self->lastReply = line;
            if (code == 125 || code == 150) self->started = true;
            if (code == 220) {  // a new control connection
                ++self->greetings;
                self->greeted = true;
            }
            if (code == 421) self->serverClosing = true;
        }
        self->lines.append(line);
        return n;
    }

    // Commands as they go out (libcurl's debug stream, header lines only).
    static int OnDebug(CURL* /*easy*/, curl_infotype type, char* data, size_t size, void* user) {
        if (type != CURLINFO_HEADER_OUT) return 0;
        // An HTTP proxy's CONNECT request (with its credentials) is no FTP
        // command and is not kept.
        if (size >= 8 && std::memcmp(data, "CONNECT ", 8) == 0) return 0;
        auto* self = static_cast<Impl*>(user);
        QByteArray command(data, static_cast<int>(size));
        while (command.endsWith('\n') || command.endsWith('\r')) command.chop(1);
        if (command.startsWith("PASS ")) command = "PASS";  // not kept
        self->exchanges.append(Exchange{command, {}});
        return 0;
    }

    static int OnSocketOptions(void* user, curl_socket_t fd, curlsocktype /*purpose*/) {
        auto* self = static_cast<Impl*>(user);
        if (self->mode == Mode::Upload) {
            self->dataSocket = fd;
            self->queued = -1;
        }
        return CURL_SOCKOPT_OK;
    }

    static int OnCloseSocket(void* user, curl_socket_t fd) {
        auto* self = static_cast<Impl*>(user);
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

    // The source is positioned by the caller (Write hands the bytes from
    // the resume offset on).
    static int OnSeek(void* /*user*/, curl_off_t /*offset*/, int /*origin*/) { return CURL_SEEKFUNC_OK; }

    void ReleaseKeptSocket() {
        if (keptSocket != CURL_SOCKET_BAD) ::close(keptSocket);
        keptSocket = CURL_SOCKET_BAD;
    }

    // Upload: bytes leaving the data connection's send queue are progress.
    void WatchSendQueue() {
        const curl_socket_t fd = keptSocket != CURL_SOCKET_BAD ? keptSocket : dataSocket;
        if (mode != Mode::Upload || fd == CURL_SOCKET_BAD) return;
        int n = 0;
        if (::ioctl(fd, SIOCOUTQ, &n) != 0) return;
        if (queued >= 0 && n < queued) lastProgress = Clock::now();
        queued = n;
    }

    static size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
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

    // Upload: libcurl waits for the final reply inside one call, calling
    // this about once a second meanwhile; the wait ends (as timed out) when
    // it goes Timeout() without progress.
    static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Impl*>(user);
        if (self->Stopped()) return 1;
        self->WatchSendQueue();
        if (Clock::now() - self->lastProgress <= self->Timeout()) return 0;
        self->stalled = true;
        return 1;
    }

    static size_t OnWrite(char* data, size_t size, size_t count, void* user) {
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

    // ---- one operation

    // Clears the handle for a new operation and sets what every operation
    // shares; quote gets "CWD cwd" first when the folder is known.
    void Prepare(Mode m, const QString& cwd) {
        if (attached) Detach();
        curl_easy_reset(easy);
        if (quote) {
            curl_slist_free_all(quote);
            quote = nullptr;
        }
        mode = m;
        ResetState();
        SetOptions(cwd);
        // A control connection that has something to say while idle was
        // closed by the server (421, or plain end of stream): do not reuse
        // it; libcurl's own check does not always see it.
        if (HasInput(lastSocket)) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    }

    static bool HasInput(curl_socket_t fd) {
        if (fd == CURL_SOCKET_BAD) return false;
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }

    // After a failed attempt on a reused control connection that the server
    // had given up, before anything was transferred: the same operation
    // once more, on a new connection.
    bool Retryable() const {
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

    void Retry() {
        ResetState();
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    }

    void ResetState() {
        done = false;
        result = CURLE_OK;
        started = false;
        lastReplyCode = 0;
        lastReply.clear();
        exchanges.clear();
        lines.clear();
        errbuf[0] = 0;
        transferred = 0;
        sendLen = sendPos = 0;
        eof = false;
        sendPaused = false;
        resumeFrom = 0;
        ReleaseKeptSocket();
        dataSocket = CURL_SOCKET_BAD;
        queued = -1;
        stalled = false;
        stagingLen = stagingPos = 0;
        recvPaused = false;
        listing.clear();
        serverClosing = false;
        greeted = false;
    }

    void SetOptions(const QString& cwd) {
        const long timeout = static_cast<long>(Timeout().count());
        curl_easy_setopt(easy, CURLOPT_URL, baseUrl.constData());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(easy, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &Impl::OnDebug);
        curl_easy_setopt(easy, CURLOPT_DEBUGDATA, this);
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Impl::OnRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnWrite);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Impl::OnSocketOptions);
        curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::OnCloseSocket);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, timeout);
        // An upload's final reply may come long after the last byte was
        // handed over while its send queue drains: OnProgress bounds that
        // wait by progress, not libcurl by the clock.
        curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, mode == Mode::Upload ? 24L * 3600 : timeout);
        if (mode == Mode::Upload) {
            curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
            curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
        }
        curl_easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS, timeout * 1000L);
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(CURL_MAX_WRITE_SIZE));
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kSendBlock));
        if (mode == Mode::Upload && options.maxSendBytesPerSecond > 0) {
            const std::int64_t rate = options.maxSendBytesPerSecond;
            curl_easy_setopt(easy, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(rate));
            // libcurl sends a buffer at a time, then waits until the average
            // is back under the limit, and every transfer starts with one
            // buffer unpaced: a buffer of a fiftieth of a second's bytes keeps
            // the pace even across the parts (16 KiB is libcurl's smallest).
            curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE,
                             static_cast<long>(std::clamp<std::int64_t>(rate / 50, 16 * 1024, kSendBlock)));
        }
        // Only the proxy given here: never one from the environment.
        curl_easy_setopt(easy, CURLOPT_PROXY, proxyUrl.constData());
        if (!proxyUrl.isEmpty()) {
            if (options.proxy.kind == ProxySettings::Kind::Http) {
                curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
                curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
            }
            if (!proxyUser.isEmpty()) {
                curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxyUser.constData());
                curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxyPassword.constData());
            }
        } else if (!options.passive && !options.explicitTls) {
            // Active data connections; they cannot go through a proxy, and
            // under TLS they break (uploads cut off, empty listings), so a
            // proxied or protected session stays passive.
            curl_easy_setopt(easy, CURLOPT_FTPPORT, "-");
        }
        if (options.explicitTls) {
            curl_easy_setopt(easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
            curl_easy_setopt(easy, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
            if (!caFile.isEmpty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.constData());
        }
        if (!cwd.isEmpty()) AddQuote(QStringLiteral("CWD ") + cwd);
    }

    void AddQuote(const QString& command) {
        quote = curl_slist_append(quote, command.toUtf8().constData());
        curl_easy_setopt(easy, CURLOPT_QUOTE, quote);
    }

    void SetPath(const QString& path) {
        const QByteArray url = baseUrl + UrlPath(path);
        curl_easy_setopt(easy, CURLOPT_URL, url.constData());  // libcurl copies it
    }

    void Attach() {
        curl_multi_add_handle(multi, easy);
        attached = true;
        greetingsAtAttach = greetings;
        lastProgress = Clock::now();
    }

    void Detach() {
        if (!attached) return;
        lastSocket = CURL_SOCKET_BAD;
        curl_socket_t fd = CURL_SOCKET_BAD;
        if (done && result == CURLE_OK && curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &fd) == CURLE_OK)
            lastSocket = fd;
        curl_multi_remove_handle(multi, easy);
        attached = false;
    }

    void ReadMessages() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                done = true;
                result = msg->data.result;
                if (result == CURLE_ABORTED_BY_CALLBACK && stalled) {
                    result = CURLE_OPERATION_TIMEDOUT;
                    std::snprintf(errbuf, sizeof errbuf, "%s", "no progress within the time limit");
                }
            }
        }
    }

    // Runs libcurl until ready() or the end of the transfer. A wait of
    // Timeout() without any progress ends the transfer as timed out.
    template <class Ready>
    void Drive(Ready ready) {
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
            curl_multi_poll(multi, nullptr, 0, 250, nullptr);
        }
    }

    // Ends the operation here (abandoning the connection when it was under
    // way) with the given result.
    void Finish(CURLcode code, const char* text) {
        Detach();
        done = true;
        result = code;
        if (text && !errbuf[0]) std::snprintf(errbuf, sizeof errbuf, "%s", text);
    }

    // Upload: hands every gathered byte to libcurl; false when the transfer
    // ended first.
    bool Flush() {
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

    // Runs a whole operation; true when libcurl reports success.
    bool Run() {
        for (int attempt = 0;; ++attempt) {
            Attach();
            Drive([] { return false; });
            Detach();
            if (result == CURLE_OK) return true;
            if (attempt > 0 || !Retryable()) return false;
            Retry();
        }
    }

    // Runs commands (after the CWD of Prepare) on the control connection
    // without a transfer. Their failures are not libcurl's ('*'), so a
    // refused command does not cost the connection; the replies, one per
    // command, come back in order (empty when the run failed before them).
    QList<QByteArray> RunCommands(const QStringList& commands) {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        for (const QString& c : commands) AddQuote(QStringLiteral("*") + c);
        if (!Run()) return {};
        // Each command's reply, the last exchange of that command counting
        // (the connection's own CWD may have sent the same text before).
        QList<QByteArray> out;
        int end = static_cast<int>(exchanges.size());
        for (auto c = commands.crbegin(); c != commands.crend(); ++c) {
            const QByteArray wanted = c->toUtf8();
            int i = end - 1;
            while (i >= 0 && exchanges[i].command != wanted) --i;
            if (i < 0 || exchanges[i].reply.isEmpty()) return {};
            out.prepend(exchanges[i].reply);
            end = i;
        }
        return out;
    }

    static bool Positive(const QByteArray& reply) { return reply.startsWith('2'); }

    // The failure of a command refused by the server.
    void Refused(const QByteArray& reply) {
        result = CURLE_QUOTE_ERROR;
        lastReplyCode = reply.left(3).toInt();
        lastReply = reply;
        std::snprintf(errbuf, sizeof errbuf, "%s", reply.constData());
    }

    // New control connections since the last call.
    long NumConnects() {
        const long n = greetings;
        greetings = 0;
        return n;
    }

    // Whether a failed operation failed on the way through the proxy: the
    // proxy could not be reached or refused us, before any FTP server
    // answered. A proxy that says it cannot reach the server is not at
    // fault.
    bool ProxyFailed() const {
        if (proxyUrl.isEmpty() || result == CURLE_OK || greeted) return false;
        if (result == CURLE_COULDNT_RESOLVE_PROXY) return true;
        long connectCode = 0;
        if (curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode) == CURLE_OK && connectCode != 0)
            return connectCode == 407 || connectCode == 401;  // some proxies (tinyproxy) say 401
        long proxyError = 0;
        if (curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &proxyError) == CURLE_OK) {
            switch (static_cast<CURLproxycode>(proxyError)) {
                case CURLPX_REPLY_CONNECTION_REFUSED:
                case CURLPX_REPLY_HOST_UNREACHABLE:
                case CURLPX_REPLY_NETWORK_UNREACHABLE:
                case CURLPX_REPLY_TTL_EXPIRED:
                case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
                case CURLPX_RESOLVE_HOST:
                    return false;
                default:
                    break;
            }
        }
        switch (result) {
            case CURLE_COULDNT_CONNECT:
            case CURLE_PROXY:
            case CURLE_RECV_ERROR:
            case CURLE_SEND_ERROR:
            case CURLE_GOT_NOTHING:
            case CURLE_OPERATION_TIMEDOUT:
                return true;
            default:
                return false;
        }
    }

    FtpError Error() const {
        FtpError e;
        e.curlCode = static_cast<int>(result);
        e.text = QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(result));
        e.replyCode = lastReplyCode;
        e.reply = QString::fromUtf8(lastReply);
        e.proxy = ProxyFailed();
        long value = 0;
        if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &value) == CURLE_OK) e.osError = static_cast<int>(value);
        value = 0;
        if (!proxyUrl.isEmpty() && curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &value) == CURLE_OK)
            e.proxyReplyCode = static_cast<int>(value);
        value = 0;
        if (!proxyUrl.isEmpty() && curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &value) == CURLE_OK)
            e.proxyErrorCode = static_cast<int>(value);
        if (result == CURLE_OPERATION_TIMEDOUT || result == CURLE_FTP_ACCEPT_TIMEOUT ||
            (result == CURLE_COULDNT_CONNECT && e.osError == ETIMEDOUT))
            e.timeoutSeconds = static_cast<int>(Timeout().count());
        return e;
    }
};

FtpConnection::FtpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FtpConnection::~FtpConnection() {
    if (impl_->active) impl_->active->Abort();
}

std::unique_ptr<FtpConnection> FtpConnection::Connect(const FtpSession& session, const QString& host, int port,
                                                      const QString& user, const QString& password, FtpError* error) {
    GlobalInit();
    auto fail = [error](const FtpError& e) -> std::unique_ptr<FtpConnection> {
        if (error) *error = e;
        return nullptr;
    };
    const SessionOptions& options = session.Options();
    if (host.trimmed().isEmpty()) return fail(FtpError{0, QStringLiteral("nenhum endereço de servidor"), 0, {}});
    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    url.setHost(host.trimmed(), QUrl::StrictMode);
    url.setPort(port > 0 && port < 65536 ? port : 21);
    url.setPath(QStringLiteral("/"));
    if (!url.isValid() || url.host().isEmpty())
        return fail(FtpError{0, QStringLiteral("endereço de servidor inválido '%1'").arg(WithoutUserInfo(host)), 0, {}});

    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->baseUrl = url.toEncoded();
    impl->user = user.toUtf8();
    impl->password = password.toUtf8();
    impl->caFile = options.caFile.toLocal8Bit();
    if (options.proxy.kind != ProxySettings::Kind::None) {
        QUrl p;
        p.setScheme(options.proxy.kind == ProxySettings::Kind::Http ? QStringLiteral("http")
                                                                    : QStringLiteral("socks5h"));
        p.setHost(options.proxy.host);
        if (options.proxy.port > 0) p.setPort(options.proxy.port);
        impl->proxyUrl = p.toEncoded();
        impl->proxyUser = options.proxy.user.toUtf8();
        impl->proxyPassword = options.proxy.password.toUtf8();
    }
    impl->multi = curl_multi_init();
    impl->easy = curl_easy_init();
    if (!impl->multi || !impl->easy) return fail(FtpError{0, QStringLiteral("a libcurl não pôde ser iniciada"), 0, {}});
    // One control connection: a new one pushes the old one out.
    curl_multi_setopt(impl->multi, CURLMOPT_MAXCONNECTS, 1L);

    std::unique_ptr<FtpConnection> c(new FtpConnection(std::move(impl)));
    Impl& d = *c->impl_;
    // Log in and learn the folder the server starts in (PWD); nothing is
    // transferred.
    d.Prepare(Impl::Mode::Command, {});
    curl_easy_setopt(d.easy, CURLOPT_NOBODY, 1L);
    const bool ok = d.Run();
    c->connectionsMade_ += d.NumConnects();
    if (!ok) return fail(d.Error());
    char* entry = nullptr;
    if (curl_easy_getinfo(d.easy, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry && *entry)
        c->cwd_ = QString::fromUtf8(entry);
    return c;
}

bool FtpConnection::SetCurrentDirectory(const QString& dir) {
    if (impl_->active) impl_->active->Abort();
    if (dir.isEmpty() || HasLineBreak(dir)) {
        error_ = FtpError{0, QStringLiteral("nome de pasta inválido"), 0, {}};
        return false;
    }
    Impl& d = *impl_;
    d.Prepare(Impl::Mode::Command, cwd_);
    const QList<QByteArray> replies = d.RunCommands({QStringLiteral("CWD ") + dir, QStringLiteral("PWD")});
    connectionsMade_ += d.NumConnects();
    if (replies.isEmpty() || !Impl::Positive(replies[0])) {
        if (!replies.isEmpty()) d.Refused(replies[0]);
        error_ = d.Error();
        return false;
    }
    if (auto name = ParsePwdReply(replies[1]); name && replies[1].startsWith("257")) {
        cwd_ = *name;
    } else if (dir.startsWith(QLatin1Char('/')) || cwd_.isEmpty()) {
        cwd_ = dir;
    } else {
        cwd_ = (cwd_.endsWith(QLatin1Char('/')) ? cwd_ : cwd_ + QLatin1Char('/')) + dir;
    }
    return true;
}

bool FtpConnection::Command(const QString& command, const QString& argument) {
    if (impl_->active) impl_->active->Abort();
    if (argument.isEmpty() || HasLineBreak(argument)) {
        error_ = FtpError{0, QStringLiteral("nome inválido"), 0, {}};
        return false;
    }
    Impl& d = *impl_;
    d.Prepare(Impl::Mode::Command, cwd_);
    const QList<QByteArray> replies = d.RunCommands({command + QLatin1Char(' ') + argument});
    connectionsMade_ += d.NumConnects();
    if (replies.isEmpty() || !Impl::Positive(replies[0])) {
        if (!replies.isEmpty()) d.Refused(replies[0]);
        error_ = d.Error();
        return false;
    }
    return true;
}

bool FtpConnection::CreateDirectory(const QString& dir) {
    return Command(QStringLiteral("MKD"), dir);
}

bool FtpConnection::RemoveDirectory(const QString& dir) {
    return Command(QStringLiteral("RMD"), dir);
}

bool FtpConnection::DeleteFile(const QString& name) {
    return Command(QStringLiteral("DELE"), name);
}

std::int64_t FtpConnection::FileSize(const QString& name, SizeSource* source) {
    if (source) *source = SizeSource::None;
    if (impl_->active) impl_->active->Abort();
    if (name.isEmpty() || HasLineBreak(name) || name.endsWith(QLatin1Char('/'))) return -1;
    Impl& d = *impl_;
    d.Prepare(Impl::Mode::Command, cwd_);
    d.SetPath(name);
    curl_easy_setopt(d.easy, CURLOPT_NOBODY, 1L);
    bool ok = d.Run();
    connectionsMade_ += d.NumConnects();
    // libcurl takes a SIZE answered 550 for a missing file; a server that
    // refuses SIZE says the same.
    if (!ok && d.result != CURLE_REMOTE_FILE_NOT_FOUND) {
        error_ = d.Error();
        return -1;
    }
    curl_off_t length = -1;
    if (ok && curl_easy_getinfo(d.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        if (source) *source = SizeSource::Size;
        return static_cast<std::int64_t>(length);
    }
    // No SIZE: the facts of MLST (RFC 3659) on the control connection.
    d.Prepare(Impl::Mode::Command, cwd_);
    const QList<QByteArray> mlst = d.RunCommands({QStringLiteral("MLST ") + name});
    connectionsMade_ += d.NumConnects();
    if (!mlst.isEmpty() && Impl::Positive(mlst[0])) {
        for (const QByteArray& line : d.lines) {
            if (!line.startsWith(' ')) continue;
            const std::int64_t n = SizeFromMlstFacts(line);
            if (n >= 0) {
                if (source) *source = SizeSource::Mlst;
                return n;
            }
        }
    }
    // Nor MLST: the file's own line of a LIST.
    d.Prepare(Impl::Mode::Listing, cwd_);
    const QByteArray request = "LIST " + name.toUtf8();
    curl_easy_setopt(d.easy, CURLOPT_CUSTOMREQUEST, request.constData());
    ok = d.Run();
    connectionsMade_ += d.NumConnects();
    if (!ok) return -1;
    const QList<QByteArray> entries = d.listing.split('\n');
    std::int64_t found = -1;
    int lines = 0;
    for (QByteArray line : entries) {
        while (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty() || line.startsWith("total ")) continue;
        ++lines;
        found = SizeFromListLine(line);
    }
    if (lines != 1 || found < 0) return -1;  // a folder's listing, or no file
    if (source) *source = SizeSource::List;
    return found;
}

bool FtpConnection::Rename(const QString& from, const QString& to) {
    if (impl_->active) impl_->active->Abort();
    if (from.isEmpty() || to.isEmpty() || HasLineBreak(from) || HasLineBreak(to)) {
        error_ = FtpError{0, QStringLiteral("nome inválido"), 0, {}};
        return false;
    }
    Impl& d = *impl_;
    d.Prepare(Impl::Mode::Command, cwd_);
    const QList<QByteArray> replies = d.RunCommands({QStringLiteral("RNFR ") + from, QStringLiteral("RNTO ") + to});
    connectionsMade_ += d.NumConnects();
    // RNFR is answered 350 (more to come), RNTO 250.
    if (replies.isEmpty() || !replies[0].startsWith("350") || !Impl::Positive(replies[1])) {
        if (!replies.isEmpty()) d.Refused(replies[0].startsWith("350") ? replies[1] : replies[0]);
        error_ = d.Error();
        return false;
    }
    return true;
}

bool FtpConnection::Reconnect() {
    if (impl_->active) impl_->active->Abort();
    Impl& d = *impl_;
    // A new control connection; the CWD of Prepare (not optional here)
    // enters the current folder again.
    d.Prepare(Impl::Mode::Command, cwd_);
    curl_easy_setopt(d.easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(d.easy, CURLOPT_NOBODY, 1L);
    const bool ok = d.Run();
    connectionsMade_ += d.NumConnects();
    if (!ok) error_ = d.Error();
    return ok;
}

bool FtpConnection::List(const QString& pattern, QStringList& names) {
    if (impl_->active) impl_->active->Abort();
    if (HasLineBreak(pattern)) {
        error_ = FtpError{0, QStringLiteral("padrão inválido"), 0, {}};
        return false;
    }
    const int slash = pattern.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : (slash == 0 ? QStringLiteral("/") : pattern.left(slash));
    const QString mask = pattern.mid(slash + 1);

    Impl& d = *impl_;
    d.Prepare(Impl::Mode::Listing, cwd_);
    const QByteArray request = folder.isEmpty() ? QByteArray("NLST") : "NLST " + folder.toUtf8();
    curl_easy_setopt(d.easy, CURLOPT_CUSTOMREQUEST, request.constData());
    const bool ok = d.Run();
    connectionsMade_ += d.NumConnects();
    if (!ok) {
        error_ = d.Error();
        // "450 No files found" is an empty listing, not a failure.
        return d.lastReplyCode == 450;
    }

    const bool all = mask.isEmpty() || mask == QLatin1String("*") || mask == QLatin1String("*.*");
    const QRegularExpression re = WildcardExpression(all ? QString() : mask);
    for (QByteArray line : d.listing.split('\n')) {
        while (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) continue;
        QString name = QString::fromUtf8(line);
        const int cut = name.lastIndexOf(QLatin1Char('/'));
        if (cut >= 0 && cut + 1 < name.size()) name = name.mid(cut + 1);
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        if (all || re.match(name).hasMatch()) names.append(name);
    }
    return true;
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
    curl_off_t sent = 0;
    if (curl_easy_getinfo(d.easy, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK || sent < 0) return 0;
    const curl_socket_t fd = d.keptSocket != CURL_SOCKET_BAD ? d.keptSocket : d.dataSocket;
    int queued = 0;
    if (fd == CURL_SOCKET_BAD || ::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(sent) - queued);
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
        d.eof = true;  // libcurl takes what is gathered, then the end
        if (d.sendPaused) {
            d.sendPaused = false;
            curl_easy_pause(d.easy, CURLPAUSE_CONT);
        }
        d.Drive([] { return false; });
    }
    if (d.done) {
        ok_ = d.result == CURLE_OK && d.stagingPos >= d.stagingLen;
        if (d.result != CURLE_OK) error_ = d.Error();
    } else {
        ok_ = false;  // a download not read to its end
        error_ = FtpError{static_cast<int>(CURLE_ABORTED_BY_CALLBACK), QStringLiteral("transfer abandoned"), 0, {}};
    }
    d.Detach();
    closed_ = true;
    if (d.active == this) d.active = nullptr;
    return ok_;
}

void FtpRemoteFile::Abort() {
    if (closed_) return;
    auto& d = *connection_->impl_;
    ok_ = d.done && d.result == CURLE_OK && (access_ == Access::Read ? d.stagingPos >= d.stagingLen : true);
    d.Detach();
    closed_ = true;
    if (d.active == this) d.active = nullptr;
}

}  // namespace kw::platform::inet
