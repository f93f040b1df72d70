// The send end to end against a real FTP server (and, for the customer
// identity, a real Firebird server), with the window driven offscreen.
#include "app/uPrincipal.h"
#include "db/ProgramFolder.h"
#include "tests/platform/ZipCheck.h"
#include "tests/support/FirebirdConnection.h"
#include "tests/support/FirebirdProfile.h"
#include "tests/support/FtpFixture.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QDirIterator>
#include <QFile>
#include <QTime>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QRandomGenerator>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QToolButton>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kw::test::FtpFixture;
using kw::test::FtpServerOptions;
using kw::test::Tree;
using kw::test::ScriptedDialogs;
using kw::test::TempDir;
using kw::test::WorkingDir;

QString U(const char* s) { return QString::fromUtf8(s); }

// Starts a send as the button does and waits for its end: the send runs on a
// thread of its own while the window goes on.
void Envia(TfrmPrincipal& w) {
    QSignalSpy fim(&w, &TfrmPrincipal::EnvioTerminado);
    w.aEnviar->trigger();
    if (!w.EnviandoArquivos()) return;
    ASSERT_TRUE(fim.wait(180000)) << "the send did not end";
}

// Runs f on the window's thread after what the send handed over so far.
template <class F>
void AfterHandedOver(TfrmPrincipal& w, F f) {
    QMetaObject::invokeMethod(&w, f, Qt::QueuedConnection);
}


int RunTool(const QString& program, const QStringList& args, const QString& cwd = {}, QString* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!cwd.isEmpty()) p.setWorkingDirectory(cwd);
    p.start(program, args);
    p.waitForFinished(120000);
    if (output) *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

class Envio : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(program.file("bin"));
        QDir().mkpath(tmp.file("Temp"));
        kw::db::SetProgramFolder(program.file("bin/"));
        oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.file("Temp").toLocal8Bit());
        for (int i = 0; i < 3; ++i) {
            QByteArray text;
            for (int l = 0; l < 2000 + i * 3000; ++l) text += "linha " + QByteArray::number(l * (i + 1)) + " do arquivo\n";
            files << work.write(QStringLiteral("dados%1.txt").arg(i), text);
        }
        QByteArray noise(300000, '\0');
        for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
        files << work.write("foto.jpg", noise);
    }
    void TearDown() override {
        kw::db::SetProgramFolder(QString());
        qputenv("TMPDIR", oldTmp);
    }

    void WriteEndpoint(const FtpFixture& ftp) const {
        QFile f(program.file("bin/kwUpload.ftp.cnf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[ftp]\nhost=127.0.0.1\nport=%1\nuser=%2\npassword=%3\npassive=1\n")
                    .arg(ftp.port())
                    .arg(ftp.user(), ftp.password())
                    .toUtf8());
    }

    void List(TfrmPrincipal& w) const {
        for (const QString& f : files) w.lstArquivos->addItem(f);
    }

    // Whatever a send left in the temporary folder (files and folders; the
    // FTP fixture keeps its root there too).
    QStringList LocalParts() const {
        QStringList left =
            QDir(tmp.file("Temp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        left.removeIf([](const QString& name) { return name.startsWith("kwftp-"); });
        return left;
    }

    TempDir work, program, tmp;
    WorkingDir cwd{work.path()};
    ScriptedDialogs dialogs;
    QStringList files;
    QByteArray oldTmp;
};

TEST(Identidade, LimpaNomeAndCodeFormat) {
    const struct {
        const char* in;
        const char* out;
    } nomes[] = {
        {"Hospital Santa Clara Ltda.", "HospitalSantaClaraLtda."},
        {"São José", "SoJos"},
        {"  A-B/C,D&E\t\n", "ABCDE"},
        {"Æßø ÇÃ -/", ""},
        {"Clínica 24h. ", "Clnica24h."},
        {"", ""},
    };
    for (const auto& n : nomes) EXPECT_EQ(LimpaNome(U(n.in)), U(n.out)) << n.in;

    const struct {
        std::int32_t code;
        const char* text;
    } codigos[] = {{5, "0005"}, {123, "0123"}, {12345, "12345"}, {0, "0000"}, {-5, "-0005"}, {-12345, "-12345"}};
    for (const auto& c : codigos) EXPECT_EQ(FormataCodigoCliente(c.code), U(c.text)) << c.code;
}

TEST(Identidade, TemporaryFolderFallsBackToTmp) {
    const QByteArray old = qgetenv("TMPDIR");
    for (const char* value : {"", "/no/such/folder/kw", "/etc/hostname"}) {
        qputenv("TMPDIR", value);
        EXPECT_EQ(PastaTemporaria(), "/tmp/") << value;
    }
    TempDir dir;
    qputenv("TMPDIR", (dir.path() + "/").toLocal8Bit());
    EXPECT_EQ(PastaTemporaria(), dir.path() + "/");
    qputenv("TMPDIR", old);
}

TEST_F(Envio, WithoutAProfileTheFallbacksNameTheArchive) {
    TfrmPrincipal w;
    const QString path = w.NomeDoArquivoCompactado();
    EXPECT_TRUE(path.startsWith(tmp.file("Temp") + "/")) << path.toStdString();
    EXPECT_TRUE(QRegularExpression("^0000-\\d{6}-desconhecido\\.zip$").match(QFileInfo(path).fileName()).hasMatch())
        << path.toStdString();
}

TEST_F(Envio, EmptyListShowsOnlyTheWarning) {
    TfrmPrincipal w;
    Envia(w);
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].text, U("Não existem arquivos para enviar, por favor selecione-os !"));
    EXPECT_EQ(dialogs.messages[0].title, "Warning");
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: Aguardando indicação."));
    EXPECT_EQ(w.LabelCompactacao->text(), U("Arquivo: Aguardando indicação."));
}

