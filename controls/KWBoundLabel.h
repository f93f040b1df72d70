#pragma once
// The caption label that a labelled control creates, owns and keeps placed
// beside itself. It sizes itself to its caption; after every size adjustment
// it asks its owner to place it again.

#include "controls/KWComponentTypes.h"

#include <QLabel>
#include <QPointer>

class QWidget;

namespace kw::controls {

// What the label asks of the control that owns it.
class TKWLabelOwner {
public:
    virtual TLabelPosition LabelPosition() const = 0;
    virtual void SetLabelPosition(TLabelPosition Value) = 0;

protected:
    ~TKWLabelOwner() = default;
};

class TKWBoundLabel : public QLabel {
    Q_OBJECT
public:
    // The owner destroys the label with itself; the label has no parent
    // until the owner gives it its own.
    explicit TKWBoundLabel(QObject* AOwner);
    ~TKWBoundLabel() override;

    QObject* Owner() const { return FOwner; }

    QString Caption() const { return text(); }
    void SetCaption(const QString& Value);
    QWidget* FocusControl() const { return buddy(); }
    void SetFocusControl(QWidget* Value) { setBuddy(Value); }
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value);

    // Own visibility flag, as the owner sets it. A label without a parent
    // only records it: it never shows as a window of its own.
    void setVisible(bool visible) override;
    bool Visible() const;

protected:
    void changeEvent(QEvent* event) override;
    // Sizes the label to its caption when auto-sizing, then lets the owner
    // place it again.
    virtual void AdjustBounds();

private:
    QPointer<QObject> FOwner;
    bool FAutoSize = true;
    bool FVisibleWithoutParent = false;
};

// Caption rule of the labelled controls: blanks and control characters
// trimmed at both ends, then a ":" appended unless empty or ending in one.
QString BoundLabelCaption(const QString& Value);

// Moves the label beside a control with the given bounds, keeping its size.
void PlaceBoundLabel(QWidget* Label, const QRect& Control, TLabelPosition Position, int Spacing);

// The text trimmed of characters with codes up to 32 at both ends.
QString TrimControlChars(const QString& Value);

}  // namespace kw::controls
