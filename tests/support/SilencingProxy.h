#pragma once
// A loopback TCP relay in front of a server (the Firebird test server): it
// passes bytes both ways until Silence(), then keeps every connection open
// and passes nothing more, as a server whose network went quiet in the middle
// of a session does.

#include "tests/support/SilentListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace kw::test {

class SilencingProxy {
public:
    explicit SilencingProxy(int targetPort) : target_(targetPort) {
        listener_ = ListenOnLoopback(&port_);
        if (port_ != 0) thread_ = std::thread([this] { Relay(); });
    }
    ~SilencingProxy() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (const auto& [a, b] : pairs_) {
            ::close(a);
            ::close(b);
        }
        if (listener_ >= 0) ::close(listener_);
    }
    SilencingProxy(const SilencingProxy&) = delete;
    SilencingProxy& operator=(const SilencingProxy&) = delete;

    // The relay's port on 127.0.0.1; 0 when none could be made.
    int Port() const { return port_; }
    // From now on nothing passes either way; the connections stay open.
    void Silence() { silent_ = true; }

private:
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

    void Relay() {
        char buffer[65536];
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            // An ended direction is polled no more (its end keeps signalling).
            if (!silent_)
                for (const auto& [a, b] : pairs_) {
                    fds.push_back({ended_.count(a) ? -1 : a, POLLIN, 0});
                    fds.push_back({ended_.count(b) ? -1 : b, POLLIN, 0});
                }
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = client >= 0 ? Connect() : -1;
                if (server >= 0) {
                    pairs_.emplace_back(client, server);
                } else if (client >= 0) {
                    ::close(client);
                }
            }
            for (std::size_t k = 1; k < fds.size(); ++k) {
                if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const auto& pair = pairs_[(k - 1) / 2];
                const int from = fds[k].fd;
                const int to = from == pair.first ? pair.second : pair.first;
                const ssize_t got = ::read(from, buffer, sizeof buffer);
                if (got <= 0) {
                    ::shutdown(to, SHUT_WR);
                    ended_.insert(from);
                    continue;
                }
                for (ssize_t sent = 0; sent < got;) {
                    const ssize_t n = ::write(to, buffer + sent, std::size_t(got - sent));
                    if (n <= 0) break;
                    sent += n;
                }
            }
        }
    }

    int target_;
    int listener_ = -1;
    int port_ = 0;
    std::vector<std::pair<int, int>> pairs_;
    std::set<int> ended_;
    std::atomic<bool> silent_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kw::test
