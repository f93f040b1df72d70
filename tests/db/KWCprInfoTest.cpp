/*
 * Checks how TKWCprInfo reads, caches and writes database profiles, using real connections.ini
 * files in a temporary program folder. Most cases start from one complete profile, held both as
 * file text and as the matching record, and change a detail on both sides. The server version
 * steers much of the behaviour: a known one lets a record be served from memory and its section be
 * written, an unknown one sends the getter back to the file and leaves the section alone. The last
 * test stands apart and maps the Software entry of an executable's version block to a system
 * number, using altered copies of the running test program.
 */
#include "db/KWCprInfo.h"
#include "db/KWTypes.h"
#include "db/ProgramFolder.h"
#include "platform/errors/Errors.h"
#include "platform/inifile/IniFile.h"
#include "platform/versioninfo/VersionInfo.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>

namespace {

using kw::test::TempDir;

// connections.ini in a folder of the test's own.
class Profiles : public ::testing::Test {
protected:
    // The folder is set for the whole process, so the destructor clears it again before dir and
    // its files go away.
    Profiles() { kw::db::SetProgramFolder(dir.path()); }
    ~Profiles() override { kw::db::SetProgramFolder(QString()); }
    void Write(const QByteArray& text) const { dir.write("connections.ini", text); }
    QString Path() const { return dir.file("connections.ini"); }

