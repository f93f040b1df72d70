/*
 * Relays a data set's signals through a DataSource to the links, each of which keeps a pointer to
 * its field. State changes make a link look its field up again, data changes make it call
 * OnDataChange, and updatingRecord makes it write pending input before the post goes on.
 */
#include "platform/data/DataSource.h"

namespace kw::platform::data {

DataSource::DataSource(QObject* parent) : QObject(parent) {}

void DataSource::SetDataSet(DataSet* dataSet) {
    if (dataSet_ == dataSet) return;
    // Cut first, so the former data set can no longer signal through this source. Disconnecting an
    // empty connection does nothing.
    for (auto& c : connections_) disconnect(c);
    dataSet_ = dataSet;
    if (dataSet) {
        connections_[0] = connect(dataSet, &DataSet::dataChanged, this, &DataSource::dataChanged);
        connections_[1] = connect(dataSet, &DataSet::stateChanged, this, &DataSource::stateChanged);
        connections_[2] = connect(dataSet, &DataSet::updatingRecord, this, &DataSource::updatingRecord);
        // A data set destroyed under us leaves the source empty.
        connections_[3] = connect(dataSet, &QObject::destroyed, this, [this] { emit stateChanged(); });
    }
    emit stateChanged();
}

FieldDataLink::FieldDataLink(QObject* parent) : QObject(parent) {}

void FieldDataLink::SetDataSource(DataSource* source) {
    if (source_ == source) return;
    for (auto& c : connections_) disconnect(c);
    source_ = source;
    if (source) {
        connections_[0] = connect(source, &DataSource::dataChanged, this, [this](Field* field) {
            // Passes whole-record changes and changes to the bound field; showing the stored value
            // again discards the pending mark.
            if (field && field != field_) return;
            modified_ = false;
            if (OnDataChange) OnDataChange();
        });
        connections_[1] = connect(source, &DataSource::stateChanged, this, [this] { Resolve(); });
        connections_[2] = connect(source, &DataSource::updatingRecord, this, [this] { UpdateRecord(); });
        connections_[3] = connect(source, &QObject::destroyed, this, [this] {
            field_ = nullptr;
            if (OnDataChange) OnDataChange();
        });
    }
    Resolve();
}

void FieldDataLink::SetFieldName(const QString& name) {
    if (fieldName_ == name) return;
    fieldName_ = name;
    Resolve();
}

void FieldDataLink::Resolve() {
    Field* field = nullptr;
    if (Active() && !fieldName_.isEmpty()) field = source_->Dataset()->FindField(fieldName_);
    const bool changed = field != field_;
    field_ = field;
    // Entering edit state also lands here with the same field. Skipping the callback then keeps
    // input the control has pending; without a field it runs each time, so the control can clear
    // itself.
    if (changed || !field) {
        modified_ = false;
        if (OnDataChange) OnDataChange();
    }
}

bool FieldDataLink::Editing() const {
    if (!Active()) return false;
    const DataSetState s = source_->Dataset()->State();
    return s == DataSetState::Edit || s == DataSetState::Insert;
}

bool FieldDataLink::Edit() {
    if (!field_ || readOnly_) return false;
    if (Editing()) return true;
    DataSet* ds = source_->Dataset();
    if (!source_->AutoEdit() || !ds->CanModify()) return false;
    ds->Edit();
    // Asks the state again instead of assuming that the call took effect.
    return Editing();
}

void FieldDataLink::Reset() {
    modified_ = false;
    if (OnDataChange) OnDataChange();
}

void FieldDataLink::UpdateRecord() {
    if (!modified_) return;
    // Writing the field comes back as dataChanged, which already clears the mark; the line below
    // covers a callback that wrote nothing.
    if (field_ && OnUpdateData) OnUpdateData();
    modified_ = false;
}

}  // namespace kw::platform::data
