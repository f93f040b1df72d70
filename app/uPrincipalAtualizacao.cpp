// The start-up update check: the program brings itself up to date from the
// customer's database, then stores its own executable when it is the newer one.
#include "app/uPrincipal.h"

#include "update/KWUpdateExe.h"

void TfrmPrincipal::CriaAtualizacao() {
    KWUpdtExePrincipal = new TKWUpdateExe(this);
    KWUpdtExePrincipal->setObjectName(QStringLiteral("KWUpdtExePrincipal"));
    KWUpdtExePrincipal->SetDatabaseName(SQLCnPrincipal);
    KWUpdtExePrincipal->SetSistema(kwsUpload);
}

void TfrmPrincipal::VerificaAtualizacao() {
    if (!ConectaBanco()) return;
    KWUpdtExePrincipal->LoadAppOfDB();
    KWUpdtExePrincipal->SaveMyAppInDB();
    DesconectaBanco();
}
