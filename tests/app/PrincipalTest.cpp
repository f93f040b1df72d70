/*
 * Drives the real main window with scripted file dialogs and message boxes, and checks what the
 * user would see. Most of the tests queue answers in dialogs.openAnswers, click the add button,
 * then compare the list, the two total labels and the recorded messages. The fixture gives each of
 * its tests its own directory, and files are created there before the window that uses them. Some
 * tests need more than a constructed window: key presses need it active, and tooltips are read
 * after a paint. The screen placement and the Qt translations are checked without the fixture.
 */
#include "app/Application.h"
#include "app/uPrincipal.h"
#include "platform/errors/Errors.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempDir.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kw::test::ScriptedDialogs;
using kw::test::TempDir;
using kw::test::WorkingDir;
using kw::controls::lpAbove;

// Separator-independent size text.
QString Sized(const char* text) {
    // Borrows the separator from the program's own formatting: 1536 bytes is 1.5 units of 1024, so
    // the character at index 1, after the single digit, is the decimal separator. Each comma in
    // the expected text is replaced by it, which lets the tests pass under different locales.
    TKWFtpPlus ftp;
    QString out = QString::fromUtf8(text);
    return out.replace(',', ftp.FormataTamanho(1536).at(1));
}

// The members depend on their order: cwd is built from work.path(), so work must come first, and
// destruction runs the other way round. A new set is built for each test, so queued answers and
// recorded messages do not leak between tests.
class Principal : public ::testing::Test {
protected:
    TempDir work;
    WorkingDir cwd{work.path()};
    ScriptedDialogs dialogs;
};

