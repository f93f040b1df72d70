#include "ftp/KWFtpPlus.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"
#include "platform/inet/FtpSession.h"
#include "platform/regional/Regional.h"

namespace {

// numerator / denominator with two decimals, the last rounded half away from
// zero, computed exactly on integers (numerator >= 0).
QString TwoDecimals(std::int64_t numerator, std::int64_t denominator, QChar separator) {
    const __int128 scaled = static_cast<__int128>(numerator) * 200 + denominator;
    const std::int64_t hundredths = static_cast<std::int64_t>(scaled / (2 * static_cast<__int128>(denominator)));
    return QStringLiteral("%1%2%3").arg(hundredths / 100).arg(separator).arg(hundredths % 100, 2, 10, QChar('0'));
}

// The component's message texts, then those of the faults it reports
// besides: refused or broken transfers, names and sizes it cannot move.
const char* const kSemInternet = "Você não está conectado na internet.";
const char* const kNaoConectado = "Não conectado no endereco '%1'.";
const char* const kDiretorioInvalido = "O Diretório '%1' é inválido.";
const char* const kErroCriarDiretorio = "Erro ao criar o diretorio '%1'.";
const char* const kErroExcluirArquivo = "Erro ao excluir o arquivo '%1'.";
const char* const kNaoAbriuLocal = "Não foi possível abrir o arquivo '%1'.";
const char* const kNaoAbriuRemoto = "O Arquivo '%1' não pode ser aberto.";
const char* const kNaoCriouLocal = "Não foi possível criar o arquivo '%1'.";
const char* const kNaoCriouRemoto = "Não foi possível criar o arquivo '%1' no servidor.";
const char* const kEnvioIncompleto = "O envio do arquivo '%1' não foi concluído.";
const char* const kRecebimentoIncompleto = "O recebimento do arquivo '%1' não foi concluído.";
const char* const kNomeInvalido = "O nome '%1' não é um nome de arquivo válido.";
const char* const kGrandeDemais = "O arquivo '%1' tem 2 GB ou mais e não pode ser transferido.";
const char* const kProxyFalhou = "Não foi possível conectar ao proxy '%1'.";
const char* const kTamanhoDiferente = "o servidor tem %1 de %2 bytes";
const char* const kErroExcluirDiretorio = "Erro ao excluir o diretorio '%1'.";
const char* const kJaExiste = "O arquivo '%1' já existe no servidor e não foi substituído.";
const char* const kRenomeRecusado =
    "O servidor recusou renomear '%1': nesta sessão os arquivos vão direto com o nome final, sem '.part'.";
const char* const kIncompletoExcluido = "O arquivo incompleto '%1' foi excluído do servidor.";
const char* const kIncompletoFicou = "O arquivo incompleto '%1' ficou no servidor: a conexão não voltou.";

QString Texto(const char* text, const QString& arg) {
    return QString::fromUtf8(text).arg(arg);
}

// Sizes and totals of the events are 32-bit: files below 2 GiB.
constexpr std::int64_t kLimite = TKWFtpPlus::kTamanhoMaximo;

}  // namespace

namespace inet = kw::platform::inet;

TKWFtpPlus::TKWFtpPlus(QObject* AOwner) : QObject(AOwner) {}

TKWFtpPlus::~TKWFtpPlus() {
    // No events; the remote file goes before its connection, the connection
    // before its session.
    FHandleAquivo.reset();
    FHandleFtp.reset();
    FHandleSessao.reset();
}

void TKWFtpPlus::SetPassivo(bool Value) {
    FPassivo = Value;
    FFlagsConexao = Value ? kFlagPassivo : 0u;
}

// ---------------------------------------------------------------- states

bool TKWFtpPlus::SessaoAberta() const {
    return FHandleSessao != nullptr;
}

bool TKWFtpPlus::EstaConectado() const {
    return SessaoAberta() && FHandleFtp != nullptr;
}

bool TKWFtpPlus::ArquivoRemotoAberto() const {
    return EstaConectado() && FHandleAquivo != nullptr;
}

void TKWFtpPlus::InformaNaoConectado() {
    Erro(Texto(kNaoConectado, FEndereco));
}

