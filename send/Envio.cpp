// The send's course: the run's folder, the packing, the connection, the
// folders, the parts, the result.
#include "send/Envio.h"
#include "send/ConexaoDoEnvio.h"

#include "ftp/KWFtpPlus.h"
#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"
#include "platform/process/Termination.h"
#include "platform/zip/BackgroundZip.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <map>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace zip = kw::platform::zip;

namespace {

QString SemPasta(const QString& caminho) { return QFileInfo(caminho).fileName(); }

// An address as the log may show it: a user and password typed into it
// ("http://usuario:senha@proxy:3128", "usuario:senha@proxy") left out.
QString SemCredenciais(const QString& endereco) {
    const int arroba = endereco.lastIndexOf(QLatin1Char('@'));
    if (arroba < 0) return endereco;
    const int esquema = endereco.indexOf(QLatin1String("://"));
    return (esquema >= 0 && esquema < arroba ? endereco.left(esquema + 3) : QString()) + endereco.mid(arroba + 1);
}

}  // namespace

TEnvio::TEnvio(TPedidoDeEnvio Pedido, QObject* Parent) : QObject(Parent), FPedido(std::move(Pedido)) {
    qRegisterMetaType<zip::Progress>("kw::platform::zip::Progress");
    FRegistro = FPedido.registro;
    FZipSettings.storeSuffixes = zip::DefaultStoreSuffixes();
    FZipSettings.level = 9;
}

TEnvio::~TEnvio() {
    if (FParadaDaCompactacao != 0) kw::platform::process::RemoveStopOnTermination(FParadaDaCompactacao);
    if (FParadaPorSinal != 0) kw::platform::process::RemoveStopOnTermination(FParadaPorSinal);
}

QString TEnvio::TextoDoResultado(std::uint8_t Codigo) {
    switch (Codigo) {
        case kEnvioOk: return QStringLiteral("O arquivo foi enviado com sucesso");
        case kEnvioComErro: return QStringLiteral("O arquivo não pode ser enviado");
        case kEnvioErroCompactacao: return QStringLiteral("Ocorreram erros durante a compactação do arquivo");
        case kEnvioCancelado: return QStringLiteral("Envio cancelado pelo usuário");
        default: return QStringLiteral("Não esta conectado com a Kwentra");
    }
}

void TEnvio::Cancela() {
    // The stop first: every wait of the component ends on it.
    FParada = true;
    FParadaDasConexoes = true;
    FCancelado = true;
}

void TEnvio::Registra(const QString& Texto) {
    if (FRegistro) FRegistro->Add(Texto);
    emit LinhaDoLog(Texto);
}

void TEnvio::MostraNaBarraDeStatus(const QString& Texto) { emit BarraDeStatus(Texto); }

void TEnvio::EntregaCompactacao() {
    if (FCompactacao) FCompactacao->Deliver();
}

void TEnvio::Executa() {
    if (!FRegistro) {
        FRegistro = std::make_shared<kw::platform::log::LogBlock>();
        FRegistroProprio = true;
        FRegistro->Start(QStringLiteral("Envio"));
        // A signal that ends the program writes this block.
        kw::platform::process::SetLogBlockOfTheRun(FRegistro.get());
        const QString problema = kw::platform::log::CheckWritable();
        if (!problema.isEmpty()) {
            std::fprintf(stderr, "kwupload: %s\n", problema.toLocal8Bit().constData());
            std::fflush(stderr);
            MostraNaBarraDeStatus(problema);
        }
    }
    // A signal that ends the program stops the send first, and lets it take
    // back what it put on the server.
    FParadaPorSinal = kw::platform::process::AddStopOnTermination([this] { return ParaPorSinal(); });
    std::uint8_t codigo = kEnvioComErro;
    std::exception_ptr erro;
    try {
        LigaComponente();
        codigo = Cancelado() ? std::uint8_t(kEnvioCancelado) : EnviaArquivos();
    } catch (...) {
        erro = std::current_exception();
    }
    // A send stopped on the way ends as cancelled, whatever stopped it.
    if (Cancelado() && codigo != kEnvioOk) {
        if (erro) {
            try {
                std::rethrow_exception(erro);
            } catch (const std::exception& e) {
                Registra(QStringLiteral("Erro que interrompeu o envio: %1").arg(kw::ExceptionMessage(e)));
            }
            erro = nullptr;
        }
        codigo = kEnvioCancelado;
    }
    Termina(codigo, erro);
}

