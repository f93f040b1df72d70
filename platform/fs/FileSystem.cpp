#include "platform/fs/FileSystem.h"
#include "platform/fs/PathBytes.h"

#include "platform/errors/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <filesystem>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <cstdio>
#include <unistd.h>

namespace kw::platform::fs {

bool FileExists(const QString& path) {
    QFileInfo info(path);
    return info.exists() && !info.isDir();
}

QString SystemErrorMessage(int errorCode) {
    // The user reads these in the status bar and support staff in the log:
    // the usual ones in Portuguese, the rest as the system words them.
    switch (errorCode) {
        case EACCES:
        case EPERM: return QStringLiteral("sem permissão de acesso");
        case ENOENT: return QStringLiteral("arquivo ou pasta não encontrado");
        case ENOSPC: return QStringLiteral("sem espaço livre no disco");
        case EDQUOT: return QStringLiteral("cota de disco do usuário esgotada");
        case EROFS: return QStringLiteral("o disco só permite leitura");
        case EISDIR: return QStringLiteral("é uma pasta");
        case ENOTDIR: return QStringLiteral("parte do caminho não é uma pasta");
        case EIO: return QStringLiteral("erro de leitura ou gravação no disco");
        case ENAMETOOLONG: return QStringLiteral("nome longo demais");
        case ELOOP: return QStringLiteral("atalhos (links) em ciclo no caminho");
        case EEXIST: return QStringLiteral("já existe");
        case EBUSY:
        case ETXTBSY: return QStringLiteral("em uso por outro programa");
        case EMFILE:
        case ENFILE: return QStringLiteral("arquivos abertos demais");
        case EFBIG: return QStringLiteral("arquivo grande demais");
        case ENOMEM: return QStringLiteral("memória insuficiente");
        case ENXIO:
        case ENODEV: return QStringLiteral("dispositivo indisponível");
        case EAGAIN: return QStringLiteral("recurso ocupado no momento");
        case ESTALE: return QStringLiteral("arquivo de rede não está mais disponível");
        default: return QString::fromLocal8Bit(std::strerror(errorCode));
    }
}

bool IsRegularFile(const QString& path) {
    struct stat st {};
    return ::stat(EncodePath(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

int OpenRegularFileForReading(const QString& path, std::int64_t* size) {
    auto raise = [&path](int code, const QString& text) {
        throw EInOutError(QStringLiteral("%1: %2").arg(text, DisplayPath(path)), code);
    };
    // O_NONBLOCK: opening a pipe with no writer would wait for one.
    const int fd = ::open(EncodePath(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        raise(code, SystemErrorMessage(code));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        raise(code, SystemErrorMessage(code));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) raise(EISDIR, SystemErrorMessage(EISDIR));
        raise(EINVAL, QStringLiteral("Não é um arquivo comum"));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (size) *size = static_cast<std::int64_t>(st.st_size);
    return fd;
}

std::int64_t FileSizeForReading(const QString& path) {
    std::int64_t size = 0;
    ::close(OpenRegularFileForReading(path, &size));
    return size;
}

bool SamePath(const QString& a, const QString& b) { return a == b; }

QString MakePrivateFolder(const QString& parent, const QString& prefix) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = prefix;
        for (int i = 0; i < 10; ++i) name += QLatin1Char(digits[QRandomGenerator::system()->bounded(36)]);
        const QString path = parent + QLatin1Char('/') + name;
        if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0) return path;
        if (errno != EEXIST) return QString();
    }
    return QString();
}

bool RemoveTree(const QString& path) {
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    return !error && !QFileInfo::exists(path);
}

namespace {

const char kRunLock[] = ".run.lock";

}  // namespace

int LockRunFolder(const QString& folder) {
    const QByteArray lock = QFile::encodeName(folder) + '/' + kRunLock;
    const QByteArray fresh = lock + ".new";
    const int fd = ::open(fresh.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(fresh.constData(), lock.constData()) != 0) {
        ::close(fd);
        ::unlink(fresh.constData());
        return -1;
    }
    return fd;
}

QStringList RemoveAbandonedRunFolders(const QString& parent, const QString& prefix) {
    static const QRegularExpression suffix(QStringLiteral("^[0-9a-z]{10}$"));
    QStringList removed;
    const QStringList names = QDir(parent).entryList({prefix + QLatin1Char('*')},
                                                     QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!suffix.match(name.mid(prefix.size())).hasMatch()) continue;
        const QString folder = parent + QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(folder);
        struct stat st {};
        if (::lstat(encoded.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const int fd = ::open((encoded + '/' + kRunLock).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // No lock file: only a folder left alone for a day goes.
            if (errno != ENOENT || ::time(nullptr) - st.st_mtime < 24 * 60 * 60) continue;
            if (RemoveTree(folder)) removed << folder;
            continue;
        }
        // Held while its run lives; taken here, it keeps a run that starts
        // now from looking at the folder while it goes.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && RemoveTree(folder)) removed << folder;
        ::close(fd);
    }
    return removed;
}

QString TempFolder() {
    // $TMPDIR when it names a folder; /tmp otherwise (a TMPDIR that does not
    // exist must not send files to the root folder).
    QString path = QFile::decodeName(qgetenv("TMPDIR"));
    if (path.isEmpty() || !QFileInfo(path).isDir()) path = QStringLiteral("/tmp");
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    return path;
}

bool DeleteFile(const QString& path) { return ::unlink(QFile::encodeName(path).constData()) == 0; }

bool RenameFile(const QString& from, const QString& to) {
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool RenameFileNoReplace(const QString& from, const QString& to) {
    const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // File systems without that flag: a hard link fails when the name is
    // taken, then the old name goes.
    if (::link(a.constData(), b.constData()) != 0) return false;
    if (::unlink(a.constData()) != 0) {
        ::unlink(b.constData());
        return false;
    }
    return true;
}

int OpenLockedExclusive(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a pipe with no writer would wait for one.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int code = 0;
    struct stat held {}, now {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        code = errno;
    else if (::fstat(fd, &held) != 0 || ::stat(name.constData(), &now) != 0 || held.st_dev != now.st_dev ||
             held.st_ino != now.st_ino)
        code = ENOENT;  // the lock holds a file that no longer has this name
    if (code == 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    ::close(fd);
    errno = code;
    return -1;
}

bool StartDetached(const QString& path) {
    // Only the standard descriptors go to the new process: what this one has
    // open (a database connection's socket, files) must not live on in it.
    QByteArray file = QFile::encodeName(path);
    char* const argv[] = {file.data(), nullptr};
    long openMax = ::sysconf(_SC_OPEN_MAX);
    if (openMax < 0 || openMax > 65536) openMax = 65536;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        // The intermediate process: the new program becomes its orphan, so it
        // is nobody's child here and runs on after this program ends.
        const pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        ::setsid();
        // This program ignores SIGPIPE; the started one gets the usual one.
        ::signal(SIGPIPE, SIG_DFL);
        const unsigned keep = static_cast<unsigned>(report[1]);
        if (::close_range(3, keep - 1, 0) != 0 || ::close_range(keep + 1, ~0u, 0) != 0)
            for (int fd = 3; fd < openMax; ++fd)
                if (fd != report[1]) ::close(fd);
        ::execv(argv[0], argv);
        const int error = errno;
        [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // Nothing read: the report pipe was closed by a successful exec.
    return n == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

QString ExecutableDir() {
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

}  // namespace kw::platform::fs

namespace kw::platform::fs {

unsigned DefaultFilePermissions() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

bool MayGiveGroup(long group) {
    if (group < 0) return false;
    if (::geteuid() == 0 || static_cast<gid_t>(group) == ::getegid()) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<size_t>(i)] == static_cast<gid_t>(group)) return true;
    return false;
}

long FolderGroup(const QString& path) {
    struct stat st {};
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    return ::stat(folder.constData(), &st) == 0 ? long(st.st_gid) : -1;
}

bool FolderTakesNewFiles(const QString& folder) {
    return ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

void ReplaceFileKeepingAccess(const QString& path, const QByteArray& bytes, unsigned newPermissions) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    const bool regular = ::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode);
    if (regular && st.st_size == bytes.size()) {
        // The same bytes: nothing to write (the file keeps its owner too).
        QFile old(path);
        if (old.open(QIODevice::ReadOnly) && old.readAll() == bytes) return;
    }
    const unsigned permissions = regular ? unsigned(st.st_mode & 07777) : newPermissions;
    const long group = regular ? long(st.st_gid) : FolderGroup(path);
    ReplaceFileContents(path, bytes, permissions, -1, MayGiveGroup(group) ? group : -1);
}

void ReplaceFileContents(const QString& path, const QByteArray& bytes, unsigned permissions, long owner,
                         long group) {
    const QByteArray target = QFile::encodeName(path);
    auto raise = [&path](int code) {
        throw EInOutError(QStringLiteral("%1: %2").arg(SystemErrorMessage(code), path), code);
    };
    // A name of our own beside the target, so the rename stays in one folder.
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = target + ".tmp" + QByteArray::number(::getpid()) + '-' + QByteArray::number(attempt);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    static_cast<mode_t>(permissions & 0600u));
        if (fd < 0 && errno != EEXIST) raise(errno);
    }
    if (fd < 0) raise(EEXIST);
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temporary.constData());
        raise(code);
    };
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(n < 0 ? errno : EIO);
        done += n;
    }
    // Owner and group before the bits (a change of owner clears set-id bits).
    if ((owner >= 0 || group >= 0) &&
        ::fchown(fd, owner >= 0 ? static_cast<uid_t>(owner) : static_cast<uid_t>(-1),
                 group >= 0 ? static_cast<gid_t>(group) : static_cast<gid_t>(-1)) != 0)
        fail(errno);
    // The bits are set on the open file: the umask takes no part, and the file
    // never had wider ones.
    if (::fchmod(fd, static_cast<mode_t>(permissions & 07777u)) != 0) fail(errno);
    if (::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        raise(code);
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        raise(code);
    }
}

}  // namespace kw::platform::fs
