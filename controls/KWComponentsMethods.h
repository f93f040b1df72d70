#pragma once
// Text routines shared by the suite's components.

#include <QString>

namespace kw::platform::data {
class Field;
}

// Folds accented Latin letters to plain ones and drops the accent marks
// (apostrophe, circumflex, grave, tilde, diaeresis, acute), one UTF-16 code
// unit at a time; every other character passes unchanged.
QString RemoveAccents(const QString& Text);

// RemoveAccents of the field's text for the text types (string, fixed char,
// wide string, fixed wide char); the text unchanged for any other type.
// An absent field gives an empty text.
QString FieldTextNoAccents(const kw::platform::data::Field* Field);

// Takes the part of Text before the first Delimiter into Token (the whole
// Text when the delimiter is absent). With Remove, Text loses that part and
// the delimiter (everything, when the delimiter is absent).
void ExtractToken(QString& Text, const QString& Delimiter, bool Remove, QString& Token);

// Today's local date as "dd.mm.yyyy".
QString TodayText();
