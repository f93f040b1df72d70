/*
 * Writes pending input before the exit event, then has accents removed from the field.
 */
#include "controls/KWCustomDBEdit.h"

#include "controls/KWDataAwareExit.h"

namespace kw::controls {

TKWCustomDBEdit::TKWCustomDBEdit(QWidget* AOwner) : TKWLabelledControl<DataAwareLineEdit>(AOwner) {}

void TKWCustomDBEdit::PlatformExit() {
    UpdateRecordOrStay(this);
    TKWLabelledControl<DataAwareLineEdit>::PlatformExit();
}

// Works on the field, not on the widget's text.
void TKWCustomDBEdit::AfterExit() { WriteFieldWithoutAccents(DataSource(), Field()); }

}  // namespace kw::controls
