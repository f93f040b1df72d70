#include "app/uPrincipal.h"

#include "app/EnvioAutomatico.h"
#include "app/ListaDeEnvio.h"
#include "update/KWUpdateExe.h"

#include "db/DLL_DBExpint.h"
#include "db/DLL_FBClient25.h"
#include "db/ProgramFolder.h"
#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"
#include "platform/fs/PathBytes.h"
#include "platform/inifile/IniFile.h"
#include "platform/process/Termination.h"
#include "platform/ui/Dialogs.h"
#include "platform/versioninfo/VersionInfo.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace ui = kw::platform::ui;
using kw::controls::lpAbove;

namespace {

const QString kCaption = QStringLiteral("Kwentra - transmissão de arquivos");
const QString kAguardando = QStringLiteral("Aguardando indicação");

// A one-line label that keeps its whole text but paints what does not fit
// cut with an ellipsis, and then shows the whole text as its tooltip.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override {
        const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
        const QString elided = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        const QString tip = elided == text() ? QString() : text();
        if (toolTip() != tip) setToolTip(tip);
        if (tip.isEmpty()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        style()->drawItemText(&painter, area, int(QStyle::visualAlignment(layoutDirection(), alignment())),
                              palette(), isEnabled(), elided, foregroundRole());
    }
};

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry) {
    auto* label = new ElidedLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    return label;
}

QProgressBar* MakeProgressBar(QWidget* parent, const char* name, const QRect& geometry) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QLatin1String(name));
    bar->setGeometry(geometry);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

QToolButton* MakeSpeedButton(QWidget* parent, const char* name, const QString& text, QStyle::StandardPixmap icon,
                             const QRect& geometry) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(text);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setGeometry(geometry);
    return button;
}

// A bold caption that ends where its value column begins.
QLabel* MakeCaption(QWidget* parent, const char* name, const QString& text, int right, int top) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    const QSize size = label->sizeHint();
    label->setGeometry(right - size.width(), top, size.width(), 13);
    return label;
}

}  // namespace

TfrmPrincipal::TfrmPrincipal(QWidget* parent, std::optional<bool> Automatico)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmPrincipal"));
    // An unattended start is known before anything can fail, so that a start
    // that fails does not end as a successful run, and so that its message
    // boxes close by themselves when nobody answers them.
    FAutomatico = Automatico.value_or(HaListaDeEnvio());
    if (FAutomatico) {
        FExecucaoAutomatica = std::make_unique<TEnvioAutomatico>(this);
        FEsperaAutomatico = TEnvioAutomatico::TempoDeEspera();
        ui::SetMessageTimeout(FEsperaAutomatico);
    }
    CriaControles();
    CriaConexao();
    CriaAtualizacao();
    // What stopped the creation goes to the log too: nobody may read its box.
    QString erroNaCriacao;
    ui::RunGuarded([this, &erroNaCriacao] {
        try {
            FormCreate(this);
        } catch (const std::exception& e) {
            erroNaCriacao = kw::ExceptionMessage(e);
            throw;
        }
    });
    if (FAutomatico && !tmrEnvio->isActive()) {
        kw::platform::log::AppendBlock(
            QStringLiteral("Envio automático não iniciado"),
            {erroNaCriacao.isEmpty() ? QStringLiteral("Erro na criação da janela; status de saída %1").arg(kSaidaNaoIniciou)
                                     : QStringLiteral("Erro na criação da janela: %1; status de saída %2")
                                           .arg(erroNaCriacao, QString::number(kSaidaNaoIniciou))});
        FCodigoDeSaida = kSaidaNaoIniciou;
        QTimer::singleShot(0, this, [] { QCoreApplication::quit(); });
    }
}

bool TfrmPrincipal::HaListaDeEnvio() { return TEnvioAutomatico::HaListaDeEnvio(); }

TfrmPrincipal::~TfrmPrincipal() {
    // The check gives up what waits for the window; the threads are waited
    // for (the program's own end does not wait: see main).
    FEncerrando = true;
    FLinhaDoEnvio.reset();
    FExecucaoAutomatica.reset();
    if (FVerificacao) {
        FVerificacao->wait();
        delete FVerificacao;
    }
}

