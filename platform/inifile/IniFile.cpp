#include "platform/inifile/IniFile.h"

#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace kw::platform {

namespace {

// Code points of the bytes 0x80..0x9F in Windows-1252. The five bytes the code
// page leaves undefined keep their C1 control code point, so every byte has
// exactly one character and every file reads back to its own bytes.
constexpr char16_t kWin1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

enum class Encoding { Utf8, Utf8Bom, Utf16Le, Utf16Be, Win1252 };

QString FromWin1252(QByteArrayView bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        text[i] = QChar(b >= 0x80 && b < 0xA0 ? kWin1252High[b - 0x80] : char16_t(b));
    }
    return text;
}

// False when a character has no byte in the code page.
bool ToWin1252(const QString& text, QByteArray& out) {
    out.resize(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out[i] = static_cast<char>(c);
            continue;
        }
        int found = -1;
        for (int k = 0; k < 32 && found < 0; ++k)
            if (kWin1252High[k] == c) found = k;
        if (found < 0) return false;
        out[i] = static_cast<char>(0x80 + found);
    }
    return true;
}

QString FromUtf16(QByteArrayView bytes, bool bigEndian) {
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        text[i / 2] = QChar(bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
    }
    return text;
}

QByteArray ToUtf16(const QString& text, bool bigEndian) {
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        out[2 * i + (bigEndian ? 0 : 1)] = static_cast<char>(c >> 8);
        out[2 * i + (bigEndian ? 1 : 0)] = static_cast<char>(c & 0xFF);
    }
    return out;
}

struct Line {
    QString text;  // without its line end
    QString end;   // "\r\n", "\n", "\r", or empty for a last line without one

    // A section header gives its name; anything else a null text.
    QString Section() const {
        if (text.contains(QChar(u'\0'))) return {};
        const QString t = text.trimmed();
        if (!t.startsWith(u'[')) return {};
        const qsizetype close = t.indexOf(u']');
        if (close < 0) return {};
        const QString name = t.mid(1, close - 1).trimmed();
        return name.isNull() ? QStringLiteral("") : name;
    }
    // A "key=value" line gives its key; comments, blank lines and lines that
    // cannot be read give a null text (and are kept as they are).
    QString Key() const {
        if (text.contains(QChar(u'\0'))) return {};
        const QString t = text.trimmed();
        if (t.isEmpty() || t.startsWith(u';') || t.startsWith(u'#') || t.startsWith(u'[')) return {};
        const qsizetype eq = text.indexOf(u'=');
        if (eq <= 0) return {};
        const QString key = text.left(eq).trimmed();
        return key.isEmpty() ? QString() : key;
    }
    QString RawValue() const { return text.mid(text.indexOf(u'=') + 1); }
};

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The file as a list of lines, each kept as it stands, in the encoding it came
// in. A file that would not be written back byte for byte (damaged UTF-16)
// is readable, but not writable.
class Document {
public:
    // A missing or unreadable file is an empty document.
    void Load(const QString& fileName) {
        QFile f(fileName);
        if (!f.open(QIODevice::ReadOnly)) return;
        const QByteArray bytes = f.readAll();
        Decode(bytes);
        if (faithful_) faithful_ = Encode() == bytes;
    }

    bool Faithful() const { return faithful_; }

    QByteArray Encode() const {
        QString text;
        for (const Line& l : lines_) text += l.text + l.end;
        switch (encoding_) {
            case Encoding::Utf8: return text.toUtf8();
            case Encoding::Utf8Bom: return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
            case Encoding::Utf16Le: return QByteArray("\xFF\xFE") + ToUtf16(text, false);
            case Encoding::Utf16Be: return QByteArray("\xFE\xFF") + ToUtf16(text, true);
            case Encoding::Win1252: {
                QByteArray out;
                if (!ToWin1252(text, out)) return {};
                return out;
            }
        }
        return {};
    }
    // Whether the text can be written in the file's encoding.
    bool CanHold(const QString& text) const {
        QByteArray ignored;
        return encoding_ != Encoding::Win1252 || ToWin1252(text, ignored);
    }

    // Index of the line that holds the key, -1 when none.
    qsizetype FindKey(const QString& section, const QString& key) const {
        bool inside = false;
        for (qsizetype i = 0; i < qsizetype(lines_.size()); ++i) {
            const QString s = lines_[i].Section();
            if (!s.isNull()) inside = SameName(s, section);
            else if (inside && SameName(lines_[i].Key(), key)) return i;
        }
        return -1;
    }
    // Index of the first header of the section, -1 when none.
    qsizetype FindSection(const QString& section) const {
        for (qsizetype i = 0; i < qsizetype(lines_.size()); ++i)
            if (SameName(lines_[i].Section(), section)) return i;
        return -1;
    }

