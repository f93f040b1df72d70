#include "app/uPrincipal.h"
#include "platform/errors/Errors.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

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
    TKWFtpPlus ftp;
    QString out = QString::fromUtf8(text);
    return out.replace(',', ftp.FormataTamanho(1536).at(1));
}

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
        QRect geometry;  // relative to the parent; empty: not checked
        const char* text;
    };
    const Row rows[] = {
        {"Panel1", {0, 0, 588, 141}, nullptr},
        {"lstArquivos", {0, 0, 588, 141}, nullptr},
        {"SpdBtnAdicionarArquivo", {8, 148, 130, 32}, "Adicionar arquivo"},
        {"Label1", {}, "Total de arquivos:"},
        {"Label3", {291, 148, 98, 13}, "xxxxxxxxxxxxxxxxxxxxx"},
        {"Label2", {}, "Tamanho total:"},
        {"Label4", {291, 167, 98, 13}, "xxxxxxxxxxxxxxxxxxxxx"},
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
        auto* widget = w.findChild<QWidget*>(QLatin1String(r.name));
        ASSERT_NE(widget, nullptr) << r.name;
        if (!r.geometry.isEmpty()) {
            EXPECT_EQ(widget->geometry(), r.geometry) << r.name;
        }
        if (!r.text) continue;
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
    EXPECT_EQ(w.Label1->geometry().top(), 148);
    EXPECT_EQ(w.Label2->geometry().top(), 167);
    EXPECT_TRUE(w.Label1->font().bold());

    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Kwentra - transmissão de arquivos"));
    EXPECT_EQ(w.size(), QSize(588, 335 - 25));  // outer height 335 while the proxy box is unchecked
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(w.lstArquivos->selectionMode(), QAbstractItemView::SingleSelection);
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
        EXPECT_EQ(edit->EditLabel()->geometry().bottom() + 1 + 3, 34);
    }
    EXPECT_FALSE(w.chkHabilitaProxy->isChecked());
    EXPECT_EQ(w.ProgressBarEnvio->value(), 0);
    EXPECT_EQ(w.ProgressBarEnvio->maximum(), 100);
    EXPECT_FALSE(w.tmrEnvio->isActive());
    EXPECT_EQ(w.tmrEnvio->interval(), 500);
    EXPECT_EQ(w.aExcluir->text(), "Excluir");
    EXPECT_EQ(w.PopupMenu1->actions().value(0), w.aExcluir);
    EXPECT_EQ(w.dlgOpenPrincipal->Options().title, "Selecione o arquivo");
    EXPECT_EQ(w.dlgOpenPrincipal->Options().filter, "Todos os Arquivos|*.*");
    EXPECT_TRUE(w.dlgOpenPrincipal->Options().multiSelect);

    // The status bar follows the bottom edge when the outer height changes.
    w.SetHeight(335);
    EXPECT_EQ(w.Height(), 335);
    EXPECT_EQ(w.StatusBar1->geometry(), QRect(0, 335 - 25 - 18, 588, 18));
    w.SetHeight(408);
    EXPECT_EQ(w.StatusBar1->geometry(), QRect(0, 365, 588, 18));
}

TEST_F(Principal, TextSettersFrameTheirTexts) {
    TfrmPrincipal w;
    w.AtualizaStatusCompactacao("a");
    w.AtualizaStatusEnvio("b");
    w.AtualizaTotalCompactacao("c");
    w.AtualizaTotalEnvio("");
    EXPECT_EQ(w.LabelCompactacao->text(), "Arquivo: a.");
    EXPECT_EQ(w.LabelStatusEnvio->text(), "Arquivo: b.");
    EXPECT_EQ(w.LabelArquivoCompactacao->text(), "Total: c.");
    EXPECT_EQ(w.LabelTotalEnvio->text(), "Total: .");
    EXPECT_EQ(w.StatusCompactacao(), "a");
    EXPECT_EQ(w.TotalEnvio(), "");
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
    w.SpdBtnAdicionarArquivo->click();
    ASSERT_EQ(w.lstArquivos->count(), 2);
    EXPECT_EQ(w.lstArquivos->item(0)->text(), a);
    EXPECT_EQ(w.Label3->text(), "2");
    EXPECT_EQ(w.Label4->text(), Sized("1,60 Kb"));

    w.Label4->setText("stale");
    w.SpdBtnAdicionarArquivo->click();
    EXPECT_EQ(w.lstArquivos->count(), 2);
    EXPECT_EQ(w.Label4->text(), Sized("1,60 Kb"));

    w.SpdBtnAdicionarArquivo->click();
    ASSERT_EQ(w.lstArquivos->count(), 3);
    EXPECT_EQ(w.lstArquivos->item(2)->text(), upperA);
    delete w.lstArquivos->takeItem(2);
    w.AtualizaTotais();

    // Cancelled dialog: nothing changes, totals untouched.
    w.Label4->setText("stale");
    w.SpdBtnAdicionarArquivo->click();
    EXPECT_EQ(w.Label4->text(), "stale");
    EXPECT_TRUE(dialogs.messages.isEmpty());

    // "Excluir" only while an entry is selected.
    w.lstArquivos->clearSelection();
    EXPECT_FALSE(w.aExcluir->isEnabled());
    w.lstArquivos->setCurrentRow(0);
    EXPECT_TRUE(w.aExcluir->isEnabled());
    w.aExcluir->trigger();
    ASSERT_EQ(w.lstArquivos->count(), 1);
    EXPECT_EQ(w.lstArquivos->item(0)->text(), b);
    EXPECT_EQ(w.Label4->text(), "100 bytes");
    w.lstArquivos->setCurrentRow(0);
    w.aExcluir->trigger();
    EXPECT_EQ(w.Label3->text(), "0");
    EXPECT_EQ(w.Label4->text(), "0 bytes");
    EXPECT_FALSE(w.aExcluir->isEnabled());
}

