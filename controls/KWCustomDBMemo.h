#pragma once
// The labelled data-aware memo; when left while its data set is edited or
// inserted, the field's text loses its accents.

#include "controls/DataAwareWidgets.h"
#include "controls/KWLabelledControl.h"

namespace kw::controls {

class TKWCustomDBMemo : public TKWLabelledControl<DataAwarePlainTextEdit> {
    Q_OBJECT
    KW_LABELLED_CONTROL_PROPERTIES
public:
    explicit TKWCustomDBMemo(QWidget* AOwner = nullptr);

    QString Text() const { return toPlainText(); }

protected:
    bool ReadOnlyState() const override { return ReadOnly(); }
    void PlatformExit() override;
    void AfterExit() override;
};

}  // namespace kw::controls