TEST_F(Principal, ControlsTextsAndGeometry) {
    TfrmPrincipal w;
    struct Row {
        const char* name;
        // A default QRect has no width or height, so isEmpty() is true and the geometry check is
        // skipped.
        QRect geometry;  // relative to the parent; empty: not checked
        // Null means the text is not checked, while "" demands an empty text, as for the proxy
        // fields.
        const char* text;
    };
    const Row rows[] = {
        {"Panel1", {0, 0, 588, 141}, nullptr},
        {"lstArquivos", {0, 0, 588, 141}, nullptr},
        {"SpdBtnAdicionarArquivo", {8, 148, 130, 32}, "Adicionar arquivo"},
        {"Label1", {}, "Total de arquivos:"},
        {"Label3", {291, 148, 98, 13}, "0"},
        {"Label2", {}, "Tamanho total:"},
        {"Label4", {291, 167, 98, 13}, "0 bytes"},
        {"SpdBtnEnviarArquivo", {422, 147, 130, 32}, "Enviar arquivos"},
        {"GroupBoxCompactacao", {8, 191, 277, 77}, " Compactação: "},
        {"LabelCompactacao", {4, 20, 270, 13}, "Arquivo: Aguardando indicação."},
        {"ProgressBarCompactacao", {4, 34, 270, 16}, nullptr},
        {"LabelArquivoCompactacao", {4, 57, 270, 13}, "Total: Aguardando indicação."},
        {"GroupBox1", {304, 191, 277, 77}, " Envio: "},
        {"LabelStatusEnvio", {4, 20, 270, 13}, "Arquivo: Aguardando indicação."},
        {"ProgressBarEnvio", {4, 34, 270, 16}, nullptr},
        {"LabelTotalEnvio", {4, 57, 270, 13}, "Total: Aguardando indicação."},
        {"chkHabilitaProxy", {8, 274, 121, 17}, "Conexão com proxy"},
        {"GroupBxProxy", {8, 297, 570, 64}, " Informações de proxy: "},
        {"KWEdtHOST", {18, 34, 121, 21}, ""},
        {"KWEdtUSERNAME", {140, 34, 121, 21}, ""},
        {"KWEdtPASSWORD", {262, 34, 121, 21}, ""},
        {"SpdBtn1", {388, 34, 133, 21}, "Salvar Configuração"},
        {"StatusBar1", {0, 335 - 25 - 18, 588, 18}, nullptr},  // proxy group cut off (unchecked box)
    };
    for (const Row& r : rows) {
        // The lookup goes by object name and searches nested children too, so a control is found
        // inside its group box. Its geometry is then relative to that group box.
        auto* widget = w.findChild<QWidget*>(QLatin1String(r.name));
        ASSERT_NE(widget, nullptr) << r.name;
        if (!r.geometry.isEmpty()) {
            EXPECT_EQ(widget->geometry(), r.geometry) << r.name;
        }
        if (!r.text) continue;
        // Stays empty for a widget of none of the four kinds below, so a row that expects a text
        // fails if the control's type changes.
        QString text;
        if (auto* l = qobject_cast<QLabel*>(widget)) text = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(widget)) text = b->text();
        else if (auto* g = qobject_cast<QGroupBox*>(widget)) text = g->title();
        else if (auto* e = qobject_cast<QLineEdit*>(widget)) text = e->text();
        EXPECT_EQ(text, QString::fromUtf8(r.text)) << r.name;
    }
    // Bold captions end where the value column begins.
    EXPECT_EQ(w.Label1->geometry().right() + 1, 291);
    EXPECT_EQ(w.Label2->geometry().right() + 1, 291);
    // The captions share their top edges, 148 and 167, with the value labels beside them in the
    // table above.
    EXPECT_EQ(w.Label1->geometry().top(), 148);
    EXPECT_EQ(w.Label2->geometry().top(), 167);
    EXPECT_TRUE(w.Label1->font().bold());

    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Kwentra - transmissão de arquivos"));
    EXPECT_EQ(w.size(), QSize(588, 335 - 25));  // outer height 335 while the proxy box is unchecked
    // Equal minimum and maximum sizes are what stop the user from resizing the window.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(w.KWEdtPASSWORD->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w.KWEdtPASSWORD->PasswordChar(), QChar('#'));
    // The proxy fields carry their captions above them, 3 pixels away.
    for (auto [edit, caption] : {std::pair{w.KWEdtHOST, "Endereço:Porta:"}, std::pair{w.KWEdtUSERNAME, "Usuário:"},
                                 std::pair{w.KWEdtPASSWORD, "Senha:"}}) {
        EXPECT_EQ(edit->LabelCaption(), QString::fromUtf8(caption));
        EXPECT_EQ(edit->LabelPosition(), lpAbove);
        EXPECT_EQ(edit->LabelSpacing(), 3);
        EXPECT_TRUE(edit->LabelVisible());
        ASSERT_NE(edit->EditLabel(), nullptr);
        EXPECT_EQ(edit->EditLabel()->parentWidget(), w.GroupBxProxy);
        EXPECT_EQ(edit->EditLabel()->x(), edit->x());
        // QRect::bottom() is the last row inside the rectangle, so +1 gives the first row below
        // the caption. The 3 pixels of spacing then lead to 34, the top of the edit field.
        EXPECT_EQ(edit->EditLabel()->geometry().bottom() + 1 + 3, 34);
    }
    EXPECT_FALSE(w.chkHabilitaProxy->isChecked());
    EXPECT_EQ(w.ProgressBarEnvio->value(), 0);
    EXPECT_EQ(w.ProgressBarEnvio->maximum(), 100);
    EXPECT_FALSE(w.tmrEnvio->isActive());
    EXPECT_EQ(w.tmrEnvio->interval(), 0);  // the unattended send starts as soon as the loop runs
    EXPECT_EQ(w.aExcluir->text(), "Excluir");
    // value(0) gives null for an empty menu, so a missing entry fails the comparison instead of
    // stopping the program.
    EXPECT_EQ(w.PopupMenu1->actions().value(0), w.aExcluir);
    EXPECT_EQ(w.dlgOpenPrincipal->Options().title, "Selecione o arquivo");
    EXPECT_EQ(w.dlgOpenPrincipal->Options().filter, "Todos os Arquivos|*");
    EXPECT_TRUE(w.dlgOpenPrincipal->Options().multiSelect);

    // The status bar follows the bottom edge when the outer height changes.
    w.SetHeight(335);
    EXPECT_EQ(w.Height(), 335);
    EXPECT_EQ(w.StatusBar1->geometry(), QRect(0, 335 - 25 - 18, 588, 18));
    // The client area is 25 less than the outer height and the bar is 18 high: 408 - 25 - 18 =
    // 365.
    w.SetHeight(408);
    EXPECT_EQ(w.StatusBar1->geometry(), QRect(0, 365, 588, 18));
}

