// The component's uploads: one attempt at a time, each ending in an outcome
// that the retry loop acts on.
#include "ftp/KWFtpPlus.h"
#include "ftp/KWFtpPlusTextos.h"
#include "ftp/LimiteDeEnvio.h"

#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"
#include "platform/inet/FtpSession.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

namespace inet = kw::platform::inet;
using namespace kw::ftp::detail;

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
        if (FLimiteCompartilhado) {
            espaco = static_cast<std::size_t>(AguardaLimite(static_cast<std::int64_t>(espaco)));
            if (espaco == 0) return false;  // stopped
        }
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

std::int64_t TKWFtpPlus::AguardaLimite(std::int64_t Quer) {
    auto ultimaEspera = std::chrono::steady_clock::now();
    for (;;) {
        if (Parado()) return 0;
        std::chrono::milliseconds espera{0};
        const std::int64_t pode = FLimiteCompartilhado->Toma(Quer, kTamanhoDoBuffer, &espera);
        if (pode > 0) return pode;
        std::this_thread::sleep_for(std::min(espera, std::chrono::milliseconds(20)));
        // The wait's duties go on meanwhile.
        if (std::chrono::steady_clock::now() - ultimaEspera >= std::chrono::milliseconds(inet::kWaitIntervalMs)) {
            AoEsperar();
            ultimaEspera = std::chrono::steady_clock::now();
        }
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

