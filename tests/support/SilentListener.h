#pragma once
// A loopback TCP listener that takes connections (the kernel completes the
// handshake) and never reads or answers them: a server that does not respond.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kw::test {

// A listening TCP socket on a free port of 127.0.0.1; *port gets the port
// (0 when none could be made, the socket then possibly still open).
inline int ListenOnLoopback(int* port) {
    *port = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fd;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fd;
    *port = ntohs(address.sin_port);
    return fd;
}

class SilentListener {
public:
    SilentListener() { fd_ = ListenOnLoopback(&port_); }
    ~SilentListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // The port on 127.0.0.1; 0 when no listener could be made.
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace kw::test
