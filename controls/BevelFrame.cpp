/*
 * Paints a box, an etched frame or a single two-tone edge from the palette's dark and light
 * colours, swapped for the raised look. The setters only store a changed value and schedule a
 * repaint; paintEvent reads shape, style and current size afresh each time.
 */
#include "controls/BevelFrame.h"

#include <QPainter>

namespace kw::controls {

BevelFrame::BevelFrame(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
}

void BevelFrame::SetShape(TBevelShape Value) {
    if (FShape == Value) return;
    FShape = Value;
    update();
}

void BevelFrame::SetStyle(TBevelStyle Value) {
    if (FStyle == Value) return;
    FStyle = Value;
    update();
}

void BevelFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Lowered: shadow on the top and left edges, highlight on the others.
    QColor first = palette().color(QPalette::Dark);
    QColor second = palette().color(QPalette::Light);
    if (FStyle == bsRaised) std::swap(first, second);
    const int w = width(), h = height();
    auto hline = [&](int y, const QColor& c) { p.setPen(c); p.drawLine(0, y, w - 1, y); };
    auto vline = [&](int x, const QColor& c) { p.setPen(c); p.drawLine(x, 0, x, h - 1); };
    switch (FShape) {
    case bsBox:
        p.setPen(first);
        p.drawLine(0, 0, w - 1, 0);
        p.drawLine(0, 0, 0, h - 1);
        p.setPen(second);
        p.drawLine(0, h - 1, w - 1, h - 1);
        p.drawLine(w - 1, 0, w - 1, h - 1);
        break;
    case bsFrame:
        p.setPen(first);
        // With a one-pixel pen, drawRect reaches one pixel past its width. In a control 10 wide
        // this rectangle spans columns 0 to 8 and the next one 1 to 9, so the pair fills the
        // widget exactly, and the second colour wins where they cross.
        p.drawRect(0, 0, w - 2, h - 2);
        p.setPen(second);
        p.drawRect(1, 1, w - 2, h - 2);
        break;
    case bsTopLine: hline(0, first); hline(1, second); break;
    case bsBottomLine: hline(h - 2, first); hline(h - 1, second); break;
    case bsLeftLine: vline(0, first); vline(1, second); break;
    case bsRightLine: vline(w - 2, first); vline(w - 1, second); break;
    case bsSpacer: break;
    }
}

}  // namespace kw::controls
