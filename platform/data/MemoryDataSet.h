#pragma once
// A data set whose rows live in memory. Fields are declared before opening;
// rows can be loaded at any time and are kept across Close/Open.

#include "platform/data/DataSet.h"

#include <QVariantList>

namespace kw::platform::data {

class MemoryDataSet : public DataSet {
    Q_OBJECT
public:
    explicit MemoryDataSet(QObject* parent = nullptr);

    // Declares a field; only while closed (EDatabaseError otherwise).
    void AddFieldDef(const QString& name, FieldType type, int size = 0);
    // Appends a row of values in field order (missing values are null),
    // without touching the cursor or the state.
    void AppendRow(const QVariantList& values);

protected:
    void InternalOpen() override;
    void InternalClose() override {}
    int InternalRecordCount() const override { return static_cast<int>(rows_.size()); }
    QVariant InternalValue(int row, int field) const override;
    bool InternalCanModify() const override { return true; }
    void InternalUpdate(int row, const QVector<QVariant>& values) override;
    void InternalInsert(int row, const QVector<QVariant>& values) override;
    void InternalDelete(int row) override;

private:
    struct Def {
        QString name;
        FieldType type;
        int size;
    };
    QVector<Def> defs_;
    bool fieldsBuilt_ = false;
    QVector<QVector<QVariant>> rows_;
};

}  // namespace kw::platform::data
