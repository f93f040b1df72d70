#pragma once
// Toolkit controls bound to a field of a data source: they show the field of
// the data set's current record, follow the record, put the data set in edit
// state when the user changes them, and write their input back to the field
// when UpdateRecord is called (by the control that hosts them on leaving) or
// when the data set posts.

#include "platform/data/DataSource.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace kw::controls {

// The binding every data-aware control carries.
class DataAwareBinding {
public:
    platform::data::DataSource* DataSource() const { return FDataLink->Source(); }
    void SetDataSource(platform::data::DataSource* Value) { FDataLink->SetDataSource(Value); }
    QString DataField() const { return FDataLink->FieldName(); }
    void SetDataField(const QString& Value) { FDataLink->SetFieldName(Value); }
    platform::data::Field* Field() const { return FDataLink->GetField(); }
    platform::data::FieldDataLink* DataLink() const { return FDataLink; }
    // Writes the control's pending input to the field.
    void UpdateRecord() { FDataLink->UpdateRecord(); }

protected:
    explicit DataAwareBinding(QObject* control) : FDataLink(new platform::data::FieldDataLink(control)) {}
    ~DataAwareBinding() = default;
    // The user changed the control: edit state, or the field's value again.
    void UserChanged();
    QString FieldText() const { return Field() ? Field()->Text() : QString(); }

    platform::data::FieldDataLink* FDataLink;
};

class DataAwareLineEdit : public QLineEdit, public DataAwareBinding {
    Q_OBJECT
public:
    explicit DataAwareLineEdit(QWidget* parent = nullptr);
    bool ReadOnly() const { return FDataLink->ReadOnly(); }
    void SetReadOnly(bool Value);
};

class DataAwarePlainTextEdit : public QPlainTextEdit, public DataAwareBinding {
    Q_OBJECT
public:
    explicit DataAwarePlainTextEdit(QWidget* parent = nullptr);
    bool ReadOnly() const { return FDataLink->ReadOnly(); }
    void SetReadOnly(bool Value);

private:
    bool FLoading = false;
};

class DataAwareTextEdit : public QTextEdit, public DataAwareBinding {
    Q_OBJECT
public:
    explicit DataAwareTextEdit(QWidget* parent = nullptr);
    bool ReadOnly() const { return FDataLink->ReadOnly(); }
    void SetReadOnly(bool Value);
    // The field holds plain text rather than rich text (HTML).
    bool PlainText() const { return FPlainText; }
    void SetPlainText(bool Value) { FPlainText = Value; }
    // Replaces the text by program, not as the user's input: the data set is
    // not put in edit state. Only when it is already being edited, and the
    // control may write, the new text is pending input for the field.
    void ReplacePlainText(const QString& Value);

private:
    bool FLoading = false;
    bool FPlainText = false;
};

class DataAwareComboBox : public QComboBox, public DataAwareBinding {
    Q_OBJECT
public:
    explicit DataAwareComboBox(QWidget* parent = nullptr);
    bool ReadOnly() const { return FDataLink->ReadOnly(); }
    void SetReadOnly(bool Value);
    void showPopup() override;
};

// A label showing the field's text.
class DataAwareLabel : public QLabel, public DataAwareBinding {
    Q_OBJECT
public:
    explicit DataAwareLabel(QWidget* parent = nullptr);
};

}  // namespace kw::controls