bool TfrmPrincipal::EnvioEmCurso(int Ms) {
    return (FLinhaDoEnvio && !FLinhaDoEnvio->Aguarda(Ms)) ||
           (FExecucaoAutomatica && !FExecucaoAutomatica->AguardaEnvio(Ms));
}

bool TfrmPrincipal::TrabalhoEmCurso(int Ms) {
    bool emCurso = EnvioEmCurso(Ms);
    if (FVerificacao && !FVerificacao->wait(QDeadlineTimer(Ms))) emCurso = true;
    return emCurso;
}

int TfrmPrincipal::CodigoDeSaida() const {
    return FExecucaoAutomatica && FCodigoDeSaida == 0 ? FExecucaoAutomatica->CodigoDeSaida() : FCodigoDeSaida;
}

const QStringList& TfrmPrincipal::LinhasIgnoradas() const {
    static const QStringList nenhuma;
    return FExecucaoAutomatica ? FExecucaoAutomatica->LinhasIgnoradas() : nenhuma;
}

QStringList TfrmPrincipal::LeListaDeEnvio(const QString& Arquivo) { return ::LeListaDeEnvio(Arquivo); }

QString TfrmPrincipal::MotivoParaIgnorar(const QString& Linha) { return ::MotivoParaIgnorar(Linha); }

