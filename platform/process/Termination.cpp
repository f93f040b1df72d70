#include "platform/process/Termination.h"

#include "platform/log/SendLog.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace kw::platform::process {

namespace {

// The handler only writes the signal's number into a pipe (all it may do
// safely); a thread of ours reads it and does the work, whichever thread the
// signal interrupted.
int wakePipe[2] = {-1, -1};
std::mutex folderMutex;
std::string folderToRemove;

void OnSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &number, 1);
    errno = saved;
}

void InstallHandlers() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGTERM);
    sigaddset(&both, SIGINT);
    ::pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
}

[[noreturn]] void Terminate(int signal) {
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(folderMutex);
        folder = folderToRemove;
    }
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    log::AppendBlock(QStringLiteral("Programa encerrado pelo sinal %1 (%2)")
                         .arg(signal)
                         .arg(signal == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT")),
                     folder.empty() ? QStringList()
                                    : QStringList{QStringLiteral("Pasta temporária removida: %1")
                                                      .arg(QFile::decodeName(folder.c_str()))});
    std::_Exit(128 + signal);
}

void Watch() {
    for (;;) {
        unsigned char number = 0;
        const ssize_t n = ::read(wakePipe[0], &number, 1);
        if (n == 1) Terminate(number);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
    }
}

}  // namespace

void InstallTerminationHandling() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(wakePipe, O_CLOEXEC) != 0) return;
        std::thread(Watch).detach();
        InstallHandlers();
    });
}

void ReclaimTerminationSignals() {
    if (wakePipe[1] >= 0) InstallHandlers();
}

void SetFolderToRemoveOnTermination(const QString& path) {
    std::lock_guard<std::mutex> lock(folderMutex);
    folderToRemove = QFile::encodeName(path).toStdString();
}

}  // namespace kw::platform::process
