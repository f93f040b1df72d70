#pragma once
// The main window: file list with count and total size, compression and
// sending status groups, proxy settings group, status bar, and the
// components the send drives.

#include "db/KWCprInfo.h"
#include "controls/KWEdit.h"
#include "ftp/KWFtpPlus.h"
#include "platform/log/SendLog.h"
#include "platform/sql/Sql.h"
#include "platform/ui/OpenDialog.h"
#include "platform/zip/BackgroundZip.h"
#include "platform/zip/SplitZipWriter.h"
#include "platform/versioninfo/FileVersionNumber.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kw::platform::sql {
class SqlDataSet;
}

class QAction;
class SendWorker;
class TKWUpdateExe;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QStatusBar;
class QTimer;
class QToolButton;

// Plain functions of the window's unit.
// Keeps only letters A-Z/a-z, digits and points of a name (blanks, accented
// letters and every other character are dropped).
QString LimpaNome(const QString& Texto);
// The user's temporary folder with a closing path delimiter.
QString PastaTemporaria();
// A customer code in decimal with at least four digits ("0007", "-0005").
QString FormataCodigoCliente(std::int32_t Codigo);
// Top-left corner for a window of outer size Tamanho that wants to stand at
// Desejada: Desejada itself when the window fits there inside Disponivel (a
// screen's available geometry), else the nearest place where it is wholly
// inside; a window larger than Disponivel keeps its top-left corner (and so
// its title bar) inside it.
QPoint PosicaoNaTela(const QRect& Disponivel, const QPoint& Desejada, const QSize& Tamanho);

// Result of a send.
enum : std::uint8_t {
    kEnvioOk = 0,
    kEnvioComErro = 1,
    kEnvioErroCompactacao = 2,
    kEnvioSemConexao = 3,
    kEnvioCancelado = 7,  // a person stopped the send
};

class TfrmPrincipal : public QWidget {
    Q_OBJECT
public:
    using TKWEdit = kw::controls::TKWEdit;
    // Client area and the difference between outer and client height, as the
    // layout counts them.
    static constexpr int kClientWidth = 588;
    static constexpr int kClientHeight = 383;
    static constexpr int kNonClientHeight = 25;
    static constexpr int kStatusBarHeight = 18;

    explicit TfrmPrincipal(QWidget* parent = nullptr);
    ~TfrmPrincipal() override;

    // Outer height of the window (client height plus title bar and borders).
    int Height() const;
    void SetHeight(int outerHeight);
    // Where the window opens: its fixed position, moved inside the screen's
    // available geometry when it does not fit there.
    static constexpr QPoint kPosicao{286, 247};
    // Moves the window wholly inside its screen's available geometry, from
    // its fixed position before it is first shown, from where it stands after.
    void PosicionaNaTela();

    // Text setters.
    void AtualizaStatusCompactacao(const QString& texto);
    void AtualizaStatusEnvio(const QString& texto);
    void AtualizaTotalCompactacao(const QString& texto);
    void AtualizaTotalEnvio(const QString& texto);
    void AtualizaTotalDeArquivos(std::int32_t total);
    void AtualizaTamanhoTotal(std::int64_t tamanho);

    // List totals.
    std::int64_t TamanhoDosArquivos();
    void AtualizaTotais();

    // Version of the running executable's own file.
    TFileVersionNumber VersaoDoExecutavel() const;
    QString TextoDaVersao() const;

    // Handlers.
    void FormCreate(QObject* Sender);
    void SpdBtnAdicionarArquivoClick(QObject* Sender);
    void aExcluirExecute(QObject* Sender);
    void aEnviarExecute(QObject* Sender);
    void ActionList1Update(QObject* Sender);
    void tmrEnvioTimer(QObject* Sender);
    void chkHabilitaProxyClick(QObject* Sender);
    void SpdBtn1Click(QObject* Sender);
    void SQLCnPrincipalBeforeConnect(QObject* Sender);

