#pragma once
// Regional settings of the user.

#include <QChar>
#include <QString>

namespace kw::platform::ui {

// The decimal separator of the named locale ("pt_BR.UTF-8", "en_US", ...);
// the comma where the locale offers none of its own (C, POSIX, empty).
QChar DecimalSeparatorOfLocale(const QString& localeName);

// The user's decimal separator (LC_ALL, LC_NUMERIC, LANG, in that order).
QChar UserDecimalSeparator();

}  // namespace kw::platform::ui
