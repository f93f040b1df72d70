/*
 * Keeps field definitions and rows in memory and answers the DataSet hooks from them. Definitions
 * are added while closed, and opening turns them into Field objects.
 */
#include "platform/data/MemoryDataSet.h"

#include "platform/errors/Errors.h"

namespace kw::platform::data {

MemoryDataSet::MemoryDataSet(QObject* parent) : DataSet(parent) {}

void MemoryDataSet::AddFieldDef(const QString& name, FieldType type, int size) {
    if (Active()) throw EDatabaseError(QStringLiteral("Não é possível definir campos com o conjunto de dados aberto"));
    defs_.append({name, type, size});
    fieldsBuilt_ = false;
}

// Fits the values to the definitions present now: with 3 fields and 2 values the third is null,
// and surplus values are dropped. It emits no signal.
void MemoryDataSet::AppendRow(const QVariantList& values) {
    QVector<QVariant> row(defs_.size());
    for (int i = 0; i < row.size() && i < values.size(); ++i) row[i] = values[i];
    rows_.append(row);
}

void MemoryDataSet::InternalOpen() {
    // Reopening with unchanged definitions keeps the same Field objects, so pointers to them stay
    // valid.
    if (fieldsBuilt_) return;
    ClearFields();
    for (const Def& d : defs_) AddField(d.name, d.type, d.size);
    // Rows appended before a later definition are shorter, so they are padded with nulls.
    for (auto& row : rows_) row.resize(defs_.size());
    fieldsBuilt_ = true;
}

QVariant MemoryDataSet::InternalValue(int row, int field) const {
    if (row < 0 || row >= rows_.size()) return QVariant();
    return rows_[row].value(field);
}

void MemoryDataSet::InternalUpdate(int row, const QVector<QVariant>& values) {
    if (row >= 0 && row < rows_.size()) rows_[row] = values;
}

void MemoryDataSet::InternalInsert(int row, const QVector<QVariant>& values) {
    // A row equal to the size appends; the cast gives qBound three ints.
    rows_.insert(qBound(0, row, static_cast<int>(rows_.size())), values);
}

void MemoryDataSet::InternalDelete(int row) {
    if (row >= 0 && row < rows_.size()) rows_.removeAt(row);
}

}  // namespace kw::platform::data
