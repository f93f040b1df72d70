// Failures: what went wrong in an operation, whether it may pass on
// another try, and how the user reads it.
#include "platform/inet/FtpInternal.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>

namespace kw::platform::inet {

// The server's reply is weighed before libcurl's code: the 4xx replies listed first are worth
// another try whatever curlCode says, and only a reply that settles nothing leaves the decision to
// the second switch.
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
    // A 5xx reply is final even where the curl code is listed below: CURLE_UPLOAD_FAILED with 550
    // gives false, the same code with no reply gives true.
    if (replyCode >= 500 && replyCode < 600) return false;
    // replyCode may also be 0 or a leftover success, such as the 150 that came before the data
    // connection broke; neither says anything about the failure.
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

// The tests run from the most specific cause to the most general: our own text, the proxy, certain
// replies, then libcurl's code refined by osError. Moving one changes which sentence wins when
// several apply.
QString FtpError::Description() const {
    const QString raw = text.trimmed();
    const QString answer = reply.trimmed();
    const auto with = [](const QString& what, const QString& detail) {
        return detail.isEmpty() ? what : QStringLiteral("%1 (%2)").arg(what, detail);
    };
    // A timeoutSeconds of 0 means that no limit was recorded, so the sentence leaves the number
    // out.
    const QString noAnswer = timeoutSeconds > 0 ? QStringLiteral("o servidor não respondeu em %1 s").arg(timeoutSeconds)
                                                : QStringLiteral("o servidor não respondeu a tempo");
    // The system's own words for the error when there is one, otherwise libcurl's text.
    const QString system = osError != 0 ? QString::fromLocal8Bit(std::strerror(osError)) : raw;
    // Our own texts (an invalid name, a library that cannot start) are
    // already the user's words.
    if (curlCode == 0 && replyCode == 0) return raw;
    // This block returns on every path, and it has to come before the server cases:
    // CURLE_COULDNT_CONNECT and CURLE_OPERATION_TIMEDOUT appear in both switches, and below they
    // would blame the FTP server.
    if (proxy) {
        // HTTP proxies report refused credentials by status and SOCKS proxies by CURLPX code, so
        // both are tested. A 407 is shown as "(407)"; without a status the detail is libcurl's
        // text.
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
    // Tested before curlCode, because a server that says 421 and hangs up may leave a receive
    // error there, and the reply explains more.
    if (replyCode == 421) return with(QStringLiteral("conexão encerrada pelo servidor"), answer);
    if (replyCode == 425 || replyCode == 426)
        return with(QStringLiteral("a conexão de dados foi interrompida pelo servidor"), answer);
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_LOGIN_DENIED:
            return with(QStringLiteral("o servidor recusou o usuário ou a senha"), answer);
        case CURLE_COULDNT_RESOLVE_HOST:
            return with(QStringLiteral("o endereço do servidor não foi encontrado"), raw);
        case CURLE_COULDNT_CONNECT:
            // libcurl has one code for every failed connect; only the errno tells a closed port
            // from an unreachable network. ETIMEDOUT reads like any other timeout.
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
            // An error reply is a refusal, not an oddity: 530 in place of the greeting is worded
            // as a refused connection, with the reply as detail.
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
            // Without a reset, only an incomplete transfer keeps a sentence of its own; the other
            // three codes all read as a connection closed by the server.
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

// Gathers the failure from the handle and from the reply fields that OnHeader or Refused filled.
// Call it before the next Prepare, which resets the handle and clears result, errbuf and the last
// reply.
FtpError FtpConnection::Impl::Error() const {
    FtpError e;
    e.curlCode = static_cast<int>(result);
    // errbuf holds the detailed message when libcurl, Finish, ReadMessages or Refused wrote one;
    // an empty buffer falls back to the generic text for the code.
    e.text = QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(result));
    e.replyCode = lastReplyCode;
    e.reply = QString::fromUtf8(lastReply);
    e.proxy = ProxyFailed();
    // curl_easy_getinfo writes a long for these items, so they pass through value instead of going
    // straight into the int fields.
    long value = 0;
    if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &value) == CURLE_OK) e.osError = static_cast<int>(value);
    value = 0;
    // Asked only when a proxy is set; on a direct connection the proxy fields keep their defaults.
    if (!proxyUrl.isEmpty() && curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &value) == CURLE_OK)
        e.proxyReplyCode = static_cast<int>(value);
    value = 0;
    if (!proxyUrl.isEmpty() && curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &value) == CURLE_OK)
        e.proxyErrorCode = static_cast<int>(value);
    // Needs osError from above: a connect that the system itself gave up on arrives as
    // CURLE_COULDNT_CONNECT with ETIMEDOUT. Description words that pair as a timeout too, so with
    // a limit of 30 it says "em 30 s".
    if (result == CURLE_OPERATION_TIMEDOUT || result == CURLE_FTP_ACCEPT_TIMEOUT ||
        (result == CURLE_COULDNT_CONNECT && e.osError == ETIMEDOUT))
        e.timeoutSeconds = static_cast<int>(Timeout().count());
    return e;
}

}  // namespace kw::platform::inet
