// The session and the control connection: opening, logging in, the
// commands of one operation and their replies, the folder operations.
#include "platform/inet/FtpInternal.h"

#include <curl/curl.h>
#include <poll.h>

#include <QByteArray>
#include <QUrl>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace kw::platform::inet {

namespace {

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

// The connection cache of one session: one control connection, a new one
// pushes the old one out.
CURLM* NewMulti() {
    CURLM* multi = curl_multi_init();
    if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
    return multi;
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

}  // namespace

namespace detail {

bool HasLineBreak(const QString& s) {
    return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n')) || s.contains(QChar(0));
}

}  // namespace detail

using namespace detail;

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

FtpConnection::Impl::~Impl() {
    if (attached) curl_multi_remove_handle(multi, easy);
    ReleaseKeptSocket();
    if (easy) curl_easy_cleanup(easy);  // QUIT happens when the multi closes its connections
    if (multi) curl_multi_cleanup(multi);
    if (quote) curl_slist_free_all(quote);
}

size_t FtpConnection::Impl::OnHeader(char* data, size_t size, size_t count, void* user) {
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
int FtpConnection::Impl::OnDebug(CURL* /*easy*/, curl_infotype type, char* data, size_t size, void* user) {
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

// Clears the handle for a new operation and sets what every operation
// shares; quote gets "CWD cwd" first when the folder is known.
void FtpConnection::Impl::Prepare(Mode m, const QString& cwd) {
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

bool FtpConnection::Impl::HasInput(curl_socket_t fd) {
    if (fd == CURL_SOCKET_BAD) return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void FtpConnection::Impl::ResetState() {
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

void FtpConnection::Impl::SetOptions(const QString& cwd) {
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
    // The waits libcurl spends inside one call see the stop flag there.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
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

void FtpConnection::Impl::AddQuote(const QString& command) {
    quote = curl_slist_append(quote, command.toUtf8().constData());
    curl_easy_setopt(easy, CURLOPT_QUOTE, quote);
}

void FtpConnection::Impl::SetPath(const QString& path) {
    const QByteArray url = baseUrl + UrlPath(path);
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());  // libcurl copies it
}

void FtpConnection::Impl::Attach() {
    curl_multi_add_handle(multi, easy);
    attached = true;
    greetingsAtAttach = greetings;
    lastProgress = Clock::now();
}

void FtpConnection::Impl::Detach() {
    if (!attached) return;
    lastSocket = CURL_SOCKET_BAD;
    curl_socket_t fd = CURL_SOCKET_BAD;
    if (done && result == CURLE_OK && curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &fd) == CURLE_OK)
        lastSocket = fd;
    curl_multi_remove_handle(multi, easy);
    attached = false;
}

void FtpConnection::Impl::ReadMessages() {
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

// Ends the operation here (abandoning the connection when it was under
// way) with the given result.
void FtpConnection::Impl::Finish(CURLcode code, const char* text) {
    Detach();
    done = true;
    result = code;
    if (text && !errbuf[0]) std::snprintf(errbuf, sizeof errbuf, "%s", text);
}

// Runs a whole operation; true when libcurl reports success.
bool FtpConnection::Impl::Run() {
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
QList<QByteArray> FtpConnection::Impl::RunCommands(const QStringList& commands) {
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

// The failure of a command refused by the server.
void FtpConnection::Impl::Refused(const QByteArray& reply) {
    result = CURLE_QUOTE_ERROR;
    lastReplyCode = reply.left(3).toInt();
    lastReply = reply;
    std::snprintf(errbuf, sizeof errbuf, "%s", reply.constData());
}

// New control connections since the last call.
long FtpConnection::Impl::NumConnects() {
    const long n = greetings;
    greetings = 0;
    return n;
}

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
    impl->multi = NewMulti();
    impl->easy = curl_easy_init();
    if (!impl->multi || !impl->easy) return fail(FtpError{0, QStringLiteral("a libcurl não pôde ser iniciada"), 0, {}});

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
    // The old control connection goes first (QUIT, awaited as every wait):
    // some servers allow an account one connection at a time.
    Disconnect();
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

void FtpConnection::Disconnect() {
    if (impl_->active) impl_->active->Abort();
    Impl& d = *impl_;
    d.Detach();
    d.ReleaseKeptSocket();
    // libcurl says QUIT and awaits the answer as it closes its connections.
    CURLM* const multi = std::exchange(d.multi, nullptr);
    if (multi) d.RunAside([multi] { curl_multi_cleanup(multi); });
    d.multi = NewMulti();
    d.lastSocket = CURL_SOCKET_BAD;
}

}  // namespace kw::platform::inet
