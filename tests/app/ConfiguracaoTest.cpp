// The proxy settings file and the hand-over list read by the unattended run,
// with the window driven offscreen (nothing here reaches a server).
#include "app/uPrincipal.h"
#include "db/ProgramFolder.h"
#include "platform/dataprotect/DataProtect.h"
#include "platform/fs/PathBytes.h"
#include "platform/inifile/IniFile.h"
#include "tests/support/DeadPort.h"
#include "tests/support/FirebirdProfile.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QStatusBar>
#include <QStringEncoder>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using kw::platform::IniFile;
using kw::test::ReadAll;
using kw::test::ScopedEnv;
using kw::test::ScriptedDialogs;
using kw::test::TempDir;
using kw::test::WorkingDir;

QString U(const char* s) { return QString::fromUtf8(s); }

// Gives the permission bits without the file type: a regular file's 0100600 & 0777 is 0600. A path
// that cannot be read gives -1, which equals no expected mode, so a missing file fails the
// comparison.
int Mode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Gives each test a settings folder and a working folder of its own. Tests put bytes in place with
// EscreveArquivo, build a TfrmPrincipal, then look at its widgets, at the file and at the messages
// caught in dialogs. The window reads its settings while it is constructed, so a test must write
// the file first.
class Configuracao : public ::testing::Test {
protected:
    QString Arquivo() const { return config.file("kwentra/kwUpload.kws.cnf"); }
    // A new reader for each call, so a check after a click does not depend on what an earlier
    // reader held.
    IniFile Ini() const { return IniFile(Arquivo()); }
    QStringList Chaves() const { return Ini().ReadSection("proxy"); }
    QString Valor(const char* key) const { return Ini().ReadString("proxy", key, "<none>"); }
    // Writes the bytes as given, past the window, so that a test can set up malformed files and
    // later compare them byte for byte.
    void EscreveArquivo(const QByteArray& text) const {
        QDir().mkpath(config.file("kwentra"));
        config.write("kwentra/kwUpload.kws.cnf", text);
    }

    // The folders must be declared before xdg and cwd: members are initialised in declaration
    // order, and both take their path from these. Destruction runs the other way, so the folders
    // outlive the two that point at them.
    TempDir config, work;
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.path()};
    WorkingDir cwd{work.path()};
    ScriptedDialogs dialogs;
};

// Loading only reads: a first start writes no settings file (nor folder).
TEST_F(Configuracao, FirstStartWritesNothingAndCutsTheWindow) {
    TfrmPrincipal w;
    EXPECT_FALSE(w.chkHabilitaProxy->isChecked());
    // The window is 335 high with the proxy fields cut off and 408 with them shown; the other
    // tests read the proxy state from these two heights.
    EXPECT_EQ(w.Height(), 335);
    // QRect::bottom() is top + height - 1, so equality with height() - 1 means that the bar ends
    // on the window's last row.
    EXPECT_EQ(w.StatusBar1->geometry().bottom(), w.height() - 1);
    EXPECT_TRUE(w.KWEdtHOST->Text().isEmpty());
    EXPECT_TRUE(w.KWEdtPASSWORD->Text().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(config.file("kwentra")));
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join("; ").toStdString();
}

