#pragma once
// Paths whose names are not UTF-8. A name on disk is a string of bytes; files
// written by older Windows programs on shares carry Windows-1252 names
// ("relat\xF3rio.txt"). Such a path lives in a QString with each byte that is
// not part of valid UTF-8 kept as a lone surrogate U+DC80..U+DCFF (the way
// Python's os.fsdecode keeps them), so the text names the very file it was
// read from. QFile and QFileInfo spell those bytes as U+FFFD and miss the
// file: code that opens listed files goes through EncodePath (the functions of
// FileSystem.h that read files do).

#include <QByteArray>
#include <QString>

namespace kw::platform::fs {

// The bytes as a path: valid UTF-8 is decoded, every other byte is kept as
// U+DC00 + byte. EncodePath(DecodePath(b)) == b for any bytes.
QString DecodePath(const QByteArray& bytes);

// The bytes that name the file: UTF-8, with the kept bytes put back. For a
// path without kept bytes this is what QFile::encodeName gives.
QByteArray EncodePath(const QString& path);

// Whether the path holds bytes that are not UTF-8.
bool HasRawBytes(const QString& path);

// The text people read: each name of the path (between slashes) that holds
// bytes that are not UTF-8 is read as Windows-1252 as a whole, as the
// hand-over list reads its lines.
QString DisplayPath(const QString& path);

// Windows-1252: bytes 0x80-0x9F as Windows maps them (its five unassigned
// bytes keep their C1 code points), the others as Latin-1.
QString DecodeWindows1252(const QByteArray& bytes);

enum class PathKind { Missing, Folder, RegularFile, Other };

// What is at the path (links followed).
PathKind KindOfPath(const QString& path);

// A path as a file dialog gives it, found on disk. Qt spells a name that is
// not UTF-8 with U+FFFD; each such name is matched against its folder's
// entries (a run of U+FFFD stands for a run of bytes that are not UTF-8), and
// when exactly one entry matches, its true name takes its place. A path that
// exists as it stands, or that matches nothing or several entries, is given
// back unchanged.
QString FindOnDisk(const QString& path);

}  // namespace kw::platform::fs
