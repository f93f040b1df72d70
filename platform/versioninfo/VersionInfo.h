#pragma once
// Reads (and, for tests and release tooling, rewrites) the version block that
// an executable carries in its ".kwversion" ELF section.

#include "platform/versioninfo/FileVersionNumber.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kw::platform {

struct VersionBlock {
    std::uint32_t fileVersionMS = 0;
    std::uint32_t fileVersionLS = 0;
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
    std::uint16_t language = 0;
    std::uint16_t codePage = 0;
    std::vector<std::pair<QString, QString>> strings;

    QString Value(const QString& name) const;
    void SetValue(const QString& name, const QString& value);
};

// The block of the file, or nothing when the file cannot be read or has no
// (well-formed) block.
std::optional<VersionBlock> ReadVersionBlock(const QString& fileName);

// The fixed file version; 0.0.0.0 when there is none.
TFileVersionNumber ReadFileVersion(const QString& fileName);

// A string value of the block's translation; empty when there is none.
QString ReadVersionString(const QString& fileName, const QString& name);

// Rewrites the block in place, in the section the file already has. Returns
// false (with a reason) when the file has no such section or the block does
// not fit.
bool WriteVersionBlock(const QString& fileName, const VersionBlock& block, QString* error = nullptr);

// Path of the running executable's own file.
QString RunningExecutablePath();

}  // namespace kw::platform
