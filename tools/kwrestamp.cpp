// Restamps a copy of an executable with another file version (and, optionally,
// other string values), rewriting its version section in place.
#include "platform/versioninfo/VersionInfo.h"

#include <QString>
#include <QStringList>
#include <cstdio>

// Returns 2 for bad arguments and 1 when the version block can't be read or written. Edits stay in
// memory until the one write at the end, so a bad argument leaves the file as it was.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE MAJOR.MINOR.RELEASE.BUILD [NAME=VALUE ...]\n", argv[0]);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const QStringList parts = QString::fromLocal8Bit(argv[2]).split('.');
    unsigned n[4] = {};
    bool ok = parts.size() == 4;
    for (int i = 0; ok && i < 4; ++i) {
        // toUInt also fails on an empty part, so "1..2.3" is refused; the limit keeps a part from
        // spilling into its neighbour's 16 bits.
        n[i] = parts[i].toUInt(&ok);
        ok = ok && n[i] <= 0xFFFF;
    }
    if (!ok) {
        std::fprintf(stderr, "invalid version: %s\n", argv[2]);
        return 2;
    }
    auto block = kw::platform::ReadVersionBlock(file);
    if (!block) {
        std::fprintf(stderr, "%s: no version block\n", argv[1]);
        return 1;
    }
    block->fileVersionMS = block->productVersionMS = (n[0] << 16) | n[1];
    block->fileVersionLS = block->productVersionLS = (n[2] << 16) | n[3];
    const QString text = QString::fromLocal8Bit(argv[2]);
    block->SetValue(QStringLiteral("FileVersion"), text);
    block->SetValue(QStringLiteral("ProductVersion"), text);
    for (int i = 3; i < argc; ++i) {
        const QString pair = QString::fromLocal8Bit(argv[i]);
        const int eq = pair.indexOf('=');
        // Refuses a missing '=' and an empty name. The first '=' splits, so "A=b=c" sets A to
        // "b=c".
        if (eq <= 0) {
            std::fprintf(stderr, "invalid value: %s\n", argv[i]);
            return 2;
        }
        block->SetValue(pair.left(eq), pair.mid(eq + 1));
    }
    QString error;
    if (!kw::platform::WriteVersionBlock(file, *block, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(error));
        return 1;
    }
    return 0;
}
