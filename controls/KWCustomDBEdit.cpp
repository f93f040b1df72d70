#include "controls/KWCustomDBEdit.h"

#include "controls/KWDataAwareExit.h"

TKWCustomDBEdit::TKWCustomDBEdit(QWidget* AOwner) : TKWLabelledControl<DataAwareLineEdit>(AOwner) {}

void TKWCustomDBEdit::PlatformExit() {
    UpdateRecordOrStay(this);
    TKWLabelledControl<DataAwareLineEdit>::PlatformExit();
}

void TKWCustomDBEdit::AfterExit() { WriteFieldWithoutAccents(DataSource(), Field()); }
