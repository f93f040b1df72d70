#pragma once
// The published form of the labelled edit.

#include "controls/KWCustomEdit.h"

class TKWEdit : public TKWCustomEdit {
    Q_OBJECT
    Q_PROPERTY(KWComponentTypes::TLabelPosition LabelPosition READ LabelPosition WRITE SetLabelPosition)
    Q_PROPERTY(int LabelSpacing READ LabelSpacing WRITE SetLabelSpacing)
    Q_PROPERTY(QColor ColorOnEnter READ ColorOnEnter WRITE SetColorOnEnter)
    Q_PROPERTY(QChar LastKeyPress READ LastKeyPress)
    Q_PROPERTY(QString LabelCaption READ LabelCaption WRITE SetLabelCaption)
    Q_PROPERTY(bool LabelVisible READ LabelVisible WRITE SetLabelVisible)
public:
    explicit TKWEdit(QWidget* AOwner = nullptr) : TKWCustomEdit(AOwner) {}
};
