#pragma once
// Real servers on loopback for the tests: the pyftpdlib FTP server of
// tests/fixtures/ftpserver.py (with fault injection and explicit TLS), the
// tinyproxy HTTP proxy of tests/fixtures/httpproxy.sh and the SOCKS5 proxy of
// tests/fixtures/socks5proxy.py. Each is started on a free loopback port by
// its constructor and stopped by its destructor; the Python servers also stop
// when the test process goes away (their standard input closes).
//
//   kw::test::FtpFixture ftp;                        // temporary root, default account
//   kw::test::FtpFixture refusing(kw::test::FtpServerOptions().withFault("refuse:MKD"));
//   ftp.port(), ftp.root(), ftp.user(), ftp.password(), ftp.log()
//
// Needs KW_SOURCE_DIR (kw_add_test defines it).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <stdexcept>
#include <thread>

#ifndef KW_SOURCE_DIR
#error "KW_SOURCE_DIR must name the source tree"
#endif

namespace kw::test {

inline QString FixturePath(const QString& name) {
    return QStringLiteral(KW_SOURCE_DIR "/tests/fixtures/") + name;
}

// Debian's interpreter, where python3-pyftpdlib lives (not a pyenv one).
inline QString SystemPython() {
    return QStringLiteral("/usr/bin/python3");
}

namespace detail {

// Starts program with args and reads the first line of its output: the port
// it listens on. Throws when it does not come within the time limit.
inline quint16 StartAndReadPort(QProcess& process, const QString& program, const QStringList& args,
                                const QString& what) {
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, args);
    if (!process.waitForStarted(10000)) throw std::runtime_error((what + ": cannot start " + program).toStdString());
    QByteArray line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!line.contains('\n')) {
        if (std::chrono::steady_clock::now() > deadline || process.state() == QProcess::NotRunning) break;
        process.waitForReadyRead(200);
        line += process.readAllStandardOutput();
    }
    bool ok = false;
    const quint16 port = line.trimmed().split('\n').value(0).trimmed().toUShort(&ok);
    if (!ok || port == 0) {
        const QByteArray err = process.readAllStandardError();
        process.kill();
        process.waitForFinished(3000);
        throw std::runtime_error((what + ": no port; " + QString::fromUtf8(line + err)).toStdString());
    }
    return port;
}

inline void Stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.closeWriteChannel();  // --exit-on-stdin-eof
    if (!process.waitForFinished(2000)) {
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
}

