#include "controls/KWCustomMemo.h"

#include "controls/KWComponentsMethods.h"

namespace kw::controls {

TKWCustomMemo::TKWCustomMemo(QWidget* AOwner) : TKWLabelledControl<QPlainTextEdit>(AOwner) {
    // Tab moves on to the next control, as in a memo that does not want tabs.
    setTabChangesFocus(true);
}

void TKWCustomMemo::AfterExit() {
    const QString text = toPlainText();
    const QString cleaned = RemoveAccents(text);
    if (cleaned != text) setPlainText(cleaned);
}

}  // namespace kw::controls
