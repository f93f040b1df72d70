#include "platform/fs/FileSystem.h"

#include "platform/errors/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw::platform::fs {

bool FileExists(const QString& path) {
    QFileInfo info(path);
    return info.exists() && !info.isDir();
}

QString SystemErrorMessage(int errorCode) { return QString::fromLocal8Bit(std::strerror(errorCode)); }

std::int64_t FileSizeForReading(const QString& path) {
    auto raise = [&path](int code) {
        throw EInOutError(QStringLiteral("%1: %2").arg(SystemErrorMessage(code), path), code);
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) raise(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        raise(code);
    }
    if (::close(fd) != 0) raise(errno);
    if (S_ISDIR(st.st_mode)) raise(EISDIR);
    return static_cast<std::int64_t>(st.st_size);
}

QString TempFolder() {
    QString path = QDir::tempPath();
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    return path;
}

bool DeleteFile(const QString& path) { return ::unlink(QFile::encodeName(path).constData()) == 0; }

bool RenameFile(const QString& from, const QString& to) {
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

QString ExecutableDir() {
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

}  // namespace kw::platform::fs
