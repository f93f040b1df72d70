#pragma once
// INI files read and written key by key, the way private-profile files behave:
// every read looks at the file as it stands on disk, every write changes one
// key and keeps the rest of the file.
//
//  - section and key names match without regard to letter case;
//  - values are read without leading and trailing blanks and without one pair
//    of enclosing single or double quotation marks;
//  - integers are decimal, or hexadecimal after "0x"/"0X"; anything else
//    gives the caller's default;
//  - a missing or unreadable file reads as a file without sections;
//    ReadFailure() tells a file that is there but could not be read;
//  - a write that fails raises kw::EIniFileException "Unable to write to %s";
//    a file that is there but could not be read is never written (what it
//    holds would be lost): "Não foi possível gravar em %s: sem permissão de
//    leitura" (or the system's reason).
//
// The text is UTF-8, UTF-8 or UTF-16 (little or big endian) after a
// byte-order mark, or Windows-1252 when it is not valid UTF-8; lines end with
// CR LF, LF or CR. A write keeps every other line exactly as it stood (its
// bytes, its line end, comments, lines that cannot be read such as one with a
// NUL character) and the file's encoding. A file that could not be written
// back byte for byte (damaged UTF-16), or a value its encoding cannot hold, is
// not rewritten: the write raises instead.
//
// Files may be shared by users and programs: a write reads, changes and
// writes the file under an exclusive lock of it (readers take a shared one),
// so that no write works from a text that another write is replacing. A
// written file keeps its owner, group and permission bits: it is replaced
// through a temporary file beside it and a rename when the new file can
// have them (and the old one has no access list), else rewritten in place.
// A new file gets the permissions of its Access and its folder's group. A
// symbolic link at the name is replaced by the file, never written through.

#include <QString>
#include <QStringList>
#include <cstdint>

namespace kw::platform {

class IniFile {
public:
    // Permissions of a file that a write creates.
    enum class Access {
        Default,    // as the process's umask gives
        OwnerOnly,  // created readable and writable by its owner only (files holding
                    // passwords); an existing file keeps the permissions it has
    };

    explicit IniFile(const QString& fileName, Access access = Access::Default);

    const QString& FileName() const { return fileName_; }

    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    std::int32_t ReadInteger(const QString& section, const QString& key, std::int32_t defaultValue) const;
    // True for any integer other than 0 (hexadecimal also after "$"); the
    // default when the value is no integer.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;

    // Creates the file and the section when missing. Raise EIniFileException.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, std::int32_t value);
    void WriteBool(const QString& section, const QString& key, bool value);  // "1" or "0"

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    // Key names of a section, in file order.
    QStringList ReadSection(const QString& section) const;
    // "key=value" lines of a section, in file order (values as ReadString gives them).
    QStringList ReadSectionValues(const QString& section) const;
    // Section names, in file order.
    QStringList ReadSections() const;

    // Why the file, which is there, cannot be read ("sem permissão de
    // leitura", or the system's reason); empty when it can be read or does
    // not exist. The reads above give their defaults for such a file.
    QString ReadFailure() const;

    // Raise EIniFileException when the file cannot be written.
    void EraseSection(const QString& section);
    void DeleteKey(const QString& section, const QString& key);

    // Writes go to disk at once; kept for callers that flush explicitly.
    void UpdateFile() {}

    // The integer rule on its own: decimal with optional sign, or hexadecimal
    // after "0x"/"0X"; false when the text is no 32-bit integer.
    static bool ParseInteger(const QString& text, std::int32_t& value);
    // The rule of switches (ReadBool): the integer rule, or hexadecimal after "$".
    static bool ParseSwitch(const QString& text, std::int32_t& value);

private:
    QString fileName_;
    Access access_;
};

}  // namespace kw::platform
