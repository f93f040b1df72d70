#pragma once
// The labelled rich edit: formatted text; when left, its text is replaced by
// the plain text cleaned of accents.

#include "controls/KWLabelledControl.h"

#include <QTextEdit>

namespace kw::controls {

class TKWCustomRichEdit : public TKWLabelledControl<QTextEdit> {
    Q_OBJECT
    KW_LABELLED_CONTROL_PROPERTIES
public:
    explicit TKWCustomRichEdit(QWidget* AOwner = nullptr);

    QString Text() const { return toPlainText(); }
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool Value) { setReadOnly(Value); }

protected:
    bool ReadOnlyState() const override { return isReadOnly(); }
    void AfterExit() override;
};

}  // namespace kw::controls
