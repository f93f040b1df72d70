/*
 * Takes the first non-empty locale variable, strips encoding and modifier from its name and asks
 * QLocale for the separator; whatever cannot be resolved gives the comma.
 */
#include "platform/regional/Regional.h"

#include <QLocale>
#include <cstdlib>

namespace kw::platform::regional {

QChar DecimalSeparatorOfLocale(const QString& localeName) {
    QString name = localeName.section('.', 0, 0).section('@', 0, 0);
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX")) return QChar(',');
    const QLocale locale(name);
    // QLocale turns an unknown name into the C locale, whose point is unwanted here.
    if (locale.language() == QLocale::C) return QChar(',');
    const QString point = locale.decimalPoint();
    return point.size() == 1 ? point.at(0) : QChar(',');
}

QChar UserDecimalSeparator() {
    for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value) return DecimalSeparatorOfLocale(QString::fromLocal8Bit(value));
    }
    return QChar(',');
}

}  // namespace kw::platform::regional
