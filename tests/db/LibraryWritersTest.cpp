#include "db/DLL_DBExpint.h"
#include "db/DLL_FBClient25.h"
#include "db/ProgramFolder.h"
#include "platform/errors/Errors.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using kw::test::ReadAll;
using kw::test::TempDir;

class Writers : public ::testing::Test {
protected:
    Writers() { kw::db::SetProgramFolder(dir.path()); }
    ~Writers() override { kw::db::SetProgramFolder(QString()); }
    TempDir dir;
};

TEST_F(Writers, ClientLibraryIsTheBuildsFirebirdClientRewrittenAtEveryStart) {
    const QByteArray block = kw::db::FBClientBlock();
    EXPECT_EQ(block, ReadAll(QFileInfo("/usr/lib/x86_64-linux-gnu/libfbclient.so.2").canonicalFilePath()));
    EXPECT_TRUE(block.startsWith("\x7f" "ELF"));

    const QString file = dir.file(kw::db::FBClientFileName());
    EXPECT_EQ(QFileInfo(file).fileName(), "libfbclient.so");
    SaveFBClientDll();
    EXPECT_EQ(ReadAll(file), block);

    // Whatever stands there is replaced, shorter or longer.
    for (const QByteArray& old : {QByteArray("old"), QByteArray(block.size() + 4096, 'x')}) {
        dir.write(kw::db::FBClientFileName(), old);
        SaveFBClientDll();
        EXPECT_EQ(ReadAll(file), block);
    }
    // A program that has the old file open keeps reading the old bytes.
    QFile held(file);
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));
    SaveFBClientDll();
    EXPECT_EQ(held.read(4), block.left(4));
}

// A link planted at the library's name is replaced by the library; what it
// pointed at stays as it was.
TEST_F(Writers, ClientLibraryReplacesALinkAtItsName) {
    const QString target = dir.write("elsewhere.so", "someone else's file");
    ::chmod(QFile::encodeName(target).constData(), 0666);
    const QString file = dir.file(kw::db::FBClientFileName());
    ASSERT_TRUE(QFile::link(target, file));
    SaveFBClientDll();
    EXPECT_EQ(ReadAll(target), "someone else's file");
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0022, 0u);  // no one else may write it
    EXPECT_EQ(ReadAll(file), kw::db::FBClientBlock());
}

// A folder where the library cannot be written: nothing is raised, and the
// connections load the system's library, not a file left there before.
TEST_F(Writers, ClientLibraryErrorsAreSwallowedAndTheSystemsLibraryIsUsed) {
    EXPECT_TRUE(SaveFBClientDll());
    EXPECT_EQ(kw::db::FBClientVendorLib(), kw::db::ProgramFolder() + "libfbclient.so");
    EXPECT_TRUE(kw::db::FBClientNotWritten().isEmpty());

    dir.write("a-file", "x");
    kw::db::SetProgramFolder(dir.file("a-file"));  // a folder nobody can write into
    bool written = true;
    EXPECT_NO_THROW(written = SaveFBClientDll());
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadAll(dir.file("a-file")), "x");
    EXPECT_EQ(kw::db::FBClientVendorLib(), QString());
    EXPECT_FALSE(kw::db::FBClientNotWritten().isEmpty());
}

// In a folder the senders share, the library keeps the group of the folder
// and the mode the file already has, whoever writes it.
TEST_F(Writers, ClientLibraryKeepsTheFoldersGroupAndTheFilesMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files another group";
    constexpr gid_t kSenders = 64991;
    const QByteArray folder = QFile::encodeName(dir.path());
    ASSERT_EQ(::chown(folder.constData(), 0, kSenders), 0);
    const QString file = dir.file(kw::db::FBClientFileName());
    struct stat st {};
    // A new file: the folder's group.
    ASSERT_TRUE(SaveFBClientDll());
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_gid, kSenders);
    EXPECT_EQ(st.st_mode & 0022, 0u);
    // An old file of the group, writable by it: replaced, mode and group kept.
    dir.write(kw::db::FBClientFileName(), "old");
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 0, kSenders), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0775), 0);
    ASSERT_TRUE(SaveFBClientDll());
    EXPECT_EQ(ReadAll(file), kw::db::FBClientBlock());
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_gid, kSenders);
    EXPECT_EQ(st.st_mode & 07777, 0775u);
}

TEST_F(Writers, DriverLibraryIsWrittenOnlyWhenMissing) {
    const QByteArray testBlock = QByteArray("MZ-test-block\0\1\2", 16).repeated(1000);
    const QString file = dir.file("dbexpint.dll");
    kw::db::SaveLibraryWhenMissing(file, testBlock);
    EXPECT_EQ(ReadAll(file), testBlock);

    // An existing file of any size stays as it is.
    for (const QByteArray& existing : {QByteArray(), QByteArray("short"), QByteArray(300000, 'y')}) {
        dir.write("dbexpint.dll", existing);
        kw::db::SaveLibraryWhenMissing(file, testBlock);
        EXPECT_EQ(ReadAll(file), existing);
    }
    // A link counts by its target: a dangling one is missing.
    QFile::remove(file);
    ASSERT_TRUE(QFile::link(dir.file("target.dll"), file));
    kw::db::SaveLibraryWhenMissing(file, testBlock);
    EXPECT_EQ(ReadAll(dir.file("target.dll")), testBlock);

    // A folder that cannot be written raises the input/output error.
    dir.write("a-file", "x");
    try {
        kw::db::SaveLibraryWhenMissing(dir.file("a-file/dbexpint.dll"), testBlock);
        FAIL() << "no error";
    } catch (const kw::EInOutError& e) {
        EXPECT_NE(e.ErrorCode(), 0);
        EXPECT_TRUE(e.Message().contains("dbexpint.dll")) << e.Message().toStdString();
    }
}

TEST_F(Writers, LinuxBuildHasNoDriverLibraryToWrite) {
    SaveDBExpintDll();
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

}  // namespace
