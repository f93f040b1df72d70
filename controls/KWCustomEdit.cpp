/*
 * Provides a line edit with a selectable mask character and accent cleaning on leaving. The mask
 * comes from a private style object that this class owns, since setStyle does not take ownership.
 */
#include "controls/KWCustomEdit.h"

#include "controls/KWComponentsMethods.h"

#include <QProxyStyle>

namespace kw::controls {

namespace {

// Draws the masked characters of a line edit with a chosen character.
class PasswordCharStyle : public QProxyStyle {
public:
    explicit PasswordCharStyle(QChar c) : FChar(c) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_LineEdit_PasswordCharacter) return FChar.unicode();
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    QChar FChar;
};

}  // namespace

TKWCustomEdit::TKWCustomEdit(QWidget* AOwner) : TKWLabelledControl<QLineEdit>(AOwner) {}

TKWCustomEdit::~TKWCustomEdit() {
    // Members are destroyed before the QLineEdit base, so the style is detached while it still
    // exists.
    if (FPasswordStyle) setStyle(nullptr);
}

void TKWCustomEdit::SetPasswordChar(QChar Value) {
    if (FPasswordChar == Value) return;
    FPasswordChar = Value;
    // Holds the previous style until the function returns, so the widget never points to a deleted
    // style during the switch.
    auto old = std::move(FPasswordStyle);
    if (Value.isNull()) {
        setStyle(nullptr);
        setEchoMode(QLineEdit::Normal);
    } else {
        FPasswordStyle = std::make_unique<PasswordCharStyle>(Value);
        setStyle(FPasswordStyle.get());
        setEchoMode(QLineEdit::Password);
    }
}

void TKWCustomEdit::AfterExit() {
    const QString cleaned = RemoveAccents(text());
    // setText moves the cursor and clears the undo history, so it is called only when cleaning
    // changed something.
    if (cleaned != text()) setText(cleaned);
}

}  // namespace kw::controls
