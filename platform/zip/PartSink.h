#pragma once
// The writer's own pieces (not for use outside platform/zip): little-endian
// records, and the parts of one run written through a buffer with their size
// limits.

#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"
#include "platform/zip/SplitZipWriter.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kw::platform::zip::detail {

inline constexpr std::size_t kOutBuffer = 1024 * 1024;  // write buffer of the part sink
inline constexpr std::uint32_t kSpanOnePartSig = 0x30304b50;

[[noreturn]] inline void RaiseIo(const QString& what, const QString& path, int code) {
    throw EInOutError(QStringLiteral("%1 \"%2\": %3").arg(what, path, kw::platform::fs::SystemErrorMessage(code)), code);
}

class Bytes {
public:
    void u16(std::uint64_t v) { put(v, 2); }
    void u32(std::uint64_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void raw(const QByteArray& b) { data_.append(b); }
    const QByteArray& data() const { return data_; }

private:
    void put(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) data_.append(char((v >> (8 * i)) & 0xFF));
    }
    QByteArray data_;
};

// The files of one run: the parts with their size limit, written through a
// buffer; remembers what it created and what it handed over, so that a failed
// run can remove what is still its own.
class PartSink {
public:
    using PartWritten = std::function<void(const QString& part)>;
    // `firstLimit` applies to the first part, `limit` to the others.
    PartSink(QString archivePath, std::int64_t firstLimit, std::int64_t limit, PartWritten written)
        : archivePath_(std::move(archivePath)), firstLimit_(firstLimit), limit_(limit), written_(std::move(written)) {
        buffer_.reserve(kOutBuffer);
        open(split() ? SplitZipWriter::PartPath(archivePath_, 1, 2) : archivePath_);
    }
    ~PartSink() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool split() const { return limit_ > 0; }
    // The size limit of the part being written.
    std::uint64_t limit() const { return std::uint64_t(disk_ == 0 ? firstLimit_ : limit_); }
    int disk() const { return disk_; }
    std::uint64_t offset() const { return offset_; }

    // Moves to the next part unless n bytes fit in the current one.
    void reserve(std::size_t n) {
        if (split() && offset_ + n > limit()) nextPart();
    }
    // A record that must not straddle two parts.
    void writeRecord(const QByteArray& b) {
        reserve(std::size_t(b.size()));
        write(b.constData(), std::size_t(b.size()));
    }
    // Data that may be cut anywhere.
    void write(const char* p, std::size_t n) {
        while (n > 0) {
            std::size_t room = n;
            if (split()) {
                if (offset_ >= limit()) nextPart();
                room = std::min<std::uint64_t>(n, limit() - offset_);
            }
            std::size_t take = std::min(room, kOutBuffer - buffer_.size());
            buffer_.insert(buffer_.end(), p, p + take);
            p += take;
            n -= take;
            offset_ += take;
            if (buffer_.size() == kOutBuffer) flush();
        }
    }
    // Rewrites bytes of the part that is still open. Closed parts are never
    // touched again: they may be on their way to a server already.
    void patchCurrent(std::uint64_t offset, const QByteArray& b) {
        flush();
        pwriteAll(fd_, paths_.back(), b.constData(), std::size_t(b.size()), offset);
    }
    // Closes the last part and gives it the archive's name; gives the parts.
    // `ordinary`: the set is one part written as an ordinary archive (its
    // offsets counted without the spanning marker, which goes now).
    QStringList finish(bool ordinary) {
        if (split() && paths_.size() == 1) {
            if (ordinary) {
                dropMarker();
            } else {
                // The marker becomes the "temporary spanning" one, as readers
                // expect of a single file.
                Bytes m;
                m.u32(kSpanOnePartSig);
                patchCurrent(0, m.data());
            }
        }
        closeCurrent();
        if (split()) {
            const QString& last = paths_.back();
            if (::rename(QFile::encodeName(last).constData(), QFile::encodeName(archivePath_).constData()) != 0)
                RaiseIo(QStringLiteral("Não foi possível renomear"), last, errno);
            paths_.back() = archivePath_;
        }
        handOver();
        return QStringList(paths_.begin(), paths_.end());
    }
    // Deletes every file this run created and has not handed over: a part
    // handed over belongs to whoever took it, who may be sending it now.
    void removeNotHandedOver() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        for (std::size_t i = handedOver_; i < paths_.size(); ++i) ::unlink(QFile::encodeName(paths_[i]).constData());
        paths_.resize(handedOver_);
    }

