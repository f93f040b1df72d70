// The start-up update check: the program brings itself up to date from the
// customer's database, then stores its own executable when it is the newer one.
// It runs once the event loop runs, so the window is on the screen first; the
// status bar says what the program is doing while the database is reached on
// the send's thread (an unreachable server is given up after the connection's
// connect timeout), and the window answers meanwhile.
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
        bool conectado = false;
        std::exception_ptr erro;
        try {
            conectado = ConectaBanco();
        } catch (...) {
            erro = std::current_exception();
        }
        RepassaAJanela([=, this] {
            ui::RunGuarded([&] { ConcluiVerificacaoDeAtualizacao(conectado, erro, antes); });
        });
    });
}

void TfrmPrincipal::ConcluiVerificacaoDeAtualizacao(bool Conectado, std::exception_ptr Erro, const QString& Antes) {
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
    if (!Conectado) return;
    KWUpdtExePrincipal->LoadAppOfDB();
    KWUpdtExePrincipal->SaveMyAppInDB();
    DesconectaBanco();
}
