#pragma once
// A loopback relay in front of an FTP server's control port that passes the
// session line by line until a client sends a given command (say "SIZE"):
// that command is never passed on, and from then on the connection that
// sent it passes nothing more either way and stays open, as a server that
// stopped answering in the middle of a session. Only the first connection
// that sends the command goes silent; later connections (a clean-up after a
// stop) pass as usual. Data connections do not go through the relay: the
// passive replies name the server's own loopback address and port.
//
//   kw::test::FtpFixture ftp;
//   kw::test::SilentAtCommandRelay relay(ftp.port(), "SIZE");
//   ... connect to 127.0.0.1:relay.Port(); relay.Silenced() once SIZE came

#include "tests/support/SilentListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>

#include <atomic>
#include <list>
#include <thread>
#include <vector>

namespace kw::test {

class SilentAtCommandRelay {
public:
    SilentAtCommandRelay(int targetPort, QByteArray command) : target_(targetPort), command_(command.toUpper()) {
        listener_ = ListenOnLoopback(&port_);
        if (port_ != 0) thread_ = std::thread([this] { Relay(); });
    }
    ~SilentAtCommandRelay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (const Pair& p : pairs_) {
            ::close(p.client);
            ::close(p.server);
        }
        if (listener_ >= 0) ::close(listener_);
    }
    SilentAtCommandRelay(const SilentAtCommandRelay&) = delete;
    SilentAtCommandRelay& operator=(const SilentAtCommandRelay&) = delete;

    // The relay's port on 127.0.0.1; 0 when none could be made.
    int Port() const { return port_; }
    // Whether the command came (and its connection went silent).
    bool Silenced() const { return silenced_; }

private:
    struct Pair {
        int client = -1;
        int server = -1;
        bool clientEnded = false;
        bool serverEnded = false;
        bool silent = false;
        QByteArray pending;  // the client's bytes of a line not yet complete
    };

    int Connect() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<unsigned short>(target_));
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static void WriteAll(int fd, const char* data, qsizetype size) {
        for (qsizetype sent = 0; sent < size;) {
            const ssize_t n = ::send(fd, data + sent, std::size_t(size - sent), MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += n;
        }
    }

    // Passes the client's complete lines on, up to the command.
    void FromClient(Pair& p, const char* data, ssize_t size) {
        p.pending.append(data, size);
        for (;;) {
            const qsizetype end = p.pending.indexOf('\n');
            if (end < 0) return;
            const QByteArray line = p.pending.left(end + 1);
            p.pending.remove(0, end + 1);
            const QByteArray verb = line.trimmed().split(' ').value(0).toUpper();
            if (!silenced_ && verb == command_) {
                p.silent = true;
                silenced_ = true;
                return;
            }
            WriteAll(p.server, line.constData(), line.size());
        }
    }

    void Relay() {
        char buffer[65536];
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            std::vector<std::pair<Pair*, bool>> owners;  // (pair, from the client)
            for (Pair& p : pairs_) {
                if (p.silent) continue;
                fds.push_back({p.clientEnded ? -1 : p.client, POLLIN, 0});
                owners.emplace_back(&p, true);
                fds.push_back({p.serverEnded ? -1 : p.server, POLLIN, 0});
                owners.emplace_back(&p, false);
            }
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            for (std::size_t k = 1; k < fds.size(); ++k) {
                if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                Pair& p = *owners[k - 1].first;
                if (p.silent) continue;
                const bool fromClient = owners[k - 1].second;
                const ssize_t got = ::recv(fromClient ? p.client : p.server, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    ::shutdown(fromClient ? p.server : p.client, SHUT_WR);
                    (fromClient ? p.clientEnded : p.serverEnded) = true;
                    continue;
                }
                if (fromClient)
                    FromClient(p, buffer, got);
                else
                    WriteAll(p.client, buffer, got);
            }
            if (fds[0].revents & POLLIN) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = client >= 0 ? Connect() : -1;
                if (server >= 0) {
                    Pair p;
                    p.client = client;
                    p.server = server;
                    pairs_.push_back(std::move(p));
                } else if (client >= 0) {
                    ::close(client);
                }
            }
        }
    }

    int target_;
    QByteArray command_;
    int listener_ = -1;
    int port_ = 0;
    std::list<Pair> pairs_;  // stable addresses while polled
    std::atomic<bool> silenced_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kw::test
