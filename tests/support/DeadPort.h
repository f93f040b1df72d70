#pragma once
// A loopback port where nobody listens: a connection to it is refused at once.

#include "tests/support/SilentListener.h"

#include <QtGlobal>

#include <unistd.h>

namespace kw::test {

// A port of 127.0.0.1 that was listened on a moment ago and no longer is;
// 0 when none could be had.
inline quint16 DeadPort() {
    int port = 0;
    const int fd = ListenOnLoopback(&port);
    if (fd >= 0) ::close(fd);
    return static_cast<quint16>(port);
}

}  // namespace kw::test
