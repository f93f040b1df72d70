#pragma once
// A data set: a cursor over rows of typed fields, with browse, edit and insert
// states. The base class keeps the cursor, the edit buffer and the fields; a
// provider subclass supplies the rows (MemoryDataSet keeps them in memory; a
// data set fed by a database statement plugs in the same way, declaring its
// fields when opened and answering the row hooks below).

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>
#include <memory>
#include <vector>

namespace kw::platform::data {

enum class FieldType {
    Unknown,
    String,
    FixedChar,
    WideString,
    FixedWideChar,
    Memo,
    WideMemo,
    SmallInt,
    Integer,
    LargeInt,
    Boolean,
    Float,
    Date,
    Time,
    DateTime,
    Blob,
};

enum class DataSetState { Inactive, Browse, Edit, Insert };

class DataSet;

class Field {
public:
    const QString& FieldName() const { return name_; }
    FieldType DataType() const { return type_; }
    int Size() const { return size_; }
    int Index() const { return index_; }
    DataSet* Owner() const { return dataSet_; }

    // The value in the current record (the edit buffer while editing or
    // inserting); null on a closed or empty data set.
    QVariant Value() const;
    bool IsNull() const;
    // The value as text: empty for null, "True"/"False" for booleans, ISO
    // form for dates and times, the characters of a string or memo.
    QString Text() const;

    // Writing needs the data set in edit or insert state (EDatabaseError
    // otherwise). SetText converts by the field's type (EConvertError when
    // the text does not fit it); an empty text makes a non-text field null;
    // a sized string field keeps at most Size characters.
    void SetValue(const QVariant& value);
    void SetText(const QString& text);
    void Clear() { SetValue(QVariant()); }

private:
    friend class DataSet;
    Field(DataSet* dataSet, int index, const QString& name, FieldType type, int size)
        : dataSet_(dataSet), index_(index), name_(name), type_(type), size_(size) {}

    DataSet* dataSet_;
    int index_;
    QString name_;
    FieldType type_;
    int size_;
};

bool IsTextFieldType(FieldType type);

class DataSet : public QObject {
    Q_OBJECT
public:
    explicit DataSet(QObject* parent = nullptr);
    ~DataSet() override;

    // Opening and closing.
    void Open();
    void Close();
    bool Active() const { return state_ != DataSetState::Inactive; }
    void SetActive(bool active) { active ? Open() : Close(); }
    DataSetState State() const { return state_; }

    // Fields of the open (or last opened) data set.
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    Field* Fields(int index) const;
    Field* FindField(const QString& name) const;  // nullptr when absent; name without regard to case
    Field* FieldByName(const QString& name) const;  // EDatabaseError when absent

    // The cursor. RecNo counts from 1; 0 on an empty or closed data set.
    int RecordCount() const;
    int RecNo() const { return Active() && current_ >= 0 ? current_ + 1 : 0; }
    void SetRecNo(int recNo);
    bool IsEmpty() const { return RecordCount() == 0; }
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    void First();
    void Last();
    void Next();
    void Prior();

    // Editing. Moving the cursor posts a pending edit or insert.
    bool CanModify() const { return Active() && InternalCanModify(); }
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void Delete();
    bool Modified() const { return modified_; }

signals:
    // The current record changed as a whole (field == nullptr) or one field of it.
    void dataChanged(kw::platform::data::Field* field);
    // Opened, closed, or entered/left edit or insert.
    void stateChanged();
    // Before a post: whoever holds unsaved input for the record writes it now.
    void updatingRecord();

protected:
    // Provider hooks. InternalOpen declares the fields (AddField) unless they
    // are kept from an earlier opening, and makes the rows readable.
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual int InternalRecordCount() const = 0;
    virtual QVariant InternalValue(int row, int field) const = 0;
    // Writing rows back; a provider that cannot write keeps the defaults.
    virtual bool InternalCanModify() const { return false; }
    virtual void InternalUpdate(int row, const QVector<QVariant>& values);
    virtual void InternalInsert(int row, const QVector<QVariant>& values);
    virtual void InternalDelete(int row);

    Field* AddField(const QString& name, FieldType type, int size = 0);
    void ClearFields();

private:
    friend class Field;
    QVariant CurrentValue(int field) const;
    void SetBufferValue(int field, const QVariant& value);
    void CheckActive() const;
    void CheckBrowseMode();
    void SetState(DataSetState state);
    void BeginInsert(int row);

    std::vector<std::unique_ptr<Field>> fields_;
    DataSetState state_ = DataSetState::Inactive;
    int current_ = -1;
    int previous_ = -1;  // the row to go back to when an insert is cancelled
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
    QVector<QVariant> buffer_;
};

}  // namespace kw::platform::data
