#pragma once
// A labelled bevel whose inner label shows a fixed caption. Framed and
// raised, 121 by 21, with its caption label on its left.

#include "controls/KWLabelledBevel.h"

namespace kw::controls {

class TKWCustomBevel : public TKWLabelledBevel<QLabel> {
    Q_OBJECT
    KW_LABELLED_BEVEL_PROPERTIES
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
public:
    explicit TKWCustomBevel(QWidget* AOwner = nullptr);

    QString Caption() const { return FCaption; }
    void SetCaption(const QString& Value);

protected:
    void InitInnerLabel() override;
    void NameChanged(const QString& name) override;

private:
    QString FCaption;
};

}  // namespace kw::controls
