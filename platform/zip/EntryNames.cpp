#include "platform/zip/EntryNames.h"

#include "platform/fs/PathBytes.h"

#include <QStringList>

namespace kw::platform::zip {

namespace {

bool IsReservedDevice(const QString& name) {
    // Windows reads the part before the first dot, trailing spaces ignored.
    QString base = name.left(name.indexOf(QLatin1Char('.')));
    while (base.endsWith(QLatin1Char(' '))) base.chop(1);
    base = base.toUpper();
    static const QStringList fixed = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (fixed.contains(base)) return true;
    if (base.size() != 4 || !(base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))))
        return false;
    const char16_t d = base[3].unicode();
    // Windows takes the superscript digits as device numbers too.
    return (d >= u'1' && d <= u'9') || d == u'\u00B9' || d == u'\u00B2' || d == u'\u00B3';
}

void ChopTrailingDotsAndSpaces(QString& name) {
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '))) name.chop(1);
}

// Drops the last character (both halves of a surrogate pair).
void ChopCharacter(QString& s) {
    const qsizetype n = s.size() >= 2 && s.back().isLowSurrogate() && s[s.size() - 2].isHighSurrogate() ? 2 : 1;
    s.chop(n);
}

// stem + tail within the byte limit: the stem is shortened first, then the
// tail (an extension that long has nothing left to keep).
QString Fit(QString stem, QString tail) {
    while ((stem + tail).toUtf8().size() > kMaxEntryNameBytes) {
        if (!stem.isEmpty())
            ChopCharacter(stem);
        else
            ChopCharacter(tail);
    }
    return stem + tail;
}

// Position of the extension's dot; the name's size when there is none.
qsizetype ExtensionDot(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? name.size() : dot;
}

}  // namespace

QString SafeEntryName(const QString& fileName) {
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString name = fileName;
    for (QChar& c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || forbidden.contains(c)) c = QLatin1Char('_');
    ChopTrailingDotsAndSpaces(name);
    if (name.isEmpty()) name = QStringLiteral("_");
    if (IsReservedDevice(name)) name.prepend(QLatin1Char('_'));
    const qsizetype dot = ExtensionDot(name);
    name = Fit(name.left(dot), name.mid(dot));
    // Shortening may leave a dot or a space at the end.
    ChopTrailingDotsAndSpaces(name);
    return name.isEmpty() ? QStringLiteral("_") : name;
}

QString EntryNames::take(const QString& path) {
    const QString name = SafeEntryName(fs::DisplayPath(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)));
    const qsizetype dot = ExtensionDot(name);
    QString candidate = name;
    for (int n = 2; used_.contains(candidate.toCaseFolded()); ++n)
        candidate = Fit(name.left(dot), QStringLiteral(" (%1)").arg(n) + name.mid(dot));
    used_.insert(candidate.toCaseFolded());
    return candidate;
}

}  // namespace kw::platform::zip
