// The window's side of a send, driven offscreen against a real FTP server
// (and, for the customer identity, a real Firebird server): what it asks,
// lists and shows. The send itself is tested as a component in
// tests/send/EnvioTest.cpp.
#include "app/uPrincipal.h"
#include "db/ProgramFolder.h"
#include "tests/platform/ZipCheck.h"
#include "tests/support/DeadPort.h"
#include "tests/support/FirebirdConnection.h"
#include "tests/support/FirebirdProfile.h"
#include "tests/support/FtpFixture.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SendClocks.h"
#include "tests/support/TempDir.h"
#include "tests/support/UploadEndpoint.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

using kw::test::FtpFixture;
using kw::test::ScriptedDialogs;
using kw::test::TempDir;
using kw::test::Tree;
using kw::test::WorkingDir;

QString U(const char* s) { return QString::fromUtf8(s); }

// Starts a send as the button does and waits for its end (a send that waits
// for the start-up check starts after it); the result code, -1 when no send
// ended.
int Envia(TfrmPrincipal& w) {
    QSignalSpy fim(&w, &TfrmPrincipal::EnvioTerminado);
    w.aEnviar->trigger();
    if (w.lstArquivos->count() == 0) return -1;
    if (fim.isEmpty() && !fim.wait(180000)) return -1;
    return fim.at(0).at(0).toInt();
}

// The archive's clock of each send the window starts from now on: ten
// seconds after the one before, so that each send has a name of its own.
void AjustaRelogio(TfrmPrincipal& w) {
    auto clocks = std::make_shared<kw::test::SendClocks>(QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0)), 10);
    w.AjustaPedido = [clocks](TPedidoDeEnvio& p) { p.relogio = clocks->Next(); };
}

class Envio : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(program.file("bin"));
        QDir().mkpath(tmp.file("Temp"));
        kw::db::SetProgramFolder(program.file("bin/"));
        for (int i = 0; i < 3; ++i) {
            QByteArray text;
            for (int l = 0; l < 2000 + i * 3000; ++l) text += "linha " + QByteArray::number(l * (i + 1)) + " do arquivo\n";
            files << work.write(QStringLiteral("dados%1.txt").arg(i), text);
        }
        files << work.write("foto.jpg", kw::test::RandomBytes(300000, 1));
    }
    void TearDown() override { kw::db::SetProgramFolder(QString()); }

    // The endpoint file beside the program; the window reads it when made.
    void WriteEndpoint(const FtpFixture& ftp) const {
        ASSERT_FALSE(kw::test::WriteUploadEndpoint(program.file("bin"), ftp).isEmpty());
    }
    void List(TfrmPrincipal& w) const {
        for (const QString& f : files) w.lstArquivos->addItem(f);
    }
    QStringList LocalParts() const {
        QStringList left =
            QDir(tmp.file("Temp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        left.removeIf([](const QString& name) { return name.startsWith("kwftp-"); });
        return left;
    }

    TempDir work, program, tmp, check;
    // The sends and the fixtures keep their files in tmp's Temp folder.
    kw::test::ScopedEnv tmpDir{"TMPDIR", tmp.file("Temp")};
    WorkingDir cwd{work.path()};
    ScriptedDialogs dialogs;
    QStringList files;
};

TEST_F(Envio, EmptyListShowsOnlyTheWarning) {
    TfrmPrincipal w;
    EXPECT_EQ(Envia(w), -1);
    EXPECT_FALSE(w.EnviandoArquivos());
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].text, U("Não existem arquivos para enviar, por favor selecione-os !"));
    EXPECT_EQ(dialogs.messages[0].title, "Warning");
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: Aguardando indicação."));
    EXPECT_EQ(w.LabelCompactacao->text(), U("Arquivo: Aguardando indicação."));
}

