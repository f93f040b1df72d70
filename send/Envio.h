#pragma once
// One send, as an object of its own: it packs the listed files into a split
// archive on a thread of its own, uploads each part as soon as it is written
// into the customer's and the day's folders on the server, checks it there,
// deletes it here, and reports. It owns, for its one send, the FTP
// component, the packing, the claim of the archive's name on the server, the
// user's send lock and the send log's block.
//
// It runs on the send's thread (Executa, or TLinhaDoEnvio below) and reports
// through its signals only, in the order things happened: a view (the window,
// the unattended run) connects to them and shows what it shows. It never
// waits for a view, asks nobody and shows no box: what a person should read
// comes as Aviso. Cancela() may be called from any thread, any number of
// times.

#include "send/ConfiguracaoFtp.h"
#include "send/IdentidadeDoCliente.h"
#include "send/TravaDeEnvio.h"

#include "platform/log/SendLog.h"
#include "platform/zip/SplitZipWriter.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QThread;
class TKWFtpPlus;
class TLimiteDeEnvio;

namespace kw::platform::zip {
class BackgroundZip;
}

// Result of a send.
enum : std::uint8_t {
    kEnvioOk = 0,
    kEnvioComErro = 1,
    kEnvioErroCompactacao = 2,
    kEnvioSemConexao = 3,
    kEnvioCancelado = 7,  // a person (or the program's end) stopped the send
};

// The proxy a send goes through, as the window's fields give it.
struct TProxyDoEnvio {
    bool habilitado = false;
    QString endereco;
    QString usuario;
    QString senha;
};

// Everything one send needs, taken when it starts.
struct TPedidoDeEnvio {
    QStringList arquivos;
    TConfiguracaoFtp servidor;
    TProxyDoEnvio proxy;
    // The customer identity when already known (read once per run); when
    // not, the send reads it from the customer's database.
    TIdentidadeDoCliente identidade;
    // Seconds the identity's connection waits for an unreachable database
    // server; 0: the connection's default.
    int tempoDeConexaoAoBanco = 0;
    // An unattended run (for the log's "Modo" line).
    bool automatico = false;
    // The block the send's lines go to: the unattended run's, which it
    // writes itself; null: the send keeps a block of its own ("Envio") and
    // writes it at its end.
    std::shared_ptr<kw::platform::log::LogBlock> registro;
    // The clock that names the archive (tests set it); null: the system's.
    std::function<QDateTime()> relogio;
};

class TEnvio : public QObject {
    Q_OBJECT
public:
    explicit TEnvio(TPedidoDeEnvio Pedido, QObject* Parent = nullptr);
    ~TEnvio() override;

    // Runs the whole send on the calling thread; Terminado is its last
    // signal.
    void Executa();
    // Stops the send from any thread: every wait of it ends within a
    // fraction of a second, what it put on the server is taken back (within
    // a bound of its own), and it ends with kEnvioCancelado unless it had
    // already ended well.
    void Cancela();
    bool Cancelado() const { return FCancelado.load(); }

    const TPedidoDeEnvio& Pedido() const { return FPedido; }
    // The block the send writes to (the request's, or its own).
    const std::shared_ptr<kw::platform::log::LogBlock>& Registro() const { return FRegistro; }

    static QString TextoDoResultado(std::uint8_t Codigo);

