/*
 * Unpacks two 32-bit words into four 16-bit parts, prints them dotted and compares them part by
 * part.
 */
#pragma once
// Four-part version of an executable, as its version block gives it.

#include <QString>
#include <cstdint>

struct TFileVersionNumber {
    std::int32_t MajorVersion = 0;
    std::int32_t MinorVersion = 0;
    std::int32_t Release = 0;
    std::int32_t Build = 0;

    // The upper half of each word comes first: ms 0x00020005 gives major 2, minor 5.
    static TFileVersionNumber FromWords(std::uint32_t ms, std::uint32_t ls) {
        return {static_cast<std::int32_t>(ms >> 16), static_cast<std::int32_t>(ms & 0xFFFF),
                static_cast<std::int32_t>(ls >> 16), static_cast<std::int32_t>(ls & 0xFFFF)};
    }
    QString Text() const {
        return QString::asprintf("%d.%d.%d.%d", MajorVersion, MinorVersion, Release, Build);
    }
    bool operator==(const TFileVersionNumber&) const = default;
};
