/*
 * Checks an INI file class against real files in temporary folders: how it reads names, values,
 * numbers and encodings, and how a write treats everything it was not asked to change. A test puts
 * exact bytes on disk, goes through the class, then compares the values returned with the raw
 * bytes, mode and owner found afterwards. The later tests need root and skip themselves otherwise:
 * they give files and folders to different owners, then do the writing in child processes under
 * chosen user ids. Those children report through exit codes and text, and the parent judges the
 * file and its folder.
 */
#include "platform/errors/Errors.h"
#include "platform/inifile/IniFile.h"
#include "tests/support/Files.h"
#include "tests/support/OtherUser.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using kw::platform::IniFile;
using kw::test::ReadAll;
using kw::test::TempDir;

// One file feeds the whole table. "host" stands in both sections with different values, which
// shows that a lookup stays inside the section it names.
TEST(IniFile, ReadsValuesAsPrivateProfilesDo) {
    TempDir dir;
    const QString file = dir.write("a.ini",
                                   "; comment\n"
                                   "[Kws]\n"
                                   "Host =   srv01  \n"
                                   "dq=\"quoted value\"\n"
                                   "sq='single'\n"
                                   "mixed=\"half'\n"
                                   "two=\"\"inner\"\"\n"
                                   "lone=\"\n"
                                   "empty=\n"
                                   "dup=first\n"
                                   "dup=second\n"
                                   "utf=São José\n"
                                   "[other]\n"
                                   "host=elsewhere\n");
    const IniFile ini(file);
    // Blanks around a value go first, then one outer pair of equal quotes: ""inner"" keeps its
    // inner pair, and a lone quote stays because it has no partner. A key that is present but
    // empty gives "", not the default.
    struct Row {
        const char* section;
        const char* key;
        const char* expected;
    } rows[] = {
        {"kws", "host", "srv01"},          // case-insensitive names, blanks removed
        {"KWS", "HOST", "srv01"},
        {"kws", "dq", "quoted value"},     // one pair of quotes removed
        {"kws", "sq", "single"},
        {"kws", "mixed", "\"half'"},       // not a pair
        {"kws", "two", "\"inner\""},       // only one pair
        {"kws", "lone", "\""},
        {"kws", "empty", ""},
        {"kws", "dup", "first"},           // the first of repeated keys
        {"kws", "utf", "São José"},
        {"other", "host", "elsewhere"},
        {"kws", "absent", "<default>"},
        {"absent", "host", "<default>"},
    };
    // The default is a text that no line of the file holds, so an absent key cannot be mistaken
    // for an empty or wrongly read one.
    for (const auto& r : rows)
        EXPECT_EQ(ini.ReadString(QString::fromUtf8(r.section), QString::fromUtf8(r.key), QStringLiteral("<default>")),
                  QString::fromUtf8(r.expected))
            << r.section << "/" << r.key;
    EXPECT_TRUE(ini.SectionExists("KWS"));
    EXPECT_FALSE(ini.SectionExists("nope"));
    // Key names come back as the file spells them, although lookups ignore case.
    EXPECT_EQ(ini.ReadSection("kws").first(), "Host");
    EXPECT_EQ(ini.ReadSectionValues("other"), QStringList{"host=elsewhere"});
}

TEST(IniFile, WindowsLineEndsAndByteOrderMark) {
    TempDir dir;
    // The byte-order mark stands directly before the first "[". Kept as text it would hide the
    // section header, and both reads would give their defaults.
    const QString file = dir.write("crlf.ini", "\xEF\xBB\xBF[kws]\r\nhost=srv01\r\nportNumber=3051\r\n");
    EXPECT_EQ(IniFile(file).ReadString("kws", "host", ""), "srv01");
    EXPECT_EQ(IniFile(file).ReadInteger("kws", "portNumber", 0), 3051);
}

