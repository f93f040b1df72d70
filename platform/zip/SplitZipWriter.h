#pragma once
// Writes a ZIP archive (PKWARE APPNOTE) that may be split into parts of a
// limited size: name.z01, name.z02, ... name.z09, name.z10, ... and last the
// archive path itself (name.zip).
//
// Entries carry the file's name without its folder. Files whose extension is
// in the store list are stored as they are; every other file is deflated at
// the configured level (or block by block at the level a LevelChooser gives,
// see levelChooser). Files are deflated in parallel on worker threads
// (independent 1 MiB blocks compressed by libdeflate, joined into one deflate
// stream; blocks that do not compress are stored inside it), with bounded
// memory; every notification is still delivered on the thread that called
// Write().
//
// Split sets follow APPNOTE section 8.5: the first part begins with the
// spanning signature (a set that fits in one part is an ordinary archive
// instead, which streaming readers take), no header, data descriptor or end
// record straddles two parts, and the
// central directory records carry the disk number and the offset within
// that part of each local header. ZIP64 records are written wherever sizes,
// offsets, counts or disk numbers need them. Beyond the APPNOTE, the layout
// avoids what Info-ZIP 3.0 (`zip -s 0`) cannot join: an end record alone in
// the last part, and entry data with a part end at a multiple of 16 KiB from
// where the data (or the part) starts; a local header may then carry an
// extended timestamp field that moves its data.
//
// A part, once closed, is never written again: each deflated entry, and each
// stored one larger than 4 MiB, carries its CRC and sizes in a data
// descriptor after the data (flag bit 3, with 8-byte sizes where the entry
// may need ZIP64), not in its local header. A stored file up to 4 MiB is read
// whole first and its local header holds them.
//
// Names (EntryNames.h): the file's name as it reads (a name that is not UTF-8
// is read as Windows-1252), made safe for extractors on Windows; two files
// with the same name (compared without regard to case) get distinct entries:
// the second becomes "name (2).ext", the third "name (3).ext", and so on (a
// message notification tells of the renaming). Listed paths may hold bytes
// that are not UTF-8 (PathBytes.h).
//
// Errors (a listed file that is missing, is not a regular file or cannot be
// read, a listed file whose size changes while it is packed, a write that
// fails, a full disk) are raised as kw::EInOutError naming the file; before
// raising, Write() deletes every part it wrote in that run and has not
// handed over (see onPartWritten).

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace kw::platform::zip {

class LevelChooser;

// The 26 extensions stored without compression by default.
QStringList DefaultStoreSuffixes();

struct SplitZipSettings {
    // Full path of the archive; it should end in ".zip". The other parts are
    // named after it with the extension replaced by ".z01", ".z02", ...
    QString archivePath;
    // Largest size of one part in bytes; 0 or less: the archive is one file.
    // A positive limit below MinPartSize is raised to MinPartSize, so that
    // every header fits in one part and every reader accepts the set. A
    // limit that is a multiple of 16 KiB is lowered by one byte: Info-ZIP
    // 3.0 loses data when it joins sets whose parts have such sizes.
    std::int64_t maxPartSize = 0;
    // A smaller limit for the first part only (0: maxPartSize), with the same
    // adjustments: a reader that takes each part as it is written gets the
    // first one sooner.
    std::int64_t firstPartSize = 0;
    // Extensions (without dot, compared without regard to case) of files
    // stored without compression.
    QStringList storeSuffixes = DefaultStoreSuffixes();
    // Deflate level, 0 to 12: higher is smaller and slower. 0 writes stored
    // blocks only; 1 to 9 are on zlib's scale; 10 to 12 search for the
    // smallest output (several times slower than 9).
    int level = 9;
    // Worker threads for deflate; 0 or less: one per processor.
    int threads = 0;
};

// Smallest part size the writer uses for a split archive (64 KiB, the
// smallest that Info-ZIP accepts).
inline constexpr std::int64_t MinPartSize = 64 * 1024;

enum class ProgressKind {
    FileCount,   // start: itemCount files are to be added
    RunStart,    // start of the run: bytes = bytes to process (sum of sizes)
    NewItem,     // a new item: itemName (the listed path) and bytes = its size
    Step,        // bytes = bytes processed since the previous notification
    ItemEnd,     // end of the current item
    RunEnd,      // end of the run
    FilesAdded,  // after the run: bytes = number of entries written
};

struct Progress {
    ProgressKind kind = ProgressKind::Step;
    int itemNumber = 0;  // 0 before the first item, then 1..itemCount
    int itemCount = 0;   // number of files to add
    std::int64_t bytes = 0;
    QString itemName;    // NewItem only: the path as listed
};

class SplitZipWriter {
public:
    // Message notification: an error code (0 for information) and a text.
    std::function<void(int code, const QString& text)> onMessage;
    // Progress notification.
    std::function<void(const Progress& progress)> onProgress;
    // A part is complete: closed under its final name and never written
    // again, so that it can be sent while the next one is written. Parts come
    // in order, ".z01" first and the archive path (which holds the central
    // directory) last. Called on the thread that runs Write(); the writer
    // waits while the handler does (so a reader that falls behind can hold
    // it). A part handed over belongs to the handler's side from the moment
    // the handler is called: a failed run never deletes it (the reader may be
    // sending it), only the parts not handed over.
    std::function<void(const QString& part)> onPartWritten;
    // When set, the level of each deflate block comes from it (asked by a
    // worker thread as it starts the block, instead of settings.level), and
    // it hears of every block written; it must outlive the run. Unset, every
    // block is deflated at settings.level.
    LevelChooser* levelChooser = nullptr;

    // Writes the archive from the listed files, in list order, and gives the
    // parts written, in order: the ".z01" ... parts, then the archive path
    // (a one-file archive gives the archive path alone). Raises
    // kw::EInOutError (see above); existing files with the parts' names are
    // replaced.
    QStringList Write(const SplitZipSettings& settings, const QStringList& files);

    // Name of part number `part` (1-based) of a set of `parts` parts.
    static QString PartPath(const QString& archivePath, int part, int parts);
};

}  // namespace kw::platform::zip
