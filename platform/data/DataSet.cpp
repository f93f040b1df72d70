/*
 * Moves a cursor over rows that a subclass supplies and routes field reads and writes through one
 * edit buffer. Browsing reads come from the row hooks; in edit or insert state they come from
 * buffer_, which Post hands back to the hooks and Cancel drops. Rows are numbered from 0 inside,
 * with -1 for no current row. Cursor moves and inserts go through CheckBrowseMode, so a pending
 * record is posted before the cursor leaves it. Signals go out after cursor, buffer and state are
 * set, since listeners read the data set from their handlers.
 */
#include "platform/data/DataSet.h"

#include "platform/errors/Errors.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

namespace kw::platform::data {

namespace {

const QString kNotEditing = QStringLiteral("O conjunto de dados não está em modo de edição ou inserção");
const QString kClosed = QStringLiteral("Operação não permitida com o conjunto de dados fechado");
const QString kReadOnly = QStringLiteral("O conjunto de dados não pode ser modificado");

bool IsIntegerType(FieldType t) {
    return t == FieldType::SmallInt || t == FieldType::Integer || t == FieldType::LargeInt;
}

}  // namespace

bool IsTextFieldType(FieldType type) {
    return type == FieldType::String || type == FieldType::FixedChar || type == FieldType::WideString ||
           type == FieldType::FixedWideChar;
}

// ---------------------------------------------------------------- Field

QVariant Field::Value() const { return dataSet_->CurrentValue(index_); }

bool Field::IsNull() const { return Value().isNull(); }

// Booleans and ISO dates use fixed forms that SetText reads back whatever the user's locale.
QString Field::Text() const {
    const QVariant v = Value();
    if (v.isNull()) return QString();
    switch (type_) {
    case FieldType::Boolean:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case FieldType::Float:
        // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 shows as 0.3, not
        // 0.30000000000000004.
        return QString::number(v.toDouble(), 'g', 15);
    case FieldType::Date:
        return v.toDate().toString(Qt::ISODate);
    case FieldType::Time:
        return v.toTime().toString(Qt::ISODate);
    case FieldType::DateTime:
        return v.toDateTime().toString(Qt::ISODate);
    case FieldType::Blob:
        // Latin-1 maps each byte to one character, so SetText can turn the text back into the same
        // bytes.
        return QString::fromLatin1(v.toByteArray());
    default:
        return v.toString();
    }
}

void Field::SetValue(const QVariant& value) { dataSet_->SetBufferValue(index_, value); }

// Conversion comes before SetValue, so a text that fails to convert throws and leaves the buffer
// as it was.
void Field::SetText(const QString& text) {
    const auto invalid = [&](const char* what) {
        return EConvertError(QStringLiteral("'%1' não é um valor %2 válido").arg(text, QString::fromUtf8(what)));
    };
    // Text and memo types return here, before the trimming below: their blanks are kept, and an
    // empty text stays an empty string instead of becoming null.
    if (IsTextFieldType(type_) || type_ == FieldType::Memo || type_ == FieldType::WideMemo ||
        type_ == FieldType::Unknown) {
        QString s = text;
        // Size 0 means no limit, and memos are not cut. With size 5, "abcdefg" is stored as
        // "abcde".
        if (IsTextFieldType(type_) && size_ > 0 && s.size() > size_) s.truncate(size_);
        SetValue(s);
        return;
    }
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        SetValue(QVariant());
        return;
    }
    bool ok = false;
    if (IsIntegerType(type_)) {
        const qlonglong n = t.toLongLong(&ok);
        if (!ok) throw invalid("inteiro");
        SetValue(n);
    } else if (type_ == FieldType::Float) {
        // The C form, with a decimal point, is tried first, so a text that both locales accept is
        // read by the C rules; the default locale is the fallback.
        double d = QLocale::c().toDouble(t, &ok);
        if (!ok) d = QLocale().toDouble(t, &ok);
        if (!ok) throw invalid("de ponto flutuante");
        SetValue(d);
    } else if (type_ == FieldType::Boolean) {
        if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) SetValue(true);
        else if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) SetValue(false);
        else throw invalid("lógico");
    } else if (type_ == FieldType::Date) {
        const QDate d = QDate::fromString(t, Qt::ISODate);
        if (!d.isValid()) throw invalid("de data");
        SetValue(d);
    } else if (type_ == FieldType::Time) {
        const QTime d = QTime::fromString(t, Qt::ISODate);
        if (!d.isValid()) throw invalid("de hora");
        SetValue(d);
    } else if (type_ == FieldType::DateTime) {
        const QDateTime d = QDateTime::fromString(t, Qt::ISODate);
        if (!d.isValid()) throw invalid("de data e hora");
        SetValue(d);
    } else {  // Blob
        // Takes the untrimmed text, so outer blanks reach the bytes; a text of blanks alone has
        // already become null above.
        SetValue(text.toLatin1());
    }
}

