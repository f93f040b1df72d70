#pragma once
// Regional settings of the user, read from the environment's locale (Qt Core
// only: usable where there is no display). Nothing here fails: a locale that
// names nothing known gives the comma.

#include <QChar>
#include <QString>

namespace kw::platform::regional {

// The decimal separator of the named locale ("pt_BR.UTF-8", "en_US", ...);
// the comma where the locale offers none of its own (C, POSIX, empty).
QChar DecimalSeparatorOfLocale(const QString& localeName);

// The user's decimal separator (LC_ALL, LC_NUMERIC, LANG, in that order).
QChar UserDecimalSeparator();

}  // namespace kw::platform::regional
