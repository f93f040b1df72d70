#pragma once
// Entry names of one archive: the listed file's name without its folder,
// made safe for any extractor on Windows, and distinct.
//
// - A name that is not UTF-8 on disk is read as Windows-1252 (PathBytes.h):
//   the receiver sees "relatório.txt" for "relat\xF3rio.txt".
// - \ / : * ? " < > | and control characters become "_"; trailing dots and
//   spaces go (a name of dots only becomes "_"); a reserved device name
//   (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, with or without an
//   extension) gets a "_" in front.
// - A name taken already (compared without regard to case) becomes
//   "name (2).ext", "name (3).ext", ...
// - No name is longer than 255 bytes (UTF-8): the part before the extension
//   is shortened, a character at a time, to make room.

#include <QSet>
#include <QString>

namespace kw::platform::zip {

// Longest entry name in bytes: what every file system of a receiver takes.
inline constexpr int kMaxEntryNameBytes = 255;

// The name a file name becomes in an archive, before duplicates are looked
// at.
QString SafeEntryName(const QString& fileName);

class EntryNames {
public:
    // The entry name for the listed file at `path`.
    QString take(const QString& path);

private:
    QSet<QString> used_;
};

}  // namespace kw::platform::zip
