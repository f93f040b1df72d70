#pragma once
// What the labelled input controls share, on top of the toolkit control they
// extend: the caption label placed beside the control and following its
// visibility, enabled state, reading order and parent; the colour shown while
// the control has the focus; the last key pressed down; and the enter, exit
// and key-down events. Each member says under which condition it shows the
// focus colour and what it does on leaving.

#include "controls/KWBoundLabel.h"
#include "controls/KWComponentTypes.h"
#include "controls/KWVirtualKeys.h"
#include "platform/ui/Dialogs.h"

#include <QChar>
#include <QColor>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPalette>
#include <QWidget>
#include <exception>

namespace kw::controls {

// The published properties of every member, for the meta-object system: put
// in the class body of each member, after Q_OBJECT (a template cannot carry
// them itself).
#define KW_LABELLED_CONTROL_PROPERTIES                                                               \
    Q_PROPERTY(kw::controls::TLabelPosition LabelPosition READ LabelPosition WRITE SetLabelPosition) \
    Q_PROPERTY(int LabelSpacing READ LabelSpacing WRITE SetLabelSpacing)                             \
    Q_PROPERTY(QColor ColorOnEnter READ ColorOnEnter WRITE SetColorOnEnter)                          \
    Q_PROPERTY(QChar LastKeyPress READ LastKeyPress)                                                 \
    Q_PROPERTY(QString LabelCaption READ LabelCaption WRITE SetLabelCaption)                         \
    Q_PROPERTY(bool LabelVisible READ LabelVisible WRITE SetLabelVisible)

template <class Base>
class TKWLabelledControl : public Base, public TKWLabelOwner {
public:
    // Events of the control.
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyEvent OnKeyDown;

    ~TKWLabelledControl() override {
        if (TKWBoundLabel* label = FEditLabel) {
            FEditLabel = nullptr;
            QObject::disconnect(FLabelWatch);
            delete label;
        }
    }

    TLabelPosition LabelPosition() const override { return FLabelPosition; }
    void SetLabelPosition(TLabelPosition Value) override {
        if (!FEditLabel) return;
        FLabelPosition = Value;
        PlaceBoundLabel(FEditLabel, this->geometry(), Value, FLabelSpacing);
    }
    int LabelSpacing() const { return FLabelSpacing; }
    void SetLabelSpacing(int Value) {
        FLabelSpacing = Value;
        SetLabelPosition(FLabelPosition);
    }
    // Never set, it is the control's colour at the time: entering changes nothing.
    QColor ColorOnEnter() const { return FColorOnEnterSet ? FColorOnEnter : Color(); }
    void SetColorOnEnter(const QColor& Value) {
        FColorOnEnter = Value;
        FColorOnEnterSet = true;
    }
    QChar LastKeyPress() const { return FLastKeyPress; }
    // Without a label (destroyed by someone else) the caption reads empty and
    // writing it does nothing.
    QString LabelCaption() const { return FEditLabel ? FEditLabel->Caption() : QString(); }
    void SetLabelCaption(const QString& Value) {
        if (FEditLabel) FEditLabel->SetCaption(BoundLabelCaption(Value));
    }
    bool LabelVisible() const { return FEditLabel && FEditLabel->Visible(); }
    void SetLabelVisible(bool Value) {
        if (FEditLabel) FEditLabel->setVisible(Value);
    }
    TKWBoundLabel* EditLabel() const { return FEditLabel; }

    // The control's colour: its background.
    QColor Color() const { return this->palette().color(QPalette::Base); }
    void SetColor(const QColor& Value) {
        QPalette p = this->palette();
        p.setColor(QPalette::Base, Value);
        this->setPalette(p);
    }
    bool TabStop() const { return (this->focusPolicy() & Qt::TabFocus) != 0; }
    void SetTabStop(bool Value) {
        const int policy = this->focusPolicy();
        this->setFocusPolicy(Qt::FocusPolicy(Value ? (policy | Qt::TabFocus) : (policy & ~Qt::TabFocus)));
    }

    // Places the control, then its label.
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
        this->setGeometry(ALeft, ATop, AWidth, AHeight);
        SetLabelPosition(FLabelPosition);
    }

    void SetupInternalLabel() {
        if (FEditLabel) return;
        auto* label = new TKWBoundLabel(this);
        FEditLabel = label;
        FLabelWatch = QObject::connect(label, &QObject::destroyed, this,
                                       [this, label] { Notification(label, opRemove); });
        label->SetFocusControl(this);
        SetLabelCaption(this->objectName());
    }

    void setVisible(bool visible) override {
        Base::setVisible(visible);
        if (FEditLabel) FEditLabel->setVisible(!this->isHidden());
    }

protected:
    explicit TKWLabelledControl(QWidget* AOwner) : Base(AOwner) {
        FColorOnEnter = FBackColor = Color();  // until set, ColorOnEnter follows Color
        FLabelPosition = lpAbove;
        FLabelSpacing = 3;
        SetupInternalLabel();
        FEditLabel->setVisible(true);
        QObject::connect(this, &QObject::objectNameChanged, this, [this](const QString& name) {
            if (FEditLabel && TrimControlChars(FEditLabel->Caption()).isEmpty()) SetLabelCaption(name);
        });
        // The toolkit gave the control its parent before this object existed.
        if (this->parentWidget()) ParentChanged();
    }