private:
    // Moves the open part's bytes 4 to the front, over the spanning marker.
    void dropMarker() {
        flush();
        const std::uint64_t size = fileOffset_;
        std::vector<char> piece(std::size_t(std::min<std::uint64_t>(kOutBuffer, size)));
        for (std::uint64_t at = 4; at < size;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(piece.size(), size - at));
            for (std::size_t got = 0; got < n;) {
                const ssize_t r = ::pread(fd_, piece.data() + got, n - got, off_t(at + got));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) RaiseIo(QStringLiteral("Erro ao ler"), paths_.back(), r < 0 ? errno : EIO);
                got += std::size_t(r);
            }
            pwriteAll(fd_, paths_.back(), piece.data(), n, at - 4);
            at += n;
        }
        if (::ftruncate(fd_, off_t(size - 4)) != 0) RaiseIo(QStringLiteral("Erro ao gravar"), paths_.back(), errno);
        fileOffset_ = size - 4;
        offset_ -= 4;
    }
    void open(const QString& path) {
        // Read and write: a one-part set is moved over its marker at the end.
        int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) RaiseIo(QStringLiteral("Não foi possível criar"), path, errno);
        fd_ = fd;
        paths_.push_back(path);
        offset_ = 0;
        fileOffset_ = 0;
    }
    void nextPart() {
        closeCurrent();
        // Complete under its final name: handed over (the handler may hold
        // the writer until the reader catches up).
        handOver();
        ++disk_;
        // The part's final number is known only at the end; until then every
        // part carries a ".zNN" name and the last one is renamed.
        open(SplitZipWriter::PartPath(archivePath_, disk_ + 1, disk_ + 2));
    }
    // The last part written is the handler's from the moment it is called,
    // whatever the handler then does (it may raise to stop the run).
    void handOver() {
        if (!written_) return;
        handedOver_ = paths_.size();
        written_(paths_.back());
    }
    void closeCurrent() {
        flush();
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) RaiseIo(QStringLiteral("Erro ao gravar"), paths_.back(), errno);
    }
    void flush() {
        if (buffer_.empty()) return;
        pwriteAll(fd_, paths_.back(), buffer_.data(), buffer_.size(), fileOffset_);
        fileOffset_ += buffer_.size();
        buffer_.clear();
    }
    static void pwriteAll(int fd, const QString& path, const char* p, std::size_t n, std::uint64_t at) {
        while (n > 0) {
            ssize_t w = ::pwrite(fd, p, n, off_t(at));
            if (w < 0) {
                if (errno == EINTR) continue;
                RaiseIo(QStringLiteral("Erro ao gravar"), path, errno);
            }
            if (w == 0) RaiseIo(QStringLiteral("Erro ao gravar"), path, ENOSPC);
            p += w;
            n -= std::size_t(w);
            at += std::uint64_t(w);
        }
    }

    QString archivePath_;
    std::int64_t firstLimit_;
    std::int64_t limit_;
    PartWritten written_;
    int fd_ = -1;
    int disk_ = 0;
    std::uint64_t offset_ = 0;      // logical offset in the current part
    std::uint64_t fileOffset_ = 0;  // bytes of the current part already on disk
    std::vector<char> buffer_;
    std::vector<QString> paths_;
    std::size_t handedOver_ = 0;  // paths_[0, handedOver_) belong to the handler
};

}  // namespace kw::platform::zip::detail
