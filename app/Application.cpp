#include "app/Application.h"

#include "platform/ui/Dialogs.h"

TKWApplication::TKWApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TKWApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        kw::platform::ui::ShowException(e);
        return false;
    }
}
