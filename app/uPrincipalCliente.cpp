// Customer identity (code and name from the customer's database, cached for
// the run) and the naming of the archive.
#include "app/uPrincipal.h"

#include "db/KWCprInfo.h"
#include "platform/fs/FileSystem.h"
#include "platform/sql/Sql.h"

#include <QTime>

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

bool TfrmPrincipal::ConectaBanco() {
    if (KWCprInfPrincipal->databaseKwentra().serverVersion == tsvUnknown) return false;
    SQLCnPrincipal->Close();
    SQLCnPrincipal->Open();
    sDSPrincipal->SetConnection(SQLCnPrincipal);
    sDSPrincipal->Open();
    return true;
}

void TfrmPrincipal::DesconectaBanco() {
    sDSPrincipal->Close();
    SQLCnPrincipal->Close();
}

QString TfrmPrincipal::CodigoCliente() {
    if (!FcodigoCliente.trimmed().isEmpty()) return FcodigoCliente;
    if (ConectaBanco())
        FcodigoCliente = FormataCodigoCliente(sDSPrincipal->IsEmpty() ? 0 : sDSPrincipal->Fields(1).AsInteger());
    else
        FcodigoCliente = QStringLiteral("0000");
    DesconectaBanco();
    return FcodigoCliente;
}

QString TfrmPrincipal::NomeCliente() {
    if (!FnomeCliente.trimmed().isEmpty()) return FnomeCliente;
    if (ConectaBanco())
        FnomeCliente = LimpaNome(sDSPrincipal->IsEmpty() ? QString() : sDSPrincipal->Fields(0).AsString()).toLower();
    else
        FnomeCliente = QStringLiteral("desconhecido");
    DesconectaBanco();
    return FnomeCliente;
}

QString TfrmPrincipal::NomeDoArquivoCompactado() {
    const QString codigo = CodigoCliente();
    const QString hora = QTime::currentTime().toString(QStringLiteral("HHmmss"));
    const QString nome = NomeCliente();
    // The name is lower case; the folder stays as the system spells it, since
    // this file system tells capitals apart.
    // A send writes into a folder of its own, so that two runs at once
    // never share (or delete) each other's parts.
    const QString pasta = FPastaDoEnvio.isEmpty() ? PastaTemporaria() : FPastaDoEnvio + QLatin1Char('/');
    return pasta + QStringLiteral("%1-%2-%3.zip").arg(codigo, hora, nome).toLower();
}
