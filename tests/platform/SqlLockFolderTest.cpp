// The Firebird client's lock folder on a machine that runs the server:
// /tmp/firebird is the server's group's (0770), and the client of a user
// outside that group fails before it reaches any database ("operating system
// directive access failed"). Each case runs in a child process of another
// user that loads the client library afresh.
#include "platform/sql/Sql.h"
#include "tests/support/OtherUser.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using kw::test::kNobody;
using kw::test::kNoGroup;
using kw::test::kOtherUser;
using kw::test::TempDir;

struct Owner {
    uid_t uid = 0;
    gid_t gid = 0;
    unsigned mode = 0;
};

Owner Of(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {st.st_uid, st.st_gid, unsigned(st.st_mode & 07777)};
}

// Whether /tmp/firebird is there and kept from users outside its group.
bool ServersLockFolder() {
    struct stat st {};
    return ::stat("/tmp/firebird", &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0007) != 0007;
}

TEST(ClientLockFolder, AUserOutsideTheServersGroupGetsALockFolderOfItsOwn) {
    if (!kw::test::IsRoot()) GTEST_SKIP() << "needs root to act as another user";
    if (!ServersLockFolder()) GTEST_SKIP() << "no Firebird server's lock folder here";
    TempDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0711), 0);
    const QString runtime = dir.file("run");
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), kNobody, kNoGroup), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    const QString inTmp = QStringLiteral("/tmp/kwentra-firebird-%1").arg(kNobody);
    QDir(inTmp).removeRecursively();

    const struct {
        const char* name;
        QString runtime;       // XDG_RUNTIME_DIR; empty: unset
        bool plantedInTmp;     // another user made the folder in /tmp first
        QString expected;      // the lock folder; empty: none is taken
    } rows[] = {
        {"in the user's runtime folder", runtime, false, runtime + "/kwentra/firebird"},
        {"without a runtime folder, in /tmp", QString(), false, inTmp},
        {"a folder another user planted in /tmp is not taken", QString(), true, QString()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        QDir(inTmp).removeRecursively();
        if (r.plantedInTmp) {
            ASSERT_TRUE(QDir().mkpath(inTmp));
            ASSERT_EQ(::chown(QFile::encodeName(inTmp).constData(), kOtherUser, kNoGroup), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(inTmp).constData(), 0777), 0);
        }
        const QString database = dir.file("nada.fdb");
        QString report;
        const int rc = kw::test::RunAs(
            {kNobody, kNoGroup, {}},
            [&](QString& said) {
                ::unsetenv("FIREBIRD_LOCK");
                if (r.runtime.isEmpty()) ::unsetenv("XDG_RUNTIME_DIR");
                else ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(r.runtime).constData(), 1);
                const QString chosen = kw::platform::sql::PrepareClientLockFolder();
                if (chosen != r.expected) {
                    said = "folder: " + chosen;
                    return 1;
                }
                if (qgetenv("FIREBIRD_LOCK") != QFile::encodeName(r.expected)) {
                    said = "FIREBIRD_LOCK: " + QString::fromLocal8Bit(qgetenv("FIREBIRD_LOCK"));
                    return 2;
                }
                kw::platform::sql::SqlConnection c;
                c.SetDriverName("FIREBIRD");
                c.SetParams({"Database=" + database, "User_Name=x", "Password=y"});
                try {
                    c.Open();
                } catch (const kw::EDatabaseError& e) {
                    said = e.Message();
                }
                return 0;
            },
            &report);
        ASSERT_EQ(rc, 0) << report.toStdString();
        if (r.expected.isEmpty()) {
            // Nothing of the other user's is used; the client fails as before.
            EXPECT_TRUE(report.contains("operating system directive")) << report.toStdString();
            EXPECT_EQ(Of(inTmp).uid, kOtherUser);
            continue;
        }
        // With a folder of its own the client reaches the database (which
        // is not there).
        EXPECT_FALSE(report.contains("operating system directive")) << report.toStdString();
        EXPECT_TRUE(report.contains("nada.fdb")) << report.toStdString();
        const Owner lock = Of(r.expected);
        EXPECT_EQ(lock.uid, kNobody);
        EXPECT_EQ(lock.mode, 0700u);
    }
    QDir(inTmp).removeRecursively();
}

// A user who may use /tmp/firebird (root here) gets no folder of its own.
TEST(ClientLockFolder, AUserWhoMayUseTheServersFolderKeepsIt) {
    if (!ServersLockFolder() || ::access("/tmp/firebird", R_OK | W_OK | X_OK) != 0)
        GTEST_SKIP() << "this user may not use /tmp/firebird";
    const pid_t child = kw::test::StartAs(nullptr, [] {
        ::unsetenv("FIREBIRD_LOCK");
        return kw::platform::sql::PrepareClientLockFolder().isEmpty() && !qEnvironmentVariableIsSet("FIREBIRD_LOCK")
                   ? 0
                   : 1;
    });
    EXPECT_EQ(kw::test::WaitFor(child), 0);
}

}  // namespace
