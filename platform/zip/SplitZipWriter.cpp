#include "platform/zip/SplitZipWriter.h"

#include "platform/fs/FileSystem.h"
#include "platform/fs/PathBytes.h"
#include "platform/zip/EntryNames.h"
#include "platform/zip/DeflateAhead.h"
#include "platform/zip/DeflateBlocks.h"
#include "platform/zip/LevelChooser.h"
#include "platform/zip/PartSink.h"

#include "platform/errors/Errors.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kw::platform::zip {

namespace {

constexpr std::size_t kStoreChunk = 1024 * 1024;  // read size for stored entries
// A stored file up to this size is read whole before its local header is
// written, which then carries its CRC and sizes (no data descriptor).
constexpr std::uint64_t kStoreWhole = 4 * 1024 * 1024;
// Compressed output the deflate workers keep ahead of the writer, at most.
constexpr std::size_t kDeflateAhead = 24 * 1024 * 1024;

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocator64Sig = 0x07064b50;
constexpr std::uint32_t kSpanSig = 0x08074b50;
constexpr std::uint32_t kDescriptorSig = 0x08074b50;

// Info-ZIP 3.0 joins split sets in pieces of this size (see Write()).
constexpr std::uint64_t kInfoZipPiece = 16 * 1024;
// The ZIP64 end record, its locator and the end record.
constexpr std::size_t kEndRecordsMax = 56 + 20 + 22;
constexpr std::uint64_t k32Max = 0xFFFFFFFFu;
constexpr std::uint64_t k16Max = 0xFFFFu;
// Entries whose size reaches this get ZIP64 local headers: deflate can grow
// incompressible data a little, and the local header is written before the
// compressed size is known.
constexpr std::uint64_t kZip64EntryThreshold = 0xFF000000u;

using detail::Bytes;
using detail::PartSink;
using detail::RaiseIo;

struct InputFile {
    QString path;
    std::uint64_t size = 0;
    std::time_t mtime = 0;
};

struct Entry {
    QByteArray name;
    bool utf8 = false;
    bool deflated = false;
    bool zip64Local = false;
    bool timestampLocal = false;  // extended timestamp in the local header
    bool descriptor = false;      // CRC and sizes follow the data (flag bit 3)
    std::uint32_t mtime = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    int disk = 0;
    std::uint64_t offset = 0;
};

void DosDateTime(std::time_t t, std::uint16_t& time, std::uint16_t& date) {
    struct tm tm {};
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) {
        tm = {};
        tm.tm_year = 80;
        tm.tm_mday = 1;
    }
    if (tm.tm_year > 207) tm.tm_year = 207;
    time = std::uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date = std::uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

std::uint16_t VersionNeeded(bool zip64) { return zip64 ? 45 : 20; }

std::uint16_t Flags(const Entry& e) { return std::uint16_t((e.utf8 ? 0x0800 : 0) | (e.descriptor ? 0x0008 : 0)); }

// With a data descriptor the CRC and sizes are not known yet: they are zero
// here (the ZIP64 field, present when the sizes may need 8 bytes, tells
// readers that the descriptor carries 8-byte sizes).
QByteArray LocalHeader(const Entry& e) {
    const std::uint64_t crc = e.descriptor ? 0 : e.crc;
    const std::uint64_t compressed = e.descriptor ? 0 : e.compressed;
    const std::uint64_t size = e.descriptor ? 0 : e.size;
    Bytes b;
    b.u32(kLocalSig);
    b.u16(VersionNeeded(e.zip64Local));
    b.u16(Flags(e));
    b.u16(e.deflated ? 8 : 0);
    b.u16(e.dosTime);
    b.u16(e.dosDate);
    b.u32(crc);
    b.u32(e.zip64Local ? k32Max : compressed);
    b.u32(e.zip64Local ? k32Max : size);
    b.u16(std::uint64_t(e.name.size()));
    b.u16((e.zip64Local ? 20 : 0) + (e.timestampLocal ? 9 : 0));
    b.raw(e.name);
    if (e.zip64Local) {
        b.u16(0x0001);
        b.u16(16);
        b.u64(size);
        b.u64(compressed);
    }
    if (e.timestampLocal) {
        b.u16(0x5455);  // extended timestamp: modification time, UTC
        b.u16(5);
        b.raw(QByteArray(1, 0x01));
        b.u32(e.mtime);
    }
    return b.data();
}

QByteArray DataDescriptor(const Entry& e) {
    Bytes b;
    b.u32(kDescriptorSig);
    b.u32(e.crc);
    if (e.zip64Local) {
        b.u64(e.compressed);
        b.u64(e.size);
    } else {
        b.u32(e.compressed);
        b.u32(e.size);
    }
    return b.data();
}

QByteArray CentralRecord(const Entry& e) {
    const bool bigSize = e.zip64Local || e.size >= k32Max;
    const bool bigCompressed = e.zip64Local || e.compressed >= k32Max;
    const bool bigOffset = e.offset >= k32Max;
    const bool bigDisk = std::uint64_t(e.disk) >= k16Max;
    Bytes extra;
    if (bigSize) extra.u64(e.size);
    if (bigCompressed) extra.u64(e.compressed);
    if (bigOffset) extra.u64(e.offset);
    if (bigDisk) extra.u32(std::uint64_t(e.disk));
    const bool zip64 = !extra.data().isEmpty();
    Bytes b;
    b.u32(kCentralSig);
    b.u16((3u << 8) | VersionNeeded(zip64));  // made by: Unix
    b.u16(VersionNeeded(zip64));
    b.u16(Flags(e));
    b.u16(e.deflated ? 8 : 0);
    b.u16(e.dosTime);
    b.u16(e.dosDate);
    b.u32(e.crc);
    b.u32(bigCompressed ? k32Max : e.compressed);
    b.u32(bigSize ? k32Max : e.size);
    b.u16(std::uint64_t(e.name.size()));
    b.u16(zip64 ? std::uint64_t(4 + extra.data().size()) : 0);
    b.u16(0);  // comment
    b.u16(bigDisk ? k16Max : std::uint64_t(e.disk));
    b.u16(0);                                // internal attributes
    b.u32(std::uint64_t(0100644) << 16);  // external: regular file, rw-r--r--
    b.u32(bigOffset ? k32Max : e.offset);
    b.raw(e.name);
    if (zip64) {
        b.u16(0x0001);
        b.u16(std::uint64_t(extra.data().size()));
        b.raw(extra.data());
    }
    return b.data();
}

// Reads a listed file as it was listed: exactly the size it had then. A file
// that ends early (cut short or truncated while it is packed) or has another
// size once read (still growing) is refused, naming the file: its entry would
// not hold the file, and a backup still being written is the everyday case.
class Reader {
public:
    Reader(const QString& path, std::uint64_t size) : path_(path), size_(size), left_(size) {
        // A file replaced by a pipe or a device since it was listed is
        // refused, not waited on.
        fd_ = kw::platform::fs::OpenRegularFileForReading(path);
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ~Reader() { ::close(fd_); }
    // Fills p with up to n bytes; fewer only at the listed size.
    std::size_t read(unsigned char* p, std::size_t n) {
        n = std::size_t(std::min<std::uint64_t>(n, left_));
        std::size_t got = 0;
        while (got < n) {
            ssize_t r = ::read(fd_, p + got, n - got);
            if (r < 0) {
                if (errno == EINTR) continue;
                RaiseIo(QStringLiteral("Erro ao ler"), path_, errno);
            }
            if (r == 0) RaiseChanged();
            got += std::size_t(r);
        }
        left_ -= got;
        return got;
    }
    // Passes over n bytes (read elsewhere).
    void skip(std::size_t n) {
        n = std::size_t(std::min<std::uint64_t>(n, left_));
        if (::lseek(fd_, off_t(n), SEEK_CUR) < 0) RaiseIo(QStringLiteral("Erro ao ler"), path_, errno);
        left_ -= n;
    }
    // After the last read: the file still has the size it was listed with.
    void finish() {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) RaiseIo(QStringLiteral("Erro ao ler"), path_, errno);
        if (left_ != 0 || std::uint64_t(st.st_size) != size_) RaiseChanged();
    }

