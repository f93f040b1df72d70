// The window's side of the send: it starts a TEnvio with what the window
// holds, shows the send's signals as they come, asks whether to cancel it,
// and shows the result. Nothing here runs on another thread.
#include "app/uPrincipal.h"

#include "app/EnvioAutomatico.h"
#include "platform/fs/FileSystem.h"
#include "platform/fs/PathBytes.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace ui = kw::platform::ui;
namespace zip = kw::platform::zip;

namespace {

// Keeps only the last part of a path, so "/dados/a/b.txt" shows as "b.txt"; a path that ends in a
// slash gives an empty text.
QString SemPasta(const QString& caminho) { return QFileInfo(caminho).fileName(); }

}  // namespace

// Only the transfer settings are read here. The send's signals are connected per send, in
// AcompanhaEnvio, because each send is a new TEnvio.
void TfrmPrincipal::LigaEventos() { CarregaConfiguracaoFtp(); }

void TfrmPrincipal::CarregaConfiguracaoFtp() { FConfiguracaoFtp = TLeitorConfiguracaoFtp::Le(); }

// Reads the controls and not the settings file, so edits that were never saved still apply to the
// send. The password is trimmed too, as it is when CarregaConfiguracao loads it.
TProxyDoEnvio TfrmPrincipal::ProxyDaJanela() const {
    return {chkHabilitaProxy->isChecked(), KWEdtHOST->text().trimmed(), KWEdtUSERNAME->text().trimmed(),
            KWEdtPASSWORD->text().trimmed()};
}

// --- Starting and ending ---------------------------------------------------------

void TfrmPrincipal::aEnviarExecute(QObject* /*Sender*/) {
    // Tested before anything is disabled, so this return leaves the window ready for use.
    if (lstArquivos->count() == 0) {
        ui::MessageBox(this, QStringLiteral("Não existem arquivos para enviar, por favor selecione-os !"),
                       QStringLiteral("Warning"), ui::MessageIcon::Warning, ui::mbOK);
        return;
    }
    if (FEnvioAtual || FEnvioPendente) return;  // one send at a time
    HabilitaControles(false);
    // The start-up check holds the customer's database: the send starts
    // when it is done.
    if (FVerificandoAtualizacao) {
        // The controls stay disabled while the send is pending. ConcluiVerificacaoDeAtualizacao
        // finds this flag when the check ends and calls IniciaEnvio through a zero timer.
        FEnvioPendente = true;
        return;
    }
    IniciaEnvio();
}

void TfrmPrincipal::IniciaEnvio() {
    // From here on the send counts as running rather than pending; closeEvent and
    // PerguntaCancelamento treat the two states differently.
    FEnvioPendente = false;
    TPedidoDeEnvio pedido;
    // The request takes copies of the list's texts, so the send's thread has no need to touch the
    // window's controls.
    for (int i = 0; i < lstArquivos->count(); ++i) pedido.arquivos << lstArquivos->item(i)->text();
    pedido.servidor = FConfiguracaoFtp;
    pedido.proxy = ProxyDaJanela();
    pedido.identidade = IdentidadeConhecida();
    // An optional hook, called last so that it can change whatever was filled in above. It must
    // come before the move below, after which pedido no longer holds the request.
    if (AjustaPedido) AjustaPedido(pedido);
    FLinhaDoEnvio = std::make_unique<TLinhaDoEnvio>(std::move(pedido));
    TEnvio* envio = FLinhaDoEnvio->Envio();
    // The signals are connected before Inicia; a signal emitted with no connection in place would
    // be lost.
    AcompanhaEnvio(envio);
    // Connected here and not in AcompanhaEnvio, so following a send does not by itself bring up
    // message boxes.
    connect(envio, &TEnvio::Aviso, this, [this](const QString& texto) {
        ui::MessageBox(this, texto, ui::ApplicationTitle(), ui::MessageIcon::Error, ui::mbOK);
    });
    FLinhaDoEnvio->Inicia();
}

void TfrmPrincipal::LimpaResultados() {
    // Nothing of an earlier send stays in sight.
    const QString aguardando = QStringLiteral("Aguardando indicação");
    AtualizaStatusCompactacao(aguardando);
    AtualizaTotalCompactacao(aguardando);
    AtualizaStatusEnvio(aguardando);
    AtualizaTotalEnvio(aguardando);
    // An earlier send leaves other maximums behind (10001 for the packing, the file's size for the
    // upload), so the range is reset along with the value.
    ProgressBarCompactacao->setRange(0, 100);
    ProgressBarCompactacao->setValue(0);
    ProgressBarEnvio->setRange(0, 100);
    ProgressBarEnvio->setValue(0);
    StatusBarPanel->clear();
}

