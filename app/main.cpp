#include "app/Application.h"
#include "app/uPrincipal.h"
#include "platform/fs/FileSystem.h"
#include "platform/log/SendLog.h"
#include "platform/process/Termination.h"
#include "platform/ui/Dialogs.h"

int main(int argc, char** argv) {
    // SIGTERM, SIGINT and SIGHUP end the program, wherever it waits, before
    // any other thread exists.
    kw::platform::process::InstallTerminationHandling();
    // Folders of runs that were killed outright (SIGKILL, a power loss) hold
    // copies of the customer's files: they go now.
    const QStringList removidas =
        kw::platform::fs::RemoveAbandonedRunFolders(kw::platform::fs::TempFolder(), QStringLiteral("kwupload-"));
    if (!removidas.isEmpty()) {
        QStringList linhas;
        for (const QString& pasta : removidas) linhas << QStringLiteral("Pasta temporária removida: %1").arg(pasta);
        kw::platform::log::AppendBlock(QStringLiteral("Pastas de execuções interrompidas"), linhas);
    }
    TKWApplication app(argc, argv);
    kw::platform::ui::SetApplicationTitle(QStringLiteral("Kwentra - Upload de arquivos"));
    TfrmPrincipal frmPrincipal;
    frmPrincipal.show();
    const int rc = app.exec();
    // From here the program ends by itself; a signal's ending that already
    // runs finishes first.
    kw::platform::process::EndingNormally();
    // An unattended run tells the program that handed the files over how the
    // send ended.
    return rc != 0 ? rc : frmPrincipal.CodigoDeSaida();
}
