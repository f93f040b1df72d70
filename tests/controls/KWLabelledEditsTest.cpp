/*
 * Exercises the labelled controls and bevels as a form would use them, from label placement and
 * captions to focus changes, key codes and writing back to a data set. Tests of geometry and
 * properties mostly work on widgets that are never shown, while those about focus build on a
 * fixture with a real active window. There the pattern is to create the controls, show the window,
 * move the focus in, type or edit, and move it out to a neutral line edit. Leaving a control is
 * what triggers cleaning and writing, so most checks compare the state before and after that step.
 */
#include "controls/KWCustomBevel.h"
#include "controls/KWCustomComboBox.h"
#include "controls/KWCustomDBComboBox.h"
#include "controls/KWCustomDBEdit.h"
#include "controls/KWCustomDBMemo.h"
#include "controls/KWCustomDBRichEdit.h"
#include "controls/KWCustomEdit.h"
#include "controls/KWCustomMaskEdit.h"
#include "controls/KWCustomMemo.h"
#include "controls/KWCustomRichEdit.h"
#include "controls/KWDBCustomBevel.h"
#include "controls/KWEdit.h"
#include "platform/data/MemoryDataSet.h"
#include "tests/support/OneRowData.h"
#include "tests/support/ScriptedDialogs.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace {

using namespace kw::controls;
using namespace kw::platform::data;

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// A shown, active window to move the focus in.
class FocusWindow : public ::testing::Test {
protected:
    // The line edit is a child of the window, which deletes it. It stands at (400, 300), away from
    // the controls under test, and serves as the place the focus goes when a control is left.
    FocusWindow() {
        window.resize(600, 400);
        other = new QLineEdit(&window);
        other->setObjectName(QStringLiteral("other"));
        other->setGeometry(400, 300, 100, 21);
    }
    // Called after a test has created its controls, since children that exist when the window is
    // shown appear with it. The focus ends on the neutral line edit, so the next FocusTo causes a
    // real focus change. A failed assertion here ends only this helper, not the calling test.
    void Show() {
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        other->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        ASSERT_TRUE(other->hasFocus());
    }
    // Requires that the focus really arrives, so it cannot be used where a control is expected to
    // hold on to it. Events are processed before the check so that anything queued by the focus
    // change has run when the test goes on.
    static void FocusTo(QWidget* w) {
        w->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        ASSERT_TRUE(w->hasFocus()) << w->metaObject()->className();
    }
    void Leave() { FocusTo(other); }

    QWidget window;
    QLineEdit* other;
    kw::test::ScriptedDialogs dialogs;
};

