#include "platform/log/SendLog.h"

#include "platform/fs/FileSystem.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw::platform::log {

namespace {

QString StateFolder() {
    const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
    return QDir::homePath() + QStringLiteral("/.local/state");
}


std::mutex errorMutex;
QString lastError;

void SetLastError(const QString& text) {
    std::lock_guard<std::mutex> lock(errorMutex);
    lastError = text;
}

QString OpenFailure(const QString& path, int error) {
    return QStringLiteral("O registro de envios %1 não pode ser gravado: %2")
        .arg(path, error == ELOOP ? QStringLiteral("é um link simbólico")
                                  : kw::platform::fs::SystemErrorMessage(error));
}

// Keeps the newest whole blocks that fit in half the limit, so that the
// file is not cut again at every append. When the newest block alone is
// larger than that (a log written before blocks were cut), its end is kept
// from the start of a line: recent history is never dropped altogether.
QByteArray Trimmed(const QByteArray& text, std::int64_t maxBytes) {
    const std::int64_t keep = maxBytes / 2;
    if (text.size() <= keep) return text;
    qsizetype from = text.size() - keep;
    const qsizetype blockStart = text.indexOf("\n\n", from);
    if (blockStart >= 0 && blockStart + 2 < text.size()) return text.mid(blockStart + 2);
    const qsizetype lineStart = text.indexOf('\n', from);
    if (lineStart < 0 || lineStart + 1 >= text.size()) return QByteArray();
    return QByteArrayLiteral("  (início do bloco cortado)\n") + text.mid(lineStart + 1);
}

// The block's lines as written: a block larger than maxBytes keeps its
// first and its last lines (the outcome is at the end), each half of the
// room, and says how many lines were left out between them.
QByteArray BlockText(const QByteArray& header, const QList<QByteArray>& lines, std::int64_t maxBytes) {
    QByteArray all = header;
    for (const QByteArray& line : lines) all += line;
    all += '\n';
    if (all.size() <= maxBytes) return all;
    const std::int64_t half = std::max<std::int64_t>(0, (maxBytes - header.size() - 100) / 2);
    qsizetype head = 0, tail = lines.size();
    std::int64_t used = 0;
    while (head < tail && used + lines[head].size() <= half) used += lines[head++].size();
    used = 0;
    while (tail > head && used + lines[tail - 1].size() <= half) used += lines[--tail].size();
    QByteArray out = header;
    for (qsizetype i = 0; i < head; ++i) out += lines[i];
    std::int64_t skipped = 0;
    for (qsizetype i = head; i < tail; ++i) skipped += lines[i].size();
    out += QStringLiteral("  (%1 linhas omitidas, %2 bytes)\n").arg(tail - head).arg(skipped).toUtf8();
    for (qsizetype i = tail; i < lines.size(); ++i) out += lines[i];
    out += '\n';
    return out;
}

// Takes the file's lock; waitMs < 0 waits as long as it takes.
bool Lock(int fd, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, waitMs));
    for (;;) {
        if (::flock(fd, waitMs < 0 ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

QString LogFilePath() { return StateFolder() + QStringLiteral("/kwentra/kwupload.log"); }

QString LogFolder() {
    const QString folder = QFileInfo(LogFilePath()).absolutePath();
    if (!QDir().mkpath(folder)) return QString();
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

QString WithoutCredentials(const QString& text) {
    // Everything between "://" and the last "@" of the same word: a password
    // may hold any character but a blank.
    static const QRegularExpression credentials(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)\\S*@"));
    if (!text.contains(QLatin1Char('@'))) return text;
    QString out = text;
    out.replace(credentials, QStringLiteral("\\1"));
    return out;
}

QString CheckWritable() {
    const QString path = LogFilePath();
    if (LogFolder().isEmpty())
        return QStringLiteral("O registro de envios %1 não pode ser gravado: a pasta não pode ser criada").arg(path);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0) return OpenFailure(path, errno);
    ::close(fd);
    return QString();
}

QString LastError() {
    std::lock_guard<std::mutex> lock(errorMutex);
    return lastError;
}

QString HeaderStamp(const QDateTime& when) {
    const QDateTime local = when.toLocalTime();
    const int offset = local.offsetFromUtc() / 60;
    const int magnitude = offset < 0 ? -offset : offset;
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1%2").arg(magnitude / 60, 2, 10, QLatin1Char('0')).arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

bool AppendBlock(const QString& title, const QStringList& lines, std::int64_t maxBytes, int lockWaitMs,
                 const QDateTime& startedAt) {
    const QString path = LogFilePath();
    if (LogFolder().isEmpty()) {
        SetLastError(QStringLiteral("O registro de envios %1 não pode ser gravado: a pasta não pode ser criada").arg(path));
        return false;
    }

    const QByteArray header = HeaderStamp(startedAt.isValid() ? startedAt : QDateTime::currentDateTime()).toUtf8() +
                              ' ' + WithoutCredentials(title).toUtf8() + '\n';
    QList<QByteArray> body;
    body.reserve(lines.size());
    for (const QString& line : lines) {
        QString clean = WithoutCredentials(line);
        clean.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        body << "  " + clean.toUtf8() + '\n';
    }
    const QByteArray block = BlockText(header, body, maxBytes / 4);

    // O_NOFOLLOW: a link planted at the log's name is not written through.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0) {
        SetLastError(OpenFailure(path, errno));
        return false;
    }
    ::fchmod(fd, 0600);
    // Two programs appending at once keep their blocks whole. Without the
    // lock in time, the block still goes in one append, untrimmed.
    const bool locked = Lock(fd, lockWaitMs);
    bool ok = true;
    struct stat st{};
    if (locked && ::fstat(fd, &st) == 0 && st.st_size + block.size() > maxBytes) {
        QByteArray text(static_cast<qsizetype>(st.st_size), '\0');
        ssize_t got = ::pread(fd, text.data(), static_cast<size_t>(text.size()), 0);
        text.resize(got > 0 ? got : 0);
        text = Trimmed(text, maxBytes);
        ok = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.constData(), static_cast<size_t>(text.size()), 0) ==
                                             static_cast<ssize_t>(text.size());
    }
    const char* p = block.constData();
    qsizetype left = block.size();
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else {
            p += n;
            left -= n;
        }
    }
    const int error = errno;
    ::close(fd);  // releases the lock
    SetLastError(ok ? QString() : OpenFailure(path, error ? error : EIO));
    return ok;
}

void LogBlock::Start(const QString& title) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (claimed_) return;
    active_ = true;
    title_ = title;
    started_ = QDateTime::currentDateTime();
    lines_.clear();
    state_.clear();
}

