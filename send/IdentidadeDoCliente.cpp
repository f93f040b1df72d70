/*
 * Reads one row of EMPRESA and turns it into a code and a cleaned lower-case name, with fixed
 * values when there is no known profile. TLeitorDeIdentidade::Le drives the rest: it applies the
 * fixed settings first and hangs the per-opening preparation on BeforeConnect, so the profile's
 * address and the chosen login are in place just before the database is reached. That preparation
 * also writes dbxkws.ini, and how the write ends decides where the login comes from. A failed
 * write there is reported and the connection goes on, while database errors pass to the caller.
 */
#include "send/IdentidadeDoCliente.h"

#include "db/DLL_FBClient25.h"
#include "db/KWCprInfo.h"
#include "db/ProgramFolder.h"
#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"
#include "platform/inifile/IniFile.h"
#include "platform/process/Termination.h"
#include "platform/sql/Sql.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

// Comparing code units with plain ranges, instead of asking whether a character is a letter, is
// what keeps accented letters out: "São João 2." gives "SoJoo2.". A text with no permitted
// character gives an empty string.
QString LimpaNome(const QString& Texto) {
    QString limpo;
    const QString aparado = Texto.trimmed();
    limpo.reserve(aparado.size());
    for (const QChar c : aparado) {
        const char16_t u = c.unicode();
        if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.')
            limpo += c;
    }
    return limpo;
}

QString PastaTemporaria() {
    QString pasta = kw::platform::fs::TempFolder();
    if (!pasta.endsWith('/')) pasta += '/';
    return pasta;
}

QString FormataCodigoCliente(std::int32_t Codigo) {
    // Widened to 64 bits so that the lowest 32-bit value can be negated without overflow. The sign
    // is added after the padding and takes none of the four digits: -5 becomes "0005" and then
    // "-0005", while 12345 keeps its five digits.
    const std::int64_t valor = Codigo;
    const QString digitos = QStringLiteral("%1").arg(valor < 0 ? -valor : valor, 4, 10, QChar('0'));
    return valor < 0 ? QStringLiteral("-") + digitos : digitos;
}

void ConfiguraConexaoDoCliente(kw::platform::sql::SqlConnection& Conexao) {
    using kw::platform::sql::SqlConnection;
    Conexao.SetConnectionName(QStringLiteral("FBCONNECTION"));
    Conexao.SetDriverName(QStringLiteral("Firebird"));
    Conexao.SetGetDriverFunc(QStringLiteral("getSQLDriverINTERBASE"));
    Conexao.SetLibraryName(QStringLiteral("dbxfb.dll"));
    Conexao.SetVendorLib(kw::db::FBClientVendorLib());
    Conexao.SetLoginPrompt(false);
    Conexao.SetTableScope(SqlConnection::tsSynonym | SqlConnection::tsTable | SqlConnection::tsView);
    const QString senha = kw::platform::IniFile(kw::db::ProgramFolder() + QStringLiteral("kwupload.ini"))
                              .ReadString(QStringLiteral("database"), QStringLiteral("Password"), QString());
    // Under Le these values hold only until the opening, when PreparaConexaoDoCliente sets the
    // parameters anew.
    Conexao.SetParams({
        QStringLiteral("DriverName=Firebird"),
        QStringLiteral("Database=database.gdb"),
        QStringLiteral("RoleName=RoleName"),
        QStringLiteral("User_Name=sysdba"),
        QStringLiteral("Password=") + senha,
        QStringLiteral("ServerCharSet="),
        QStringLiteral("SQLDialect=3"),
        QStringLiteral("ErrorResourceFile="),
        QStringLiteral("LocaleCode=0000"),
        QStringLiteral("BlobSize=-1"),
        QStringLiteral("CommitRetain=False"),
        QStringLiteral("WaitOnLocks=True"),
        QStringLiteral("IsolationLevel=ReadCommitted"),
        QStringLiteral("Trim Char=False"),
    });
    // The client library takes SIGTERM and SIGINT for itself and swallows
    // them: the program takes them back once it has used the library.
    Conexao.AfterConnect = [](QObject*) { kw::platform::process::ReclaimTerminationSignals(); };
    Conexao.AfterDisconnect = [](QObject*) { kw::platform::process::ReclaimTerminationSignals(); };
}