// Types a text into the focused widget, one key event a character (accents included).
void Type(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        // ASCII letters and digits carry their upper case code as the key, so 'a' is sent as 0x41
        // with the text "a". A character such as 'ç' has no such code here and is sent as an
        // unknown key, and the widget must take it from the event's text.
        const int key = c.isLetterOrNumber() && c.unicode() < 128 ? int(c.toUpper().unicode()) : int(Qt::Key_unknown);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// A label of a fixed size.
void FixLabel(TKWBoundLabel* label, int w, int h) {
    // Automatic sizing goes off first, so that the label keeps the size given next whatever its
    // caption is.
    label->SetAutoSize(false);
    label->resize(w, h);
}

// ------------------------------------------------------------------ placement

TEST(LabelPlacement, SidesSpacingAndTruncation) {
    struct Row {
        TLabelPosition position;
        int spacing;
        QSize label;
        QPoint expected;
    };
    // The control is at (100, 50) and measures 121 by 21. With a 40 by 13 label and a spacing of
    // 3, above gives y = 50 - 3 - 13 = 34, below 50 + 21 + 3 = 74, left x = 100 - 3 - 40 = 57 and
    // right 100 + 121 + 3 = 224. Beside the control the label is centred: 50 + (21 - 13) / 2 = 54.
    // The halves of negative differences are cut towards zero, so -3 / 2 counts as -1 and gives
    // 49, not 48.
    const Row rows[] = {
        {lpAbove, 3, {40, 13}, {100, 34}},
        {lpBelow, 3, {40, 13}, {100, 74}},
        {lpLeft, 3, {40, 13}, {57, 54}},
        {lpRight, 3, {40, 13}, {224, 54}},
        // Labels taller than the control: (21 - 25) / 2 = -2, (21 - 24) / 2 = -1.
        {lpLeft, 3, {40, 25}, {57, 48}},
        {lpRight, 3, {40, 24}, {224, 49}},
        // Spacing 0: the label's bottom on the control's top; -5: overlapping.
        {lpAbove, 0, {40, 13}, {100, 37}},
        {lpAbove, -5, {40, 13}, {100, 42}},
        {lpLeft, -5, {40, 13}, {65, 54}},
    };
    QWidget parent;
    for (const Row& r : rows) {
        // Each row gets a fresh control, so no spacing or position carries over from the row
        // before.
        TKWEdit edit(&parent);
        edit.SetBounds(100, 50, 121, 21);
        FixLabel(edit.EditLabel(), r.label.width(), r.label.height());
        edit.SetLabelSpacing(r.spacing);
        edit.SetLabelPosition(r.position);
        EXPECT_EQ(edit.EditLabel()->pos(), r.expected) << int(r.position) << " " << r.spacing;
        EXPECT_EQ(edit.EditLabel()->size(), r.label);
        EXPECT_EQ(edit.LabelPosition(), r.position);
    }
}

TEST(LabelPlacement, FollowsMovesResizesAndCaption) {
    QWidget parent;
    TKWEdit edit(&parent);
    edit.SetBounds(18, 34, 121, 21);
    FixLabel(edit.EditLabel(), 40, 13);
    edit.SetLabelPosition(lpAbove);
    // The top is 34 - 3 - 13 = 18, with the default spacing of 3; the left edges are equal.
    EXPECT_EQ(edit.EditLabel()->pos(), QPoint(18, 18));

    edit.SetBounds(30, 60, 121, 21);
    EXPECT_EQ(edit.EditLabel()->pos(), QPoint(30, 44));
    edit.SetLabelPosition(lpRight);
    edit.SetBounds(30, 60, 200, 31);
    // The new width and height both count: x = 30 + 200 + 3 = 233 and y = 60 + (31 - 13) / 2 = 69.
    EXPECT_EQ(edit.EditLabel()->pos(), QPoint(233, 69));

    // On the left, a longer caption keeps the gap: the label's right edge stays.
    QWidget shown;
    shown.resize(500, 200);
    TKWEdit left(&shown);
    left.SetBounds(200, 50, 121, 21);
    left.SetLabelPosition(lpLeft);
    left.SetLabelCaption(QStringLiteral("Nome"));
    const int shortWidth = left.EditLabel()->width();
    // QRect::right() is x + width - 1, so 1 is added to get the true edge, and 3 more for the
    // spacing, to arrive at the control's left side.
    EXPECT_EQ(left.EditLabel()->geometry().right() + 1 + 3, 200);
    left.SetLabelCaption(QStringLiteral("Nome completo do cliente"));
    EXPECT_GT(left.EditLabel()->width(), shortWidth);
    EXPECT_EQ(left.EditLabel()->geometry().right() + 1 + 3, 200);

    // A visible control moved by the toolkit itself takes its label along.
    shown.show();
    // This uses QWidget::move and not SetBounds, so the label can only follow if the control
    // reacts to the toolkit's own move. The resize below tests the same for the height.
    left.move(250, 80);
    QApplication::processEvents();
    EXPECT_EQ(left.EditLabel()->geometry().right() + 1 + 3, 250);
    left.resize(121, 41);
    QApplication::processEvents();
    EXPECT_EQ(left.EditLabel()->y(), 80 + (41 - left.EditLabel()->height()) / 2);
}

// ------------------------------------------------------------------ caption and naming

TEST(LabelCaption, CaptionRule) {
    struct Row {
        const char* in;
        const char* out;
    };
    // White space is trimmed at both ends, then a colon is added unless the text already ends in
    // one. Only the last character counts, so "a:b" becomes "a:b:". A text that is empty after
    // trimming stays empty and gets no colon.
    const Row rows[] = {
        {"Senha", "Senha:"},
        {"Endereço:Porta:", "Endereço:Porta:"},
        {"Usuário:", "Usuário:"},
        {"  Nome \t", "Nome:"},
        {"\n\r", ""},
        {"   ", ""},
        {"", ""},
        {"a:b", "a:b:"},
        {":", ":"},
    };
    // One control serves all rows, so every caption must fully replace the one before it, also
    // when the new one is empty.
    TKWEdit edit;
    for (const Row& r : rows) {
        edit.SetLabelCaption(U(r.in));
        EXPECT_EQ(edit.LabelCaption(), U(r.out)) << r.in;
        EXPECT_EQ(edit.EditLabel()->text(), U(r.out));
    }
}

TEST(LabelCaption, NameFillsAnEmptyCaptionOnly) {
    TKWEdit edit;
    EXPECT_EQ(edit.LabelCaption(), QString());
    EXPECT_EQ(edit.EditLabel()->objectName(), QStringLiteral("SubLabel"));
    edit.setObjectName(QStringLiteral("Edit7"));
    EXPECT_EQ(edit.LabelCaption(), QStringLiteral("Edit7:"));
    // The caption is no longer empty, so a second change of name must leave it at "Edit7:".
    edit.setObjectName(QStringLiteral("Edit8"));
    EXPECT_EQ(edit.LabelCaption(), QStringLiteral("Edit7:"));
    // Blanks are trimmed to an empty caption, which makes the control take its caption from the
    // next name again.
    edit.SetLabelCaption(QStringLiteral("  "));
    edit.setObjectName(QStringLiteral("Edit9"));
    EXPECT_EQ(edit.LabelCaption(), QStringLiteral("Edit9:"));
}

TEST(LabelCaption, PublishedProperties) {
    TKWEdit edit;
    EXPECT_TRUE(edit.setProperty("LabelCaption", QStringLiteral("Senha")));
    EXPECT_EQ(edit.property("LabelCaption").toString(), QStringLiteral("Senha:"));
    EXPECT_TRUE(edit.setProperty("LabelSpacing", 7));
    EXPECT_EQ(edit.LabelSpacing(), 7);
    EXPECT_TRUE(edit.setProperty("LabelPosition", QVariant::fromValue(lpRight)));
    EXPECT_EQ(edit.LabelPosition(), lpRight);
    // setProperty returns false here because the property can be read but not written from
    // outside.
    EXPECT_FALSE(edit.setProperty("LastKeyPress", QChar('A')));
}

// Every member of the family and both bevels declare their properties to the
// meta-object system, so a form reads and writes them by name.
TEST(LabelCaption, EveryMemberPublishesItsProperties) {
    struct Row {
        const char* name;
        // Returns a new widget without a parent; the caller owns it, and the loop below puts it
        // into a unique_ptr.
        std::function<QWidget*()> make;
        bool bevel;
    };
    const Row members[] = {
        {"TKWCustomEdit", [] { return new TKWCustomEdit; }, false},
        {"TKWEdit", [] { return new TKWEdit; }, false},
        {"TKWCustomMaskEdit", [] { return new TKWCustomMaskEdit; }, false},
        {"TKWCustomMemo", [] { return new TKWCustomMemo; }, false},
        {"TKWCustomRichEdit", [] { return new TKWCustomRichEdit; }, false},
        {"TKWCustomComboBox", [] { return new TKWCustomComboBox; }, false},
        {"TKWCustomDBComboBox", [] { return new TKWCustomDBComboBox; }, false},
        {"TKWCustomDBEdit", [] { return new TKWCustomDBEdit; }, false},
        {"TKWCustomDBMemo", [] { return new TKWCustomDBMemo; }, false},
        {"TKWCustomDBRichEdit", [] { return new TKWCustomDBRichEdit; }, false},
        {"TKWCustomBevel", [] { return new TKWCustomBevel; }, true},
        {"TKWDBCustomBevel", [] { return new TKWDBCustomBevel; }, true},
    };
    const QColor focus(255, 255, 200);
    for (const Row& r : members) {
        const char* name = r.name;
        std::unique_ptr<QWidget> w(r.make());
        // The meta-object gives the name with its namespace. A class that lacks its own Q_OBJECT
        // macro would report the name of its base class, and this comparison would fail.
        EXPECT_EQ(QString::fromLatin1(w->metaObject()->className()), QStringLiteral("kw::controls::") + QLatin1String(name));
        EXPECT_TRUE(w->setProperty("LabelCaption", QStringLiteral("Nome"))) << name;
        EXPECT_EQ(w->property("LabelCaption").toString(), QStringLiteral("Nome:")) << name;
        EXPECT_TRUE(w->setProperty("LabelSpacing", 7)) << name;
        EXPECT_EQ(w->property("LabelSpacing").toInt(), 7) << name;
        EXPECT_TRUE(w->setProperty("LabelPosition", QVariant::fromValue(lpLeft))) << name;
        EXPECT_EQ(w->property("LabelPosition").value<TLabelPosition>(), lpLeft) << name;
        EXPECT_TRUE(w->setProperty("LabelVisible", false)) << name;
        EXPECT_FALSE(w->property("LabelVisible").toBool()) << name;
        // The two groups differ here: bevels publish an alignment, while the controls that take
        // input publish a focus colour and the last key.
        if (r.bevel) {
            EXPECT_TRUE(w->setProperty("Alignment", QVariant::fromValue(taRightJustify))) << name;
            EXPECT_EQ(w->property("Alignment").value<TAlignment>(), taRightJustify) << name;
        } else {
            EXPECT_TRUE(w->setProperty("ColorOnEnter", focus)) << name;
            EXPECT_EQ(w->property("ColorOnEnter").value<QColor>(), focus) << name;
            EXPECT_EQ(w->property("LastKeyPress").value<QChar>(), QChar(0)) << name;
            EXPECT_FALSE(w->setProperty("LastKeyPress", QChar('A'))) << name;
        }
    }

    TKWCustomBevel bevel;
    // Unlike LabelCaption, a bevel's Caption is kept exactly as given: no colon is added and
    // markup is not altered.
    EXPECT_TRUE(bevel.setProperty("Caption", QStringLiteral("<b>x</b>")));
    EXPECT_EQ(bevel.Caption(), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(bevel.property("Caption").toString(), QStringLiteral("<b>x</b>"));
    // Declared before the bevel, so that the source outlives the control that points to it.
    DataSource src;
    TKWDBCustomBevel db;
    EXPECT_TRUE(db.setProperty("DataSource", QVariant::fromValue(&src)));
    EXPECT_EQ(db.DataSource(), &src);
    EXPECT_EQ(db.property("DataSource").value<DataSource*>(), &src);
    EXPECT_TRUE(db.setProperty("DataField", QStringLiteral("NOME")));
    EXPECT_EQ(db.DataField(), QStringLiteral("NOME"));
}

// ------------------------------------------------------------------ the label follows the control

TEST(LabelFollows, DefaultsVisibilityEnabledDirectionAndParent) {
    QWidget parent;
    // Made on the heap because the test deletes it while its parent still exists, to see the label
    // go with it.
    auto* edit = new TKWEdit(&parent);
    TKWBoundLabel* label = edit->EditLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(edit->LabelPosition(), lpAbove);
    EXPECT_EQ(edit->LabelSpacing(), 3);
    EXPECT_EQ(edit->LastKeyPress(), QChar(0));
    EXPECT_EQ(label->parentWidget(), &parent);
    EXPECT_EQ(label->FocusControl(), edit);
    // The parent is never shown, so this reports the label's own setting and not whether it can be
    // seen on the screen.
    EXPECT_TRUE(edit->LabelVisible());
    // A new control shows no change of colour: both colours are its own.
    EXPECT_EQ(edit->ColorOnEnter(), edit->Color());

    edit->setVisible(false);
    EXPECT_FALSE(edit->LabelVisible());
    // Hiding the label by hand does not last: showing the control sets the label visible again, as
    // the next check expects.
    edit->SetLabelVisible(false);
    edit->setVisible(true);
    EXPECT_TRUE(edit->LabelVisible());

    edit->setEnabled(false);
    EXPECT_FALSE(label->isEnabled());
    edit->setEnabled(true);
    EXPECT_TRUE(label->isEnabled());

    edit->setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(label->layoutDirection(), Qt::RightToLeft);

    edit->SetLabelVisible(false);
    QWidget other;
    // The label was hidden just before, so this shows two effects of a new parent: the label moves
    // along, and it becomes visible again.
    edit->setParent(&other);
    EXPECT_EQ(label->parentWidget(), &other);
    EXPECT_TRUE(edit->LabelVisible());

    // The label goes with its control.
    QPointer<TKWBoundLabel> watch(label);
    delete edit;
    EXPECT_TRUE(watch.isNull());
}

TEST(LabelFollows, NoLabelWindowWithoutParent) {
    TKWEdit edit;
    EXPECT_EQ(edit.EditLabel()->parentWidget(), nullptr);
    // The label is marked visible although it must not be on the screen. A widget without a parent
    // would open as a window of its own if it were really shown.
    EXPECT_TRUE(edit.LabelVisible());
    EXPECT_FALSE(edit.EditLabel()->isVisible());
    EXPECT_FALSE(edit.EditLabel()->isWindow() && edit.EditLabel()->isVisible());
}

TEST(LabelFollows, LabelDestroyedBySomeoneElse) {
    QWidget parent, other;
    auto* edit = new TKWEdit(&parent);
    edit->SetLabelCaption(QStringLiteral("Nome"));
    // The label is deleted behind the control's back; the control has to notice, so that EditLabel
    // returns null and not a dangling pointer.
    delete edit->EditLabel();
    EXPECT_EQ(edit->EditLabel(), nullptr);
    // Nothing reaches the label any more, and nothing fails.
    edit->SetLabelPosition(lpLeft);
    EXPECT_EQ(edit->LabelPosition(), lpAbove);  // not even stored
    edit->SetBounds(1, 2, 30, 40);
    edit->SetLabelCaption(QStringLiteral("x"));
    // The caption is kept in the label alone, so without one it reads as empty even right after
    // being set.
    EXPECT_EQ(edit->LabelCaption(), QString());
    EXPECT_FALSE(edit->LabelVisible());
    edit->setVisible(false);
    edit->setEnabled(false);
    edit->setLayoutDirection(Qt::RightToLeft);
    edit->setParent(&other);
    edit->SetupInternalLabel();  // a new label can be made
    ASSERT_NE(edit->EditLabel(), nullptr);
    // The new label starts blank: neither "Nome" nor the "x" set while there was no label comes
    // back.
    EXPECT_EQ(edit->LabelCaption(), QString());
}

// ------------------------------------------------------------------ focus colour, cleaning, keys

const QColor kFocus(255, 255, 200);

TEST_F(FocusWindow, EditColourAndCleaning) {
    auto* edit = new TKWEdit(&window);
    edit->SetBounds(10, 30, 121, 21);
    edit->SetColorOnEnter(kFocus);
    // Read after ColorOnEnter is set and before the first focus, so it is the colour that leaving
    // must restore.
    const QColor normal = edit->Color();
    QStringList log;
    QString seenOnExit;
    edit->OnEnter = [&](QObject* s) { log << QStringLiteral("enter") << (s == edit ? "self" : "?"); };
    edit->OnExit = [&](QObject*) {
        log << QStringLiteral("exit");
        // Takes the text as the exit handler sees it. The checks below show the order on leaving:
        // colour restored, OnExit called with the accents still there, then the text cleaned.
        seenOnExit = edit->text();
        EXPECT_EQ(edit->Color(), normal);  // colour given back before the exit event
    };
    Show();
    FocusTo(edit);
    EXPECT_EQ(edit->Color(), kFocus);
    EXPECT_EQ(log, QStringList({"enter", "self"}));
    Type(edit, U("Ação Já O'Brien"));
    Leave();
    EXPECT_EQ(edit->Color(), normal);
    EXPECT_EQ(seenOnExit, U("Ação Já O'Brien"));
    // The apostrophe is dropped along with the accents, as it counts as one of the marks.
    EXPECT_EQ(edit->text(), U("Acao Ja OBrien"));
    EXPECT_EQ(log.last(), QStringLiteral("exit"));

    // Deactivating the window is not leaving the control.
    FocusTo(edit);
    // Set from code while the control has the focus, so an accent is waiting to be cleaned when
    // the window loses activation.
    edit->setText(U("é"));
    QWidget elsewhere;
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
    QApplication::processEvents();
    EXPECT_EQ(edit->text(), U("é"));
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    Leave();
    EXPECT_EQ(edit->text(), U("e"));
    // Two entries come from the two FocusTo calls. Coming back to the window adds none, since the
    // control was never left.
    EXPECT_EQ(log.count(QStringLiteral("enter")), 2);
}

TEST_F(FocusWindow, ReadOnlyOrNoTabStopKeepsColourButStillCleans) {
    auto* ro = new TKWCustomEdit(&window);
    ro->SetReadOnly(true);
    auto* noTab = new TKWCustomEdit(&window);
    noTab->SetTabStop(false);
    for (TKWCustomEdit* e : {ro, noTab}) {
        e->SetColorOnEnter(kFocus);
        // 'ß' has no plain form and must survive, while 'ç' and 'ã' must change, so the result
        // proves that cleaning ran on a control whose colour never changed.
        e->setText(U("Straße ção"));
    }
    Show();
    for (TKWCustomEdit* e : {ro, noTab}) {
        const QColor before = e->Color();
        FocusTo(e);
        EXPECT_EQ(e->Color(), before);
        Leave();
        EXPECT_EQ(e->Color(), before);
        EXPECT_EQ(e->text(), U("Straße cao"));
    }
}

// Without a ColorOnEnter of its own, a control shows whatever colour it has
// at the time, the one it takes from its parent included, and keeps taking it.
TEST_F(FocusWindow, UnsetColorOnEnterFollowsTheParent) {
    auto* edit = new TKWEdit(&window);
    auto* combo = new TKWCustomComboBox(&window);
    auto* memo = new TKWCustomMemo(&window);
    // Changes only the window's palette. The controls take the new base colour by inheritance, as
    // long as they have not been given a colour of their own.
    auto setBase = [this](const QColor& c) {
        QPalette p = window.palette();
        p.setColor(QPalette::Base, c);
        window.setPalette(p);
    };
    Show();
    for (auto* w : std::initializer_list<QWidget*>{edit, combo, memo}) {
        const char* name = w->metaObject()->className();
        const QColor now(200, 230, 200), later(230, 200, 200);
        setBase(now);
        FocusTo(w);
        EXPECT_EQ(w->palette().color(QPalette::Base), now) << name;
        Leave();
        EXPECT_EQ(w->palette().color(QPalette::Base), now) << name;
        // The control has gained and lost the focus by now. Had it stored its colour explicitly on
        // the way, it would stop inheriting and keep the earlier one, which this second change
        // would reveal.
        setBase(later);
        EXPECT_EQ(w->palette().color(QPalette::Base), later) << name;
    }
    EXPECT_EQ(edit->ColorOnEnter(), edit->Color());
}

TEST_F(FocusWindow, PasswordFieldIsCleanedToo) {
    auto* pass = new TKWEdit(&window);
    pass->SetPasswordChar(QChar('#'));
    Show();
    FocusTo(pass);
    Type(pass, U("sênha'1"));
    EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
    // Seven masks for seven typed characters, the apostrophe included; it goes only when the
    // control is left, which leaves six.
    EXPECT_EQ(pass->displayText(), QStringLiteral("#######"));
    Leave();
    EXPECT_EQ(pass->text(), QStringLiteral("senha1"));
}

TEST_F(FocusWindow, KeyTrackingBeforeKeyDown) {
    auto* edit = new TKWEdit(&window);
    auto* next = new TKWEdit(&window);
    std::vector<QChar> seen;
    edit->OnKeyDown = [&](QObject*, quint16& key, Qt::KeyboardModifiers) {
        // LastKeyPress is read inside the handler, so the recorded codes prove that it is set
        // before OnKeyDown runs.
        seen.push_back(edit->LastKeyPress());
        // Setting the key to 0 stops it from reaching the text, which is why "x" is missing from
        // "a5" below although its code was recorded.
        if (key == 'X') key = 0;  // swallowed
    };
    Show();
    FocusTo(edit);
    QTest::keyClick(edit, Qt::Key_A);
    QTest::keyClick(edit, Qt::Key_X);
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_5, Qt::KeypadModifier);
    QTest::keyClick(edit, Qt::Key_F5);
    EXPECT_EQ(edit->text(), QStringLiteral("a5"));
    // In order: A, X, Return, 5 on the keypad and F5. The keypad digit has the code 0x65, not the
    // 0x35 of the digit in the main row.
    EXPECT_EQ(seen, (std::vector<QChar>{QChar(0x41), QChar(0x58), QChar(0x0D), QChar(0x65), QChar(0x74)}));
    // Tab is seen before it moves the focus.
    QTest::keyClick(edit, Qt::Key_Tab);
    EXPECT_EQ(edit->LastKeyPress(), QChar(0x09));
    // The key belongs to the control that had the focus when it was pressed, so the other one
    // still has no last key.
    EXPECT_EQ(next->LastKeyPress(), QChar(0));
}

// The keys a Brazilian (ABNT2) keyboard adds or shifts give the codes Windows
// gives for them; the shifted digits give their digit key, as on any layout.
TEST(LastKeyPress, WindowsVirtualKeyCodes) {
    struct Row {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
        quint16 expected;
    };
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier, keypad = Qt::KeypadModifier, none = Qt::NoModifier;
    // The modifiers matter as much as the key. A comma gives 0x6E with the keypad modifier and
    // 0xBC without it, and the shifted '%' gives 0x35, the code of the digit 5. Dead keys carry no
    // text, so their code has to come from the key alone.
    const Row rows[] = {
        {"A", Qt::Key_A, none, "a", 0x41},
        {"!", Qt::Key_Exclam, shift, "!", 0x31},
        {"@", Qt::Key_At, shift, "@", 0x32},
        {"#", Qt::Key_NumberSign, shift, "#", 0x33},
        {"$", Qt::Key_Dollar, shift, "$", 0x34},
        {"%", Qt::Key_Percent, shift, "%", 0x35},
        {"^ (Shift+6)", Qt::Key_AsciiCircum, shift, "^", 0x36},
        {"&", Qt::Key_Ampersand, shift, "&", 0x37},
        {"*", Qt::Key_Asterisk, shift, "*", 0x38},
        {"(", Qt::Key_ParenLeft, shift, "(", 0x39},
        {")", Qt::Key_ParenRight, shift, ")", 0x30},
        {"keypad 5", Qt::Key_5, keypad, "5", 0x65},
        {"keypad , (decimal key)", Qt::Key_Comma, keypad, ",", 0x6E},
        {"keypad .", Qt::Key_Period, keypad, ".", 0x6E},
        {", off the keypad", Qt::Key_Comma, none, ",", 0xBC},
        {"ç", Qt::Key_Ccedilla, none, "\u00e7", 0xBA},
        {"Ç", Qt::Key_Ccedilla, shift, "\u00c7", 0xBA},
        {"dead acute", Qt::Key_Dead_Acute, none, "", 0xDB},
        {"dead grave", Qt::Key_Dead_Grave, shift, "", 0xDB},
        {"dead tilde", Qt::Key_Dead_Tilde, none, "", 0xDE},
        {"dead circumflex", Qt::Key_Dead_Circumflex, shift, "", 0xDE},
        {"dead diaeresis (Shift+6)", Qt::Key_Dead_Diaeresis, shift, "", 0x36},
    };
    TKWEdit edit;
    for (const Row& r : rows) {
        // Each row is checked twice, first on the mapping function and then through a key event
        // sent to a control. The event is delivered directly, so the control needs neither a
        // window nor the focus.
        EXPECT_EQ(VirtualKeyOf(r.key, r.modifiers), r.expected) << r.name;
        QKeyEvent press(QEvent::KeyPress, r.key, r.modifiers, QString::fromUtf8(r.text));
        QApplication::sendEvent(&edit, &press);
        EXPECT_EQ(edit.LastKeyPress(), QChar(r.expected)) << r.name;
    }
}

TEST_F(FocusWindow, MaskEditCaretToStart) {
    auto* mask = new TKWCustomMaskEdit(&window);
    mask->SetEditMask(QStringLiteral("AAAAAA;_"));
    mask->SetColorOnEnter(kFocus);
    // Six letters fill the six places of the mask, so cleaning has to replace them one for one to
    // leave a text that still fits.
    mask->setText(U("ÁBÇDÉF"));
    Show();
    FocusTo(mask);
    EXPECT_EQ(mask->Color(), kFocus);
    // Entering the control puts the caret at the first place of the mask, wherever setting the
    // text had left it.
    EXPECT_EQ(mask->cursorPosition(), 0);
    Leave();
    EXPECT_EQ(mask->text(), QStringLiteral("ABCDEF"));
}

TEST_F(FocusWindow, MemoAndRichEditCleanTheirWholeText) {
    auto* memo = new TKWCustomMemo(&window);
    auto* rich = new TKWCustomRichEdit(&window);
    memo->setGeometry(10, 30, 200, 60);
    rich->setGeometry(10, 120, 200, 60);
    memo->SetText(U("linha um ç\nlinha dois ã"));
    rich->setHtml(U("<b>negrito é</b> normal"));
    // Makes sure the bold text was there at the start; without this the check at the end could
    // pass for the wrong reason.
    ASSERT_TRUE(rich->toHtml().contains(QStringLiteral("font-weight:700")));
    Show();
    for (QWidget* w : std::initializer_list<QWidget*>{memo, rich}) {
        FocusTo(w);
        Leave();
    }
    EXPECT_EQ(memo->toPlainText(), U("linha um c\nlinha dois a"));
    EXPECT_EQ(rich->toPlainText(), U("negrito e normal"));
    // Cleaning puts plain text in place of the whole document, so the bold formatting is lost
    // together with the accent.
    EXPECT_FALSE(rich->toHtml().contains(QStringLiteral("font-weight:700")));

    // Hiding a rich edit hides its label too.
    rich->hide();
    EXPECT_FALSE(rich->LabelVisible());
}

TEST_F(FocusWindow, ComboBoxesRaiseBeforeExitFirst) {
    kw::test::OneRowData data(QStringLiteral("UF"), U("São Paulo"), 20);
    MemoryDataSet& ds = data.ds;
    DataSource& src = data.src;

    auto* combo = new TKWCustomComboBox(&window);
    auto* dbCombo = new TKWCustomDBComboBox(&window);
    dbCombo->SetDataSource(&src);
    dbCombo->SetDataField(QStringLiteral("UF"));
    EXPECT_EQ(dbCombo->currentText(), U("São Paulo"));
    QStringList log;
    // Works for both combo box types. The control is captured by value as a pointer and the log by
    // reference, so both boxes write to the same list and it must be cleared between them.
    auto wire = [&](auto* c) {
        c->SetColorOnEnter(kFocus);
        c->OnBeforExit = [&log, c](QObject* s) {
            log << QStringLiteral("before");
            EXPECT_EQ(s, c);
            EXPECT_EQ(c->Color(), kFocus);  // focus colour still shown
        };
        c->OnExit = [&log, c](QObject*) {
            log << QStringLiteral("exit");
            // Combo boxes differ from the plain edit here: their focus colour is still on show
            // during OnExit and goes only afterwards.
            EXPECT_EQ(c->Color(), kFocus);
        };
    };
    wire(combo);
    wire(dbCombo);
    combo->setEditText(U("Ãé"));
    Show();
    FocusTo(combo);
    EXPECT_EQ(combo->Color(), kFocus);
    Leave();
    EXPECT_EQ(log, QStringList({"before", "exit"}));
    EXPECT_NE(combo->Color(), kFocus);
    EXPECT_EQ(combo->currentText(), U("Ãé"));  // text not changed

    log.clear();
    FocusTo(dbCombo);
    // Moves the caret to the end without selecting, so that the typed text is added to "São Paulo"
    // and does not replace it.
    dbCombo->lineEdit()->end(false);
    Type(dbCombo, U(" ç"));
    // The first key already puts the data set into edit state, but the field keeps its old text
    // until the control is left.
    EXPECT_EQ(ds.State(), DataSetState::Edit);
    EXPECT_EQ(ds.FieldByName("UF")->Text(), U("São Paulo"));
    QString fieldAtBefore;
    // Takes the place of the wired handler and reads the field at that moment. It still holds the
    // old text, so a handler of this event runs before the value is written.
    dbCombo->OnBeforExit = [&](QObject*) { fieldAtBefore = ds.FieldByName("UF")->Text(); log << "before"; };
    Leave();
    EXPECT_EQ(log, QStringList({"before", "exit"}));
    EXPECT_EQ(fieldAtBefore, U("São Paulo"));
    EXPECT_EQ(ds.FieldByName("UF")->Text(), U("São Paulo ç"));  // written, not cleaned
    EXPECT_NE(dbCombo->Color(), kFocus);

    // A read-only data-aware combo box keeps its colour.
    dbCombo->OnExit = nullptr;
    dbCombo->SetReadOnly(true);
    FocusTo(dbCombo);
    EXPECT_NE(dbCombo->Color(), kFocus);
    Leave();
}

// ------------------------------------------------------------------ data-aware members

class DataAware : public FocusWindow {
protected:
    // Offers a string, a memo and an integer field, since the controls treat them differently on
    // leaving. Both rows start with an accented name, and after Open the first row is the current
    // one.
    DataAware() {
        ds.AddFieldDef(QStringLiteral("NOME"), FieldType::String, 30);
        ds.AddFieldDef(QStringLiteral("OBS"), FieldType::Memo);
        ds.AddFieldDef(QStringLiteral("QTD"), FieldType::Integer);
        ds.AppendRow({U("José"), U("observação"), 1});
        ds.AppendRow({U("Mário"), U("nada"), 2});
        ds.Open();
        src.SetDataSet(&ds);
    }
    MemoryDataSet ds;
    // Members of this class are destroyed before those of the base, so the source goes first, then
    // the data set, and the window with its bound controls last. The controls therefore outlive
    // what they are bound to.
    DataSource src;
};

TEST_F(DataAware, EditWritesBackOnlyWhileEditing) {
    auto* edit = new TKWCustomDBEdit(&window);
    edit->SetDataSource(&src);
    edit->SetDataField(QStringLiteral("NOME"));
    EXPECT_EQ(edit->text(), U("José"));
    ds.Next();
    EXPECT_EQ(edit->text(), U("Mário"));
    ds.First();
    Show();

    // Browsing: nothing is written.
    FocusTo(edit);
    Leave();
    EXPECT_EQ(ds.State(), DataSetState::Browse);
    EXPECT_EQ(ds.FieldByName("NOME")->Text(), U("José"));

    // Editing: the field's text loses its accents, and the control shows it.
    ds.Edit();
    // Nothing is typed here. Being in edit state is enough for the field's text to be cleaned on
    // leaving, whereas the same two steps changed nothing while browsing.
    FocusTo(edit);
    Leave();
    EXPECT_EQ(ds.FieldByName("NOME")->Text(), U("Jose"));
    EXPECT_EQ(edit->text(), U("Jose"));
    ds.Post();
    EXPECT_EQ(ds.FieldByName("NOME")->Text(), U("Jose"));

    // Typing puts the data set in edit state; the typed text is written, then cleaned.
    QString fieldInExit;
    // Shows the middle of the sequence: the typed text is already in the field when OnExit runs,
    // but its 'Ñ' becomes 'N' only after that.
    edit->OnExit = [&](QObject*) { fieldInExit = ds.FieldByName("NOME")->Text(); };
    FocusTo(edit);
    edit->end(false);
    Type(edit, U(" Ñ"));
    EXPECT_EQ(ds.State(), DataSetState::Edit);
    Leave();
    EXPECT_EQ(fieldInExit, U("Jose Ñ"));
    EXPECT_EQ(ds.FieldByName("NOME")->Text(), U("Jose N"));

    // Inserting counts as editing.
    ds.Post();
    ds.Append();
    // The name is set on the field and not typed, so the control has no pending input and cleaning
    // depends on the insert state alone.
    ds.FieldByName("NOME")->SetText(U("Ângela"));
    FocusTo(edit);
    Leave();
    EXPECT_EQ(ds.FieldByName("NOME")->Text(), U("Angela"));
    ds.Post();
    EXPECT_EQ(ds.RecordCount(), 3);
}

TEST_F(DataAware, EditFocusColourIgnoresTabStop) {
    auto* edit = new TKWCustomDBEdit(&window);
    edit->SetDataSource(&src);
    edit->SetDataField(QStringLiteral("NOME"));
    const QColor formColour(230, 230, 255);
    edit->SetColor(formColour);
    edit->SetColorOnEnter(kFocus);
    // On a plain edit, losing the tab stop also suppresses the focus colour. On the data-aware one
    // only read-only does, as the second half of the test shows.
    edit->SetTabStop(false);
    Show();
    FocusTo(edit);
    EXPECT_EQ(edit->Color(), kFocus);
    Leave();
    EXPECT_EQ(edit->Color(), formColour);
    edit->SetReadOnly(true);
    FocusTo(edit);
    EXPECT_EQ(edit->Color(), formColour);
    Type(edit, QStringLiteral("x"));
    // Typing into a read-only control must not put the data set into edit state.
    EXPECT_EQ(ds.State(), DataSetState::Browse);
    Leave();
}

TEST_F(DataAware, MemoWritesNothingWhileBrowsing) {
    auto* memo = new TKWCustomDBMemo(&window);
    memo->SetDataSource(&src);
    memo->SetDataField(QStringLiteral("NOME"));
    auto* loose = new TKWCustomDBMemo(&window);  // no data source at all
    loose->setPlainText(U("ção"));
    Show();
    for (QWidget* w : std::initializer_list<QWidget*>{memo, loose}) {
        FocusTo(w);
        Leave();
    }
    EXPECT_EQ(ds.FieldByName("NOME")->Text(), U("José"));
    // A data-aware memo without a source leaves even its own text alone, unlike the plain memo,
    // which cleans it on leaving.
    EXPECT_EQ(loose->toPlainText(), U("ção"));
    EXPECT_TRUE(dialogs.messages.isEmpty());

    ds.Edit();
    FocusTo(memo);
    Leave();
    EXPECT_EQ(ds.FieldByName("NOME")->Text(), U("Jose"));
    // A memo field is written back unchanged.
    memo->SetDataField(QStringLiteral("OBS"));
    EXPECT_EQ(memo->toPlainText(), U("observação"));
    FocusTo(memo);
    Leave();
    EXPECT_EQ(ds.FieldByName("OBS")->Text(), U("observação"));
}

TEST_F(DataAware, RichEditCleansItsTextAndPostWritesIt) {
    auto* rich = new TKWCustomDBRichEdit(&window);
    rich->SetPlainText(true);
    rich->SetDataSource(&src);
    rich->SetDataField(QStringLiteral("OBS"));
    EXPECT_EQ(rich->toPlainText(), U("observação"));
    Show();
    ds.Edit();
    FocusTo(rich);
    Leave();
    // The rich edit cleans the text it shows, even when it is bound to a memo field, whereas the
    // data-aware memo leaves such a field unchanged. The field takes the cleaned text when the
    // record is posted.
    EXPECT_EQ(rich->toPlainText(), U("observacao"));
    ds.Post();
    EXPECT_EQ(ds.FieldByName("OBS")->Text(), U("observacao"));
}

// A data set whose rows cannot be written.
class ReadOnlyDataSet : public MemoryDataSet {
protected:
    // Refuses changes for the whole data set, so a control bound to it cannot start editing even
    // if it is not read-only itself.
    bool InternalCanModify() const override { return false; }
};

// Leaving the rich edit while the record is only browsed: the control shows
// its cleaned text, the data set stays in browse state and moving on writes
// nothing, whether the control or the data set could take input or not.
TEST_F(DataAware, RichEditLeftWhileBrowsingWritesNothing) {
    ReadOnlyDataSet fixed;
    fixed.AddFieldDef(QStringLiteral("OBS"), FieldType::Memo);
    fixed.AppendRow({U("observação")});
    fixed.AppendRow({U("nada")});
    fixed.Open();
    DataSource fixedSrc;
    fixedSrc.SetDataSet(&fixed);

    struct Row {
        const char* name;
        MemoryDataSet* data;
        DataSource* source;
        bool readOnly;
    };
    const Row rows[] = {
        {"browsed", &ds, &src, false},
        {"read-only control", &ds, &src, true},
        {"data set not modifiable", &fixed, &fixedSrc, false},
    };
    Show();
    for (const Row& r : rows) {
        auto* rich = new TKWCustomDBRichEdit(&window);
        rich->SetPlainText(true);
        rich->SetReadOnly(r.readOnly);
        rich->SetDataSource(r.source);
        rich->SetDataField(QStringLiteral("OBS"));
        // The window is already on the screen, and a child added to a visible window stays hidden
        // until it is shown. A hidden widget could not take the focus.
        rich->show();
        r.data->First();
        FocusTo(rich);
        Leave();
        EXPECT_EQ(r.data->State(), DataSetState::Browse) << r.name;
        EXPECT_EQ(rich->toPlainText(), U("observacao")) << r.name;
        // Moving away and back would write any change still pending, so the unchanged field
        // afterwards proves that the cleaned text stayed in the control.
        r.data->Next();
        r.data->First();
        EXPECT_EQ(r.data->State(), DataSetState::Browse) << r.name;
        EXPECT_EQ(r.data->FieldByName("OBS")->Text(), U("observação")) << r.name;
        // Removed before the next row, so that no earlier control stays bound to the same source
        // and takes part in its moves.
        delete rich;
    }
    EXPECT_TRUE(dialogs.messages.isEmpty());

    // Being edited, a text without accents leaves the record unmodified.
    auto* rich = new TKWCustomDBRichEdit(&window);
    rich->SetPlainText(true);
    rich->SetDataSource(&src);
    rich->SetDataField(QStringLiteral("OBS"));
    rich->show();
    // Goes to the second record, whose "nada" has no accents, so cleaning changes nothing and the
    // record must not be marked as modified.
    ds.Next();
    ds.Edit();
    FocusTo(rich);
    Leave();
    EXPECT_FALSE(ds.Modified());
}

TEST_F(DataAware, BadInputIsReportedAndKeepsTheFocus) {
    auto* edit = new TKWCustomDBEdit(&window);
    edit->SetDataSource(&src);
    edit->SetDataField(QStringLiteral("QTD"));
    bool exited = false;
    edit->OnExit = [&](QObject*) { exited = true; };
    Show();
    FocusTo(edit);
    // The selection makes the typed letters replace the 1, so the control holds exactly "abc",
    // which is no integer.
    edit->selectAll();
    Type(edit, QStringLiteral("abc"));
    // The focus is moved by hand because FocusTo would fail here: the control is expected to take
    // the focus back.
    other->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].text.contains(QStringLiteral("abc")));
    // The failed conversion comes before the exit event, so OnExit must not run for a control that
    // was not really left.
    EXPECT_FALSE(exited);
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(ds.FieldByName("QTD")->Text(), QStringLiteral("1"));
}

}  // namespace
