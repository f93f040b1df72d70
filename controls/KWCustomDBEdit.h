#pragma once
// The labelled data-aware edit. The focus colour depends on its read-only
// state alone; when left while its data set is edited or inserted, the
// field's text loses its accents.

#include "controls/DataAwareWidgets.h"
#include "controls/KWLabelledControl.h"

namespace kw::controls {

class TKWCustomDBEdit : public TKWLabelledControl<DataAwareLineEdit> {
    Q_OBJECT
    KW_LABELLED_CONTROL_PROPERTIES
public:
    explicit TKWCustomDBEdit(QWidget* AOwner = nullptr);

    QString Text() const { return text(); }

protected:
    bool FocusColourCondition() const override { return !ReadOnly(); }
    bool ReadOnlyState() const override { return ReadOnly(); }
    void PlatformExit() override;
    void AfterExit() override;
};

}  // namespace kw::controls
