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

// In an unattended run nobody may be there to answer: while a timeout is set
// (milliseconds, 0 = none), a box left unanswered that long closes by itself
// as if its safe button were pressed (Cancel, else No, else OK). The person
// who is there can still answer it earlier.
void SetMessageTimeout(int milliseconds);
int MessageTimeout();

// The application's title (shown on message boxes that have none of their
// own). Kept here rather than as Qt's display name, which the window system
// would append to every window caption.
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();

// May be called from any thread: the box is shown on the window's thread
// (a box with only OK without waiting for it, a question waiting for the
// answer).
MessageButton MessageBox(QWidget* parent, const QString& text, const QString& title, MessageIcon icon,
                         unsigned buttons = mbOK);

// The application's general error handler: shows the error's message in a
// message box; the program goes on.
void ShowException(const std::exception& e);

// Runs an event handler; what escapes it goes to ShowException.
void RunGuarded(const std::function<void()>& handler);

}  // namespace kw::platform::ui