// Hexadecimal may fill all 32 bits, so 0xFFFFFFFF is accepted and reads as -1. Decimal must fit
// the signed range: 2147483648 is one too large and is refused, as is 0x123456789, which needs 33
// bits.
TEST(IniFile, IntegersDecimalOrHexElseDefault) {
    struct Row {
        const char* text;
        bool ok;
        std::int32_t value;
    } rows[] = {
        {"3050", true, 3050},      {"  -12 ", true, -12},     {"+7", true, 7},
        {"0x0BEA", true, 3050},    {"0X0bea", true, 3050},    {"$0BEA", false, 0},  // only "0x" marks hex
        {"0xFFFFFFFF", true, -1},  {"0x", false, 0},          {"0x1G", false, 0},
        {"abc", false, 0},         {"12abc", false, 0},       {"", false, 0},
        {"2147483648", false, 0},  {"0x123456789", false, 0}, {"1.5", false, 0},
        {"٣", false, 0},  // a digit, but not an ASCII one
    };
    TempDir dir;
    for (const auto& r : rows) {
        std::int32_t v = 0;
        // Each text is tried twice, straight through the parser and then as a value in a file, so
        // that ReadInteger is held to the same rules.
        EXPECT_EQ(IniFile::ParseInteger(QString::fromUtf8(r.text), v), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(v, r.value) << r.text;
        }
        // The same file name is reused for every row; the read below sees the new text because it
        // goes through a newly made object.
        const QString file = dir.write("n.ini", QByteArray("[s]\nk=") + r.text + "\n");
        // 99 is the value of no row, so getting it proves that the default was used.
        EXPECT_EQ(IniFile(file).ReadInteger("s", "k", 99), r.ok ? r.value : 99) << r.text;
    }
    // Switches also take "$" hexadecimal.
    std::int32_t v = 0;
    EXPECT_TRUE(IniFile::ParseSwitch("$10", v));
    EXPECT_EQ(v, 16);
    const QString file = dir.write("d.ini", "[s]\nk=$10\n");
    // The same "$10" goes two ways: ReadInteger refuses it and returns its default of 3050, while
    // ReadBool accepts it and takes the non-zero 16 as true.
    EXPECT_EQ(IniFile(file).ReadInteger("s", "k", 3050), 3050);
    EXPECT_TRUE(IniFile(file).ReadBool("s", "k", false));
}

TEST(IniFile, MissingOrGarbageFileGivesDefaults) {
    TempDir dir;
    EXPECT_EQ(IniFile(dir.file("none.ini")).ReadString("s", "k", "d"), "d");
    EXPECT_EQ(IniFile(dir.file("none.ini")).ReadInteger("s", "k", 5), 5);

    QByteArray garbage;
    // 7919 is odd, so each run of 256 steps passes through every byte value once: 0, 239, 222 and
    // so on. The content is garbage, yet the same on every run, and it includes NUL bytes and line
    // ends.
    for (int i = 0; i < 70000; ++i) garbage.append(static_cast<char>((i * 7919) % 256));
    const QString bin = dir.write("bin.ini", garbage);
    EXPECT_EQ(IniFile(bin).ReadString("kws", "host", "d"), "d");

    // Two lines of a megabyte each. The first checks that a value is not cut at some buffer size
    // and that the key after it is still found; the last is a header that never closes and must
    // not disturb the section before it.
    const QString longLine = dir.write("long.ini", "[kws]\nhost=" + QByteArray(1 << 20, 'x') + "\nportNumber=12\n" +
                                                       QByteArray(1 << 20, '[') + "\n");
    EXPECT_EQ(IniFile(longLine).ReadString("kws", "host", "d").size(), 1 << 20);
    EXPECT_EQ(IniFile(longLine).ReadInteger("kws", "portNumber", 0), 12);

    // A folder in the file's place reads as a missing file.
    EXPECT_EQ(IniFile(dir.path()).ReadString("s", "k", "d"), "d");
}

