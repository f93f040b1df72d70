#pragma once
// A connection to the Firebird fixture's test database, logged in as its test
// user (closed: the caller opens it, or the first statement does).

#include "platform/sql/Sql.h"
#include "tests/support/FirebirdFixture.h"

#include <QString>

#include <memory>

namespace kw::test {

inline std::unique_ptr<platform::sql::SqlConnection> FirebirdConnection() {
    const auto& fb = Firebird();
    auto c = std::make_unique<platform::sql::SqlConnection>();
    c->SetLoginPrompt(false);
    c->SetDriverName("FIREBIRD");
    c->SetParams({"User_Name=" + fb.user, "Password=" + fb.password, "Database=" + fb.DatabaseText(),
                  "ServerCharSet=UTF8", "SQLDialect=3"});
    return c;
}

// The customer's identity in the test database: its one EMPRESA row.
inline void WriteCustomerRow(const QString& fornecedor, int codigo) {
    const auto c = FirebirdConnection();
    c->Open();
    c->Execute("DELETE FROM EMPRESA", nullptr);
    c->Execute(QStringLiteral("INSERT INTO EMPRESA (FORNECEDOR, KW_CODCLIENTE) VALUES ('%1', %2)")
                   .arg(fornecedor)
                   .arg(codigo),
               nullptr);
    c->Close();
}

}  // namespace kw::test