namespace {

// Why the file was not written, in the user's words: a file or folder this
// user may not write says so; anything else as the INI layer words it.
QString MotivoDeNaoGravar(const QString& Arquivo, const std::exception& Erro) {
    const bool arquivoGravavel =
        ::faccessat(AT_FDCWD, QFile::encodeName(Arquivo).constData(), W_OK, AT_EACCESS) == 0;
    // A file that does not exist yet fails the access test too, so its folder decides that case.
    // Permission is given as the reason only when both refuse; the test uses the effective user,
    // the one that writes are checked against.
    if (!arquivoGravavel && !kw::platform::fs::FolderTakesNewFiles(QFileInfo(Arquivo).absolutePath()))
        return QStringLiteral("sem permissão de gravação");
    return kw::ExceptionMessage(Erro);
}

}  // namespace

void PreparaConexaoDoCliente(kw::platform::sql::SqlConnection& Conexao, const TDatabaseParams& Perfil,
                             const std::function<void(const QString&)>& Registra) {
    const QString pasta = kw::db::ProgramFolder();
    const QString arquivo = pasta + QStringLiteral("dbxkws.ini");
    const QString biblioteca = kw::db::FBClientVendorLib();
    const QString semBiblioteca = kw::db::FBClientNotWritten();
    if (!semBiblioteca.isEmpty() && Registra)
        Registra(QStringLiteral("A biblioteca cliente do Firebird não foi gravada em %1 (%2); é usada a do sistema, %3")
                     .arg(pasta + kw::db::FBClientFileName(), semBiblioteca,
                          kw::platform::sql::SqlConnection::FallbackClientLibrary()));
    // It holds the profile's password: created for its owner alone. A file
    // that cannot be read is not written: the login another user or the
    // deployer put there would be lost.
    kw::platform::IniFile ini(arquivo, kw::platform::IniFile::Access::OwnerOnly);
    // Kept apart from motivo because the two failures part ways below: a file that cannot be read
    // leads to the profile's login, while one that was read but not written can still supply its
    // own.
    const QString ilegivel = ini.ReadFailure();
    QString motivo = ilegivel;
    if (motivo.isEmpty()) {
        const QString dados = QStringLiteral("DADOS");
        try {
            ini.WriteString(dados, QStringLiteral("USERNAME"), Perfil.user);
            ini.WriteString(dados, QStringLiteral("PASSWORD"), Perfil.password);
            ini.WriteString(dados, QStringLiteral("DRIVERNAME"), QStringLiteral("firebird"));
            ini.WriteString(dados, QStringLiteral("LIBRARYNAME"), pasta + QStringLiteral("dbxfb.dll"));
            ini.WriteString(dados, QStringLiteral("VENDORLIB"),
                            biblioteca.isEmpty() ? kw::platform::sql::SqlConnection::FallbackClientLibrary()
                                                 : pasta + kw::db::FBClientFileName());
            ini.WriteString(dados, QStringLiteral("GETDRIVERFUNC"), QStringLiteral("getsqldriverinterbase"));
            ini.WriteString(dados, QStringLiteral("SERVERCHARSET"), Perfil.charset);
        } catch (const kw::EIniFileException& e) {
            // Only INI errors become a reason to go on without the write; any other exception
            // leaves here before the connection is touched.
            motivo = MotivoDeNaoGravar(arquivo, e);
        }
    }

    Conexao.Close();
    Conexao.SetConnected(false);
    Conexao.SetConnectionName(QStringLiteral("FBCONNECTION"));
    Conexao.SetLoadParamsOnConnect(false);
    Conexao.SetLoginPrompt(false);
    // With DADOS written, the file itself is loaded. With the write refused but the file present
    // and readable, its FBCONNECTION section is taken through the INI object. An unreadable or
    // absent file leaves only the profile.
    if (motivo.isEmpty()) {
        Conexao.LoadParamsFromIniFile(arquivo);
    } else if (ilegivel.isEmpty() && kw::platform::fs::FileExists(arquivo)) {
        // The parameters the file would give: its login, which the write of
        // DADOS leaves as it is.
        Conexao.SetParams(ini.ReadSectionValues(QStringLiteral("FBCONNECTION")));
        if (Registra)
            Registra(QStringLiteral("O arquivo %1 não foi atualizado (seção DADOS): %2; a conexão usa o login da "
                                    "seção FBCONNECTION")
                         .arg(arquivo, motivo));
    } else {
        // Without the file's login: the profile's.
        Conexao.SetParams({QStringLiteral("User_Name=") + Perfil.user, QStringLiteral("Password=") + Perfil.password,
                           QStringLiteral("ServerCharSet=") + Perfil.charset, QStringLiteral("SQLDialect=3")});
        if (Registra)
            Registra(QStringLiteral("O arquivo %1 não foi atualizado (seção DADOS): %2; a conexão usa o usuário e a "
                                    "senha do perfil de %3")
                         .arg(arquivo, motivo, TKWCprInfo::FileName()));
    }
    Conexao.SetDriverName(QStringLiteral("FIREBIRD"));
    Conexao.SetLibraryName(pasta + QStringLiteral("dbxfb.dll"));
    // An empty name stands for a client library that is not beside the executable; DADOS got the
    // fallback library's name in that case.
    Conexao.SetVendorLib(biblioteca.isEmpty() ? QString() : pasta + kw::db::FBClientFileName());
    // Set after all three branches, so the profile decides which database is opened wherever the
    // login came from. Host "srv", port 3050 and path "/d/base.fdb" give "srv/3050:/d/base.fdb".
    Conexao.SetParamValue(QStringLiteral("Database"),
                          Perfil.host + u'/' + QString::number(Perfil.portNumber) + u':' + Perfil.path);
}