TEST_F(Configuracao, TheBoxStoresOnlyEnabledAndSetsTheHeight) {
    TfrmPrincipal w;
    w.KWEdtHOST->SetText("proxy:3128");
    w.KWEdtUSERNAME->SetText("ana");
    w.KWEdtPASSWORD->SetText("segredo");

    w.chkHabilitaProxy->click();
    EXPECT_EQ(w.Height(), 408);
    // The top is 408 - 25 - 18 = 365, which puts the bar's end at 383, 25 short of Height(). With
    // the proxy off the same sum gives 292.
    EXPECT_EQ(w.StatusBar1->geometry(), QRect(0, 408 - 25 - 18, 588, 18));
    // The three edits hold text by now, yet one key is stored: ticking the box must not save what
    // a person has typed but not yet confirmed with the save button.
    EXPECT_EQ(Chaves(), QStringList{"enabled"});
    EXPECT_EQ(Valor("enabled"), "1");
    // The first write makes the folder and the file for their owner only.
    EXPECT_EQ(Mode(Arquivo()), 0600);
    EXPECT_EQ(Mode(config.file("kwentra")), 0700);
    // Ticking the box protects no password, so no key file is due yet; the test of a full save
    // expects it.
    EXPECT_FALSE(QFile::exists(config.file("kwentra/kwentra.key")));

    w.chkHabilitaProxy->click();
    EXPECT_EQ(w.Height(), 335);
    EXPECT_EQ(w.StatusBar1->geometry(), QRect(0, 335 - 25 - 18, 588, 18));
    EXPECT_EQ(Valor("enabled"), "0");
    // The texts stay in the edits.
    EXPECT_EQ(w.KWEdtHOST->Text(), "proxy:3128");

    // Set by the program, the box runs the same handler.
    w.chkHabilitaProxy->setChecked(true);
    // setChecked() emits toggled() but not clicked(), so a handler tied to clicked() would leave
    // the height at 335 here.
    EXPECT_EQ(w.Height(), 408);
    EXPECT_EQ(Valor("enabled"), "1");
    EXPECT_EQ(Chaves(), QStringList{"enabled"});
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(Configuracao, SaveStoresAllFourAndTheNextStartLoadsThem) {
    // Blanks at both ends show the trimming on the way through, while the blank inside, the
    // accents and the # must survive it.
    const QString senha = U("  s3nh@ çã #1 ");
    {
        TfrmPrincipal w;
        w.chkHabilitaProxy->setChecked(true);
        w.KWEdtHOST->SetText("  proxy.local:3128 ");
        w.KWEdtUSERNAME->SetText(" ana ");
        w.KWEdtPASSWORD->SetText(senha);
        w.SpdBtn1->click();
        EXPECT_EQ(w.Height(), 408);
    }
    EXPECT_EQ(Chaves(), (QStringList{"enabled", "address-port", "user", "password"}));
    // The text searched for below is plain ASCII, with the same bytes in UTF-8 and in
    // Windows-1252, so a password stored in the clear would be found in either encoding.
    const QByteArray raw = ReadAll(Arquivo());
    // Never in the clear.
    EXPECT_FALSE(raw.contains("s3nh@")) << raw.toStdString();
    // The prefix marks a protected value. Text without it is loaded as a clear password, as the
    // test of older files shows.
    EXPECT_TRUE(Valor("password").startsWith("kwdp1:"));
    EXPECT_EQ(Mode(Arquivo()), 0600);
    EXPECT_EQ(Mode(config.file("kwentra/kwentra.key")), 0600);

    TfrmPrincipal again;
    EXPECT_TRUE(again.chkHabilitaProxy->isChecked());
    EXPECT_EQ(again.Height(), 408);
    EXPECT_EQ(again.KWEdtHOST->Text(), "proxy.local:3128");
    EXPECT_EQ(again.KWEdtUSERNAME->Text(), "ana");
    EXPECT_EQ(again.KWEdtPASSWORD->Text(), senha.trimmed());
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join("; ").toStdString();

    // An empty password is stored empty.
    again.KWEdtPASSWORD->SetText("");
    again.SpdBtn1->click();
    EXPECT_EQ(Valor("password"), "");
}

// The value must be a whole integer, in decimal or in hexadecimal written as 0x or $, with blanks
// around it allowed: "$A" is 10 and turns the proxy on. "yes" and "1.5" do not parse as integers
// and count as off, like a missing key.
TEST_F(Configuracao, EnabledIsAnyNonZeroInteger) {
    const struct {
        const char* value;  // nullptr: key missing
        bool checked;
    } rows[] = {{"1", true},    {"2", true},  {"0x1", true},  {"$A", true}, {"-1", true}, {" 7 ", true},
                {"0", false},   {"yes", false}, {"", false},  {"0x0", false}, {"1.5", false}, {nullptr, false}};
    for (const auto& r : rows) {
        const QByteArray text =
            r.value ? QByteArray("[proxy]\nenabled=") + r.value + "\nuser=u\n" : QByteArray("[proxy]\nuser=u\n");
        EscreveArquivo(text);
        TfrmPrincipal w;
        EXPECT_EQ(w.chkHabilitaProxy->isChecked(), r.checked) << (r.value ? r.value : "(missing)");
        EXPECT_EQ(w.Height(), r.checked ? 408 : 335) << (r.value ? r.value : "(missing)");
        // Not written back at start-up.
        EXPECT_EQ(ReadAll(Arquivo()), text);
    }
}

TEST_F(Configuracao, OlderClearPasswordsLoadAndForeignOnesLoadEmpty) {
    // Its key file lies in the working folder, apart from the one in the settings folder, so what
    // it protects has the right form but cannot be opened with the window's key.
    kw::platform::dataprotect::DataProtector outro(work.file("outro/kwentra.key"));
    const struct {
        QString stored;
        QString loaded;
        const char* what;
    } rows[] = {
        {"antiga", "antiga", "clear value of an older file"},
        {"  com brancos  ", "com brancos", "clear value with blanks"},
        {outro.Protect("de outro"), "", "protected for another user"},
        {"kwdp1:###", "", "damaged protected value"},
    };
    for (const auto& r : rows) {
        EscreveArquivo("[proxy]\nenabled=0\npassword=" + r.stored.toUtf8() + "\n");
        TfrmPrincipal w;
        EXPECT_EQ(w.KWEdtPASSWORD->Text(), r.loaded) << r.what;
    }
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join("; ").toStdString();

    // A lost key: the saved password loads empty; the other values stay.
    {
        TfrmPrincipal w;
        w.KWEdtUSERNAME->SetText("ana");
        w.KWEdtPASSWORD->SetText("segredo");
        w.SpdBtn1->click();
    }
    // The protected text is still in the settings file; what goes is the key that opens it. The
    // assertion also proves that the save had made a key, without which the checks below would
    // show nothing.
    ASSERT_TRUE(QFile::remove(config.file("kwentra/kwentra.key")));
    TfrmPrincipal w;
    EXPECT_EQ(w.KWEdtPASSWORD->Text(), "");
    EXPECT_EQ(w.KWEdtUSERNAME->Text(), "ana");
}

// Settings that cannot be understood must neither stop the start nor be replaced: the file has to
// stay as it was. The last sample has valid keys but no [proxy] line above them, so its enabled=1
// must not count.
TEST_F(Configuracao, GarbageSettingsGiveDefaults) {
    QByteArray garbage;
    // A fixed sequence, so a failure can be repeated. 7919 % 256 is 239, an odd step, so each run
    // of 256 bytes holds every byte value once, nulls and line ends included.
    for (int i = 0; i < 4096; ++i) garbage += char((i * 7919) % 256);
    const QByteArray files[] = {garbage, "[proxy\nenabled\n=1\n[[x]]\0\0\xff\xfe", "enabled=1\npassword=abc\n"};
    for (const QByteArray& f : files) {
        EscreveArquivo(f);
        TfrmPrincipal w;
        EXPECT_FALSE(w.chkHabilitaProxy->isChecked());
        EXPECT_EQ(w.Height(), 335);
        EXPECT_EQ(ReadAll(Arquivo()), f);
    }
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join("; ").toStdString();
}

// Settings that cannot be written cost only the writes a person asks for:
// the start (an unattended run too) reads them and goes on.
TEST_F(Configuracao, UnwritableSettingsRaiseTheIniErrorOnlyWhenWritten) {
    // A file where the settings folder belongs: nothing can be written there.
    config.write("kwentra", "not a folder");
    const QString expected = QStringLiteral("Unable to write to %1").arg(Arquivo());

    // A list in the working folder when the window is built is what makes the start an unattended
    // one and arms tmrEnvio.
    work.write("kwupload.lst.cnf", "");
    TfrmPrincipal w;
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join("; ").toStdString();
    EXPECT_EQ(w.Height(), 335);
    // The unattended run was prepared.
    EXPECT_TRUE(w.tmrEnvio->isActive());
    // Stopped before it can fire, so that the clicks below are tested without an unattended run
    // starting in between.
    w.tmrEnvio->stop();

    w.chkHabilitaProxy->click();
    // An assertion rather than an expectation, since the next line indexes the list.
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].text, expected);
    // The window still follows the box although the write failed.
    EXPECT_EQ(w.Height(), 408);

    w.KWEdtPASSWORD->SetText("segredo");
    w.SpdBtn1->click();
    ASSERT_EQ(dialogs.messages.size(), 2);
    // The message about the failed write must not repeat the password that was being saved.
    EXPECT_FALSE(dialogs.messages[1].text.contains("segredo"));
}