    // Keys of a section (each once, first spelling), with their line index.
    std::vector<std::pair<QString, qsizetype>> Keys(const QString& section) const {
        std::vector<std::pair<QString, qsizetype>> keys;
        bool inside = false;
        for (qsizetype i = 0; i < qsizetype(lines_.size()); ++i) {
            const QString s = lines_[i].Section();
            if (!s.isNull()) {
                inside = SameName(s, section);
                continue;
            }
            const QString k = lines_[i].Key();
            if (!inside || k.isNull()) continue;
            bool seen = false;
            for (const auto& e : keys) seen = seen || SameName(e.first, k);
            if (!seen) keys.emplace_back(k, i);
        }
        return keys;
    }

    QStringList Sections() const {
        QStringList names;
        for (const Line& l : lines_) {
            const QString s = l.Section();
            if (s.isEmpty()) continue;
            bool seen = false;
            for (const QString& n : names) seen = seen || SameName(n, s);
            if (!seen) names << s;
        }
        return names;
    }

    // Sets a value: in place when the key exists, else at the end of the
    // section's first block, else in a new section at the end of the file.
    void Set(const QString& section, const QString& key, const QString& value) {
        const qsizetype at = FindKey(section, key);
        if (at >= 0) {
            Line& l = lines_[at];
            l.text = l.text.left(l.text.indexOf(u'=') + 1) + value;
            return;
        }
        const QString entry = key + u'=' + value;
        const qsizetype header = FindSection(section);
        if (header >= 0) {
            // After the section's last non-blank line.
            qsizetype last = header;
            for (qsizetype i = header + 1; i < qsizetype(lines_.size()) && lines_[i].Section().isNull(); ++i)
                if (!lines_[i].text.trimmed().isEmpty()) last = i;
            if (lines_[last].end.isEmpty()) lines_[last].end = LineEnd();
            lines_.insert(lines_.begin() + last + 1, Line{entry, LineEnd()});
            return;
        }
        if (!lines_.empty() && lines_.back().end.isEmpty()) lines_.back().end = LineEnd();
        if (!lines_.empty() && !lines_.back().text.trimmed().isEmpty()) lines_.push_back(Line{QString(), LineEnd()});
        lines_.push_back(Line{u'[' + section + u']', LineEnd()});
        lines_.push_back(Line{entry, LineEnd()});
    }

    // Removes every block of the section; false when there was none.
    bool EraseSection(const QString& section) {
        bool inside = false, changed = false;
        std::vector<Line> kept;
        for (const Line& l : lines_) {
            const QString s = l.Section();
            if (!s.isNull()) inside = SameName(s, section);
            if (inside) changed = true;
            else kept.push_back(l);
        }
        lines_.swap(kept);
        return changed;
    }

    // Removes every line of the key in the section; false when there was none.
    bool DeleteKey(const QString& section, const QString& key) {
        bool changed = false;
        for (qsizetype at; (at = FindKey(section, key)) >= 0; changed = true) lines_.erase(lines_.begin() + at);
        return changed;
    }

    const std::vector<Line>& Lines() const { return lines_; }

private:
    void Decode(const QByteArray& bytes) {
        QString text;
        if (bytes.startsWith("\xEF\xBB\xBF")) {
            encoding_ = Encoding::Utf8Bom;
            text = QString::fromUtf8(QByteArrayView(bytes).sliced(3));
        } else if (bytes.startsWith("\xFF\xFE")) {
            encoding_ = Encoding::Utf16Le;
            text = FromUtf16(QByteArrayView(bytes).sliced(2), false);
        } else if (bytes.startsWith("\xFE\xFF")) {
            encoding_ = Encoding::Utf16Be;
            text = FromUtf16(QByteArrayView(bytes).sliced(2), true);
        } else {
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            text = utf8(bytes);
            encoding_ = Encoding::Utf8;
            if (utf8.hasError()) {
                encoding_ = Encoding::Win1252;
                text = FromWin1252(bytes);
            }
        }
        qsizetype start = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c != u'\n' && c != u'\r') continue;
            const qsizetype endLength = (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ? 2 : 1;
            lines_.push_back(Line{text.mid(start, i - start), text.mid(i, endLength)});
            i += endLength - 1;
            start = i + 1;
        }
        if (start < text.size()) lines_.push_back(Line{text.mid(start), QString()});
    }

    // New lines end as the file's first line does.
    QString LineEnd() const {
        for (const Line& l : lines_)
            if (!l.end.isEmpty()) return l.end;
        return QStringLiteral("\n");
    }

    Encoding encoding_ = Encoding::Utf8;
    bool faithful_ = true;
    std::vector<Line> lines_;
};

// Without surrounding blanks and one pair of enclosing quotation marks.
QString Unquote(QString value) {
    value = value.trimmed();
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == u'"' || first == u'\'') && value.back() == first) value = value.mid(1, value.size() - 2);
    }
    return value;
}

Document Loaded(const QString& fileName) {
    Document doc;
    doc.Load(fileName);
    return doc;
}