    [[noreturn]] void raiseChanged() const { RaiseChanged(); }

private:
    [[noreturn]] void RaiseChanged() const {
        throw EInOutError(QStringLiteral("O arquivo \"%1\" mudou durante a compactação").arg(path_), EIO);
    }

    QString path_;
    std::uint64_t size_;
    std::uint64_t left_;
    int fd_ = -1;
};

}  // namespace

QStringList DefaultStoreSuffixes() {
    return {QStringLiteral("gif"), QStringLiteral("png"), QStringLiteral("z"),     QStringLiteral("zip"),
            QStringLiteral("zoo"), QStringLiteral("arc"), QStringLiteral("lzh"),   QStringLiteral("arj"),
            QStringLiteral("taz"), QStringLiteral("tgz"), QStringLiteral("lha"),   QStringLiteral("rar"),
            QStringLiteral("ace"), QStringLiteral("cab"), QStringLiteral("gz"),    QStringLiteral("gzip"),
            QStringLiteral("jar"), QStringLiteral("exe"), QStringLiteral("jpg"),   QStringLiteral("jpeg"),
            QStringLiteral("7zp"), QStringLiteral("mp3"), QStringLiteral("wmv"),   QStringLiteral("wma"),
            QStringLiteral("dvr-ms"), QStringLiteral("avi")};
}

