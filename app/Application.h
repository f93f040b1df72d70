#pragma once
// The application object: the general error handler shows what escapes an
// event handler in a message box, and the program goes on.

#include <QApplication>

class QTranslator;

class TKWApplication : public QApplication {
public:
    TKWApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Installs Qt's own texts in Brazilian Portuguese (the buttons of message
// boxes, the open dialog), from Qt's translations folder, owned by Dono; null
// when they are not installed (Qt's English texts stay).
QTranslator* InstalaTraducoesDoQt(QObject* Dono);