void TEnvio::Termina(std::uint8_t Codigo, std::exception_ptr Erro) {
    MarcaRecolhido();
    if (FParadaPorSinal != 0) {
        kw::platform::process::RemoveStopOnTermination(FParadaPorSinal);
        FParadaPorSinal = 0;
    }
    int terminado = Codigo;
    QString motivo;
    if (Erro) {
        terminado = kEnvioComErro;
        try {
            std::rethrow_exception(Erro);
        } catch (const std::exception& e) {
            motivo = kw::ExceptionMessage(e);
            Registra(QStringLiteral("Erro que interrompeu o envio: %1").arg(motivo));
            if (dynamic_cast<const kw::EDatabaseError*>(&e))
                MostraNaBarraDeStatus(QStringLiteral("Banco de dados do cliente indisponível: %1").arg(motivo));
            emit Aviso(motivo);
        }
    } else {
        Registra(QStringLiteral("Resultado %1: %2").arg(Codigo).arg(TextoDoResultado(Codigo)));
        if (Codigo == kEnvioErroCompactacao) {
            emit StatusCompactacao(TextoDoResultado(Codigo));
            emit StatusEnvio(QStringLiteral("Envio não realizado"));
        } else if (Codigo == kEnvioCancelado) {
            emit StatusCompactacao(TextoDoResultado(Codigo));
            emit StatusEnvio(TextoDoResultado(Codigo));
            MostraNaBarraDeStatus(TextoDoResultado(Codigo));
        } else {
            emit StatusEnvio(TextoDoResultado(Codigo));
        }
    }
    if (FRegistroProprio) {
        FRegistro->Write();
        kw::platform::process::SetLogBlockOfTheRun(nullptr);
    }
    emit Terminado(terminado, motivo);
}

// --- The course -------------------------------------------------------------

std::uint8_t TEnvio::EnviaArquivos() {
    // Whatever leaves the send early, the packing stops, the send lock is
    // released, and the run's folder goes with every part in it: the
    // originals are untouched, and no copy of the customer's data stays
    // behind.
    struct Restaura {
        TEnvio* e;
        ~Restaura() {
            // Nothing more goes to the server, nor comes back from it.
            e->MarcaRecolhido();
            if (e->FParadaDaCompactacao != 0) {
                kw::platform::process::RemoveStopOnTermination(e->FParadaDaCompactacao);
                e->FParadaDaCompactacao = 0;
            }
            if (e->FCompactacao) {
                e->FCompactacao->Cancel();
                // The packing's last notifications, before the result.
                e->FCompactacao->Deliver();
                e->FCompactacao.reset();
            }
            e->FVez.Libera();
            if (!e->FPastaDoEnvio.isEmpty()) {
                if (!kw::platform::fs::RemoveTree(e->FPastaDoEnvio))
                    e->Registra(QStringLiteral("Não foi possível remover a pasta %1").arg(e->FPastaDoEnvio));
                e->FPastaDoEnvio.clear();
                kw::platform::process::SetFolderToRemoveOnTermination(QString());
            }
            if (e->FTravaDaPasta >= 0) {
                ::close(e->FTravaDaPasta);
                e->FTravaDaPasta = -1;
            }
        }
    } restaura{this};
    Registra(FPedido.automatico ? QStringLiteral("Modo: automático") : QStringLiteral("Modo: interativo"));

    FPastaDoEnvio = kw::platform::fs::MakePrivateFolder(kw::platform::fs::TempFolder(), QStringLiteral("kwupload-"));
    if (FPastaDoEnvio.isEmpty()) {
        Registra(QStringLiteral("Erro: não foi possível criar uma pasta em %1").arg(kw::platform::fs::TempFolder()));
        emit StatusCompactacao(QStringLiteral("Iniciando processo de compactação"));
        return kEnvioErroCompactacao;
    }
    kw::platform::process::SetFolderToRemoveOnTermination(FPastaDoEnvio);
    // Marked as this run's while it lives: a later start removes it when a
    // run is killed outright.
    FTravaDaPasta = kw::platform::fs::LockRunFolder(FPastaDoEnvio);
    if (FTravaDaPasta < 0)
        Registra(QStringLiteral("Aviso: a pasta %1 não pôde ser marcada como desta execução: %2")
                     .arg(FPastaDoEnvio, kw::platform::fs::SystemErrorMessage(errno)));
    // The packing starts; the connection is made while it runs, and each part
    // goes up as soon as it is written.
    QString arquivo;
    if (!CompactaArquivos(arquivo)) return kEnvioErroCompactacao;
    const QString dia = (FPedido.relogio ? FPedido.relogio() : QDateTime::currentDateTime())
                            .date()
                            .toString(QStringLiteral("yyyyMMdd"));
    if (!FPedido.servidor.falta.isEmpty()) {
        // Without an upload endpoint there is nothing to connect to.
        MostraNaBarraDeStatus(FPedido.servidor.falta);
        Registra(QStringLiteral("Erro: %1").arg(FPedido.servidor.falta));
        return kEnvioSemConexao;
    }
    if (!AguardaVezDeEnviar()) return Cancelado() ? std::uint8_t(kEnvioCancelado) : std::uint8_t(kEnvioComErro);
    if (Cancelado()) return kEnvioCancelado;

    const TProxyDoEnvio& proxy = FPedido.proxy;
    Registra(QStringLiteral("Conectando a %1:%2%3")
                 .arg(SemCredenciais(FFtp->Endereco()))
                 .arg(FFtp->Porta())
                 .arg(proxy.habilitado ? QStringLiteral(" pelo proxy %1").arg(SemCredenciais(proxy.endereco))
                                       : QString()));
    if (FFtp->VelocidadeMaxima() > 0)
        Registra(QStringLiteral("Velocidade máxima de envio: %1 KiB/s").arg(FFtp->VelocidadeMaxima()));
    if (proxy.habilitado)
        FFtp->Conectar(proxy.endereco, proxy.usuario, proxy.senha);
    else
        FFtp->Conectar(QString(), QString(), QString());
    std::uint8_t resultado = kEnvioSemConexao;
    if (FFtp->EstaConectado()) {
        QString base = QFileInfo(arquivo).completeBaseName();
        if (EntraNasPastas({FPedido.identidade.codigo, dia}) && GaranteNomeLivre(base)) {
            Registra(QStringLiteral("Pasta remota: %1").arg(FFtp->DiretorioAtual()));
            resultado = EnviaPartes(base);
        } else {
            FErro = true;
            resultado = kEnvioComErro;
        }
        if (!Cancelado() && resultado == kEnvioOk) LiberaNomeReservado();
    } else if (!Cancelado()) {
        Registra(QStringLiteral("Sem conexão: a compactação foi interrompida"));
    }
    // After a stop or a failure, the control connection's state is unknown:
    // it is only closed, and what the send put on the server is taken back
    // over a new one.
    FFtp->Desconectar();
    if (Cancelado()) {
        if (FCompactacao) FCompactacao->Cancel();
        Recolhe(true);
        return kEnvioCancelado;
    }
    // A set that cannot be whole is no send: its parts go too, with the
    // claim. The final name of the part under way is left: it may be
    // another's file that kept this part from taking it.
    if (resultado == kEnvioComErro || resultado == kEnvioErroCompactacao) Recolhe(false);
    return resultado;
}

