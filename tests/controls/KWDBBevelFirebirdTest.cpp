// The data-aware bevel on a data set opened on the Firebird connection.
#include "controls/KWDBCustomBevel.h"
#include "platform/data/DataSource.h"
#include "platform/sql/SqlQuery.h"
#include "tests/support/FirebirdConnection.h"

#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

using kw::controls::TKWDBCustomBevel;
using kw::platform::sql::SqlConnection;
using kw::platform::sql::SqlQuery;

TEST(KWDBCustomBevelFirebird, ShowsTheFieldsOfTheQueryRows) {
    const auto connection = kw::test::FirebirdConnection();
    SqlConnection& cn = *connection;
    cn.Open();
    // The table is emptied first because the row count of 2 below would otherwise depend on rows
    // left in it.
    cn.Execute("DELETE FROM EMPRESA", nullptr);
    cn.Execute(QString::fromUtf8("INSERT INTO EMPRESA (FORNECEDOR, KW_CODCLIENTE) VALUES ('Clínica São José', 123)"),
               nullptr);
    cn.Execute("INSERT INTO EMPRESA (FORNECEDOR, KW_CODCLIENTE) VALUES (NULL, 7)", nullptr);

    SqlQuery query;
    query.SetConnection(&cn);
    // Descending order puts 123 before 7, so the row with the NULL name is the second one, reached
    // by Next.
    query.SetCommandText("SELECT FORNECEDOR, KW_CODCLIENTE FROM EMPRESA ORDER BY KW_CODCLIENTE DESC");
    kw::platform::data::DataSource source;
    source.SetDataSet(&query);

    QWidget parent;
    // The bevels are declared after the query and the source, so they are destroyed before the
    // objects they are bound to.
    TKWDBCustomBevel nome(&parent), codigo(&parent);
    nome.SetDataSource(&source);
    nome.SetDataField("FORNECEDOR");
    codigo.SetDataSource(&source);
    // The column is written in upper case in the query, so this binding works only if field names
    // are matched without regard to case.
    codigo.SetDataField("kw_codcliente");

    query.Open();
    EXPECT_EQ(query.RecordCount(), 2);
    EXPECT_FALSE(query.CanModify());
    EXPECT_EQ(nome.LabelInternal()->text(), QString::fromUtf8("Clínica São José"));
    EXPECT_EQ(codigo.LabelInternal()->text(), "123");
    query.Next();
    EXPECT_EQ(nome.LabelInternal()->text(), "");  // NULL
    EXPECT_EQ(codigo.LabelInternal()->text(), "7");
    query.Close();
    // Closing must clear the caption; otherwise the 7 of the last row would stay on show.
    EXPECT_EQ(codigo.LabelInternal()->text(), "");
}

TEST(KWDBCustomBevelFirebird, AFailingQueryLeavesTheDataSetClosed) {
    const auto connection = kw::test::FirebirdConnection();
    SqlConnection& cn = *connection;
    SqlQuery query;
    query.SetConnection(&cn);
    query.SetCommandText("SELECT NO_SUCH_COLUMN FROM EMPRESA");
    EXPECT_THROW(query.Open(), kw::EDatabaseError);
    EXPECT_FALSE(query.Active());
    // This query was given no connection, and opening it must raise the same exception type as bad
    // SQL does.
    SqlQuery orphan;
    EXPECT_THROW(orphan.Open(), kw::EDatabaseError);
}

}  // namespace
