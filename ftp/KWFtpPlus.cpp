/*
 * Runs FTP work over three nested handles: a session, a connection made on it, and a remote file
 * opened on the connection. Conectar builds the first two, a download opens the third and copies
 * it block by block through one member buffer, and Desconectar releases them from the inside out.
 * Events run synchronously inside the call that fires them. Reported failures pass through Erro,
 * which stores the reason and detail before it fires GerouErro.
 */
#include "ftp/KWFtpPlus.h"
#include "ftp/KWFtpPlusTextos.h"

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
    // Adds half a unit before the division truncates: 1152 / 1024 gives (230400 + 1024) / 2048 =
    // 113, shown as 1,13. The 128-bit type keeps numerator * 200 from overflowing.
    const __int128 scaled = static_cast<__int128>(numerator) * 200 + denominator;
    const std::int64_t hundredths = static_cast<std::int64_t>(scaled / (2 * static_cast<__int128>(denominator)));
    // The fraction is padded to two digits, so 105 hundredths read 1,05 and not 1,5.
    return QStringLiteral("%1%2%3").arg(hundredths / 100).arg(separator).arg(hundredths % 100, 2, 10, QChar('0'));
}

}  // namespace

using namespace kw::ftp::detail;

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
    // Conectar reads this word, not FPassivo, when it fills the session options, so a change made
    // while connected waits for the next Conectar.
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
    // A transfer error without any code says nothing useful, so the connection's error takes its
    // place. An explicit Causa is kept even when it has no codes.
    if (!Causa && erro.curlCode == 0 && erro.replyCode == 0 && FHandleFtp) erro = FHandleFtp->LastError();
    QStringList partes;
    if (erro.replyCode != 0 || !erro.reply.trimmed().isEmpty())
        partes << QStringLiteral("resposta do servidor: %1").arg(erro.reply.trimmed().isEmpty()
                                                                     ? QString::number(erro.replyCode)
                                                                     : erro.reply.trimmed());
    if (erro.curlCode != 0)
        partes << QStringLiteral("libcurl: %1 (%2)").arg(erro.text.trimmed()).arg(erro.curlCode);
    // An error without codes, such as the invalid proxy address from Conectar, gives its bare text
    // as the reason and leaves the detail empty.
    FMotivoDoErro = erro.curlCode != 0 || erro.replyCode != 0 ? erro.Description() : erro.text.trimmed();
    FDetalheDoErro = partes.join(QStringLiteral("; "));
    // Fired last, so a handler can already read MotivoDoUltimoErro and DetalheDoUltimoErro.
    if (FGerouErro) FGerouErro(this, MsgErro);
}

// Harmless when nothing is open. A finished download leaves its handle behind, so the next size
// query or download calls this first.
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
    // Attempt 2 takes entry 0. With waits of 2, 5 and 15 seconds, attempts 2, 3 and 4 take them in
    // turn and attempt 5 takes 15 again.
    const auto i = std::min<qsizetype>(Tentativa - 2, FEsperasEntreTentativas.size() - 1);
    const double segundos = std::max(0.0, FEsperasEntreTentativas.at(i));
    // In the session's steps, so that a stop request ends the wait at once
    // and DuranteAEspera keeps firing.
    using Relogio = std::chrono::steady_clock;
    // The steady clock keeps a change of system time from stretching or cutting the wait. Time
    // spent in AoEsperar counts towards it, as the end is fixed here.
    const Relogio::time_point fim =
        Relogio::now() + std::chrono::duration_cast<Relogio::duration>(std::chrono::duration<double>(segundos));
    // A stop ends the loop without telling the caller, who must test Parado() before going on.
    for (Relogio::time_point agora = Relogio::now(); !Parado() && agora < fim; agora = Relogio::now()) {
        std::this_thread::sleep_for(
            std::min<Relogio::duration>(std::chrono::milliseconds(inet::kWaitIntervalMs), fim - agora));
        AoEsperar();
    }
}

// ---------------------------------------------------------------- session