QString SplitZipWriter::PartPath(const QString& archivePath, int part, int parts) {
    if (part >= parts) return archivePath;
    const int slash = int(archivePath.lastIndexOf(QLatin1Char('/')));
    int dot = int(archivePath.lastIndexOf(QLatin1Char('.')));
    if (dot <= slash + 1) dot = int(archivePath.size());
    return archivePath.left(dot) + QStringLiteral(".z%1").arg(part, 2, 10, QLatin1Char('0'));
}

namespace {

// One run of the writer: the listed files into the parts, step by step.
class ArchiveRun {
public:
    using Notify = std::function<void(ProgressKind kind, int item, std::int64_t bytes, const QString& name)>;
    using Message = std::function<void(int code, const QString& text)>;

    ArchiveRun(const SplitZipSettings& settings, std::int64_t firstLimit, std::int64_t limit, const Notify& notify,
               const Message& message, const std::function<void(const QString&)>& partWritten,
               LevelChooser* chooser)
        : settings_(settings), notify_(notify), message_(message),
          sink_(settings.archivePath, firstLimit, limit, partWritten), chooser_(chooser) {
        for (const QString& s : settings.storeSuffixes) store_.insert(s.toCaseFolded());
        level_ = std::clamp(settings.level, 0, kMaxDeflateLevel);
        threads_ = std::max(settings.threads > 0 ? settings.threads : int(std::thread::hardware_concurrency()), 1);
    }

    QStringList Run(const std::vector<InputFile>& inputs) {
        try {
            if (sink_.split()) {
                Bytes m;
                m.u32(kSpanSig);
                sink_.writeRecord(m.data());
            }
            std::vector<DeflateAhead::File> deflated;
            for (const InputFile& in : inputs)
                if (Deflated(in)) deflated.push_back({in.path, in.size});
            if (!deflated.empty())
                ahead_ =
                    std::make_unique<DeflateAhead>(std::move(deflated), threads_, level_, kDeflateAhead, chooser_);
            for (std::size_t i = 0; i < inputs.size(); ++i) WriteEntry(int(i) + 1, inputs[i]);
            // A set that fits in one part is written as an ordinary archive:
            // streaming readers (Java's, funzip) see no entry after a
            // spanning marker.
            std::uint64_t directory = 0;
            for (const Entry& e : entries_) directory += std::uint64_t(CentralRecord(e).size());
            ordinary_ = sink_.split() && sink_.disk() == 0 &&
                        sink_.offset() + directory + kEndRecordsMax <= sink_.limit();
            WriteDirectoryAndEnd();
            return sink_.finish(ordinary_);
        } catch (...) {
            sink_.removeNotHandedOver();
            throw;
        }
    }

private:
    bool Deflated(const InputFile& in) const {
        return in.size > 0 && !store_.contains(QFileInfo(in.path).suffix().toCaseFolded());
    }

