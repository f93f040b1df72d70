// Paths whose names are not UTF-8: kept byte for byte in a QString, shown as
// Windows-1252, found again from what a dialog gives.

#include "platform/fs/PathBytes.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <unistd.h>

namespace fs = kw::platform::fs;

TEST(PathBytes, EveryByteStringComesBackAndReadsAsWindows1252WhereItIsNotUtf8) {
    const struct {
        const char* what;
        QByteArray bytes;
        const char* shown;  // UTF-8
    } rows[] = {
        {"ASCII", "/tmp/a.txt", "/tmp/a.txt"},
        {"UTF-8", "/tmp/relat\xC3\xB3rio.txt", "/tmp/relat\xC3\xB3rio.txt"},
        {"UTF-8 beyond the BMP", "nota \xF0\x9F\x93\x84.txt", "nota \xF0\x9F\x93\x84.txt"},
        {"Windows-1252", "/tmp/relat\xF3rio.txt", "/tmp/relat\xC3\xB3rio.txt"},
        {"Windows-1252 name in a UTF-8 folder", "/tmp/pasta \xC3\xA9/a\xE7\xE3o \x80.txt",
         "/tmp/pasta \xC3\xA9/a\xC3\xA7\xC3\xA3o \xE2\x82\xAC.txt"},
        // A character whose second half is U+DCC4 beside a byte kept as U+DCE9.
        {"UTF-8 beyond the BMP beside Windows-1252", "nota \xF0\x9F\x93\x84 \xE9.txt",
         "nota \xC3\xB0\xC5\xB8\xE2\x80\x9C\xE2\x80\x9E \xC3\xA9.txt"},
        {"a sequence cut short", "a\xC3", "a\xC3\x83"},
        {"an overlong slash", "a\xC0\xAF" "b", "a\xC3\x80\xC2\xAF" "b"},
        {"an encoded surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const QString path = fs::DecodePath(r.bytes);
        EXPECT_EQ(fs::EncodePath(path), r.bytes);
        EXPECT_EQ(fs::DisplayPath(path), QString::fromUtf8(r.shown));
        EXPECT_EQ(fs::HasRawBytes(path), QString::fromUtf8(r.bytes).toUtf8() != r.bytes);
    }
}

// The file a line's bytes name is found, not its UTF-8 twin; what a dialog
// gives (U+FFFD for what it cannot decode) leads to the file on disk.
TEST(PathBytes, KindsAndDialogNamesReachTheFileOnDisk) {
    kw::test::TempDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    ::mkdir((base + "/pasta \xE9").constData(), 0700);
    for (const QByteArray& name : {QByteArray("/relat\xF3rio.txt"), QByteArray("/pasta \xE9/a\xE7\xE3o.txt")})
        ::close(::open((base + name).constData(), O_WRONLY | O_CREAT, 0600));
    const QString raw = fs::DecodePath(base + "/relat\xF3rio.txt");
    EXPECT_EQ(fs::KindOfPath(raw), fs::PathKind::RegularFile);
    EXPECT_EQ(fs::KindOfPath(dir.file(QString::fromUtf8("relatório.txt"))), fs::PathKind::Missing);
    EXPECT_EQ(fs::KindOfPath(fs::DecodePath(base + "/pasta \xE9")), fs::PathKind::Folder);

    const QString deep = fs::DecodePath(base + "/pasta \xE9/a\xE7\xE3o.txt");
    const QChar bad(QChar::ReplacementCharacter);
    EXPECT_EQ(fs::FindOnDisk(dir.file(QStringLiteral("relat%1rio.txt").arg(bad))), raw);
    EXPECT_EQ(fs::FindOnDisk(dir.file(QStringLiteral("pasta %1/a%1%1o.txt").arg(bad))), deep);
    EXPECT_EQ(fs::FindOnDisk(dir.file(QStringLiteral("pasta %1/a%1o.txt").arg(bad))), deep);
    // Two names that read alike: neither is picked.
    ::close(::open((base + "/relat\xF4rio.txt").constData(), O_WRONLY | O_CREAT, 0600));
    const QString ambiguous = dir.file(QStringLiteral("relat%1rio.txt").arg(bad));
    EXPECT_EQ(fs::FindOnDisk(ambiguous), ambiguous);
    EXPECT_EQ(fs::FindOnDisk(dir.file("nada.txt")), dir.file("nada.txt"));
    // QTemporaryDir cannot see names that are not UTF-8.
    std::filesystem::remove_all(base.toStdString());
}
