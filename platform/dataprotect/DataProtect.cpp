/*
 * Seals short texts under a per-user key read from a file, and opens them again. Protect loads the
 * key, creates the file only when it is missing, then loads it again and encrypts; Unprotect only
 * loads, and answers empty text where Protect would throw. No key is cached: each call that needs
 * it reads the file into a Key on the stack. Both directions rely on one layout, nonce first and
 * then the authenticated box, so a change to it must be made in both.
 */
#include "platform/dataprotect/DataProtect.h"

#include "platform/errors/Errors.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw::platform::dataprotect {

namespace {

constexpr std::size_t kKeySize = crypto_secretbox_KEYBYTES;

// The key in memory, wiped when it goes.
struct Key {
    unsigned char bytes[kKeySize];
    Key() { sodium_memzero(bytes, sizeof bytes); }
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
};

// Missing alone lets Protect create a key. Unusable makes it raise instead, so an existing file
// that fails the checks is never replaced.
enum class KeyState { Ok, Missing, Unusable };

QString ErrorText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

[[noreturn]] void Raise(const QString& path, int code) {
    throw kw::EInOutError(QStringLiteral("%1: %2").arg(ErrorText(code), path), code);
}

// sodium_init gives 0 the first time and 1 when already initialised, so repeated calls are fine;
// only a negative result is a failure.
bool SodiumReady() { return sodium_init() >= 0; }

// Reads the key. Only a regular file of the right size that belongs to this
// user counts; one that others can read is closed to them on the way.
KeyState LoadKey(const QString& path, Key& key, int& error) {
    error = 0;
    // O_NOFOLLOW makes a symbolic link at the path fail the open, which counts as Unusable. The
    // later checks use the descriptor, so they judge the very file that is read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = errno;
        return error == ENOENT ? KeyState::Missing : KeyState::Unusable;
    }
    struct stat st {};
    KeyState state = KeyState::Unusable;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size != static_cast<off_t>(kKeySize)) {
        error = EINVAL;
    } else {
        // Mode 0644 masked with 077 leaves 044, so it is narrowed to 0600; 0600 leaves 0 and is
        // not touched.
        if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
        std::size_t got = 0;
        // A read may return fewer bytes than asked. End of file before the full key means the file
        // shrank after fstat, reported as EINVAL.
        while (got < kKeySize) {
            const ssize_t n = ::read(fd, key.bytes + got, kKeySize - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n < 0 ? errno : EINVAL;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        if (got == kKeySize) state = KeyState::Ok;
    }
    ::close(fd);
    return state;
}

// Creates the key file with a fresh random key, readable by its owner only.
// The file appears whole or not at all; when another process made one first,
// that one stays.
void CreateKey(const QString& path) {
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    QDir().mkpath(QFileInfo(folder).absolutePath());
    // mkpath above makes only the parents, so that this last folder is created with mode 0700. One
    // that already exists keeps its mode.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) Raise(folder, errno);

    // The temporary file sits beside the target because a hard link cannot cross file systems.
    // mkostemp fills in the X characters in place.
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) Raise(path, errno);
    Key key;
    randombytes_buf(key.bytes, sizeof key.bytes);
    std::size_t put = 0;
    int error = 0;
    while (put < kKeySize && error == 0) {
        const ssize_t n = ::write(fd, key.bytes + put, kKeySize - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error = n < 0 ? errno : EIO;
        else put += static_cast<std::size_t>(n);
    }
    // Flushed before the link, so the final name is not given to data still unwritten.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    // Unlike rename, link refuses a taken name. Replacing another process's key would make values
    // already sealed with it impossible to open, so EEXIST counts as success.
    if (error == 0 && ::link(temp.constData(), QFile::encodeName(path).constData()) != 0 && errno != EEXIST)
        error = errno;
    ::unlink(temp.constData());
    if (error != 0) Raise(path, error);
}

}  // namespace

QString DefaultKeyFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/kwentra/kwentra.key");
}

DataProtector::DataProtector(QString keyFile) : keyFile_(std::move(keyFile)) {}

bool DataProtector::IsProtected(const QString& stored) { return stored.startsWith(QLatin1String(kMarker)); }

QString DataProtector::Protect(const QString& clearText) const {
    if (!SodiumReady()) throw kw::Exception(QStringLiteral("Não foi possível iniciar a biblioteca de criptografia"));
    Key key;
    int error = 0;
    KeyState state = LoadKey(keyFile_, key, error);
    if (state == KeyState::Missing) {
        CreateKey(keyFile_);
        // Reading back picks up whichever key won the race, not necessarily the one just
        // generated.
        state = LoadKey(keyFile_, key, error);
    }
    if (state != KeyState::Ok) Raise(keyFile_, error ? error : EINVAL);

    const QByteArray clear = clearText.toUtf8();
    // Three bytes of text give 24 + 16 + 3 = 43 bytes, which become 60 base64 characters, 66 with
    // the marker.
    QByteArray sealed(static_cast<qsizetype>(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + clear.size(),
                      '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    // A nonce must not repeat under one key; a fresh one also makes equal texts seal differently.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(clear.constData()),
                          static_cast<unsigned long long>(clear.size()), nonce, key.bytes);
    return QLatin1String(kMarker) + QString::fromLatin1(sealed.toBase64());
}

QString DataProtector::Unprotect(const QString& stored) const {
    if (!IsProtected(stored)) return stored;
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(static_cast<qsizetype>(std::strlen(kMarker))).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& sealed = decoded.decoded;
    constexpr auto kOverhead = static_cast<qsizetype>(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);
    // The size check keeps the length below from going negative. Exactly 40 bytes is valid: it is
    // sealed empty text.
    if (!decoded || sealed.size() < kOverhead || !SodiumReady()) return QString();
    Key key;
    int error = 0;
    if (LoadKey(keyFile_, key, error) != KeyState::Ok) return QString();
    QByteArray clear(sealed.size() - kOverhead, '\0');
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    // The authentication tag is verified before decrypting, so a wrong key or altered bytes fail
    // here rather than yield garbage.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(sealed.size() - crypto_secretbox_NONCEBYTES), nonce,
                                   key.bytes) != 0)
        return QString();
    QString text = QString::fromUtf8(clear);
    sodium_memzero(clear.data(), static_cast<std::size_t>(clear.size()));
    return text;
}

QString ProtectText(const QString& clearText) { return DataProtector().Protect(clearText); }

QString UnprotectText(const QString& stored) { return DataProtector().Unprotect(stored); }

}  // namespace kw::platform::dataprotect
