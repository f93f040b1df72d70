/*
 * Homes the caret on entry and strips accents on leaving.
 */
#include "controls/KWCustomMaskEdit.h"

#include "controls/KWComponentsMethods.h"

namespace kw::controls {

TKWCustomMaskEdit::TKWCustomMaskEdit(QWidget* AOwner) : TKWLabelledControl<QLineEdit>(AOwner) {}

void TKWCustomMaskEdit::AfterFocusColour() { setCursorPosition(0); }

void TKWCustomMaskEdit::AfterExit() {
    const QString cleaned = RemoveAccents(text());
    // Unchanged text is not set again, since setText moves the caret.
    if (cleaned != text()) setText(cleaned);
}

}  // namespace kw::controls