    void WriteEntry(int item, const InputFile& in) {
        notify_(ProgressKind::NewItem, item, std::int64_t(in.size), in.path);
        Reader reader(in.path, in.size);
        const QString name = names_.take(in.path);
        if (name != fs::DisplayPath(QFileInfo(in.path).fileName()) && message_)
            message_(0, QStringLiteral("%1 -> %2").arg(fs::DisplayPath(in.path), name));

        Entry e;
        e.name = name.toUtf8();
        e.utf8 = std::any_of(e.name.cbegin(), e.name.cend(), [](char c) { return (unsigned char)c >= 0x80; });
        e.deflated = Deflated(in);
        e.zip64Local = in.size >= kZip64EntryThreshold;
        // CRC and sizes are known only after the data: they follow it. A
        // small stored file is read whole first, and its local header holds
        // them (Java's streaming reader refuses stored entries with a data
        // descriptor).
        const bool whole = !e.deflated && in.size > 0 && in.size <= kStoreWhole;
        e.descriptor = in.size > 0 && !whole;
        DosDateTime(in.mtime, e.dosTime, e.dosDate);
        e.mtime = std::uint32_t(std::max<std::time_t>(in.mtime, 0));
        if (whole) ReadWhole(in, reader, e);
        WriteLocalHeader(e, in.size > 0);

        uLong crc = crc32(0, nullptr, 0);
        if (whole)
            WriteWhole(item, e, crc);
        else if (e.deflated)
            DeflateData(item, in, reader, e, crc);
        else
            StoreData(item, reader, e, crc);
        reader.finish();
        e.crc = std::uint32_t(crc);
        if ((!e.zip64Local && (e.size >= k32Max || e.compressed >= k32Max)) || (!e.descriptor && !whole && e.size > 0))
            throw EInOutError(QStringLiteral("O arquivo \"%1\" mudou durante a compactação").arg(in.path), EIO);
        if (e.descriptor) sink_.writeRecord(DataDescriptor(e));
        entries_.push_back(e);
        notify_(ProgressKind::ItemEnd, item, 0, QString());
    }

    // Info-ZIP copies an entry's data in 16 KiB pieces counted from where the
    // data starts, and loses data when a piece ends exactly at the end of a
    // part (also when the data starts a part). The local header then carries
    // an extended timestamp, which moves the data by 9 bytes.
    void WriteLocalHeader(Entry& e, bool hasData) {
        QByteArray header;
        for (int attempt = 0; attempt < 4; ++attempt) {
            header = LocalHeader(e);
            sink_.reserve(std::size_t(header.size()) + (hasData ? 1 : 0));
            if (!sink_.split() || !hasData) break;
            const std::uint64_t toPartEnd = sink_.limit() - sink_.offset() - std::uint64_t(header.size());
            if (toPartEnd % kInfoZipPiece != 0 || attempt == 3) break;
            e.timestampLocal = !e.timestampLocal;
        }
        e.disk = sink_.disk();
        e.offset = sink_.offset();
        sink_.writeRecord(header);
    }

    // A small stored file into memory: its CRC and sizes are then known
    // before its header is written.
    void ReadWhole(const InputFile& in, Reader& reader, Entry& e) {
        chunk_.resize(std::size_t(in.size) + 1);
        const std::size_t n = reader.read(chunk_.data(), chunk_.size());
        if (n != in.size)
            throw EInOutError(QStringLiteral("O arquivo \"%1\" mudou durante a compactação").arg(in.path), EIO);
        e.crc = std::uint32_t(crc32_z(crc32(0, nullptr, 0), chunk_.data(), n));
        e.size = e.compressed = n;
    }
    void WriteWhole(int item, const Entry& e, uLong& crc) {
        sink_.write(reinterpret_cast<const char*>(chunk_.data()), std::size_t(e.size));
        crc = e.crc;
        notify_(ProgressKind::Step, item, std::int64_t(e.size), QString());
    }

