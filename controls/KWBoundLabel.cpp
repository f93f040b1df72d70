/*
 * Implements a caption label that sizes itself and then has its owner place it, plus the helpers
 * for caption text and position. Changes of caption, font or auto-size all lead to AdjustBounds,
 * which resizes first because placement depends on the label's final size.
 */
#include "controls/KWBoundLabel.h"

#include <QEvent>
#include <QFontMetrics>

namespace kw::controls {

TKWBoundLabel::TKWBoundLabel(QObject* AOwner) : QLabel(nullptr), FOwner(AOwner) {
    setObjectName(QStringLiteral("SubLabel"));
    // A caption is text, never markup: it is drawn as the label is sized.
    setTextFormat(Qt::PlainText);
    AdjustBounds();
}

TKWBoundLabel::~TKWBoundLabel() = default;

void TKWBoundLabel::SetCaption(const QString& Value) {
    if (text() == Value) return;
    setText(Value);
    AdjustBounds();
}

void TKWBoundLabel::SetAutoSize(bool Value) {
    if (FAutoSize == Value) return;
    FAutoSize = Value;
    AdjustBounds();
}

void TKWBoundLabel::setVisible(bool visible) {
    // Showing a parentless widget would open a window, so that request is only remembered. Hiding
    // still goes through to QLabel.
    if (!parentWidget()) {
        FVisibleWithoutParent = visible;
        if (visible) return;
    }
    QLabel::setVisible(visible);
}

bool TKWBoundLabel::Visible() const { return parentWidget() ? !isHidden() : FVisibleWithoutParent; }

void TKWBoundLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) AdjustBounds();
}

void TKWBoundLabel::AdjustBounds() {
    if (FAutoSize) {
        const QFontMetrics fm(font());
        // An empty caption measures as one blank, so the label keeps a line's height.
        const QString measured = text().isEmpty() ? QStringLiteral(" ") : text();
        // With TextShowMnemonic an "&" that marks a shortcut is not measured as a visible
        // character.
        const QRect r = fm.boundingRect(QRect(0, 0, 0, 0), Qt::TextShowMnemonic, measured);
        resize(r.width(), qMax(r.height(), fm.height()));
    }
    // Hands the owner its own current position, purely to trigger placement. The QPointer is null
    // once the owner is destroyed, and the cast also gives null for an owner that is not a
    // TKWLabelOwner; both skip the call.
    if (auto* owner = dynamic_cast<TKWLabelOwner*>(FOwner.data())) owner->SetLabelPosition(owner->LabelPosition());
}

QString TrimControlChars(const QString& Value) {
    qsizetype b = 0, e = Value.size();
    while (b < e && Value.at(b).unicode() <= 32) ++b;
    while (e > b && Value.at(e - 1).unicode() <= 32) --e;
    // A text of nothing but blanks leaves b equal to e and gives an empty result. A no-break
    // space, code 160, is kept.
    return Value.mid(b, e - b);
}

// " Nome " becomes "Nome:", "Nome:" stays as it is, and a blank text stays empty without a colon.
QString BoundLabelCaption(const QString& Value) {
    QString s = TrimControlChars(Value);
    if (!s.isEmpty() && !s.endsWith(QLatin1Char(':'))) s.append(QLatin1Char(':'));
    return s;
}

// For a control at (100, 50) of height 21, a label 40 by 15 and spacing 3, lpLeft gives x = 100 -
// 40 - 3 = 57 and y = 50 + (21 - 15) / 2 = 53.
void PlaceBoundLabel(QWidget* Label, const QRect& Control, TLabelPosition Position, int Spacing) {
    if (!Label) return;
    const int L = Control.x(), T = Control.y(), W = Control.width(), H = Control.height();
    const int w = Label->width(), h = Label->height();
    QPoint at;
    switch (Position) {
    case lpAbove: at = QPoint(L, T - h - Spacing); break;
    case lpBelow: at = QPoint(L, T + H + Spacing); break;
    case lpLeft: at = QPoint(L - w - Spacing, T + (H - h) / 2); break;  // C++ division truncates toward zero
    case lpRight: at = QPoint(L + W + Spacing, T + (H - h) / 2); break;
    }
    Label->move(at);
}

}  // namespace kw::controls