    // Whether the member shows the focus colour on entering (and gives the
    // noted colour back on leaving).
    virtual bool FocusColourCondition() const { return TabStop() && !ReadOnlyState(); }
    virtual bool ReadOnlyState() const { return false; }
    // Runs after the focus colour was shown on entering.
    virtual void AfterFocusColour() {}
    // The toolkit's own handling of entering and leaving: the events.
    virtual void PlatformEnter() {
        if (OnEnter) OnEnter(this);
    }
    virtual void PlatformExit() {
        if (OnExit) OnExit(this);
    }
    // Leaving: colour back, the exit event, then AfterExit. The combo boxes
    // order it otherwise.
    virtual void ExitSequence() {
        GiveColourBack();
        PlatformExit();
        AfterExit();
    }
    virtual void AfterExit() {}

    void EnterSequence() {
        PlatformEnter();
        if (FocusColourCondition()) {
            FBackColor = Color();
            if (FColorOnEnterSet) {
                FBackPalette = this->palette();
                FColourShown = true;
                SetColor(FColorOnEnter);
            }
            AfterFocusColour();
        }
    }

    // Leaving: the colour noted on entering comes back. The palette as it was
    // is given back, so a colour the control took from its parent is taken
    // from the parent again rather than fixed.
    void GiveColourBack() {
        if (!FColourShown) return;
        FColourShown = false;
        this->setPalette(FBackPalette);
    }

    virtual void Notification(QObject* AComponent, TOperation Operation) {
        if (Operation == opRemove && AComponent == FEditLabel) FEditLabel = nullptr;
    }

    // The label moves to the new parent and is shown again, unless the
    // toolkit hid the control on the move (a shown control is hidden until
    // shown again); it then comes back with the control.
    void ParentChanged() {
        if (!FEditLabel) return;
        FEditLabel->setParent(this->parentWidget());
        FEditLabel->setVisible(!this->isHidden());
        SetLabelPosition(FLabelPosition);
    }

    bool event(QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            quint16 key = VirtualKeyOf(*k);
            FLastKeyPress = QChar(key);
            if (OnKeyDown) {
                if (!Guarded([&] { OnKeyDown(this, key, k->modifiers()); })) return true;
                if (key == 0) {
                    e->accept();
                    return true;
                }
            }
        } else if (e->type() == QEvent::ParentChange) {
            const bool r = Base::event(e);
            ParentChanged();
            return r;
        }
        return Base::event(e);
    }

    void changeEvent(QEvent* e) override {
        Base::changeEvent(e);
        if (!FEditLabel) return;
        switch (e->type()) {
        case QEvent::EnabledChange:
            FEditLabel->setEnabled(!this->testAttribute(Qt::WA_ForceDisabled));
            break;
        case QEvent::LayoutDirectionChange:
            FEditLabel->setLayoutDirection(this->layoutDirection());
            break;
        default:
            break;
        }
    }

    void moveEvent(QMoveEvent* e) override {
        Base::moveEvent(e);
        SetLabelPosition(FLabelPosition);
    }
    void resizeEvent(QResizeEvent* e) override {
        Base::resizeEvent(e);
        SetLabelPosition(FLabelPosition);
    }

    // Leaving the window or opening a pop-up is not leaving the control.
    static bool StaysInside(Qt::FocusReason reason) {
        return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
    }

    void focusInEvent(QFocusEvent* e) override {
        Base::focusInEvent(e);
        if (FEntered) return;
        FEntered = true;
        Guarded([this] { EnterSequence(); });
    }

    void focusOutEvent(QFocusEvent* e) override {
        Base::focusOutEvent(e);
        if (!FEntered || StaysInside(e->reason())) return;
        FEntered = false;
        Guarded([this] { ExitSequence(); });
    }

    // What escapes a handler goes to the application's error handler and
    // ends the handling, as a raised error does.
    template <class F>
    static bool Guarded(F&& f) {
        try {
            f();
            return true;
        } catch (const std::exception& ex) {
            kw::platform::ui::ShowException(ex);
            return false;
        }
    }

    QColor FBackColor;
    QColor FColorOnEnter;
    QChar FLastKeyPress;
    TKWBoundLabel* FEditLabel = nullptr;
    TLabelPosition FLabelPosition = lpAbove;
    int FLabelSpacing = 3;

private:
    bool FEntered = false;
    bool FColorOnEnterSet = false;
    bool FColourShown = false;  // the focus colour is shown in place of FBackPalette
    QPalette FBackPalette;
    QMetaObject::Connection FLabelWatch;
};

}  // namespace kw::controls