// --- The hand-over list -----------------------------------------------------------

TEST(ListaDeEnvio, EncodingsAndLineEnds) {
    TempDir dir;
    const QString a = U("/dados/relatório ação.txt"), b = U("/dados/€ café"), c = "C:\\x\\y.txt";
    // Holds \r\n, \n and a lone \r as line ends, with empty lines among them. Empty lines are
    // dropped, but a line's own blanks are kept because they can be part of a file name.
    const QString text = a + "\r\n" + b + "\n\n" + c + "\r" + "  blanks kept  " + "\r\n\r\n";
    const QStringList expected{a, b, c, "  blanks kept  "};
    // The encoder writes no byte order mark by default, so the rows add theirs by hand. The
    // conversion to QByteArray has to happen in this expression: the encoder's result is lazy and
    // refers to the temporary encoder.
    auto encoded = [&](QStringConverter::Encoding e) { return QByteArray(QStringEncoder(e)(text)); };
    const struct {
        const char* what;
        QByteArray bytes;
        // The lines as DisplayPath shows them. Windows-1252 leaves byte 0x81 undefined; it is
        // expected as U+0081, while 0x93 and 0x94 become curly quotes.
        QStringList lines;
    } rows[] = {
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + encoded(QStringConverter::Utf8), expected},
        {"UTF-8 without BOM", encoded(QStringConverter::Utf8), expected},
        {"UTF-16 LE", "\xFF\xFE" + encoded(QStringConverter::Utf16LE), expected},
        {"UTF-16 BE", "\xFE\xFF" + encoded(QStringConverter::Utf16BE), expected},
        {"Windows-1252", QByteArray("/dados/relat\xf3rio a\xe7\xe3o.txt\r\n/dados/\x80 caf\xe9\n\x93q\x94\x81"),
         {a, b, U("“q”\u0081")}},
        // One line in each: neither decoding may spoil the other's line.
        {"UTF-8 and Windows-1252 lines mixed", QByteArray("/dados/relat\xf3rio a\xe7\xe3o.txt\r\n") + b.toUtf8() + "\r\n",
         {a, b}},
        {"no final line end", "one\ntwo", {"one", "two"}},
        {"only line ends", "\r\n\n\r\r\n", {}},
        {"empty", "", {}},
        {"BOM only", "\xFF\xFE", {}},
    };
    for (const auto& r : rows) {
        const QString file = dir.write("lista", r.bytes);
        // Lines as they read; a line that is not UTF-8 keeps its bytes, so
        // that it names the file those bytes name (PathBytes.h).
        const QStringList lines = TfrmPrincipal::LeListaDeEnvio(file);
        QStringList shown;
        for (const QString& line : lines) shown << kw::platform::fs::DisplayPath(line);
        EXPECT_EQ(shown, r.lines) << r.what;
        // The byte check is for the two rows that begin with the Windows-1252 path. In the UTF-8
        // rows the ó is C3 B3, so they do not match.
        if (!r.bytes.startsWith("/dados/relat\xf3rio")) continue;
        ASSERT_FALSE(lines.isEmpty()) << r.what;
        EXPECT_EQ(kw::platform::fs::EncodePath(lines[0]), QByteArray("/dados/relat\xf3rio a\xe7\xe3o.txt")) << r.what;
    }
}

