// The parameter objects a statement is given and the field objects a data
// set's rows are read through.
#include "platform/sql/SqlClient.h"

#include <QDate>
#include <QDateTime>
#include <QIODevice>
#include <QTime>

#include <cstdint>

namespace kw::platform::sql {

using namespace detail;

// --- SqlParam ---------------------------------------------------------------

SqlParam::SqlParam(const QString& name, FieldType dataType, ParamType paramType)
    : name_(name), dataType_(dataType), paramType_(paramType) {}

// Resets the value but keeps dataType_, so a parameter set to NULL still has its declared type.
void SqlParam::Clear() {
    null_ = true;
    stored_ = FieldType::Unknown;
    text_.clear();
    integer_ = 0;
    bytes_.clear();
}

// The three setters share one order: Clear first, since it sets null_, then the value, then null_
// to false. dataType_ is the declared type and is filled in only when unknown; stored_ tells which
// member holds the value.
void SqlParam::SetAsString(const QString& value) {
    Clear();
    if (dataType_ == FieldType::Unknown) dataType_ = FieldType::String;
    stored_ = FieldType::String;
    text_ = value;
    null_ = false;
}

void SqlParam::SetAsInteger(std::int32_t value) {
    Clear();
    if (dataType_ == FieldType::Unknown) dataType_ = FieldType::Integer;
    stored_ = FieldType::Integer;
    integer_ = value;
    null_ = false;
}

void SqlParam::SetAsBlob(const QByteArray& bytes) {
    Clear();
    if (dataType_ == FieldType::Unknown) dataType_ = FieldType::Blob;
    stored_ = FieldType::Blob;
    bytes_ = bytes;
    null_ = false;
}

// Reads from the stream's current position to its end, so a stream just written to must be rewound
// first.
void SqlParam::LoadFromStream(QIODevice& stream) { SetAsBlob(stream.readAll()); }

// Goes by stored_ and not by the declared type. A NULL parameter has stored_ Unknown and so gives
// a null string.
QString SqlParam::AsString() const {
    switch (stored_) {
        case FieldType::String:
            return text_;
        case FieldType::Integer:
            return QString::number(integer_);
        case FieldType::Blob:
            return QString::fromUtf8(bytes_);
        default:
            return QString();
    }
}

// NULL gives 0. Text and blobs are parsed as decimal after trimming: " 42 " gives 42, while
// "12abc", an empty text or a number beyond 32 bits throws EConvertError.
std::int32_t SqlParam::AsInteger() const {
    if (null_) return 0;
    if (stored_ == FieldType::Integer) return integer_;
    const QString text = AsString().trimmed();
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok) throw kw::EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(AsString()));
    return value;
}

// Text and integers become UTF-8, so an integer 7 gives the single byte of the character "7".
QByteArray SqlParam::AsBlob() const {
    if (stored_ == FieldType::Blob) return bytes_;
    return AsString().toUtf8();
}

// --- SqlParams --------------------------------------------------------------

SqlParam& SqlParams::CreateParam(FieldType dataType, const QString& name, ParamType paramType) {
    // Names are not checked for duplicates; the lookups below return the first match, so a second
    // parameter of the same name is hidden.
    items_.emplace_back(name, dataType, paramType);
    return items_.back();
}

// Returns a pointer to the entry itself, so changes through it reach the list, or null when no
// name matches.
SqlParam* SqlParams::FindParam(const QString& name) {
    for (auto& p : items_)
        if (p.Name().compare(name, Qt::CaseInsensitive) == 0) return &p;
    return nullptr;
}

const SqlParam* SqlParams::FindParam(const QString& name) const {
    for (const auto& p : items_)
        if (p.Name().compare(name, Qt::CaseInsensitive) == 0) return &p;
    return nullptr;
}

SqlParam& SqlParams::ParamByName(const QString& name) {
    if (SqlParam* p = FindParam(name)) return *p;
    // Fail does not return, so no value is needed after it.
    Fail(QStringLiteral("Parâmetro '%1' não encontrado").arg(name));
}

// --- SqlField ---------------------------------------------------------------

SqlField::SqlField(const QString& name, FieldType type, const QVariant& value)
    : name_(name), type_(type), value_(value) {}

// NULL gives a null string, so callers that must tell NULL from empty text cannot do it by
// isEmpty. Formats are fixed and do not follow the locale.
QString SqlField::AsString() const {
    if (value_.isNull()) return QString();
    switch (value_.typeId()) {
        case QMetaType::QByteArray:
            // Latin-1 maps each byte to one character, so no byte is lost, but UTF-8 text in a
            // blob comes out as separate characters.
            return QString::fromLatin1(value_.toByteArray());
        case QMetaType::QDate:
            return value_.toDate().toString(QStringLiteral("dd.MM.yyyy"));
        case QMetaType::QTime:
            return value_.toTime().toString(QStringLiteral("hh:mm:ss"));
        case QMetaType::QDateTime:
            return value_.toDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        case QMetaType::Bool:
            return value_.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        case QMetaType::Double:
            // Fifteen significant digits hide binary rounding: 0.1 + 0.2 reads as 0.3.
            return QString::number(value_.toDouble(), 'g', 15);
        default:
            return value_.toString();
    }
}

// NULL gives 0; a value that is not a number or does not fit 32 bits throws EConvertError.
std::int32_t SqlField::AsInteger() const {
    if (value_.isNull()) return 0;
    const auto bad = [this] {
        throw kw::EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(AsString()));
    };
    switch (value_.typeId()) {
        case QMetaType::LongLong:
        case QMetaType::Int: {
            const qlonglong v = value_.toLongLong();
            // Tested while still 64 bits wide; a cast first would wrap 4294967297 to 1.
            if (v < INT32_MIN || v > INT32_MAX) bad();
            return static_cast<std::int32_t>(v);
        }
        case QMetaType::Double: {
            const double d = value_.toDouble();
            // Written as a negated range so that NaN, which fails both comparisons, is refused
            // too. The test comes before rounding: 2147483647.4 is refused although it would round
            // into range.
            if (!(d >= INT32_MIN && d <= INT32_MAX)) bad();
            return static_cast<std::int32_t>(qRound64(d));
        }
        case QMetaType::Bool:
            return value_.toBool() ? 1 : 0;
        case QMetaType::QString:
        case QMetaType::QByteArray: {
            const QString text = AsString().trimmed();
            bool ok = false;
            const int v = text.toInt(&ok, 10);
            if (!ok) bad();
            return v;
        }
        default:
            // Dates, times and other types have no integer form.
            bad();
    }
    return 0;
}

// Byte arrays are returned unchanged rather than through AsString, whose Latin-1 step would turn
// byte E9 into the two bytes C3 A9. Other types give their text in UTF-8.
QByteArray SqlField::AsBytes() const {
    if (value_.isNull()) return QByteArray();
    if (value_.typeId() == QMetaType::QByteArray) return value_.toByteArray();
    return AsString().toUtf8();
}

}  // namespace kw::platform::sql
