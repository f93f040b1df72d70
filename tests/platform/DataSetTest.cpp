/*
 * Drives an in-memory data set, and the source and link that tie one of its fields to outside
 * callbacks, through cursor moves, edit states, text conversion and change notices. The shared
 * fixture supplies a closed data set with typed columns and three rows, so a test must open it
 * before it can move or edit. The checks lean on one shared cursor: each step starts from the row
 * and state the step before left behind, so reordering lines changes what they prove.
 */
#include "platform/data/DataSource.h"
#include "platform/data/MemoryDataSet.h"
#include "platform/errors/Errors.h"

#include <QDate>
#include <functional>
#include <memory>
#include <utility>
#include <gtest/gtest.h>

namespace {

using namespace kw::platform::data;

// GoogleTest builds a new object of this class for each test, so rows changed by one test never
// reach another.
class MemData : public ::testing::Test {
protected:
    // Columns are defined before rows because row values go to columns by position: {"b", 2} fills
    // NOME and QTD of the second row. The set is left closed, which the first test relies on when
    // it expects Inactive.
    MemData() {
        ds.AddFieldDef(QStringLiteral("NOME"), FieldType::String, 5);
        ds.AddFieldDef(QStringLiteral("QTD"), FieldType::Integer);
        ds.AddFieldDef(QStringLiteral("PRECO"), FieldType::Float);
        ds.AddFieldDef(QStringLiteral("ATIVO"), FieldType::Boolean);
        ds.AddFieldDef(QStringLiteral("DIA"), FieldType::Date);
        ds.AppendRow({QStringLiteral("a"), 1});
        ds.AppendRow({QStringLiteral("b"), 2});
        ds.AppendRow({QStringLiteral("c"), 3});
    }
    // Walks the data set's own cursor, not a copy. Afterwards Eof is true and the record number is
    // still that of the last row, so a caller that needs another row must position again.
    QString Names() {
        QStringList out;
        for (ds.First(); !ds.Eof(); ds.Next()) out << ds.FieldByName("NOME")->Text();
        return out.join(',');
    }
    MemoryDataSet ds;
};

TEST_F(MemData, CursorAndStates) {
    EXPECT_EQ(ds.State(), DataSetState::Inactive);
    // A closed set counts no records, although the fixture has already appended three.
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_THROW(ds.Edit(), kw::EDatabaseError);
    ds.Open();
    EXPECT_EQ(ds.State(), DataSetState::Browse);
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_TRUE(ds.Bof());
    EXPECT_EQ(Names(), "a,b,c");
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 3);
    // The walk in Names() ended on row 3, so one step back lands on row 2, whose QTD is 2.
    ds.Prior();
    EXPECT_EQ(ds.FieldByName("qtd")->Value().toInt(), 2);  // names without regard to case
    EXPECT_EQ(ds.FindField("none"), nullptr);
    EXPECT_THROW(ds.FieldByName("none"), kw::EDatabaseError);
    ds.Close();
    // After Close the field can still be found by name; it just has no current record to show.
    EXPECT_EQ(ds.FieldByName("NOME")->Text(), QString());
    ds.Open();  // rows kept
    EXPECT_EQ(ds.RecordCount(), 3);
}

TEST_F(MemData, EditPostCancelInsertDelete) {
    ds.Open();
    // Taken once and used to the end: the pointer follows the current record through edits, moves
    // and inserts instead of holding one row's value.
    Field* nome = ds.FieldByName("NOME");
    EXPECT_THROW(nome->SetText("x"), kw::EDatabaseError);  // browsing

    ds.Edit();
    nome->SetText(QStringLiteral("abcdefgh"));
    EXPECT_EQ(nome->Text(), QStringLiteral("abcde"));  // sized
    ds.Cancel();
    EXPECT_EQ(nome->Text(), QStringLiteral("a"));

    ds.Edit();
    nome->SetText(QStringLiteral("z"));
    ds.Next();  // moving posts
    EXPECT_EQ(ds.State(), DataSetState::Browse);
    EXPECT_EQ(Names(), "z,b,c");

    // Insert puts the new record before the current one. From row 2, Cancel returns to "b" at 2,
    // while Post leaves "i" at 2 and pushes "b" to 3.
    ds.SetRecNo(2);
    ds.Insert();
    EXPECT_EQ(ds.State(), DataSetState::Insert);
    EXPECT_TRUE(nome->IsNull());
    nome->SetText(QStringLiteral("i"));
    ds.Cancel();
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_EQ(nome->Text(), QStringLiteral("b"));
    ds.Insert();
    nome->SetText(QStringLiteral("i"));
    ds.Post();
    EXPECT_EQ(ds.RecNo(), 2);
    ds.Append();
    nome->SetText(QStringLiteral("e"));
    ds.Post();
    EXPECT_EQ(Names(), "z,i,b,c,e");
    // Names() left the cursor on "e"; without this step Delete would remove that row instead of
    // "z".
    ds.SetRecNo(1);
    ds.Delete();
    EXPECT_EQ(Names(), "i,b,c,e");
}