void TfrmPrincipal::AcompanhaEnvio(TEnvio* Envio) {
    // This pointer is what marks a send as running for aEnviarExecute, closeEvent and
    // PerguntaCancelamento. TerminaEnvio clears it before the object that supplied it is
    // destroyed.
    FEnvioAtual = Envio;
    FErro = false;
    FCancelando = false;
    TotalSize1 = 0;
    TotalProgress1 = 0;
    HabilitaControles(false);
    LimpaResultados();
    // Queued: the send's signals come from its own thread, in their order.
    constexpr auto fila = Qt::QueuedConnection;
    connect(Envio, &TEnvio::ZipMessage, this, [this](int c, const QString& m) { ZipMstrPrincipalMessage(this, c, m); }, fila);
    // A queued connection copies its arguments into an event, so zip::Progress must be a type that
    // Qt's meta-type system knows.
    connect(Envio, &TEnvio::ZipProgress, this, [this](const zip::Progress& p) { ZipMstrPrincipalProgress(this, p); }, fila);
    connect(Envio, &TEnvio::AntesDeConectar, this, [this] { KWFtpPlus1AntesDeConectar(this); }, fila);
    connect(Envio, &TEnvio::DepoisDeConectar, this, [this](bool c) { KWFtpPlus1DepoisDeConectar(this, c); }, fila);
    connect(Envio, &TEnvio::AntesDeDesconectar, this, [this] { KWFtpPlus1AntesDeDesconectar(this); }, fila);
    connect(Envio, &TEnvio::DepoisDeDesconectar, this, [this] { KWFtpPlus1DepoisDeDesconectar(this); }, fila);
    connect(Envio, &TEnvio::IniciandoUpLoad, this,
            [this](const QString& n, qint64 t) { KWFtpPlus1IniciandoUpLoad(this, n, t); }, fila);
    connect(Envio, &TEnvio::DuranteOUpLoad, this,
            [this](const QString& n, qint64 tt, qint64 t, int i, int de) { KWFtpPlus1DuranteOUpLoad(this, n, tt, t, i, de); },
            fila);
    connect(Envio, &TEnvio::TerminoDoUpLoad, this, [this](qint64 t) { KWFtpPlus1TerminoDoUpLoad(this, t); }, fila);
    connect(Envio, &TEnvio::GerouErro, this, [this](const QString&, const QString& texto) { KWFtpPlus1GerouErro(this, texto); },
            fila);
    connect(Envio, &TEnvio::TentandoNovamente, this,
            [this](const QString& n, int k, int de, const QString& m) { KWFtpPlus1TentandoNovamente(this, n, k, de, m); },
            fila);
    connect(Envio, &TEnvio::StatusCompactacao, this, &TfrmPrincipal::AtualizaStatusCompactacao, fila);
    connect(Envio, &TEnvio::StatusEnvio, this, &TfrmPrincipal::AtualizaStatusEnvio, fila);
    connect(Envio, &TEnvio::BarraDeStatus, this, [this](const QString& t) { StatusBarPanel->setText(t); }, fila);
    connect(Envio, &TEnvio::IdentidadeLida, this,
            [this](const QString& codigo, const QString& nome) {
                // These are the fields CodigoCliente and NomeCliente look at first, so once they
                // are filled those methods answer without opening the database.
                FcodigoCliente = codigo;
                FnomeCliente = nome;
            },
            fila);
    // Queued signals from one thread arrive in the order they were emitted, so TerminaEnvio runs
    // after the progress and status signals sent before it.
    connect(Envio, &TEnvio::Terminado, this, &TfrmPrincipal::TerminaEnvio, fila);
}

void TfrmPrincipal::TerminaEnvio(int Codigo, const QString& /*Motivo*/) {
    FEnvioAtual = nullptr;
    // The thread ends right after its last signal.
    if (FLinhaDoEnvio) {
        // The wait is bounded, and it comes before the reset that destroys the send's objects.
        // Destroying them in this slot works because Terminado arrives queued: the slot does not
        // run inside the send's own emit.
        FLinhaDoEnvio->Aguarda(kEsperaAoFechar);
        FLinhaDoEnvio.reset();
    }
    HabilitaControles(true);
    // Emitted after the controls are back and before a deferred close, so a listener gets the code
    // while the window is still open.
    emit EnvioTerminado(Codigo);
    if (FFecharAoTerminar) {
        // Cleared before close() so that the timer set in closeEvent finds nothing left to do.
        // With FEnvioAtual already null, this close goes through without a question.
        FFecharAoTerminar = false;
        close();
    }
}

// --- Cancelling and closing --------------------------------------------------------

