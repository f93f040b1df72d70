/*
 * Copies the whole result of a query into memory when the data set opens, so browsing reads from
 * rows_ and needs no further call to the server. InternalOpen rebuilds the field list from the
 * result columns, and InternalValue then looks cells up by row and field position, which keeps
 * both in the same order.
 */
#include "platform/sql/SqlQuery.h"

namespace kw::platform::sql {
namespace {

data::FieldType DataFieldType(FieldType type) {
    switch (type) {
        case FieldType::String: return data::FieldType::WideString;
        case FieldType::Integer: return data::FieldType::Integer;
        case FieldType::Blob: return data::FieldType::Blob;
        case FieldType::Float: return data::FieldType::Float;
        case FieldType::Date: return data::FieldType::Date;
        case FieldType::Time: return data::FieldType::Time;
        case FieldType::DateTime: return data::FieldType::DateTime;
        case FieldType::Boolean: return data::FieldType::Boolean;
        case FieldType::Unknown: break;
    }
    return data::FieldType::Unknown;
}

}  // namespace

SqlQuery::SqlQuery(QObject* parent) : DataSet(parent) {}

void SqlQuery::SetCommandText(const QString& text) {
    Close();
    commandText_ = text;
}

void SqlQuery::InternalOpen() {
    if (!connection_) throw EDatabaseError(QStringLiteral("Missing connection"));
    if (!connection_->Connected()) connection_->Open();
    // The result goes into locals first: when Query throws, the field list and rows_ are still as
    // they were.
    std::vector<SqlDataSet::Column> columns;
    std::vector<std::vector<QVariant>> rows;
    connection_->Query(commandText_, params_.Count() ? &params_ : nullptr, columns, rows);
    ClearFields();
    for (const auto& c : columns) AddField(c.name, DataFieldType(c.type));
    rows_ = std::move(rows);
}

void SqlQuery::InternalClose() { rows_.clear(); }

QVariant SqlQuery::InternalValue(int row, int field) const {
    // Positions outside the result, such as row -1, give an invalid QVariant instead of an error.
    if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
    const auto& values = rows_[static_cast<std::size_t>(row)];
    return field >= 0 && field < static_cast<int>(values.size()) ? values[static_cast<std::size_t>(field)] : QVariant();
}

}  // namespace kw::platform::sql
