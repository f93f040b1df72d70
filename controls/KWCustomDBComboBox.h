#pragma once
// The labelled data-aware combo box. Leaving it raises OnBeforExit, then
// writes pending input to the field and raises the exit event, then gives the
// colour back; its text is not changed.

#include "controls/DataAwareWidgets.h"
#include "controls/KWLabelledControl.h"

namespace kw::controls {

class TKWCustomDBComboBox : public TKWLabelledControl<DataAwareComboBox> {
    Q_OBJECT
    KW_LABELLED_CONTROL_PROPERTIES
public:
    explicit TKWCustomDBComboBox(QWidget* AOwner = nullptr);

    QString Text() const { return currentText(); }

    TNotifyEvent OnBeforExit;

protected:
    bool ReadOnlyState() const override { return ReadOnly(); }
    void PlatformExit() override;
    void ExitSequence() override;
};

}  // namespace kw::controls
