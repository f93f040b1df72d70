/*
 * Resolves the program's folder from one process-wide override, falling back to the executable's
 * own. No lock guards the override, so set it before other threads ask.
 */
#include "db/ProgramFolder.h"

#include "platform/fs/FileSystem.h"

#include <QDir>

namespace kw::db {

namespace {
QString& Override() {
    static QString folder;
    return folder;
}

QString WithSeparator(QString folder) {
    if (!folder.endsWith(u'/')) folder += u'/';
    return folder;
}
}  // namespace

QString ProgramFolder() {
    const QString& other = Override();
    return WithSeparator(other.isEmpty() ? kw::platform::fs::ExecutableDir() : other);
}

void SetProgramFolder(const QString& folder) {
    // Made absolute here, so a later change of working directory does not move it.
    Override() = folder.isEmpty() ? QString() : QDir::cleanPath(QDir(folder).absolutePath());
}

}  // namespace kw::db
