// The proxy: reading its address, and telling a failure on the way
// through it from one of the FTP server.
#include "platform/inet/FtpInternal.h"

#include <curl/curl.h>

#include <QUrl>
#include <algorithm>

namespace kw::platform::inet {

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

// Whether a failed operation failed on the way through the proxy: the
// proxy could not be reached or refused us, before any FTP server
// answered. A proxy that says it cannot reach the server is not at
// fault.
bool FtpConnection::Impl::ProxyFailed() const {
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

}  // namespace kw::platform::inet
