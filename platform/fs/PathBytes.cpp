/*
 * Turns the bytes of file names into QStrings and back without loss, and looks up such names on
 * disk. DecodePath marks each undecodable byte with a code unit that IsRaw recognises, and
 * EncodePath turns the marks back into bytes before a path reaches the system calls. DisplayPath
 * is for reading only: once it has reread a name, the text no longer leads back to the file. No
 * state is kept between calls.
 */
#include "platform/fs/PathBytes.h"

#include <QStringList>

#include <dirent.h>
#include <sys/stat.h>

namespace kw::platform::fs {

namespace {

constexpr char16_t kRawFirst = 0xDC80;  // byte 0x80 kept in a path
constexpr char16_t kRawLast = 0xDCFF;   // byte 0xFF

// A kept byte: a low surrogate of that range with no high surrogate before
// it (U+1F4C4, say, ends in U+DCC4 as the second half of its pair).
bool IsRaw(QStringView s, qsizetype i) {
    const char16_t c = s[i].unicode();
    // The i == 0 test must stay ahead of s[i - 1]. DecodePath emits high surrogates only in pairs,
    // so a kept byte right after U+1F4C4 follows a low surrogate and still counts.
    return c >= kRawFirst && c <= kRawLast && (i == 0 || !s[i - 1].isHighSurrogate());
}

constexpr char16_t kCp1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// A name with each run of kept bytes (or of U+FFFD) as one U+FFFD: the way a
// dialog's name and an entry's true name are compared.
QString Blurred(const QString& name) {
    QString out;
    bool inRun = false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const bool bad = IsRaw(name, i) || name[i] == QChar(QChar::ReplacementCharacter);
        if (bad && inRun) continue;
        out += bad ? QChar(QChar::ReplacementCharacter) : name[i];
        inRun = bad;
    }
    return out;
}

}  // namespace

QString DecodePath(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            out += QChar(c);
            ++i;
            continue;
        }
        int len = 0;
        // least is the smallest value that needs this length: C0 AF would give 0x2F, below 0x80,
        // so both bytes are kept singly.
        char32_t cp = 0, least = 0;
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, least = 0x80;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, least = 0x800;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, least = 0x10000;
        // A sequence cut off by the end of the input fails here, before the loop could read past
        // it.
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        ok = ok && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!ok) {
            out += QChar(char16_t(0xDC00 + c));
            // Only one byte is consumed, so a valid character right after a bad byte is still
            // decoded.
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
        } else {
            out += QChar(char16_t(cp));
        }
        i += len;
    }
    return out;
}

QByteArray EncodePath(const QString& path) {
    if (!HasRawBytes(path)) return path.toUtf8();
    QByteArray out;
    out.reserve(path.size() * 2);
    qsizetype start = 0;  // first character not yet encoded
    // The extra turn at i == size flushes the tail: "a", U+DCF3, "b" gives "a" and F3 at i = 1,
    // then "b" at i = 3.
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !IsRaw(path, i)) continue;
        // A kept byte after a lone high surrogate is no pair: toUtf8 spells
        // the surrogate alone as U+FFFD, as Qt does.
        out += QStringView(path).mid(start, i - start).toUtf8();
        if (i < path.size()) out += char(path[i].unicode() - 0xDC00);
        start = i + 1;
    }
    return out;
}

bool HasRawBytes(const QString& path) {
    for (qsizetype i = 0; i < path.size(); ++i)
        if (IsRaw(path, i)) return true;
    return false;
}

QString DecodeWindows1252(const QByteArray& bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        text[i] = QChar(b >= 0x80 && b < 0xA0 ? kCp1252[b - 0x80] : char16_t(b));
    }
    return text;
}

QString DisplayPath(const QString& path) {
    if (!HasRawBytes(path)) return path;
    QStringList names = path.split(QLatin1Char('/'));
    // Within an affected name valid UTF-8 is reread too: C3 A9 beside a lone F3 shows as two
    // characters, not one.
    for (QString& name : names)
        if (HasRawBytes(name)) name = DecodeWindows1252(EncodePath(name));
    return names.join(QLatin1Char('/'));
}

PathKind KindOfPath(const QString& path) {
    struct stat st {};
    // Any stat failure counts as Missing, a dangling link or a denied search included.
    if (::stat(EncodePath(path).constData(), &st) != 0) return PathKind::Missing;
    if (S_ISDIR(st.st_mode)) return PathKind::Folder;
    return S_ISREG(st.st_mode) ? PathKind::RegularFile : PathKind::Other;
}

QString FindOnDisk(const QString& path) {
    struct stat st {};
    if (!path.contains(QChar(QChar::ReplacementCharacter)) || ::lstat(EncodePath(path).constData(), &st) == 0)
        return path;
    const QStringList names = path.split(QLatin1Char('/'));
    QString found;
    for (qsizetype k = 0; k < names.size(); ++k) {
        const QString& name = names[k];
        // An absolute path splits into an empty first name, so at k = 1 folder is empty and "/" is
        // searched; a relative first name is sought in ".".
        const QString folder = k == 0 ? QString() : found;
        QString next = k == 0 ? name : found + QLatin1Char('/') + name;
        if (name.contains(QChar(QChar::ReplacementCharacter)) && ::lstat(EncodePath(next).constData(), &st) != 0) {
            DIR* dir = ::opendir(folder.isEmpty() ? (k == 0 ? "." : "/") : EncodePath(folder).constData());
            if (!dir) return path;
            const QString wanted = Blurred(name);
            int matches = 0;
            QString match;
            while (const dirent* d = ::readdir(dir)) {
                const QString candidate = DecodePath(QByteArray(d->d_name));
                if (Blurred(candidate) != wanted) continue;
                ++matches;
                match = candidate;
            }
            ::closedir(dir);
            // With several matches, match holds just the last one seen, so it is used only when
            // the count is one. Otherwise the original path goes back, without the names already
            // repaired.
            if (matches != 1) return path;
            next = k == 0 ? match : found + QLatin1Char('/') + match;
        }
        found = next;
    }
    return found;
}

}  // namespace kw::platform::fs
