#pragma once
// The suite's FTP transfer component: one FTP session at
// a time, remote folders, uploads and downloads with progress events, and the
// size text. Failures are reported through GerouErro, never raised; an
// input/output error on a local file during a transfer is raised as
// kw::EInOutError.
//
// The network side is platform/inet (an FTP client over libcurl standing for
// WinInet).

#include <QChar>
#include <QFile>
#include <QObject>
#include <QString>
#include <QList>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class TLimiteDeEnvio;

namespace kw::platform::inet {
class FtpSession;
class FtpConnection;
class FtpRemoteFile;
struct FtpError;
}  // namespace kw::platform::inet

// The eleven event types. Sender is the component; strings by value;
// Integer is 32-bit signed.
using TAntesDeConectar = std::function<void(QObject* Sender)>;
using TDepoisDeConectar = std::function<void(QObject* Sender, bool Conectado)>;
using TAntesDeDesconectar = std::function<void(QObject* Sender)>;
using TDepoisDeDesconectar = std::function<void(QObject* Sender)>;
using TIniciandoDownload = std::function<void(QObject* Sender, QString NomeDoArquivo, std::int32_t TamanhoDoArquivo)>;
using TDuranteODownload =
    std::function<void(QObject* Sender, QString NomeDoArquivo, std::int32_t TotalTransferido,
                       std::int32_t TamanhoDoArquivo, std::int32_t NumeroArquivo, std::int32_t TotalArquivo)>;
using TTerminoDoDownload = std::function<void(QObject* Sender, std::int32_t TotalTransferido)>;
using TIniciandoUpLoad = std::function<void(QObject* Sender, QString NomeDoArquivo, std::int32_t TamanhoDoArquivo)>;
using TDuranteOUpLoad =
    std::function<void(QObject* Sender, QString NomeDoArquivo, std::int32_t TotalTransferido,
                       std::int32_t TamanhoDoArquivo, std::int32_t NumeroArquivo, std::int32_t TotalArquivo)>;
using TTerminoDoUpLoad = std::function<void(QObject* Sender, std::int32_t TotalTransferido)>;
using TGerouErro = std::function<void(QObject* Sender, QString MsgErro)>;
// Events of this implementation: an upload tried again (Tentativa of
// Tentativas, after Motivo), an upload taken up again from Posicao bytes, and
// the server's count of an uploaded file (Metodo "SIZE", "MLST" or "LIST";
// empty with Tamanho -1 when the server gave no size and its 226 stands).
using TTentandoNovamente = std::function<void(QObject* Sender, QString NomeDoArquivo, std::int32_t Tentativa,
                                              std::int32_t Tentativas, QString Motivo)>;
using TRetomandoUpLoad = std::function<void(QObject* Sender, QString NomeDoArquivo, std::int32_t Posicao)>;
using TConferiuTamanho =
    std::function<void(QObject* Sender, QString NomeDoArquivo, QString Metodo, std::int32_t Tamanho)>;
// Something worth a line in a log that is no error (Portuguese text): the
// session stopped using ".part" names, a file cut off under its final name
// was deleted from the server.
using TAvisou = std::function<void(QObject* Sender, QString Mensagem)>;
// The component waits for the network, or between two attempts.
using TDuranteAEspera = std::function<void(QObject* Sender)>;

class TKWFtpPlus : public QObject {
    Q_OBJECT
public:
    // WinInet's passive-transfer flag, the value of FFlagsConexao while
    // Passivo is true.
    static constexpr std::uint32_t kFlagPassivo = 0x08000000u;
    // Size of the one transfer buffer; uploads move blocks of this size,
    // downloads blocks of at most kBlocoDownload.
    static constexpr int kTamanhoDoBuffer = 8192;
    static constexpr int kBlocoDownload = 4096;
    // Default of TempoLimite, in seconds.
    static constexpr std::int32_t kTempoLimitePadrao = 60;
    // The largest file an upload carries (its sizes travel as 32-bit numbers).
    static constexpr std::int64_t kTamanhoMaximo = 0x7fffffffLL;
    // Default of Tentativas, and the suffix of an upload's temporary name.
    static constexpr std::int32_t kTentativasPadrao = 4;
    static constexpr const char* kSufixoParcial = ".part";
    // Default of EsperasEntreTentativas, in seconds.
    static QList<double> EsperasPadrao() { return {2, 5, 15}; }