void TKWFtpPlus::Erro(const QString& MsgErro, const inet::FtpError* Causa) {
    // The cause given, else the transfer's own error, else the connection's.
    inet::FtpError erro;
    if (Causa) erro = *Causa;
    else if (FHandleAquivo) erro = FHandleAquivo->LastError();
    if (!Causa && erro.curlCode == 0 && erro.replyCode == 0 && FHandleFtp) erro = FHandleFtp->LastError();
    QStringList partes;
    if (erro.replyCode != 0 || !erro.reply.trimmed().isEmpty())
        partes << QStringLiteral("resposta do servidor: %1").arg(erro.reply.trimmed().isEmpty()
                                                                     ? QString::number(erro.replyCode)
                                                                     : erro.reply.trimmed());
    if (erro.curlCode != 0)
        partes << QStringLiteral("libcurl: %1 (%2)").arg(erro.text.trimmed()).arg(erro.curlCode);
    FMotivoDoErro = erro.curlCode != 0 || erro.replyCode != 0 ? erro.Description() : erro.text.trimmed();
    FDetalheDoErro = partes.join(QStringLiteral("; "));
    if (FGerouErro) FGerouErro(this, MsgErro);
}

void TKWFtpPlus::FechaArquivoRemoto() {
    if (FHandleAquivo) {
        FHandleAquivo->Close();
        FHandleAquivo.reset();
    }
}

int TKWFtpPlus::TempoLimiteEfetivo() const {
    return FTempoLimite > 0 ? FTempoLimite : kTempoLimitePadrao;
}

void TKWFtpPlus::EsperaAntesDaTentativa(std::int32_t Tentativa) {
    if (FEsperasEntreTentativas.isEmpty() || Tentativa < 2) return;
    const auto i = std::min<qsizetype>(Tentativa - 2, FEsperasEntreTentativas.size() - 1);
    const double segundos = std::max(0.0, FEsperasEntreTentativas.at(i));
    // In the session's steps, so that a stop request ends the wait at once
    // and DuranteAEspera keeps firing.
    using Relogio = std::chrono::steady_clock;
    const Relogio::time_point fim =
        Relogio::now() + std::chrono::duration_cast<Relogio::duration>(std::chrono::duration<double>(segundos));
    for (Relogio::time_point agora = Relogio::now(); !Parado() && agora < fim; agora = Relogio::now()) {
        std::this_thread::sleep_for(
            std::min<Relogio::duration>(std::chrono::milliseconds(inet::kWaitIntervalMs), fim - agora));
        AoEsperar();
    }
}

// ---------------------------------------------------------------- session

void TKWFtpPlus::Conectar(const QString& Proxy, const QString& Usuario, const QString& Senha) {
    if (FAntesDeConectar) FAntesDeConectar(this);

    // A component still connected starts over (the owner should have called
    // Desconectar); nothing fires for it but DuranteAEspera.
    FHandleAquivo.reset();
    if (FHandleFtp) FHandleFtp->Disconnect();
    FHandleFtp.reset();
    FHandleSessao.reset();
    FRenomeRecusado = false;
    FConexaoPerdida = false;
    FProxy.clear();

    inet::SessionOptions options;
    options.agent = QCoreApplication::applicationFilePath();
    options.passive = (FFlagsConexao & kFlagPassivo) != 0;
    options.explicitTls = FTLSExplicito;
    options.caFile = FArquivoCertificados;
    options.timeoutSeconds = TempoLimiteEfetivo();
    options.stop = FPedidoDeParada;
    options.onWait = [this] { AoEsperar(); };
    if (FVelocidadeMaxima > 0) options.maxSendBytesPerSecond = std::int64_t(FVelocidadeMaxima) * 1024;
    // An address that is none: the reason, without the text (it may hold
    // credentials).
    inet::FtpError erroSessao{0, QStringLiteral("endereço de proxy inválido"), 0, {}};
    if (auto proxy = inet::ProxySettings::Parse(Proxy)) {
        options.proxy = *proxy;
        // The proxy as messages name it: its address, never credentials
        // typed into it.
        const QString host = proxy->host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(proxy->host)
                                                                    : proxy->host;
        FProxy = QStringLiteral("%1%2:%3")
                     .arg(proxy->kind == inet::ProxySettings::Kind::Socks5 ? QStringLiteral("socks5://") : QString(),
                          host)
                     .arg(proxy->port);
        // The arguments Usuario and Senha are the proxy's credentials when
        // both are given; the login uses the properties.
        if (!Usuario.trimmed().isEmpty() && !Senha.trimmed().isEmpty()) {
            options.proxy.user = Usuario;
            options.proxy.password = Senha;
        }
        FHandleSessao = inet::FtpSession::Open(options, &erroSessao);
    }

    if (SessaoAberta()) {
        const int porta = FPorta & 0xffff;
        inet::FtpError erro;
        FHandleFtp =
            inet::FtpConnection::Connect(*FHandleSessao, FEndereco, porta == 0 ? 21 : porta, FUsuario, FSenha, &erro);
        // A way through the proxy that failed names the proxy, not the
        // server that was never reached.
        if (!EstaConectado()) Erro(Texto(erro.proxy ? kProxyFalhou : kNaoConectado, erro.proxy ? FProxy : FEndereco), &erro);
    } else {
        Erro(QString::fromUtf8(kSemInternet), &erroSessao);
    }

    if (FDepoisDeConectar) FDepoisDeConectar(this, EstaConectado());
}

