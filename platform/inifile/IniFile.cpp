#include "platform/inifile/IniFile.h"

#include "platform/errors/Errors.h"

#include <QFile>
#include <QSaveFile>
// Bytes only: the text is turned into QString here. Debian's header keeps the
// member definitions behind SI_IMPLEMENTATION; they are compiled in here.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <list>
#include <string>

namespace kw::platform {

namespace {

// Case-insensitive sections and keys; a repeated key keeps its first value for
// reads, and writes replace it in place.
class Document {
public:
    Document() : ini_(/*isUtf8=*/false, /*multiKey=*/true, /*multiLine=*/false) {
        ini_.SetSpaces(false);
        ini_.SetQuotes(false);
        ini_.SetAllowKeyOnly(false);
    }

    // A missing or unreadable file is an empty document.
    void Load(const QString& fileName) {
        QFile f(fileName);
        if (!f.open(QIODevice::ReadOnly)) return;
        const QByteArray bytes = f.readAll();
        if (ini_.LoadData(bytes.constData(), static_cast<size_t>(bytes.size())) < 0) ini_.Reset();
    }

    CSimpleIniA& ini() { return ini_; }
    const CSimpleIniA& ini() const { return ini_; }

private:
    CSimpleIniA ini_;
};

std::string Bytes(const QString& text) { return text.toUtf8().toStdString(); }

QString Text(const char* bytes) { return bytes ? QString::fromUtf8(bytes) : QString(); }

// Without surrounding blanks and one pair of enclosing quotation marks.
QString Unquote(QString value) {
    value = value.trimmed();
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == u'"' || first == u'\'') && value.back() == first) value = value.mid(1, value.size() - 2);
    }
    return value;
}

std::list<CSimpleIniA::Entry> KeysInOrder(const CSimpleIniA& ini, const std::string& section) {
    std::list<CSimpleIniA::Entry> keys;
    ini.GetAllKeys(section.c_str(), keys);
    keys.sort(CSimpleIniA::Entry::LoadOrder());
    // Repeated keys appear once.
    const CSimpleIniA::Entry::KeyOrder less;
    std::list<CSimpleIniA::Entry> unique;
    for (const auto& k : keys) {
        bool seen = false;
        for (const auto& u : unique) seen = seen || (!less(u, k) && !less(k, u));
        if (!seen) unique.push_back(k);
    }
    return unique;
}

}  // namespace

IniFile::IniFile(const QString& fileName, Access access) : fileName_(fileName), access_(access) {}

bool IniFile::ParseInteger(const QString& text, std::int32_t& value) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    bool ok = false;
    if (t.size() >= 3 && t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QString digits = t.mid(2);
        if (digits.size() > 8 || digits.startsWith(u'+') || digits.startsWith(u'-')) return false;
        const std::uint32_t v = digits.toUInt(&ok, 16);
        if (!ok) return false;
        value = static_cast<std::int32_t>(v);
        return true;
    }
    if (t.size() >= 2 && t.front() == u'$') {
        const QString digits = t.mid(1);
        if (digits.size() > 8 || digits.startsWith(u'+') || digits.startsWith(u'-')) return false;
        const std::uint32_t v = digits.toUInt(&ok, 16);
        if (!ok) return false;
        value = static_cast<std::int32_t>(v);
        return true;
    }
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (!(c.isDigit() && c.unicode() < 128) && !(i == 0 && (c == u'+' || c == u'-'))) return false;
    }
    const std::int32_t v = t.toInt(&ok, 10);
    if (!ok) return false;
    value = v;
    return true;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
    Document doc;
    doc.Load(fileName_);
    const char* raw = doc.ini().GetValue(Bytes(section).c_str(), Bytes(key).c_str(), nullptr);
    if (!raw) return defaultValue;
    return Unquote(Text(raw));
}

