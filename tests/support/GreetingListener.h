#pragma once
// A loopback TCP listener that answers every connection with one fixed line
// and closes it: an FTP server that refuses to serve, as vsftpd does with
// "500 OOPS: ..." when its set-up is wrong.

#include "tests/support/SilentListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <atomic>
#include <thread>

namespace kw::test {

class GreetingListener {
public:
    explicit GreetingListener(QByteArray line) : line_(std::move(line)) {
        fd_ = ListenOnLoopback(&port_);
        if (port_ == 0) return;
        thread_ = std::thread([this] { Serve(); });
    }
    ~GreetingListener() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    GreetingListener(const GreetingListener&) = delete;
    GreetingListener& operator=(const GreetingListener&) = delete;

    // The port on 127.0.0.1; 0 when no listener could be made.
    int Port() const { return port_; }

private:
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            [[maybe_unused]] const ssize_t n = ::send(client, line_.constData(), line_.size(), MSG_NOSIGNAL);
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
    }

    QByteArray line_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kw::test
