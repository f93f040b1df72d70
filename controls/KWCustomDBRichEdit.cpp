/*
 * Writes pending input on leaving and cleans accents from the displayed text itself.
 */
#include "controls/KWCustomDBRichEdit.h"

#include "controls/KWDataAwareExit.h"

#include "controls/KWComponentsMethods.h"

namespace kw::controls {

TKWCustomDBRichEdit::TKWCustomDBRichEdit(QWidget* AOwner) : TKWLabelledControl<DataAwareTextEdit>(AOwner) {
    setTabChangesFocus(true);
}

void TKWCustomDBRichEdit::PlatformExit() {
    UpdateRecordOrStay(this);
    TKWLabelledControl<DataAwareTextEdit>::PlatformExit();
}

void TKWCustomDBRichEdit::AfterExit() {
    const QString text = toPlainText();
    const QString cleaned = RemoveAccents(text);
    // Replacing the text drops all its formatting, so text without accents is left untouched and
    // keeps its rich format.
    if (cleaned != text) ReplacePlainText(cleaned);
}

}  // namespace kw::controls