    // Unattended start.
    void PreparaEnvioAutomatico();
    // Lines of a hand-over list, decoded line by line; raises EInOutError
    // when unreadable.
    static QStringList LeListaDeEnvio(const QString& Arquivo);
    // Why a line of the list names no file that can be sent; empty when it
    // names one.
    static QString MotivoParaIgnorar(const QString& Linha);
    // Why a file picked with "Adicionar arquivo" cannot be listed: the
    // reasons above, or that it cannot be opened for reading; empty when it
    // can be sent.
    static QString MotivoParaRecusar(const QString& Arquivo);
    // Exit status of the program: in an unattended run the send's result
    // code, or one of the statuses below; 0 in an interactive run.
    int CodigoDeSaida() const { return FCodigoDeSaida; }
    static constexpr int kSaidaNadaAEnviar = 4;
    static constexpr int kSaidaComLinhasIgnoradas = 5;  // sent, but some lines named no file
    static constexpr int kSaidaNaoIniciou = 6;          // the run could not start the send
    // Whether this start found a hand-over list (an unattended run).
    bool EnvioAutomatico() const { return FAutomatico; }
    // The longest time, in milliseconds, that an unattended run waits for a
    // person: a message box left unanswered closes, and a run with nothing to
    // send ends, after it. From "kwupload.ini" beside the executable, section
    // "unattended", key "MessageTimeout" (seconds, default 60).
    int TempoDeEsperaAutomatico() const { return FEsperaAutomatico; }
    // Lines of the hand-over list that named no file, as read.
    const QStringList& LinhasIgnoradas() const { return FLinhasIgnoradas; }

    // Proxy settings in the user's settings file.
    void CarregaConfiguracao();
    void AplicaConfiguracaoProxy();
    void SalvaConfiguracao();
    static QString ArquivoDeConfiguracao();
    static constexpr const char* kConfiguracaoLocal = "kwUpload.kws.cnf";

    // The send. aEnviarExecute starts it on the send's own thread (EnviaArquivos
    // and the steps below run there and touch no widget) and returns; the
    // window shows its events as they come and, at its end, the result, then
    // signals EnvioTerminado. Esc or closing the window while it runs asks
    // whether to cancel it.
    bool EnviandoArquivos() const { return FEnviando; }
    // Asks "Deseja cancelar o envio em andamento?" while a send runs; on Sim
    // the send stops, takes back what it put on the server, and ends with
    // kEnvioCancelado. True when the send is being cancelled.
    bool PerguntaCancelamento();
    std::uint8_t EnviaArquivos();
    void CompactaArquivos(QString& Arquivo, bool& Sucesso);
    // Uploads each part as the packing hands it over (".z01", ... the
    // archive last), under the remote base name Base, verifies it on the
    // server and deletes it here; gives the send's result code.
    std::uint8_t EnviaPartes(const QString& Base);
    // Enters (creating where missing) the customer's folder and in it the
    // day's; false, with the reason in the status bar, when one of them can
    // be neither created nor entered. A refused MKD of a folder that is then
    // entered is no error.
    bool EntraNasPastas(const QStringList& Pastas);
    // Claims the archive's base name in the server's current folder: makes
    // the folder "<Base>.enviando" there (MKD fails when another send holds
    // it) and checks that no file of the name is there (listing where
    // allowed, the size of the set's first and last part in any case).
    // While the name is taken, waits for the next second and takes that
    // second's name. False when no free name was found. The claim stays
    // until LiberaNomeReservado.
    bool GaranteNomeLivre(QString& Base);
    // Removes the claim folder of GaranteNomeLivre, if any (a failure is
    // a note in the log: a leftover claim costs only its second's name).
    void LiberaNomeReservado();
    // Whether no file of the set named Base is in the server's current
    // folder (the claim folder aside).
    bool NomeSemArquivos(const QString& Base);
    // Runs Passo with the FTP component's errors kept out of the send's
    // outcome (no FErro, no status bar); gives their texts, for the log.
    QStringList SemErroDeEnvio(const std::function<void()>& Passo);
    // Waits until no other send of this user is talking to the server, and
    // holds that turn until LiberaVezDeEnviar. False when the wait ran out.
    bool AguardaVezDeEnviar();
    void LiberaVezDeEnviar();
    // For the steps above: the person asked to cancel the send; the send
    // met an error (its own record, which FErro mirrors at the end).
    bool Cancelado() const;
    bool ErroNoEnvio() const;
    // The status bar's text, from any thread.
    void MostraNaBarraDeStatus(const QString& Texto);
    void HabilitaControles(bool Enabled);
    static QString TextoDoResultado(std::uint8_t Codigo);

    // Archive writer notifications.
    void ZipMstrPrincipalMessage(QObject* Sender, std::int32_t ErrCode, const QString& Message);
    void ZipMstrPrincipalProgress(QObject* Sender, const kw::platform::zip::Progress& Details);

