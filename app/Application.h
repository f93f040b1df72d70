#pragma once
// The application object: the general error handler shows what escapes an
// event handler in a message box, and the program goes on.

#include <QApplication>

class TKWApplication : public QApplication {
public:
    TKWApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
