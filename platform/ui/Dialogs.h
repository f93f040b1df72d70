#pragma once
// Message boxes and the open-file dialog behind one interface, so that tests
// can answer them without a modal loop.

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>

class QWidget;

namespace kw::platform::ui {

enum class MessageIcon { None, Information, Warning, Error, Question };

// Buttons, combinable; the answer is the button pressed.
enum MessageButton : unsigned { mbOK = 1, mbCancel = 2, mbYes = 4, mbNo = 8 };

struct MessageBoxRequest {
    QString title;
    QString text;
    MessageIcon icon = MessageIcon::None;
    unsigned buttons = mbOK;
};

struct OpenFileRequest {
    QString title;
    QString filter;          // "Description|pattern;pattern|..." as the program writes it
    bool multiSelect = false;
    bool fileMustExist = true;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual MessageButton ShowMessage(QWidget* parent, const MessageBoxRequest& request) = 0;
    // The chosen files as full paths, in the dialog's order; empty when cancelled.
    virtual QStringList OpenFiles(QWidget* parent, const OpenFileRequest& request) = 0;
};

// The dialogs in use: the real ones unless a test installed others.
Dialogs& CurrentDialogs();
// Installs other dialogs (nullptr restores the real ones). The caller keeps ownership.
void SetDialogs(Dialogs* dialogs);

MessageButton MessageBox(QWidget* parent, const QString& text, const QString& title, MessageIcon icon,
                         unsigned buttons = mbOK);

// The application's general error handler: shows the error's message in a
// message box; the program goes on.
void ShowException(const std::exception& e);

// Runs an event handler; what escapes it goes to ShowException.
void RunGuarded(const std::function<void()>& handler);

}  // namespace kw::platform::ui