// The window shown and active, so that it takes keys and focus.
void Ativa(TfrmPrincipal& w) {
    w.show();
    w.activateWindow();
    // focusWidget() is null while the window is inactive, and the Tab walk sends its keys there. A
    // failed assertion leaves just this helper; the calling test goes on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // The start-up check (on the send's thread) is over.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.StatusBarPanel->text() != QString::fromUtf8("Verificando atualização..."); }, 30000));
}

// The widgets that Tab reaches from the file list, once round the window.
QList<QWidget*> OrdemDoTab(TfrmPrincipal& w) {
    w.lstArquivos->setFocus();
    QList<QWidget*> order;
    // The limit of 20 ends the walk should focus circle among other widgets and not come back to
    // the list.
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        // Coming back to the list closes the round, so the list itself is not in the result.
        if (!focused || focused == w.lstArquivos) break;
        order << focused;
    }
    return order;
}

TEST_F(Configuracao, TabSkipsTheProxyFieldsWhileTheyAreCutOff) {
    TfrmPrincipal w;
    Ativa(w);
    auto inProxyGroup = [&w](const QList<QWidget*>& order) {
        QStringList names;
        for (QWidget* widget : order)
            if (w.GroupBxProxy->isAncestorOf(widget)) names << widget->objectName();
        return names;
    };
    QList<QWidget*> off = OrdemDoTab(w);
    // Finding the box shows that the walk really moved through the window, so the empty result
    // below does not come from a walk that stalled.
    EXPECT_TRUE(off.contains(w.chkHabilitaProxy));
    EXPECT_EQ(inProxyGroup(off), QStringList()) << "reached while the proxy is off";

    QTest::keyClick(w.chkHabilitaProxy, Qt::Key_Space);
    ASSERT_TRUE(w.chkHabilitaProxy->isChecked());
    EXPECT_EQ(inProxyGroup(OrdemDoTab(w)), (QStringList{"KWEdtHOST", "KWEdtUSERNAME", "KWEdtPASSWORD", "SpdBtn1"}));

    // Switched off again, because fields that have been reachable once must leave the Tab order
    // too, not just those of a fresh window.
    QTest::keyClick(w.chkHabilitaProxy, Qt::Key_Space);
    ASSERT_FALSE(w.chkHabilitaProxy->isChecked());
    EXPECT_EQ(inProxyGroup(OrdemDoTab(w)), QStringList());
}

