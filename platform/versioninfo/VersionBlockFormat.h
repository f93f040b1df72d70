#pragma once
// Layout of the version block kept in the ELF section ".kwversion".
// All numbers are little endian. The string table is a run of
// key NUL value NUL pairs, ended by an empty key, for the one translation
// (language, code page) the block declares.

#include <cstdint>

namespace kw::platform {

inline constexpr const char* kVersionSectionName = ".kwversion";
inline constexpr char kVersionMagic[8] = {'K', 'W', 'V', 'E', 'R', 'S', '1', '\0'};
inline constexpr unsigned kVersionBlockSize = 1024;

struct VersionBlockRaw {
    char magic[8];
    std::uint32_t fileVersionMS;
    std::uint32_t fileVersionLS;
    std::uint32_t productVersionMS;
    std::uint32_t productVersionLS;
    std::uint16_t language;
    std::uint16_t codePage;
    std::uint32_t stringsSize;
    char strings[kVersionBlockSize - 32];
};
static_assert(sizeof(VersionBlockRaw) == kVersionBlockSize);

}  // namespace kw::platform