[[noreturn]] void WriteFailed(const QString& fileName) {
    throw kw::EIniFileException(QStringLiteral("Unable to write to %1").arg(fileName));
}

// Writes the document back. A file holding secrets is its owner's alone
// whatever permissions it had; any other file keeps its own. A link at the
// name is replaced by the file, never written through.
void Save(const QString& fileName, IniFile::Access access, const Document& doc) {
    if (!doc.Faithful()) WriteFailed(fileName);
    const QByteArray bytes = doc.Encode();
    if (bytes.isNull() && !doc.Lines().empty()) WriteFailed(fileName);
    const QByteArray name = QFile::encodeName(fileName);
    struct stat st {};
    const bool regular = ::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode);
    const unsigned permissions = access == IniFile::Access::OwnerOnly ? 0600u
                                 : regular                            ? unsigned(st.st_mode & 0777)
                                                                      : fs::DefaultFilePermissions();
    try {
        fs::ReplaceFileContents(fileName, bytes, permissions);
        return;
    } catch (const kw::EInOutError& e) {
        // A folder that takes no new files: an existing regular file of this
        // user's is written in place.
        if (!regular || (e.ErrorCode() != EACCES && e.ErrorCode() != EPERM && e.ErrorCode() != EROFS))
            WriteFailed(fileName);
    }
    const int fd = ::open(name.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) WriteFailed(fileName);
    bool ok = ::fchmod(fd, permissions) == 0 && ::ftruncate(fd, 0) == 0;
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok) WriteFailed(fileName);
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
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (!(c.isDigit() && c.unicode() < 128) && !(i == 0 && (c == u'+' || c == u'-'))) return false;
    }
    const std::int32_t v = t.toInt(&ok, 10);
    if (!ok) return false;
    value = v;
    return true;
}

bool IniFile::ParseSwitch(const QString& text, std::int32_t& value) {
    const QString t = text.trimmed();
    if (t.size() >= 2 && t.front() == u'$') {
        const QString digits = t.mid(1);
        if (digits.size() > 8 || digits.startsWith(u'+') || digits.startsWith(u'-')) return false;
        bool ok = false;
        const std::uint32_t v = digits.toUInt(&ok, 16);
        if (!ok) return false;
        value = static_cast<std::int32_t>(v);
        return true;
    }
    return ParseInteger(t, value);
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
    const Document doc = Loaded(fileName_);
    const qsizetype at = doc.FindKey(section, key);
    return at < 0 ? defaultValue : Unquote(doc.Lines()[at].RawValue());
}

std::int32_t IniFile::ReadInteger(const QString& section, const QString& key, std::int32_t defaultValue) const {
    std::int32_t value = 0;
    return ParseInteger(ReadString(section, key, QString()), value) ? value : defaultValue;
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
    std::int32_t value = 0;
    return ParseSwitch(ReadString(section, key, QString()), value) ? value != 0 : defaultValue;
}

bool IniFile::SectionExists(const QString& section) const { return Loaded(fileName_).FindSection(section) >= 0; }

bool IniFile::ValueExists(const QString& section, const QString& key) const {
    return Loaded(fileName_).FindKey(section, key) >= 0;
}

QStringList IniFile::ReadSection(const QString& section) const {
    QStringList names;
    for (const auto& k : Loaded(fileName_).Keys(section)) names << k.first;
    return names;
}

QStringList IniFile::ReadSectionValues(const QString& section) const {
    const Document doc = Loaded(fileName_);
    QStringList lines;
    for (const auto& k : doc.Keys(section)) lines << k.first + u'=' + Unquote(doc.Lines()[k.second].RawValue());
    return lines;
}

QStringList IniFile::ReadSections() const { return Loaded(fileName_).Sections(); }

void IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    // A line break in a name or value would make lines of its own; a text the
    // file's encoding cannot hold would be changed on the way.
    for (const QString& t : {section, key, value})
        if (t.contains(u'\n') || t.contains(u'\r') || t.contains(QChar(u'\0'))) WriteFailed(fileName_);
    if (key.trimmed().isEmpty() || key.contains(u'=') || section.contains(u']')) WriteFailed(fileName_);
    Document doc = Loaded(fileName_);
    if (!doc.CanHold(section + key + value)) WriteFailed(fileName_);
    doc.Set(section, key, value);
    Save(fileName_, access_, doc);
}

void IniFile::WriteInteger(const QString& section, const QString& key, std::int32_t value) {
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::EraseSection(const QString& section) {
    Document doc = Loaded(fileName_);
    if (doc.EraseSection(section)) Save(fileName_, access_, doc);
}

void IniFile::DeleteKey(const QString& section, const QString& key) {
    Document doc = Loaded(fileName_);
    if (doc.DeleteKey(section, key)) Save(fileName_, access_, doc);
}

}  // namespace kw::platform
