#pragma once
// A labelled bevel whose inner label shows a field of a data source's data
// set, following its current record. A lowered box, 121 by 21, with its
// caption label on its left.

#include "controls/DataAwareWidgets.h"
#include "controls/KWLabelledBevel.h"

namespace kw::controls {

class TKWDBCustomBevel : public TKWLabelledBevel<DataAwareLabel> {
    Q_OBJECT
    KW_LABELLED_BEVEL_PROPERTIES
    Q_PROPERTY(kw::platform::data::DataSource* DataSource READ DataSource WRITE SetDataSource)
    Q_PROPERTY(QString DataField READ DataField WRITE SetDataField)
public:
    explicit TKWDBCustomBevel(QWidget* AOwner = nullptr);

    platform::data::DataSource* DataSource() const { return FLabelInternal ? FLabelInternal->DataSource() : nullptr; }
    void SetDataSource(platform::data::DataSource* Value) {
        if (FLabelInternal) FLabelInternal->SetDataSource(Value);
    }
    QString DataField() const { return FLabelInternal ? FLabelInternal->DataField() : QString(); }
    void SetDataField(const QString& Value) {
        if (FLabelInternal) FLabelInternal->SetDataField(Value);
    }
    platform::data::Field* Field() const { return FLabelInternal ? FLabelInternal->Field() : nullptr; }
};

}  // namespace kw::controls
