#include "send/IdentidadeDoCliente.h"

#include "db/DLL_FBClient25.h"
#include "db/KWCprInfo.h"
#include "db/ProgramFolder.h"
#include "platform/fs/FileSystem.h"
#include "platform/inifile/IniFile.h"
#include "platform/process/Termination.h"
#include "platform/sql/Sql.h"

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
    const std::int64_t valor = Codigo;
    const QString digitos = QStringLiteral("%1").arg(valor < 0 ? -valor : valor, 4, 10, QChar('0'));
    return valor < 0 ? QStringLiteral("-") + digitos : digitos;
}

QString TextoSemServidor() { return QStringLiteral("Não foi possivel conectar! Nenhum servidor disponível..."); }

void ConfiguraConexaoDoCliente(kw::platform::sql::SqlConnection& Conexao) {
    using kw::platform::sql::SqlConnection;
    Conexao.SetConnectionName(QStringLiteral("FBCONNECTION"));
    Conexao.SetDriverName(QStringLiteral("Firebird"));
    Conexao.SetGetDriverFunc(QStringLiteral("getSQLDriverINTERBASE"));
    Conexao.SetLibraryName(QStringLiteral("dbxfb.dll"));
    Conexao.SetVendorLib(kw::db::FBClientFileName());
    Conexao.SetLoginPrompt(false);
    Conexao.SetTableScope(SqlConnection::tsSynonym | SqlConnection::tsTable | SqlConnection::tsView);
    const QString senha = kw::platform::IniFile(kw::db::ProgramFolder() + QStringLiteral("kwupload.ini"))
                              .ReadString(QStringLiteral("database"), QStringLiteral("Password"), QString());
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

void PreparaConexaoDoCliente(kw::platform::sql::SqlConnection& Conexao, const TDatabaseParams& Perfil) {
    const QString pasta = kw::db::ProgramFolder();
    const QString arquivo = pasta + QStringLiteral("dbxkws.ini");
    // It holds the profile's password: created for its owner alone.
    kw::platform::IniFile ini(arquivo, kw::platform::IniFile::Access::OwnerOnly);
    const QString dados = QStringLiteral("DADOS");
    ini.WriteString(dados, QStringLiteral("USERNAME"), Perfil.user);
    ini.WriteString(dados, QStringLiteral("PASSWORD"), Perfil.password);
    ini.WriteString(dados, QStringLiteral("DRIVERNAME"), QStringLiteral("firebird"));
    ini.WriteString(dados, QStringLiteral("LIBRARYNAME"), pasta + QStringLiteral("dbxfb.dll"));
    ini.WriteString(dados, QStringLiteral("VENDORLIB"), pasta + kw::db::FBClientFileName());
    ini.WriteString(dados, QStringLiteral("GETDRIVERFUNC"), QStringLiteral("getsqldriverinterbase"));
    ini.WriteString(dados, QStringLiteral("SERVERCHARSET"), Perfil.charset);

    Conexao.Close();
    Conexao.SetConnected(false);
    Conexao.SetConnectionName(QStringLiteral("FBCONNECTION"));
    Conexao.SetLoadParamsOnConnect(false);
    Conexao.SetLoginPrompt(false);
    Conexao.LoadParamsFromIniFile(arquivo);
    Conexao.SetDriverName(QStringLiteral("FIREBIRD"));
    Conexao.SetLibraryName(pasta + QStringLiteral("dbxfb.dll"));
    Conexao.SetVendorLib(pasta + kw::db::FBClientFileName());
    Conexao.SetParamValue(QStringLiteral("Database"),
                          Perfil.host + u'/' + QString::number(Perfil.portNumber) + u':' + Perfil.path);
}

TIdentidadeDoCliente TLeitorDeIdentidade::Le() const {
    TKWCprInfo perfis;
    const TDatabaseParams perfil = perfis.databaseKwentra();
    if (perfil.serverVersion == tsvUnknown) return {QStringLiteral("0000"), QStringLiteral("desconhecido")};

    kw::platform::sql::SqlConnection conexao;
    ConfiguraConexaoDoCliente(conexao);
    if (tempoDeConexao > 0) conexao.SetConnectTimeout(tempoDeConexao);
    conexao.BeforeConnect = [&](QObject*) {
        try {
            PreparaConexaoDoCliente(conexao, perfil);
        } catch (const std::exception&) {
            if (aviso) aviso(TextoSemServidor());
        }
    };
    conexao.Open();
    kw::platform::sql::SqlDataSet dados;
    dados.SetCommandText(QStringLiteral("SELECT FORNECEDOR,KW_CODCLIENTE FROM EMPRESA"));
    dados.SetConnection(&conexao);
    dados.Open();
    TIdentidadeDoCliente identidade;
    identidade.codigo = FormataCodigoCliente(dados.IsEmpty() ? 0 : dados.Fields(1).AsInteger());
    identidade.nome = LimpaNome(dados.IsEmpty() ? QString() : dados.Fields(0).AsString()).toLower();
    dados.Close();
    conexao.Close();
    return identidade;
}