    explicit TKWFtpPlus(QObject* AOwner = nullptr);
    // Releases the session's resources without firing events (the owner is
    // expected to call Desconectar first).
    ~TKWFtpPlus() override;

    // ---- Published properties ----
    // Host name or address of the FTP server.
    const QString& Endereco() const { return FEndereco; }
    void SetEndereco(const QString& Value) { FEndereco = Value; }
    // Login user name and password.
    const QString& Usuario() const { return FUsuario; }
    void SetUsuario(const QString& Value) { FUsuario = Value; }
    const QString& Senha() const { return FSenha; }
    void SetSenha(const QString& Value) { FSenha = Value; }
    // Server port; its low 16 bits are used; 0 means 21.
    std::int32_t Porta() const { return FPorta; }
    void SetPorta(std::int32_t Value) { FPorta = Value; }
    // Passive data connections (EPSV/PASV); false: active (PORT/EPRT).
    // The setter also sets the flag word (0x08000000 or 0).
    bool Passivo() const { return FPassivo; }
    void SetPassivo(bool Value);
    // The flag word handed to the session and the connection.
    std::uint32_t FlagsConexao() const { return FFlagsConexao; }

    // ---- Settings of this implementation ----
    // Explicit FTPS (AUTH TLS on the FTP port, control and data connections
    // encrypted, the server's certificate and name checked). Off by default.
    bool TLSExplicito() const { return FTLSExplicito; }
    void SetTLSExplicito(bool Value) { FTLSExplicito = Value; }
    // PEM file of the certificate authorities that the server's certificate
    // is checked against when TLSExplicito is on; empty: the system's store.
    const QString& ArquivoCertificados() const { return FArquivoCertificados; }
    void SetArquivoCertificados(const QString& Value) { FArquivoCertificados = Value; }
    // Seconds a network wait may go without progress (connecting, a server
    // reply, a block of a transfer) before the operation is given up and
    // reported as failed. 0 or less means the default, 60.
    std::int32_t TempoLimite() const { return FTempoLimite; }
    void SetTempoLimite(std::int32_t Value) { FTempoLimite = Value; }
    // Upload speed cap in KiB/s, so that a send shares the link (libcurl's
    // send speed limit, kept on average over a few seconds); 0 or less: no
    // limit (the default). Takes effect at the next Conectar.
    std::int32_t VelocidadeMaxima() const { return FVelocidadeMaxima; }
    void SetVelocidadeMaxima(std::int32_t Value) { FVelocidadeMaxima = Value; }
    // Attempts per uploaded file, the first included (default 4). A failure
    // that may pass (connection dropped or reset, timeout, 421, 425/426,
    // 450/451/452) is tried again after a wait, a new control connection
    // and the remote folder entered again, taking up the upload from the
    // size the server holds when it keeps the partial file and accepts APPE;
    // a refusal (530, 550, 553, ...) fails at once. Less than 1 means 1.
    std::int32_t Tentativas() const { return FTentativas; }
    void SetTentativas(std::int32_t Value) { FTentativas = Value; }
    // Seconds waited before the 2nd, 3rd, ... attempt (default 2, 5, 15);
    // the last one also stands for later attempts; empty: no wait.
    const QList<double>& EsperasEntreTentativas() const { return FEsperasEntreTentativas; }
    void SetEsperasEntreTentativas(const QList<double>& Value) { FEsperasEntreTentativas = Value; }
    // A flag that, once set (from any thread), stops what the component is
    // doing within a fraction of a second: the connection, the transfer or
    // the wait before another attempt fails as interrupted, with no further
    // attempt, and so does every call while it stays set. Null: none. Takes
    // effect at the next Conectar.
    const std::atomic<bool>* PedidoDeParada() const { return FPedidoDeParada; }
    void SetPedidoDeParada(const std::atomic<bool>* Value) { FPedidoDeParada = Value; }
    // Whether an upload may replace a remote file of the same name (true by
    // default, as FtpPutFile does). False: the final name is checked right
    // before the rename (and before storing under the final name where the
    // server refuses renames); a file found there is left as it is and the
    // upload fails with GerouErro ("O arquivo '...' já existe no servidor e
    // não foi substituído.").
    bool SubstituiArquivos() const { return FSubstituiArquivos; }
    void SetSubstituiArquivos(bool Value) { FSubstituiArquivos = Value; }
    // A cap shared with other components (the connections of one send):
    // uploads hand their blocks over within it, and VelocidadeMaxima is not
    // applied on its own. Null (the default): VelocidadeMaxima alone.
    const std::shared_ptr<TLimiteDeEnvio>& LimiteCompartilhado() const { return FLimiteCompartilhado; }
    void SetLimiteCompartilhado(std::shared_ptr<TLimiteDeEnvio> Value) { FLimiteCompartilhado = std::move(Value); }

