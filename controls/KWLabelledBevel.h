/*
 * Keeps two labels in step with a frame widget. Both are siblings of the frame, not its children,
 * so placing, visibility, enabled state and parent are carried over by hand. The constructor makes
 * the labels, sizes the frame and hands the labels to its parent; later move, resize, parent and
 * change events repeat the relevant part. The parent may destroy a label before the frame goes, so
 * the label pointers can turn null and are checked before use.
 */
#pragma once
// What the labelled bevels share: the caption label beside the bevel (placed,
// captioned and following the bevel as the labelled controls' label does)
// and the inner label that shows the bevel's text, 5 pixels inside its left
// edge, 6 inside its right edge, centred on its height.

#include "controls/BevelFrame.h"
#include "controls/KWBoundLabel.h"
#include "controls/KWComponentTypes.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <utility>

namespace kw::controls {

// The published properties both bevels share, for the meta-object system: put
// in the class body of each, after Q_OBJECT.
#define KW_LABELLED_BEVEL_PROPERTIES                                                                 \
    Q_PROPERTY(kw::controls::TLabelPosition LabelPosition READ LabelPosition WRITE SetLabelPosition) \
    Q_PROPERTY(int LabelSpacing READ LabelSpacing WRITE SetLabelSpacing)                             \
    Q_PROPERTY(QString LabelCaption READ LabelCaption WRITE SetLabelCaption)                         \
    Q_PROPERTY(bool LabelVisible READ LabelVisible WRITE SetLabelVisible)                            \
    Q_PROPERTY(kw::controls::TAlignment Alignment READ Alignment WRITE SetAlignment)

// Inner must be a QWidget with QLabel's text format and alignment setters, constructible from a
// null parent.
template <class Inner>
class TKWLabelledBevel : public BevelFrame, public TKWLabelOwner {
public:
    ~TKWLabelledBevel() override {
        // The watches go first, so that deleting the labels does not call Notification on an
        // object being destroyed. The labels are deleted here because they belong to the bevel's
        // parent, not to the bevel.
        QObject::disconnect(FBevelLabelWatch);
        QObject::disconnect(FLabelInternalWatch);
        delete std::exchange(FBevelLabel, nullptr);
        delete std::exchange(FLabelInternal, nullptr);
    }

    TLabelPosition LabelPosition() const override { return FLabelPosition; }
    void SetLabelPosition(TLabelPosition Value) override {
        // Without a caption label the stored position stays as it was, too.
        if (!FBevelLabel) return;
        FLabelPosition = Value;
        PlaceBoundLabel(FBevelLabel, geometry(), Value, FLabelSpacing);
    }
    int LabelSpacing() const { return FLabelSpacing; }
    void SetLabelSpacing(int Value) {
        FLabelSpacing = Value;
        // Setting the same position again places the label with the new spacing.
        SetLabelPosition(FLabelPosition);
    }
    QString LabelCaption() const { return FBevelLabel ? FBevelLabel->Caption() : QString(); }
    void SetLabelCaption(const QString& Value) {
        if (FBevelLabel) FBevelLabel->SetCaption(BoundLabelCaption(Value));
    }
    bool LabelVisible() const { return FBevelLabel && FBevelLabel->Visible(); }
    void SetLabelVisible(bool Value) {
        if (FBevelLabel) FBevelLabel->setVisible(Value);
    }
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value) {
        FAlignment = Value;
        ApplyAlignment();
    }
    TKWBoundLabel* BevelLabel() const { return FBevelLabel; }
    Inner* LabelInternal() const { return FLabelInternal; }

    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
        setGeometry(ALeft, ATop, AWidth, AHeight);
        // Qt holds back move and resize events while a widget is hidden, so both labels are placed
        // here at once rather than left to the event handlers.
        SetLabelPosition(FLabelPosition);
        CalcLabelInternalPosition();
    }

    // Makes the caption label; the inner one comes from SetupLabel. Does nothing while a caption
    // label exists.
    void SetupInternalLabel() {
        if (FBevelLabel) return;
        auto* label = new TKWBoundLabel(this);
        FBevelLabel = label;
        // Clears FBevelLabel when something else destroys the label, so no dangling pointer is
        // left.
        FBevelLabelWatch = QObject::connect(label, &QObject::destroyed, this,
                                            [this, label] { Notification(label, opRemove); });
        SetLabelCaption(objectName());
    }

    void SetupLabel() {
        if (FLabelInternal) return;
        // Starts without a parent; ParentChanged puts it beside the bevel.
        auto* label = new Inner(nullptr);
        FLabelInternal = label;
        FLabelInternalWatch = QObject::connect(label, &QObject::destroyed, this,
                                               [this, label] { Notification(label, opRemove); });
        // Fixed size, one line high; no background of its own.
        label->resize(65, QFontMetrics(label->font()).height());
        label->setAutoFillBackground(false);
        // Field text containing markup, such as <b>, is shown as typed.
        label->setTextFormat(Qt::PlainText);
        // The label lies over the bevel, so clicks on it have to pass through to what is beneath.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        ApplyAlignment();
        InitInnerLabel();
        CalcLabelInternalPosition();
    }

    void CalcLabelInternalPosition() {
        if (!FLabelInternal) return;
        // geometry() is in the parent's coordinates, which the sibling label shares. A bevel at
        // 100, 50 of 121 by 21 with an inner label 13 high puts it at 105, 54 with width 110,
        // ending 6 pixels before the bevel's right edge at 221.
        const QRect g = geometry();
        const int h = FLabelInternal->height();
        // A bevel narrower than 11 pixels leaves the inner label no width.
        FLabelInternal->setGeometry(g.x() + 5, g.y() + (g.height() - h) / 2, qMax(0, g.width() - 11), h);
    }

    // The caption label follows the bevel's visibility; so does the inner
    // label, which would otherwise show its text without the frame.
    void setVisible(bool visible) override {
        BevelFrame::setVisible(visible);
        // isHidden() rather than isVisible(): a bevel whose window is not shown yet is not hidden,
        // and its labels must appear with that window.
        if (FBevelLabel) FBevelLabel->setVisible(!isHidden());
        // A label without a parent would open as a window of its own.
        if (FLabelInternal && FLabelInternal->parentWidget()) FLabelInternal->setVisible(!isHidden());
    }