bool TEnvio::CompactaArquivos(QString& Arquivo) {
    emit StatusCompactacao(QStringLiteral("Iniciando processo de compactação"));
    // The identity is read here: its errors are the send's, not the packing's.
    Arquivo = NomeDoArquivoCompactado();
    Registra(QStringLiteral("Arquivo compactado: %1").arg(SemPasta(Arquivo)));
    try {
        FZipSettings.archivePath = Arquivo;
        const QStringList arquivos = FPedido.arquivos;
        // A part never grows past what one upload can carry.
        std::int64_t tamanho = 0;
        for (const QString& a : arquivos) tamanho += kw::platform::fs::FileSizeForReading(a);
        FTamanhoTotal = tamanho;
        FZipSettings.maxPartSize = std::min(tamanho / 15, TKWFtpPlus::kTamanhoMaximo);
        // The first part is a quarter of the others: the upload starts after
        // a sixtieth of the packing instead of a fifteenth.
        FZipSettings.firstPartSize = FZipSettings.maxPartSize / 4;
        // The writer's notifications are taken on this thread: with the
        // parts, while the component waits, while the send waits for its
        // turn.
        FZip.onMessage = [this](int code, const QString& text) {
            Registra(QStringLiteral("Compactação: %1").arg(text));
            emit ZipMessage(code, text);
        };
        FZip.onProgress = [this](const zip::Progress& p) { emit ZipProgress(p); };
        // Every connection may hold a part while two more wait: the
        // temporary folder holds at most the parts on the way and two.
        const int conexoes = std::max(1, FPedido.servidor.conexoes);
        FCompactacao = std::make_unique<zip::BackgroundZip>(FZip, conexoes + 1);
        FCompactacao->SetUploadLanes(conexoes);
        // A part or a notification ready wakes the send wherever it waits.
        FCompactacao->onQueued = [this] { FHaEventos.notify_all(); };
        FCompactacao->Start(FZipSettings, arquivos);
        // A signal's ending stops it before it removes the folder it writes
        // into.
        FParadaDaCompactacao = kw::platform::process::AddStopOnTermination([compactacao = FCompactacao.get()] {
            compactacao->Cancel();
            return QStringList();
        });
        return true;
    } catch (const std::exception& e) {
        // A failed compression is reported by the result code; the status
        // bar names what failed (the file, for a listed one).
        Registra(QStringLiteral("Erro na compactação: %1").arg(kw::ExceptionMessage(e)));
        MostraNaBarraDeStatus(kw::ExceptionMessage(e));
        return false;
    }
}

