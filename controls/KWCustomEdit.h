#pragma once
// The labelled edit: a line edit with its caption label, the focus colour,
// and the text cleaned of accents when the edit is left.

#include "controls/KWLabelledControl.h"

#include <QLineEdit>
#include <memory>

class QProxyStyle;

namespace kw::controls {

class TKWCustomEdit : public TKWLabelledControl<QLineEdit> {
    Q_OBJECT
    KW_LABELLED_CONTROL_PROPERTIES
public:
    explicit TKWCustomEdit(QWidget* AOwner = nullptr);
    ~TKWCustomEdit() override;

    QString Text() const { return text(); }
    void SetText(const QString& Value) { setText(Value); }
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool Value) { setReadOnly(Value); }
    // The character shown for each typed one; a null character shows the text.
    QChar PasswordChar() const { return FPasswordChar; }
    void SetPasswordChar(QChar Value);

protected:
    bool ReadOnlyState() const override { return isReadOnly(); }
    void AfterExit() override;

private:
    QChar FPasswordChar;
    std::unique_ptr<QProxyStyle> FPasswordStyle;
};

}  // namespace kw::controls