// A file whose name an older Windows program wrote in Windows-1252: the
// dialog spells it with U+FFFD, and the file on disk is what is listed.
TEST_F(Principal, AFileNamedInWindows1252IsListedFromTheDialog) {
    const QByteArray raw = QFile::encodeName(work.path()) + "/relat\xF3rio.txt";
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, QByteArray(300, 'r').constData(), 300), 300);
    ::close(fd);
    TfrmPrincipal w;
    dialogs.openAnswers = {{work.file(QStringLiteral("relat%1rio.txt").arg(QChar(QChar::ReplacementCharacter)))}};
    w.SpdBtnAdicionarArquivo->click();
    EXPECT_TRUE(dialogs.MessageTexts().isEmpty()) << dialogs.MessageTexts().join('\n').toStdString();
    ASSERT_EQ(w.lstArquivos->count(), 1);
    // The byte kept as U+DC00 + byte (platform/fs/PathBytes.h).
    EXPECT_EQ(w.lstArquivos->item(0)->text(), work.file(QStringLiteral("relat%1rio.txt").arg(QChar(0xDCF3))));
    EXPECT_EQ(w.Label4->text(), "300 bytes");
    ::unlink(raw.constData());
}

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

TEST_F(Principal, MissingFileRaisesAnIoErrorShownByTheHandler) {
    const QString a = work.write("a.txt", "12345");
    const QString gone = work.write("gone.txt", "x");
    const QString c = work.write("c.txt", "123");
    TfrmPrincipal w;
    dialogs.openAnswers = {{a, gone}, {c}};
    w.SpdBtnAdicionarArquivo->click();
    ASSERT_EQ(w.Label4->text(), "6 bytes");
    QFile::remove(gone);
    w.SpdBtnAdicionarArquivo->click();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].text.contains("gone.txt")) << dialogs.messages[0].text.toStdString();
    EXPECT_EQ(w.lstArquivos->count(), 3);       // the entries stay listed
    EXPECT_EQ(w.Label3->text(), "3");           // the count is already updated
    EXPECT_EQ(w.Label4->text(), "6 bytes");     // the size keeps its text
}

TEST_F(Principal, PipesSocketsAndDevicesAreRefusedNotWaitedOn) {
    const QString a = work.write("a.txt", "12345");
    const QString fifo = work.file("fila");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    TfrmPrincipal w;
    dialogs.openAnswers = {{a, fifo, QStringLiteral("/dev/zero")}};
    w.SpdBtnAdicionarArquivo->click();  // would wait for a writer for ever if the pipe were opened
    ASSERT_EQ(w.lstArquivos->count(), 1);
    EXPECT_EQ(w.Label4->text(), "5 bytes");
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].text.contains(fifo)) << dialogs.messages[0].text.toStdString();
    EXPECT_TRUE(dialogs.messages[0].text.contains("/dev/zero")) << dialogs.messages[0].text.toStdString();

    // Listed as a file, replaced by a pipe afterwards: measuring refuses it.
    QFile::remove(a);
    ASSERT_EQ(::mkfifo(QFile::encodeName(a).constData(), 0600), 0);
    EXPECT_THROW(w.TamanhoDosArquivos(), kw::EInOutError);
}

TEST_F(Principal, SendButtonKeepsItsPictureAfterASend) {
    TfrmPrincipal w;
    ASSERT_FALSE(w.SpdBtnEnviarArquivo->icon().isNull());
    w.HabilitaControles(false);
    w.HabilitaControles(true);
    EXPECT_FALSE(w.SpdBtnEnviarArquivo->icon().isNull());
}

TEST_F(Principal, TotalsOverTwoGibibytesAreNotWrapped) {
    const QString big = work.file("sparse.bin");
    const QString small = work.write("small.bin", QByteArray(10, 's'));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(2147483648LL));  // sparse
    }
    TfrmPrincipal w;
    dialogs.openAnswers = {{big, small}};
    w.SpdBtnAdicionarArquivo->click();
    EXPECT_EQ(w.TamanhoDosArquivos(), 2147483658LL);
    EXPECT_EQ(w.TamanhoTotalDosArquivos(), 2147483658LL);
    EXPECT_EQ(w.Label4->text(), Sized("2147,48 Mb"));
}

TEST_F(Principal, UnattendedStartShowsVersionAndResetTotals) {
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
    const QString out = QStringLiteral(KW_BINARY_DIR "/principal.png");
    EXPECT_TRUE(w.grab().save(out));
    EXPECT_GT(QFileInfo(out).size(), 1000);
}

}  // namespace