void TfrmPrincipal::CriaControles() {
    // A narrow sans serif at 8 points (11 pixels), so that the texts
    // fit the controls' fixed widths; the system's sans serif when missing.
    QFont font = this->font();
    font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), font.family()});
    font.setPixelSize(11);
    setFont(font);
    setWindowTitle(kCaption);
    setFixedSize(kClientWidth, kClientHeight);
    move(kPosicao);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, kClientWidth, 141);
    lstArquivos = new QListWidget(Panel1);
    lstArquivos->setObjectName(QStringLiteral("lstArquivos"));
    lstArquivos->setGeometry(0, 0, kClientWidth, 141);
    lstArquivos->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstArquivos->setContextMenuPolicy(Qt::CustomContextMenu);
    lstArquivos->setAccessibleName(QStringLiteral("Arquivos a enviar"));
    lstArquivos->installEventFilter(this);
    // A long path keeps its file name in sight: cut in its middle to the
    // list's width, the whole path as the entry's tooltip.
    lstArquivos->setTextElideMode(Qt::ElideMiddle);
    lstArquivos->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lstArquivos->setUniformItemSizes(true);
    connect(lstArquivos->model(), &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        for (int i = first; i <= last; ++i)
            if (QListWidgetItem* item = lstArquivos->item(i)) item->setToolTip(item->text());
    });

    SpdBtnAdicionarArquivo = MakeSpeedButton(this, "SpdBtnAdicionarArquivo", QStringLiteral("Adicionar arquivo"),
                                             QStyle::SP_FileDialogNewFolder, QRect(8, 148, 130, 32));
    Label1 = MakeCaption(this, "Label1", QStringLiteral("Total de arquivos:"), 291, 148);
    Label3 = MakeLabel(this, "Label3", QStringLiteral("0"), QRect(291, 148, 98, 13));
    Label3->setAccessibleName(QStringLiteral("Total de arquivos"));
    Label2 = MakeCaption(this, "Label2", QStringLiteral("Tamanho total:"), 291, 167);
    // The empty list's totals until the first count ("0 bytes": no decimals).
    Label4 = MakeLabel(this, "Label4", TKWFtpPlus::FormataTamanho(0, QLatin1Char(',')),
                       QRect(291, 167, 98, 13));
    Label4->setAccessibleName(QStringLiteral("Tamanho total"));
    SpdBtnEnviarArquivo = MakeSpeedButton(this, "SpdBtnEnviarArquivo", QString(), QStyle::SP_ArrowUp,
                                          QRect(422, 147, 130, 32));

    const QString boldTitle = QStringLiteral("QGroupBox { font-weight: bold; }");
    GroupBoxCompactacao = new QGroupBox(QStringLiteral(" Compactação: "), this);
    GroupBoxCompactacao->setObjectName(QStringLiteral("GroupBoxCompactacao"));
    GroupBoxCompactacao->setStyleSheet(boldTitle);
    GroupBoxCompactacao->setGeometry(8, 191, 277, 77);
    LabelCompactacao = MakeLabel(GroupBoxCompactacao, "LabelCompactacao", QStringLiteral("Arquivo: Aguardando indicação."),
                                 QRect(4, 20, 270, 13));
    ProgressBarCompactacao = MakeProgressBar(GroupBoxCompactacao, "ProgressBarCompactacao", QRect(4, 34, 270, 16));
    LabelArquivoCompactacao = MakeLabel(GroupBoxCompactacao, "LabelArquivoCompactacao",
                                        QStringLiteral("Total: Aguardando indicação."), QRect(4, 57, 270, 13));

    GroupBox1 = new QGroupBox(QStringLiteral(" Envio: "), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setStyleSheet(boldTitle);
    GroupBox1->setGeometry(304, 191, 277, 77);
    LabelStatusEnvio =
        MakeLabel(GroupBox1, "LabelStatusEnvio", QStringLiteral("Arquivo: Aguardando indicação."), QRect(4, 20, 270, 13));
    ProgressBarEnvio = MakeProgressBar(GroupBox1, "ProgressBarEnvio", QRect(4, 34, 270, 16));
    LabelTotalEnvio =
        MakeLabel(GroupBox1, "LabelTotalEnvio", QStringLiteral("Total: Aguardando indicação."), QRect(4, 57, 270, 13));
    // The bold title's style sheet would give the lines inside the groups
    // the application's larger font, whose descenders the 13-pixel lines cut.
    for (QLabel* linha : {LabelCompactacao, LabelArquivoCompactacao, LabelStatusEnvio, LabelTotalEnvio})
        linha->setFont(font);

    chkHabilitaProxy = new QCheckBox(QStringLiteral("Conexão com proxy"), this);
    chkHabilitaProxy->setObjectName(QStringLiteral("chkHabilitaProxy"));
    chkHabilitaProxy->setGeometry(8, 274, 121, 17);

    GroupBxProxy = new QGroupBox(QStringLiteral(" Informações de proxy: "), this);
    GroupBxProxy->setObjectName(QStringLiteral("GroupBxProxy"));
    GroupBxProxy->setGeometry(8, 297, 570, 64);
    auto makeEdit = [this](const char* name, const QString& caption, int left) {
        auto* edit = new TKWEdit(GroupBxProxy);
        edit->setObjectName(QLatin1String(name));
        edit->SetBounds(left, 34, 121, 21);
        edit->SetLabelPosition(lpAbove);
        edit->SetLabelSpacing(3);
        edit->SetColorOnEnter(edit->palette().color(QPalette::Base));
        edit->SetLabelVisible(true);
        edit->SetLabelCaption(caption);
        return edit;
    };
    KWEdtHOST = makeEdit("KWEdtHOST", QStringLiteral("Endereço:Porta:"), 18);
    KWEdtUSERNAME = makeEdit("KWEdtUSERNAME", QStringLiteral("Usuário:"), 140);
    KWEdtPASSWORD = makeEdit("KWEdtPASSWORD", QStringLiteral("Senha:"), 262);
    KWEdtPASSWORD->SetPasswordChar(QLatin1Char('#'));
    SpdBtn1 = MakeSpeedButton(GroupBxProxy, "SpdBtn1", QStringLiteral("Salvar Configuração"),
                              QStyle::SP_DialogSaveButton, QRect(388, 34, 133, 21));
    SpdBtn1->setAutoRaise(true);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    StatusBarPanel = new ElidedLabel(StatusBar1);
    StatusBarPanel->setObjectName(QStringLiteral("StatusBarPanel"));
    StatusBarPanel->setMinimumWidth(50);
    StatusBar1->addWidget(StatusBarPanel, 1);
    StatusBar1->setGeometry(0, kClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight);

    // Non-visual components.
    dlgOpenPrincipal = new ui::OpenDialog(this);
    dlgOpenPrincipal->setObjectName(QStringLiteral("dlgOpenPrincipal"));
    dlgOpenPrincipal->Options() = ui::OpenFileRequest{QStringLiteral("Selecione o arquivo"),
                                                      QStringLiteral("Todos os Arquivos|*"), true, true};

    aEnviar = new QAction(QStringLiteral("Enviar arquivos"), this);
    aEnviar->setObjectName(QStringLiteral("aEnviar"));
    aExcluir = new QAction(QStringLiteral("Excluir"), this);
    aExcluir->setObjectName(QStringLiteral("aExcluir"));
    // The picture belongs to the action: the button takes the action's
    // picture again whenever the action changes (enabled, disabled).
    aEnviar->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    SpdBtnEnviarArquivo->setDefaultAction(aEnviar);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Excluir1 = aExcluir;
    PopupMenu1->addAction(aExcluir);

    tmrEnvio = new QTimer(this);
    tmrEnvio->setObjectName(QStringLiteral("tmrEnvio"));
    // The unattended send starts as soon as the event loop runs: the window
    // paints on its own meanwhile.
    tmrEnvio->setInterval(0);
    tmrEnvio->setSingleShot(true);

    // Wiring: every handler runs under the general error handler.
    auto guarded = [](auto&& f) { return [f] { ui::RunGuarded(f); }; };
    connect(SpdBtnAdicionarArquivo, &QToolButton::clicked, this,
            guarded([this] { SpdBtnAdicionarArquivoClick(SpdBtnAdicionarArquivo); }));
    connect(aEnviar, &QAction::triggered, this, guarded([this] { aEnviarExecute(aEnviar); }));
    connect(aExcluir, &QAction::triggered, this, guarded([this] { aExcluirExecute(aExcluir); }));
    connect(tmrEnvio, &QTimer::timeout, this, guarded([this] { tmrEnvioTimer(tmrEnvio); }));
    connect(lstArquivos, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(lstArquivos->viewport()->mapToGlobal(pos)); });
    // The actions' state follows the list, as the idle-time update would.
    connect(lstArquivos, &QListWidget::itemSelectionChanged, this, [this] { ActionList1Update(this); });
    connect(lstArquivos->model(), &QAbstractItemModel::rowsRemoved, this, [this] { ActionList1Update(this); });
    ActionList1Update(this);
    LigaEventos();
    LigaConfiguracao();
}

