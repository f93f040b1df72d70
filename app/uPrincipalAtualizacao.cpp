// The start-up update check: the program brings itself up to date from the
// customer's database, then stores its own executable when it is the newer one.
// It runs once the event loop runs, so the window is on the screen first; the
// status bar says what the program is doing while the check's database work
// (the connection, the versions, the stored program's fetch, the storing of
// this one) runs on the send's thread (an unreachable server is given up after
// the connection's connect timeout), and the window answers meanwhile. The
// notice of an update is shown on the window's thread.
#include "app/uPrincipal.h"

#include "app/SendWorker.h"
#include "platform/ui/Dialogs.h"

#include "platform/log/SendLog.h"
#include "update/KWUpdateExe.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTimer>

namespace ui = kw::platform::ui;

void TfrmPrincipal::CriaAtualizacao() {
    KWUpdtExePrincipal = new TKWUpdateExe(this);
    KWUpdtExePrincipal->setObjectName(QStringLiteral("KWUpdtExePrincipal"));
    KWUpdtExePrincipal->SetDatabaseName(SQLCnPrincipal);
    KWUpdtExePrincipal->SetSistema(kwsUpload);
    // The check runs on the send's thread, which gives up waiting for the
    // notice when the window ends.
    KWUpdtExePrincipal->SetPedidoDeParada(&FTrabalho->ending);
}

void TfrmPrincipal::VerificaAtualizacao() {
    // A send that started first holds the database: the check is left to
    // the next start.
    if (FEnviando) return;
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
    FTrabalho->Run([this, antes] {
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
        RepassaAJanela([=, this] {
            ui::RunGuarded([&] { ConcluiVerificacaoDeAtualizacao(erro, antes); });
        });
    });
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
            // A send asked for meanwhile starts now.
            if (w->FEnvioPendente) QTimer::singleShot(0, w, [w = w] { ui::RunGuarded([w] { w->IniciaEnvio(); }); });
        }
    } ends{this, Antes};
    if (Erro) std::rethrow_exception(Erro);
}
