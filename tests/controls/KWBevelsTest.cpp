/*
 * Checks the bevel controls and the labels that belong to them. A bevel's caption label and inner
 * label are siblings of the bevel, created under the same parent, so the tests follow them through
 * each change of the bevel: position, visibility, enabled state, new parent and destruction. The
 * data-aware bevel gets its inner text from a data set through a data source, and is expected to
 * follow it without being told to refresh. The edit control joins the tests on new parents and
 * plain text, where its caption label must behave the same way.
 */
#include "controls/KWCustomBevel.h"
#include "controls/KWDBCustomBevel.h"
#include "controls/KWEdit.h"
#include "platform/data/MemoryDataSet.h"
#include "tests/support/OneRowData.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPointer>
#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace kw::controls;
using namespace kw::platform::data;

// Turns accented literals in the source into QString without relying on the locale.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

TEST(KWCustomBevel, Defaults) {
    QWidget parent;
    // Created before the bevel, so it would normally lie beneath it. This makes the later check on
    // stacking order mean something.
    auto* first = new QWidget(&parent);
    auto* bevel = new TKWCustomBevel(&parent);
    bevel->setObjectName(QStringLiteral("KWBevel1"));
    EXPECT_EQ(bevel->size(), QSize(121, 21));
    EXPECT_EQ(bevel->Shape(), bsFrame);
    EXPECT_EQ(bevel->Style(), bsRaised);
    EXPECT_EQ(bevel->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(bevel->LabelPosition(), lpLeft);
    EXPECT_EQ(bevel->LabelSpacing(), 3);
    EXPECT_EQ(bevel->Alignment(), taLeftJustify);
    // Setting the object name filled both captions because they were empty; the outer one gets a
    // colon added.
    EXPECT_EQ(bevel->LabelCaption(), QStringLiteral("KWBevel1:"));
    EXPECT_EQ(bevel->Caption(), QStringLiteral("KWBevel1"));
    EXPECT_EQ(bevel->LabelInternal()->text(), QStringLiteral("KWBevel1"));
    EXPECT_EQ(bevel->BevelLabel()->objectName(), QStringLiteral("SubLabel"));
    // A bevel takes no focus, so its caption label has no control to pass focus to.
    EXPECT_EQ(bevel->BevelLabel()->FocusControl(), nullptr);
    EXPECT_EQ(bevel->BevelLabel()->parentWidget(), &parent);
    EXPECT_EQ(bevel->LabelInternal()->parentWidget(), &parent);
    // Caption label on the left, 3 pixels away.
    EXPECT_EQ(bevel->BevelLabel()->geometry().right() + 1 + 3, bevel->x());
    // Behind its siblings.
    EXPECT_LT(parent.children().indexOf(bevel), parent.children().indexOf(first));
    // Renaming keeps captions that are no longer empty.
    bevel->setObjectName(QStringLiteral("Other"));
    EXPECT_EQ(bevel->Caption(), QStringLiteral("KWBevel1"));
    EXPECT_EQ(bevel->LabelCaption(), QStringLiteral("KWBevel1:"));

    // Declared after parent, so it is destroyed first and leaves the parent's child list before
    // the parent deletes its children.
    TKWDBCustomBevel db(&parent);
    EXPECT_EQ(db.size(), QSize(121, 21));
    EXPECT_EQ(db.Shape(), bsBox);
    EXPECT_EQ(db.Style(), bsLowered);
    EXPECT_EQ(db.LabelPosition(), lpLeft);
}

TEST(KWCustomBevel, Geometry) {
    QWidget parent;
    TKWCustomBevel bevel(&parent);
    // Fixed label sizes keep the numbers below independent of the font.
    bevel.LabelInternal()->resize(50, 13);
    bevel.BevelLabel()->SetAutoSize(false);
    bevel.BevelLabel()->resize(40, 13);
    bevel.SetBounds(200, 40, 121, 21);
    // The inner label starts 5 pixels in, is 11 narrower than the bevel, and is centred
    // vertically: 200 + 5 = 205, 121 - 11 = 110, 40 + (21 - 13) / 2 = 44.
    EXPECT_EQ(bevel.LabelInternal()->geometry(), QRect(205, 44, 110, 13));
    // To the left of the bevel by its own width and the default spacing: 200 - 40 - 3 = 157.
    EXPECT_EQ(bevel.BevelLabel()->pos(), QPoint(157, 44));

    // Odd differences truncate toward zero; narrow bevels leave no width.
    bevel.LabelInternal()->resize(110, 16);
    bevel.SetBounds(10, 10, 8, 13);
    // (13 - 16) / 2 is -1 in C++, so the top is 9; rounding down would give 8. The width 8 - 11 is
    // negative and becomes 0.
    EXPECT_EQ(bevel.LabelInternal()->geometry(), QRect(15, 10 + (13 - 16) / 2, 0, 16));
    EXPECT_EQ(bevel.LabelInternal()->y(), 9);

    bevel.SetLabelPosition(lpAbove);
    bevel.SetLabelSpacing(0);
    bevel.SetBounds(200, 40, 121, 21);
    // Above, the label lines up with the bevel's left edge and ends at its top: 40 - 13 - 0 = 27.
    EXPECT_EQ(bevel.BevelLabel()->pos(), QPoint(200, 27));
}

TEST(KWCustomBevel, CaptionAlignmentVisibilityAndDestruction) {
    QWidget parent;
    auto* bevel = new TKWCustomBevel(&parent);
    bevel->SetCaption(QStringLiteral("  valor  "));
    EXPECT_EQ(bevel->LabelInternal()->text(), QStringLiteral("  valor  "));  // unchanged
    bevel->SetLabelCaption(QStringLiteral("Total"));
    EXPECT_EQ(bevel->LabelCaption(), QStringLiteral("Total:"));

    bevel->SetAlignment(taRightJustify);
    EXPECT_TRUE(bevel->LabelInternal()->alignment() & Qt::AlignRight);
    bevel->SetAlignment(taCenter);
    EXPECT_TRUE(bevel->LabelInternal()->alignment() & Qt::AlignHCenter);

    bevel->setVisible(false);
    EXPECT_FALSE(bevel->LabelVisible());
    // isHidden() is used because the parent is never shown, so isVisible() would be false in
    // either case.
    EXPECT_TRUE(bevel->LabelInternal()->isHidden());
    // The next setVisible(true) overrides this: the labels follow the bevel's own visibility and
    // do not remember an earlier choice.
    bevel->SetLabelVisible(false);
    bevel->setVisible(true);
    EXPECT_TRUE(bevel->LabelVisible());
    EXPECT_FALSE(bevel->LabelInternal()->isHidden());

    bevel->setEnabled(false);
    EXPECT_FALSE(bevel->BevelLabel()->isEnabled());

    // A label destroyed by someone else is forgotten.
    delete bevel->LabelInternal();
    EXPECT_EQ(bevel->LabelInternal(), nullptr);
    bevel->SetCaption(QStringLiteral("x"));
    bevel->SetAlignment(taLeftJustify);
    bevel->SetBounds(1, 1, 50, 50);
    EXPECT_EQ(bevel->Caption(), QStringLiteral("x"));

    // The label is a child of the parent, not of the bevel, so the bevel has to delete it.
    // QPointer becomes null when that happens.
    QPointer<QWidget> caption(bevel->BevelLabel());
    delete bevel;
    EXPECT_TRUE(caption.isNull());
}

// Moved into another shown window, a shown control or bevel is hidden by the
// toolkit until shown again; its labels go and come with it.
TEST(LabelledText, ReparentingAShownControlOrBevel) {
    struct Row {
        const char* name;
        std::function<QWidget*(QWidget*)> make;
        // Asked again after each step, so the checks use the labels the control has at that
        // moment.
        std::function<QList<QWidget*>(QWidget*)> labels;
    };
    const Row rows[] = {
        {"edit", [](QWidget* p) { return new TKWEdit(p); },
         [](QWidget* w) { return QList<QWidget*>{static_cast<TKWEdit*>(w)->EditLabel()}; }},
        {"bevel", [](QWidget* p) { return new TKWCustomBevel(p); },
         [](QWidget* w) {
             auto* b = static_cast<TKWCustomBevel*>(w);
             return QList<QWidget*>{b->BevelLabel(), b->LabelInternal()};
         }},
    };
    for (const Row& r : rows) {
        QWidget first, second;
        first.resize(300, 200);
        second.resize(300, 200);
        // Made before the window is shown, because showing a window shows its existing children,
        // while a child added later stays hidden until shown.
        QWidget* w = r.make(&first);
        first.show();
        second.show();
        ASSERT_TRUE(w->isVisible()) << r.name;
        for (QWidget* label : r.labels(w)) ASSERT_TRUE(label->isVisible()) << r.name;

        w->setParent(&second);
        for (QWidget* label : r.labels(w)) {
            EXPECT_EQ(label->parentWidget(), &second) << r.name;
            // Compared with the control's own state, so the test asks for agreement and does not
            // fix when the toolkit hides it.
            EXPECT_EQ(label->isVisible(), w->isVisible()) << r.name;
        }
        w->show();
        for (QWidget* label : r.labels(w)) EXPECT_TRUE(label->isVisible()) << r.name;
    }
}

TEST(KWDBCustomBevel, ShowsTheFieldOfTheCurrentRecord) {
    // The data set and the source are declared before the bevel, so they outlive it.
    MemoryDataSet ds;
    ds.AddFieldDef(QStringLiteral("FORNECEDOR"), FieldType::String, 60);
    ds.AddFieldDef(QStringLiteral("CODIGO"), FieldType::Integer);
    ds.AppendRow({U("Padaria São Jorge"), 17});
    ds.AppendRow({U("Mercado Bom Preço"), 42});
    DataSource src;
    src.SetDataSet(&ds);

    QWidget parent;
    TKWDBCustomBevel bevel(&parent);
    bevel.SetDataSource(&src);
    bevel.SetDataField(QStringLiteral("FORNECEDOR"));
    EXPECT_EQ(bevel.DataSource(), &src);
    EXPECT_EQ(bevel.DataField(), QStringLiteral("FORNECEDOR"));
    // The field name is set but the data set is closed, so there is no field object yet and the
    // text must be empty.
    EXPECT_EQ(bevel.Field(), nullptr);  // closed
    EXPECT_EQ(bevel.LabelInternal()->text(), QString());

    ds.Open();
    ASSERT_NE(bevel.Field(), nullptr);
    EXPECT_EQ(bevel.Field()->FieldName(), QStringLiteral("FORNECEDOR"));
    EXPECT_EQ(bevel.LabelInternal()->text(), U("Padaria São Jorge"));
    // Nothing is called on the bevel from here on until the field is changed: moves and edits
    // reach it through the data source.
    ds.Next();
    EXPECT_EQ(bevel.LabelInternal()->text(), U("Mercado Bom Preço"));
    ds.Edit();
    // The new text shows before the record is posted, and cancelling the edit brings the stored
    // value back.
    ds.FieldByName("FORNECEDOR")->SetText(QStringLiteral("Outro"));
    EXPECT_EQ(bevel.LabelInternal()->text(), QStringLiteral("Outro"));
    ds.Cancel();
    EXPECT_EQ(bevel.LabelInternal()->text(), U("Mercado Bom Preço"));
    // Changing the field reads the current record at once. The cursor is on the second row, so the
    // number is 42.
    bevel.SetDataField(QStringLiteral("CODIGO"));
    EXPECT_EQ(bevel.LabelInternal()->text(), QStringLiteral("42"));
    ds.Close();
    EXPECT_EQ(bevel.LabelInternal()->text(), QString());
}

// Captions and field values are shown as they are, markup included, and the
// caption labels are sized to that text.
TEST(LabelledText, ShownAsPlainText) {
    // The value holds both tags and an "&", which a label could take for markup or for a shortcut
    // mark.
    kw::test::OneRowData data(QStringLiteral("NOME"), U("<i>Loja</i> & Cia"));
    DataSource& src = data.src;

    QWidget parent;
    auto* edit = new TKWEdit(&parent);
    edit->SetLabelCaption(QStringLiteral("<b>Nome</b>"));
    auto* bevel = new TKWCustomBevel(&parent);
    bevel->SetLabelCaption(QStringLiteral("<b>Nome</b>"));
    bevel->SetCaption(QStringLiteral("<b>Nome</b>"));
    auto* db = new TKWDBCustomBevel(&parent);
    db->SetDataSource(&src);
    db->SetDataField(QStringLiteral("NOME"));

    struct Row {
        const char* name;
        QLabel* label;
        QString shown;
    };
    const Row rows[] = {
        {"edit's caption label", edit->EditLabel(), QStringLiteral("<b>Nome</b>:")},
        {"bevel's caption label", bevel->BevelLabel(), QStringLiteral("<b>Nome</b>:")},
        {"bevel's inner label", bevel->LabelInternal(), QStringLiteral("<b>Nome</b>")},
        {"data-aware bevel's inner label", db->LabelInternal(), U("<i>Loja</i> & Cia")},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.label->text(), r.shown) << r.name;
        // Qt's default format guesses from the content whether a text is markup, so plain text has
        // to be set explicitly.
        EXPECT_EQ(r.label->textFormat(), Qt::PlainText) << r.name;
        // Drawn as markup, the text would need only the width of its words.
        EXPECT_GE(r.label->sizeHint().width(), QFontMetrics(r.label->font()).horizontalAdvance(r.shown)) << r.name;
    }
    // Only the caption labels size themselves to their text; the width of an inner label follows
    // its bevel.
    for (TKWBoundLabel* label : {edit->EditLabel(), bevel->BevelLabel()})
        EXPECT_GE(label->width(), label->sizeHint().width());
}

}  // namespace