    // FTP component events.
    void KWFtpPlus1AntesDeConectar(QObject* Sender);
    void KWFtpPlus1DepoisDeConectar(QObject* Sender, bool Conectado);
    void KWFtpPlus1AntesDeDesconectar(QObject* Sender);
    void KWFtpPlus1DepoisDeDesconectar(QObject* Sender);
    void KWFtpPlus1IniciandoUpLoad(QObject* Sender, QString NomeDoArquivo, std::int32_t TamanhoDoArquivo);
    void KWFtpPlus1DuranteOUpLoad(QObject* Sender, QString NomeDoArquivo, std::int32_t TotalTransferido,
                                  std::int32_t TamanhoDoArquivo, std::int32_t NumeroArquivo,
                                  std::int32_t TotalArquivo);
    void KWFtpPlus1TerminoDoUpLoad(QObject* Sender, std::int32_t TotalTransferido);
    void KWFtpPlus1GerouErro(QObject* Sender, QString MsgErro);
    void KWFtpPlus1TentandoNovamente(QObject* Sender, QString NomeDoArquivo, std::int32_t Tentativa,
                                     std::int32_t Tentativas, QString Motivo);
    void KWFtpPlus1RetomandoUpLoad(QObject* Sender, QString NomeDoArquivo, std::int32_t Posicao);
    void KWFtpPlus1ConferiuTamanho(QObject* Sender, QString NomeDoArquivo, QString Metodo, std::int32_t Tamanho);
    void KWFtpPlus1Avisou(QObject* Sender, QString Mensagem);

    // Upload endpoint from the deployment settings file beside the
    // executable; what is missing in it, empty when complete.
    void CarregaConfiguracaoFtp();
    const QString& ConfiguracaoFtpIncompleta() const { return FConfiguracaoFtpFalta; }
    static constexpr const char* kConfiguracaoFtp = "kwUpload.ftp.cnf";

    // Adds a line to the send log's block of the send that runs (nothing
    // outside a send).
    void RegistraNoLog(const QString& Texto);
    // Starts the send log's block of a run; when the log cannot be written,
    // says so on standard error and in the status bar.
    void IniciaRegistro(const QString& Titulo);

    // Customer identity.
    QString CodigoCliente();
    QString NomeCliente();
    QString NomeDoArquivoCompactado();
    bool ConectaBanco();
    void DesconectaBanco();

    // Visible controls.
    QWidget* Panel1 = nullptr;
    QListWidget* lstArquivos = nullptr;
    QToolButton* SpdBtnAdicionarArquivo = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label4 = nullptr;
    QToolButton* SpdBtnEnviarArquivo = nullptr;
    QGroupBox* GroupBoxCompactacao = nullptr;
    QLabel* LabelCompactacao = nullptr;
    QProgressBar* ProgressBarCompactacao = nullptr;
    QLabel* LabelArquivoCompactacao = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* LabelStatusEnvio = nullptr;
    QProgressBar* ProgressBarEnvio = nullptr;
    QLabel* LabelTotalEnvio = nullptr;
    QCheckBox* chkHabilitaProxy = nullptr;
    QGroupBox* GroupBxProxy = nullptr;
    TKWEdit* KWEdtHOST = nullptr;
    TKWEdit* KWEdtUSERNAME = nullptr;
    TKWEdit* KWEdtPASSWORD = nullptr;
    QToolButton* SpdBtn1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusBarPanel = nullptr;

    // Non-visual components.
    kw::platform::ui::OpenDialog* dlgOpenPrincipal = nullptr;
    QAction* aEnviar = nullptr;
    QAction* aExcluir = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Excluir1 = nullptr;
    QTimer* tmrEnvio = nullptr;
    TKWFtpPlus* KWFtpPlus1 = nullptr;
    kw::platform::sql::SqlDataSet* sDSPrincipal = nullptr;
    kw::platform::zip::SplitZipWriter ZipMstrPrincipal;
    kw::platform::zip::SplitZipSettings ZipMstrPrincipalSettings;
    kw::platform::sql::SqlConnection* SQLCnPrincipal = nullptr;
    TKWCprInfo* KWCprInfPrincipal = nullptr;
    TKWUpdateExe* KWUpdtExePrincipal = nullptr;

