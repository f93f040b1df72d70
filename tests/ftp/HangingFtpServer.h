#pragma once
// A loopback FTP server that hangs: it greets and takes any login (USER,
// PASS, PWD, TYPE, and "CWD /" back to its root), then never answers another
// command; the connection stays open. Without the login it answers nothing
// at all, not even the greeting. Received() lists what came in, one command
// a line, and "connected" for each connection taken.

#include "tests/support/SilentListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kw::test {

class HangingFtpServer {
public:
    explicit HangingFtpServer(bool answersLogin = true) : answersLogin_(answersLogin) {
        fd_ = ListenOnLoopback(&port_);
        if (port_ == 0) return;
        thread_ = std::thread([this] { Serve(); });
    }
    ~HangingFtpServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (const auto& c : clients_) ::close(c.first);
        if (fd_ >= 0) ::close(fd_);
    }
    HangingFtpServer(const HangingFtpServer&) = delete;
    HangingFtpServer& operator=(const HangingFtpServer&) = delete;

    // The port on 127.0.0.1; 0 when no listener could be made.
    int Port() const { return port_; }
    QStringList Received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    // Whether a line starting with prefix came in.
    bool HasReceived(const QString& prefix) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const QString& line : received_)
            if (line.startsWith(prefix)) return true;
        return false;
    }

private:
    QByteArray Answer(const QByteArray& line) const {
        if (!answersLogin_) return {};
        const QByteArray verb = line.split(' ').value(0).toUpper();
        if (verb == "USER") return "331 Password required.\r\n";
        if (verb == "PASS") return "230 Logged in.\r\n";
        if (verb == "PWD") return "257 \"/\" is the current directory.\r\n";
        if (verb == "TYPE") return "200 Type set.\r\n";
        if (line == "CWD /") return "250 Directory changed.\r\n";
        return {};
    }

    void Record(const QString& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_ << line;
    }

    void Serve() {
        while (!stop_) {
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            for (const auto& c : clients_) fds.push_back({c.first, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    clients_[client];
                    Record(QStringLiteral("connected"));
                    if (answersLogin_) Send(client, "220 Hanging test server ready.\r\n");
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buffer[4096];
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    clients_.erase(fds[i].fd);
                    continue;
                }
                QByteArray& pending = clients_[fds[i].fd];
                pending.append(buffer, static_cast<int>(n));
                for (int end = pending.indexOf("\r\n"); end >= 0; end = pending.indexOf("\r\n")) {
                    const QByteArray line = pending.left(end);
                    pending.remove(0, end + 2);
                    Record(QString::fromUtf8(line.startsWith("PASS ") ? QByteArray("PASS ******") : line));
                    const QByteArray reply = Answer(line);
                    if (!reply.isEmpty()) Send(fds[i].fd, reply);
                }
            }
        }
    }

    static void Send(int fd, const QByteArray& bytes) {
        [[maybe_unused]] const ssize_t n = ::send(fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL);
    }

    const bool answersLogin_;
    int fd_ = -1;
    int port_ = 0;
    std::map<int, QByteArray> clients_;  // connection and its unfinished line (the serving thread's)
    mutable std::mutex mutex_;
    QStringList received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kw::test
