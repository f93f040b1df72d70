/*
 * Keeps a caption and mirrors it into the inner label, using the object name while the caption is
 * blank.
 */
#include "controls/KWCustomBevel.h"

namespace kw::controls {

TKWCustomBevel::TKWCustomBevel(QWidget* AOwner) : TKWLabelledBevel<QLabel>(AOwner) {
    // Called here because a virtual call made in the base constructor would not reach this class's
    // override.
    InitInnerLabel();
    SetShape(bsFrame);
    SetStyle(bsRaised);
}

void TKWCustomBevel::SetCaption(const QString& Value) {
    FCaption = Value;
    if (FLabelInternal) FLabelInternal->setText(Value);
}

void TKWCustomBevel::InitInnerLabel() { SetCaption(objectName()); }

void TKWCustomBevel::NameChanged(const QString& name) {
    TKWLabelledBevel<QLabel>::NameChanged(name);
    // Once the caption is non-blank, even from an earlier name, later renames leave it alone.
    if (TrimControlChars(FCaption).isEmpty()) SetCaption(name);
}

}  // namespace kw::controls