void TKWFtpPlus::Desconectar() {
    if (FAntesDeDesconectar) FAntesDeDesconectar(this);
    FechaArquivoRemoto();
    if (FHandleFtp) FHandleFtp->Disconnect();  // QUIT, awaited as every wait
    FHandleFtp.reset();
    FHandleSessao.reset();
    if (FDepoisDeDesconectar) FDepoisDeDesconectar(this);
}

// ---------------------------------------------------------------- folders

void TKWFtpPlus::TrocaDiretorio(const QString& Diretorio) {
    if (!EstaConectado()) {
        InformaNaoConectado();
        return;
    }
    if (!FHandleFtp->SetCurrentDirectory(Diretorio)) Erro(Texto(kDiretorioInvalido, Diretorio));
}

bool TKWFtpPlus::CriaDiretorio(const QString& Diretorio) {
    const bool ok = EstaConectado() && FHandleFtp->CreateDirectory(Diretorio);
    if (!ok) Erro(Texto(kErroCriarDiretorio, Diretorio));
    return ok;
}

bool TKWFtpPlus::ExcluiDiretorio(const QString& Diretorio) {
    const bool ok = EstaConectado() && FHandleFtp->RemoveDirectory(Diretorio);
    if (!ok) Erro(Texto(kErroExcluirDiretorio, Diretorio));
    return ok;
}

bool TKWFtpPlus::ExcluiArquivo(const QString& NomeDoArquivo) {
    const bool ok = EstaConectado() && FHandleFtp->DeleteFile(NomeDoArquivo);
    if (!ok) Erro(Texto(kErroExcluirArquivo, NomeDoArquivo));
    return ok;
}

void TKWFtpPlus::ListaArquivos(QStringList& Resultado, const QString& Extensao) {
    // No connection test: without a connection the listing fails.
    if (!FHandleFtp) return;
    FHandleFtp->List(Extensao, Resultado);
}

QString TKWFtpPlus::IncludeTrailingPathDelimiter(const QString& Dir) {
#ifdef Q_OS_WIN
    const QChar delimitador = QLatin1Char('\\');
#else
    const QChar delimitador = QLatin1Char('/');
#endif
    return Dir.endsWith(delimitador) ? Dir : Dir + delimitador;
}

QString TKWFtpPlus::NomeRemoto(const QString& NomeDoArquivo) {
    const int cut = std::max({NomeDoArquivo.lastIndexOf(QLatin1Char('/')), NomeDoArquivo.lastIndexOf(QLatin1Char('\\')),
                              NomeDoArquivo.lastIndexOf(QLatin1Char(':'))});
    return NomeDoArquivo.mid(cut + 1);
}

std::int64_t TKWFtpPlus::TamanhoDoArquivoRemoto(const QString& NomeDoArquivo) {
    if (!EstaConectado()) return -1;
    FechaArquivoRemoto();
    return FHandleFtp->FileSize(NomeDoArquivo);
}

QString TKWFtpPlus::DiretorioAtual() const {
    return EstaConectado() ? FHandleFtp->CurrentDirectory() : QString();
}

// ---------------------------------------------------------------- transfers

std::int64_t TKWFtpPlus::TotalConfirmado() const {
    return FHandleAquivo ? FInicioDoEnvio + FHandleAquivo->Acknowledged() : 0;
}

std::int64_t TKWFtpPlus::TamanhoDoArquivoLocal(const QString& NomeDoArquivo) {
    return kw::platform::fs::FileSizeForReading(NomeDoArquivo);
}

// What one attempt of an upload came to; the retry loop of MandaArquivo
// decides from it.
enum class TKWFtpPlus::TDesfecho {
    Enviado,       // whole on the server under its final name
    PodePassar,    // failed in a way that may pass (connection, time limit, 4xx, a short count): try again
    Recusado,      // refused or failed for good: no further attempt
    NomeOcupado,   // the final name holds another's file
    SemRenome,     // the server refuses renames: the same attempt again at once, under the final name
    ArquivoLocal,  // the local file could not be read (raised), or grew to 2 GiB while sent
    Parado,        // the stop flag was raised
};