    // How long taking back what the send put on the server may take, all
    // steps together (after a cancel or a failure; after a signal, within
    // the few seconds the program's end gives it), and each network wait
    // in it.
    static constexpr int kPrazoDaLimpezaMs = 10000;
    static constexpr int kPrazoDaLimpezaPorSinalMs = 3500;
    static constexpr int kTempoLimiteDaLimpeza = 5;

signals:
    // The packing (the writer's own notifications, as they happen).
    void ZipMessage(int ErrCode, const QString& Message);
    void ZipProgress(const kw::platform::zip::Progress& Details);
    // The upload (the component's events).
    void AntesDeConectar();
    void DepoisDeConectar(bool Conectado);
    void AntesDeDesconectar();
    void DepoisDeDesconectar();
    void IniciandoUpLoad(const QString& NomeDoArquivo, qint64 TamanhoDoArquivo);
    // TotalTransferido: what the server has taken of the part.
    void DuranteOUpLoad(const QString& NomeDoArquivo, qint64 TotalTransferido, qint64 TamanhoDoArquivo,
                        int NumeroArquivo, int TotalArquivo);
    void TerminoDoUpLoad(qint64 TotalTransferido);
    void TentandoNovamente(const QString& NomeDoArquivo, int Tentativa, int Tentativas, const QString& Motivo);
    // An error of the upload: the component's text and what happened, as the
    // status bar shows it.
    void GerouErro(const QString& MsgErro, const QString& Texto);
    // The send's own lines of the two groups and of the status bar.
    void StatusCompactacao(const QString& Texto);
    void StatusEnvio(const QString& Texto);
    void BarraDeStatus(const QString& Texto);
    // A line added to the send's log block.
    void LinhaDoLog(const QString& Texto);
    // Something a person should read (a box, where there is a screen).
    void Aviso(const QString& Texto);
    // The identity the send read, for the run to keep.
    void IdentidadeLida(const QString& Codigo, const QString& Nome);
    // The end: the result code (kEnvioComErro also for an error that escaped
    // the send, then Motivo holds it).
    void Terminado(int Codigo, const QString& Motivo);

private:
    std::uint8_t EnviaArquivos();
    bool CompactaArquivos(QString& Arquivo);
    QString NomeDoArquivoCompactado();
    bool AguardaVezDeEnviar();
    bool EntraNasPastas(const QStringList& Pastas);
    bool GaranteNomeLivre(QString& Base);
    void LiberaNomeReservado();
    bool NomeSemArquivos(const QString& Base);
    std::uint8_t EnviaPartes(const QString& Base);
    // The parts go up on the connections of the send (EnvioDasPartes.cpp):
    // each connection has a thread of its own and tells this one what
    // happens through Posta; only this thread reports.
    struct TConexao;
    struct TParte;
    void Posta(std::function<void()> Evento);
    // Runs what the connections told; false when nothing was waiting.
    bool ExecutaEventos();
    void AguardaEventos(int Ms);
    void Trabalha(TConexao& Conexao);
    void LigaConexao(TConexao& Conexao);
    bool ConectaConexao(TConexao& Conexao);
    enum class TFimDaParte { Inteira, Falhou, Parada };
    TFimDaParte EnviaParte(TConexao& Conexao, const TParte& Parte);
    void EntregaParte(TConexao& Conexao, TParte Parte);
    void ParteTerminou(TConexao& Conexao, TFimDaParte Fim);
    void MostraProgresso(bool Agora);
    void EncerraConexoes();
    void MarcaEmEnvio();
    void RegistraNiveis();
    // Takes back over a connection of its own what the send put on the
    // server: the parts whole there, the part under way (under its final
    // name too when ComNomeFinal: a stop may have come right after its
    // rename), the claim. What stays is named in the log.
    void Recolhe(bool ComNomeFinal);
    // The program ends by a signal: the send stops and takes back what it
    // put on the server; gives the lines for the run's block.
    QStringList ParaPorSinal();
    void MarcaRecolhido();
    // No name can be claimed on the server: a name no other sender can
    // choose (Base followed by a short random suffix) that has no files.
    bool NomeProprioSemReserva(QString& Base);
    QStringList SemErroDeEnvio(const std::function<void()>& Passo);
    void Termina(std::uint8_t Codigo, std::exception_ptr Erro);
    void LigaComponente();
    void FalhaNoEnvio(const QString& MsgErro);
    // The same with what lay behind it, as the component that failed said.
    void FalhaNoEnvio(const QString& MsgErro, const QString& Motivo, const QString& Detalhe);
    void LigaEventos();
    void Registra(const QString& Texto);
    void MostraNaBarraDeStatus(const QString& Texto);
    // While the component waits: the packing's notifications go out.
    void EntregaCompactacao();