    // Name of the hand-over list looked for in the working folder.
    static constexpr const char* kListaDeEnvio = "kwupload.lst.cnf";

signals:
    // A send ended (Codigo: its result code; kEnvioComErro when an error
    // interrupted it), after its result is shown.
    void EnvioTerminado(int Codigo);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Enter presses the focused button; Esc during a send asks whether to
    // cancel it.
    void keyPressEvent(QKeyEvent* event) override;
    // Delete in the file list removes the selected entries.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CriaControles();
    void LigaEventos();
    void LigaConfiguracao();
    // Called off the window's thread: hands f to the window's thread, after
    // everything handed over before, and gives true (the caller returns).
    // On the window's thread: false, and the caller goes on itself.
    bool RepassaAJanela(std::function<void()> f);
    void IniciaEnvio();
    void TerminaEnvio(std::uint8_t Codigo, std::exception_ptr Erro);
    void LimpaResultados();
    void ConcluiEnvioAutomatico();
    void ConcluiVerificacaoDeAtualizacao(std::exception_ptr Erro, const QString& Antes);
    // Ends the unattended run with this exit status: at once, or after the
    // grace period when nobody has seen its outcome yet.
    void EncerraEnvioAutomatico(int Codigo, bool AposEspera = false);
    static bool HaListaDeEnvio();

    bool FPosicionada = false;  // placed on its screen at the first show
    QString FConfiguracaoFtpFalta;
    // The packing of the send that runs.
    std::unique_ptr<kw::platform::zip::BackgroundZip> FCompactacao;
    void CriaConexao();
    void CriaAtualizacao();
    void VerificaAtualizacao();

    bool FErro = false;
    std::int32_t FTotalDeArquivos = 0;
    std::int64_t FTamanhoTotalDosArquivos = 0;
    std::atomic<std::int64_t> TotalSize1 = 0;
    std::int64_t TotalProgress1 = 0;
    QString FStatusEnvio;
    QString FTotalEnvio;
    QString FTotalCompactacao;
    QString FStatusCompactacao;
    QString FnomeCliente;
    QString FcodigoCliente;
    int FCodigoDeSaida = 0;
    bool FAutomatico = false;
    int FEsperaAutomatico = 60000;
    QStringList FLinhasIgnoradas;
    QString FPastaDoEnvio;  // the run's own folder for the archive parts
    int FVezDeEnviar = -1;  // descriptor holding the user's send lock
    QString FReservaRemota;  // the claim folder on the server (absolute), while held
    int FTravaDaLista = -1;  // descriptor holding the lock on the hand-over list
    int FTravaDaPasta = -1;  // descriptor holding the lock that marks FPastaDoEnvio as this run's
    int FParadaDaCompactacao = 0;  // the packing's stop for a signal's ending, 0 for none
    int FResultadoEnvio = -1;  // code of the last send, -1 while none returned
    // The send's own thread, and what the window knows of the send.
    std::unique_ptr<SendWorker> FTrabalho;
    bool FEnviando = false;          // from the click to the shown result
    bool FEnvioPendente = false;     // waits for the start-up check to end
    bool FBlocoProprio = false;      // the send keeps a log block of its own
    bool FFecharAoTerminar = false;  // the window closes once the send ended
    bool FEnvioAutomaticoEmCurso = false;
    bool FVerificandoAtualizacao = false;
    // Taken when the send starts: the list and the proxy fields.
    QStringList FArquivosDoEnvio;
    struct ProxyDoEnvio {
        bool habilitado = false;
        QString endereco, usuario, senha;
    } FProxyDoEnvio;
    // The component's account of an error, taken where it happened.
    struct FalhaFtp {
        QString detalhe;
        QString motivo;
    };
    std::optional<FalhaFtp> FFalhaRepassada;
    QElapsedTimer FUltimoProgressoRepassado;  // the send's thread only
    std::int32_t FUltimoNumeroRepassado = -1;
    kw::platform::log::LogBlock FRegistro;  // the send log's block of the send that runs

public:
    // Read access for the other parts of the window and for tests.
    bool Erro() const { return FErro; }
    const QString& StatusEnvio() const { return FStatusEnvio; }
    const QString& TotalEnvio() const { return FTotalEnvio; }
    const QString& StatusCompactacao() const { return FStatusCompactacao; }
    const QString& TotalCompactacao() const { return FTotalCompactacao; }
    std::int32_t TotalDeArquivos() const { return FTotalDeArquivos; }
    std::int64_t TamanhoTotalDosArquivos() const { return FTamanhoTotalDosArquivos; }
};
