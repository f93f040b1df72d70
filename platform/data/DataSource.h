#pragma once
// The link between data-aware controls and a data set: a DataSource names the
// data set; a FieldDataLink binds one control to one field of it, tells the
// control when to show the field again, and writes the control's pending
// input back when asked (on leaving the control, or before the data set posts).

#include "platform/data/DataSet.h"

#include <QObject>
#include <QPointer>
#include <functional>

namespace kw::platform::data {

class DataSource : public QObject {
    Q_OBJECT
public:
    explicit DataSource(QObject* parent = nullptr);

    DataSet* Dataset() const { return dataSet_; }
    void SetDataSet(DataSet* dataSet);
    // Whether a control's input may put the data set in edit state by itself.
    bool AutoEdit() const { return autoEdit_; }
    void SetAutoEdit(bool value) { autoEdit_ = value; }
    // The data set's state; Inactive without a data set.
    DataSetState State() const { return dataSet_ ? dataSet_->State() : DataSetState::Inactive; }

signals:
    void dataChanged(kw::platform::data::Field* field);
    void stateChanged();
    void updatingRecord();

private:
    QPointer<DataSet> dataSet_;
    bool autoEdit_ = true;
    // To the data set's three signals and its destruction; all cut when the
    // source moves to another data set.
    QMetaObject::Connection connections_[4];
};

class FieldDataLink : public QObject {
    Q_OBJECT
public:
    explicit FieldDataLink(QObject* parent = nullptr);

    DataSource* Source() const { return source_; }
    void SetDataSource(DataSource* source);
    const QString& FieldName() const { return fieldName_; }
    void SetFieldName(const QString& name);
    // The bound field; nullptr without a source, a data set, an open data set
    // or a field of that name.
    Field* GetField() const { return field_; }
    bool Active() const { return source_ && source_->Dataset() && source_->Dataset()->Active(); }

    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }
    // The data set is in edit or insert state.
    bool Editing() const;
    // Asks for edit state so the control may take input; false when it cannot
    // (no field, read-only, data set not modifiable, auto-edit off).
    bool Edit();
    // The control holds input that the field has not got yet.
    void Modified() { modified_ = true; }
    bool IsModified() const { return modified_; }
    void Reset();
    // Writes pending input to the field (through OnUpdateData).
    void UpdateRecord();

    std::function<void()> OnDataChange;   // show the field again
    std::function<void()> OnUpdateData;   // write the control's input to the field

private:
    void Resolve();

    QPointer<DataSource> source_;
    QString fieldName_;
    Field* field_ = nullptr;
    bool readOnly_ = false;
    bool modified_ = false;
    QMetaObject::Connection connections_[4];
};

}  // namespace kw::platform::data