TEST_F(Configuracao, EnterOnSaveStoresTheSettingsAndTheStatusBarConfirms) {
    TfrmPrincipal w;
    Ativa(w);
    w.chkHabilitaProxy->setChecked(true);
    w.KWEdtHOST->SetText("proxy.local:3128");
    w.KWEdtUSERNAME->SetText("ana");
    w.SpdBtn1->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), w.SpdBtn1);
    // Empty beforehand, so the text found after the key press comes from the save and not from the
    // start-up check.
    EXPECT_TRUE(w.StatusBarPanel->text().isEmpty());
    QTest::keyClick(w.SpdBtn1, Qt::Key_Return);
    EXPECT_EQ(Valor("address-port"), "proxy.local:3128");
    EXPECT_EQ(Valor("user"), "ana");
    EXPECT_EQ(w.StatusBarPanel->text(), U("Configuração salva"));
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join("; ").toStdString();
}

TEST_F(Configuracao, TheProxyCannotBeChangedWhileASendRuns) {
    const QString arquivo = work.write("dados.txt", QByteArray(5000, 'd'));
    TfrmPrincipal w;
    w.chkHabilitaProxy->setChecked(true);
    w.lstArquivos->addItem(arquivo);
    // Looked at from the event loop while the send runs (it has no endpoint
    // here, so it ends at the connection).
    QList<bool> duringTheSend;
    // Queued before the send is triggered and run when the event loop next turns. Had it not run,
    // the list would stay empty and differ from the five values expected below.
    QTimer::singleShot(0, &w, [&] {
        duringTheSend = {w.chkHabilitaProxy->isEnabled(), w.KWEdtHOST->isEnabled(), w.KWEdtUSERNAME->isEnabled(),
                         w.KWEdtPASSWORD->isEnabled(), w.SpdBtn1->isEnabled()};
    });
    w.aEnviar->trigger();
    // The send button coming back is taken as the end of the send; the wait also turns the event
    // loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.SpdBtnEnviarArquivo->isEnabled(); }, 30000));
    EXPECT_EQ(duringTheSend, QList<bool>({false, false, false, false, false}));
    EXPECT_TRUE(w.chkHabilitaProxy->isEnabled());
    EXPECT_TRUE(w.KWEdtHOST->isEnabled());
    EXPECT_TRUE(w.SpdBtn1->isEnabled());
}