TEST_F(Envio, SendsIntoNewAndExistingFoldersAndCleansUp) {
    FtpFixture ftp;
    WriteEndpoint(ftp);
    TfrmPrincipal w;
    List(w);
    Envia(w);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join("; ").toStdString();
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: O arquivo foi enviado com sucesso."));
    EXPECT_EQ(w.StatusBarPanel->text(), "");
    EXPECT_TRUE(LocalParts().isEmpty()) << LocalParts().join(' ').toStdString();
    EXPECT_EQ(w.lstArquivos->count(), files.size());
    EXPECT_TRUE(w.SpdBtnEnviarArquivo->isEnabled());
    EXPECT_TRUE(w.lstArquivos->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(w.ProgressBarCompactacao->value(), 1);
    EXPECT_EQ(w.ProgressBarEnvio->value(), w.ProgressBarEnvio->maximum());

    // code/day/parts on the server's disk.
    const QString day = QDate::currentDate().toString("yyyyMMdd");
    const QStringList remote = Tree(ftp.root());
    ASSERT_FALSE(remote.isEmpty());
    QString zipName;
    for (const QString& r : remote) {
        EXPECT_TRUE(r.startsWith("0000/" + day + "/0000-")) << r.toStdString();
        if (r.endsWith(".zip")) zipName = r;
    }
    ASSERT_FALSE(zipName.isEmpty());
    EXPECT_GT(remote.size(), 1);  // split into parts
    EXPECT_EQ(w.LabelTotalEnvio->text(), QStringLiteral("Total: %1 de %1.").arg(remote.size()));

    // The received set is readable by 7-Zip and Info-ZIP, byte for byte.
    QString out;
    EXPECT_EQ(RunTool("7z", {"t", ftp.path(zipName)}, {}, &out), 0) << out.toStdString();
    TempDir check;
    ASSERT_EQ(RunTool("zip", {"-s", "0", ftp.path(zipName), "--out", check.file("single.zip")}, {}, &out), 0)
        << out.toStdString();
    ASSERT_EQ(RunTool("unzip", {"-q", check.file("single.zip"), "-d", check.file("x")}, {}, &out), 0) << out.toStdString();
    for (const QString& f : files) {
        QFile a(f), b(check.file("x/" + QFileInfo(f).fileName()));
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly)) << f.toStdString();
        EXPECT_EQ(a.readAll(), b.readAll()) << f.toStdString();
    }

    // A second send the same day goes into the existing folders without error.
    QTest::qWait(1100);
    Envia(w);
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: O arquivo foi enviado com sucesso."));
    EXPECT_EQ(w.StatusBarPanel->text(), "");
    EXPECT_GT(Tree(ftp.root()).size(), remote.size());

    w.show();
    EXPECT_TRUE(w.grab().save(QStringLiteral(KW_BINARY_DIR "/principal-enviado.png")));
}