// One upload under way, across its attempts.
struct TKWFtpPlus::TEnvio {
    QString nomeDoArquivo;  // the local file, as the events name it
    QString nomeRemoto;
    std::int64_t tamanho = 0;
    std::int32_t numeroArquivo = 0;
    std::int32_t totalArquivo = 0;
    bool parcial = true;          // bytes go to "name.part" first
    bool retomar = true;          // the server may keep and extend a partial file
    bool iniciado = false;        // IniciandoUpLoad fired
    bool renomeando = false;      // a rename went out and failed: it may have been done all the same
    bool noNomeFinal = false;     // bytes of this upload may lie under the final name
    bool reconexaoFalhou = false; // the last new connection could not be made
    bool grandeDemais = false;    // the file grew past 2 GiB while it was sent
    QString falhaDeLeitura;       // the local file could not be read: raised once the upload is ended
    std::int64_t total = 0;       // bytes handed over, counted from the start of the file
    inet::FtpError erro;          // what lay behind the last failure
    QString motivo;               // the same in the user's words (TentandoNovamente)

    QString Parte() const { return nomeRemoto + QLatin1String(kSufixoParcial); }
    QString Alvo() const { return parcial ? Parte() : nomeRemoto; }
};

void TKWFtpPlus::AoEsperar() {
    if (FDuranteAEspera) FDuranteAEspera(this);
    // While an upload awaits its end, its progress is what the server took.
    if (FEnvioNoFim && FDuranteOUpLoad) {
        const std::int64_t confirmado = std::min(TotalConfirmado(), FEnvioNoFim->total);
        if (confirmado > FInicioDoEnvio && confirmado > FConfirmadoInformado) InformaConfirmado(confirmado);
    }
}

void TKWFtpPlus::InformaConfirmado(std::int64_t Confirmado) {
    FConfirmadoInformado = Confirmado;
    FDuranteOUpLoad(this, FEnvioNoFim->nomeDoArquivo, static_cast<std::int32_t>(Confirmado),
                    static_cast<std::int32_t>(FEnvioNoFim->tamanho), FEnvioNoFim->numeroArquivo,
                    FEnvioNoFim->totalArquivo);
}

// The end of an upload's transfer: the server takes the bytes still queued
// and confirms them. DuranteOUpLoad goes on meanwhile with what it has taken
// (never more, never less than before), the last time with the whole once it
// confirmed. True when it did.
bool TKWFtpPlus::FechaEnvio(TEnvio& Envio) {
    FEnvioNoFim = &Envio;
    FConfirmadoInformado = -1;
    struct Fim {
        TKWFtpPlus* ftp;
        ~Fim() { ftp->FEnvioNoFim = nullptr; }
    } fim{this};
    if (!FHandleAquivo->Close()) return false;
    if (FDuranteOUpLoad && FConfirmadoInformado != Envio.total) InformaConfirmado(Envio.total);
    return true;
}

