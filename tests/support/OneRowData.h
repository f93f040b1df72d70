#pragma once
// A data set in memory with one text field and one row, open, and a data
// source on it: what a data-aware control needs to show a value.

#include "platform/data/DataSource.h"
#include "platform/data/MemoryDataSet.h"

#include <QString>

namespace kw::test {

struct OneRowData {
    OneRowData(const QString& field, const QString& value, int size = 60) {
        ds.AddFieldDef(field, platform::data::FieldType::String, size);
        ds.AppendRow({value});
        ds.Open();
        src.SetDataSet(&ds);
    }
    platform::data::MemoryDataSet ds;
    platform::data::DataSource src;
};

}  // namespace kw::test