TEST(IniFile, WritesKeyByKeyAndKeepsTheRest) {
    TempDir dir;
    const QString file = dir.write("w.ini", "; keep me\n[DADOS]\nUSERNAME=old\nOTHER=kept\n[FBCONNECTION]\nUser_Name=x\n");
    IniFile ini(file);
    // The names differ from the file's in case only, so the existing line is changed and keeps its
    // own spelling, which the raw check for "USERNAME=new" relies on.
    ini.WriteString("dados", "username", "new");
    // Only the first "=" of a line separates key from value, so a value may hold more of them, and
    // ";" inside a value does not start a comment.
    ini.WriteString("DADOS", "PASSWORD", "p=w;d");
    ini.WriteInteger("novo", "n", -3);
    ini.WriteBool("novo", "b", true);

    EXPECT_EQ(ini.ReadString("DADOS", "USERNAME", ""), "new");
    EXPECT_EQ(ini.ReadString("DADOS", "OTHER", ""), "kept");
    EXPECT_EQ(ini.ReadString("DADOS", "PASSWORD", ""), "p=w;d");
    EXPECT_EQ(ini.ReadString("FBCONNECTION", "User_Name", ""), "x");
    EXPECT_EQ(ini.ReadInteger("novo", "n", 0), -3);
    EXPECT_TRUE(ini.ReadBool("novo", "b", false));
    const QByteArray text = ReadAll(file);
    EXPECT_TRUE(text.contains("; keep me"));
    EXPECT_TRUE(text.contains("USERNAME=new\n"));
    // A second line for the same key would go unnoticed by ReadString, which returns the first, so
    // the raw text is counted. "User_Name" does not match this search.
    EXPECT_EQ(text.count("USERNAME"), 1);

    ini.DeleteKey("DADOS", "OTHER");
    EXPECT_FALSE(ini.ValueExists("DADOS", "OTHER"));
    ini.EraseSection("novo");
    EXPECT_FALSE(ini.SectionExists("novo"));
}

