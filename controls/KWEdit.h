#pragma once
// The published form of the labelled edit: the properties of TKWCustomEdit.

#include "controls/KWCustomEdit.h"

namespace kw::controls {

class TKWEdit : public TKWCustomEdit {
    Q_OBJECT
public:
    explicit TKWEdit(QWidget* AOwner = nullptr) : TKWCustomEdit(AOwner) {}
};

}  // namespace kw::controls