    void StoreData(int item, Reader& reader, Entry& e, uLong& crc) {
        chunk_.resize(kStoreChunk);
        for (;;) {
            std::size_t n = reader.read(chunk_.data(), chunk_.size());
            if (n == 0) break;
            crc = crc32_z(crc, chunk_.data(), n);
            sink_.write(reinterpret_cast<const char*>(chunk_.data()), n);
            e.size += n;
            e.compressed += n;
            notify_(ProgressKind::Step, item, std::int64_t(n), QString());
        }
    }

    // Blocks deflated on the workers ahead of the writer, written in order.
    // A stored block is read again here: its bytes must still be the ones
    // its CRC was taken from.
    void DeflateData(int item, const InputFile& in, Reader& reader, Entry& e, uLong& crc) {
        for (bool last = false; !last;) {
            const std::shared_ptr<AheadBlock> block = ahead_->Take();
            last = block->last;
            const std::size_t n = block->size;
            if (block->failed)
                throw EInOutError(QStringLiteral("Erro ao compactar \"%1\" (memória insuficiente)").arg(in.path), ENOMEM);
            if (block->unreadable || block->reread) {
                chunk_.resize(n);
                if (reader.read(chunk_.data(), n) != n || block->unreadable ||
                    std::uint32_t(crc32_z(0, chunk_.data(), n)) != block->crc)
                    reader.raiseChanged();
                block->out.clear();
                AppendStoredBlocks(block->out, chunk_.data(), n, last);
            } else {
                reader.skip(n);
            }
            crc = crc32_combine(crc, block->crc, z_off_t(n));
            sink_.write(reinterpret_cast<const char*>(block->out.data()), block->out.size());
            e.size += n;
            e.compressed += block->out.size();
            if (n > 0 && chooser_) chooser_->BlockWritten(block->level, std::int64_t(n));
            if (n > 0) notify_(ProgressKind::Step, item, std::int64_t(n), QString());
        }
    }

    // Central directory, then the end records.
    void WriteDirectoryAndEnd() {
        // Offsets in an ordinary archive do not count the spanning marker.
        const std::uint64_t marker = ordinary_ ? 4 : 0;
        int cdDisk = 0;
        std::uint64_t cdOffset = 0, cdSize = 0;
        std::vector<int> recordDisks;
        for (std::size_t k = 0; k < entries_.size(); ++k) {
            Entry e = entries_[k];
            e.offset -= marker;
            const QByteArray rec = CentralRecord(e);
            // The last record stays with the end records: Info-ZIP cannot
            // read a set whose last part holds the end record alone.
            const bool lastRecord = k + 1 == entries_.size();
            sink_.reserve(std::size_t(rec.size()) + (lastRecord ? kEndRecordsMax : 0));
            if (k == 0) {
                cdDisk = sink_.disk();
                cdOffset = sink_.offset() - marker;
            }
            recordDisks.push_back(sink_.disk());
            sink_.writeRecord(rec);
            cdSize += std::uint64_t(rec.size());
        }
        const std::uint64_t entryCount = entries_.size();
        bool zip64 = entryCount >= k16Max || cdSize >= k32Max || cdOffset >= k32Max || std::uint64_t(cdDisk) >= k16Max;
        // The end record (with the ZIP64 end record and locator ahead of it
        // when needed) stays in one part: decide where before counting.
        sink_.reserve((zip64 ? 56 + 20 : 0) + 22);
        if (std::uint64_t(sink_.disk()) >= k16Max) zip64 = true;
        sink_.reserve((zip64 ? 56 + 20 : 0) + 22);
        if (entries_.empty()) {
            cdDisk = sink_.disk();
            cdOffset = sink_.offset() - marker;
        }
        const int lastDisk = sink_.disk();
        const std::uint64_t onLastDisk =
            std::uint64_t(std::count(recordDisks.begin(), recordDisks.end(), lastDisk));
        Bytes end;
        if (zip64) {
            const std::uint64_t end64Offset = sink_.offset() - marker;
            end.u32(kEnd64Sig);
            end.u64(44);
            end.u16((3u << 8) | 45);
            end.u16(45);
            end.u32(std::uint64_t(lastDisk));
            end.u32(std::uint64_t(cdDisk));
            end.u64(onLastDisk);
            end.u64(entryCount);
            end.u64(cdSize);
            end.u64(cdOffset);
            end.u32(kLocator64Sig);
            end.u32(std::uint64_t(lastDisk));
            end.u64(end64Offset);
            end.u32(std::uint64_t(lastDisk) + 1);
        }
        end.u32(kEndSig);
        end.u16(std::min<std::uint64_t>(std::uint64_t(lastDisk), k16Max));
        end.u16(std::min<std::uint64_t>(std::uint64_t(cdDisk), k16Max));
        end.u16(std::min(onLastDisk, k16Max));
        end.u16(std::min(entryCount, k16Max));
        end.u32(std::min(cdSize, k32Max));
        end.u32(std::min(cdOffset, k32Max));
        end.u16(0);
        sink_.writeRecord(end.data());
    }

