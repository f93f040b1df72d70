#include "platform/inifile/IniFile.h"

#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include <functional>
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
    // The document of the bytes a file holds.
    void Take(const QByteArray& bytes) {
        lines_.clear();
        encoding_ = Encoding::Utf8;
        faithful_ = true;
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

// How long a reader waits for a writer of another process to finish, and a
// writer for the others.
constexpr int kReadLockWaitMs = 5000;
constexpr int kWriteLockWaitMs = 15000;

// Takes a lock of the file; false when it was not had within waitMs (or the
// file system has no locks).
bool Lock(int fd, int operation, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Reads what the descriptor holds from its start; false with errno set on
// a read error.
bool ReadWhole(int fd, QByteArray& bytes) {
    bytes.clear();
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        bytes.append(buffer, n);
        at += n;
    }
}

// The file opened for reading: its descriptor, or -1 with errno set. What is
// no regular file is refused (EISDIR for a folder, EINVAL for the rest)
// without waiting on it (a pipe).
int OpenForReading(const QByteArray& name) {
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    return fd;
}

// A name where no file stands (or whose folder does not exist).
bool Missing(int error) { return error == ENOENT || error == ENOTDIR; }

QString ReadFailureText(int error) {
    return error == EACCES || error == EPERM ? QStringLiteral("sem permissão de leitura")
                                             : fs::SystemErrorMessage(error);
}

// The document as the file stands, read under a shared lock, so that a write
// of another process in place is never seen halfway. A missing file is an
// empty document; `error` gets the reason a file that is there could not be
// read (0 when it was read or is missing).
Document Loaded(const QString& fileName, int* error = nullptr) {
    Document doc;
    if (error) *error = 0;
    const int fd = OpenForReading(QFile::encodeName(fileName));
    if (fd < 0) {
        if (error && !Missing(errno)) *error = errno;
        return doc;
    }
    Lock(fd, LOCK_SH, kReadLockWaitMs);
    QByteArray bytes;
    const bool read = ReadWhole(fd, bytes);
    const int code = errno;
    ::close(fd);
    if (!read) {
        if (error) *error = code;
        return doc;
    }
    doc.Take(bytes);
    return doc;
}

[[noreturn]] void WriteFailed(const QString& fileName) {
    throw kw::EIniFileException(QStringLiteral("Unable to write to %1").arg(fileName));
}

// A file that could not be read is never written: what it holds (another
// user's, the deployer's) would be lost.
[[noreturn]] void NotRead(const QString& fileName, int error) {
    throw kw::EIniFileException(
        QStringLiteral("Não foi possível gravar em %1: %2").arg(fileName, ReadFailureText(error)));
}

// Whether the file carries an access list beyond its permission bits, which
// a new file in its place would not have.
bool HasAccessList(int fd) { return ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0; }

// Writes the bytes over the file in place: owner, group, permissions, access
// list and links stay as they are. The file is first grown to its new size,
// so that a full disk fails before a byte of the old text is overwritten.
bool RewriteInPlace(const QByteArray& name, const struct stat& locked, const QByteArray& bytes) {
    const int fd = ::open(name.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && st.st_dev == locked.st_dev && st.st_ino == locked.st_ino;
    if (ok && bytes.size() > st.st_size) {
        const int r = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes.size()));
        ok = r == 0 || r == EOPNOTSUPP || r == EINVAL;
    }
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    ok = ok && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// Writes the document back over the file `existing` describes (null: there
// was none, or a link stood at the name). A file keeps its owner, group and
// permissions, whoever writes it: it is replaced through a temporary file and
// a rename when the new file can have all three (and the old one has no
// access list), else rewritten in place. A new file (or one that takes a
// link's place) gets the permissions of `access` and the group of its folder.
// A link at the name is replaced, never written through.
void Save(const QString& fileName, IniFile::Access access, const Document& doc, const struct stat* existing,
          bool accessList) {
    if (!doc.Faithful()) WriteFailed(fileName);
    const QByteArray bytes = doc.Encode();
    if (bytes.isNull() && !doc.Lines().empty()) WriteFailed(fileName);
    const QByteArray name = QFile::encodeName(fileName);
    struct stat at {};
    const bool regular = existing && ::lstat(name.constData(), &at) == 0 && S_ISREG(at.st_mode) &&
                         at.st_dev == existing->st_dev && at.st_ino == existing->st_ino;
    if (!regular) {
        const long group = fs::FolderGroup(fileName);
        const unsigned permissions =
            access == IniFile::Access::OwnerOnly ? 0600u : fs::DefaultFilePermissions();
        try {
            fs::ReplaceFileContents(fileName, bytes, permissions, -1, fs::MayGiveGroup(group) ? group : -1);
        } catch (const kw::EInOutError&) {
            WriteFailed(fileName);
        }
        return;
    }
    const bool mine = existing->st_uid == ::geteuid();
    const bool replaceable = (mine || ::geteuid() == 0) && fs::MayGiveGroup(long(existing->st_gid)) && !accessList;
    if (replaceable) {
        try {
            fs::ReplaceFileContents(fileName, bytes, unsigned(existing->st_mode & 07777),
                                    mine ? -1 : long(existing->st_uid), long(existing->st_gid));
            return;
        } catch (const kw::EInOutError& e) {
            // A folder that takes no new files: the file is written in place.
            if (e.ErrorCode() != EACCES && e.ErrorCode() != EPERM && e.ErrorCode() != EROFS) WriteFailed(fileName);
        }
    }
    if (!RewriteInPlace(name, *existing, bytes)) WriteFailed(fileName);
}

// Reads, changes and writes the file back as one step: other writers of
// every process wait for it (an exclusive lock of the file, or of its folder
// while the file does not exist yet), so that no write works from a text
// another one is replacing, and nothing another one wrote meanwhile is lost.
// `change` gives false when it changed nothing (nothing is written then).
void Modify(const QString& fileName, IniFile::Access access, const std::function<bool(Document&)>& change) {
    const QByteArray name = QFile::encodeName(fileName);
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = OpenForReading(name);
        if (fd < 0) {
            const int error = errno;
            if (!Missing(error)) NotRead(fileName, error);
            // No file yet: its creation is made under the folder's lock.
            const int folder =
                ::open(QFile::encodeName(QFileInfo(fileName).absolutePath()).constData(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder >= 0) Lock(folder, LOCK_EX, kWriteLockWaitMs);
            struct stat st {};
            if (folder >= 0 && ::stat(name.constData(), &st) == 0) {
                ::close(folder);  // made meanwhile: read it
                continue;
            }
            Document doc;
            try {
                if (change(doc)) Save(fileName, access, doc, nullptr, false);
            } catch (...) {
                if (folder >= 0) ::close(folder);
                throw;
            }
            if (folder >= 0) ::close(folder);
            return;
        }
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        if (!Lock(fd, LOCK_EX, kWriteLockWaitMs) && errno == EWOULDBLOCK) WriteFailed(fileName);
        // Replaced by another writer while this one waited: the new file.
        struct stat locked {}, now {};
        if (::fstat(fd, &locked) != 0) WriteFailed(fileName);
        if (::stat(name.constData(), &now) != 0 || now.st_dev != locked.st_dev || now.st_ino != locked.st_ino)
            continue;
        QByteArray bytes;
        if (!ReadWhole(fd, bytes)) NotRead(fileName, errno);
        Document doc;
        doc.Take(bytes);
        if (!change(doc)) return;
        Save(fileName, access, doc, &locked, HasAccessList(fd));
        return;
    }
    WriteFailed(fileName);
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
    Modify(fileName_, access_, [&](Document& doc) {
        if (!doc.CanHold(section + key + value)) WriteFailed(fileName_);
        doc.Set(section, key, value);
        return true;
    });
}

void IniFile::WriteInteger(const QString& section, const QString& key, std::int32_t value) {
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::EraseSection(const QString& section) {
    Modify(fileName_, access_, [&](Document& doc) { return doc.EraseSection(section); });
}

void IniFile::DeleteKey(const QString& section, const QString& key) {
    Modify(fileName_, access_, [&](Document& doc) { return doc.DeleteKey(section, key); });
}

QString IniFile::ReadFailure() const {
    int error = 0;
    Loaded(fileName_, &error);
    return error == 0 ? QString() : ReadFailureText(error);
}

}  // namespace kw::platform