void TKWFtpPlus::MandaArquivo(const QString& NomeDoArquivo, std::int32_t NumeroArquivo, std::int32_t TotalArquivo) {
    if (!EstaConectado()) {
        InformaNaoConectado();
        return;
    }
    FechaArquivoRemoto();
    if (FArquivoLocal.isOpen()) FArquivoLocal.close();

    // The local file is opened before the remote one, so that a file that
    // cannot be read leaves nothing behind on the server.
    TEnvio envio;
    try {
        envio.tamanho = TamanhoDoArquivoLocal(NomeDoArquivo);
    } catch (const kw::EInOutError&) {
        Erro(Texto(kNaoAbriuLocal, NomeDoArquivo));
        return;
    }
    FArquivoLocal.setFileName(NomeDoArquivo);
    if (!FArquivoLocal.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        Erro(Texto(kNaoAbriuLocal, NomeDoArquivo));
        return;
    }
    if (envio.tamanho > kLimite) {
        FArquivoLocal.close();
        Erro(Texto(kGrandeDemais, NomeDoArquivo));
        return;
    }
    envio.nomeDoArquivo = NomeDoArquivo;
    envio.nomeRemoto = NomeRemoto(NomeDoArquivo);
    envio.numeroArquivo = NumeroArquivo;
    envio.totalArquivo = TotalArquivo;
    envio.parcial = !FRenomeRecusado;

    // One attempt after another while the last one may pass.
    const std::int32_t tentativas = std::max(1, FTentativas);
    TDesfecho desfecho = TDesfecho::PodePassar;
    for (std::int32_t tentativa = 1; tentativa <= tentativas; ++tentativa) {
        if (tentativa > 1) {
            if (Parado()) break;  // stopped: no further attempt
            if (const auto antes = PreparaNovaTentativa(envio, tentativa, tentativas)) {
                desfecho = *antes;
                if (desfecho == TDesfecho::PodePassar) continue;  // no connection for this attempt
                break;
            }
        }
        desfecho = TentaEnviar(envio, tentativa > 1);
        // Without renames the file goes again under its own name, now and
        // for the rest of the session; this attempt does not count.
        if (desfecho == TDesfecho::SemRenome) {
            if (Parado()) break;
            desfecho = TentaEnviar(envio, false);
        }
        if (desfecho != TDesfecho::PodePassar) break;
    }
    FArquivoLocal.close();
    if (!envio.falhaDeLeitura.isEmpty()) throw kw::EInOutError(envio.falhaDeLeitura, EIO);

    if (desfecho == TDesfecho::NomeOcupado) {
        const inet::FtpError semCausa;
        Erro(Texto(kJaExiste, envio.nomeRemoto), &semCausa);
        if (!envio.iniciado) return;
    } else if (desfecho != TDesfecho::Enviado) {
        // The connection is gone for good when it could not be made again.
        if (envio.erro.Transient() && tentativas == 1) envio.reconexaoFalhou = !FHandleFtp->Reconnect();
        FConexaoPerdida = envio.reconexaoFalhou;
        // What the server kept of it is not the file: it goes (best effort);
        // where it may not be deleted, its ".part" name marks it as partial.
        // Under the final name only what this upload put there.
        if (envio.iniciado && !FConexaoPerdida) {
            if (envio.parcial)
                FHandleFtp->DeleteFile(envio.Parte());
            else if (envio.noNomeFinal && FHandleFtp->DeleteFile(envio.nomeRemoto))
                Avisa(kIncompletoExcluido, envio.nomeRemoto);
        } else if (envio.noNomeFinal) {
            Avisa(kIncompletoFicou, envio.nomeRemoto);
        }
        if (!envio.iniciado && !envio.grandeDemais) {
            Erro(Texto(kNaoCriouRemoto, envio.nomeRemoto), &envio.erro);
            return;
        }
        Erro(Texto(envio.grandeDemais ? kGrandeDemais : kEnvioIncompleto, NomeDoArquivo), &envio.erro);
    }

    if (FTerminoDoUpLoad) FTerminoDoUpLoad(this, static_cast<std::int32_t>(std::min(envio.total, kLimite)));
}

void TKWFtpPlus::Avisa(const char* Mensagem, const QString& Nome) {
    if (FAvisou) FAvisou(this, Texto(Mensagem, Nome));
}

// The rename was done when the final name holds the whole file and the
// ".part" name is gone (a reply lost on the way).
bool TKWFtpPlus::RenomeFeito(const TEnvio& Envio) {
    return FHandleFtp->FileSize(Envio.Parte()) < 0 && FHandleFtp->FileSize(Envio.nomeRemoto) == Envio.total;
}

// A failed step of an attempt: whether it may pass.
TKWFtpPlus::TDesfecho TKWFtpPlus::Falhou(TEnvio& Envio, const inet::FtpError& Causa) {
    Envio.erro = Causa;
    Envio.motivo = Causa.Description();
    if (Parado()) return TDesfecho::Parado;
    return Causa.Transient() ? TDesfecho::PodePassar : TDesfecho::Recusado;
}

// Between two attempts: TentandoNovamente, the wait, a new control
// connection in the same folder; then what the last attempt left behind.
// Nothing when the next attempt may go; PodePassar when the connection did
// not come back (the attempt is spent), Enviado when a rename whose reply was
// lost had been done.
std::optional<TKWFtpPlus::TDesfecho> TKWFtpPlus::PreparaNovaTentativa(TEnvio& Envio, std::int32_t Tentativa,
                                                                      std::int32_t Tentativas) {
    if (FTentandoNovamente) FTentandoNovamente(this, Envio.nomeDoArquivo, Tentativa, Tentativas, Envio.motivo);
    EsperaAntesDaTentativa(Tentativa);
    Envio.reconexaoFalhou = !FHandleFtp->Reconnect();
    if (Envio.reconexaoFalhou) {
        Envio.erro = FHandleFtp->LastError();
        Envio.motivo = Envio.erro.Description();
        return TDesfecho::PodePassar;
    }
    if (Envio.renomeando && RenomeFeito(Envio)) return TDesfecho::Enviado;
    // No reader may take a file cut off under its final name for a whole
    // one: it goes, and the file starts over.
    if (Envio.noNomeFinal && FHandleFtp->DeleteFile(Envio.nomeRemoto)) {
        Envio.noNomeFinal = false;
        Avisa(kIncompletoExcluido, Envio.nomeRemoto);
    }
    return std::nullopt;
}