int TfrmPrincipal::Height() const { return height() + kNonClientHeight; }

void TfrmPrincipal::SetHeight(int outerHeight) {
    setFixedSize(kClientWidth, outerHeight - kNonClientHeight);
    StatusBar1->setGeometry(0, height() - kStatusBarHeight, kClientWidth, kStatusBarHeight);
}

void TfrmPrincipal::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (StatusBar1) StatusBar1->setGeometry(0, height() - kStatusBarHeight, kClientWidth, kStatusBarHeight);
    // A window that grows (the proxy group shown) stays wholly on its screen.
    if (FPosicionada && isVisible()) PosicionaNaTela();
}

QPoint PosicaoNaTela(const QRect& Disponivel, const QPoint& Desejada, const QSize& Tamanho) {
    const int x = std::max(Disponivel.left(), std::min(Desejada.x(), Disponivel.right() + 1 - Tamanho.width()));
    const int y = std::max(Disponivel.top(), std::min(Desejada.y(), Disponivel.bottom() + 1 - Tamanho.height()));
    return {x, y};
}

void TfrmPrincipal::PosicionaNaTela() {
    const QScreen* tela = screen();
    if (!tela) return;
    // The frame as the window system draws it once shown; before, the layout's
    // own count of the title bar and borders.
    const QSize externo = frameGeometry().size().expandedTo(QSize(width(), Height()));
    move(PosicaoNaTela(tela->availableGeometry(), FPosicionada ? pos() : kPosicao, externo));
    FPosicionada = true;
}

void TfrmPrincipal::showEvent(QShowEvent* event) {
    if (!FPosicionada) PosicionaNaTela();
    QWidget::showEvent(event);
}

