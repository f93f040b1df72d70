#include "controls/KWCustomRichEdit.h"

#include "controls/KWComponentsMethods.h"

namespace kw::controls {

TKWCustomRichEdit::TKWCustomRichEdit(QWidget* AOwner) : TKWLabelledControl<QTextEdit>(AOwner) {
    setTabChangesFocus(true);
}

void TKWCustomRichEdit::AfterExit() {
    const QString text = toPlainText();
    const QString cleaned = RemoveAccents(text);
    // Through the document, so that no character format is carried over.
    if (cleaned != text) document()->setPlainText(cleaned);
}

}  // namespace kw::controls