TEST_F(Envio, RefusedUploadGivesCodeOneAndStillCleansUp) {
    FtpFixture ftp(FtpServerOptions().withFault("refuse:STOR"));
    WriteEndpoint(ftp);
    TfrmPrincipal w;
    List(w);
    Envia(w);
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: O arquivo não pode ser enviado."));
    EXPECT_FALSE(w.StatusBarPanel->text().isEmpty());
    EXPECT_TRUE(LocalParts().isEmpty());
    EXPECT_TRUE(w.Erro());
}

TEST_F(Envio, DroppedUploadIsNeverReportedAsSent) {
    // Every upload is cut off and nothing of it kept, so that no retry can
    // take it up; the retries come quickly.
    FtpFixture ftp(FtpServerOptions().withFault("drop-stor:20000").withFault("discard-partial"));
    WriteEndpoint(ftp);
    {
        QFile f(program.file("bin/kwUpload.ftp.cnf"));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("retry-waits=0.05\n");
    }
    TfrmPrincipal w;
    List(w);
    Envia(w);
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: O arquivo não pode ser enviado."));
}

TEST_F(Envio, NoConnectionGivesCodeThreeAndLeavesNoPartBehind) {
    // A port where nobody listens.
    FtpServerOptions closed;
    quint16 port = 0;
    {
        FtpFixture gone;
        port = gone.port();
        QFile f(program.file("bin/kwUpload.ftp.cnf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[ftp]\nhost=127.0.0.1\nport=%1\nuser=u\npassword=p\n").arg(port).toUtf8());
    }
    TfrmPrincipal w;
    List(w);
    // The sending line as each connection event leaves it (the events fire on
    // the send's thread; the window shows them on its own, in order).
    QStringList seen;
    auto* ftp = w.KWFtpPlus1;
    ftp->SetAntesDeConectar([&, f = ftp->AntesDeConectar()](QObject* s) {
        f(s);
        AfterHandedOver(w, [&] { seen << w.LabelStatusEnvio->text(); });
    });
    ftp->SetDepoisDeConectar([&, f = ftp->DepoisDeConectar()](QObject* s, bool c) {
        f(s, c);
        AfterHandedOver(w, [&] { seen << w.LabelStatusEnvio->text(); });
    });
    ftp->SetAntesDeDesconectar([&, f = ftp->AntesDeDesconectar()](QObject* s) {
        f(s);
        AfterHandedOver(w, [&] { seen << w.LabelStatusEnvio->text(); });
    });
    ftp->SetDepoisDeDesconectar([&, f = ftp->DepoisDeDesconectar()](QObject* s) {
        f(s);
        AfterHandedOver(w, [&] { seen << w.LabelStatusEnvio->text(); });
    });
    Envia(w);
    seen << w.LabelStatusEnvio->text();
    EXPECT_EQ(seen, QStringList({U("Arquivo: Aguarde ... Estabelecendo conexão."),
                                 U("Arquivo: Aguarde... processando os arquivos."),
                                 U("Arquivo: Executando a desconexão."), U("Arquivo: Obrigado, processo terminado."),
                                 U("Arquivo: Não esta conectado com a Kwentra.")}));
    EXPECT_FALSE(w.StatusBarPanel->text().isEmpty());
    // The originals are untouched: no copy of them stays behind.
    EXPECT_TRUE(LocalParts().isEmpty()) << LocalParts().join(' ').toStdString();
    EXPECT_TRUE(w.SpdBtnAdicionarArquivo->isEnabled());
}