TEST_F(Principal, TextSettersFrameTheirTexts) {
    TfrmPrincipal w;
    w.AtualizaStatusCompactacao("a");
    w.AtualizaStatusEnvio("b");
    w.AtualizaTotalCompactacao("c");
    // An empty text still gets its prefix and full stop, giving "Total: .".
    w.AtualizaTotalEnvio("");
    EXPECT_EQ(w.LabelCompactacao->text(), "Arquivo: a.");
    EXPECT_EQ(w.LabelStatusEnvio->text(), "Arquivo: b.");
    EXPECT_EQ(w.LabelArquivoCompactacao->text(), "Total: c.");
    EXPECT_EQ(w.LabelTotalEnvio->text(), "Total: .");
    // The getters take the frame off again and return what was passed to the setter.
    EXPECT_EQ(w.StatusCompactacao(), "a");
    EXPECT_EQ(w.TotalEnvio(), "");
    // The count is shown as given; a negative number is neither refused nor raised to zero.
    w.AtualizaTotalDeArquivos(-3);
    EXPECT_EQ(w.Label3->text(), "-3");
}

TEST_F(Principal, AddDedupeRemoveAndTotals) {
    const QString a = work.write("a.txt", QByteArray(1536, 'a'));
    const QString b = work.write("B.txt", QByteArray(100, 'b'));
    // Another file whose name differs only in letter case: this file system
    // tells them apart, so both are sent.
    const QString upperA = work.write("A.TXT", QByteArray(24, 'A'));
    TfrmPrincipal w;
    // A second pick of the same path adds nothing, but totals are recomputed.
    dialogs.openAnswers = {{a, b}, {a, b}, {upperA}, {}};
    // Each click on the add button uses the next queued answer: two files, the same two again, the
    // upper-case name, then an empty answer that stands for a cancelled dialog. The first total is
    // 1536 + 100 = 1636 bytes, and 1636 / 1024 = 1.598, shown as 1,60 Kb.
    w.SpdBtnAdicionarArquivo->click();
    ASSERT_EQ(w.lstArquivos->count(), 2);
    EXPECT_EQ(w.lstArquivos->item(0)->text(), a);
    EXPECT_EQ(w.Label3->text(), "2");
    EXPECT_EQ(w.Label4->text(), Sized("1,60 Kb"));

    // A marker text: it is replaced only if the totals are written again, which the unchanged
    // numbers alone could not show.
    w.Label4->setText("stale");
    w.SpdBtnAdicionarArquivo->click();
    EXPECT_EQ(w.lstArquivos->count(), 2);
    EXPECT_EQ(w.Label4->text(), Sized("1,60 Kb"));

    w.SpdBtnAdicionarArquivo->click();
    ASSERT_EQ(w.lstArquivos->count(), 3);
    EXPECT_EQ(w.lstArquivos->item(2)->text(), upperA);
    // takeItem hands the entry over to the caller, who must delete it. This goes round the
    // window's own removal, so the totals have to be refreshed by hand on the next line.
    delete w.lstArquivos->takeItem(2);
    w.AtualizaTotais();

    // Cancelled dialog: nothing changes, totals untouched.
    w.Label4->setText("stale");
    // Takes the empty answer. The marker must survive, because a cancelled dialog leaves the
    // handler before the totals are written.
    w.SpdBtnAdicionarArquivo->click();
    EXPECT_EQ(w.Label4->text(), "stale");
    EXPECT_TRUE(dialogs.messages.isEmpty());

    // "Excluir" only while an entry is selected.
    w.lstArquivos->clearSelection();
    EXPECT_FALSE(w.aExcluir->isEnabled());
    // Making a row current also selects it in this list, and the selection is what enables the
    // action.
    w.lstArquivos->setCurrentRow(0);
    EXPECT_TRUE(w.aExcluir->isEnabled());
    w.aExcluir->trigger();
    ASSERT_EQ(w.lstArquivos->count(), 1);
    // Removing row 0 moves the second file up, so the remaining entry is now at index 0.
    EXPECT_EQ(w.lstArquivos->item(0)->text(), b);
    EXPECT_EQ(w.Label4->text(), "100 bytes");
    w.lstArquivos->setCurrentRow(0);
    w.aExcluir->trigger();
    EXPECT_EQ(w.Label3->text(), "0");
    EXPECT_EQ(w.Label4->text(), "0 bytes");
    // Removing the last entry leaves no selection, so the action turns itself off again.
    EXPECT_FALSE(w.aExcluir->isEnabled());
}

