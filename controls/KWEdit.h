#pragma once
// The published form of the labelled edit: the properties of TKWCustomEdit.

#include "controls/KWCustomEdit.h"

class TKWEdit : public TKWCustomEdit {
    Q_OBJECT
public:
    explicit TKWEdit(QWidget* AOwner = nullptr) : TKWCustomEdit(AOwner) {}
};
