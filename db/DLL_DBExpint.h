#pragma once
// The database-access layer's driver library that the program writes beside
// itself when it is missing. The Linux build has no such driver: its block is
// empty and nothing is written.

#include <QByteArray>
#include <QString>

namespace kw::db {
// Writes `block` as the file `fileName` unless that file exists (a link counts
// by its target). Raises EInOutError when the file cannot be written.
void SaveLibraryWhenMissing(const QString& fileName, const QByteArray& block);
}  // namespace kw::db

// Writes the driver library into the program's folder when it is missing.
void SaveDBExpintDll();