// A file whose name an older Windows program wrote in Windows-1252: the
// dialog spells it with U+FFFD, and the file on disk is what is listed.
TEST_F(Principal, AFileNamedInWindows1252IsListedFromTheDialog) {
    // Built from raw bytes because the single byte F3, "ó" in Windows-1252, is not valid UTF-8
    // here. The escape ends before the "r", which is not a hexadecimal digit.
    const QByteArray raw = QFile::encodeName(work.path()) + "/relat\xF3rio.txt";
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, QByteArray(300, 'r').constData(), 300), 300);
    ::close(fd);
    TfrmPrincipal w;
    // The replacement character has lost the original byte, so this path does not name the file on
    // disk. The window has to find the real entry from it.
    dialogs.openAnswers = {{work.file(QStringLiteral("relat%1rio.txt").arg(QChar(QChar::ReplacementCharacter)))}};
    w.SpdBtnAdicionarArquivo->click();
    EXPECT_TRUE(dialogs.MessageTexts().isEmpty()) << dialogs.MessageTexts().join('\n').toStdString();
    ASSERT_EQ(w.lstArquivos->count(), 1);
    // The byte kept as U+DC00 + byte (platform/fs/PathBytes.h).
    EXPECT_EQ(w.lstArquivos->item(0)->text(), work.file(QStringLiteral("relat%1rio.txt").arg(QChar(0xDCF3))));
    // The size could be measured, so the listed name does lead back to the file with the raw byte.
    EXPECT_EQ(w.Label4->text(), "300 bytes");
    ::unlink(raw.constData());
}

// Measuring must need no more than read access and must not mind another open descriptor. The file
// is 2048 bytes, so 2048 / 1024 gives 2,00 Kb.
TEST_F(Principal, ReadOnlyAndHeldOpenFilesAreMeasured) {
    const QString ro = work.write("ro.bin", QByteArray(2048, 'r'));
    ASSERT_EQ(::chmod(QFile::encodeName(ro).constData(), 0444), 0);
    const int held = ::open(QFile::encodeName(ro).constData(), O_RDONLY);
    TfrmPrincipal w;
    dialogs.openAnswers = {{ro}};
    w.SpdBtnAdicionarArquivo->click();
    ::close(held);
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(w.Label4->text(), Sized("2,00 Kb"));
}

TEST_F(Principal, AFileGoneSinceItWasListedLeavesTheListAtTheNextAdd) {
    // The sizes make the totals easy to tell apart: 5 + 1 = 6 bytes with the second file, and 5 +
    // 3 = 8 bytes once it is gone and the third is added.
    const QString a = work.write("a.txt", "12345");
    const QString gone = work.write("gone.txt", "x");
    const QString c = work.write("c.txt", "123");
    TfrmPrincipal w;
    dialogs.openAnswers = {{a, gone}, {c}};
    w.SpdBtnAdicionarArquivo->click();
    ASSERT_EQ(w.Label4->text(), "6 bytes");
    // Deleted without the window knowing. The entry stays listed until the next add measures the
    // list again, reports the missing file once and drops it.
    QFile::remove(gone);
    w.SpdBtnAdicionarArquivo->click();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].text.contains(gone + QString::fromUtf8(" (arquivo não encontrado)")))
        << dialogs.messages[0].text.toStdString();
    EXPECT_EQ(w.lstArquivos->count(), 2);
    EXPECT_EQ(w.lstArquivos->item(0)->text(), a);
    EXPECT_EQ(w.lstArquivos->item(1)->text(), c);
    EXPECT_EQ(w.Label3->text(), "2");
    EXPECT_EQ(w.Label4->text(), "8 bytes");
}

TEST_F(Principal, FilesThatCannotBeReadAreRefusedAndTheTotalsMatchTheList) {
    const QString a = work.write("a.txt", "12345");
    const QString closed = work.write("fechado.txt", "segredo");
    // With no permission bits set, an ordinary user cannot open the file, though its name and size
    // can still be seen.
    ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0), 0);
    const bool root = ::geteuid() == 0;  // reads whatever its permissions say
    struct Row {
        QString file;
        bool refused;
        int count;
        const char* size;
    };
    // The second file holds 7 bytes. Root can read it, so both are listed with 5 + 7 = 12 bytes;
    // for other users it is refused and the total stays at 5.
    QList<Row> rows = {{closed, !root, root ? 2 : 1, root ? "12 bytes" : "5 bytes"}};
    // Refused for everybody, root included: a write-only kernel setting.
    if (QFile::exists("/proc/sys/vm/drop_caches")) rows.append({"/proc/sys/vm/drop_caches", true, 1, "5 bytes"});
    for (const Row& r : rows) {
        TfrmPrincipal w;
        // The recorder is shared by the rows while the window is new for each, so messages from
        // the previous row must be cleared before counting.
        dialogs.messages.clear();
        dialogs.openAnswers = {{a, r.file}};
        w.SpdBtnAdicionarArquivo->click();
        EXPECT_EQ(w.lstArquivos->count(), r.count) << r.file.toStdString();
        // Compares the label with the list itself, so a refused file cannot be counted in one and
        // left out of the other.
        EXPECT_EQ(w.Label3->text(), QString::number(w.lstArquivos->count())) << r.file.toStdString();
        EXPECT_EQ(w.Label4->text(), r.size) << r.file.toStdString();
        if (r.refused) {
            ASSERT_EQ(dialogs.messages.size(), 1) << r.file.toStdString();
            EXPECT_EQ(dialogs.messages[0].text,
                      QString::fromUtf8("Não pode ser enviado:\n%1 (sem permissão de leitura)").arg(r.file));
        } else {
            EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join("; ").toStdString();
        }
    }
}