// Adds the unattended run to the settings fixture. A test writes kwupload.lst.cnf into the working
// folder, builds the window, which arms the timer on finding the list, and passes it to Executa;
// the list's new name and CodigoDeSaida() then tell how the run went.
class Automatico : public Configuracao {
protected:
    // The window of an unattended start, its timer fired by hand.
    void Executa(TfrmPrincipal& w) {
        ASSERT_TRUE(w.tmrEnvio->isActive());
        w.tmrEnvioTimer(w.tmrEnvio);
        // The handler has to stop its timer, or a second run would start while the first is
        // sending.
        EXPECT_FALSE(w.tmrEnvio->isActive());
        // The send runs on a thread of its own; the run ends with it.
        QElapsedTimer clock;
        // Waits at most 60 seconds, so a send that hangs fails the check after the loop instead of
        // blocking the test program.
        clock.start();
        while (w.EnviandoArquivos() && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        EXPECT_FALSE(w.EnviandoArquivos());
    }
    QStringList Renomeadas() const {
        // Matches the list under its own name as well as with a suffix. QDir::System brings in
        // pipes, which QDir::Files alone leaves out and which one test puts in the list's place.
        return QDir(work.path()).entryList({"kwupload.lst.cnf*"}, QDir::Files | QDir::System);
    }
    bool Renomeada() const {
        const QStringList r = Renomeadas();
        // Expects exactly one file, with date and time appended, such as
        // kwupload.lst.cnf20250131-093005. The bare name, or a second file beside the renamed one,
        // fails.
        return r.size() == 1 && QRegularExpression("^kwupload\\.lst\\.cnf\\d{8}-\\d{6}$").match(r[0]).hasMatch();
    }
};

TEST_F(Automatico, ListsWithNothingToSendEndWithStatusFour) {
    // The one real file here. Two rows name it with something added, a null and more text or
    // blanks around it, and neither may end up sending it.
    const QString existing = work.write("existe.txt", "abc");
    QDir().mkpath(work.file("pasta"));
    QByteArray binary;
    // The unsigned product wraps, which is well defined, so the bytes look random but are the same
    // in each run.
    for (int i = 0; i < 3000; ++i) binary += char((i * 2654435761u) >> 11);
    QByteArray huge;
    for (int i = 0; i < 100000; ++i) huge += work.file(QStringLiteral("falta/%1.txt").arg(i)).toUtf8() + "\r\n";
    const struct {
        const char* what;
        QByteArray bytes;
    } rows[] = {
        {"empty", ""},
        {"blank lines", "\r\n\n\r"},
        {"all missing", "/nao/existe.txt\n" + work.file("falta.txt").toUtf8() + "\n"},
        {"a folder", work.file("pasta").toUtf8() + "\n" + work.file("pasta/").toUtf8()},
        {"binary", binary},
        {"a file name cut by a null", existing.toUtf8() + QByteArray("\0junk\n", 6)},
        {"with blanks around", " " + existing.toUtf8() + " \n"},
        {"100000 missing paths", huge},
    };
    for (const auto& r : rows) {
        // Renamed lists of the previous row must go first, as Renomeada accepts a single file.
        for (const QString& old : Renomeadas()) QFile::remove(work.file(old));
        work.write("kwupload.lst.cnf", r.bytes);
        TfrmPrincipal w;
        Executa(w);
        EXPECT_EQ(w.lstArquivos->count(), 0) << r.what;
        EXPECT_TRUE(Renomeada()) << r.what << ": " << Renomeadas().join(' ').toStdString();
        EXPECT_TRUE(w.isMinimized()) << r.what;
        EXPECT_EQ(w.CodigoDeSaida(), TfrmPrincipal::kSaidaNadaAEnviar) << r.what;
        EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: Aguardando indicação.")) << r.what;
    }
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join("; ").toStdString();
}

TEST_F(Automatico, UnreadableListIsShownAndKeptAndNothingIsSent) {
    // A pipe in the list's place: reading it would wait for a writer forever.
    work.write("kwupload.lst.cnf", "");
    // Built while the list is still an ordinary file; the pipe takes its place afterwards, so the
    // handler is what meets it.
    TfrmPrincipal w;
    ASSERT_TRUE(QFile::remove(work.file("kwupload.lst.cnf")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(work.file("kwupload.lst.cnf")).constData(), 0600), 0);
    // Called through RunGuarded instead of Executa, with the failure expected as a single message
    // box.
    kw::platform::ui::RunGuarded([&] { w.tmrEnvioTimer(w.tmrEnvio); });
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].text.contains("kwupload.lst.cnf")) << dialogs.messages[0].text.toStdString();
    // A list that could not be read keeps its name: the date suffix is for lists that were taken
    // up.
    EXPECT_EQ(Renomeadas(), QStringList{"kwupload.lst.cnf"});
    EXPECT_EQ(w.lstArquivos->count(), 0);
    EXPECT_EQ(w.CodigoDeSaida(), TfrmPrincipal::kSaidaNadaAEnviar);
}