    TempDir dir;
};

// Must stay in step with Full(), which is the record expected from exactly this text.
const QByteArray kFull =
    "[kws]\nserverType=1\nhost=srv01\nportNumber=3051\npath=/dados/base.fdb\nuser=kw\npassword=segredo\n"
    "charset=WIN1252\ndatabaseServerVersion=2\n";

// isConfigured has no key in the file. Reading works it out from the other values, and this
// complete profile makes it true.
TDatabaseParams Full() {
    TDatabaseParams p;
    p.isConfigured = true;
    p.serverType = ttsRemote;
    p.host = "srv01";
    p.portNumber = 3051;
    p.path = "/dados/base.fdb";
    p.user = "kw";
    p.password = "segredo";
    p.charset = "WIN1252";
    p.serverVersion = tsvFirebird25;
    return p;
}

// Works on its own copy and leaves kFull alone. A pattern that does not occur returns the text
// unchanged, so the patterns must match kFull to the letter.
QByteArray Replace(QByteArray text, const char* from, const char* to) { return text.replace(from, to); }

TEST_F(Profiles, ReadingTheKwsProfile) {
    QByteArray garbage;
    // A fixed sequence starting 7, 138, 13, so failures can be repeated. As 131 is odd, any 256
    // bytes in a row hold each byte value once, including NUL, line ends and brackets.
    for (int i = 0; i < 5000; ++i) garbage.append(static_cast<char>((i * 131 + 7) % 256));

    struct Row {
        const char* what;
        std::optional<QByteArray> file;  // nothing: no file
        TDatabaseParams expected;
    };
    // An existing file without usable keys still yields port 3050, while a missing file leaves the
    // record as constructed. That is why the two cases expect different records.
    TDatabaseParams defaults;  // an existing file without the keys
    defaults.portNumber = 3050;
    // Builds the expected record as Full() with one change, so a row shows just what its altered
    // line affects.
    auto with = [](auto change) {
        TDatabaseParams p = Full();
        change(p);
        return p;
    };
    // Numbers for type and version count by their low byte: 258 - 256 = 2 and 257 - 256 = 1, so
    // both rows equal the full profile. Version 3 has no name in the enum but is kept and still
    // counts as configured. A blank host, an empty password or version 0 makes the profile
    // unconfigured, while a local server type does not. "$10" would be 16 if read as hexadecimal,
    // and 3050 shows that the default was taken.
    const Row rows[] = {
        {"no file", std::nullopt, TDatabaseParams{}},
        {"complete", kFull, Full()},
        {"section in capitals", Replace(kFull, "[kws]", "[KWS]"), Full()},
        {"keys in other case, quoted and padded",
         Replace(Replace(kFull, "host=srv01", "HOST =  \"srv01\" "), "password=segredo", "Password='segredo'"), Full()},
        {"no portNumber", Replace(kFull, "portNumber=3051\n", ""), with([](auto& p) { p.portNumber = 3050; })},
        {"letters in portNumber", Replace(kFull, "portNumber=3051", "portNumber=abc"),
         with([](auto& p) { p.portNumber = 3050; })},
        {"hex portNumber", Replace(kFull, "portNumber=3051", "portNumber=0x0BEA"),
         with([](auto& p) { p.portNumber = 3050; })},
        {"\"$\" is no hexadecimal mark here", Replace(kFull, "portNumber=3051", "portNumber=$10"),
         with([](auto& p) { p.portNumber = 3050; })},
        {"version 0", Replace(kFull, "databaseServerVersion=2", "databaseServerVersion=0"),
         with([](auto& p) { p.serverVersion = tsvUnknown, p.isConfigured = false; })},
        {"version 258", Replace(kFull, "databaseServerVersion=2", "databaseServerVersion=258"), Full()},
        {"version 3", Replace(kFull, "databaseServerVersion=2", "databaseServerVersion=3"),
         with([](auto& p) { p.serverVersion = static_cast<TDatabaseServerVersion>(3); })},
        {"blank host", Replace(kFull, "host=srv01", "host=    "),
         with([](auto& p) { p.host = "", p.isConfigured = false; })},
        {"empty password", Replace(kFull, "password=segredo", "password="),
         with([](auto& p) { p.password = "", p.isConfigured = false; })},
        {"serverType 257", Replace(kFull, "serverType=1", "serverType=257"), Full()},
        {"local server", Replace(kFull, "serverType=1", "serverType=0"),
         with([](auto& p) { p.serverType = ttsLocal; })},
        {"only other sections", "[sus]\nhost=x\n", defaults},
        {"binary garbage", garbage, defaults},
        {"very long lines", "[kws]\nhost=" + QByteArray(300000, 'h') + "\n" + QByteArray(300000, '=') + "\n",
         [&] {
             // The host must arrive at its full 300000 characters, and the line of equals signs
             // after it must change nothing.
             TDatabaseParams p = defaults;
             p.host = QString(300000, u'h');
             return p;
         }()},
    };
    for (const auto& r : rows) {
        // Clears what the previous row wrote, so a row without a file finds none wherever it
        // stands in the table.
        QFile::remove(Path());
        if (r.file) Write(*r.file);
        // A new object for each row, because one that had read a known server version would go on
        // answering from its cache.
        TKWCprInfo info;
        const TDatabaseParams got = info.databaseKwentra();
        // Compared field by field, so a failure names both the row and the field that differs.
        EXPECT_EQ(got.isConfigured, r.expected.isConfigured) << r.what;
        EXPECT_EQ(got.serverType, r.expected.serverType) << r.what;
        EXPECT_EQ(got.host, r.expected.host) << r.what;
        EXPECT_EQ(got.portNumber, r.expected.portNumber) << r.what;
        EXPECT_EQ(got.path, r.expected.path) << r.what;
        EXPECT_EQ(got.user, r.expected.user) << r.what;
        EXPECT_EQ(got.password, r.expected.password) << r.what;
        EXPECT_EQ(got.charset, r.expected.charset) << r.what;
        EXPECT_EQ(got.serverVersion, r.expected.serverVersion) << r.what;
    }
}

// The cache goes by the server version and not by isConfigured, so an incomplete profile with a
// known version is kept too. Each step changes or removes the file between two reads to show where
// the answer came from.
TEST_F(Profiles, CacheHoldsAProfileThatNamesAServerVersion) {
    TKWCprInfo info;
    // Version 0: the file is read again at every access.
    Write(Replace(kFull, "databaseServerVersion=2", "databaseServerVersion=0"));
    EXPECT_EQ(info.databaseKwentra().serverVersion, tsvUnknown);
    // The version stays 0 and the host changes, so "srv02" can come only from a second reading.
    Write(Replace(Replace(kFull, "databaseServerVersion=2", "databaseServerVersion=0"), "srv01", "srv02"));
    EXPECT_EQ(info.databaseKwentra().host, "srv02");

    // Version 2 without a password: cached, later changes are not seen.
    Write(Replace(kFull, "password=segredo", "password="));
    EXPECT_FALSE(info.databaseKwentra().isConfigured);
    Write(kFull);
    EXPECT_FALSE(info.databaseKwentra().isConfigured);
    EXPECT_EQ(info.databaseKwentra().password, "");

    // An assigned record with a known version is returned without reading the file.
    TDatabaseParams assigned = Full();
    assigned.host = "assigned";
    // Set to false to show that an unconfigured record is still returned as assigned, as long as
    // its version is known.
    assigned.isConfigured = false;
    info.setDatabaseSUS(assigned);
    // With the file gone, the assigned values can come only from memory.
    QFile::remove(Path());
    EXPECT_EQ(info.databaseSUS(), assigned);
    // ...one without a version is replaced by the file's state.
    TDatabaseParams unknown;
    unknown.host = "ignored";
    info.setDatabaseCIH(unknown);
    // No file is left at this point, so the reading gives a fresh record and the assigned host
    // "ignored" is lost.
    EXPECT_EQ(info.databaseCIH(), TDatabaseParams{});
}

// One call with three different cases: kws has no section yet, sus has one that must survive, and
// cih has one to be overwritten.
TEST_F(Profiles, SetDatabasesWritesKwsAndLeavesUnknownProfilesAlone) {
    Write("[sus]\nhost=sus-host\nkeep=me\n[cih]\nhost=old-cih\n");
    TKWCprInfo info;
    TDatabaseParams kws = Full();
    kws.user = "";  // still written, as an empty value
    TDatabaseParams sus;  // unknown version: its section stays as it is
    sus.host = "would-overwrite";
    TDatabaseParams cih = Full();
    cih.host = "new-cih";
    cih.serverVersion = tsvFirebird15;
    info.SetDatabases(kws, sus, cih);

    const kw::platform::IniFile ini(Path());
    // Checks the key names and their order. isConfigured is not among them, since it is worked out
    // again at each reading.
    EXPECT_EQ(ini.ReadSection("kws"), (QStringList{"serverType", "host", "portNumber", "path", "user", "password",
                                                   "charset", "databaseServerVersion"}));
    EXPECT_EQ(ini.ReadString("kws", "user", "x"), "");
    EXPECT_EQ(ini.ReadString("kws", "serverType", ""), "1");
    EXPECT_EQ(ini.ReadString("kws", "databaseServerVersion", ""), "2");
    EXPECT_EQ(ini.ReadString("kws", "password", ""), "segredo");
    // The sus section keeps its host and also "keep", a key the record has no field for.
    EXPECT_EQ(ini.ReadSectionValues("sus"), (QStringList{"host=sus-host", "keep=me"}));
    EXPECT_EQ(ini.ReadString("cih", "host", ""), "new-cih");
    EXPECT_EQ(ini.ReadString("cih", "databaseServerVersion", ""), "1");
    EXPECT_FALSE(ini.ValueExists("kws", "isConfigured"));

    // A second object reads what was really stored, since the first might answer from memory. The
    // empty user comes back as unconfigured, although the record passed in had isConfigured set.
    TKWCprInfo fresh;
    TDatabaseParams back = fresh.databaseKwentra();
    EXPECT_EQ(back.user, "");
    EXPECT_FALSE(back.isConfigured);
    EXPECT_EQ(back.host, "srv01");
}

TEST_F(Profiles, SetDatabasesCreatesTheFileForItsOwnerAndRaisesWhenItCannotWrite) {
    TKWCprInfo info;
    // No connections.ini exists yet, so this call creates it. The two empty records have no known
    // version and add no section.
    info.SetDatabases(Full(), TDatabaseParams{}, TDatabaseParams{});
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An existing file keeps the permissions its deployer gave it.
    ::chmod(QFile::encodeName(Path()).constData(), 0640);
    // Writes over the existing file, now with mode 0640. Falling back to 0600 here would shut out
    // the group that was given read access.
    info.SetDatabases(Full(), TDatabaseParams{}, TDatabaseParams{});
    ASSERT_EQ(::stat(QFile::encodeName(Path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    dir.write("not-a-folder", "x");
    // The program folder now names a regular file, so nothing can be created below it. Unlike the
    // getters, which answer a missing file with an empty record, writing reports the failure to
    // its caller.
    kw::db::SetProgramFolder(dir.file("not-a-folder"));
    EXPECT_THROW(info.SetDatabases(Full(), TDatabaseParams{}, TDatabaseParams{}), kw::EIniFileException);
}

// Relies on the test program carrying a version block of its own whose Software entry is KWUPLOAD.
TEST(KWTypes, SistemaFromTheVersionBlock) {
    const QString self = kw::platform::RunningExecutablePath();
    EXPECT_EQ(GetVersionInfoSoftware(self), "KWUPLOAD");
    EXPECT_EQ(GetSistemaFromFile(self), kwsUpload);
    EXPECT_EQ(static_cast<int>(kwsUpload), 13);

    TempDir dir;
    // A file without a version block and a missing file both give 1, the same number as an
    // unrecognised or empty name in the table below.
    EXPECT_EQ(GetSistemaFromFile(dir.write("plain.txt", "no version here")), 1);
    EXPECT_EQ(GetSistemaFromFile(dir.file("missing")), 1);
    EXPECT_EQ(GetVersionInfoSoftware(dir.file("missing")), "");

    auto block = kw::platform::ReadVersionBlock(self);
    // The block is dereferenced in the loop, so the test must stop here if there is none.
    ASSERT_TRUE(block);
    // Names match whatever their case and surrounding blanks: "  kwupload  " gives 13, just as
    // KWUPLOAD does.
    const struct {
        const char* software;
        int expected;
    } rows[] = {{"  kwupload  ", 13}, {"KWServicos", 0}, {"kwmonitor", 0}, {"KWGestao", 1}, {"outro", 1}, {"", 1}};
    for (const auto& r : rows) {
        const QString copy = dir.file("copy");
        // QFile::copy refuses to overwrite, so the previous row's copy has to go first. The
        // changes are made to the copy, which leaves the running executable untouched.
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(self, copy));
        block->SetValue("Software", QString::fromUtf8(r.software));
        QString error;
        ASSERT_TRUE(kw::platform::WriteVersionBlock(copy, *block, &error)) << error.toStdString();
        EXPECT_EQ(GetSistemaFromFile(copy), r.expected) << r.software;
    }
}

}  // namespace
