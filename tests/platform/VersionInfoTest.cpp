/*
 * Checks the version block carried inside an executable file: the numbers and named strings read
 * from the built program, from the running test itself and from copies rewritten by the restamp
 * tool. Each test that changes a file works on a copy in its own temporary folder, so the built
 * program stays as the other tests expect it. Files with no block or a damaged one must read as
 * zeros and empty strings, not raise.
 */
#include "platform/versioninfo/VersionInfo.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

using namespace kw::platform;

const QString kExecutable = QStringLiteral(KW_BINARY_DIR "/app/kwupload");
const QString kRestamp = QStringLiteral(KW_BINARY_DIR "/tools/kwrestamp");

TEST(VersionInfo, BuiltExecutableCarriesTheProjectVersion) {
    auto block = ReadVersionBlock(kExecutable);
    ASSERT_TRUE(block.has_value());
    // Each 32-bit half packs two 16-bit numbers, the first in the high bits: 2022 and 1 here, 0
    // and 5 in the next, together 2022.1.0.5.
    EXPECT_EQ(block->fileVersionMS, (2022u << 16) | 1u);
    EXPECT_EQ(block->fileVersionLS, (0u << 16) | 5u);
    EXPECT_EQ(block->language, 0x0416);
    EXPECT_EQ(block->codePage, 0x04E4);
    EXPECT_EQ(ReadFileVersion(kExecutable).Text(), "2022.1.0.5");
    EXPECT_EQ(ReadVersionString(kExecutable, "Software"), "KWUpLoad");
    EXPECT_EQ(ReadVersionString(kExecutable, "software"), "KWUpLoad");
    EXPECT_EQ(ReadVersionString(kExecutable, "NoSuchValue"), "");
}

TEST(VersionInfo, RunningExecutableReadsItsOwnFile) {
    EXPECT_EQ(ReadFileVersion(RunningExecutablePath()).Text(), "2022.1.0.5");
}

TEST(VersionInfo, RestampedCopy) {
    kw::test::TempDir dir;
    const QString copy = dir.file("kwupload");
    ASSERT_TRUE(QFile::copy(kExecutable, copy));
    const qint64 size = QFileInfo(copy).size();
    ASSERT_EQ(QProcess::execute(kRestamp, {copy, "2023.65535.7.300", QString::fromUtf8("Software=KWOutro")}), 0);
    // An equal size shows that the block is rewritten in place.
    EXPECT_EQ(QFileInfo(copy).size(), size);
    const TFileVersionNumber v = ReadFileVersion(copy);
    // 65535 is the largest value a 16-bit part can hold.
    EXPECT_EQ(v, (TFileVersionNumber{2023, 65535, 7, 300}));
    EXPECT_EQ(ReadVersionString(copy, "Software"), "KWOutro");
    EXPECT_EQ(ReadVersionString(copy, "FileVersion"), "2023.65535.7.300");
    // The original is untouched.
    EXPECT_EQ(ReadFileVersion(kExecutable).Text(), "2022.1.0.5");
}

TEST(VersionInfo, RestampRefusesBadInput) {
    kw::test::TempDir dir;
    const QString copy = dir.file("kwupload");
    ASSERT_TRUE(QFile::copy(kExecutable, copy));
    EXPECT_NE(QProcess::execute(kRestamp, {copy, "1.2.3"}), 0);
    // 65536 is one more than a part can hold and must be refused, not wrapped to 0.
    EXPECT_NE(QProcess::execute(kRestamp, {copy, "1.2.3.65536"}), 0);
    EXPECT_NE(QProcess::execute(kRestamp, {dir.write("plain", "text"), "1.2.3.4"}), 0);
    // A refused call must leave the copy as it was.
    EXPECT_EQ(ReadFileVersion(copy).Text(), "2022.1.0.5");
}

TEST(VersionInfo, FilesWithoutABlockGiveZeros) {
    kw::test::TempDir dir;
    const QString files[] = {
        QStringLiteral("/bin/true"),             // an ELF file without the section
        dir.write("text.exe", "not an executable"),
        dir.write("empty.exe", ""),
        dir.file("missing.exe"),
    };
    for (const QString& f : files) {
        EXPECT_FALSE(ReadVersionBlock(f).has_value()) << f.toStdString();
        EXPECT_EQ(ReadFileVersion(f).Text(), "0.0.0.0") << f.toStdString();
        EXPECT_EQ(ReadVersionString(f, "Software"), "") << f.toStdString();
    }
}

TEST(VersionInfo, CorruptBlockGivesZeros) {
    kw::test::TempDir dir;
    const QString copy = dir.file("kwupload");
    ASSERT_TRUE(QFile::copy(kExecutable, copy));
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QByteArray all = f.readAll();
    // The length is given because the pattern contains zero bytes, at which a plain C string would
    // end.
    const qint64 at = all.indexOf(QByteArray("KWVERS1\0\x01\x00\xe6\x07", 12));
    ASSERT_GT(at, 0);
    // A string table size beyond the block.
    f.seek(at + 28);
    f.write(QByteArray("\xff\xff\x00\x00", 4));
    f.close();
    EXPECT_EQ(ReadFileVersion(copy).Text(), "0.0.0.0");
}

}  // namespace