TEST(IniFile, NewFileForSecretsIsTheOwnersAlone) {
    TempDir dir;
    // The file does not exist yet: the access mode passed here decides the permissions it gets
    // when the first write makes it.
    IniFile secret(dir.file("secret.ini"), IniFile::Access::OwnerOnly);
    secret.WriteString("DADOS", "PASSWORD", "s3cr3t");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.file("secret.ini")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Later writes keep the file's permissions.
    secret.WriteString("DADOS", "USERNAME", "u");
    ASSERT_EQ(::stat(QFile::encodeName(dir.file("secret.ini")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(IniFile, FailedWriteRaisesUnableToWrite) {
    TempDir dir;
    dir.write("plain", "not a folder");
    const QString file = dir.file("plain/x.ini");  // its folder is a file: no user may write there
    IniFile ini(file);
    // Written out with FAIL and a catch, because the exact message is checked as well as the
    // exception type.
    try {
        ini.WriteString("s", "k", "v");
        FAIL() << "no error";
    } catch (const kw::EIniFileException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Unable to write to %1").arg(file));
    }
    EXPECT_THROW(IniFile(file, IniFile::Access::OwnerOnly).WriteInteger("s", "k", 1), kw::EIniFileException);
}

// Gives the byte-order mark FF FE, then each code unit with its low byte first: "é" (U+00E9)
// becomes E9 00.
QByteArray Utf16Le(const QString& text) {
    QByteArray out("\xFF\xFE");
    for (const QChar c : text) out.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return out;
}

// A write changes the one key and nothing else, whatever the file's encoding,
// line ends or lines it cannot read.
TEST(IniFile, WriteKeepsEveryLineItDidNotChange) {
    const QString login = QStringLiteral("[FBCONNECTION]\r\nUser_Name=kwuser\r\nPassword=s3nh\u00e1\r\n");
    // The rows differ in how a line can be hard to keep. A line with a NUL reads as absent, yet
    // must survive a write. In the Windows-1252 row, E3 followed by "o" is not valid UTF-8, and 80
    // is the euro sign, which Latin-1 does not have.
    const struct {
        const char* name;
        QByteArray before;
        QString valueRead;  // DADOS/NOTE as read before the write
    } rows[] = {
        {"NUL byte in a line",
         QByteArray("[DADOS]\nNOTE=a") + QByteArray(1, '\0') +
             "b\nUSERNAME=old\n[FBCONNECTION]\nUser_Name=kwuser\nPassword=s3nh\xC3\xA1\n",
         "<none>"},
        {"UTF-16 LE with byte-order mark",
         Utf16Le(QStringLiteral("[DADOS]\r\nNOTE=S\u00e3o Jos\u00e9\r\nUSERNAME=old\r\n") + login),
         QStringLiteral("S\u00e3o Jos\u00e9")},
        {"Windows-1252 value",
         "[DADOS]\r\nNOTE=S\xE3o Jos\xE9 \x80\r\nUSERNAME=old\r\n[FBCONNECTION]\r\nUser_Name=kwuser\r\n"
         "Password=s3nh\xE1\r\n",
         QStringLiteral("S\u00e3o Jos\u00e9 \u20ac")},
        {"CR-only lines",
         "[DADOS]\rNOTE=x\rUSERNAME=old\r; comment\rnot a key line\r[FBCONNECTION]\rUser_Name=kwuser\r"
         "Password=s3nh\xC3\xA1",
         "x"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        const QString file = dir.write("dbxkws.ini", r.before);
        IniFile ini(file, IniFile::Access::OwnerOnly);
        EXPECT_EQ(ini.ReadString("DADOS", "NOTE", "<none>"), r.valueRead);
        EXPECT_EQ(ini.ReadString("FBCONNECTION", "Password", ""), QStringLiteral("s3nh\u00e1"));

        // One write changes an existing line and the next adds a line, the two cases compared
        // below. "ã" exists in each row's encoding but takes different bytes in them: E3 00, E3 or
        // C3 A3.
        ini.WriteString("DADOS", "USERNAME", QStringLiteral("Jo\u00e3o"));
        ini.WriteString("DADOS", "PASSWORD", "new");

        EXPECT_EQ(ini.ReadString("DADOS", "USERNAME", ""), QStringLiteral("Jo\u00e3o"));
        EXPECT_EQ(ini.ReadString("DADOS", "PASSWORD", ""), "new");
        EXPECT_EQ(ini.ReadString("DADOS", "NOTE", "<none>"), r.valueRead);
        EXPECT_EQ(ini.ReadSectionValues("FBCONNECTION"),
                  (QStringList{"User_Name=kwuser", QStringLiteral("Password=s3nh\u00e1")}));
        // Byte for byte, the file is the old one with the one line changed and
        // the new one added.
        const bool wide = r.before.startsWith("\xFF\xFE");
        const bool cp1252 = QString(r.name).startsWith("Windows");
        // The wide case is tested first because in UTF-16 a zero byte stands between CR and LF: a
        // search for "\r\n" would miss them, and the file would pass for a CR-only one.
        const QByteArray eol = wide || r.before.contains("\r\n") ? "\r\n" : r.before.contains('\r') ? "\r" : "\n";
        // Turns a line into the bytes the row's file should hold. The byte-order mark is cut off,
        // since it belongs only at the start of a file. Latin-1 can stand in for Windows-1252 here
        // because "ã" has the same code in both.
        auto encoded = [&](const QString& line) {
            return wide ? Utf16Le(line).mid(2) : cp1252 ? line.toLatin1() : line.toUtf8();
        };
        QByteArray after = ReadAll(file);
        const QByteArray added = encoded(QStringLiteral("PASSWORD=new") + QString::fromLatin1(eol));
        ASSERT_EQ(after.count(added), 1) << after.toHex().toStdString();
        // Taking out the added line, wherever it was put, leaves a file that should equal the old
        // one with the single replacement made below.
        after.remove(after.indexOf(added), added.size());
        QByteArray expected = r.before;
        expected.replace(encoded("USERNAME=old"), encoded(QStringLiteral("USERNAME=Jo\u00e3o")));
        EXPECT_EQ(after, expected) << after.toHex().toStdString();
    }
}

TEST(IniFile, FileThatCannotBeKeptFaithfullyIsNotRewritten) {
    // Three reasons to refuse a write: half a code unit at the end that decoded text cannot carry,
    // a letter with no code in the file's encoding, and a value whose line break would start a
    // section of its own.
    const struct {
        const char* name;
        QByteArray before;
        QString value;
    } rows[] = {
        {"UTF-16 with an odd byte", Utf16Le("[FBCONNECTION]\r\nPassword=x\r\n") + "\x41", "v"},
        {"value Windows-1252 cannot hold", "[FBCONNECTION]\r\nPassword=s3nh\xE1\r\n", QStringLiteral("\u0436")},
        {"value with a line break", "[FBCONNECTION]\nPassword=x\n", "a\n[FBCONNECTION]\nPassword=y"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        const QString file = dir.write("dbxkws.ini", r.before);
        EXPECT_THROW(IniFile(file).WriteString("DADOS", "USERNAME", r.value), kw::EIniFileException);
        // The exception alone is not enough: the bytes must be untouched, so the refusal has to
        // come before anything is written.
        EXPECT_EQ(ReadAll(file), r.before);
    }
}

TEST(IniFile, SecretsKeepTheModeTheyHaveAndLinksAreReplacedNotFollowed) {
    TempDir dir;
    // The deployer chose who may read the file: a write does not change it.
    const QString file = dir.write("connections.ini", "[kws]\nhost=a\n");
    ::chmod(QFile::encodeName(file).constData(), 0644);
    // OwnerOnly sets the mode of a file that the write creates; this one exists, so it stays 0644.
    IniFile(file, IniFile::Access::OwnerOnly).WriteString("kws", "password", "x");
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // A link planted at the name: the file takes the link's place, the
    // target is not touched.
    const QString target = dir.write("elsewhere", "[kws]\nhost=b\n");
    ::chmod(QFile::encodeName(target).constData(), 0644);
    const QString linked = dir.file("dbxkws.ini");
    ASSERT_TRUE(QFile::link(target, linked));
    // Writing through the link would put the password into a file that others can read.
    IniFile(linked, IniFile::Access::OwnerOnly).WriteString("DADOS", "PASSWORD", "secret");
    EXPECT_EQ(ReadAll(target), "[kws]\nhost=b\n");
    // lstat looks at the name itself. With stat, a link still in place would also appear as a
    // regular file and the next check would prove nothing.
    ASSERT_EQ(::lstat(QFile::encodeName(linked).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(ReadAll(linked).contains("PASSWORD=secret"));

    // A file without secrets keeps its permissions.
    const QString plain = dir.write("plain.ini", "[s]\nk=1\n");
    ::chmod(QFile::encodeName(plain).constData(), 0640);
    IniFile(plain).WriteString("s", "k", "2");
    ASSERT_EQ(::lstat(QFile::encodeName(plain).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// --- Files shared by users and by the deployer --------------------------------------
//
// The program is installed once for every user of a machine: its settings
// files are the deployer's, readable (and sometimes writable) by the group of
// the users who send. Root reads and writes whatever the modes say, so the
// writers below are child processes with other ids.

using kw::test::kNobody;
using kw::test::kNoGroup;
using kw::test::kOtherGroup;
using kw::test::kOtherUser;
using kw::test::kSenders;
using kw::test::UserIds;

// Owner, group and mode are compared as one value, so that a write which keeps the mode but
// changes the owner still fails.
struct Attributes {
    uid_t uid = 0;
    gid_t gid = 0;
    unsigned mode = 0;
    bool operator==(const Attributes& o) const { return uid == o.uid && gid == o.gid && mode == o.mode; }
};

// GoogleTest uses this to print both sides of a failed comparison, with the mode in octal as chmod
// takes it. The stream goes back to decimal so that later numbers print as usual.
std::ostream& operator<<(std::ostream& out, const Attributes& a) {
    return out << a.uid << ':' << a.gid << " 0" << std::oct << a.mode << std::dec;
}

// Describes the name itself, not a link's target. A missing file gives all zeros, which matches no
// expected row because each of those has a non-zero mode. The mask 07777 also keeps the set-id and
// sticky bits.
Attributes Of(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {st.st_uid, st.st_gid, unsigned(st.st_mode & 07777)};
}

// The mode is set last because a change of owner can clear the set-id bits. A failed ASSERT leaves
// only this function; the calling test goes on.
void Set(const QString& path, uid_t uid, gid_t gid, unsigned mode) {
    const QByteArray name = QFile::encodeName(path);
    ASSERT_EQ(::chown(name.constData(), uid, gid), 0) << path.toStdString();
    ASSERT_EQ(::chmod(name.constData(), mode), 0) << path.toStdString();
}

// A folder other users can reach inside a test's own (which is root's alone).
QString SharedFolder(const TempDir& dir, uid_t uid, gid_t gid, unsigned mode) {
    ::chmod(QFile::encodeName(dir.path()).constData(), 0711);
    // Mode 0711 on the folder above lets other users pass through by name without listing it, so
    // what they may do here depends on this folder's own owner, group and mode.
    const QString folder = dir.file("programa");
    QDir().mkpath(folder);
    Set(folder, uid, gid, mode);
    return folder;
}

// Hidden entries are included so that a temporary or lock file left behind under a dotted name is
// found too.
QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Belongs to the senders only through the extra group, not the main one. A file it creates would
// therefore normally carry kNoGroup, and group access has to come from the extra group.
const UserIds kSender{kNobody, kNoGroup, {kSenders}};

// A file that is there but cannot be read is never written, whatever the
// writer could do with its folder: what it holds (the deployer's login,
// another user's settings) would be lost. The write says which file and why.
TEST(IniFileShared, AFileThatCannotBeReadIsNeverRewritten) {
    if (!kw::test::IsRoot()) GTEST_SKIP() << "needs root to act as another user";
    const QByteArray before = "[FBCONNECTION]\nUser_Name=kwuser\nPassword=s3nha\n[DADOS]\nUSERNAME=old\n";
    // The rows separate reading a file from being able to replace it. In the first, 0777 on the
    // folder would let the writer rename another file over one it cannot read; in the last, 0602
    // lets it write the bytes but not see them.
    const struct {
        const char* name;
        uid_t folderOwner;
        gid_t folderGroup;
        unsigned folderMode;
        uid_t fileOwner;
        gid_t fileGroup;
        unsigned fileMode;
    } rows[] = {
        {"the owner's alone, in a folder anyone may write", 0, 0, 0777, 0, 0, 0600},
        {"readable by a group the writer is not in, in a folder of the writer's group", 0, kSenders, 0770, 0,
         kOtherGroup, 0640},
        {"another sender's alone, in a folder the senders share", 0, kSenders, 02770, kOtherUser, kSenders, 0600},
        {"writable but not readable by the writer", 0, 0, 0755, 0, 0, 0602},
    };
    // Each way of changing a file is tried, since each has to start from the old content and would
    // lose it if an unreadable file counted as empty.
    const struct {
        const char* name;
        std::function<void(IniFile&)> write;
    } writes[] = {
        {"WriteString", [](IniFile& ini) { ini.WriteString("DADOS", "USERNAME", "new"); }},
        {"DeleteKey", [](IniFile& ini) { ini.DeleteKey("FBCONNECTION", "Password"); }},
        {"EraseSection", [](IniFile& ini) { ini.EraseSection("FBCONNECTION"); }},
    };
    for (const auto& r : rows) {
        for (const auto& w : writes) {
            SCOPED_TRACE(std::string(r.name) + ", " + w.name);
            TempDir dir;
            const QString folder = SharedFolder(dir, r.folderOwner, r.folderGroup, r.folderMode);
            const QString file = QDir(folder).filePath("dbxkws.ini");
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(before) == before.size());
            f.close();
            Set(file, r.fileOwner, r.fileGroup, r.fileMode);
            // Read back from disk, so the comparison after the attempt is with what the file
            // really had.
            const Attributes attributes = Of(file);

            QString report;
            // A GoogleTest check made in a child process would not count in this one, so each
            // failed step returns its own number and puts its explanation in the report.
            const int rc = kw::test::RunAs(
                kSender,
                [&](QString& said) {
                    IniFile ini(file, IniFile::Access::OwnerOnly);
                    if (ini.ReadFailure() != QStringLiteral("sem permissão de leitura")) {
                        said = "ReadFailure: " + ini.ReadFailure();
                        return 1;
                    }
                    // Reads do not raise an error: the unreadable file acts as one without the
                    // key. Only the write below must refuse.
                    if (ini.ReadString("FBCONNECTION", "User_Name", "<none>") != "<none>") return 2;
                    try {
                        w.write(ini);
                    } catch (const kw::EIniFileException& e) {
                        said = e.Message();
                        // The exception is the expected outcome, so this is the path that returns
                        // success; its message goes back for the checks on file name and reason.
                        return 0;
                    }
                    said = "no error";
                    return 3;
                },
                &report);
            EXPECT_EQ(rc, 0) << report.toStdString();
            EXPECT_TRUE(report.contains(file)) << report.toStdString();
            EXPECT_TRUE(report.contains(QStringLiteral("sem permissão de leitura"))) << report.toStdString();
            EXPECT_EQ(ReadAll(file), before);
            EXPECT_EQ(Of(file), attributes);
            EXPECT_EQ(Entries(folder), QStringList{"dbxkws.ini"});
        }
    }
}

// A write changes its one key and keeps every other line, and the file keeps
// its owner, group and mode, whoever writes it and however the folder lets
// them: through a new file and a rename when that can keep all three, in
// place when not. A new file gets the folder's group.
TEST(IniFileShared, AWriteKeepsEveryOtherLineAndTheFilesOwnerGroupAndMode) {
    if (!kw::test::IsRoot()) GTEST_SKIP() << "needs root to act as another user";
    const QByteArray before = "; the deployer's\r\n[FBCONNECTION]\r\nUser_Name=kwuser\r\nPassword=s3nha\r\n"
                              "[DADOS]\r\nUSERNAME=old\r\n[sus]\r\nhost=outro\r\n";
    // The new key goes to the end of [DADOS], ahead of [sus], and takes the file's CR LF ends.
    const QByteArray after = "; the deployer's\r\n[FBCONNECTION]\r\nUser_Name=kwuser\r\nPassword=s3nha\r\n"
                             "[DADOS]\r\nUSERNAME=new\r\nPASSWORD=p\r\n[sus]\r\nhost=outro\r\n";
    const UserIds root{0, 0, {}};
    // The first row's writer cannot create files in the folder, and the second could, but only
    // root may give a file to another owner, so neither can keep everything through a rename. The
    // last row's folder has no set-group-ID bit: the new file would get the writer's main group,
    // kNoGroup, unless the class sets the folder's group itself.
    const struct {
        const char* name;
        UserIds writer;
        uid_t folderOwner;
        gid_t folderGroup;
        unsigned folderMode;
        bool exists;  // else made by the write
        Attributes file;
        Attributes expected;
    } rows[] = {
        {"the deployer's file the senders may write, in the deployer's folder", kSender, 0, 0, 0755, true,
         {0, kSenders, 0660}, {0, kSenders, 0660}},
        {"another sender's file, in a folder the senders share", kSender, 0, kSenders, 0770, true,
         {kOtherUser, kSenders, 0664}, {kOtherUser, kSenders, 0664}},
        {"the writer's own file of the senders' group", kSender, 0, kSenders, 0770, true,
         {kNobody, kSenders, 0640}, {kNobody, kSenders, 0640}},
        {"the writer's own file that others may read", kSender, 0, kSenders, 0770, true, {kNobody, kSenders, 0644},
         {kNobody, kSenders, 0644}},
        {"a sender's file written by root", root, 0, kSenders, 0770, true, {kOtherUser, kSenders, 0640},
         {kOtherUser, kSenders, 0640}},
        {"a new file in a folder the senders share", kSender, 0, kSenders, 0770, false, {},
         {kNobody, kSenders, 0600}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        const QString folder = SharedFolder(dir, r.folderOwner, r.folderGroup, r.folderMode);
        const QString file = QDir(folder).filePath("dbxkws.ini");
        if (r.exists) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(before) == before.size());
            f.close();
            Set(file, r.file.uid, r.file.gid, r.file.mode);
        }
        QString report;
        const int rc = kw::test::RunAs(
            r.writer,
            [&](QString& said) {
                try {
                    IniFile ini(file, IniFile::Access::OwnerOnly);
                    // Both writes go through one object, so the second also has to keep what the
                    // first just stored.
                    ini.WriteString("DADOS", "USERNAME", "new");
                    ini.WriteString("DADOS", "PASSWORD", "p");
                } catch (const kw::EIniFileException& e) {
                    said = e.Message();
                    return 1;
                }
                return 0;
            },
            &report);
        EXPECT_EQ(rc, 0) << report.toStdString();
        // A file made by the write has no line ends to copy and gets plain LF.
        EXPECT_EQ(ReadAll(file), r.exists ? after : QByteArray("[DADOS]\nUSERNAME=new\nPASSWORD=p\n"));
        EXPECT_EQ(Of(file), r.expected);
        EXPECT_EQ(Entries(folder), QStringList{"dbxkws.ini"});
    }
}

// Writers in several processes at once, and readers meanwhile: every key each
// writer wrote is there at the end, and no reader ever saw the file without
// the deployer's lines, whether the file is replaced through a rename or
// rewritten in place.
TEST(IniFileShared, WritersAtOnceLoseNothingAndReadersNeverSeeAHalfFile) {
    if (!kw::test::IsRoot()) GTEST_SKIP() << "needs root to act as another user";
    const UserIds root{0, 0, {}};
    // The folder below is root's with mode 0755. Root can put a new file there and rename it; a
    // sender cannot create anything in it, so its writes have to go into the existing file.
    const struct {
        const char* name;
        UserIds writer;
        Attributes file;
    } rows[] = {
        {"replaced through a rename", root, {0, 0, 0600}},
        {"rewritten in place (the deployer's file, the senders' to write)", kSender, {0, kSenders, 0660}},
    };
    // Each key is a write of its own, so the four writers make 80 changes to one file while the
    // readers keep opening it.
    constexpr int kWriters = 4, kKeys = 20, kReaders = 2;
    const QStringList login{"User_Name=kwuser", "Password=s3nha", "ServerCharSet=WIN1252"};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        const QString folder = SharedFolder(dir, 0, 0, 0755);
        const QString file = QDir(folder).filePath("dbxkws.ini");
        // The marker lies outside the shared folder, so the final listing still finds one entry.
        // Readers can test for it by its full path although they may not list the folder that
        // holds it.
        const QString done = dir.file("done");
        {
            // The inner block closes the file, and so flushes it, before the owner changes and any
            // child starts.
            QFile f(file);
            const QByteArray text = "[FBCONNECTION]\n" + login.join('\n').toUtf8() + "\n";
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(text) == text.size());
        }
        Set(file, r.file.uid, r.file.gid, r.file.mode);
        std::vector<pid_t> readers, writers;
        // A read that saw a file halfway written finds a line cut or doubled:
        // a section or key that no writer writes, or the login gone.
        const QRegularExpression sectionName("^(FBCONNECTION|w[0-9])$"), entry("^k[0-9]+=v$");
        // Readers start before the writers so that they are already reading when the first change
        // comes.
        for (int i = 0; i < kReaders; ++i)
            readers.push_back(kw::test::StartAs(&r.writer, [&] {
                // Reads until the writers are done; 1 when a read saw a half file.
                for (bool last = false; !last;) {
                    // The marker is looked up before the file is read, so a reader that finds it
                    // still makes one full pass over the finished file.
                    last = QFile::exists(done);
                    const IniFile ini(file);
                    if (ini.ReadSectionValues("FBCONNECTION") != login) return 1;
                    for (const QString& section : ini.ReadSections()) {
                        if (!sectionName.match(section).hasMatch()) return 1;
                        if (section == "FBCONNECTION") continue;
                        for (const QString& line : ini.ReadSectionValues(section))
                            if (!entry.match(line).hasMatch()) return 1;
                    }
                }
                return 0;
            }));
        for (int i = 0; i < kWriters; ++i)
            writers.push_back(kw::test::StartAs(&r.writer, [&, i] {
                try {
                    // The object lives through all 20 writes while other processes change the
                    // file. Each write must therefore build on what the file holds at that moment;
                    // content remembered from the start would wipe out the others' keys.
                    IniFile ini(file, IniFile::Access::OwnerOnly);
                    for (int k = 0; k < kKeys; ++k)
                        ini.WriteString(QStringLiteral("w%1").arg(i), QStringLiteral("k%1").arg(k), "v");
                } catch (const kw::EIniFileException&) {
                    return 1;
                }
                return 0;
            }));
        // All writers must have ended before the marker is made, or the readers would stop while
        // changes were still under way.
        for (const pid_t w : writers) EXPECT_EQ(kw::test::WaitFor(w), 0);
        // Opening for writing creates the empty marker; the temporary object closes it at once.
        QFile(done).open(QIODevice::WriteOnly);
        for (const pid_t reader : readers) EXPECT_EQ(kw::test::WaitFor(reader), 0) << "a reader missed the login";

        const IniFile ini(file);
        // A new object reads the end state from disk. If two writers had overlapped and one
        // overwritten the other, some section would hold fewer than 20 keys.
        EXPECT_EQ(ini.ReadSectionValues("FBCONNECTION"), login);
        for (int i = 0; i < kWriters; ++i)
            EXPECT_EQ(ini.ReadSection(QStringLiteral("w%1").arg(i)).size(), kKeys) << "writer " << i;
        EXPECT_EQ(Of(file), r.file);
        EXPECT_EQ(Entries(folder), QStringList{"dbxkws.ini"});
    }
}

}  // namespace