QString TEnvio::NomeDoArquivoCompactado() {
    if (!FPedido.identidade.Conhecida()) {
        TLeitorDeIdentidade leitor;
        leitor.tempoDeConexao = FPedido.tempoDeConexaoAoBanco;
        leitor.registro = [this](const QString& texto) { Registra(texto); };
        FPedido.identidade = leitor.Le();
        emit IdentidadeLida(FPedido.identidade.codigo, FPedido.identidade.nome);
    }
    const QDateTime agora = FPedido.relogio ? FPedido.relogio() : QDateTime::currentDateTime();
    const QString hora = agora.time().toString(QStringLiteral("HHmmss"));
    // The name is lower case; the folder stays as the system spells it, since
    // this file system tells capitals apart. A send writes into a folder of
    // its own, so that two runs at once never share (or delete) each other's
    // parts.
    const QString pasta = FPastaDoEnvio.isEmpty() ? PastaTemporaria() : FPastaDoEnvio + QLatin1Char('/');
    return pasta +
           QStringLiteral("%1-%2-%3.zip").arg(FPedido.identidade.codigo, hora, FPedido.identidade.nome).toLower();
}

bool TEnvio::AguardaVezDeEnviar() {
    QStringList falhas;
    if (!FVez.Abre(falhas)) {
        // Without the lock file the send goes on, as before there was one.
        Registra(QStringLiteral("Aviso: sem a trava de envio: %1").arg(falhas.join(QStringLiteral("; "))));
        return true;
    }
    if (FVez.Tenta()) return true;
    Registra(QStringLiteral("Aguardando o fim de outro envio"));
    emit StatusEnvio(QStringLiteral("Aguardando o fim de outro envio"));
    QElapsedTimer espera;
    espera.start();
    // Bounded: another send is itself bounded, but one that was stopped
    // (not ended) must not hold this run for ever.
    constexpr qint64 kEsperaMaxima = 2LL * 60 * 60 * 1000;
    while (!FVez.Tenta()) {
        if (espera.elapsed() > kEsperaMaxima) {
            const QString texto = QStringLiteral("Outro envio ocupou o servidor por tempo demais");
            MostraNaBarraDeStatus(texto);
            Registra(QStringLiteral("Erro: %1").arg(texto));
            FVez.Libera();
            return false;
        }
        if (Cancelado()) {
            FVez.Libera();
            return false;
        }
        // The packing goes on meanwhile: its notifications go out.
        EntregaCompactacao();
        QThread::msleep(100);
    }
    Registra(QStringLiteral("Vez de enviar obtida após %1 s").arg(espera.elapsed() / 1000));
    return true;
}

void TEnvio::RegistraNiveis() {
    // Level 9 while the upload waited for parts, up to 12 while parts waited
    // for the upload: which ones the packing used, by the bytes it took.
    const std::map<int, std::int64_t> niveis = FCompactacao->BytesByLevel();
    if (niveis.empty()) return;
    QStringList partes;
    for (const auto& [nivel, bytes] : niveis) partes << QStringLiteral("%1 (%2 bytes)").arg(nivel).arg(bytes);
    Registra(QStringLiteral("Níveis de compactação usados: %1").arg(partes.join(QStringLiteral(", "))));
}

// --- Thread -----------------------------------------------------------------

TLinhaDoEnvio::TLinhaDoEnvio(TPedidoDeEnvio Pedido) {
    FEnvio = new TEnvio(std::move(Pedido));
    FThread = QThread::create([envio = FEnvio] { envio->Executa(); });
    FThread->setObjectName(QStringLiteral("kwupload-envio"));
    FEnvio->moveToThread(FThread);
}

TLinhaDoEnvio::~TLinhaDoEnvio() {
    if (!FThread) return;  // abandoned
    if (FIniciada) {
        FEnvio->Cancela();
        FThread->wait();
    }
    delete FEnvio;
    delete FThread;
}

void TLinhaDoEnvio::Inicia() {
    if (FIniciada) return;
    FIniciada = true;
    FThread->start();
}

bool TLinhaDoEnvio::Aguarda(int Ms) { return !FIniciada || FThread->wait(QDeadlineTimer(Ms)); }

void TLinhaDoEnvio::Abandona() {
    FThread = nullptr;
    FEnvio = nullptr;
}