void TfrmPrincipal::keyPressEvent(QKeyEvent* event) {
    // Esc during a send asks whether to cancel it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        (FEnvioAtual || FEnvioPendente)) {
        ui::RunGuarded([this] { PerguntaCancelamento(); });
        return;
    }
    // The buttons take Space themselves; Enter comes here unused.
    auto* botao = qobject_cast<QToolButton*>(focusWidget());
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && botao && botao->isEnabled() &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        botao->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TfrmPrincipal::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lstArquivos && aExcluir && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Delete)) {
        if (aExcluir->isEnabled()) aExcluir->trigger();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// --- Creation ---------------------------------------------------------------

void TfrmPrincipal::FormCreate(QObject* /*Sender*/) {
    // 1. The client libraries beside the executable.
    SaveFBClientDll();
    SaveDBExpintDll();
    // 2. The user's proxy settings.
    CarregaConfiguracao();
    // 3. A hand-over list in the working folder: unattended start;
    // 4. otherwise the start-up update check.
    if (FAutomatico) {
        FcodigoCliente.clear();
        FnomeCliente.clear();
        setWindowTitle(QStringLiteral("%1. Versao: %2").arg(kCaption, TextoDaVersao()));
        PreparaEnvioAutomatico();
    } else {
        QTimer::singleShot(0, this, [this] { ui::RunGuarded([this] { VerificaAtualizacao(); }); });
    }
}

void TfrmPrincipal::PreparaEnvioAutomatico() {
    AtualizaTotalDeArquivos(0);
    AtualizaTamanhoTotal(0);
    AtualizaStatusEnvio(kAguardando);
    AtualizaStatusCompactacao(kAguardando);
    tmrEnvio->start();
}

void TfrmPrincipal::tmrEnvioTimer(QObject* /*Sender*/) {
    tmrEnvio->stop();
    if (FExecucaoAutomatica) FExecucaoAutomatica->Executa();
}

// --- Database connection ----------------------------------------------------

void TfrmPrincipal::CriaConexao() {
    KWCprInfPrincipal = new TKWCprInfo(this);
    KWCprInfPrincipal->setObjectName(QStringLiteral("KWCprInfPrincipal"));
    // The connection of the start-up update check; the send reads the
    // customer identity over a connection of its own.
    SQLCnPrincipal = new kw::platform::sql::SqlConnection(this);
    SQLCnPrincipal->setObjectName(QStringLiteral("SQLCnPrincipal"));
    ConfiguraConexaoDoCliente(*SQLCnPrincipal);
    SQLCnPrincipal->BeforeConnect = [this](QObject* Sender) { SQLCnPrincipalBeforeConnect(Sender); };
}

void TfrmPrincipal::SQLCnPrincipalBeforeConnect(QObject* /*Sender*/) {
    // Runs on the check's thread. What the set-up goes on without (a
    // settings file it could not write, the client library) goes to the
    // log; an unreachable server is the opening's own error.
    QStringList linhas;
    PreparaConexaoDoCliente(*SQLCnPrincipal, KWCprInfPrincipal->databaseKwentra(),
                            [&linhas](const QString& Linha) { linhas << Linha; });
    if (!linhas.isEmpty()) kw::platform::log::AppendBlock(QStringLiteral("Conexão com o banco de dados"), linhas);
}

// --- Text setters -----------------------------------------------------------

void TfrmPrincipal::AtualizaStatusCompactacao(const QString& texto) {
    FStatusCompactacao = texto;
    LabelCompactacao->setText(QStringLiteral("Arquivo: %1.").arg(texto));
}

void TfrmPrincipal::AtualizaStatusEnvio(const QString& texto) {
    FStatusEnvio = texto;
    LabelStatusEnvio->setText(QStringLiteral("Arquivo: %1.").arg(texto));
}

void TfrmPrincipal::AtualizaTotalCompactacao(const QString& texto) {
    FTotalCompactacao = texto;
    LabelArquivoCompactacao->setText(QStringLiteral("Total: %1.").arg(texto));
}

void TfrmPrincipal::AtualizaTotalEnvio(const QString& texto) {
    FTotalEnvio = texto;
    LabelTotalEnvio->setText(QStringLiteral("Total: %1.").arg(texto));
}

void TfrmPrincipal::AtualizaTotalDeArquivos(std::int32_t total) {
    FTotalDeArquivos = total;
    Label3->setText(QString::number(total));
}

void TfrmPrincipal::AtualizaTamanhoTotal(std::int64_t tamanho) {
    FTamanhoTotalDosArquivos = tamanho;
    Label4->setText(TKWFtpPlus().FormataTamanho(tamanho));
}

// --- File list --------------------------------------------------------------

std::int64_t TfrmPrincipal::TamanhoDosArquivos() {
    std::int64_t soma = 0;
    for (int i = 0; i < lstArquivos->count(); ++i)
        soma += kw::platform::fs::FileSizeForReading(lstArquivos->item(i)->text());
    return soma;
}

void TfrmPrincipal::AtualizaTotais() {
    AtualizaTotalDeArquivos(lstArquivos->count());
    AtualizaTamanhoTotal(TamanhoDosArquivos());
}

QString TfrmPrincipal::MotivoParaRecusar(const QString& Arquivo) {
    QString motivo = MotivoParaIgnorar(Arquivo);
    if (!motivo.isEmpty()) return motivo;
    // Opened as the packing will open it: what cannot be read here could not
    // be sent, and its size could not be counted.
    try {
        ::close(kw::platform::fs::OpenRegularFileForReading(Arquivo));
    } catch (const kw::EInOutError& e) {
        if (e.ErrorCode() == EACCES || e.ErrorCode() == EPERM) return QStringLiteral("sem permissão de leitura");
        return kw::platform::fs::SystemErrorMessage(e.ErrorCode());
    }
    return QString();
}

void TfrmPrincipal::SpdBtnAdicionarArquivoClick(QObject* /*Sender*/) {
    if (!dlgOpenPrincipal->Execute(this)) return;
    QStringList recusados;
    // An entry that can no longer be read (removed, its permission taken
    // away since it was listed) leaves the list, so that the totals count
    // what is listed.
    for (int i = lstArquivos->count() - 1; i >= 0; --i) {
        const QString arquivo = lstArquivos->item(i)->text();
        const QString motivo = MotivoParaRecusar(arquivo);
        if (motivo.isEmpty()) continue;
        recusados.prepend(QStringLiteral("%1 (%2)").arg(kw::platform::fs::DisplayPath(arquivo), motivo));
        delete lstArquivos->takeItem(i);
    }
    for (const QString& escolhido : dlgOpenPrincipal->Files()) {
        // The dialog spells a name that is not UTF-8 with U+FFFD: the file
        // on disk it stands for is the one listed.
        const QString arquivo = kw::platform::fs::FindOnDisk(escolhido);
        // A pipe, a socket or a device would hold the program when read; a
        // file without read permission could not be packed.
        const QString motivo = MotivoParaRecusar(arquivo);
        if (!motivo.isEmpty()) {
            recusados << QStringLiteral("%1 (%2)").arg(escolhido, motivo);
            continue;
        }
        bool listado = false;
        for (int i = 0; i < lstArquivos->count() && !listado; ++i)
            listado = kw::platform::fs::SamePath(lstArquivos->item(i)->text(), arquivo);
        if (!listado) lstArquivos->addItem(arquivo);
    }
    if (!recusados.isEmpty())
        ui::MessageBox(this,
                       QStringLiteral("Não pode ser enviado:\n%1")
                           .arg(recusados.join(QLatin1Char('\n'))),
                       QStringLiteral("Warning"), ui::MessageIcon::Warning, ui::mbOK);
    AtualizaTotais();
}

void TfrmPrincipal::aExcluirExecute(QObject* /*Sender*/) {
    // Every selected entry goes, from the last row up.
    for (int row = lstArquivos->count() - 1; row >= 0; --row)
        if (lstArquivos->item(row)->isSelected()) delete lstArquivos->takeItem(row);
    AtualizaTotais();
}

void TfrmPrincipal::ActionList1Update(QObject* /*Sender*/) {
    aExcluir->setEnabled(!lstArquivos->selectedItems().isEmpty());
}

// --- Version ----------------------------------------------------------------

TFileVersionNumber TfrmPrincipal::VersaoDoExecutavel() const {
    return kw::platform::ReadFileVersion(kw::platform::RunningExecutablePath());
}

QString TfrmPrincipal::TextoDaVersao() const { return VersaoDoExecutavel().Text(); }
