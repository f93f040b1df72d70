#pragma once
// The main window: file list with count and total size, compression and
// sending status groups, proxy settings group, status bar, and the
// components the send drives.

#include "db/KWCprInfo.h"
#include "controls/KWEdit.h"
#include "ftp/KWFtpPlus.h"
#include "platform/sql/Sql.h"
#include "platform/ui/OpenDialog.h"
#include "platform/zip/SplitZipWriter.h"
#include "platform/versioninfo/FileVersionNumber.h"
#include "send/Envio.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QThread;
class TEnvioAutomatico;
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

// Top-left corner for a window of outer size Tamanho that wants to stand at
// Desejada: Desejada itself when the window fits there inside Disponivel (a
// screen's available geometry), else the nearest place where it is wholly
// inside; a window larger than Disponivel keeps its top-left corner (and so
// its title bar) inside it.
QPoint PosicaoNaTela(const QRect& Disponivel, const QPoint& Desejada, const QSize& Tamanho);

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

    // Automatico: whether the start found a hand-over list (looked for here
    // when not given).
    explicit TfrmPrincipal(QWidget* parent = nullptr, std::optional<bool> Automatico = std::nullopt);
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

    // Unattended start: the run itself is TEnvioAutomatico, which the window
    // shows (caption, minimised window, the send's lines).
    void PreparaEnvioAutomatico();
    static QStringList LeListaDeEnvio(const QString& Arquivo);
    static QString MotivoParaIgnorar(const QString& Linha);
    // Why a file picked with "Adicionar arquivo" cannot be listed: the
    // reasons of MotivoParaIgnorar, or that it cannot be opened for reading;
    // empty when it can be sent.
    static QString MotivoParaRecusar(const QString& Arquivo);
    // Exit status of the program: in an unattended run its status (the
    // send's result code, or one of TEnvioAutomatico's); 0 in an
    // interactive run.
    int CodigoDeSaida() const;
    static constexpr int kSaidaNadaAEnviar = 4;
    static constexpr int kSaidaComLinhasIgnoradas = 5;
    static constexpr int kSaidaNaoIniciou = 6;
    // Whether this start found a hand-over list (an unattended run).
    bool EnvioAutomatico() const { return FAutomatico; }
    TEnvioAutomatico* ExecucaoAutomatica() const { return FExecucaoAutomatica.get(); }
    int TempoDeEsperaAutomatico() const { return FEsperaAutomatico; }
    const QStringList& LinhasIgnoradas() const;

    // Proxy settings in the user's settings file.
    void CarregaConfiguracao();
    void AplicaConfiguracaoProxy();
    void SalvaConfiguracao();
    static QString ArquivoDeConfiguracao();
    static constexpr const char* kConfiguracaoLocal = "kwUpload.kws.cnf";
    // The proxy as the window's fields give it.
    TProxyDoEnvio ProxyDaJanela() const;

    // The send. aEnviarExecute makes a TEnvio on the send's own thread and
    // returns; the window shows its signals as they come and, at its end,
    // the result, then signals EnvioTerminado. Esc or closing the window
    // while it runs asks whether to cancel it.
    bool EnviandoArquivos() const { return FEnvioAtual != nullptr; }
    // The send shown now (null between sends).
    TEnvio* EnvioEmAndamento() const { return FEnvioAtual; }
    // Asks "Deseja cancelar o envio em andamento?" while a send runs; on Sim
    // the send stops, takes back what it put on the server, and ends with
    // kEnvioCancelado. True when the send is being cancelled.
    bool PerguntaCancelamento();
    // Shows a send (this window's, or the unattended run's): its signals go
    // to the handlers below, the controls are disabled until it ends.
    void AcompanhaEnvio(TEnvio* Envio);
    // The identity read by an earlier send of this run (empty before one).
    TIdentidadeDoCliente IdentidadeConhecida() const { return {FcodigoCliente, FnomeCliente}; }
    void HabilitaControles(bool Enabled);
    static QString TextoDoResultado(std::uint8_t Codigo) { return TEnvio::TextoDoResultado(Codigo); }
    // The longest time closing the window waits for a cancelled send.
    static constexpr int kEsperaAoFechar = 5000;

    // The send's packing (the archive writer's notifications).
    void ZipMstrPrincipalMessage(QObject* Sender, std::int32_t ErrCode, const QString& Message);
    void ZipMstrPrincipalProgress(QObject* Sender, const kw::platform::zip::Progress& Details);

    // The send's FTP component (its events, as the send hands them on).
    void KWFtpPlus1AntesDeConectar(QObject* Sender);
    void KWFtpPlus1DepoisDeConectar(QObject* Sender, bool Conectado);
    void KWFtpPlus1AntesDeDesconectar(QObject* Sender);
    void KWFtpPlus1DepoisDeDesconectar(QObject* Sender);
    void KWFtpPlus1IniciandoUpLoad(QObject* Sender, QString NomeDoArquivo, qint64 TamanhoDoArquivo);
    void KWFtpPlus1DuranteOUpLoad(QObject* Sender, QString NomeDoArquivo, qint64 TotalTransferido,
                                  qint64 TamanhoDoArquivo, std::int32_t NumeroArquivo, std::int32_t TotalArquivo);
    void KWFtpPlus1TerminoDoUpLoad(QObject* Sender, qint64 TotalTransferido);
    void KWFtpPlus1GerouErro(QObject* Sender, QString MsgErro);
    void KWFtpPlus1TentandoNovamente(QObject* Sender, QString NomeDoArquivo, std::int32_t Tentativa,
                                     std::int32_t Tentativas, QString Motivo);

    // Upload endpoint from the deployment settings file beside the
    // executable; what is missing in it, empty when complete.
    void CarregaConfiguracaoFtp();
    const QString& ConfiguracaoFtpIncompleta() const { return FConfiguracaoFtp.falta; }
    const TConfiguracaoFtp& ConfiguracaoFtp() const { return FConfiguracaoFtp; }
    // Settings a test gives the next sends (time limits, the archive's clock).
    std::function<void(TPedidoDeEnvio&)> AjustaPedido;
    static constexpr const char* kConfiguracaoFtp = "kwUpload.ftp.cnf";

    // Customer identity as read by this run's sends.
    QString CodigoCliente() const { return FcodigoCliente; }
    QString NomeCliente() const { return FnomeCliente; }
    // The connection of the start-up update check; false without a profile.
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
    kw::platform::sql::SqlConnection* SQLCnPrincipal = nullptr;
    TKWCprInfo* KWCprInfPrincipal = nullptr;
    TKWUpdateExe* KWUpdtExePrincipal = nullptr;

    // Name of the hand-over list looked for in the working folder.
    static constexpr const char* kListaDeEnvio = "kwupload.lst.cnf";

    // Whether a thread of the window's (the send's, the update check's;
    // only the send's for EnvioEmCurso) still runs; waits at most Ms for
    // them first.
    bool TrabalhoEmCurso(int Ms);
    bool EnvioEmCurso(int Ms);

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
    void IniciaEnvio();
    void TerminaEnvio(int Codigo, const QString& Motivo);
    void LimpaResultados();
    void ConcluiVerificacaoDeAtualizacao(std::exception_ptr Erro, const QString& Antes);
    static bool HaListaDeEnvio();

    bool FPosicionada = false;  // placed on its screen at the first show
    TConfiguracaoFtp FConfiguracaoFtp;
    void CriaConexao();
    void CriaAtualizacao();
    void VerificaAtualizacao();

    bool FErro = false;
    std::int32_t FTotalDeArquivos = 0;
    std::int64_t FTamanhoTotalDosArquivos = 0;
    std::int64_t TotalSize1 = 0;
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
    // The unattended run of this start, if any.
    std::unique_ptr<TEnvioAutomatico> FExecucaoAutomatica;
    // This window's own send, and the send shown (its own or the unattended
    // run's) until its end.
    std::unique_ptr<TLinhaDoEnvio> FLinhaDoEnvio;
    TEnvio* FEnvioAtual = nullptr;
    bool FEnvioPendente = false;     // waits for the start-up check to end
    bool FFecharAoTerminar = false;  // the window closes once the send ended
    bool FCancelando = false;
    // The start-up update check's thread, and the flag that tells it the
    // window is gone.
    QThread* FVerificacao = nullptr;
    std::atomic<bool> FEncerrando{false};
    bool FVerificandoAtualizacao = false;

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
