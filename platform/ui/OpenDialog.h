#pragma once
// The open-file dialog as a component: settings kept between uses, the
// chosen files after a successful Execute.

#include "platform/ui/Dialogs.h"

#include <QObject>

namespace kw::platform::ui {

class OpenDialog : public QObject {
public:
    explicit OpenDialog(QObject* owner = nullptr) : QObject(owner) {}

    OpenFileRequest& Options() { return request_; }
    const OpenFileRequest& Options() const { return request_; }

    // Shows the dialog; false when the user cancelled.
    bool Execute(QWidget* parent) {
        files_ = CurrentDialogs().OpenFiles(parent, request_);
        return !files_.isEmpty();
    }
    const QStringList& Files() const { return files_; }

private:
    OpenFileRequest request_;
    QStringList files_;
};

}  // namespace kw::platform::ui