// What the window shows once a whole send went up.
TEST_F(Envio, AWholeSendLeavesTheLabelsAndBarsAtTheEnd) {
    FtpFixture ftp;
    WriteEndpoint(ftp);
    TfrmPrincipal w;
    List(w);
    ASSERT_EQ(Envia(w), kEnvioOk);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join("; ").toStdString();
    const QStringList remote = Tree(ftp.root());
    ASSERT_GT(remote.size(), 1);
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: O arquivo foi enviado com sucesso."));
    EXPECT_EQ(w.LabelTotalEnvio->text(), QStringLiteral("Total: %1 de %1.").arg(remote.size()));
    EXPECT_EQ(w.StatusBarPanel->text(), "");
    EXPECT_EQ(w.ProgressBarCompactacao->value(), 1);
    EXPECT_EQ(w.ProgressBarEnvio->value(), w.ProgressBarEnvio->maximum());
    EXPECT_EQ(w.lstArquivos->count(), files.size());
    EXPECT_TRUE(w.SpdBtnEnviarArquivo->isEnabled());
    EXPECT_TRUE(w.SpdBtnAdicionarArquivo->isEnabled());
    EXPECT_TRUE(w.lstArquivos->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(w.Erro());
    EXPECT_TRUE(LocalParts().isEmpty()) << LocalParts().join(' ').toStdString();
    w.show();
    EXPECT_TRUE(w.grab().save(QStringLiteral(KW_BINARY_DIR "/principal-enviado.png")));
}

// A file whose name an older Windows program wrote in Windows-1252, picked in
// the dialog (which spells the name with U+FFFD): the file on disk is listed,
// sent, and the receiver sees its name as it reads.
TEST_F(Envio, AFileNamedInWindows1252PickedInTheDialogIsSent) {
    FtpFixture ftp;
    WriteEndpoint(ftp);
    const QByteArray raw = QFile::encodeName(work.path()) + "/relat\xF3rio.txt";
    const QByteArray content = "escrito por um programa antigo";
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::close(fd);
    TfrmPrincipal w;
    dialogs.openAnswers = {{work.file(QStringLiteral("relat%1rio.txt").arg(QChar(QChar::ReplacementCharacter)))}};
    w.SpdBtnAdicionarArquivo->click();
    ASSERT_EQ(w.lstArquivos->count(), 1);
    const int codigo = Envia(w);
    // The temporary folder's clean-up cannot see names that are not UTF-8.
    ::unlink(raw.constData());
    EXPECT_EQ(codigo, kEnvioOk);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join("; ").toStdString();
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: O arquivo foi enviado com sucesso."));
    const QStringList remote = Tree(ftp.root());
    ASSERT_EQ(remote.size(), 1);
    kw::test::VerifyArchive({ftp.path(remote[0])}, {{U("relatório.txt"), check.write("original", content)}},
                            check.path());
}

// --- With the customer's database --------------------------------------------

class EnvioComBanco : public Envio {
protected:
    void SetUp() override {
        Envio::SetUp();
        kw::test::WriteFirebirdProfile(program.file("bin"));
    }
    static void Empresa(const QString& fornecedor, int codigo) { kw::test::WriteCustomerRow(fornecedor, codigo); }
};

// The window's first send reads the identity; the window keeps it, and its
// later sends go under it without reading it again.
TEST_F(EnvioComBanco, TheIdentityReadByTheFirstSendIsKeptForTheNext) {
    Empresa("Hospital Santa Clara", 123);
    FtpFixture ftp;
    WriteEndpoint(ftp);
    TfrmPrincipal w;
    AjustaRelogio(w);
    EXPECT_EQ(w.CodigoCliente(), "");
    w.lstArquivos->addItem(files[0]);
    ASSERT_EQ(Envia(w), kEnvioOk);
    EXPECT_EQ(w.CodigoCliente(), "0123");
    EXPECT_EQ(w.NomeCliente(), "hospitalsantaclara");
    Empresa("Outro Nome", 9);
    ASSERT_EQ(Envia(w), kEnvioOk);
    EXPECT_EQ(w.CodigoCliente(), "0123");
    EXPECT_EQ(w.NomeCliente(), "hospitalsantaclara");
    EXPECT_EQ(Tree(ftp.root()), QStringList({"0123/20240305/0123-100000-hospitalsantaclara.zip",
                                             "0123/20240305/0123-100010-hospitalsantaclara.zip"}));
}

// The send's error comes as one box, and the controls come back.
TEST_F(EnvioComBanco, DatabaseDownWhileNamingShowsTheErrorAndRestoresControls) {
    // The window starts without a profile (its start-up check touches no
    // database); the profile that names an unreachable server comes before
    // the send.
    QFile::remove(program.file("bin/connections.ini"));
    FtpFixture ftp;
    WriteEndpoint(ftp);
    TfrmPrincipal w;
    QCoreApplication::processEvents();  // the start-up check runs once the event loop does
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.StatusBarPanel->text() != U("Verificando atualização..."); }, 30000));
    ASSERT_TRUE(dialogs.messages.isEmpty());
    const quint16 dead = kw::test::DeadPort();
    ASSERT_NE(dead, 0);
    kw::test::WriteDeadDatabaseProfile(program.file("bin"), dead);
    List(w);
    EXPECT_EQ(Envia(w), kEnvioComErro);
    ASSERT_EQ(dialogs.messages.size(), 1) << dialogs.MessageTexts().join("; ").toStdString();
    EXPECT_FALSE(dialogs.messages[0].text.isEmpty());
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: Aguardando indicação."));
    EXPECT_TRUE(w.StatusBarPanel->text().startsWith(U("Banco de dados do cliente indisponível: ")))
        << w.StatusBarPanel->text().toStdString();
    EXPECT_TRUE(w.SpdBtnEnviarArquivo->isEnabled());
    EXPECT_TRUE(w.lstArquivos->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(Tree(ftp.root()).isEmpty());
}

}  // namespace