TIdentidadeDoCliente TLeitorDeIdentidade::Le() const {
    TKWCprInfo perfis;
    const TDatabaseParams perfil = perfis.databaseKwentra();
    // Without a known profile the settings file is asked why: a read failure is reported, but a
    // file that merely lacks the profile gives the same fallbacks silently.
    if (perfil.serverVersion == tsvUnknown) {
        const QString ilegivel = kw::platform::IniFile(TKWCprInfo::FileName()).ReadFailure();
        if (!ilegivel.isEmpty() && registro)
            registro(QStringLiteral("O arquivo %1 não pôde ser lido (%2); o cliente fica desconhecido")
                         .arg(TKWCprInfo::FileName(), ilegivel));
        return {QStringLiteral("0000"), QStringLiteral("desconhecido")};
    }

    kw::platform::sql::SqlConnection conexao;
    ConfiguraConexaoDoCliente(conexao);
    if (tempoDeConexao > 0) conexao.SetConnectTimeout(tempoDeConexao);
    // Must be set before Open. The handler holds references to conexao, perfil and this reader's
    // registro, so it is valid only while this call runs.
    conexao.BeforeConnect = [&](QObject*) { PreparaConexaoDoCliente(conexao, perfil, registro); };
    conexao.Open();
    // Declared after conexao, so an exception destroys the data set before the connection it
    // points to.
    kw::platform::sql::SqlDataSet dados;
    dados.SetCommandText(QStringLiteral("SELECT FORNECEDOR,KW_CODCLIENTE FROM EMPRESA"));
    dados.SetConnection(&conexao);
    dados.Open();
    TIdentidadeDoCliente identidade;
    // The field indexes follow the SELECT: 0 is FORNECEDOR, 1 is KW_CODCLIENTE. An empty table
    // gives code 0, hence "0000", and an empty name, for which Conhecida() is false. With several
    // rows, only the one current after Open counts.
    identidade.codigo = FormataCodigoCliente(dados.IsEmpty() ? 0 : dados.Fields(1).AsInteger());
    identidade.nome = LimpaNome(dados.IsEmpty() ? QString() : dados.Fields(0).AsString()).toLower();
    dados.Close();
    conexao.Close();
    return identidade;
}
