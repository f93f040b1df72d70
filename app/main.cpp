#include "app/Application.h"
#include "app/uPrincipal.h"
#include "platform/process/Termination.h"
#include "platform/ui/Dialogs.h"

int main(int argc, char** argv) {
    // SIGTERM and SIGINT end the program, wherever it waits, before any
    // other thread exists.
    kw::platform::process::InstallTerminationHandling();
    TKWApplication app(argc, argv);
    kw::platform::ui::SetApplicationTitle(QStringLiteral("Kwentra - Upload de arquivos"));
    TfrmPrincipal frmPrincipal;
    frmPrincipal.show();
    const int rc = app.exec();
    // An unattended run tells the program that handed the files over how the
    // send ended.
    return rc != 0 ? rc : frmPrincipal.CodigoDeSaida();
}
