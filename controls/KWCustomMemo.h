#pragma once
// The labelled memo: multi-line plain text, cleaned of accents when left.

#include "controls/KWLabelledControl.h"

#include <QPlainTextEdit>

namespace kw::controls {

class TKWCustomMemo : public TKWLabelledControl<QPlainTextEdit> {
    Q_OBJECT
    KW_LABELLED_CONTROL_PROPERTIES
public:
    explicit TKWCustomMemo(QWidget* AOwner = nullptr);

    QString Text() const { return toPlainText(); }
    void SetText(const QString& Value) { setPlainText(Value); }
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool Value) { setReadOnly(Value); }

protected:
    bool ReadOnlyState() const override { return isReadOnly(); }
    void AfterExit() override;
};

}  // namespace kw::controls
