#pragma once
// Leaving a labelled data-aware control: pending input goes to the field
// before the exit event; the control's text cleaned afterwards reaches the
// field when the data set is being edited or inserted.

#include "controls/KWComponentsMethods.h"
#include "platform/data/DataSource.h"

#include <QMetaObject>
#include <Qt>

namespace kw::controls {

// Sets the bound field's text to itself without accents, when the control has
// a field and its data source's data set is in edit or insert state.
inline void WriteFieldWithoutAccents(kw::platform::data::DataSource* source, kw::platform::data::Field* field) {
    using kw::platform::data::DataSetState;
    if (!field || !source || !source->Dataset()) return;
    const DataSetState state = source->Dataset()->State();
    if (state != DataSetState::Edit && state != DataSetState::Insert) return;
    field->SetText(FieldTextNoAccents(field));
}

// Writes the control's pending input to its field. When the field refuses it
// the error goes on to the caller and the focus comes back to the control, so
// the input can be corrected.
template <class Control>
void UpdateRecordOrStay(Control* control) {
    try {
        control->UpdateRecord();
    } catch (...) {
        QMetaObject::invokeMethod(
            control, [control] { control->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
        throw;
    }
}

}  // namespace kw::controls