// ---------------------------------------------------------------- DataSet

DataSet::DataSet(QObject* parent) : QObject(parent) {}

DataSet::~DataSet() = default;

Field* DataSet::AddField(const QString& name, FieldType type, int size) {
    // FieldCount() is read before the new field is stored, so it gives that field's own index. The
    // constructor is private to Field's friends, which rules out std::make_unique here.
    fields_.push_back(std::unique_ptr<Field>(new Field(this, FieldCount(), name, type, size)));
    return fields_.back().get();
}

// Destroys the Field objects, so pointers handed out earlier must not be used afterwards.
void DataSet::ClearFields() { fields_.clear(); }

Field* DataSet::Fields(int index) const {
    return index >= 0 && index < FieldCount() ? fields_[static_cast<size_t>(index)].get() : nullptr;
}

Field* DataSet::FindField(const QString& name) const {
    for (const auto& f : fields_)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0) return f.get();
    return nullptr;
}

Field* DataSet::FieldByName(const QString& name) const {
    if (Field* f = FindField(name)) return f;
    throw EDatabaseError(QStringLiteral("Campo '%1' não encontrado").arg(name));
}

void DataSet::CheckActive() const {
    if (!Active()) throw EDatabaseError(kClosed);
}

// Emits only on a real change, so setting the same state twice does not notify listeners again.
void DataSet::SetState(DataSetState state) {
    if (state_ == state) return;
    state_ = state;
    emit stateChanged();
}

void DataSet::Open() {
    if (Active()) return;
    // The fields must exist before SetState announces the opening, because listeners look them up
    // by name in their handlers. If this throws, the data set stays inactive.
    InternalOpen();
    const int count = InternalRecordCount();
    current_ = count > 0 ? 0 : -1;
    bof_ = true;
    eof_ = count == 0;
    modified_ = false;
    SetState(DataSetState::Browse);
    emit dataChanged(nullptr);
}

void DataSet::Close() {
    if (!Active()) return;
    buffer_.clear();
    current_ = -1;
    bof_ = eof_ = true;
    modified_ = false;
    // Announced before InternalClose, so listeners can let go of their fields before the provider
    // releases anything.
    SetState(DataSetState::Inactive);
    InternalClose();
    emit dataChanged(nullptr);
}

int DataSet::RecordCount() const { return Active() ? InternalRecordCount() : 0; }

QVariant DataSet::CurrentValue(int field) const {
    // The buffer comes before the row check because a record being inserted has no stored row yet.
    // An index outside the buffer gives a null value.
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) return buffer_.value(field);
    if (!Active() || current_ < 0 || current_ >= InternalRecordCount()) return QVariant();
    return InternalValue(current_, field);
}

void DataSet::SetBufferValue(int field, const QVariant& value) {
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) throw EDatabaseError(kNotEditing);
    // An index outside the buffer is ignored without an error.
    if (field < 0 || field >= buffer_.size()) return;
    buffer_[field] = value;
    modified_ = true;
    // Naming the field lets listeners bound to other fields skip the refresh; a null pointer would
    // mean the whole record.
    emit dataChanged(Fields(field));
}

// If Post throws, the exception passes through the caller, so the cursor stays on the record still
// being edited.
void DataSet::CheckBrowseMode() {
    CheckActive();
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) Post();
}

void DataSet::SetRecNo(int recNo) {
    CheckBrowseMode();
    const int count = InternalRecordCount();
    if (count == 0) return;
    // Turns the 1-based number into a row and clamps it: with 5 rows, 9 becomes row 4 and 0
    // becomes row 0.
    current_ = qBound(0, recNo - 1, count - 1);
    bof_ = eof_ = false;
    emit dataChanged(nullptr);
}

void DataSet::First() {
    CheckBrowseMode();
    const int count = InternalRecordCount();
    current_ = count > 0 ? 0 : -1;
    bof_ = true;
    eof_ = count == 0;
    emit dataChanged(nullptr);
}

