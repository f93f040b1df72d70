#pragma once
// A framed rectangle or line that shows no content of its own and takes no
// focus: box, etched frame or one edge, lowered or raised.

#include <QFrame>
#include <cstdint>

namespace kw::controls {

enum TBevelShape : std::uint8_t { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle : std::uint8_t { bsLowered, bsRaised };

class BevelFrame : public QFrame {
    Q_OBJECT
public:
    // A lowered box by default.
    explicit BevelFrame(QWidget* parent = nullptr);

    TBevelShape Shape() const { return FShape; }
    void SetShape(TBevelShape Value);
    TBevelStyle Style() const { return FStyle; }
    void SetStyle(TBevelStyle Value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TBevelShape FShape = bsBox;
    TBevelStyle FStyle = bsLowered;
};

}  // namespace kw::controls
