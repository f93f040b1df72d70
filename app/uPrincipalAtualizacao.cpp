// The start-up update check: the program brings itself up to date from the
// customer's database, then stores its own executable when it is the newer one.
// It runs once the event loop runs, so the window is on the screen first; the
// status bar says what the program is doing while the check's database work
// (the connection, the versions, the stored program's fetch, the storing of
// this one) runs on a thread of its own (an unreachable server is given up
// after the connection's connect timeout), and the window answers meanwhile.
// The notice of an update is shown on the window's thread. Closing the
// window does not wait for the check.
#include "app/uPrincipal.h"

#include "platform/log/SendLog.h"
#include "platform/ui/Dialogs.h"
#include "update/KWUpdateExe.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace ui = kw::platform::ui;

void TfrmPrincipal::CriaAtualizacao() {
    KWUpdtExePrincipal = new TKWUpdateExe(this);
    KWUpdtExePrincipal->setObjectName(QStringLiteral("KWUpdtExePrincipal"));
    KWUpdtExePrincipal->SetDatabaseName(SQLCnPrincipal);
    KWUpdtExePrincipal->SetSistema(kwsUpload);
    // The check gives up waiting for the notice when the window ends.
    KWUpdtExePrincipal->SetPedidoDeParada(&FEncerrando);
}

bool TfrmPrincipal::ConectaBanco() {
    if (KWCprInfPrincipal->databaseKwentra().serverVersion == tsvUnknown) return false;
    SQLCnPrincipal->Close();
    SQLCnPrincipal->Open();
    return true;
}

void TfrmPrincipal::DesconectaBanco() { SQLCnPrincipal->Close(); }

void TfrmPrincipal::VerificaAtualizacao() {
    // A send that started first holds the database: the check is left to
    // the next start. Turned off in kwupload.ini, there is no check at all.
    if (FEnvioAtual || FVerificacao || !TKWUpdateExe::Enabled()) return;
    // Another start of the program in this folder is updating it: this one
    // leaves the check to it.
    if (!KWUpdtExePrincipal->TryLock()) {
        kw::platform::log::AppendBlock(
            QStringLiteral("Atualização"),
            {QStringLiteral("Outra instância do programa está se atualizando; a verificação foi pulada")});
        return;
    }
    const QString antes = StatusBarPanel->text();
    StatusBarPanel->setText(QStringLiteral("Verificando atualização..."));
    FVerificandoAtualizacao = true;
    QPointer<TfrmPrincipal> janela(this);
    FVerificacao = QThread::create([this, janela, antes] {
        std::exception_ptr erro;
        try {
            if (ConectaBanco()) {
                KWUpdtExePrincipal->LoadAppOfDB();
                KWUpdtExePrincipal->SaveMyAppInDB();
                DesconectaBanco();
            }
        } catch (...) {
            erro = std::current_exception();
        }
        if (FEncerrando) return;  // the window is going: nothing to show
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [janela, erro, antes] {
                if (janela) ui::RunGuarded([&] { janela->ConcluiVerificacaoDeAtualizacao(erro, antes); });
            },
            Qt::QueuedConnection);
    });
    FVerificacao->setObjectName(QStringLiteral("kwupload-atualizacao"));
    // The connection and the component do their database work on the
    // check's thread while it runs.
    FVerificacao->start();
}

void TfrmPrincipal::ConcluiVerificacaoDeAtualizacao(std::exception_ptr Erro, const QString& Antes) {
    struct Ends {
        TfrmPrincipal* w;
        QString before;
        ~Ends() {
            w->KWUpdtExePrincipal->Unlock();
            if (w->StatusBarPanel->text() == QStringLiteral("Verificando atualização..."))
                w->StatusBarPanel->setText(before);
            w->FVerificandoAtualizacao = false;
            if (w->FVerificacao) {
                w->FVerificacao->wait();
                delete w->FVerificacao;
                w->FVerificacao = nullptr;
            }
            // A send asked for meanwhile starts now.
            if (w->FEnvioPendente) QTimer::singleShot(0, w, [w = w] { ui::RunGuarded([w] { w->IniciaEnvio(); }); });
        }
    } ends{this, Antes};
    if (Erro) std::rethrow_exception(Erro);
}