    // ---- Events; an event fires only when assigned ----
    const TAntesDeConectar& AntesDeConectar() const { return FAntesDeConectar; }
    void SetAntesDeConectar(TAntesDeConectar Value) { FAntesDeConectar = std::move(Value); }
    const TDepoisDeConectar& DepoisDeConectar() const { return FDepoisDeConectar; }
    void SetDepoisDeConectar(TDepoisDeConectar Value) { FDepoisDeConectar = std::move(Value); }
    const TAntesDeDesconectar& AntesDeDesconectar() const { return FAntesDeDesconectar; }
    void SetAntesDeDesconectar(TAntesDeDesconectar Value) { FAntesDeDesconectar = std::move(Value); }
    const TDepoisDeDesconectar& DepoisDeDesconectar() const { return FDepoisDeDesconectar; }
    void SetDepoisDeDesconectar(TDepoisDeDesconectar Value) { FDepoisDeDesconectar = std::move(Value); }
    const TIniciandoDownload& IniciandoDownload() const { return FIniciandoDownload; }
    void SetIniciandoDownload(TIniciandoDownload Value) { FIniciandoDownload = std::move(Value); }
    const TDuranteODownload& DuranteODownload() const { return FDuranteODownload; }
    void SetDuranteODownload(TDuranteODownload Value) { FDuranteODownload = std::move(Value); }
    const TTerminoDoDownload& TerminoDoDownload() const { return FTerminoDoDownload; }
    void SetTerminoDoDownload(TTerminoDoDownload Value) { FTerminoDoDownload = std::move(Value); }
    const TIniciandoUpLoad& IniciandoUpLoad() const { return FIniciandoUpLoad; }
    void SetIniciandoUpLoad(TIniciandoUpLoad Value) { FIniciandoUpLoad = std::move(Value); }
    // Fired for each block handed over (TotalTransferido: the bytes read so
    // far); then, while the transfer ends (the server takes what is still
    // queued and confirms it), several times a second whenever the server
    // has taken more (TotalTransferido: TotalConfirmado, rising), and once
    // the server confirmed, with the whole file unless that was said already.
    const TDuranteOUpLoad& DuranteOUpLoad() const { return FDuranteOUpLoad; }
    void SetDuranteOUpLoad(TDuranteOUpLoad Value) { FDuranteOUpLoad = std::move(Value); }
    const TTerminoDoUpLoad& TerminoDoUpLoad() const { return FTerminoDoUpLoad; }
    void SetTerminoDoUpLoad(TTerminoDoUpLoad Value) { FTerminoDoUpLoad = std::move(Value); }
    const TGerouErro& GerouErro() const { return FGerouErro; }
    void SetGerouErro(TGerouErro Value) { FGerouErro = std::move(Value); }
    // Fired before the wait that precedes attempt Tentativa (2 or more).
    const TTentandoNovamente& TentandoNovamente() const { return FTentandoNovamente; }
    void SetTentandoNovamente(TTentandoNovamente Value) { FTentandoNovamente = std::move(Value); }
    // Fired when an attempt appends to the Posicao bytes the server kept.
    const TRetomandoUpLoad& RetomandoUpLoad() const { return FRetomandoUpLoad; }
    void SetRetomandoUpLoad(TRetomandoUpLoad Value) { FRetomandoUpLoad = std::move(Value); }
    // Fired after each upload the server confirmed, with its count.
    const TConferiuTamanho& ConferiuTamanho() const { return FConferiuTamanho; }
    void SetConferiuTamanho(TConferiuTamanho Value) { FConferiuTamanho = std::move(Value); }
    const TAvisou& Avisou() const { return FAvisou; }
    void SetAvisou(TAvisou Value) { FAvisou = std::move(Value); }
    // Fired on the caller's thread about every 100 ms (five times a second
    // or more) while the component waits: connecting and logging in, every
    // command (folders, deletions, sizes, listings, renames), a transfer,
    // the final reply of an upload after its last byte, the wait before
    // another attempt, the answer to QUIT. The owner may do other work there (deliver its own
    // notifications); the time it takes does not count against TempoLimite.
    // It must not call the component's operations (the one under way is
    // still running); reading properties and TotalConfirmado is fine. What
    // it raises ends the operation under way and goes on to the caller.
    const TDuranteAEspera& DuranteAEspera() const { return FDuranteAEspera; }
    void SetDuranteAEspera(TDuranteAEspera Value) { FDuranteAEspera = std::move(Value); }

