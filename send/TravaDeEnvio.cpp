/*
 * Holds an exclusive flock on a file in the first folder that passes the ownership checks. Abre
 * must succeed before Tenta can, and the descriptor they share carries the lock until Libera
 * closes it.
 */
#include "send/TravaDeEnvio.h"

#include "platform/fs/FileSystem.h"
#include "platform/log/SendLog.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

bool TTravaDeEnvio::Abre(QStringList& Falhas) {
    Libera();
    QStringList pastas;
    const QString registro = kw::platform::log::LogFolder();
    if (!registro.isEmpty()) pastas << registro;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) pastas << runtime + QStringLiteral("/kwentra");
    pastas << QStringLiteral("/tmp/kwentra-%1").arg(::geteuid());
    for (const QString& pasta : pastas) {
        // The result of mkdir is ignored: an existing folder is fine, and a failed creation shows
        // in the check below. lstat does not follow a symbolic link, so a link is refused. Mode
        // 0755 passes; 0775 fails on the group's write bit.
        const QByteArray nome = QFile::encodeName(pasta);
        ::mkdir(nome.constData(), 0700);
        // Only a folder of this user's, that nobody else can write.
        struct stat st {};
        if (::lstat(nome.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & 022) != 0) {
            Falhas << QStringLiteral("%1: não é uma pasta só deste usuário").arg(pasta);
            continue;
        }
        const QString arquivo = pasta + QStringLiteral("/kwupload-envio.lock");
        const int fd =
            ::open(QFile::encodeName(arquivo).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            FDescritor = fd;
            FArquivo = arquivo;
            return true;
        }
        Falhas << QStringLiteral("%1: %2").arg(arquivo, kw::platform::fs::SystemErrorMessage(errno));
    }
    return false;
}

// Also false when no file is open.
bool TTravaDeEnvio::Tenta() { return FDescritor >= 0 && ::flock(FDescritor, LOCK_EX | LOCK_NB) == 0; }

void TTravaDeEnvio::Libera() {
    if (FDescritor < 0) return;
    ::close(FDescritor);
    // Makes a second call harmless; the lock file stays on disk.
    FDescritor = -1;
}
