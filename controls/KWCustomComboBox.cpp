/*
 * Sets up an editable combo box and its order of steps on leaving.
 */
#include "controls/KWCustomComboBox.h"

namespace kw::controls {

TKWCustomComboBox::TKWCustomComboBox(QWidget* AOwner) : TKWLabelledControl<QComboBox>(AOwner) {
    setEditable(true);
}

void TKWCustomComboBox::ExitSequence() {
    // The test is needed because calling an empty std::function throws.
    if (OnBeforExit) OnBeforExit(this);
    PlatformExit();
    GiveColourBack();
}

}  // namespace kw::controls
