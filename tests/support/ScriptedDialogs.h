/*
 * Registers itself through SetDialogs for its lifetime and records each request before answering
 * it, so a test sets the answers first and reads the requests afterwards.
 */
#pragma once
// Dialogs answered by the test: queued open-file answers, recorded message
// boxes with a fixed answer.

#include "platform/ui/Dialogs.h"

#include <QList>
#include <QStringList>
#include <deque>

namespace kw::test {

class ScriptedDialogs : public platform::ui::Dialogs {
public:
    ScriptedDialogs() { platform::ui::SetDialogs(this); }
    // Sets null, not the previously registered object, so lifetimes of two instances should not
    // overlap.
    ~ScriptedDialogs() override { platform::ui::SetDialogs(nullptr); }

    platform::ui::MessageButton ShowMessage(QWidget*, const platform::ui::MessageBoxRequest& r) override {
        messages.append(r);
        return answer;
    }
    QStringList OpenFiles(QWidget*, const platform::ui::OpenFileRequest& r) override {
        openRequests.append(r);
        // With no answer left the call returns an empty list, its request already recorded.
        if (openAnswers.empty()) return {};
        QStringList files = openAnswers.front();
        openAnswers.pop_front();
        return files;
    }

    QStringList MessageTexts() const {
        QStringList out;
        for (const auto& m : messages) out << m.text;
        return out;
    }

    // One entry per OpenFiles call: after {a} and {b, c}, a third call gets nothing.
    std::deque<QStringList> openAnswers;
    QList<platform::ui::MessageBoxRequest> messages;
    QList<platform::ui::OpenFileRequest> openRequests;
    platform::ui::MessageButton answer = platform::ui::mbOK;
};

}  // namespace kw::test
