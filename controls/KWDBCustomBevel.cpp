/*
 * Builds the data-aware bevel; the base constructor does the whole set-up.
 */
#include "controls/KWDBCustomBevel.h"

namespace kw::controls {

TKWDBCustomBevel::TKWDBCustomBevel(QWidget* AOwner) : TKWLabelledBevel<DataAwareLabel>(AOwner) {}

}  // namespace kw::controls
