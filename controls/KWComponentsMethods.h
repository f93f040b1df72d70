#pragma once
// The labelled controls' text cleaning.

#include <QString>

namespace kw::platform::data {
class Field;
}

namespace kw::controls {

// Folds accented Latin letters to plain ones and drops the accent marks
// (apostrophe, circumflex, grave, tilde, diaeresis, acute), one UTF-16 code
// unit at a time; every other character passes unchanged.
QString RemoveAccents(const QString& Text);

// RemoveAccents of the field's text for the text types (string, fixed char,
// wide string, fixed wide char); the text unchanged for any other type.
// An absent field gives an empty text.
QString FieldTextNoAccents(const kw::platform::data::Field* Field);

}  // namespace kw::controls