    TPedidoDeEnvio FPedido;
    std::shared_ptr<kw::platform::log::LogBlock> FRegistro;
    bool FRegistroProprio = false;
    std::atomic<bool> FCancelado{false};
    // The component's stop: raised by Cancela, and by nothing else.
    std::atomic<bool> FParada{false};
    // The stop of the send's other connections: raised with FParada, and
    // when they are of no more use.
    std::atomic<bool> FParadaDasConexoes{false};
    bool FErro = false;  // the component reported an error
    std::unique_ptr<TKWFtpPlus> FFtp;
    kw::platform::zip::SplitZipWriter FZip;
    kw::platform::zip::SplitZipSettings FZipSettings;
    std::unique_ptr<kw::platform::zip::BackgroundZip> FCompactacao;
    int FParadaDaCompactacao = 0;
    int FParadaPorSinal = 0;
    // Taking back after a stop: its bound (a signal shortens it), whether
    // the send is past it, and what it did, for a signal's block.
    std::atomic<int> FPrazoDaLimpezaMs{kPrazoDaLimpezaMs};
    std::mutex FMutexDaLimpeza;
    std::condition_variable FMudouALimpeza;
    bool FRecolhido = false;
    QStringList FLinhasDaLimpeza;
    TTravaDeEnvio FVez;
    QString FPastaDoEnvio;  // the run's own folder for the parts
    int FTravaDaPasta = -1;
    std::int64_t FTamanhoTotal = 0;
    // What this send put on the server: the remote folder (absolute), the
    // claim folder (absolute) while held, the parts whole there, the part
    // under way.
    QString FPastaRemota;
    QString FReservaRemota;
    QStringList FEnviadas;
    QStringList FEmCurso;
    // Parts on the way that the send itself stopped after another part
    // failed: their final names, if there, are the send's.
    QStringList FInterrompidas;
    // The connections: the first is FFtp; a cap of their sum when there is
    // a cap and more than one.
    std::vector<std::unique_ptr<TConexao>> FConexoes;
    std::shared_ptr<TLimiteDeEnvio> FLimite;
    std::mutex FMutexDosEventos;
    std::condition_variable FHaEventos;
    std::deque<std::function<void()>> FEventos;
    bool FConjuntoParado = false;  // a part failed for good: the others stop, unreported
    bool FConexoesEncerradas = false;  // the parts are over: a refused connection is no news
    int FConexoesRecusadas = 0;
    std::int32_t FNumeroDaParte = 0;
    std::int64_t FBytesInteiros = 0;  // the parts whole on the server, together
    // The last upload progress handed on (a few a second are enough).
    qint64 FUltimoProgresso = -1;
    std::int64_t FUltimoInstante = 0;
};

// A send on a thread of its own. The view makes it, connects to Envio()'s
// signals and calls Inicia(); the TEnvio lives on the thread and the thread
// ends after Terminado.
class TLinhaDoEnvio {
public:
    explicit TLinhaDoEnvio(TPedidoDeEnvio Pedido);
    // Cancels a send that still runs and waits for its thread.
    ~TLinhaDoEnvio();
    TLinhaDoEnvio(const TLinhaDoEnvio&) = delete;
    TLinhaDoEnvio& operator=(const TLinhaDoEnvio&) = delete;

    TEnvio* Envio() const { return FEnvio; }
    void Inicia();
    void Cancela() { FEnvio->Cancela(); }
    // Waits at most Ms milliseconds for the thread to end; true when it has.
    bool Aguarda(int Ms);
    // Gives up the thread and its send without waiting (the program ends
    // on its own way): neither is deleted.
    void Abandona();

private:
    TEnvio* FEnvio = nullptr;
    QThread* FThread = nullptr;
    bool FIniciada = false;
};
