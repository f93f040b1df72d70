#include "platform/process/ThreadPriority.h"

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace kw::platform::process {

namespace {

// Weight of a nice-10 thread beside a normal one: about a tenth.
constexpr int kBackgroundNice = 10;

}  // namespace

void LowerCurrentThreadPriority() {
    // On Linux the nice value belongs to the thread: PRIO_PROCESS with the
    // thread's id changes that thread alone.
    const pid_t self = ::gettid();
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, id_t(self));
    if (errno != 0 || now >= kBackgroundNice) return;
    (void)::setpriority(PRIO_PROCESS, id_t(self), kBackgroundNice);
}

}  // namespace kw::platform::process
