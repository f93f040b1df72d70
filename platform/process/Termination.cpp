#include "platform/process/Termination.h"

#include "platform/log/SendLog.h"

#include <QFile>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace kw::platform::process {

namespace {

using Clock = std::chrono::steady_clock;

// How long each step of the ending may take.
constexpr auto kStopWait = std::chrono::milliseconds(kStopOnTerminationMs);
constexpr auto kRemoveWait = std::chrono::seconds(5);
constexpr int kLogLockWaitMs = 2000;

// The handler only writes the signal's number into a pipe (all it may do
// safely); a thread of ours reads it and does the work, whichever thread the
// signal interrupted.
int wakePipe[2] = {-1, -1};

// Running, ending by a signal, or ending by itself.
enum State { kRunning, kTerminating, kExiting };
std::atomic<int> state{kRunning};

// Leaked on purpose: the ending may run while main's return destroys
// statics.
struct Shared {
    std::mutex mutex;
    std::string folder;
    log::LogBlock* block = nullptr;
    std::mutex stopMutex;  // held while stops run, and to add or remove one
    std::map<int, std::function<QStringList()>> stops;
    int nextStop = 1;
};
Shared& S() {
    static Shared* shared = new Shared;
    return *shared;
}

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Non-blocking: a full pipe (signals already waiting) never holds the
    // thread the signal interrupted.
    [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &number, 1);
    errno = saved;
}

void InstallHandlers() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t all;
    sigemptyset(&all);
    for (const int signal : kSignals) {
        ::sigaction(signal, &action, nullptr);
        sigaddset(&all, signal);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

QString SignalName(int signal) {
    switch (signal) {
        case SIGTERM: return QStringLiteral("SIGTERM");
        case SIGINT: return QStringLiteral("SIGINT");
        case SIGHUP: return QStringLiteral("SIGHUP");
        default: return QStringLiteral("sinal %1").arg(signal);
    }
}

// Runs the stops on a thread of their own and waits for them at most
// kStopWait; false when they did not finish in time. *lines gets what they
// said.
bool StopWork(QStringList* lines) {
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        QStringList lines;
    };
    auto done = std::make_shared<Done>();
    std::thread([done] {
        QStringList said;
        {
            std::lock_guard<std::mutex> lock(S().stopMutex);
            for (auto& stop : S().stops) said << stop.second();
        }
        std::lock_guard<std::mutex> lock(done->mutex);
        done->lines = said;
        done->done = true;
        done->changed.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(done->mutex);
    const bool finished = done->changed.wait_for(lock, kStopWait, [&done] { return done->done; });
    *lines = done->lines;
    return finished;
}

// Removes the folder until it is gone, for kRemoveWait at most: something
// still writing may put a file back. Empty when gone; else why not.
QString RemoveFolder(const std::string& folder) {
    const auto deadline = Clock::now() + kRemoveWait;
    std::error_code error;
    for (;;) {
        error.clear();
        std::filesystem::remove_all(folder, error);
        std::error_code ignored;
        if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ignored))) return QString();
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return error ? QString::fromLocal8Bit(error.message().c_str()) : QStringLiteral("a pasta continua a existir");
}

[[noreturn]] void Terminate(const QString& reason, int status) {
    std::string folder;
    log::LogBlock* block = nullptr;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        folder = S().folder;
        block = S().block;
    }
    // The run's block is this ending's to write: what the run still does
    // meanwhile goes into it.
    if (block) block->Claim();
    // 1. Nothing writes into the folder any more.
    QStringList said;
    const bool stopped = StopWork(&said);
    QStringList lines{reason};
    lines << said;
    if (!stopped) lines << QStringLiteral("O envio não parou a tempo");
    // 2. The folder goes, and the log says so only once it is gone.
    if (!folder.empty()) {
        const QString name = QFile::decodeName(folder.c_str());
        const QString failure = RemoveFolder(folder);
        lines << (failure.isEmpty() ? QStringLiteral("Pasta temporária removida: %1").arg(name)
                                    : QStringLiteral("Pasta temporária não removida: %1 (%2)").arg(name, failure));
    }
    lines << QStringLiteral("Status de saída: %1").arg(status);
    // 3. The run's block, with a bounded wait for the log's lock.
    const QString title = lines.takeFirst();
    if (block)
        block->WriteNow(title, lines, kLogLockWaitMs);
    else
        log::AppendBlock(title, lines, log::kMaxLogBytes, kLogLockWaitMs);
    std::_Exit(status);
}

void Watch() {
    for (;;) {
        unsigned char number = 0;
        const ssize_t n = ::read(wakePipe[0], &number, 1);
        if (n == 1) {
            int expected = kRunning;
            if (state.compare_exchange_strong(expected, kTerminating))
                Terminate(QStringLiteral("Programa encerrado pelo sinal %1 (%2)").arg(number).arg(SignalName(number)),
                          128 + number);
            continue;  // the program already ends by itself
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
    }
}

}  // namespace

void InstallTerminationHandling() {
    static std::once_flag once;
    std::call_once(once, [] {
        S();
        if (::pipe2(wakePipe, O_CLOEXEC) != 0) return;
        ::fcntl(wakePipe[1], F_SETFL, ::fcntl(wakePipe[1], F_GETFL) | O_NONBLOCK);
        std::thread(Watch).detach();
        InstallHandlers();
    });
}

void ReclaimTerminationSignals() {
    if (wakePipe[1] >= 0) InstallHandlers();
}

void SetFolderToRemoveOnTermination(const QString& path) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().folder = QFile::encodeName(path).toStdString();
}

void SetLogBlockOfTheRun(log::LogBlock* block) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().block = block;
}

int AddStopOnTermination(std::function<QStringList()> stop) {
    std::lock_guard<std::mutex> lock(S().stopMutex);
    const int id = S().nextStop++;
    S().stops.emplace(id, std::move(stop));
    return id;
}

void RemoveStopOnTermination(int id) {
    std::lock_guard<std::mutex> lock(S().stopMutex);
    S().stops.erase(id);
}

void EndNow(int status, const QString& reason) {
    int expected = kRunning;
    if (state.compare_exchange_strong(expected, kTerminating) || expected == kExiting) Terminate(reason, status);
    // A signal's ending runs: it ends the process.
    for (;;) ::pause();
}

void EndingNormally() {
    int expected = kRunning;
    if (state.compare_exchange_strong(expected, kExiting) || expected == kExiting) return;
    // A signal's ending runs: it ends the process.
    for (;;) ::pause();
}

}  // namespace kw::platform::process