// Only regular files may be listed. Opening a pipe for reading waits for a writer, and /dev/zero
// never reaches an end, so both have to be turned away by their type before they are read.
TEST_F(Principal, PipesSocketsAndDevicesAreRefusedNotWaitedOn) {
    const QString a = work.write("a.txt", "12345");
    const QString fifo = work.file("fila");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    TfrmPrincipal w;
    dialogs.openAnswers = {{a, fifo, QStringLiteral("/dev/zero")}};
    w.SpdBtnAdicionarArquivo->click();  // would wait for a writer for ever if the pipe were opened
    ASSERT_EQ(w.lstArquivos->count(), 1);
    EXPECT_EQ(w.Label4->text(), "5 bytes");
    // One message names both refused paths, so the user closes a single box however many files
    // were turned down.
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].text.contains(fifo)) << dialogs.messages[0].text.toStdString();
    EXPECT_TRUE(dialogs.messages[0].text.contains("/dev/zero")) << dialogs.messages[0].text.toStdString();

    // Listed as a file, replaced by a pipe afterwards: measuring refuses it.
    QFile::remove(a);
    // mkfifo fails if the name exists, which is why the file is removed first. The entry in the
    // list keeps its path but now leads to a pipe.
    ASSERT_EQ(::mkfifo(QFile::encodeName(a).constData(), 0600), 0);
    // Called directly, the measuring method reports the problem by throwing; here it neither waits
    // on the pipe nor returns a partial sum.
    EXPECT_THROW(w.TamanhoDosArquivos(), kw::EInOutError);
}

// The window shown and active, so that it takes keys and focus.
void Activate(TfrmPrincipal& w) {
    w.show();
    w.activateWindow();
    // ASSERT macros need a function that returns void, and a failure here leaves just this helper.
    // Keyboard focus is given only to the active window, so the key tests call this before
    // setFocus().
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

// Reduces the entries to file names, in list order, so that expectations do not depend on the
// temporary directory.
QStringList Listed(const TfrmPrincipal& w) {
    QStringList out;
    for (int i = 0; i < w.lstArquivos->count(); ++i) out << QFileInfo(w.lstArquivos->item(i)->text()).fileName();
    return out;
}

TEST_F(Principal, DeleteAndExcluirRemoveEverySelectedEntry) {
    QStringList files;
    // Every file has 10 bytes, so the total in bytes must be ten times the number of entries left.
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) files << work.write(name, "1234567890");
    TfrmPrincipal w;
    Activate(w);
    dialogs.openAnswers = {files};
    w.SpdBtnAdicionarArquivo->click();
    ASSERT_EQ(w.lstArquivos->count(), 5);

    // Click, then Ctrl+click: two entries apart; Delete removes both.
    w.lstArquivos->setFocus();
    // Mouse events of a list go to its viewport, and visualItemRect() gives coordinates in that
    // viewport, so the click must be sent there and not to the list widget.
    auto click = [&w](int row, Qt::KeyboardModifiers modifiers = {}) {
        const QRect r = w.lstArquivos->visualItemRect(w.lstArquivos->item(row));
        QTest::mouseClick(w.lstArquivos->viewport(), Qt::LeftButton, modifiers, r.center());
    };
    click(0);
    // Ctrl adds row 2 to the selection without dropping row 0, so "a.txt" and "c.txt" go and the
    // others keep their order.
    click(2, Qt::ControlModifier);
    QTest::keyClick(w.lstArquivos, Qt::Key_Delete);
    EXPECT_EQ(Listed(w), (QStringList{"b.txt", "d.txt", "e.txt"}));
    EXPECT_EQ(w.Label3->text(), "3");
    EXPECT_EQ(w.Label4->text(), "30 bytes");

    // Delete with nothing selected removes nothing.
    w.lstArquivos->clearSelection();
    // Clearing the selection does not clear the current item, so the key must act on the selected
    // entries and not on the current one.
    QTest::keyClick(w.lstArquivos, Qt::Key_Delete);
    EXPECT_EQ(w.lstArquivos->count(), 3);

    // Shift+click selects a range; the context menu's "Excluir" takes it all.
    click(1);
    // Rows are counted after the first removal: the list is b, d, e, so rows 1 to 2 are "d.txt"
    // and "e.txt".
    click(2, Qt::ShiftModifier);
    // An earlier test finds aExcluir in this same place, so Excluir1 and aExcluir are two names
    // for one action.
    ASSERT_EQ(w.PopupMenu1->actions().value(0), w.Excluir1);
    w.Excluir1->trigger();
    EXPECT_EQ(Listed(w), QStringList{"b.txt"});
    EXPECT_EQ(w.Label3->text(), "1");
    EXPECT_EQ(w.Label4->text(), "10 bytes");
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join("; ").toStdString();
}

