/*
 * Finds a named section in an ELF file through libelf, then reads or overwrites the fixed-size
 * block at its file offset with one pread or pwrite. Reading runs from ReadVersionBlock through
 * FindSection to Decode, and the two narrower readers repeat that whole path on each call. Writing
 * builds the complete block in memory before it opens the file, so strings that do not fit leave
 * the file untouched.
 */
#include "platform/versioninfo/VersionInfo.h"

#include "platform/versioninfo/VersionBlockFormat.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

namespace kw::platform {
namespace {

struct SectionPlace {
    off_t offset = 0;
    std::size_t size = 0;
};

// Finds the version section of an ELF file by name.
std::optional<SectionPlace> FindSection(int fd) {
    // libelf requires this call before elf_begin.
    if (elf_version(EV_CURRENT) == EV_NONE) return std::nullopt;
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    if (!elf) return std::nullopt;
    std::optional<SectionPlace> found;
    std::size_t shstrndx = 0;
    if (elf_kind(elf) == ELF_K_ELF && elf_getshdrstrndx(elf, &shstrndx) == 0) {
        Elf_Scn* scn = nullptr;
        while ((scn = elf_nextscn(elf, scn)) != nullptr) {
            GElf_Shdr shdr;
            if (!gelf_getshdr(scn, &shdr)) continue;
            const char* name = elf_strptr(elf, shstrndx, shdr.sh_name);
            // A NOBITS section takes no bytes in the file, so its offset leads to no block.
            if (name && std::strcmp(name, kVersionSectionName) == 0 && shdr.sh_type != SHT_NOBITS) {
                found = SectionPlace{static_cast<off_t>(shdr.sh_offset), static_cast<std::size_t>(shdr.sh_size)};
                break;
            }
        }
    }
    // Releases only libelf's handle; the descriptor stays open for the caller's pread or pwrite.
    elf_end(elf);
    return found;
}

// Sole owner of a descriptor, closed on every return path; a copy would close it twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::optional<VersionBlock> Decode(const VersionBlockRaw& raw) {
    if (std::memcmp(raw.magic, kVersionMagic, sizeof raw.magic) != 0) return std::nullopt;
    // Checked first because the end pointer below, and so every memchr, relies on it.
    if (raw.stringsSize > sizeof raw.strings) return std::nullopt;
    VersionBlock b;
    b.fileVersionMS = raw.fileVersionMS;
    b.fileVersionLS = raw.fileVersionLS;
    b.productVersionMS = raw.productVersionMS;
    b.productVersionLS = raw.productVersionLS;
    b.language = raw.language;
    b.codePage = raw.codePage;
    const char* p = raw.strings;
    const char* end = raw.strings + raw.stringsSize;
    // Stops at the empty key or at stringsSize. With "a", NUL, "b", NUL, NUL, p goes from 0 to 4
    // and finds the end there.
    while (p < end && *p) {
        const char* keyEnd = static_cast<const char*>(std::memchr(p, 0, end - p));
        if (!keyEnd) return std::nullopt;
        const char* value = keyEnd + 1;
        // A key whose NUL is the last counted byte leaves value equal to end, which rejects the
        // block.
        const char* valueEnd = value < end ? static_cast<const char*>(std::memchr(value, 0, end - value)) : nullptr;
        if (!valueEnd) return std::nullopt;
        b.strings.emplace_back(QString::fromUtf8(p, keyEnd - p), QString::fromUtf8(value, valueEnd - value));
        p = valueEnd + 1;
    }
    return b;
}

}  // namespace

// Case is ignored and the first match wins; an empty result can also be a stored empty value.
QString VersionBlock::Value(const QString& name) const {
    for (const auto& [k, v] : strings)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

// A match keeps its place and its key's spelling; only the value changes.
void VersionBlock::SetValue(const QString& name, const QString& value) {
    for (auto& [k, v] : strings)
        if (k.compare(name, Qt::CaseInsensitive) == 0) {
            v = value;
            return;
        }
    strings.emplace_back(name, value);
}

std::optional<VersionBlock> ReadVersionBlock(const QString& fileName) {
    Fd fd(::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    auto place = FindSection(fd.get());
    if (!place || place->size < sizeof(VersionBlockRaw)) return std::nullopt;
    VersionBlockRaw raw;
    // A section larger than the block is accepted, but a short read is not. pread takes its own
    // offset, so wherever libelf left the file position does not matter.
    if (::pread(fd.get(), &raw, sizeof raw, place->offset) != static_cast<ssize_t>(sizeof raw)) return std::nullopt;
    return Decode(raw);
}

TFileVersionNumber ReadFileVersion(const QString& fileName) {
    auto block = ReadVersionBlock(fileName);
    if (!block) return {};
    return TFileVersionNumber::FromWords(block->fileVersionMS, block->fileVersionLS);
}

QString ReadVersionString(const QString& fileName, const QString& name) {
    auto block = ReadVersionBlock(fileName);
    return block ? block->Value(name) : QString();
}

bool WriteVersionBlock(const QString& fileName, const VersionBlock& block, QString* error) {
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    // Zeroing supplies every NUL the loop below skips over, including the final empty key.
    VersionBlockRaw raw{};
    std::memcpy(raw.magic, kVersionMagic, sizeof raw.magic);
    raw.fileVersionMS = block.fileVersionMS;
    raw.fileVersionLS = block.fileVersionLS;
    raw.productVersionMS = block.productVersionMS;
    raw.productVersionLS = block.productVersionLS;
    raw.language = block.language;
    raw.codePage = block.codePage;
    std::size_t used = 0;
    for (const auto& [k, v] : block.strings) {
        const QByteArray key = k.toUtf8(), value = v.toUtf8();
        // An empty key would read back as the table's end, and an inner NUL would shift the pairs
        // after it.
        if (key.isEmpty() || key.contains('\0') || value.contains('\0')) return fail("invalid string value");
        // The 3 covers both NULs and the closing empty key: a 7-byte key with a 5-byte value needs
        // 15 free bytes.
        if (used + key.size() + value.size() + 3 > sizeof raw.strings) return fail("string values do not fit");
        std::memcpy(raw.strings + used, key.constData(), key.size());
        used += key.size() + 1;
        std::memcpy(raw.strings + used, value.constData(), value.size());
        used += value.size() + 1;
    }
    raw.stringsSize = static_cast<std::uint32_t>(used + 1);

    Fd fd(::open(QFile::encodeName(fileName).constData(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
    auto place = FindSection(fd.get());
    if (!place) return fail("no version section");
    if (place->size < sizeof raw) return fail("version section too small");
    if (::pwrite(fd.get(), &raw, sizeof raw, place->offset) != static_cast<ssize_t>(sizeof raw))
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}

// Resolves the /proc link to the real path; empty when that file no longer exists.
QString RunningExecutablePath() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

}  // namespace kw::platform