void DataSet::Last() {
    CheckBrowseMode();
    const int count = InternalRecordCount();
    // On an empty data set this gives -1, the mark for no current row.
    current_ = count - 1;
    eof_ = true;
    bof_ = count == 0;
    emit dataChanged(nullptr);
}

void DataSet::Next() {
    CheckBrowseMode();
    if (current_ + 1 < InternalRecordCount()) {
        ++current_;
        bof_ = eof_ = false;
        emit dataChanged(nullptr);
    } else {
        // At the last row the cursor stays put and only the flag changes, without a signal. A loop
        // that runs until Eof therefore visits the last row before it ends.
        eof_ = true;
    }
}

void DataSet::Prior() {
    CheckBrowseMode();
    if (current_ > 0) {
        --current_;
        bof_ = eof_ = false;
        emit dataChanged(nullptr);
    } else {
        bof_ = true;
    }
}

void DataSet::Edit() {
    CheckActive();
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) return;
    if (!InternalCanModify()) throw EDatabaseError(kReadOnly);
    // Without a current row there is nothing to copy, so editing an empty data set starts an
    // insert.
    if (current_ < 0) {
        Insert();
        return;
    }
    buffer_.resize(FieldCount());
    // Works on a copy of the row, so Cancel has nothing to undo in the provider.
    for (int i = 0; i < FieldCount(); ++i) buffer_[i] = InternalValue(current_, i);
    modified_ = false;
    SetState(DataSetState::Edit);
}

void DataSet::BeginInsert(int row) {
    // Posts a pending record first, so previous_ below is taken from a settled cursor.
    CheckBrowseMode();
    if (!InternalCanModify()) throw EDatabaseError(kReadOnly);
    previous_ = current_;
    current_ = row;
    buffer_ = QVector<QVariant>(FieldCount());
    modified_ = false;
    SetState(DataSetState::Insert);
    emit dataChanged(nullptr);
}

void DataSet::Insert() { BeginInsert(current_ < 0 ? 0 : current_); }

void DataSet::Append() { BeginInsert(InternalRecordCount()); }

void DataSet::Post() {
    CheckActive();
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) return;
    // Must come before the hooks below: handlers may still write to buffer_, and what they write
    // goes into this post.
    emit updatingRecord();
    if (state_ == DataSetState::Edit) {
        // When a hook throws, the lines below are skipped: state and buffer survive, and the
        // record can be corrected or cancelled.
        InternalUpdate(current_, buffer_);
    } else {
        InternalInsert(current_, buffer_);
        bof_ = eof_ = false;
    }
    buffer_.clear();
    modified_ = false;
    SetState(DataSetState::Browse);
    emit dataChanged(nullptr);
}

void DataSet::Cancel() {
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) return;
    // An insert moved the cursor to its new row, so it goes back: from row 2, an append to 5 rows
    // sets 5 and cancelling restores 2. An edit never moved it.
    if (state_ == DataSetState::Insert) current_ = previous_;
    buffer_.clear();
    modified_ = false;
    SetState(DataSetState::Browse);
    emit dataChanged(nullptr);
}

void DataSet::Delete() {
    CheckActive();
    // A record being inserted is not stored yet, so deleting it amounts to cancelling.
    if (state_ == DataSetState::Insert) {
        Cancel();
        return;
    }
    if (current_ < 0) throw EDatabaseError(QStringLiteral("Não há registro para excluir"));
    if (!InternalCanModify()) throw EDatabaseError(kReadOnly);
    InternalDelete(current_);
    // Changes pending from an edit are dropped, not posted, as their row is gone.
    buffer_.clear();
    SetState(DataSetState::Browse);
    const int count = InternalRecordCount();
    // The following row slides into the deleted one's place, so the cursor moves only when the
    // last row went: deleting row 2 of 3 leaves count 2 and cursor 1. Deleting the sole row gives
    // -1.
    if (current_ >= count) current_ = count - 1;
    eof_ = count == 0;
    emit dataChanged(nullptr);
}

// These defaults throw so that a provider that reports itself modifiable without overriding them
// fails loudly instead of losing the change.
void DataSet::InternalUpdate(int, const QVector<QVariant>&) { throw EDatabaseError(kReadOnly); }
void DataSet::InternalInsert(int, const QVector<QVariant>&) { throw EDatabaseError(kReadOnly); }
void DataSet::InternalDelete(int) { throw EDatabaseError(kReadOnly); }

}  // namespace kw::platform::data