TEST_F(Principal, EnterPressesTheFocusedButton) {
    const QString a = work.write("a.txt", "12345");
    TfrmPrincipal w;
    Activate(w);
    dialogs.openAnswers = {{a}};
    w.SpdBtnAdicionarArquivo->setFocus();
    // The key is sent to whichever widget has the focus, as a real keyboard would, so the test
    // also fails if setFocus() had no effect.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(dialogs.openRequests.size(), 1);
    EXPECT_EQ(Listed(w), QStringList{"a.txt"});

    // The keypad's Enter too; the send button with an empty list warns.
    w.lstArquivos->selectAll();
    // Empties the list through the normal action, so that the send button has nothing to send and
    // must warn.
    w.aExcluir->trigger();
    w.SpdBtnEnviarArquivo->setFocus();
    // Qt gives the keypad's key its own code, Key_Enter, apart from Key_Return, so handling one
    // does not cover the other.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(dialogs.MessageTexts(),
              QStringList{QString::fromUtf8("Não existem arquivos para enviar, por favor selecione-os !")});

    // Enter in the list presses nothing.
    w.lstArquivos->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Both counts are totals for the whole test. They stay at one, which shows that the key in the
    // list opened no dialog and gave no second warning.
    EXPECT_EQ(dialogs.openRequests.size(), 1);
    EXPECT_EQ(dialogs.messages.size(), 1);
}

TEST(Posicao, TheWindowStandsAtItsPlaceWhenItFitsElseWhollyOnTheScreen) {
    const QPoint fixed = TfrmPrincipal::kPosicao;
    // The outer sizes of the window with the proxy group cut off and with the whole group shown.
    const QSize cut(588, 335), full(588, 408);
    const struct {
        const char* screen;
        // The part of the screen left free by panels. It need not start at (0, 0), as the rows
        // with a top panel and with a second screen show.
        QRect available;
        QSize window;
        QPoint expected;
    } rows[] = {
        {"1920x1080", {0, 0, 1920, 1080}, full, fixed},
        {"1024x768", {0, 0, 1024, 768}, full, fixed},
        {"1024x600, proxy off: fits", {0, 0, 1024, 600}, cut, fixed},
        {"1024x600, proxy on", {0, 0, 1024, 600}, full, {286, 192}},
        {"1024x600 under a 27-pixel top panel", {0, 27, 1024, 573}, full, {286, 192}},
        {"1366x768 at factor 2", {0, 0, 683, 384}, cut, {95, 49}},
        {"1280x1024 at factor 2, proxy on", {0, 0, 640, 512}, full, {52, 104}},
        {"1920x1080 at factor 1.5", {0, 0, 1280, 720}, full, fixed},
        {"1366x768 at factor 1.5, proxy on", {0, 0, 910, 512}, full, {286, 104}},
        {"a second screen to the right", {1920, 0, 1024, 600}, cut, {1920, 247}},
        {"smaller than the window: its corner stays on it", {0, 0, 500, 300}, full, {0, 0}},
    };
    for (const auto& r : rows) {
        // Each axis is moved just as far as needed. With 600 rows and a height of 408, the top
        // goes up to 600 - 408 = 192 while x stays at 286. On the screen that starts at x = 1920,
        // x is raised to 1920. If the window is larger than the screen, the top left corner wins:
        // 500 - 588 is negative, so x becomes 0.
        const QPoint p = PosicaoNaTela(r.available, fixed, r.window);
        EXPECT_EQ(p, r.expected) << r.screen;
        // A window larger than the screen cannot lie wholly inside it, so containment is asked
        // only of the rows where it fits.
        if (r.available.width() >= r.window.width() && r.available.height() >= r.window.height()) {
            EXPECT_TRUE(r.available.contains(QRect(p, r.window))) << r.screen;
        }
    }
}

