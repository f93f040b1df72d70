#pragma once
// The customer identity (code and name) read from the customer's Firebird
// database, the set-up of that connection, and the naming of the archive.

#include <QString>
#include <cstdint>
#include <functional>

namespace kw::platform::sql {
class SqlConnection;
}
struct TDatabaseParams;

// Keeps only letters A-Z/a-z, digits and points of a name (blanks, accented
// letters and every other character are dropped).
QString LimpaNome(const QString& Texto);
// The user's temporary folder with a closing path delimiter.
QString PastaTemporaria();
// A customer code in decimal with at least four digits ("0007", "-0005").
QString FormataCodigoCliente(std::int32_t Codigo);

// The connection's fixed settings: driver, client library beside the
// executable, and the installation's password ("kwupload.ini" beside the
// executable, section "database", key "Password"; never part of the program).
void ConfiguraConexaoDoCliente(kw::platform::sql::SqlConnection& Conexao);
// Before each opening: writes the profile's parameters into "dbxkws.ini"
// beside the executable, loads them and points the connection at the
// profile's database. Raises when that fails (the opening then goes on with
// what the connection has).
void PreparaConexaoDoCliente(kw::platform::sql::SqlConnection& Conexao, const TDatabaseParams& Perfil);
// The text shown when PreparaConexaoDoCliente fails.
QString TextoSemServidor();

struct TIdentidadeDoCliente {
    QString codigo;  // FormataCodigoCliente of KW_CODCLIENTE; "0000" without a profile
    QString nome;    // LimpaNome of FORNECEDOR in lower case; "desconhecido" without a profile

    bool Conhecida() const { return !codigo.trimmed().isEmpty() && !nome.trimmed().isEmpty(); }
};

class TLeitorDeIdentidade {
public:
    // Seconds the connection waits for an unreachable server (the
    // connection's own default when 0).
    int tempoDeConexao = 0;
    // Told when the connection's set-up failed (TextoSemServidor), on the
    // calling thread; the opening then goes on.
    std::function<void(const QString&)> aviso;

    // Reads code and name in one query over one connection, opened and
    // closed here, on the calling thread. Without a usable profile in
    // "connections.ini" the fallbacks, without opening anything. Raises the
    // database's errors.
    TIdentidadeDoCliente Le() const;
};
