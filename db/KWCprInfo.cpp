/*
 * Keeps three database connection profiles in memory and in one ini file. Each getter reads its
 * section again while the cached copy has serverVersion tsvUnknown, so a profile added to the file
 * later is picked up; once a version is known, the cache answers alone. SetDatabases writes the
 * file but not the caches, so a caller that wants the new values at once must also use the
 * setters.
 */
#include "db/KWCprInfo.h"

#include "db/ProgramFolder.h"
#include "platform/fs/FileSystem.h"
#include "platform/inifile/IniFile.h"

using kw::platform::IniFile;

namespace {

// Codes up to 32 count as blank, and so does an empty string.
bool Blank(const QString& s) {
    for (QChar c : s)
        if (c.unicode() > 32) return false;
    return true;
}

// isConfigured is not stored, because LoadDatabaseParams works it out from the other fields. The
// key names here and there must stay the same.
void WriteSection(IniFile& ini, const QString& section, const TDatabaseParams& p) {
    ini.WriteInteger(section, QStringLiteral("serverType"), p.serverType);
    ini.WriteString(section, QStringLiteral("host"), p.host);
    ini.WriteInteger(section, QStringLiteral("portNumber"), p.portNumber);
    ini.WriteString(section, QStringLiteral("path"), p.path);
    ini.WriteString(section, QStringLiteral("user"), p.user);
    ini.WriteString(section, QStringLiteral("password"), p.password);
    ini.WriteString(section, QStringLiteral("charset"), p.charset);
    ini.WriteInteger(section, QStringLiteral("databaseServerVersion"), p.serverVersion);
}

}  // namespace

TKWCprInfo::TKWCprInfo(QObject* AOwner) : QObject(AOwner) {}

QString TKWCprInfo::FileName() { return kw::db::ProgramFolder() + QStringLiteral("connections.ini"); }

void TKWCprInfo::LoadDatabaseParams(const QString& Section, TDatabaseParams& Params) {
    const QString fileName = FileName();
    // Without the file the other fields stay as the caller passed them, which is why the getters
    // pass a fresh record.
    Params.isConfigured = kw::platform::fs::FileExists(fileName);
    if (!Params.isConfigured) return;

    // The file is read anew by every call and released at once.
    const IniFile ini(fileName);
    // Keeps the low eight bits so the value fits the enum's byte: 257 reads as 1, ttsRemote.
    Params.serverType = static_cast<TTypeServer>(ini.ReadInteger(Section, QStringLiteral("serverType"), 0) & 0xFF);
    Params.host = ini.ReadString(Section, QStringLiteral("host"), QString());
    // An absent key gives 3050, not the 0 a new record starts with.
    Params.portNumber = ini.ReadInteger(Section, QStringLiteral("portNumber"), 3050);
    Params.path = ini.ReadString(Section, QStringLiteral("path"), QString());
    Params.user = ini.ReadString(Section, QStringLiteral("user"), QString());
    Params.password = ini.ReadString(Section, QStringLiteral("password"), QString());
    Params.charset = ini.ReadString(Section, QStringLiteral("charset"), QString());
    Params.serverVersion = static_cast<TDatabaseServerVersion>(
        ini.ReadInteger(Section, QStringLiteral("databaseServerVersion"), 0) & 0xFF);

    // Port and server type are not tested, since each has a default. One blank text or an unknown
    // version makes the profile unusable, though the fields read so far stay filled in.
    Params.isConfigured = !Blank(Params.host) && !Blank(Params.path) && !Blank(Params.user) &&
                          !Blank(Params.password) && !Blank(Params.charset) && Params.serverVersion != tsvUnknown;
}

TDatabaseParams TKWCprInfo::databaseKwentra() {
    // The test is on the version, not isConfigured: a profile with a version but a blank host is
    // cached too.
    if (fgetDatabaseKwentra.serverVersion == tsvUnknown) {
        TDatabaseParams fresh;
        LoadDatabaseParams(QStringLiteral("kws"), fresh);
        fgetDatabaseKwentra = fresh;
    }
    return fgetDatabaseKwentra;
}

TDatabaseParams TKWCprInfo::databaseSUS() {
    if (fgetDatabaseSUS.serverVersion == tsvUnknown) {
        TDatabaseParams fresh;
        LoadDatabaseParams(QStringLiteral("sus"), fresh);
        fgetDatabaseSUS = fresh;
    }
    return fgetDatabaseSUS;
}

TDatabaseParams TKWCprInfo::databaseCIH() {
    if (fgetDatabaseCIH.serverVersion == tsvUnknown) {
        TDatabaseParams fresh;
        LoadDatabaseParams(QStringLiteral("cih"), fresh);
        fgetDatabaseCIH = fresh;
    }
    return fgetDatabaseCIH;
}

void TKWCprInfo::SetDatabases(const TDatabaseParams& dbKwentra, const TDatabaseParams& dbSUS,
                              const TDatabaseParams& dbCIH) {
    // The profiles hold passwords: a file created here is its owner's alone.
    IniFile ini(FileName(), IniFile::Access::OwnerOnly);
    WriteSection(ini, QStringLiteral("kws"), dbKwentra);
    // A profile without a version is skipped rather than written blank.
    if (dbSUS.serverVersion != tsvUnknown) WriteSection(ini, QStringLiteral("sus"), dbSUS);
    if (dbCIH.serverVersion != tsvUnknown) WriteSection(ini, QStringLiteral("cih"), dbCIH);
}