TEST_F(MemData, TextConversions) {
    ds.Open();
    ds.Edit();
    struct Row {
        const char* field;
        const char* in;
        const char* out;  // nullptr: conversion error
    };
    // Order matters, because a refused text must leave what the row before it wrote. "4x" and
    // "1.5" both follow "" and leave QTD empty, and the refused "20.01.2022" leaves the date that
    // the last check reads.
    const Row rows[] = {
        {"QTD", " 42 ", "42"}, {"QTD", "-7", "-7"},  {"QTD", "", ""},        {"QTD", "4x", nullptr},
        {"QTD", "1.5", nullptr}, {"PRECO", "2.5", "2.5"}, {"PRECO", "abc", nullptr}, {"ATIVO", "true", "True"},
        {"ATIVO", "False", "False"}, {"ATIVO", "sim", nullptr}, {"DIA", "2022-01-20", "2022-01-20"},
        {"DIA", "20.01.2022", nullptr},
    };
    for (const Row& r : rows) {
        Field* f = ds.FieldByName(r.field);
        if (r.out) {
            f->SetText(QString::fromUtf8(r.in));
            EXPECT_EQ(f->Text(), QString::fromUtf8(r.out)) << r.field << " " << r.in;
        } else {
            const QString before = f->Text();
            EXPECT_THROW(f->SetText(QString::fromUtf8(r.in)), kw::EConvertError) << r.field << " " << r.in;
            EXPECT_EQ(f->Text(), before);
        }
    }
    EXPECT_EQ(ds.FieldByName("DIA")->Value().toDate(), QDate(2022, 1, 20));
}

TEST_F(MemData, FieldDataLink) {
    DataSource src;
    FieldDataLink link;
    int shown = 0, written = 0;
    link.OnDataChange = [&] { ++shown; };
    link.OnUpdateData = [&] {
        ++written;
        link.GetField()->SetText(QStringLiteral("w"));
    };
    link.SetDataSource(&src);
    link.SetFieldName(QStringLiteral("NOME"));
    EXPECT_EQ(link.GetField(), nullptr);
    src.SetDataSet(&ds);
    EXPECT_EQ(link.GetField(), nullptr);
    ds.Open();
    ASSERT_EQ(link.GetField(), ds.FieldByName("NOME"));
    // Attaching and opening may already have raised notices, so only growth from here on counts.
    const int before = shown;
    ds.Next();
    EXPECT_GT(shown, before);

    // Input puts the data set in edit state unless read-only or auto-edit is off.
    link.SetReadOnly(true);
    EXPECT_FALSE(link.Edit());
    link.SetReadOnly(false);
    src.SetAutoEdit(false);
    EXPECT_FALSE(link.Edit());
    EXPECT_EQ(ds.State(), DataSetState::Browse);
    src.SetAutoEdit(true);
    EXPECT_TRUE(link.Edit());
    EXPECT_TRUE(link.Editing());

    // Pending input is written when the data set posts, once.
    link.UpdateRecord();
    EXPECT_EQ(written, 0);
    // Modified() is what marks input as pending: UpdateRecord() without it wrote nothing. Post()
    // then calls OnUpdateData while the set still accepts edits, so "w" ends up in the record.
    link.Modified();
    ds.Post();
    EXPECT_EQ(written, 1);
    EXPECT_EQ(ds.FieldByName("NOME")->Text(), QStringLiteral("w"));
    ds.Close();
    EXPECT_EQ(link.GetField(), nullptr);
}

// A source moved to another data set hears nothing more of the one it left,
// not even its destruction.
TEST_F(MemData, DataSourceLeavesTheDataSetItLeaves) {
    auto left = std::make_unique<MemoryDataSet>();
    left->AddFieldDef(QStringLiteral("NOME"), FieldType::String, 5);
    left->AppendRow({QStringLiteral("x")});
    left->AppendRow({QStringLiteral("y")});
    left->Open();
    ds.Open();
    DataSource src;
    src.SetDataSet(left.get());
    src.SetDataSet(&ds);
    int heard = 0;
    // Connected after both SetDataSet calls, so that notices raised by the switch itself are not
    // counted.
    QObject::connect(&src, &DataSource::dataChanged, [&](Field*) { ++heard; });
    QObject::connect(&src, &DataSource::stateChanged, [&] { ++heard; });
    QObject::connect(&src, &DataSource::updatingRecord, [&] { ++heard; });

    // Each step needs the state left by the one before: Post needs Edit, and the destruction comes
    // last because the others use the pointer.
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"move", [&] { left->Next(); }},
        {"edit", [&] { left->Edit(); }},
        {"post", [&] { left->Post(); }},
        {"close", [&] { left->Close(); }},
        {"destroy", [&] { left.reset(); }},
    };
    for (const auto& [name, step] : steps) {
        step();
        EXPECT_EQ(heard, 0) << name;
    }
    EXPECT_EQ(src.Dataset(), &ds);
    // Shows that the counters do work: the same connections react to the present set, so the zeros
    // above mean silence.
    ds.Next();
    EXPECT_GT(heard, 0);
}

}  // namespace
