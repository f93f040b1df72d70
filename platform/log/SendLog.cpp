#include "platform/log/SendLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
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


// Keeps the newest whole blocks that fit in half the limit, so that the
// file is not cut again at every append.
QByteArray Trimmed(const QByteArray& text, std::int64_t maxBytes) {
    const std::int64_t keep = maxBytes / 2;
    if (text.size() <= keep) return text;
    qsizetype from = text.size() - keep;
    const qsizetype blockStart = text.indexOf("\n\n", from);
    if (blockStart < 0) return QByteArray();
    return text.mid(blockStart + 2);
}

}  // namespace

QString LogFilePath() { return StateFolder() + QStringLiteral("/kwentra/kwupload.log"); }

QString LogFolder() {
    const QString folder = QFileInfo(LogFilePath()).absolutePath();
    if (!QDir().mkpath(folder)) return QString();
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

bool AppendBlock(const QString& title, const QStringList& lines, std::int64_t maxBytes) {
    if (LogFolder().isEmpty()) return false;
    const QString path = LogFilePath();

    QByteArray block = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8() + ' ' +
                       title.toUtf8() + '\n';
    for (const QString& line : lines) {
        QString clean = line;
        clean.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        block += "  " + clean.toUtf8() + '\n';
    }
    block += '\n';

    // O_NOFOLLOW: a link planted at the log's name is not written through.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    ::flock(fd, LOCK_EX);  // two programs appending at once keep their blocks whole
    bool ok = true;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_size + block.size() > maxBytes) {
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
    ::close(fd);  // releases the lock
    return ok;
}

void LogBlock::Start(const QString& title) {
    active_ = true;
    title_ = title;
    lines_.clear();
}

void LogBlock::Add(const QString& line) {
    if (!active_) return;
    lines_ << QTime::currentTime().toString(QStringLiteral("HH:mm:ss ")) + line;
}

bool LogBlock::Write() {
    if (!active_) return false;
    active_ = false;
    return AppendBlock(title_, lines_);
}

}  // namespace kw::platform::log