// One attempt: the remote file opened (taking up what the server kept of an
// earlier attempt when Retoma), the bytes sent, the server's count checked,
// the ".part" name renamed.
TKWFtpPlus::TDesfecho TKWFtpPlus::TentaEnviar(TEnvio& Envio, bool Retoma) {
    Envio.renomeando = false;
    const QString alvo = Envio.Alvo();
    // Nothing is stored over another's file under the final name.
    if (!Envio.parcial && !Envio.noNomeFinal && !FSubstituiArquivos && FHandleFtp->FileSize(Envio.nomeRemoto) >= 0)
        return TDesfecho::NomeOcupado;

    // What the server kept of an earlier attempt is taken up, once its size
    // is known and fits the file.
    std::int64_t inicio = 0;
    if (Retoma && Envio.retomar && Envio.iniciado) {
        const std::int64_t guardado = FHandleFtp->FileSize(alvo);
        if (guardado > 0 && guardado <= Envio.tamanho && FArquivoLocal.seek(guardado)) inicio = guardado;
    }
    if (inicio == 0) FArquivoLocal.seek(0);
    FHandleAquivo = FHandleFtp->OpenFile(alvo, inet::Access::Write, inet::TransferType::Binary, inicio);
    if (!FHandleAquivo && inicio > 0 && !FHandleFtp->LastError().Transient()) {
        // APPE refused: this server starts over.
        Envio.retomar = false;
        inicio = 0;
        FArquivoLocal.seek(0);
        FHandleAquivo = FHandleFtp->OpenFile(alvo, inet::Access::Write, inet::TransferType::Binary);
    }
    if (!FHandleAquivo) return Falhou(Envio, FHandleFtp->LastError());
    FInicioDoEnvio = inicio;
    if (!Envio.parcial) Envio.noNomeFinal = true;
    if (inicio > 0 && FRetomandoUpLoad)
        FRetomandoUpLoad(this, Envio.nomeDoArquivo, static_cast<std::int32_t>(inicio));
    if (!Envio.iniciado) {
        Envio.iniciado = true;
        if (FIniciandoUpLoad)
            FIniciandoUpLoad(this, Envio.nomeDoArquivo, static_cast<std::int32_t>(Envio.tamanho));
    }

    Envio.total = inicio;
    bool completo = EnviaBlocos(Envio);
    if (!Envio.falhaDeLeitura.isEmpty()) {
        FArquivoLocal.close();
        FHandleAquivo->Abort();
        FHandleAquivo.reset();
        FHandleFtp->DeleteFile(alvo);  // no partial part stays behind
        return TDesfecho::ArquivoLocal;
    }
    if (completo)
        completo = FechaEnvio(Envio);
    else
        FHandleAquivo->Abort();
    const inet::FtpError erro = FHandleAquivo->LastError();
    FHandleAquivo.reset();
    Envio.erro = erro;
    Envio.motivo = erro.Description();
    if (Envio.grandeDemais) return TDesfecho::ArquivoLocal;
    if (!completo) return Falhou(Envio, erro);

    // The server's own count: a file it holds shorter than what was sent is
    // not sent. A server that gives no size is taken at its word.
    inet::SizeSource fonte = inet::SizeSource::None;
    const std::int64_t remoto = FHandleFtp->FileSize(alvo, &fonte);
    if (FConferiuTamanho) {
        static const char* const metodos[] = {"", "SIZE", "MLST", "LIST"};
        FConferiuTamanho(this, Envio.nomeDoArquivo, QString::fromLatin1(metodos[static_cast<int>(fonte)]),
                         static_cast<std::int32_t>(std::min(remoto, kLimite)));
    }
    if (remoto >= 0 && remoto != Envio.total) {
        Envio.motivo = QString::fromUtf8(kTamanhoDiferente).arg(remoto).arg(Envio.total);
        Envio.erro = inet::FtpError{};
        return TDesfecho::PodePassar;  // taken up again (or started over) by the next attempt
    }
    if (!Envio.parcial) {
        Envio.noNomeFinal = false;
        return TDesfecho::Enviado;
    }
    // The final name is checked right before the rename: RNTO replaces on
    // many servers.
    if (!FSubstituiArquivos && FHandleFtp->FileSize(Envio.nomeRemoto) >= 0) {
        FHandleFtp->DeleteFile(alvo);
        return TDesfecho::NomeOcupado;
    }
    if (FHandleFtp->Rename(alvo, Envio.nomeRemoto)) return TDesfecho::Enviado;
    const TDesfecho falha = Falhou(Envio, FHandleFtp->LastError());
    if (falha == TDesfecho::PodePassar) {
        // The next attempt finds it renamed, or whole and renames it.
        Envio.renomeando = true;
        return falha;
    }
    if (falha == TDesfecho::Parado) return falha;
    // A lost reply makes the retried RNFR fail on a file already renamed:
    // that is no refusal.
    if (RenomeFeito(Envio)) return TDesfecho::Enviado;
    // No rename here, for the rest of the session.
    FRenomeRecusado = true;
    Envio.parcial = false;
    Avisa(kRenomeRecusado, Envio.nomeRemoto);
    FHandleFtp->DeleteFile(alvo);
    return TDesfecho::SemRenome;
}