QDateTime LogBlock::Started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

void LogBlock::Add(const QString& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_ || claimed_) return;
    lines_ << QTime::currentTime().toString(QStringLiteral("HH:mm:ss ")) + line;
}

bool LogBlock::Active() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}

QStringList LogBlock::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void LogBlock::SetState(const QString& key, const QString& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_ || claimed_) return;
    auto it = std::find_if(state_.begin(), state_.end(), [&key](const auto& e) { return e.first == key; });
    if (line.isEmpty()) {
        if (it != state_.end()) state_.erase(it);
    } else if (it != state_.end()) {
        it->second = line;
    } else {
        state_.emplace_back(key, line);
    }
}

bool LogBlock::Write() {
    QString title;
    QStringList lines;
    QDateTime started;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!active_ || claimed_) return false;
        active_ = false;
        title = title_;
        lines = lines_;
        started = started_;
    }
    return AppendBlock(title, lines, kMaxLogBytes, -1, started);
}

void LogBlock::Claim() {
    std::lock_guard<std::mutex> lock(mutex_);
    claimed_ = true;
}

bool LogBlock::WriteNow(const QString& title, const QStringList& last, int lockWaitMs) {
    QString blockTitle = title;
    QStringList lines;
    QDateTime started;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        claimed_ = false;
        if (active_) {
            active_ = false;
            blockTitle = title_;
            started = started_;
            lines = lines_;
            const QString now = QTime::currentTime().toString(QStringLiteral("HH:mm:ss "));
            for (const auto& e : state_) lines << now + e.second;
            lines << now + title;
            for (const QString& line : last) lines << now + line;
        } else {
            lines = last;
        }
    }
    return AppendBlock(blockTitle, lines, kMaxLogBytes, lockWaitMs, started);
}

}  // namespace kw::platform::log