bool TfrmPrincipal::PerguntaCancelamento() {
    // True means the send was cancelled or is already being cancelled. False means there was
    // nothing to cancel, the answer was no, or the send ended by itself meanwhile.
    if (!FEnvioAtual && !FEnvioPendente) return false;
    if (FCancelando) return true;  // already on its way out
    if (ui::MessageBox(this, QStringLiteral("Deseja cancelar o envio em andamento?"), ui::ApplicationTitle(),
                       ui::MessageIcon::Question, ui::mbYes | ui::mbNo) != ui::mbYes)
        return false;
    // Read again after the question, because the message box keeps events running: a pending send
    // may have started meanwhile, and is then cancelled below as a running one.
    if (FEnvioPendente) {
        // Not started yet: it ends here, with a block of its own.
        FEnvioPendente = false;
        kw::platform::log::AppendBlock(QStringLiteral("Envio"),
                                       {QStringLiteral("Resultado %1: %2")
                                            .arg(int(kEnvioCancelado))
                                            .arg(TextoDoResultado(kEnvioCancelado))});
        AtualizaStatusCompactacao(TextoDoResultado(kEnvioCancelado));
        AtualizaStatusEnvio(TextoDoResultado(kEnvioCancelado));
        StatusBarPanel->setText(TextoDoResultado(kEnvioCancelado));
        HabilitaControles(true);
        // No TEnvio exists to report the end, so the signal is emitted here; listeners get an end
        // for a pending send too.
        emit EnvioTerminado(kEnvioCancelado);
        return true;
    }
    if (!FEnvioAtual) return false;  // it ended while the question was open
    FCancelando = true;
    // FEnvioAtual stays set: the send is over only when Terminado reaches TerminaEnvio, and until
    // then a new one is refused.
    FEnvioAtual->Cancela();
    AtualizaStatusEnvio(QStringLiteral("Cancelando o envio"));
    return true;
}

void TfrmPrincipal::closeEvent(QCloseEvent* event) {
    // A send is never left running out of sight.
    if (FEnvioAtual || FEnvioPendente) {
        // Refused first, whatever the answer will be; when the window may go, a later close()
        // brings it back here with no send left.
        event->ignore();
        if (!PerguntaCancelamento()) return;
        // The send was still pending when cancelled, so there is nothing to wait for. The zero
        // timer closes the window after this event has been handled.
        if (!FEnvioAtual) {
            QTimer::singleShot(0, this, [this] { close(); });
            return;
        }
        // The window closes once the send has ended, or after a bound: a
        // send that does not end by then is ended with the program.
        if (!FFecharAoTerminar) {
            // Also keeps a second attempt to close from starting a second timer.
            FFecharAoTerminar = true;
            QTimer::singleShot(kEsperaAoFechar, this, [this] {
                if (!FFecharAoTerminar) return;
                FFecharAoTerminar = false;
                // Cleared before quitting, since a close event arriving with it set would ask
                // about cancelling again.
                FEnvioAtual = nullptr;
                hide();
                QCoreApplication::quit();
            });
        }
        return;
    }
    // The start-up check is not waited for.
    FEncerrando = true;
    QWidget::closeEvent(event);
}

// May be called twice with the same value, as happens when aEnviarExecute and then AcompanhaEnvio
// disable the controls. Qt stacks override cursors, so one is pushed only when none is set, and
// enabling pops them until none remains.
void TfrmPrincipal::HabilitaControles(bool Enabled) {
    SpdBtnAdicionarArquivo->setEnabled(Enabled);
    SpdBtnEnviarArquivo->setEnabled(Enabled);
    aEnviar->setEnabled(Enabled);
    lstArquivos->setEnabled(Enabled);
    // The proxy in use is not changed under a running send.
    chkHabilitaProxy->setEnabled(Enabled);
    GroupBxProxy->setEnabled(Enabled);
    if (Enabled) {
        while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    } else if (!QApplication::overrideCursor()) {
        QApplication::setOverrideCursor(Qt::BusyCursor);  // the window still answers
    }
}

// --- The packing ------------------------------------------------------------------

void TfrmPrincipal::ZipMstrPrincipalMessage(QObject* /*Sender*/, std::int32_t /*ErrCode*/, const QString& Message) {
    AtualizaStatusCompactacao(Message);
}

