#include "app/Application.h"
#include "app/uPrincipal.h"

int main(int argc, char** argv) {
    TKWApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Kwentra - Upload de arquivos"));
    TfrmPrincipal frmPrincipal;
    frmPrincipal.show();
    const int rc = app.exec();
    // An unattended run tells the program that handed the files over how the
    // send ended.
    return rc != 0 ? rc : frmPrincipal.CodigoDeSaida();
}