std::int32_t IniFile::ReadInteger(const QString& section, const QString& key, std::int32_t defaultValue) const {
    std::int32_t value = 0;
    return ParseInteger(ReadString(section, key, QString()), value) ? value : defaultValue;
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool IniFile::SectionExists(const QString& section) const {
    Document doc;
    doc.Load(fileName_);
    return doc.ini().GetSection(Bytes(section).c_str()) != nullptr;
}

bool IniFile::ValueExists(const QString& section, const QString& key) const {
    Document doc;
    doc.Load(fileName_);
    return doc.ini().GetValue(Bytes(section).c_str(), Bytes(key).c_str(), nullptr) != nullptr;
}

QStringList IniFile::ReadSection(const QString& section) const {
    Document doc;
    doc.Load(fileName_);
    QStringList names;
    for (const auto& k : KeysInOrder(doc.ini(), Bytes(section))) names << Text(k.pItem);
    return names;
}

QStringList IniFile::ReadSectionValues(const QString& section) const {
    Document doc;
    doc.Load(fileName_);
    const std::string s = Bytes(section);
    QStringList lines;
    for (const auto& k : KeysInOrder(doc.ini(), s))
        lines << Text(k.pItem) + u'=' + Unquote(Text(doc.ini().GetValue(s.c_str(), k.pItem, "")));
    return lines;
}

QStringList IniFile::ReadSections() const {
    Document doc;
    doc.Load(fileName_);
    std::list<CSimpleIniA::Entry> sections;
    doc.ini().GetAllSections(sections);
    sections.sort(CSimpleIniA::Entry::LoadOrder());
    QStringList names;
    for (const auto& s : sections)
        if (s.pItem && *s.pItem) names << Text(s.pItem);
    return names;
}

namespace {

void Save(const QString& fileName, IniFile::Access access, const CSimpleIniA& ini) {
    const auto fail = [&] { throw kw::EIniFileException(QStringLiteral("Unable to write to %1").arg(fileName)); };
    std::string out;
    if (ini.Save(out, /*addSignature=*/false) < 0) fail();
    // A new file that will hold secrets is created for its owner alone before
    // anything is written into it.
    if (access == IniFile::Access::OwnerOnly && !QFile::exists(fileName)) {
        const int fd = ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) fail();
        if (fd >= 0) ::close(fd);
    }
    QSaveFile file(fileName);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) fail();
    if (file.write(out.data(), static_cast<qint64>(out.size())) != static_cast<qint64>(out.size())) {
        file.cancelWriting();
        fail();
    }
    if (!file.commit()) fail();
}

}  // namespace

void IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    Document doc;
    doc.Load(fileName_);
    // An existing section or key keeps its spelling.
    std::string s = Bytes(section), k = Bytes(key);
    const CSimpleIniA::Entry::KeyOrder less;
    std::list<CSimpleIniA::Entry> sections;
    doc.ini().GetAllSections(sections);
    for (const auto& e : sections)
        if (!less(e, CSimpleIniA::Entry(s.c_str())) && !less(CSimpleIniA::Entry(s.c_str()), e)) s = e.pItem;
    for (const auto& e : KeysInOrder(doc.ini(), s))
        if (!less(e, CSimpleIniA::Entry(k.c_str())) && !less(CSimpleIniA::Entry(k.c_str()), e)) k = e.pItem;
    if (doc.ini().SetValue(s.c_str(), k.c_str(), Bytes(value).c_str(), nullptr, true) < 0)
        throw kw::EIniFileException(QStringLiteral("Unable to write to %1").arg(fileName_));
    Save(fileName_, access_, doc.ini());
}

void IniFile::WriteInteger(const QString& section, const QString& key, std::int32_t value) {
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::EraseSection(const QString& section) {
    Document doc;
    doc.Load(fileName_);
    if (doc.ini().Delete(Bytes(section).c_str(), nullptr)) Save(fileName_, access_, doc.ini());
}

void IniFile::DeleteKey(const QString& section, const QString& key) {
    Document doc;
    doc.Load(fileName_);
    if (doc.ini().Delete(Bytes(section).c_str(), Bytes(key).c_str())) Save(fileName_, access_, doc.ini());
}

}  // namespace kw::platform
