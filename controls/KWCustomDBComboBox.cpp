/*
 * Adds the field write to the exit steps of the data-aware combo box.
 */
#include "controls/KWCustomDBComboBox.h"

#include "controls/KWDataAwareExit.h"

namespace kw::controls {

TKWCustomDBComboBox::TKWCustomDBComboBox(QWidget* AOwner) : TKWLabelledControl<DataAwareComboBox>(AOwner) {}

void TKWCustomDBComboBox::PlatformExit() {
    // Runs before the base step so that exit handlers find the field already updated.
    UpdateRecordOrStay(this);
    TKWLabelledControl<DataAwareComboBox>::PlatformExit();
}

void TKWCustomDBComboBox::ExitSequence() {
    if (OnBeforExit) OnBeforExit(this);
    PlatformExit();
    GiveColourBack();
}

}  // namespace kw::controls
