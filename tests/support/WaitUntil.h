#pragma once
// Waiting, with a bound, for something outside this process's event loop to
// happen: a file to appear, a line in a server's log, a process to end. The
// condition is looked at every pollMs; nothing here runs the event loop (for
// a window's state use QTest::qWaitFor).
//
//   ASSERT_TRUE(kw::test::WaitUntil([&] { return ftp.log().contains("aborted"); }));

#include <chrono>
#include <functional>
#include <thread>

namespace kw::test {

// Whether the condition held within timeoutMs.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 60000, int pollMs = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
}

}  // namespace kw::test
