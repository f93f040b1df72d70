#include "platform/errors/Errors.h"
#include "platform/inifile/IniFile.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using kw::platform::IniFile;
using kw::test::TempDir;

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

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
    for (const auto& r : rows)
        EXPECT_EQ(ini.ReadString(QString::fromUtf8(r.section), QString::fromUtf8(r.key), QStringLiteral("<default>")),
                  QString::fromUtf8(r.expected))
            << r.section << "/" << r.key;
    EXPECT_TRUE(ini.SectionExists("KWS"));
    EXPECT_FALSE(ini.SectionExists("nope"));
    EXPECT_EQ(ini.ReadSection("kws").first(), "Host");
    EXPECT_EQ(ini.ReadSectionValues("other"), QStringList{"host=elsewhere"});
}

TEST(IniFile, WindowsLineEndsAndByteOrderMark) {
    TempDir dir;
    const QString file = dir.write("crlf.ini", "\xEF\xBB\xBF[kws]\r\nhost=srv01\r\nportNumber=3051\r\n");
    EXPECT_EQ(IniFile(file).ReadString("kws", "host", ""), "srv01");
    EXPECT_EQ(IniFile(file).ReadInteger("kws", "portNumber", 0), 3051);
}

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
        EXPECT_EQ(IniFile::ParseInteger(QString::fromUtf8(r.text), v), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(v, r.value) << r.text;
        }
        const QString file = dir.write("n.ini", QByteArray("[s]\nk=") + r.text + "\n");
        EXPECT_EQ(IniFile(file).ReadInteger("s", "k", 99), r.ok ? r.value : 99) << r.text;
    }
    // Switches also take "$" hexadecimal.
    std::int32_t v = 0;
    EXPECT_TRUE(IniFile::ParseSwitch("$10", v));
    EXPECT_EQ(v, 16);
    const QString file = dir.write("d.ini", "[s]\nk=$10\n");
    EXPECT_EQ(IniFile(file).ReadInteger("s", "k", 3050), 3050);
    EXPECT_TRUE(IniFile(file).ReadBool("s", "k", false));
}

TEST(IniFile, MissingOrGarbageFileGivesDefaults) {
    TempDir dir;
    EXPECT_EQ(IniFile(dir.file("none.ini")).ReadString("s", "k", "d"), "d");
    EXPECT_EQ(IniFile(dir.file("none.ini")).ReadInteger("s", "k", 5), 5);

    QByteArray garbage;
    for (int i = 0; i < 70000; ++i) garbage.append(static_cast<char>((i * 7919) % 256));
    const QString bin = dir.write("bin.ini", garbage);
    EXPECT_EQ(IniFile(bin).ReadString("kws", "host", "d"), "d");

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
    ini.WriteString("dados", "username", "new");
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
    EXPECT_EQ(text.count("USERNAME"), 1);

    ini.DeleteKey("DADOS", "OTHER");
    EXPECT_FALSE(ini.ValueExists("DADOS", "OTHER"));
    ini.EraseSection("novo");
    EXPECT_FALSE(ini.SectionExists("novo"));
}

TEST(IniFile, NewFileForSecretsIsTheOwnersAlone) {
    TempDir dir;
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
    try {
        ini.WriteString("s", "k", "v");
        FAIL() << "no error";
    } catch (const kw::EIniFileException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Unable to write to %1").arg(file));
    }
    EXPECT_THROW(IniFile(file, IniFile::Access::OwnerOnly).WriteInteger("s", "k", 1), kw::EIniFileException);
}

QByteArray Utf16Le(const QString& text) {
    QByteArray out("\xFF\xFE");
    for (const QChar c : text) out.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return out;
}

// A write changes the one key and nothing else, whatever the file's encoding,
// line ends or lines it cannot read.
TEST(IniFile, WriteKeepsEveryLineItDidNotChange) {
    const QString login = QStringLiteral("[FBCONNECTION]\r\nUser_Name=kwuser\r\nPassword=s3nh\u00e1\r\n");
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
        const QByteArray eol = wide || r.before.contains("\r\n") ? "\r\n" : r.before.contains('\r') ? "\r" : "\n";
        auto encoded = [&](const QString& line) {
            return wide ? Utf16Le(line).mid(2) : cp1252 ? line.toLatin1() : line.toUtf8();
        };
        QByteArray after = ReadAll(file);
        const QByteArray added = encoded(QStringLiteral("PASSWORD=new") + QString::fromLatin1(eol));
        ASSERT_EQ(after.count(added), 1) << after.toHex().toStdString();
        after.remove(after.indexOf(added), added.size());
        QByteArray expected = r.before;
        expected.replace(encoded("USERNAME=old"), encoded(QStringLiteral("USERNAME=Jo\u00e3o")));
        EXPECT_EQ(after, expected) << after.toHex().toStdString();
    }
}

TEST(IniFile, FileThatCannotBeKeptFaithfullyIsNotRewritten) {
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
        EXPECT_EQ(ReadAll(file), r.before);
    }
}

TEST(IniFile, SecretsAreOwnerOnlyAndLinksAreReplacedNotFollowed) {
    TempDir dir;
    const QString file = dir.write("connections.ini", "[kws]\nhost=a\n");
    ::chmod(QFile::encodeName(file).constData(), 0644);
    IniFile(file, IniFile::Access::OwnerOnly).WriteString("kws", "password", "x");
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link planted at the name: the file takes the link's place, the
    // target is not touched.
    const QString target = dir.write("elsewhere", "[kws]\nhost=b\n");
    ::chmod(QFile::encodeName(target).constData(), 0644);
    const QString linked = dir.file("dbxkws.ini");
    ASSERT_TRUE(QFile::link(target, linked));
    IniFile(linked, IniFile::Access::OwnerOnly).WriteString("DADOS", "PASSWORD", "secret");
    EXPECT_EQ(ReadAll(target), "[kws]\nhost=b\n");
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

}  // namespace