// Hands the local file over from where it stands, in whole blocks read
// straight into the transfer's buffer, one DuranteOUpLoad a block. False
// when the transfer ended first, the file could not be read
// (Envio.falhaDeLeitura) or grew past 2 GiB (Envio.grandeDemais).
bool TKWFtpPlus::EnviaBlocos(TEnvio& Envio) {
    for (;;) {
        std::size_t espaco = 0;
        char* destino = FHandleAquivo->Reserve(&espaco);
        if (!destino) return false;
        if (espaco >= static_cast<std::size_t>(kTamanhoDoBuffer)) espaco -= espaco % kTamanhoDoBuffer;
        qint64 lidos = 0;
        while (lidos < static_cast<qint64>(espaco)) {
            const qint64 n = FArquivoLocal.read(destino + lidos, static_cast<qint64>(espaco) - lidos);
            if (n < 0) {
                Envio.falhaDeLeitura = QStringLiteral("%1: %2").arg(FArquivoLocal.errorString(), Envio.nomeDoArquivo);
                return false;
            }
            if (n == 0) break;
            lidos += n;
        }
        FHandleAquivo->Commit(static_cast<std::size_t>(lidos));
        qint64 feito = 0;
        do {
            FBufferLido = static_cast<std::uint32_t>(std::min<qint64>(kTamanhoDoBuffer, lidos - feito));
            feito += FBufferLido;
            Envio.total += FBufferLido;
            if (Envio.total > kLimite) {  // the file grew past 2 GiB while it was sent
                Envio.grandeDemais = true;
                return false;
            }
            if (FDuranteOUpLoad)
                FDuranteOUpLoad(this, Envio.nomeDoArquivo, static_cast<std::int32_t>(Envio.total),
                                static_cast<std::int32_t>(Envio.tamanho), Envio.numeroArquivo, Envio.totalArquivo);
        } while (feito < lidos);
        if (lidos == 0) return true;
    }
}

void TKWFtpPlus::MandaArquivo(const QStringList& ListaDeArquivos) {
    if (!EstaConectado()) {
        InformaNaoConectado();
        return;
    }
    const auto total = static_cast<std::int32_t>(ListaDeArquivos.size());
    for (std::int32_t i = 0; i < total; ++i) {
        if (FConexaoPerdida) {
            Erro(Texto(kEnvioIncompleto, ListaDeArquivos.at(i)));
            continue;
        }
        MandaArquivo(ListaDeArquivos.at(i), i + 1, total);
    }
}