void TKWFtpPlus::Conectar(const QString& Proxy, const QString& Usuario, const QString& Senha) {
    // Fires before the settings are read, so a handler can still change the address, login or time
    // limit for this connection.
    if (FAntesDeConectar) FAntesDeConectar(this);

    // A component still connected starts over (the owner should have called
    // Desconectar); nothing fires for it but DuranteAEspera.
    FHandleAquivo.reset();
    if (FHandleFtp) FHandleFtp->Disconnect();
    FHandleFtp.reset();
    FHandleSessao.reset();
    // What was learnt about the previous server does not hold for the next one, so both session
    // flags start clear.
    FRenomeRecusado = false;
    FConexaoPerdida = false;
    FProxy.clear();

    inet::SessionOptions options;
    options.agent = QCoreApplication::applicationFilePath();
    options.passive = (FFlagsConexao & kFlagPassivo) != 0;
    options.explicitTls = FTLSExplicito;
    options.caFile = FArquivoCertificados;
    options.timeoutSeconds = TempoLimiteEfetivo();
    // Only the pointer is kept: the flag must outlive its use by the session and by Parado().
    options.stop = FPedidoDeParada;
    options.onWait = [this] { AoEsperar(); };
    // KiB to bytes, so 500 becomes 512000. The product is widened first because 2097152 KiB or
    // more would overflow 32 bits.
    if (FVelocidadeMaxima > 0 && !FLimiteCompartilhado) options.maxSendBytesPerSecond = std::int64_t(FVelocidadeMaxima) * 1024;
    // An address that is none: the reason, without the text (it may hold
    // credentials).
    inet::FtpError erroSessao{0, QStringLiteral("endereço de proxy inválido"), 0, {}};
    // When the text does not parse, no session is opened and the else branch further down reports
    // erroSessao as set above.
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
        // Only the low 16 bits count: 65557 becomes 21, and 65536 becomes 0, which then also means
        // 21.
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

    // Fires after success and failure alike. After a failed login the session handle may still be
    // held; Desconectar or the next Conectar releases it.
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
    // Without a connection the test stops here and the same message is reported as for a refusal;
    // the other folder and file deletions work likewise.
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
    // lastIndexOf gives -1 for a missing separator, so a bare name comes back whole. Mixed
    // separators work: C:\dir/a.txt gives a.txt. A path that ends in a separator gives an empty
    // name.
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

// ---------------------------------------------------------------- downloads

void TKWFtpPlus::PegaArquivo(const QString& NomeDoArquivo, const QString& DiretorioDeDestino,
                             std::int32_t NumeroArquivo, std::int32_t TotalArquivo) {
    if (!EstaConectado()) {
        InformaNaoConectado();
        return;
    }
    FechaArquivoRemoto();
    // The local file can still be open if a progress handler threw during an earlier download.
    if (FArquivoLocal.isOpen()) FArquivoLocal.close();

    // Nothing is written outside the destination folder.
    if (NomeDoArquivo.isEmpty() || NomeDoArquivo == QLatin1String(".") || NomeDoArquivo == QLatin1String("..") ||
        NomeDoArquivo.contains(QLatin1Char('/')) || NomeDoArquivo.contains(QLatin1Char('\\'))) {
        Erro(Texto(kNomeInvalido, NomeDoArquivo));
        return;
    }

    // The size the server reports; 0 when it reports none.
    const std::int64_t tamanhoRemoto = FHandleFtp->FileSize(NomeDoArquivo);
    // Tested before the narrowing below, since the events carry sizes as 32-bit numbers.
    if (tamanhoRemoto > kLimite) {
        Erro(Texto(kGrandeDemais, NomeDoArquivo));
        return;
    }
    const auto tamanho = static_cast<std::int32_t>(std::max<std::int64_t>(tamanhoRemoto, 0));

    // Opened before the local file is touched: a remote file that cannot be opened leaves an
    // existing local copy intact, which the Truncate below would empty.
    FHandleAquivo = FHandleFtp->OpenFile(NomeDoArquivo, inet::Access::Read, inet::TransferType::Binary);
    if (!FHandleAquivo) {
        Erro(Texto(kNaoAbriuRemoto, NomeDoArquivo));
        return;
    }

    if (FIniciandoDownload) FIniciandoDownload(this, NomeDoArquivo, tamanho);

    FArquivoLocal.setFileName(IncludeTrailingPathDelimiter(DiretorioDeDestino) + NomeDoArquivo);
    // Unbuffered, so a full disk shows at the write that hits it and not at close.
    if (!FArquivoLocal.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        Erro(Texto(kNaoCriouLocal, NomeDoArquivo));
        return;
    }

    FBufferLido = 0;
    // Any value above zero lets the loop start; afterwards it holds the size of the last block,
    // and a successful read of zero bytes ends the loop.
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
        // Summed in 64 bits and tested before the block is written, so FBufferLido never passes
        // kLimite and its casts to 32 bits hold.
        if (static_cast<std::int64_t>(FBufferLido) + FTamanhoDoBuffer > kLimite) {
            interrompido = grandeDemais = true;  // past 2 GiB, more than the server announced
            break;
        }
        // Reports the bytes before this block. A 10000-byte file read in full blocks gives 0,
        // 4096, 8192 and, with the final empty read, 10000.
        if (FDuranteODownload)
            FDuranteODownload(this, NomeDoArquivo, static_cast<std::int32_t>(FBufferLido), tamanho, NumeroArquivo,
                              TotalArquivo);
        if (FTamanhoDoBuffer > 0 && FTamanhoDoBuffer <= static_cast<std::uint32_t>(kBlocoDownload)) {
            if (FArquivoLocal.write(FBufferDoArquivo, FTamanhoDoBuffer) != static_cast<qint64>(FTamanhoDoBuffer)) {
                // The error text and name are taken before close, which resets the error.
                const QString motivo = FArquivoLocal.errorString();
                const QString local = FArquivoLocal.fileName();
                FArquivoLocal.close();
                // The rest of the transfer is dropped because its bytes have nowhere to go. The
                // part already written stays on disk, and TerminoDoDownload does not fire.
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
    // Fires after an interrupted transfer too, with the bytes kept in the local file; only
    // GerouErro tells the two endings apart.
    if (FTerminoDoDownload) FTerminoDoDownload(this, static_cast<std::int32_t>(FBufferLido));
}

void TKWFtpPlus::PegaArquivo(const QStringList& ListaDeArquivos, const QString& DiretorioDeDestino) {
    if (!EstaConectado()) {
        InformaNaoConectado();
        return;
    }
    const auto total = static_cast<std::int32_t>(ListaDeArquivos.size());
    // A file that fails with GerouErro does not stop the rest, but an EInOutError from a local
    // write leaves the loop.
    for (std::int32_t i = 0; i < total; ++i) PegaArquivo(ListaDeArquivos.at(i), DiretorioDeDestino, i + 1, total);
}

// ---------------------------------------------------------------- size text

QString TKWFtpPlus::FormataTamanho(std::int64_t Tamanho) const {
    return FormataTamanho(Tamanho, kw::platform::regional::UserDecimalSeparator());
}

QString TKWFtpPlus::FormataTamanho(std::int64_t Tamanho, QChar DecimalSeparator) {
    // Megabytes are decimal while kilobytes divide by 1024, so 999999 gives 976,56 Kb and 1000000
    // gives 1,00 Mb.
    if (Tamanho >= 1000000) return TwoDecimals(Tamanho, 1000000, DecimalSeparator) + QStringLiteral(" Mb");
    // Negative sizes end here as plain bytes, which keeps them out of TwoDecimals.
    if (Tamanho < 1024) return QStringLiteral("%1 bytes").arg(Tamanho);
    return TwoDecimals(Tamanho, 1024, DecimalSeparator) + QStringLiteral(" Kb");
}
