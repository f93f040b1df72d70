#include "controls/KWDBCustomBevel.h"

TKWDBCustomBevel::TKWDBCustomBevel(QWidget* AOwner) : TKWLabelledBevel<DataAwareLabel>(AOwner) {}
