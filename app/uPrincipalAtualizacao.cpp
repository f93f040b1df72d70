// The start-up update check: the program brings itself up to date from the
// customer's database, then stores its own executable when it is the newer one.
// It runs once the event loop runs, so the window is on the screen first; the
// status bar says what the program is doing while the database is reached
// (an unreachable server is given up after the connection's connect timeout).
#include "app/uPrincipal.h"

#include "platform/log/SendLog.h"
#include "update/KWUpdateExe.h"

#include <QCoreApplication>
#include <QLabel>

void TfrmPrincipal::CriaAtualizacao() {
    KWUpdtExePrincipal = new TKWUpdateExe(this);
    KWUpdtExePrincipal->setObjectName(QStringLiteral("KWUpdtExePrincipal"));
    KWUpdtExePrincipal->SetDatabaseName(SQLCnPrincipal);
    KWUpdtExePrincipal->SetSistema(kwsUpload);
}

void TfrmPrincipal::VerificaAtualizacao() {
    // Another start of the program in this folder is updating it: this one
    // leaves the check to it.
    if (!KWUpdtExePrincipal->TryLock()) {
        kw::platform::log::AppendBlock(
            QStringLiteral("Atualização"),
            {QStringLiteral("Outra instância do programa está se atualizando; a verificação foi pulada")});
        return;
    }
    struct Ends {
        TfrmPrincipal* w;
        QString before;
        ~Ends() {
            w->KWUpdtExePrincipal->Unlock();
            if (w->StatusBarPanel->text() == QStringLiteral("Verificando atualização..."))
                w->StatusBarPanel->setText(before);
        }
    } ends{this, StatusBarPanel->text()};
    StatusBarPanel->setText(QStringLiteral("Verificando atualização..."));
    // The text is painted before the wait for the database begins.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!ConectaBanco()) return;
    KWUpdtExePrincipal->LoadAppOfDB();
    KWUpdtExePrincipal->SaveMyAppInDB();
    DesconectaBanco();
}