TEST_F(Automatico, ListGoneBeforeTheTimerFires) {
    // The inner write returns the path of a.txt, which becomes the list's one line.
    work.write("kwupload.lst.cnf", work.write("a.txt", "abc").toUtf8());
    TfrmPrincipal w;
    ASSERT_TRUE(QFile::remove(work.file("kwupload.lst.cnf")));
    Executa(w);
    EXPECT_TRUE(Renomeadas().isEmpty());
    EXPECT_EQ(w.lstArquivos->count(), 0);
    // Unlike an empty list, a list that has vanished leaves the window as it was.
    EXPECT_FALSE(w.isMinimized());
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(Automatico, AnErrorThatEscapesTheSendEndsTheRunWithOne) {
    // The customer's database is named but down: naming the archive raises.
    TempDir program;
    // This setting belongs to the whole process and points into a folder that is deleted with the
    // test, so it is cleared at the end for the tests that follow.
    kw::db::SetProgramFolder(program.path() + "/");
    kw::test::WriteDeadDatabaseProfile(program.path(), kw::test::DeadPort());
    work.write("kwupload.lst.cnf", work.write("a.txt", "abc").toUtf8() + "\n");
    {
        TfrmPrincipal w;
        Executa(w);
        EXPECT_EQ(w.lstArquivos->count(), 1);
        // The list is renamed even though the send fails, so the same list is not picked up again
        // by the next start.
        EXPECT_TRUE(Renomeada());
        EXPECT_FALSE(dialogs.messages.isEmpty());
        // The box closes by itself in a real run; the run reports a failed send.
        EXPECT_EQ(w.CodigoDeSaida(), 1);
    }
    kw::db::SetProgramFolder(QString());
}

TEST_F(Automatico, InteractiveStartExitsWithZero) {
    TfrmPrincipal w;
    // With no list in the working folder the timer stays idle and the program waits for a person.
    EXPECT_FALSE(w.tmrEnvio->isActive());
    EXPECT_EQ(w.CodigoDeSaida(), 0);
}

}  // namespace