TEST_F(Principal, TheShownWindowAndItsStatusBarAreOnTheScreen) {
    TfrmPrincipal w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QRect screen = w.screen()->availableGeometry();
    auto onScreen = [&] {
        // The bar's own position is relative to its parent, so it is converted to screen
        // coordinates before the comparison.
        const QRect bar(w.StatusBar1->mapToGlobal(QPoint(0, 0)), w.StatusBar1->size());
        return screen.contains(w.frameGeometry()) && screen.contains(bar);
    };
    // The offscreen screen (800x600) is narrower than the fixed place allows.
    EXPECT_TRUE(onScreen()) << screen.width() << "x" << screen.height() << " " << w.frameGeometry().x() << ","
                            << w.frameGeometry().y();
    // Checked only where the fixed place fits. On a screen 800 wide it does not, since 286 + 588 =
    // 874, so the window must have been moved.
    if (screen.contains(QRect(TfrmPrincipal::kPosicao, w.frameGeometry().size()))) {
        EXPECT_EQ(w.pos(), TfrmPrincipal::kPosicao);
    }
    // Grown by the proxy group, it stays on the screen.
    w.SetHeight(408);
    // Growing from 335 to 408 adds 73 rows at the bottom, so a window near the lower edge has to
    // move up as part of SetHeight.
    EXPECT_TRUE(onScreen()) << w.frameGeometry().y() << "+" << w.frameGeometry().height();
}

TEST_F(Principal, LongTextsAreCutWithTheWholeTextAsTooltip) {
    TfrmPrincipal w;
    w.show();
    const QString longReason = QString::fromUtf8(
        "Não foi possível conectar ao proxy 'proxy.exemplo.com.br:3128': Could not resolve proxy name");
    w.AtualizaStatusEnvio(longReason);
    w.StatusBarPanel->setText(longReason + longReason);
    w.AtualizaStatusCompactacao("Aguardando");
    // grab() paints at once, without waiting for the event loop. The tooltips are read after it
    // because whether a text fits is a matter of how it is drawn.
    w.grab();  // painted
    // The cut affects the drawing alone: text() still returns the full string, so code that reads
    // the label back loses nothing.
    EXPECT_EQ(w.LabelStatusEnvio->text(), "Arquivo: " + longReason + ".");
    EXPECT_EQ(w.LabelStatusEnvio->toolTip(), "Arquivo: " + longReason + ".");
    EXPECT_EQ(w.StatusBarPanel->toolTip(), longReason + longReason);
    EXPECT_TRUE(w.LabelCompactacao->toolTip().isEmpty());
    // Short again: no tooltip.
    w.AtualizaStatusEnvio("Aguardando");
    // A second paint is needed after the text changes, before the old tooltip can be expected to
    // have gone.
    w.grab();
    EXPECT_TRUE(w.LabelStatusEnvio->toolTip().isEmpty());
}

TEST_F(Principal, TheGroupsTextsFitTheirLinesWithTheirDescenders) {
    TfrmPrincipal w;
    w.show();
    for (QLabel* label : {w.LabelCompactacao, w.LabelArquivoCompactacao, w.LabelStatusEnvio, w.LabelTotalEnvio}) {
        const QFontMetrics metrics = label->fontMetrics();
        // "Aguardando": the g's tail below the line must be inside the label.
        const QRect drawn = metrics.boundingRect(label->contentsRect(), int(label->alignment()), label->text());
        EXPECT_LE(metrics.height(), label->contentsRect().height()) << label->objectName().toStdString();
        EXPECT_TRUE(label->contentsRect().contains(drawn)) << label->objectName().toStdString() << " " << drawn.y()
                                                         << "+" << drawn.height();
    }
}

