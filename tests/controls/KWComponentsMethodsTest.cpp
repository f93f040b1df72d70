/*
 * Checks accent removal on plain strings through a table of inputs and expected results, then on
 * the fields of an in-memory data set. The second test builds one field of each text-like type and
 * a blob, so it shows that the field type decides whether the text is cleaned or handed back as
 * stored.
 */
#include "controls/KWComponentsMethods.h"
#include "platform/data/MemoryDataSet.h"

#include <gtest/gtest.h>

namespace {

using namespace kw::controls;
using namespace kw::platform::data;

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

TEST(RemoveAccents, FoldsDropsAndPasses) {
    struct Row {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"", ""},
        {"ÀÁÂÃÄÅ", "AAAAAA"},
        {"Ç", "C"},
        {"ÈÉÊË", "EEEE"},
        {"ÌÍÎÏ", "IIII"},
        {"Ñ", "N"},
        {"ÒÓÔÕÖ", "OOOOO"},
        {"ÙÚÛÜ", "UUUU"},
        {"ÝŸ", "YY"},
        {"àáâãäå", "aaaaaa"},
        {"ç", "c"},
        {"èéêë", "eeee"},
        {"ìíîï", "iiii"},
        {"ñ", "n"},
        {"òóôõö", "ooooo"},
        {"ùúûü", "uuuu"},
        {"ýÿ", "yy"},
        // The marks themselves are dropped.
        {"a'b^c`d~e\xC2\xA8" "f\xC2\xB4g", "abcdefg"},
        {"O'Brien", "OBrien"},
        {"Ação Já", "Acao Ja"},
        // Neighbours of the mapped ranges and letters without a plain form pass.
        {"Æ Ð × Ø Þ ß æ ð ÷ ø þ", "Æ Ð × Ø Þ ß æ ð ÷ ø þ"},
        {"Straße", "Straße"},
        {"\xC2\xBF\xC2\xA9 \"x\" 0-9 \xC5\x92 \xC4\x80", "\xC2\xBF\xC2\xA9 \"x\" 0-9 \xC5\x92 \xC4\x80"},  // ¿© Œ Ā
        {"Endereço:Porta:", "Endereco:Porta:"},
    };
    // The input is streamed into the message so that a failing row can be told from the others.
    for (const Row& r : rows) EXPECT_EQ(RemoveAccents(U(r.in)), U(r.out)) << r.in;

    // Characters outside the basic plane are two code units, each passed on.
    const QString emoji = U("a\xF0\x9F\x98\x80z");
    EXPECT_EQ(RemoveAccents(emoji), emoji);
}

TEST(FieldTextNoAccents, OnlyTextTypesAreCleaned) {
    MemoryDataSet ds;
    const FieldType types[] = {FieldType::String,    FieldType::FixedChar, FieldType::WideString,
                               FieldType::FixedWideChar, FieldType::Memo,  FieldType::WideMemo,
                               FieldType::Blob};
    // The position in the type list becomes the field index used below: 0 to 3 are the string
    // types that lose their accents, 4 and 5 the memo types that keep them, 6 the blob.
    for (int i = 0; i < 7; ++i) ds.AddFieldDef(QStringLiteral("F%1").arg(i), types[i]);
    QVariantList row;
    for (int i = 0; i < 6; ++i) row << U("São João");
    row << QByteArray("abc");
    ds.AppendRow(row);
    ds.Open();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(FieldTextNoAccents(ds.Fields(i)), U("Sao Joao")) << i;
    EXPECT_EQ(FieldTextNoAccents(ds.Fields(4)), U("São João"));
    EXPECT_EQ(FieldTextNoAccents(ds.Fields(5)), U("São João"));
    EXPECT_EQ(FieldTextNoAccents(ds.Fields(6)), U("abc"));
    // A null field yields an empty string, so callers may pass a field they did not find.
    EXPECT_EQ(FieldTextNoAccents(nullptr), QString());
}

}  // namespace
