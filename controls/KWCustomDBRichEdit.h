#pragma once
// The labelled data-aware rich edit; when left, its text is replaced by the
// plain text cleaned of accents. The cleaning is not the user's input: the
// field gets it when the record is written only if the data set was already
// being edited or inserted; a browsed record stays as it is.

#include "controls/DataAwareWidgets.h"
#include "controls/KWLabelledControl.h"

namespace kw::controls {

class TKWCustomDBRichEdit : public TKWLabelledControl<DataAwareTextEdit> {
    Q_OBJECT
    KW_LABELLED_CONTROL_PROPERTIES
public:
    explicit TKWCustomDBRichEdit(QWidget* AOwner = nullptr);

    QString Text() const { return toPlainText(); }

protected:
    bool ReadOnlyState() const override { return ReadOnly(); }
    void PlatformExit() override;
    void AfterExit() override;
};

}  // namespace kw::controls
