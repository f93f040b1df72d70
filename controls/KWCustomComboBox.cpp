#include "controls/KWCustomComboBox.h"

TKWCustomComboBox::TKWCustomComboBox(QWidget* AOwner) : TKWLabelledControl<QComboBox>(AOwner) {
    setEditable(true);
}

void TKWCustomComboBox::ExitSequence() {
    if (OnBeforExit) OnBeforExit(this);
    PlatformExit();
    GiveColourBack();
}
