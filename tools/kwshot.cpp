// Shows the main window (offscreen when there is no display) and saves a
// picture of it.
#include "app/Application.h"
#include "app/uPrincipal.h"

#include <QPixmap>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    TKWApplication app(argc, argv);
    TfrmPrincipal frmPrincipal;
    frmPrincipal.show();
    const QString out = QString::fromLocal8Bit(argv[1]);
    int rc = 1;
    QTimer::singleShot(300, [&] {
        rc = frmPrincipal.grab().save(out) ? 0 : 1;
        app.quit();
    });
    app.exec();
    if (rc == 0) std::printf("saved %s\n", argv[1]);
    return rc;
}
