#include "db/DLL_DBExpint.h"

#include "db/ProgramFolder.h"
#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"

#include <QDir>
#include <QFile>

#include <cerrno>

namespace kw::db {

void SaveLibraryWhenMissing(const QString& fileName, const QByteArray& block) {
    if (kw::platform::fs::FileExists(fileName)) return;
    QFile file(fileName);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const int code = errno;
        throw kw::EInOutError(QStringLiteral("Cannot create file \"%1\". %2")
                                  .arg(QDir::toNativeSeparators(fileName), kw::platform::fs::SystemErrorMessage(code)),
                              code);
    }
    errno = 0;
    if (file.write(block) != block.size() || !file.flush()) {
        const int code = errno;
        throw kw::EInOutError(QStringLiteral("Cannot write file \"%1\". %2")
                                  .arg(QDir::toNativeSeparators(fileName), kw::platform::fs::SystemErrorMessage(code)),
                              code);
    }
    file.close();
}

}  // namespace kw::db

void SaveDBExpintDll() {
    // The driver library belongs to the Windows database-access layer; the
    // Linux build talks to the client library directly and has no driver
    // block, so there is nothing to write.
}