    // ---- Session and remote folders ----
    // Opens session and connection to Endereco:Porta and logs in with the
    // properties Usuario and Senha. The arguments concern a proxy only:
    // blank Proxy: direct; "host:port" (or "http://host:port"): an HTTP proxy
    // reached with CONNECT; "socks5://host:port": a SOCKS5 proxy. Non-blank
    // Usuario and Senha are the proxy's credentials. Events:
    // AntesDeConectar, [GerouErro], DepoisDeConectar(EstaConectado()).
    void Conectar(const QString& Proxy, const QString& Usuario, const QString& Senha);
    // Closes remote file, connection (QUIT) and session; AntesDeDesconectar
    // and DepoisDeDesconectar fire also when nothing was connected.
    void Desconectar();
    // Whether session and connection are held (does not ask the server).
    bool EstaConectado() const;
    // Makes Diretorio (relative to the current remote folder, or absolute)
    // the current remote folder.
    void TrocaDiretorio(const QString& Diretorio);
    // Creates a remote folder; false (and GerouErro) when refused or not
    // connected.
    bool CriaDiretorio(const QString& Diretorio);
    // Removes an empty remote folder (RMD); false (and GerouErro) when
    // refused or not connected.
    bool ExcluiDiretorio(const QString& Diretorio);
    // Deletes a remote file; false (and GerouErro) when refused or not
    // connected.
    bool ExcluiArquivo(const QString& NomeDoArquivo);
    // Appends the names of the entries of the current remote folder that
    // match Extensao (a wildcard pattern with * and ?, a name, or empty for
    // every entry), in the server's order. Nothing fires.
    void ListaArquivos(QStringList& Resultado, const QString& Extensao);
    // Dir with a closing path delimiter (the platform's: '/' here, '\' on
    // Windows), unchanged when it already ends in one; empty gives the
    // delimiter alone.
    static QString IncludeTrailingPathDelimiter(const QString& Dir);