TEST_F(Principal, ScreenReadersFindTheListAndTheTotalsByName) {
    TfrmPrincipal w;
    w.show();
    // Keyed by name, so nodes without a name share one entry, and of two nodes with the same name
    // the later one is kept.
    QMap<QString, QAccessible::Role> found;
    // A std::function held in a variable lets the lambda call itself by reference while it goes
    // down the tree.
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        if (!node) return;
        found.insert(node->text(QAccessible::Name), node->role());
        for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(&w));
    // A name that was not found gives NoRole, so a missing name and a wrong role both fail here.
    EXPECT_EQ(found.value(QString::fromUtf8("Arquivos a enviar"), QAccessible::NoRole), QAccessible::List);
    EXPECT_EQ(found.value("Total de arquivos", QAccessible::NoRole), QAccessible::StaticText);
    EXPECT_EQ(found.value("Tamanho total", QAccessible::NoRole), QAccessible::StaticText);
}

TEST(TraducoesDoQt, MessageBoxButtonsSpeakPortuguese) {
    QObject owner;
    // Must come before the message box is built, because the standard buttons get their translated
    // texts when they are created.
    ASSERT_NE(InstalaTraducoesDoQt(&owner), nullptr) << "qt6-translations-l10n is not installed";
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // Button texts may carry an "&" that marks the shortcut letter. It is removed so that the
    // choice of letter does not matter.
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&'), "Sim");
    EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&'), QString::fromUtf8("Não"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text().remove('&'), "Cancelar");
}

TEST_F(Principal, SendButtonKeepsItsPictureAfterASend) {
    TfrmPrincipal w;
    ASSERT_FALSE(w.SpdBtnEnviarArquivo->icon().isNull());
    // Switches the controls off and on directly, so the picture can be checked without a transfer.
    w.HabilitaControles(false);
    w.HabilitaControles(true);
    EXPECT_FALSE(w.SpdBtnEnviarArquivo->icon().isNull());
}

TEST_F(Principal, TotalsOverTwoGibibytesAreNotWrapped) {
    const QString big = work.file("sparse.bin");
    const QString small = work.write("small.bin", QByteArray(10, 's'));
    {
        // The inner block closes the file before the window measures it.
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 2147483648 is 2^31, one more than a signed 32-bit number can hold. Growing the file
        // without writing to it lets the file system leave the space unallocated.
        ASSERT_TRUE(f.resize(2147483648LL));  // sparse
    }
    TfrmPrincipal w;
    dialogs.openAnswers = {{big, small}};
    w.SpdBtnAdicionarArquivo->click();
    // 2147483648 + 10 = 2147483658; a 32-bit sum would have turned negative.
    EXPECT_EQ(w.TamanhoDosArquivos(), 2147483658LL);
    EXPECT_EQ(w.TamanhoTotalDosArquivos(), 2147483658LL);
    // This size is shown in millions of bytes: 2147483658 / 1000000 = 2147.48.
    EXPECT_EQ(w.Label4->text(), Sized("2147,48 Mb"));
}

TEST_F(Principal, UnattendedStartShowsVersionAndResetTotals) {
    // The list file is empty, so its presence in the working directory is enough to change the
    // title. It must exist before the window is built, since the checks follow without running the
    // event loop.
    work.write("kwupload.lst.cnf", "");
    TfrmPrincipal w;
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Kwentra - transmissão de arquivos. Versao: 2022.1.0.5"));
    EXPECT_EQ(w.Label3->text(), "0");
    EXPECT_EQ(w.Label4->text(), "0 bytes");
    EXPECT_EQ(w.LabelStatusEnvio->text(), QString::fromUtf8("Arquivo: Aguardando indicação."));
    EXPECT_EQ(w.LabelCompactacao->text(), QString::fromUtf8("Arquivo: Aguardando indicação."));
    EXPECT_EQ(w.TextoDaVersao(), "2022.1.0.5");
}

TEST_F(Principal, SavesAPictureOfTheWindow) {
    TfrmPrincipal w;
    w.show();
    // The build supplies the directory as a string literal, joined here to the file name. The
    // picture is left there after the test for a person to look at.
    const QString out = QStringLiteral(KW_BINARY_DIR "/principal.png");
    EXPECT_TRUE(w.grab().save(out));
    // A size limit that catches an empty or cut-off file; what the picture shows is not compared.
    EXPECT_GT(QFileInfo(out).size(), 1000);
}

}  // namespace
