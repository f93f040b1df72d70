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

// The connection's fixed settings: driver, client library (kw::db::
// FBClientVendorLib: the one written beside the executable, else the
// system's), and the installation's password ("kwupload.ini" beside the
// executable, section "database", key "Password"; never part of the program).
void ConfiguraConexaoDoCliente(kw::platform::sql::SqlConnection& Conexao);
// Before each opening: writes the profile's parameters into section DADOS of
// "dbxkws.ini" beside the executable, takes the login of its section
// FBCONNECTION and points the connection at the profile's database. When
// DADOS cannot be written (the file cannot be read, or neither it nor its
// folder can be written), the file is left as it is and the parameters are
// the ones it would give: its FBCONNECTION when it can be read, else the
// profile's user, password and character set. What it could not do (that
// write, the client library not written beside the executable) is told to
// Registra, one line each, in the user's words.
void PreparaConexaoDoCliente(kw::platform::sql::SqlConnection& Conexao, const TDatabaseParams& Perfil,
                             const std::function<void(const QString&)>& Registra = {});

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
    // Told, on the calling thread, what the read goes on without (a
    // settings file that cannot be read or written, the client library
    // beside the executable), one line each, for the send's log.
    std::function<void(const QString&)> registro;

    // Reads code and name in one query over one connection, opened and
    // closed here, on the calling thread. Without a usable profile in
    // "connections.ini" (also when it cannot be read: registro says so) the
    // fallbacks, without opening anything. Raises the database's errors.
    TIdentidadeDoCliente Le() const;
};
