#include "app/Application.h"
#include "app/uPrincipal.h"

int main(int argc, char** argv) {
    TKWApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Kwentra - Upload de arquivos"));
    TfrmPrincipal frmPrincipal;
    frmPrincipal.show();
    return app.exec();
}
