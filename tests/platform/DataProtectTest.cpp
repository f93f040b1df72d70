/*
 * Exercises text protection against real key files in temporary folders, checking both the
 * returned strings and what is left on disk. Protecting creates the key when it is absent and
 * prefixes its output with a marker; unprotecting reads that key and returns marked text to its
 * clear form. The two directions fail differently: protecting throws when the key cannot be used,
 * while unprotecting yields an empty string. Tests share no state, but within each one the order
 * matters, since later checks rely on key files made or damaged earlier.
 */
#include "platform/dataprotect/DataProtect.h"
#include "platform/errors/Errors.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using kw::platform::dataprotect::DataProtector;
using kw::test::TempDir;

// The mask drops the file type bits, leaving only permissions. A failed stat gives -1, which
// matches no real mode, so a missing file fails the comparison.
int Mode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

TEST(DataProtect, RoundTripWithAKeyMadeOnFirstUse) {
    TempDir dir;
    const DataProtector p(dir.file("cfg/kwentra/kwentra.key"));
    EXPECT_FALSE(QFile::exists(p.KeyFile()));
    // Opening never makes a key.
    EXPECT_EQ(p.Unprotect("kwdp1:AAAA"), "");
    EXPECT_FALSE(QFile::exists(p.KeyFile()));

    const QString secrets[] = {"s3nha", QString::fromUtf8("ção ü 密码 #%=;\"' "), "", QString(5000, 'x')};
    for (const QString& s : secrets) {
        const QString stored = p.Protect(s);
        EXPECT_TRUE(stored.startsWith("kwdp1:")) << stored.toStdString();
        EXPECT_TRUE(DataProtector::IsProtected(stored));
        // Every string contains the empty string, so this check would fail for the empty secret,
        // which is still sealed and marked.
        if (!s.isEmpty()) {
            EXPECT_FALSE(stored.contains(s));
        }
        EXPECT_EQ(p.Unprotect(stored), s);
        // A fresh nonce every time.
        EXPECT_NE(p.Protect(s), stored);
    }
    // Eight Protect calls have run by now, two per secret, and the file still holds one 32-byte
    // key.
    EXPECT_EQ(QFileInfo(p.KeyFile()).size(), 32);
    EXPECT_EQ(Mode(p.KeyFile()), 0600);
    EXPECT_EQ(Mode(QFileInfo(p.KeyFile()).absolutePath()), 0700);
    // No temporary file left beside it.
    EXPECT_EQ(QDir(QFileInfo(p.KeyFile()).absolutePath()).entryList(QDir::Files), QStringList{"kwentra.key"});
}

TEST(DataProtect, ClearValuesPassAndUnopenableValuesLoadEmpty) {
    TempDir dir;
    const DataProtector mine(dir.file("a/kwentra.key"));
    const DataProtector other(dir.file("b/kwentra.key"));
    const QString stored = mine.Protect("segredo");
    // Skips the six characters of "kwdp1:", so the rows below can damage the payload and put the
    // marker back intact.
    const QString sealed = stored.mid(6);

    struct Row {
        QString value;
        QString expected;
        const char* what;
    } rows[] = {
        {"segredo antigo", "segredo antigo", "clear value of an older file"},
        {"", "", "empty"},
        {"KWDP1:abc", "KWDP1:abc", "marker is case-sensitive"},
        {"kwdp1:", "", "marker alone"},
        {"kwdp1:!!!not base64!!!", "", "not base64"},
        {"kwdp1:AAAA", "", "too short"},
        {"kwdp1:" + sealed.left(sealed.size() - 8), "", "truncated"},
        {"kwdp1:" + QString(sealed).replace(10, 1, sealed[10] == 'A' ? "B" : "A"), "", "altered"},
    };
    for (const Row& r : rows) EXPECT_EQ(mine.Unprotect(r.value), r.expected) << r.what;

    // Another user's key (here: another key file) opens nothing.
    other.Protect("x");
    // The Protect call above gave this instance its own key, so the empty result comes from a
    // wrong key and not from a missing one.
    EXPECT_EQ(other.Unprotect(stored), "");
    EXPECT_EQ(mine.Unprotect(stored), "segredo");

    // A lost key, then a new one: the old value loads empty.
    QFile::remove(mine.KeyFile());
    EXPECT_EQ(mine.Unprotect(stored), "");
    const QString again = mine.Protect("novo");
    // Repeated because the cause differs: before, no key file existed; now one exists but does not
    // match.
    EXPECT_EQ(mine.Unprotect(stored), "");
    EXPECT_EQ(mine.Unprotect(again), "novo");
}

TEST(DataProtect, DamagedOrUnreachableKeyFile) {
    TempDir dir;
    const DataProtector p(dir.file("k/kwentra.key"));
    const QString stored = p.Protect("segredo");

    // A key file of the wrong size is not used, and not replaced silently.
    QFile f(p.KeyFile());
    // Appending one byte makes the key 33 bytes long while its first 32 stay intact, so only the
    // size can give the damage away.
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("x");
    f.close();
    EXPECT_EQ(p.Unprotect(stored), "");
    EXPECT_THROW(p.Protect("a"), kw::EInOutError);

    // A key file that others could read is closed to them when used.
    TempDir dir2;
    const DataProtector q(dir2.file("kwentra.key"));
    const QString s2 = q.Protect("abc");
    ::chmod(QFile::encodeName(q.KeyFile()).constData(), 0644);
    // Must come before the mode check, as this call is what tightens 0644 to 0600.
    EXPECT_EQ(q.Unprotect(s2), "abc");
    EXPECT_EQ(Mode(q.KeyFile()), 0600);

    // A folder in place of the key's folder: protecting raises, opening gives empty.
    TempDir dir3;
    dir3.write("blocked", "a file, not a folder");
    const DataProtector r(dir3.file("blocked/kwentra.key"));
    EXPECT_THROW(r.Protect("a"), kw::EInOutError);
    EXPECT_EQ(r.Unprotect(stored), "");
}

TEST(DataProtect, DefaultKeyFollowsXdgConfigHome) {
    TempDir dir;
    // Must be set before the calls below, which take no path and find the key through this
    // variable.
    const kw::test::ScopedEnv config("XDG_CONFIG_HOME", dir.path());
    EXPECT_EQ(kw::platform::dataprotect::DefaultKeyFile(), dir.file("kwentra/kwentra.key"));
    const QString stored = kw::platform::dataprotect::ProtectText("p");
    EXPECT_TRUE(QFile::exists(dir.file("kwentra/kwentra.key")));
    EXPECT_EQ(kw::platform::dataprotect::UnprotectText(stored), "p");
}

}  // namespace