    // ---- Transfers ----
    // Uploads the local file into the current remote folder under its bare
    // file name (NomeRemoto). The bytes go to that name followed by ".part",
    // renamed (RNFR/RNTO) once the server's count matches: a reader on the
    // server never sees a half-written file, and one left behind where the
    // account may not delete is marked as partial. A server that refuses the
    // rename gets the file under its own name (for the rest of the session;
    // Avisou says so). A rename whose reply was lost is not a refusal: the
    // final name holding the whole file with the ".part" name gone means it
    // was done. Where the bytes go under the final name, a file cut off there
    // is deleted as soon as the connection is back (Avisou) and sent again
    // from its start. See Tentativas for retries, SubstituiArquivos for a
    // final name that is taken.
    void MandaArquivo(const QString& NomeDoArquivo, std::int32_t NumeroArquivo, std::int32_t TotalArquivo);
    // Uploads each local file of the list, in order. Once the connection is
    // lost and cannot be made again, the remaining entries fail at once,
    // each with its GerouErro.
    void MandaArquivo(const QStringList& ListaDeArquivos);
    // Downloads the remote file (a bare name in the current remote folder)
    // into the local folder DiretorioDeDestino, in binary type.
    void PegaArquivo(const QString& NomeDoArquivo, const QString& DiretorioDeDestino, std::int32_t NumeroArquivo,
                     std::int32_t TotalArquivo);
    // Downloads each remote file of the list, in order.
    void PegaArquivo(const QStringList& ListaDeArquivos, const QString& DiretorioDeDestino);

    // ---- Additions of this implementation ----
    // The remote name an upload of the local file NomeDoArquivo gets: the
    // text after its last '/', '\' or ':'.
    static QString NomeRemoto(const QString& NomeDoArquivo);
    // The size in bytes that the server reports for a remote file of the
    // current remote folder (SIZE; without SIZE the size fact of MLST, then
    // the size in the file's LIST line); -1 when not connected, when the
    // file does not exist, or when the server reports no size. Fires no
    // event.
    std::int64_t TamanhoDoArquivoRemoto(const QString& NomeDoArquivo);
    // What lay behind the last GerouErro: the server's last reply and the
    // library's text ("resposta do servidor: 550 ...; libcurl: ..."), empty
    // when there was neither. For the send log; never holds a password.
    const QString& DetalheDoUltimoErro() const { return FDetalheDoErro; }
    // During an upload (inside its events): the bytes of the file the server
    // has taken so far, as opposed to those read and handed over (the
    // TotalTransferido of DuranteOUpLoad while blocks are handed over).
    std::int64_t TotalConfirmado() const;
    // What happened, in the user's words, behind the last GerouErro ("o
    // servidor recusou o usuário ou a senha (530 Login incorrect.)", "nada
    // escuta nessa porta do servidor (Connection refused)", "o servidor não
    // respondeu em 60 s"); empty when nothing is known beyond the message.
    // Never holds a password.
    const QString& MotivoDoUltimoErro() const { return FMotivoDoErro; }
    // The current remote folder as the server names it (absolute path, as
    // PWD gives it); empty when not connected.
    QString DiretorioAtual() const;

    // ---- Size text ----
    // Short text of a size in bytes ("1023 bytes", "1,50 Kb", "2147,48 Mb"),
    // with the user's decimal separator.
    QString FormataTamanho(std::int64_t Tamanho) const;
    // The same with a given decimal separator.
    static QString FormataTamanho(std::int64_t Tamanho, QChar DecimalSeparator);

private:
    bool SessaoAberta() const;
    bool ArquivoRemotoAberto() const;
    void InformaNaoConectado();
    // Fires GerouErro; `Causa`, when given, is what lay behind it (else the
    // last error of the transfer or the connection).
    void Erro(const QString& MsgErro, const kw::platform::inet::FtpError* Causa = nullptr);
    void FechaArquivoRemoto();
    std::int64_t TamanhoDoArquivoLocal(const QString& NomeDoArquivo);
    int TempoLimiteEfetivo() const;
    void EsperaAntesDaTentativa(std::int32_t Tentativa);
    // Every wait of the session comes here (DuranteAEspera, and the
    // progress of an upload awaiting its end).
    void AoEsperar();
    // An upload: one attempt at a time, each ending in a TDesfecho that the
    // retry loop of MandaArquivo acts on (KWFtpPlus.cpp).
    struct TEnvio;
    enum class TDesfecho;
    TDesfecho TentaEnviar(TEnvio& Envio, bool Retoma);
    bool EnviaBlocos(TEnvio& Envio);
    std::optional<TDesfecho> PreparaNovaTentativa(TEnvio& Envio, std::int32_t Tentativa, std::int32_t Tentativas);
    TDesfecho Falhou(TEnvio& Envio, const kw::platform::inet::FtpError& Causa);
    bool RenomeFeito(const TEnvio& Envio);
    bool FechaEnvio(TEnvio& Envio);
    void InformaConfirmado(std::int64_t Confirmado);
    void Avisa(const char* Mensagem, const QString& Nome);

