#include "app/Application.h"

#include "platform/ui/Dialogs.h"

#include <QLibraryInfo>
#include <QTranslator>

TKWApplication::TKWApplication(int& argc, char** argv) : QApplication(argc, argv) { InstalaTraducoesDoQt(this); }

bool TKWApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        kw::platform::ui::ShowException(e);
        return false;
    }
}

QTranslator* InstalaTraducoesDoQt(QObject* Dono) {
    auto* traducoes = new QTranslator(Dono);
    if (!traducoes->load(QStringLiteral("qtbase_pt_BR"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(traducoes)) {
        delete traducoes;
        return nullptr;
    }
    return traducoes;
}