// The packing bar runs to 10001 whatever the size in bytes. RunStart brings the run's total in
// bytes, and each Step brings only the bytes added since the last one, which are summed here.
void TfrmPrincipal::ZipMstrPrincipalProgress(QObject* /*Sender*/, const zip::Progress& Details) {
    AtualizaTotalCompactacao(QStringLiteral(" %1 de %2").arg(Details.itemNumber).arg(Details.itemCount));
    switch (Details.kind) {
        case zip::ProgressKind::RunStart:
            ProgressBarCompactacao->setMaximum(10001);
            ProgressBarCompactacao->setValue(1);
            TotalSize1 = Details.bytes;
            TotalProgress1 = 0;
            ProgressBarCompactacao->setValue(0);
            break;
        case zip::ProgressKind::NewItem:
            AtualizaStatusCompactacao(SemPasta(kw::platform::fs::DisplayPath(Details.itemName)));
            break;
        case zip::ProgressKind::Step:
            TotalProgress1 += Details.bytes;
            // A run of empty files has a total of zero: the bar is shown full and the division is
            // avoided. Otherwise the share is scaled to 10000 and one is added: 500000 of 2000000
            // bytes gives 2500 + 1 = 2501, and the full total gives 10001, the maximum.
            if (TotalSize1 == 0)
                ProgressBarCompactacao->setValue(10001);
            else
                ProgressBarCompactacao->setValue(static_cast<int>(std::nearbyint(
                                                     static_cast<double>(TotalProgress1) * 10000.0 /
                                                     static_cast<double>(TotalSize1))) +
                                                 1);
            break;
        case zip::ProgressKind::RunEnd:
            ProgressBarCompactacao->setValue(1);
            break;
        default:
            break;
    }
}

// --- The upload -------------------------------------------------------------------

void TfrmPrincipal::KWFtpPlus1AntesDeConectar(QObject* /*Sender*/) {
    AtualizaStatusEnvio(QStringLiteral("Aguarde ... Estabelecendo conexão"));
}

void TfrmPrincipal::KWFtpPlus1DepoisDeConectar(QObject* /*Sender*/, bool /*Conectado*/) {
    AtualizaStatusEnvio(QStringLiteral("Aguarde... processando os arquivos"));
}

void TfrmPrincipal::KWFtpPlus1AntesDeDesconectar(QObject* /*Sender*/) {
    AtualizaStatusEnvio(QStringLiteral("Executando a desconexão"));
}

void TfrmPrincipal::KWFtpPlus1DepoisDeDesconectar(QObject* /*Sender*/) {
    AtualizaStatusEnvio(QStringLiteral("Obrigado, processo terminado"));
}

void TfrmPrincipal::KWFtpPlus1IniciandoUpLoad(QObject* /*Sender*/, QString /*NomeDoArquivo*/,
                                              qint64 TamanhoDoArquivo) {
    // Zero fits both the old range and the new one, so the bar starts empty whatever the previous
    // file left.
    ProgressBarEnvio->setValue(0);
    // The bar counts in int, so a larger size is cut to 2147483647. An empty file gives a maximum
    // of 0, which Qt draws as a busy bar.
    ProgressBarEnvio->setMaximum(static_cast<int>(std::min<qint64>(TamanhoDoArquivo, INT32_MAX)));
}

void TfrmPrincipal::KWFtpPlus1DuranteOUpLoad(QObject* /*Sender*/, QString NomeDoArquivo, qint64 TotalTransferido,
                                             qint64 /*TamanhoDoArquivo*/, std::int32_t NumeroArquivo,
                                             std::int32_t TotalArquivo) {
    AtualizaStatusEnvio(SemPasta(NomeDoArquivo));
    AtualizaTotalEnvio(QStringLiteral("%1 de %2").arg(NumeroArquivo).arg(TotalArquivo));
    // Cut to the same limit as the maximum, because QProgressBar ignores a value outside its
    // range. For a file of 3221225472 bytes the bar is full once 2147483647 have gone.
    ProgressBarEnvio->setValue(static_cast<int>(std::min<qint64>(TotalTransferido, ProgressBarEnvio->maximum())));
}

void TfrmPrincipal::KWFtpPlus1TerminoDoUpLoad(QObject* /*Sender*/, qint64 /*TotalTransferido*/) {
    // Fills the bar from its own maximum, so the end looks the same for sizes that were cut to fit
    // an int.
    ProgressBarEnvio->setValue(ProgressBarEnvio->maximum());
}

void TfrmPrincipal::KWFtpPlus1GerouErro(QObject* /*Sender*/, QString MsgErro) {
    // Stays set until AcompanhaEnvio clears it for the next send. An error does not end the send
    // here; that is left to TerminaEnvio.
    FErro = true;
    StatusBarPanel->setText(MsgErro);
}

void TfrmPrincipal::KWFtpPlus1TentandoNovamente(QObject* /*Sender*/, QString /*NomeDoArquivo*/,
                                                std::int32_t Tentativa, std::int32_t Tentativas, QString /*Motivo*/) {
    // The text lasts until another status replaces it; the next progress of the upload puts the
    // file's name back.
    AtualizaStatusEnvio(QStringLiteral("Reconectando ... tentativa %1 de %2").arg(Tentativa).arg(Tentativas));
}