    // Fields (handles are owned objects of
    // platform/inet; null when there is none).
    std::uint32_t FFlagsConexao = 0;
    std::int32_t FPorta = 0;
    QString FSenha;
    QString FEndereco;
    QString FDetalheDoErro;
    QString FMotivoDoErro;
    QString FUsuario;
    TAntesDeConectar FAntesDeConectar;
    TAntesDeDesconectar FAntesDeDesconectar;
    TDepoisDeConectar FDepoisDeConectar;
    TDepoisDeDesconectar FDepoisDeDesconectar;
    TDuranteODownload FDuranteODownload;
    TIniciandoDownload FIniciandoDownload;
    TTerminoDoDownload FTerminoDoDownload;
    TGerouErro FGerouErro;
    std::unique_ptr<kw::platform::inet::FtpSession> FHandleSessao;
    std::unique_ptr<kw::platform::inet::FtpConnection> FHandleFtp;
    std::unique_ptr<kw::platform::inet::FtpRemoteFile> FHandleAquivo;
    char FBufferDoArquivo[kTamanhoDoBuffer] = {};
    std::uint32_t FTamanhoDoBuffer = 0;
    std::uint32_t FBufferLido = 0;
    QFile FArquivoLocal;
    TDuranteOUpLoad FDuranteOUpLoad;
    TIniciandoUpLoad FIniciandoUpLoad;
    TTerminoDoUpLoad FTerminoDoUpLoad;
    bool FPassivo = false;
    // Settings of this implementation.
    bool FTLSExplicito = false;
    QString FArquivoCertificados;
    std::int32_t FTempoLimite = kTempoLimitePadrao;
    std::int32_t FVelocidadeMaxima = 0;
    std::int32_t FTentativas = kTentativasPadrao;
    QList<double> FEsperasEntreTentativas = EsperasPadrao();
    TTentandoNovamente FTentandoNovamente;
    TRetomandoUpLoad FRetomandoUpLoad;
    TConferiuTamanho FConferiuTamanho;
    TAvisou FAvisou;
    TDuranteAEspera FDuranteAEspera;
    bool FSubstituiArquivos = true;
    std::shared_ptr<TLimiteDeEnvio> FLimiteCompartilhado;
    // Waits until the shared cap lets some of Quer bytes go; 0 when stopped.
    std::int64_t AguardaLimite(std::int64_t Quer);
    // State of the session: the server refused a rename (uploads go under
    // their own names), the connection was lost and could not be made again.
    bool FRenomeRecusado = false;
    bool FConexaoPerdida = false;
    QString FProxy;  // the proxy of the session, as its messages name it
    const std::atomic<bool>* FPedidoDeParada = nullptr;
    bool Parado() const { return FPedidoDeParada && FPedidoDeParada->load(); }
    std::int64_t FInicioDoEnvio = 0;  // offset the upload under way took up from
    // The upload awaiting the end of its transfer, and the last count of
    // what the server took that DuranteOUpLoad gave (-1: none yet).
    const TEnvio* FEnvioNoFim = nullptr;
    std::int64_t FConfirmadoInformado = -1;
};
