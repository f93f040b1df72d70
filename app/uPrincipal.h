#pragma once
// The main window: file list with count and total size, compression and
// sending status groups, proxy settings group, status bar, and the
// components the send drives.

#include "ftp/KWFtpPlus.h"
#include "platform/ui/OpenDialog.h"
#include "platform/versioninfo/FileVersionNumber.h"

#include <QWidget>
#include <cstdint>

class QAction;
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

class TfrmPrincipal : public QWidget {
    Q_OBJECT
public:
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

    // Unattended start.
    void PreparaEnvioAutomatico();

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
    QLineEdit* KWEdtHOST = nullptr;
    QLineEdit* KWEdtUSERNAME = nullptr;
    QLineEdit* KWEdtPASSWORD = nullptr;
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

    // Name of the hand-over list looked for in the working folder.
    static constexpr const char* kListaDeEnvio = "kwupload.lst.cnf";

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void CriaControles();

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
