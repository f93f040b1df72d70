/*
 * Sends every message box and file dialog through one replaceable Dialogs object, with Qt's own
 * dialogs as the default. MessageBox moves calls from other threads to the application's thread
 * before it asks that object. ShowException builds on MessageBox, and RunGuarded feeds it the
 * exceptions that escape a handler. The installed dialogs, the timeout and the title are shared by
 * the whole process.
 */
#include "platform/ui/Dialogs.h"

#include "platform/errors/Errors.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

namespace kw::platform::ui {
namespace {

// Turns "Description|pattern|Description|pattern" into Qt's filter list.
QString QtFilter(const QString& filter) {
    const QStringList parts = filter.split('|');
    QStringList out;
    // Takes the parts in pairs: "Images|*.png;*.jpg|All|*.*" becomes "Images (*.png *.jpg);;All
    // (*.*)". A description left without a pattern at the end is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(';', ' '));
    return out.join(QStringLiteral(";;"));
}

class RealDialogs final : public Dialogs {
public:
    MessageButton ShowMessage(QWidget* parent, const MessageBoxRequest& r) override {
        QMessageBox box(parent);
        box.setWindowTitle(r.title.isEmpty() ? ApplicationTitle() : r.title);
        box.setText(r.text);
        switch (r.icon) {
            case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
            case MessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
            case MessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
            case MessageIcon::Question: box.setIcon(QMessageBox::Question); break;
            case MessageIcon::None: break;
        }
        QMessageBox::StandardButtons buttons;
        if (r.buttons & mbOK) buttons |= QMessageBox::Ok;
        if (r.buttons & mbCancel) buttons |= QMessageBox::Cancel;
        if (r.buttons & mbYes) buttons |= QMessageBox::Yes;
        if (r.buttons & mbNo) buttons |= QMessageBox::No;
        // A request without any known button still gets OK, so the box can be closed.
        box.setStandardButtons(buttons ? buttons : QMessageBox::Ok);
        QTimer timeout;
        if (MessageTimeout() > 0) {
            // Rounds up to whole seconds, so 1500 ms is announced as 2 and a short timeout never
            // as 0.
            box.setInformativeText(QStringLiteral("Esta mensagem se fecha sozinha em %1 segundos.")
                                       .arg((MessageTimeout() + 999) / 1000));
            const QMessageBox::StandardButton safe = (r.buttons & mbCancel) ? QMessageBox::Cancel
                                                     : (r.buttons & mbNo)   ? QMessageBox::No
                                                                            : QMessageBox::Ok;
            timeout.setSingleShot(true);
            // done ends the exec below with the chosen button as its result, so a timeout takes
            // the same path as a click.
            QObject::connect(&timeout, &QTimer::timeout, &box, [&box, safe] { box.done(safe); });
            timeout.start(MessageTimeout());
        }
        switch (box.exec()) {
            case QMessageBox::Cancel: return mbCancel;
            case QMessageBox::Yes: return mbYes;
            case QMessageBox::No: return mbNo;
            default: return mbOK;
        }
    }

    QStringList OpenFiles(QWidget* parent, const OpenFileRequest& r) override {
        QFileDialog dialog(parent, r.title, QString(), QtFilter(r.filter));
        // multiSelect wins over fileMustExist, because ExistingFiles accepts nothing but existing
        // files anyway.
        dialog.setFileMode(r.multiSelect ? QFileDialog::ExistingFiles
                                         : (r.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile));
        dialog.setOption(QFileDialog::ReadOnly, false);
        dialog.setSizeGripEnabled(true);
        if (dialog.exec() != QDialog::Accepted) return {};
        return dialog.selectedFiles();
    }
};

RealDialogs realDialogs;
// Not owned: installed dialogs must stay alive until SetDialogs replaces them.
Dialogs* current = nullptr;
int messageTimeout = 0;
QString applicationTitle;

}  // namespace

Dialogs& CurrentDialogs() { return current ? *current : realDialogs; }
void SetDialogs(Dialogs* dialogs) { current = dialogs; }

void SetMessageTimeout(int milliseconds) { messageTimeout = milliseconds > 0 ? milliseconds : 0; }
int MessageTimeout() { return messageTimeout; }

void SetApplicationTitle(const QString& title) { applicationTitle = title; }
QString ApplicationTitle() {
    // Falls back to Qt's application name while no title is set.
    return applicationTitle.isEmpty() ? QCoreApplication::applicationName() : applicationTitle;
}

namespace {

bool OffTheWindowsThread() {
    // Without an application object there is no other thread to hand the box to, so the answer is
    // false and the call goes ahead directly.
    return QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread();
}

}  // namespace

MessageButton MessageBox(QWidget* parent, const QString& text, const QString& title, MessageIcon icon,
                         unsigned buttons) {
    const MessageBoxRequest request{title, text, icon, buttons};
    if (OffTheWindowsThread()) {
        // Boxes are the window thread's. A box with nothing to choose is
        // handed over and not waited for; a question waits for its answer.
        QObject* app = QCoreApplication::instance();
        // Masks out OK and looks for anything left: OK with Cancel is 3, which leaves 2, so it
        // counts as a question. No buttons at all counts as a plain notice.
        if ((buttons & ~unsigned(mbOK)) == 0) {
            // The request is copied because the caller's strings may be gone when the box opens.
            // The parent is kept as a bare pointer and must still exist then.
            QMetaObject::invokeMethod(
                app, [parent, request] { CurrentDialogs().ShowMessage(parent, request); }, Qt::QueuedConnection);
            return mbOK;
        }
        // Cancel stands if the call cannot be delivered. Capturing by reference works here because
        // this thread blocks until the box is answered, so it must not hold anything the
        // application's thread is waiting for.
        MessageButton answer = mbCancel;
        QMetaObject::invokeMethod(
            app, [&] { answer = CurrentDialogs().ShowMessage(parent, request); }, Qt::BlockingQueuedConnection);
        return answer;
    }
    return CurrentDialogs().ShowMessage(parent, request);
}

void ShowException(const std::exception& e) {
    if (OffTheWindowsThread()) {
        // The text is taken now, since the exception ends with the caller's catch block. The
        // active window is looked up later, on the application's thread, where widgets may be
        // used.
        const QString text = ExceptionMessage(e);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [text] { MessageBox(QApplication::activeWindow(), text, QString(), MessageIcon::Error, mbOK); },
            Qt::QueuedConnection);
        return;
    }
    MessageBox(QApplication::activeWindow(), ExceptionMessage(e), QString(), MessageIcon::Error, mbOK);
}

// Catches what derives from std::exception; anything else thrown passes through to the caller.
void RunGuarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

}  // namespace kw::platform::ui