    const SplitZipSettings& settings_;
    const Notify& notify_;
    const Message& message_;
    PartSink sink_;
    LevelChooser* chooser_;
    QSet<QString> store_;
    int level_ = 9;
    int threads_ = 1;
    std::unique_ptr<DeflateAhead> ahead_;
    EntryNames names_;
    std::vector<Entry> entries_;
    bool ordinary_ = false;  // one part, written as an ordinary archive
    std::vector<unsigned char> chunk_;
};

}  // namespace

QStringList SplitZipWriter::Write(const SplitZipSettings& settings, const QStringList& files) {
    const int count = int(files.size());
    const ArchiveRun::Notify notify = [&](ProgressKind kind, int item, std::int64_t bytes, const QString& name) {
        if (!onProgress) return;
        Progress p;
        p.kind = kind;
        p.itemNumber = item;
        p.itemCount = count;
        p.bytes = bytes;
        p.itemName = name;
        onProgress(p);
    };

    // Every listed file must be a readable regular file before anything is
    // written.
    std::vector<InputFile> inputs;
    std::uint64_t total = 0;
    for (const QString& path : files) {
        struct stat st {};
        if (::stat(fs::EncodePath(path).constData(), &st) != 0)
            RaiseIo(QStringLiteral("Não foi possível abrir"), fs::DisplayPath(path), errno);
        if (!S_ISREG(st.st_mode)) RaiseIo(QStringLiteral("Não é um arquivo"), fs::DisplayPath(path), EISDIR);
        inputs.push_back({path, std::uint64_t(st.st_size), st.st_mtime});
        total += std::uint64_t(st.st_size);
    }
    // Info-ZIP 3.0 loses data when it joins a set whose full parts are a
    // multiple of 16 KiB long (its own sets too); one byte less avoids it.
    const auto usable = [](std::int64_t size) {
        std::int64_t limit = std::max(size, MinPartSize);
        if (limit % kInfoZipPiece == 0) --limit;
        return limit;
    };
    const std::int64_t limit = settings.maxPartSize > 0 ? usable(settings.maxPartSize) : 0;
    const std::int64_t firstLimit =
        limit > 0 && settings.firstPartSize > 0 ? std::min(usable(settings.firstPartSize), limit) : limit;

    notify(ProgressKind::FileCount, 0, count, QString());
    notify(ProgressKind::RunStart, 0, std::int64_t(total), QString());
    ArchiveRun run(settings, firstLimit, limit, notify, onMessage, onPartWritten, levelChooser);
    const QStringList parts = run.Run(inputs);
    notify(ProgressKind::FilesAdded, count, std::int64_t(count), QString());
    notify(ProgressKind::RunEnd, count, 0, QString());
    return parts;
}

}  // namespace kw::platform::zip
