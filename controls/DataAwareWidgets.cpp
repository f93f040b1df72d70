/*
 * Connects Qt's edit widgets and a label to a field through the data link that each one holds.
 * Record changes arrive by OnDataChange, which loads the field's text into the widget; input goes
 * back by OnUpdateData, which copies the widget's text to the field. User edits pass through
 * UserChanged, which must get the data set into edit state before the input counts as pending.
 * Loading must not look like a user edit, so each widget uses a signal that only users trigger or
 * sets a flag while it loads.
 */
#include "controls/DataAwareWidgets.h"

#include "platform/ui/Dialogs.h"

#include <exception>

namespace kw::controls {

// A refused edit and one that throws end alike: editing stays false and Reset discards what was
// typed. The exception is shown here and does not travel on into Qt's signal delivery.
void DataAwareBinding::UserChanged() {
    // An unbound control is a plain control.
    if (!Field()) return;
    bool editing = false;
    try {
        editing = FDataLink->Edit();
    } catch (const std::exception& e) {
        kw::platform::ui::ShowException(e);
    }
    if (editing) FDataLink->Modified();
    else FDataLink->Reset();
}

DataAwareLineEdit::DataAwareLineEdit(QWidget* parent) : QLineEdit(parent), DataAwareBinding(this) {
    FDataLink->OnDataChange = [this] { setText(FieldText()); };
    FDataLink->OnUpdateData = [this] { Field()->SetText(text()); };
    // textEdited is not emitted by setText, so loading a record needs no guard here.
    connect(this, &QLineEdit::textEdited, this, [this] { UserChanged(); });
}

void DataAwareLineEdit::SetReadOnly(bool Value) {
    FDataLink->SetReadOnly(Value);
    setReadOnly(Value);
}

DataAwarePlainTextEdit::DataAwarePlainTextEdit(QWidget* parent)
    : QPlainTextEdit(parent), DataAwareBinding(this) {
    FDataLink->OnDataChange = [this] {
        FLoading = true;
        setPlainText(FieldText());
        FLoading = false;
    };
    FDataLink->OnUpdateData = [this] { Field()->SetText(toPlainText()); };
    // textChanged also fires for setPlainText. Without the flag, merely moving to another record
    // would put the data set in edit state.
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!FLoading) UserChanged();
    });
}

void DataAwarePlainTextEdit::SetReadOnly(bool Value) {
    FDataLink->SetReadOnly(Value);
    setReadOnly(Value);
}

DataAwareTextEdit::DataAwareTextEdit(QWidget* parent) : QTextEdit(parent), DataAwareBinding(this) {
    FDataLink->OnDataChange = [this] {
        FLoading = true;
        // FPlainText must match in both directions: it picks the loader here and toPlainText or
        // toHtml when writing back.
        if (FPlainText) setPlainText(FieldText());
        else setText(FieldText());
        FLoading = false;
    };
    FDataLink->OnUpdateData = [this] { Field()->SetText(FPlainText ? toPlainText() : toHtml()); };
    connect(this, &QTextEdit::textChanged, this, [this] {
        if (!FLoading) UserChanged();
    });
}

void DataAwareTextEdit::SetReadOnly(bool Value) {
    FDataLink->SetReadOnly(Value);
    setReadOnly(Value);
}

void DataAwareTextEdit::ReplacePlainText(const QString& Value) {
    FLoading = true;
    // Through the document, so that no character format is carried over.
    document()->setPlainText(Value);
    FLoading = false;
    // The flag above has kept UserChanged out, so pending input is reported here by hand, and only
    // if an edit is already under way.
    if (Field() && !ReadOnly() && FDataLink->Editing()) FDataLink->Modified();
}

DataAwareComboBox::DataAwareComboBox(QWidget* parent) : QComboBox(parent), DataAwareBinding(this) {
    // Must come before the connection to lineEdit(), which is null while a combo box is not
    // editable.
    setEditable(true);
    FDataLink->OnDataChange = [this] { setEditText(FieldText()); };
    FDataLink->OnUpdateData = [this] { Field()->SetText(currentText()); };
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { UserChanged(); });
    connect(this, QOverload<int>::of(&QComboBox::activated), this, [this] { UserChanged(); });
}

void DataAwareComboBox::SetReadOnly(bool Value) {
    FDataLink->SetReadOnly(Value);
    if (lineEdit()) lineEdit()->setReadOnly(Value);
}

void DataAwareComboBox::showPopup() {
    if (!ReadOnly()) QComboBox::showPopup();
}

DataAwareLabel::DataAwareLabel(QWidget* parent) : QLabel(parent), DataAwareBinding(this) {
    // A field's value is text, never markup.
    setTextFormat(Qt::PlainText);
    FDataLink->OnDataChange = [this] { setText(FieldText()); };
}

}  // namespace kw::controls
