#pragma once
// The labelled masked edit: a line edit with an input mask; on entering with
// the focus colour the caret goes to the start of the text.

#include "controls/KWLabelledControl.h"

#include <QLineEdit>

namespace kw::controls {

class TKWCustomMaskEdit : public TKWLabelledControl<QLineEdit> {
    Q_OBJECT
    KW_LABELLED_CONTROL_PROPERTIES
public:
    explicit TKWCustomMaskEdit(QWidget* AOwner = nullptr);

    // The input mask, in the toolkit's notation.
    QString EditMask() const { return inputMask(); }
    void SetEditMask(const QString& Value) { setInputMask(Value); }
    QString Text() const { return text(); }
    void SetText(const QString& Value) { setText(Value); }
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool Value) { setReadOnly(Value); }

protected:
    bool ReadOnlyState() const override { return isReadOnly(); }
    void AfterFocusColour() override;
    void AfterExit() override;
};

}  // namespace kw::controls