protected:
    explicit TKWLabelledBevel(QWidget* AOwner) : BevelFrame(AOwner) {
        FLabelPosition = lpLeft;
        FLabelSpacing = 3;
        SetupInternalLabel();
        SetupLabel();
        SetBounds(x(), y(), width(), 21);
        SetBounds(x(), y(), 121, 21);
        QObject::connect(this, &QObject::objectNameChanged, this, [this](const QString& name) { NameChanged(name); });
        // The parent was set while BevelFrame was being built, when this class's event() could not
        // be reached yet.
        if (parentWidget()) ParentChanged();
        // Goes to the bottom of its siblings, so the frame does not cover the inner label or
        // controls placed on it.
        lower();
    }

    // Sets up what the member's inner label shows.
    virtual void InitInnerLabel() {}
    virtual void NameChanged(const QString& name) {
        // Only a blank caption takes the new name; a caption already there survives a rename.
        if (FBevelLabel && TrimControlChars(FBevelLabel->Caption()).isEmpty()) SetLabelCaption(name);
    }

    virtual void Notification(QObject* AComponent, TOperation Operation) {
        if (Operation != opRemove) return;
        if (AComponent == FBevelLabel) FBevelLabel = nullptr;
        if (AComponent == FLabelInternal) FLabelInternal = nullptr;
    }

    void ParentChanged() {
        // setParent hides a widget, so visibility is restored after it, and placing comes last, in
        // the new parent's coordinates.
        QWidget* parent = parentWidget();
        // Shown again with the bevel; a shown bevel that the toolkit hid on
        // the move shows them when it is shown again.
        if (FBevelLabel) {
            FBevelLabel->setParent(parent);
            FBevelLabel->setVisible(!isHidden());
        }
        if (FLabelInternal) {
            FLabelInternal->setParent(parent);
            if (parent) FLabelInternal->setVisible(!isHidden());
        }
        SetLabelPosition(FLabelPosition);
        CalcLabelInternalPosition();
    }

    void ApplyAlignment() {
        if (!FLabelInternal) return;
        Qt::Alignment a = Qt::AlignLeft;
        if (FAlignment == taRightJustify) a = Qt::AlignRight;
        else if (FAlignment == taCenter) a = Qt::AlignHCenter;
        // setAlignment replaces both directions, so the vertical centring has to be given each
        // time.
        FLabelInternal->setAlignment(a | Qt::AlignVCenter);
    }

    bool event(QEvent* e) override {
        // The base class handles the event first, and its result is returned unchanged.
        const bool r = BevelFrame::event(e);
        if (e->type() == QEvent::ParentChange) ParentChanged();
        return r;
    }

    void changeEvent(QEvent* e) override {
        BevelFrame::changeEvent(e);
        // This attribute tells whether the bevel itself was disabled. A disabled parent reaches
        // the labels directly, as they are its children.
        const bool enabled = !testAttribute(Qt::WA_ForceDisabled);
        for (QWidget* label : {static_cast<QWidget*>(FBevelLabel), static_cast<QWidget*>(FLabelInternal)}) {
            if (!label) continue;
            if (e->type() == QEvent::EnabledChange) label->setEnabled(enabled);
            else if (e->type() == QEvent::LayoutDirectionChange) label->setLayoutDirection(layoutDirection());
        }
    }

    void moveEvent(QMoveEvent* e) override {
        BevelFrame::moveEvent(e);
        SetLabelPosition(FLabelPosition);
        CalcLabelInternalPosition();
    }
    void resizeEvent(QResizeEvent* e) override {
        BevelFrame::resizeEvent(e);
        SetLabelPosition(FLabelPosition);
        // A new height moves the inner label's centre line and a new width changes its own width.
        CalcLabelInternalPosition();
    }

    TKWBoundLabel* FBevelLabel = nullptr;
    Inner* FLabelInternal = nullptr;
    int FLabelSpacing = 3;
    TLabelPosition FLabelPosition = lpLeft;
    TAlignment FAlignment = taLeftJustify;

private:
    // Kept so that the destructor can cut both connections before it deletes the labels.
    QMetaObject::Connection FBevelLabelWatch;
    QMetaObject::Connection FLabelInternalWatch;
};

}  // namespace kw::controls