inline sockaddr_in Loopback(quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline bool PortAccepts(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a = Loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A loopback port that was free a moment ago.
inline quint16 FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

}  // namespace detail

struct FtpServerOptions {
    QString root;  // empty: a temporary folder, removed at the end
    QString user = QStringLiteral("kwentra");
    QString password = QStringLiteral("segredo");
    QString perm;        // pyftpdlib permissions; empty: full ("elradfmwMT")
    QStringList faults;  // see tests/fixtures/ftpserver.py
    bool tls = false;    // explicit FTPS required; certFile() is the CA to trust
    int port = 0;        // 0: a free port chosen by the server

    // Chained set-up: FtpServerOptions().withFault("refuse:MKD").withTls()
    FtpServerOptions& withFault(const QString& f) {
        faults << f;
        return *this;
    }
    FtpServerOptions& withFaults(const QStringList& f) {
        faults << f;
        return *this;
    }
    FtpServerOptions& withPerm(const QString& p) {
        perm = p;
        return *this;
    }
    FtpServerOptions& withTls() {
        tls = true;
        return *this;
    }
    FtpServerOptions& withPort(int p) {
        port = p;
        return *this;
    }
    FtpServerOptions& withRoot(const QString& r) {
        root = r;
        return *this;
    }
    FtpServerOptions& withAccount(const QString& u, const QString& p) {
        user = u;
        password = p;
        return *this;
    }
};

class FtpFixture {
public:
    explicit FtpFixture(FtpServerOptions options = {}) : options_(std::move(options)) {
        if (options_.root.isEmpty()) options_.root = work_.filePath(QStringLiteral("root"));
        QDir().mkpath(options_.root);
        log_ = work_.filePath(QStringLiteral("commands.log"));
        QStringList args{FixturePath(QStringLiteral("ftpserver.py")),
                         QStringLiteral("--root"),
                         options_.root,
                         QStringLiteral("--port"),
                         QString::number(options_.port),
                         QStringLiteral("--user"),
                         options_.user,
                         QStringLiteral("--password"),
                         options_.password,
                         QStringLiteral("--log"),
                         log_,
                         QStringLiteral("--exit-on-stdin-eof")};
        if (!options_.perm.isEmpty()) args << QStringLiteral("--perm") << options_.perm;
        for (const QString& f : options_.faults) args << QStringLiteral("--fault") << f;
        if (options_.tls) {
            cert_ = work_.filePath(QStringLiteral("server-cert.pem"));
            args << QStringLiteral("--tls") << QStringLiteral("--cert-out") << cert_;
        }
        port_ = detail::StartAndReadPort(process_, SystemPython(), args, QStringLiteral("FTP fixture"));
    }
    ~FtpFixture() { detail::Stop(process_); }
    FtpFixture(const FtpFixture&) = delete;
    FtpFixture& operator=(const FtpFixture&) = delete;

    quint16 port() const { return port_; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    const QString& root() const { return options_.root; }
    const QString& user() const { return options_.user; }
    const QString& password() const { return options_.password; }
    const QString& certFile() const { return cert_; }
    // Path of a file or folder inside the server's root.
    QString path(const QString& relative) const { return QDir(options_.root).filePath(relative); }
    // Commands received so far, one a line ("STOR name", "PASS ******",
    // "transfer STOR name 10000 ok").
    QString log() const {
        QFile f(log_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QStringList logLines() const { return log().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

private:
    FtpServerOptions options_;
    QTemporaryDir work_{QDir::tempPath() + QStringLiteral("/kwftp-XXXXXX")};
    QString log_;
    QString cert_;
    QProcess process_;
    quint16 port_ = 0;
};

// tinyproxy on 127.0.0.1, CONNECT allowed to every port; with auth
// ("user:password") it demands Basic authentication. log() is tinyproxy's
// log, with one "CONNECT host:port" request line per tunnel.
class HttpProxyFixture {
public:
    explicit HttpProxyFixture(const QString& auth = {}) {
        for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
            const quint16 candidate = detail::FreePort();
            QStringList args{FixturePath(QStringLiteral("httpproxy.sh")), QStringLiteral("--port"),
                             QString::number(candidate), QStringLiteral("--dir"), work_.path()};
            if (!auth.isEmpty()) args << QStringLiteral("--auth") << auth;
            process_.start(QStringLiteral("/bin/bash"), args);
            process_.waitForStarted(5000);
            for (int i = 0; i < 100 && process_.state() == QProcess::Running; ++i) {
                if (detail::PortAccepts(candidate)) {
                    port_ = candidate;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (port_ == 0) detail::Stop(process_);
        }
        if (port_ == 0) throw std::runtime_error("HTTP proxy fixture (tinyproxy) did not start");
    }
    ~HttpProxyFixture() {
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    quint16 port() const { return port_; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    QString log() const {
        QFile f(work_.filePath(QStringLiteral("tinyproxy.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QTemporaryDir work_{QDir::tempPath() + QStringLiteral("/kwproxy-XXXXXX")};
    QProcess process_;
    quint16 port_ = 0;
};

// The SOCKS5 proxy of tests/fixtures/socks5proxy.py; with a user it demands
// username/password authentication. log(): "CONNECT host:port" per request,
// "AUTH-FAILED user" per refused login.
class Socks5ProxyFixture {
public:
    explicit Socks5ProxyFixture(const QString& user = {}, const QString& password = {}) {
        log_ = work_.filePath(QStringLiteral("socks5.log"));
        QStringList args{FixturePath(QStringLiteral("socks5proxy.py")),
                         QStringLiteral("--port"),
                         QStringLiteral("0"),
                         QStringLiteral("--log"),
                         log_,
                         QStringLiteral("--exit-on-stdin-eof")};
        if (!user.isEmpty()) args << QStringLiteral("--user") << user << QStringLiteral("--password") << password;
        port_ = detail::StartAndReadPort(process_, SystemPython(), args, QStringLiteral("SOCKS5 fixture"));
    }
    ~Socks5ProxyFixture() { detail::Stop(process_); }
    quint16 port() const { return port_; }
    QString address() const { return QStringLiteral("socks5://127.0.0.1:%1").arg(port_); }
    QString log() const {
        QFile f(log_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QTemporaryDir work_{QDir::tempPath() + QStringLiteral("/kwsocks-XXXXXX")};
    QString log_;
    QProcess process_;
    quint16 port_ = 0;
};

}  // namespace kw::test