void TKWFtpPlus::PegaArquivo(const QString& NomeDoArquivo, const QString& DiretorioDeDestino,
                             std::int32_t NumeroArquivo, std::int32_t TotalArquivo) {
    if (!EstaConectado()) {
        InformaNaoConectado();
        return;
    }
    FechaArquivoRemoto();
    if (FArquivoLocal.isOpen()) FArquivoLocal.close();

    // Nothing is written outside the destination folder.
    if (NomeDoArquivo.isEmpty() || NomeDoArquivo == QLatin1String(".") || NomeDoArquivo == QLatin1String("..") ||
        NomeDoArquivo.contains(QLatin1Char('/')) || NomeDoArquivo.contains(QLatin1Char('\\'))) {
        Erro(Texto(kNomeInvalido, NomeDoArquivo));
        return;
    }

    // The size the server reports; 0 when it reports none.
    const std::int64_t tamanhoRemoto = FHandleFtp->FileSize(NomeDoArquivo);
    if (tamanhoRemoto > kLimite) {
        Erro(Texto(kGrandeDemais, NomeDoArquivo));
        return;
    }
    const auto tamanho = static_cast<std::int32_t>(std::max<std::int64_t>(tamanhoRemoto, 0));

    FHandleAquivo = FHandleFtp->OpenFile(NomeDoArquivo, inet::Access::Read, inet::TransferType::Binary);
    if (!FHandleAquivo) {
        Erro(Texto(kNaoAbriuRemoto, NomeDoArquivo));
        return;
    }

    if (FIniciandoDownload) FIniciandoDownload(this, NomeDoArquivo, tamanho);

    FArquivoLocal.setFileName(IncludeTrailingPathDelimiter(DiretorioDeDestino) + NomeDoArquivo);
    if (!FArquivoLocal.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        Erro(Texto(kNaoCriouLocal, NomeDoArquivo));
        return;
    }

    FBufferLido = 0;
    FTamanhoDoBuffer = kBlocoDownload;
    bool interrompido = false;
    bool grandeDemais = false;
    while (FTamanhoDoBuffer > 0) {
        std::size_t recebidos = 0;
        const bool ok = FHandleAquivo->Read(FBufferDoArquivo, kBlocoDownload, &recebidos);
        FTamanhoDoBuffer = static_cast<std::uint32_t>(recebidos);
        if (!ok) {
            interrompido = true;
            break;
        }
        if (static_cast<std::int64_t>(FBufferLido) + FTamanhoDoBuffer > kLimite) {
            interrompido = grandeDemais = true;  // past 2 GiB, more than the server announced
            break;
        }
        if (FDuranteODownload)
            FDuranteODownload(this, NomeDoArquivo, static_cast<std::int32_t>(FBufferLido), tamanho, NumeroArquivo,
                              TotalArquivo);
        if (FTamanhoDoBuffer > 0 && FTamanhoDoBuffer <= static_cast<std::uint32_t>(kBlocoDownload)) {
            if (FArquivoLocal.write(FBufferDoArquivo, FTamanhoDoBuffer) != static_cast<qint64>(FTamanhoDoBuffer)) {
                const QString motivo = FArquivoLocal.errorString();
                const QString local = FArquivoLocal.fileName();
                FArquivoLocal.close();
                FHandleAquivo->Abort();
                throw kw::EInOutError(QStringLiteral("%1: %2").arg(motivo, local), EIO);
            }
        }
        FBufferLido += FTamanhoDoBuffer;
    }

    FArquivoLocal.close();
    // The remote file stays open until the next transfer or Desconectar.
    if (grandeDemais)
        Erro(Texto(kGrandeDemais, NomeDoArquivo));
    else if (interrompido)
        Erro(Texto(kRecebimentoIncompleto, NomeDoArquivo));
    if (FTerminoDoDownload) FTerminoDoDownload(this, static_cast<std::int32_t>(FBufferLido));
}

void TKWFtpPlus::PegaArquivo(const QStringList& ListaDeArquivos, const QString& DiretorioDeDestino) {
    if (!EstaConectado()) {
        InformaNaoConectado();
        return;
    }
    const auto total = static_cast<std::int32_t>(ListaDeArquivos.size());
    for (std::int32_t i = 0; i < total; ++i) PegaArquivo(ListaDeArquivos.at(i), DiretorioDeDestino, i + 1, total);
}

// ---------------------------------------------------------------- size text

QString TKWFtpPlus::FormataTamanho(std::int64_t Tamanho) const {
    return FormataTamanho(Tamanho, kw::platform::regional::UserDecimalSeparator());
}

QString TKWFtpPlus::FormataTamanho(std::int64_t Tamanho, QChar DecimalSeparator) {
    if (Tamanho >= 1000000) return TwoDecimals(Tamanho, 1000000, DecimalSeparator) + QStringLiteral(" Mb");
    if (Tamanho < 1024) return QStringLiteral("%1 bytes").arg(Tamanho);
    return TwoDecimals(Tamanho, 1024, DecimalSeparator) + QStringLiteral(" Kb");
}
