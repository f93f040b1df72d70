/*
 * Cleans accents from text by a fixed table of UTF-16 codes, and applies that to a field's text
 * when its type is textual.
 */
#include "controls/KWComponentsMethods.h"

#include "platform/data/DataSet.h"

namespace kw::controls {

// Marks are dropped and letters replaced one for one, so "D'Ávila" becomes "DAvila" and the result
// is never longer than the input. Cleaning twice changes nothing more, which lets callers compare
// before and after to see whether a write is needed.
QString RemoveAccents(const QString& Text) {
    QString out;
    out.reserve(Text.size());
    for (const QChar qc : Text) {
        const char16_t c = qc.unicode();
        switch (c) {
        case u'\'': case u'^': case u'`': case u'~': case 0x00A8: case 0x00B4:
            continue;
        default:
            break;
        }
        char16_t r = c;
        // The ranges leave gaps on purpose of the result: codes such as 0x00C6 and 0x00D8 match no
        // branch and pass through, as do combining marks like 0x0301.
        if (c >= 0x00C0 && c <= 0x00C5) r = u'A';
        else if (c == 0x00C7) r = u'C';
        else if (c >= 0x00C8 && c <= 0x00CB) r = u'E';
        else if (c >= 0x00CC && c <= 0x00CF) r = u'I';
        else if (c == 0x00D1) r = u'N';
        else if (c >= 0x00D2 && c <= 0x00D6) r = u'O';
        else if (c >= 0x00D9 && c <= 0x00DC) r = u'U';
        else if (c == 0x00DD || c == 0x0178) r = u'Y';
        else if (c >= 0x00E0 && c <= 0x00E5) r = u'a';
        else if (c == 0x00E7) r = u'c';
        else if (c >= 0x00E8 && c <= 0x00EB) r = u'e';
        else if (c >= 0x00EC && c <= 0x00EF) r = u'i';
        else if (c == 0x00F1) r = u'n';
        else if (c >= 0x00F2 && c <= 0x00F6) r = u'o';
        else if (c >= 0x00F9 && c <= 0x00FC) r = u'u';
        else if (c == 0x00FD || c == 0x00FF) r = u'y';
        out.append(QChar(r));
    }
    return out;
}

QString FieldTextNoAccents(const kw::platform::data::Field* Field) {
    if (!Field) return QString();
    if (kw::platform::data::IsTextFieldType(Field->DataType())) return RemoveAccents(Field->Text());
    return Field->Text();
}

}  // namespace kw::controls