// A refused connection shows what happened after the fixed text; the proxy,
// typed with its credentials in the address, goes into the log without them.
TEST_F(Envio, AFailedConnectionShowsItsReasonAndNoProxyCredentials) {
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", tmp.file("state").toLocal8Bit());
    FtpFixture refusing(FtpServerOptions().withFault("login"));
    kw::test::HttpProxyFixture proxy;
    WriteEndpoint(refusing);
    {
        TfrmPrincipal w;
        List(w);
        w.chkHabilitaProxy->setChecked(true);
        w.KWEdtHOST->setText(QStringLiteral("http://ana:senha1@%1").arg(proxy.address()));
        Envia(w);
        EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: Não esta conectado com a Kwentra."));
        EXPECT_TRUE(w.StatusBarPanel->text().startsWith(
            U("Não conectado no endereco '127.0.0.1'. O servidor recusou o usuário ou a senha (530")))
            << w.StatusBarPanel->text().toStdString();
    }
    QFile f(tmp.file("state/kwentra/kwupload.log"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(f.readAll());
    qputenv("XDG_STATE_HOME", oldState);
    EXPECT_TRUE(log.contains(QStringLiteral("pelo proxy http://%1").arg(proxy.address()))) << log.toStdString();
    EXPECT_TRUE(log.contains(U("o servidor recusou o usuário ou a senha (530"))) << log.toStdString();
    EXPECT_FALSE(log.contains("senha1")) << log.toStdString();
    EXPECT_FALSE(log.contains("ana:")) << log.toStdString();
}

TEST_F(Envio, MissingEndpointSettingsSayWhatIsMissing) {
    const struct {
        const char* content;  // nullptr: no file
        const char* mentions;
    } cases[] = {
        {nullptr, "kwUpload.ftp.cnf"},
        {"[ftp]\nhost=127.0.0.1\nuser=u\n", "password"},
        {"[ftp]\nuser=u\npassword=p\n", "host"},
    };
    for (const auto& c : cases) {
        QFile::remove(program.file("bin/kwUpload.ftp.cnf"));
        if (c.content) program.write("bin/kwUpload.ftp.cnf", c.content);
        TfrmPrincipal w;
        List(w);
        Envia(w);
        EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: Não esta conectado com a Kwentra.")) << c.mentions;
        EXPECT_TRUE(w.StatusBarPanel->text().contains(c.mentions)) << w.StatusBarPanel->text().toStdString();
        EXPECT_TRUE(LocalParts().isEmpty()) << LocalParts().join(' ').toStdString();
    }
}

TEST_F(Envio, VanishedFileFailsTheCompression) {
    FtpFixture ftp;
    WriteEndpoint(ftp);
    TfrmPrincipal w;
    List(w);
    w.AtualizaStatusEnvio("antes");
    QFile::remove(files[1]);
    Envia(w);
    EXPECT_EQ(w.LabelCompactacao->text(), U("Arquivo: Ocorreram erros durante a compactação do arquivo."));
    // The sending group tells it too, and nothing of before stays there.
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: Envio não realizado."));
    EXPECT_TRUE(Tree(ftp.root()).isEmpty());
    EXPECT_TRUE(w.SpdBtnEnviarArquivo->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(Envio, AFileReplacedByAPipeFailsTheCompressionWithoutWaiting) {
    FtpFixture ftp;
    WriteEndpoint(ftp);
    TfrmPrincipal w;
    List(w);
    // Listed as a file, a pipe by the time the send packs it: opening it for
    // reading would wait for a writer for ever.
    QFile::remove(files[2]);
    ASSERT_EQ(::mkfifo(QFile::encodeName(files[2]).constData(), 0600), 0);
    Envia(w);
    EXPECT_EQ(w.LabelCompactacao->text(), U("Arquivo: Ocorreram erros durante a compactação do arquivo."));
    EXPECT_TRUE(Tree(ftp.root()).isEmpty());
    EXPECT_TRUE(LocalParts().isEmpty()) << LocalParts().join(' ').toStdString();
}

TEST_F(Envio, NothingGoesUpOutsideTheCustomerAndDayFolders) {
    // Folders that can be neither created nor entered: the parts must not
    // land in the login folder instead.
    FtpFixture ftp(FtpServerOptions().withFault("refuse:MKD,CWD"));
    WriteEndpoint(ftp);
    TfrmPrincipal w;
    List(w);
    Envia(w);
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: O arquivo não pode ser enviado."));
    EXPECT_TRUE(w.StatusBarPanel->text().contains("0000")) << w.StatusBarPanel->text().toStdString();
    EXPECT_TRUE(Tree(ftp.root()).isEmpty()) << Tree(ftp.root()).join(' ').toStdString();
    EXPECT_TRUE(LocalParts().isEmpty()) << LocalParts().join(' ').toStdString();
}

TEST_F(Envio, ANameTakenOnTheServerIsNeverReplaced) {
    FtpFixture ftp;
    WriteEndpoint(ftp);
    // Another send of this customer already holds every name of the next
    // few seconds.
    const QString day = QDate::currentDate().toString("yyyyMMdd");
    QDir().mkpath(ftp.path("0000/" + day));
    const QTime now = QTime::currentTime();
    QStringList taken;
    for (int s = 0; s < 4; ++s) {
        const QString name = "0000/" + day + "/0000-" + now.addSecs(s).toString("HHmmss") + "-desconhecido.zip";
        QFile f(ftp.path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("outro envio");
        taken << name;
    }
    TfrmPrincipal w;
    List(w);
    Envia(w);
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: O arquivo foi enviado com sucesso."));
    for (const QString& name : taken) {
        QFile f(ftp.path(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(f.readAll(), "outro envio") << name.toStdString();
    }
    QStringList ours;
    for (const QString& r : Tree(ftp.root()))
        if (!taken.contains(r)) ours << r;
    ASSERT_FALSE(ours.isEmpty());
    for (const QString& r : ours)
        EXPECT_TRUE(QRegularExpression("^0000/\\d{8}/0000-\\d{6}-desconhecido\\.(zip|z\\d\\d)$").match(r).hasMatch())
            << r.toStdString();
    EXPECT_TRUE(LocalParts().isEmpty());
}

// --- Parts that go up while the next ones are packed ------------------------------

// Random bytes (nothing for deflate to gain: the parts stay as large).
QByteArray Noise(qsizetype n, quint32 seed) {
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator g(seed);
    g.fillRange(reinterpret_cast<quint32*>(b.data()), n / 4);
    return b;
}

// Counts, on a thread of its own while a send runs, the parts in the run's
// folder under the temporary folder, and keeps the most seen at once.
class PartWatcher {
public:
    explicit PartWatcher(QString tmp) : tmp_(std::move(tmp)), thread_([this] { Watch(); }) {}
    ~PartWatcher() { Stop(); }
    int Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return most_;
    }

private:
    void Watch() {
        while (!stop_) {
            int n = 0;
            for (const QString& run : QDir(tmp_).entryList({"kwupload-*"}, QDir::Dirs | QDir::NoDotAndDotDot))
                n += int(QDir(tmp_ + "/" + run).entryList({"*.z*"}, QDir::Files).size());
            most_ = std::max(most_.load(), n);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    QString tmp_;
    std::atomic<bool> stop_{false};
    std::atomic<int> most_{0};
    std::thread thread_;
};

TEST_F(Envio, PartsGoUpWhileTheNextArePackedAndTheArchiveComesLast) {
    // A slow link: the packing runs ahead of the upload and must wait.
    FtpFixture ftp(FtpServerOptions().withFault("link:1500000"));
    WriteEndpoint(ftp);
    TfrmPrincipal w;
    const QString big = work.write("grande.bin", Noise(3 * 1024 * 1024, 3));
    w.lstArquivos->addItem(big);
    w.lstArquivos->addItem(files[0]);
    PartWatcher watcher(tmp.file("Temp"));
    Envia(w);
    const int most = watcher.Stop();
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: O arquivo foi enviado com sucesso."));
    EXPECT_LE(most, 3) << "parts waiting in the temporary folder";
    EXPECT_GE(most, 1);
    EXPECT_TRUE(LocalParts().isEmpty()) << LocalParts().join(' ').toStdString();

    // The received set: every ".zNN" first, in order, the ".zip" last.
    QStringList parts;
    QString zip;
    for (const QString& r : Tree(ftp.root())) {
        EXPECT_FALSE(r.endsWith(".part")) << r.toStdString();
        if (r.endsWith(".zip")) zip = ftp.path(r);
        else parts << ftp.path(r);
    }
    ASSERT_FALSE(zip.isEmpty());
    ASSERT_GE(parts.size(), 10);
    parts.sort();
    const QStringList set = parts + QStringList{zip};
    kw::test::VerifyArchive(set, {{"grande.bin", big}, {QFileInfo(files[0]).fileName(), files[0]}}, work.path());
    // Uploaded ".z01", ".z02", ... in order, the ".zip" after all of them.
    const QStringList log = ftp.logLines();
    QStringList stored;
    int lastPart = -1, firstZip = -1;
    for (int i = 0; i < log.size(); ++i) {
        if (!log[i].startsWith("STOR ")) continue;
        if (!log[i].contains(".zip")) {
            stored << log[i];
            lastPart = i;
        } else if (firstZip < 0) {
            firstZip = i;
        }
    }
    QStringList sorted = stored;
    sorted.sort();
    EXPECT_EQ(stored, sorted);
    ASSERT_GE(firstZip, 0);
    EXPECT_GT(firstZip, lastPart) << log.join('\n').toStdString();
}

TEST_F(Envio, AFileThatVanishesWhilePartsAreUpLeavesNothingOfTheSend) {
    FtpFixture ftp(FtpServerOptions().withFault("link:1500000"));
    WriteEndpoint(ftp);
    TfrmPrincipal w;
    const QString big = work.write("grande.bin", Noise(3 * 1024 * 1024, 4));
    const QString later = work.write("depois.txt", "o segundo arquivo");
    w.lstArquivos->addItem(big);
    w.lstArquivos->addItem(later);
    // The first part is on its way: the packing is still on the first file,
    // and the second goes.
    auto* component = w.KWFtpPlus1;
    component->SetDuranteOUpLoad([&, f = component->DuranteOUpLoad()](QObject* s, QString n, std::int32_t t,
                                                                       std::int32_t size, std::int32_t i,
                                                                       std::int32_t total) {
        if (i == 2) QFile::remove(later);
        f(s, n, t, size, i, total);
    });
    Envia(w);
    EXPECT_EQ(w.LabelCompactacao->text(), U("Arquivo: Ocorreram erros durante a compactação do arquivo."));
    // A failed packing, never a failed upload: the part in the upload's hands
    // stays until it is sent, then everything the send put up goes.
    EXPECT_TRUE(w.StatusBarPanel->text().contains(later)) << w.StatusBarPanel->text().toStdString();
    EXPECT_TRUE(Tree(ftp.root()).isEmpty()) << Tree(ftp.root()).join(' ').toStdString();
    EXPECT_TRUE(LocalParts().isEmpty()) << LocalParts().join(' ').toStdString();
    EXPECT_TRUE(w.SpdBtnEnviarArquivo->isEnabled());
}

TEST_F(Envio, NoConnectionStopsThePackingAtOnce) {
    quint16 port = 0;
    {
        FtpFixture gone;
        port = gone.port();
    }
    program.write("bin/kwUpload.ftp.cnf",
                  QStringLiteral("[ftp]\nhost=127.0.0.1\nport=%1\nuser=u\npassword=p\n").arg(port).toUtf8());
    TfrmPrincipal w;
    const qsizetype size = 48 * 1024 * 1024;
    w.lstArquivos->addItem(work.write("grande.bin", Noise(size, 5)));
    // Bytes the packing got through (its notifications, all delivered by the
    // time the send ends).
    std::atomic<std::int64_t> packed{0};
    w.ZipMstrPrincipal.onProgress = [&, f = w.ZipMstrPrincipal.onProgress](const kw::platform::zip::Progress& p) {
        if (p.kind == kw::platform::zip::ProgressKind::Step) packed += p.bytes;
        f(p);
    };
    Envia(w);
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: Não esta conectado com a Kwentra."));
    EXPECT_LT(packed.load(), size / 2) << "the packing went on without a connection";
    EXPECT_TRUE(LocalParts().isEmpty()) << LocalParts().join(' ').toStdString();
}

TEST_F(Envio, TinySendIsOneFile) {
    FtpFixture ftp;
    WriteEndpoint(ftp);
    TfrmPrincipal w;
    w.lstArquivos->addItem(work.write("mini.txt", "abc"));
    Envia(w);
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: O arquivo foi enviado com sucesso."));
    const QStringList remote = Tree(ftp.root());
    ASSERT_EQ(remote.size(), 1);
    EXPECT_TRUE(remote[0].endsWith(".zip"));
}

// A file whose name an older Windows program wrote in Windows-1252, picked in
// the dialog (which spells the name with U+FFFD): it is sent, and the receiver
// sees its name as it reads.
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
    Envia(w);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join("; ").toStdString();
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: O arquivo foi enviado com sucesso."));
    const QStringList remote = Tree(ftp.root());
    ASSERT_EQ(remote.size(), 1);
    TempDir check;
    kw::test::VerifyArchive({ftp.path(remote[0])}, {{U("relatório.txt"), check.write("original", content)}},
                            check.path());
    // The temporary folder's clean-up cannot see names that are not UTF-8.
    ::unlink(raw.constData());
}

TEST_F(Envio, StrayFilesBesideTheArchiveAreLeftAlone) {
    FtpFixture ftp;
    WriteEndpoint(ftp);
    TfrmPrincipal w;
    List(w);
    // A file whose name begins like every archive of this customer.
    const QString stray = tmp.file("Temp/0000-stray.txt");
    QFile(stray).open(QIODevice::WriteOnly);
    Envia(w);
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: O arquivo foi enviado com sucesso."));
    EXPECT_TRUE(QFile::exists(stray));
    for (const QString& r : Tree(ftp.root())) EXPECT_FALSE(r.contains("stray")) << r.toStdString();
}

// --- With the customer's database --------------------------------------------

void FirebirdExecute(const QString& sql) {
    const auto c = kw::test::FirebirdConnection();
    c->Open();
    c->Execute(sql, nullptr);
    c->Close();
}

class EnvioComBanco : public Envio {
protected:
    void SetUp() override {
        Envio::SetUp();
        kw::test::WriteFirebirdProfile(program.file("bin"));
    }
    static void Empresa(const QString& fornecedor, int codigo) {
        FirebirdExecute("DELETE FROM EMPRESA");
        FirebirdExecute(
            QStringLiteral("INSERT INTO EMPRESA (FORNECEDOR, KW_CODCLIENTE) VALUES ('%1', %2)").arg(fornecedor).arg(codigo));
    }
};

TEST_F(EnvioComBanco, IdentityIsReadOnceAndCached) {
    Empresa("Hospital Santa Clara", 123);
    TfrmPrincipal w;
    const QString name = QFileInfo(w.NomeDoArquivoCompactado()).fileName();
    EXPECT_TRUE(QRegularExpression("^0123-\\d{6}-hospitalsantaclara\\.zip$").match(name).hasMatch()) << name.toStdString();
    Empresa("Outro Nome", 9);
    EXPECT_EQ(w.CodigoCliente(), "0123");
    EXPECT_EQ(w.NomeCliente(), "hospitalsantaclara");
}

TEST_F(EnvioComBanco, SendFilesUnderTheCustomerCode) {
    Empresa("Clínica São José Ltda.", 12345);
    FtpFixture ftp;
    WriteEndpoint(ftp);
    TfrmPrincipal w;
    List(w);
    Envia(w);
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: O arquivo foi enviado com sucesso."));
    const QStringList remote = Tree(ftp.root());
    ASSERT_FALSE(remote.isEmpty());
    EXPECT_TRUE(remote[0].startsWith("12345/")) << remote[0].toStdString();
    EXPECT_TRUE(remote.join(' ').contains("-clnicasojosltda..zip")) << remote.join(' ').toStdString();
}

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
    program.write("bin/connections.ini",
                  "[kws]\nserverType=1\nhost=127.0.0.1\nportNumber=1\npath=/nada.fdb\nuser=u\npassword=p\n"
                  "charset=UTF8\ndatabaseServerVersion=2\n");
    List(w);
    Envia(w);
    ASSERT_EQ(dialogs.messages.size(), 1) << dialogs.MessageTexts().join("; ").toStdString();
    EXPECT_EQ(w.LabelStatusEnvio->text(), U("Arquivo: Aguardando indicação."));
    EXPECT_TRUE(w.SpdBtnEnviarArquivo->isEnabled());
    EXPECT_TRUE(w.lstArquivos->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(Tree(ftp.root()).isEmpty());
}

}  // namespace
