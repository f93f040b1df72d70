#include "send/ConfiguracaoFtp.h"

#include "db/ProgramFolder.h"
#include "ftp/KWFtpPlus.h"
#include "platform/fs/FileSystem.h"
#include "platform/inifile/IniFile.h"

#include <QStringList>

#include <algorithm>

QString TLeitorConfiguracaoFtp::Arquivo() { return kw::db::ProgramFolder() + QLatin1String(kArquivo); }

TConfiguracaoFtp TLeitorConfiguracaoFtp::Le(const QString& Arquivo) {
    const QString arquivo = Arquivo.isEmpty() ? TLeitorConfiguracaoFtp::Arquivo() : Arquivo;
    const kw::platform::IniFile ini(arquivo);
    const QString secao = QStringLiteral("ftp");
    TConfiguracaoFtp c;
    c.host = ini.ReadString(secao, QStringLiteral("host"), QString());
    c.usuario = ini.ReadString(secao, QStringLiteral("user"), QString());
    c.senha = ini.ReadString(secao, QStringLiteral("password"), QString());
    c.porta = ini.ReadInteger(secao, QStringLiteral("port"), 21);
    c.passivo = ini.ReadBool(secao, QStringLiteral("passive"), true);
    c.tls = ini.ReadBool(secao, QStringLiteral("tls"), false);
    // Upload speed cap in KiB/s; 0 (the default): none.
    c.velocidadeMaxima = std::max(0, ini.ReadInteger(secao, QStringLiteral("max-rate"), 0));
    // Retries of a part whose upload failed for a reason that may pass.
    c.tentativas = ini.ReadInteger(secao, QStringLiteral("attempts"), TKWFtpPlus::kTentativasPadrao);
    // Parts on that many connections at once; what is not a number from 1
    // on is the default, and more than a few only burden the server.
    const int conexoes = ini.ReadInteger(secao, QStringLiteral("connections"), TConfiguracaoFtp::kConexoesPadrao);
    c.conexoes = conexoes < 1 ? TConfiguracaoFtp::kConexoesPadrao : std::min(conexoes, TConfiguracaoFtp::kConexoesMaximo);
    QList<double> esperas;
    bool validas = true;
    const QString texto = ini.ReadString(secao, QStringLiteral("retry-waits"), QString()).trimmed();
    for (const QString& item : texto.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const double segundos = item.trimmed().toDouble(&ok);
        validas = validas && ok && segundos >= 0;
        esperas << segundos;
    }
    c.esperas = texto.isEmpty() || !validas ? TKWFtpPlus::EsperasPadrao() : esperas;

    QStringList faltam;
    if (c.host.isEmpty()) faltam << QStringLiteral("host");
    if (c.usuario.isEmpty()) faltam << QStringLiteral("user");
    if (c.senha.isEmpty()) faltam << QStringLiteral("password");
    const QString ilegivel = ini.ReadFailure();
    if (!kw::platform::fs::FileExists(arquivo))
        c.falta = QStringLiteral("Configuração do servidor de envio não encontrada: %1").arg(arquivo);
    else if (!ilegivel.isEmpty())
        c.falta = QStringLiteral("Configuração do servidor de envio ilegível em %1: %2").arg(arquivo, ilegivel);
    else if (!faltam.isEmpty())
        c.falta = QStringLiteral("Configuração do servidor de envio incompleta em %1: falta %2")
                      .arg(arquivo, faltam.join(QStringLiteral(", ")));
    return c;
}

void TConfiguracaoFtp::Aplica(TKWFtpPlus& Ftp) const {
    Ftp.SetEndereco(host);
    Ftp.SetUsuario(usuario);
    Ftp.SetSenha(senha);
    Ftp.SetPorta(porta);
    Ftp.SetPassivo(passivo);
    Ftp.SetTLSExplicito(tls);
    Ftp.SetVelocidadeMaxima(velocidadeMaxima);
    Ftp.SetTentativas(tentativas);
    Ftp.SetEsperasEntreTentativas(esperas);
    if (tempoLimite > 0) Ftp.SetTempoLimite(tempoLimite);
}
