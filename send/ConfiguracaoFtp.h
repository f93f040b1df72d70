#pragma once
// The upload endpoint: the deployment settings file "kwUpload.ftp.cnf" beside
// the executable, section [ftp]. Nothing of the server is compiled in.

#include <QList>
#include <QString>
#include <cstdint>

class TKWFtpPlus;

struct TConfiguracaoFtp {
    QString host;
    QString usuario;
    QString senha;
    std::int32_t porta = 21;
    bool passivo = true;
    bool tls = false;
    std::int32_t velocidadeMaxima = 0;  // KiB/s, 0: no cap
    std::int32_t tentativas = 4;
    QList<double> esperas;  // seconds before the 2nd, 3rd, ... attempt
    std::int32_t tempoLimite = 0;  // seconds a wait may go without progress; 0: the component's default
    // Connections that upload parts at the same time (1: one after another).
    std::int32_t conexoes = kConexoesPadrao;
    static constexpr std::int32_t kConexoesPadrao = 2;
    static constexpr std::int32_t kConexoesMaximo = 8;
    // What keeps the file from naming a server (it is missing, cannot be
    // read, or host, user or password are missing); empty when it is
    // complete.
    QString falta;

    // Gives the component these settings.
    void Aplica(TKWFtpPlus& Ftp) const;
};

class TLeitorConfiguracaoFtp {
public:
    static constexpr const char* kArquivo = "kwUpload.ftp.cnf";
    // The file beside the executable.
    static QString Arquivo();
    // Reads Arquivo (or the file given); a file that is missing, cannot be
    // read ("sem permissão de leitura") or is incomplete gives settings
    // whose `falta` says so, with the file's name.
    static TConfiguracaoFtp Le(const QString& Arquivo = QString());
};
