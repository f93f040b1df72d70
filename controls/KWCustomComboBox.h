#pragma once
// The labelled combo box. Leaving it raises OnBeforExit, then the exit event,
// then gives the colour back; its text is not changed.

#include "controls/KWLabelledControl.h"

#include <QComboBox>

namespace kw::controls {

class TKWCustomComboBox : public TKWLabelledControl<QComboBox> {
    Q_OBJECT
    KW_LABELLED_CONTROL_PROPERTIES
public:
    // Editable, as a drop-down combo box is.
    explicit TKWCustomComboBox(QWidget* AOwner = nullptr);

    QString Text() const { return currentText(); }
    void SetText(const QString& Value) { setEditText(Value); }

    TNotifyEvent OnBeforExit;

protected:
    // A combo box has no read-only state: the tab stop alone decides.
    bool FocusColourCondition() const override { return TabStop(); }
    void ExitSequence() override;
};

}  // namespace kw::controls
