// The send as a component: one TEnvio on a thread of its own against a real
// FTP server on loopback (and, for the customer identity, a real Firebird
// server), watched through its signals only, with no window.
#include "tests/send/EnvioComponente.h"

namespace {

// --- The identity and the archive's name ---------------------------------------------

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
    const ScopedEnv tmpDir("TMPDIR", QString());
    for (const char* value : {"", "/no/such/folder/kw", "/etc/hostname"}) {
        qputenv("TMPDIR", value);
        EXPECT_EQ(PastaTemporaria(), "/tmp/") << value;
    }
    TempDir dir;
    qputenv("TMPDIR", (dir.path() + "/").toLocal8Bit());
    EXPECT_EQ(PastaTemporaria(), dir.path() + "/");
}

// Without a database profile the fallbacks name the archive, and without a
// clock of the request the system's names it.
TEST_F(EnvioComponente, WithoutAProfileTheFallbacksNameTheArchive) {
    FtpFixture ftp;
    TPedidoDeEnvio request = Request(Endpoint(ftp), {work.write("mini.txt", "abc")});
    request.relogio = nullptr;
    const QString before = QDate::currentDate().toString("yyyyMMdd");
    const Recording r = Send(request);
    const QString after = QDate::currentDate().toString("yyyyMMdd");
    EXPECT_EQ(r.Code(), kEnvioOk) << r.Log();
    const QList<Signal> read = r.Of("IdentidadeLida");
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].Text(0), "0000");
    EXPECT_EQ(read[0].Text(1), "desconhecido");
    const QStringList remote = RemoteFiles(ftp);
    ASSERT_EQ(remote.size(), 1) << Join(remote);
    const QRegularExpression name(QStringLiteral("^0000/(%1|%2)/0000-\\d{6}-desconhecido\\.zip$").arg(before, after));
    EXPECT_TRUE(name.match(remote[0]).hasMatch()) << remote[0].toStdString();
}

// --- Sends that go through ---------------------------------------------------------

TEST_F(EnvioComponente, SendsIntoNewAndExistingFoldersAndCleansUp) {
    FtpFixture ftp;
    const Recording first = Send(Request(Endpoint(ftp)));
    EXPECT_EQ(first.Code(), kEnvioOk) << first.Log();
    EXPECT_EQ(first.Last("StatusEnvio"), U("O arquivo foi enviado com sucesso"));
    EXPECT_EQ(first.Count("GerouErro"), 0) << Join(first.Texts("GerouErro", 1));
    EXPECT_EQ(first.Count("BarraDeStatus"), 0) << Join(first.Texts("BarraDeStatus"));
    EXPECT_TRUE(LocalParts().isEmpty()) << Join(LocalParts());

    // code/day/parts on the server's disk, and no claim left.
    const QStringList remote = RemoteFiles(ftp);
    ASSERT_GT(remote.size(), 1) << "not split into parts: " << Join(remote);
    QStringList parts;
    QString archive;
    for (const QString& f : remote) {
        EXPECT_TRUE(QRegularExpression("^0000/" + kDay + "/0000-100000-desconhecido\\.(z\\d\\d|zip)$").match(f).hasMatch())
            << f.toStdString();
        if (f.endsWith(".zip"))
            archive = ftp.path(f);
        else
            parts << ftp.path(f);
    }
    EXPECT_TRUE(Claims(ftp).isEmpty()) << Join(Claims(ftp));
    EXPECT_TRUE(first.Logged("Pasta 0000 criada no servidor")) << first.Log();
    EXPECT_TRUE(first.Logged("Pasta " + kDay + " criada no servidor")) << first.Log();
    EXPECT_TRUE(first.Logged("Nome reservado no servidor: 0000-100000-desconhecido.enviando")) << first.Log();
    EXPECT_TRUE(first.Logged(U("Resultado 0: O arquivo foi enviado com sucesso"))) << first.Log();

    // Each part announced and ended once; the last count names the whole set.
    EXPECT_EQ(first.Count("IniciandoUpLoad"), remote.size());
    EXPECT_EQ(first.Count("TerminoDoUpLoad"), remote.size());
    ASSERT_GT(first.Count("DuranteOUpLoad"), 0);
    const Signal last = first.Of("DuranteOUpLoad").last();
    EXPECT_EQ(last.Number(3), remote.size());
    EXPECT_EQ(last.Number(4), remote.size());
    EXPECT_TRUE(first.Of("IniciandoUpLoad").last().Text().endsWith(".zip"));

    // The received set is readable by 7-Zip and Info-ZIP, byte for byte.
    ASSERT_FALSE(archive.isEmpty());
    parts.sort();
    QMap<QString, QString> expected;
    for (const QString& f : files) expected.insert(QFileInfo(f).fileName(), f);
    kw::test::VerifyArchive(parts + QStringList{archive}, expected, check.path());

    // A second send the same day, a few seconds later, goes into the
    // existing folders without error.
    TPedidoDeEnvio again = Request(Endpoint(ftp));
    again.relogio = Clock(kStart.addSecs(5));
    const Recording second = Send(again);
    EXPECT_EQ(second.Code(), kEnvioOk) << second.Log();
    EXPECT_EQ(second.Count("GerouErro"), 0) << Join(second.Texts("GerouErro", 1));
    EXPECT_EQ(second.Count("BarraDeStatus"), 0) << Join(second.Texts("BarraDeStatus"));
    EXPECT_FALSE(second.Logged("criada no servidor")) << second.Log();
    QStringList added = RemoteFiles(ftp);
    for (const QString& f : remote) added.removeAll(f);
    EXPECT_EQ(added.size(), remote.size()) << Join(added);
    for (const QString& f : added) EXPECT_TRUE(f.startsWith("0000/" + kDay + "/0000-100005-desconhecido.")) << f.toStdString();
    EXPECT_TRUE(Claims(ftp).isEmpty()) << Join(Claims(ftp));
    EXPECT_TRUE(LocalParts().isEmpty()) << Join(LocalParts());
}

TEST_F(EnvioComponente, TinySendIsOneFile) {
    FtpFixture ftp;
    const Recording r = Send(Request(Endpoint(ftp), {work.write("mini.txt", "abc")}));
    EXPECT_EQ(r.Code(), kEnvioOk) << r.Log();
    EXPECT_EQ(RemoteFiles(ftp), QStringList{"0000/" + kDay + "/0000-100000-desconhecido.zip"});
    ASSERT_EQ(r.Count("IniciandoUpLoad"), 1);
    const Signal last = r.Of("DuranteOUpLoad").value(0);
    EXPECT_EQ(last.Number(3), 1);
    EXPECT_EQ(last.Number(4), 1);
}

// Files in the temporary folder named like the archive, or beginning like
// every archive of this customer, are neither sent nor touched: the send
// packs into a folder of its own.
TEST_F(EnvioComponente, StrayFilesBesideTheArchiveAreLeftAlone) {
    FtpFixture ftp;
    const QStringList strays{"0000-stray.txt", "0000-100000-desconhecido.zip", "0000-100000-desconhecido.z01"};
    for (const QString& s : strays) tmp.write("Temp/" + s, "de outro programa");
    const Recording r = Send(Request(Endpoint(ftp)));
    EXPECT_EQ(r.Code(), kEnvioOk) << r.Log();
    QStringList left = LocalParts();
    left.sort();
    QStringList want = strays;
    want.sort();
    EXPECT_EQ(left, want);
    for (const QString& s : strays) {
        QFile f(tmp.file("Temp/" + s));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << s.toStdString();
        EXPECT_EQ(f.readAll(), "de outro programa") << s.toStdString();
    }
    const QStringList remote = RemoteFiles(ftp);
    ASSERT_FALSE(remote.isEmpty());
    for (const QString& f : remote) EXPECT_FALSE(f.contains("stray")) << f.toStdString();
}

// A file whose name an older Windows program wrote in Windows-1252, listed
// as the window lists it (its bytes kept): it is sent, and the receiver sees
// its name as it reads.
TEST_F(EnvioComponente, AFileNamedInWindows1252IsSentUnderItsReadableName) {
    FtpFixture ftp;
    const QByteArray raw = QFile::encodeName(work.path()) + "/relat\xF3rio.txt";
    const QByteArray content = "escrito por um programa antigo";
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::close(fd);
    const Recording r = Send(Request(Endpoint(ftp), {kw::platform::fs::DecodePath(raw)}));
    // The temporary folder's clean-up cannot see names that are not UTF-8.
    ::unlink(raw.constData());
    EXPECT_EQ(r.Code(), kEnvioOk) << r.Log();
    const QStringList remote = RemoteFiles(ftp);
    ASSERT_EQ(remote.size(), 1) << Join(remote);
    kw::test::VerifyArchive({ftp.path(remote[0])}, {{U("relatório.txt"), check.write("original", content)}},
                            check.path());
}

// --- Sends that fail ------------------------------------------------------------------

TEST_F(EnvioComponente, EachFailureEndsWithItsCodeAndLeavesNothingBehind) {
    const int dead = DeadPort();
    ASSERT_NE(dead, 0);
    const QString settings = QDir(program.file("bin")).filePath(QLatin1String(kw::test::kUploadEndpointFile));
    // Reads an endpoint file of this content (nullptr: no file); the rows
    // write endpoints that lack something, which WriteUploadEndpoint never
    // does.
    const auto endpointFile = [&](const char* content) {
        QFile::remove(settings);
        if (content) program.write(QStringLiteral("bin/") + QLatin1String(kw::test::kUploadEndpointFile), content);
        return TLeitorConfiguracaoFtp::Le();
    };
    const struct {
        const char* what;
        QStringList faults;                            // of the FTP server
        std::function<void(TPedidoDeEnvio&)> prepare;  // after the endpoint is set
        int code;
        const char* sending;   // the last StatusEnvio
        const char* packing;   // the last StatusCompactacao; nullptr: not checked
        const char* bar;       // what the last BarraDeStatus holds; nullptr: not checked
        const char* error;     // how a GerouErro's text begins; nullptr: none expected
        int retries;           // TentandoNovamente; -1: not checked
        bool nothingUp = true;  // false: the parts sent before the failure may stay
    } rows[] = {
        {"the server refuses every upload", {"refuse:STOR"}, {}, kEnvioComErro, "O arquivo não pode ser enviado",
         nullptr, nullptr, "", 0},
        // Nothing of a cut upload is kept, so that no retry can take it up;
        // the first part is small enough to go through. One connection: the
        // retries counted are one part's.
        {"every upload but the first is cut off", {"drop-stor:20000", "discard-partial"},
         [](TPedidoDeEnvio& p) {
             p.servidor.esperas = {0.05};
             p.servidor.conexoes = 1;
         }, kEnvioComErro, "O arquivo não pode ser enviado",
         nullptr, nullptr, "", 3, false},
        // The parts must not land in the login folder instead.
        {"folders can be neither made nor entered", {"refuse:MKD,CWD"}, {}, kEnvioComErro,
         "O arquivo não pode ser enviado", nullptr, "Não foi possível criar nem entrar na pasta 0000 do servidor",
         nullptr, -1},
        {"nobody listens on the server's port", {}, [&](TPedidoDeEnvio& p) { p.servidor.porta = dead; },
         kEnvioSemConexao, "Não esta conectado com a Kwentra", nullptr, nullptr,
         "Não conectado no endereco '127.0.0.1'. Nada escuta", -1},
        {"a listed file vanished", {}, [&](TPedidoDeEnvio&) { QFile::remove(files[1]); }, kEnvioErroCompactacao,
         "Envio não realizado", "Ocorreram erros durante a compactação do arquivo", nullptr, nullptr, -1},
        // Opening it for reading would wait for a writer for ever.
        {"a listed file is a pipe by now", {},
         [&](TPedidoDeEnvio&) {
             QFile::remove(files[2]);
             ASSERT_EQ(::mkfifo(QFile::encodeName(files[2]).constData(), 0600), 0);
         },
         kEnvioErroCompactacao, "Envio não realizado", "Ocorreram erros durante a compactação do arquivo", nullptr,
         nullptr, -1},
        {"no endpoint file", {}, [&](TPedidoDeEnvio& p) { p.servidor = endpointFile(nullptr); }, kEnvioSemConexao,
         "Não esta conectado com a Kwentra", nullptr, "kwUpload.ftp.cnf", nullptr, -1},
        {"an endpoint without a password", {},
         [&](TPedidoDeEnvio& p) { p.servidor = endpointFile("[ftp]\nhost=127.0.0.1\nuser=u\n"); }, kEnvioSemConexao,
         "Não esta conectado com a Kwentra", nullptr, "password", nullptr, -1},
        {"an endpoint without a host", {},
         [&](TPedidoDeEnvio& p) { p.servidor = endpointFile("[ftp]\nuser=u\npassword=p\n"); }, kEnvioSemConexao,
         "Não esta conectado com a Kwentra", nullptr, "host", nullptr, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row lists files of its own.
        files.clear();
        for (int i = 0; i < 3; ++i)
            files << work.write(QStringLiteral("lista%1.txt").arg(i), RandomBytes(60000, i).toHex());
        FtpFixture ftp(FtpServerOptions().withFaults(row.faults));
        TPedidoDeEnvio request = Request(Endpoint(ftp));
        if (row.prepare) row.prepare(request);
        if (HasFatalFailure()) return;
        const Recording r = Send(request);
        EXPECT_EQ(r.Code(), row.code) << r.Log();
        EXPECT_EQ(r.Last("StatusEnvio"), U(row.sending));
        if (row.packing) {
            EXPECT_EQ(r.Last("StatusCompactacao"), U(row.packing));
        }
        if (row.bar) {
            EXPECT_TRUE(r.Last("BarraDeStatus").contains(U(row.bar))) << r.Last("BarraDeStatus").toStdString();
        }
        if (row.error) {
            ASSERT_GT(r.Count("GerouErro"), 0) << r.Log();
            EXPECT_TRUE(r.Last("GerouErro", 1).startsWith(U(row.error))) << r.Last("GerouErro", 1).toStdString();
            EXPECT_GT(r.Last("GerouErro", 1).size(), QString(U(row.error)).size()) << "no reason given";
        } else {
            EXPECT_EQ(r.Count("GerouErro"), 0) << Join(r.Texts("GerouErro", 1));
        }
        if (row.retries >= 0) {
            EXPECT_EQ(r.Count("TentandoNovamente"), row.retries);
        }
        EXPECT_TRUE(r.Logged(QStringLiteral("Resultado %1: ").arg(row.code))) << r.Log();
        // Never a set that looks whole, nor a part cut off.
        for (const QString& f : RemoteFiles(ftp)) {
            EXPECT_FALSE(f.endsWith(".zip")) << f.toStdString();
            EXPECT_FALSE(f.endsWith(".part")) << f.toStdString();
        }
        if (row.nothingUp) {
            EXPECT_TRUE(RemoteFiles(ftp).isEmpty()) << Join(RemoteFiles(ftp));
        }
        EXPECT_TRUE(Claims(ftp).isEmpty()) << Join(Claims(ftp));
        EXPECT_TRUE(LocalParts().isEmpty()) << Join(LocalParts());
        QFile::remove(files[2]);  // a pipe is no file for the next row
    }
}

// Without a connection the packing stops at once, and each step of the
// connection is reported in the order it happened.
TEST_F(EnvioComponente, NoConnectionStopsThePackingAtOnce) {
    const int dead = DeadPort();
    ASSERT_NE(dead, 0);
    const qsizetype size = 48 * 1024 * 1024;
    const Recording r = Send(Request(Endpoint(dead), {work.write("grande.bin", RandomBytes(size, 5))}));
    EXPECT_EQ(r.Code(), kEnvioSemConexao) << r.Log();
    EXPECT_LT(r.Packed(), size / 2) << "the packing went on without a connection";
    EXPECT_TRUE(LocalParts().isEmpty()) << Join(LocalParts());
    EXPECT_TRUE(r.Logged(U("Sem conexão: a compactação foi interrompida"))) << r.Log();

    QStringList steps;
    for (const Signal& s : r.all)
        if (QStringList{"AntesDeConectar", "DepoisDeConectar", "AntesDeDesconectar", "DepoisDeDesconectar", "GerouErro",
                        "IniciandoUpLoad", "Terminado"}
                .contains(s.name))
            steps << s.name;
    EXPECT_EQ(steps, QStringList({"AntesDeConectar", "GerouErro", "DepoisDeConectar", "AntesDeDesconectar",
                                  "DepoisDeDesconectar", "Terminado"}));
    ASSERT_EQ(r.Count("DepoisDeConectar"), 1);
    EXPECT_FALSE(r.Of("DepoisDeConectar")[0].args.value(0).toBool());
    // The result after the disconnection.
    EXPECT_EQ(r.Last("StatusEnvio"), U("Não esta conectado com a Kwentra"));
    EXPECT_GT(r.Find("StatusEnvio", 0, U("Não esta conectado com a Kwentra")), r.Find("DepoisDeDesconectar"));
}

// A refused login shows what happened after the fixed text; the proxy, typed
// with its credentials in the address, goes into the log without them.
TEST_F(EnvioComponente, AFailedConnectionShowsItsReasonAndNoProxyCredentials) {
    FtpFixture refusing(FtpServerOptions().withFault("login"));
    kw::test::HttpProxyFixture proxy;
    TPedidoDeEnvio request = Request(Endpoint(refusing));
    request.proxy = {true, QStringLiteral("http://ana:senha1@%1").arg(proxy.address()), QString(), QString()};
    const Recording r = Send(request);
    EXPECT_EQ(r.Code(), kEnvioSemConexao) << r.Log();
    EXPECT_EQ(r.Last("StatusEnvio"), U("Não esta conectado com a Kwentra"));
    EXPECT_TRUE(r.Last("GerouErro", 1)
                    .startsWith(U("Não conectado no endereco '127.0.0.1'. O servidor recusou o usuário ou a senha (530")))
        << r.Last("GerouErro", 1).toStdString();
    EXPECT_TRUE(r.Logged(QStringLiteral("pelo proxy http://%1").arg(proxy.address()))) << r.Log();
    EXPECT_TRUE(r.Logged(U("o servidor recusou o usuário ou a senha (530"))) << r.Log();
    // Neither the lines nor the written log hold the proxy's credentials.
    const QString written = kw::test::SendLogText();
    ASSERT_FALSE(written.isEmpty()) << kw::platform::log::LogFilePath().toStdString();
    EXPECT_TRUE(written.contains(QStringLiteral("pelo proxy http://%1").arg(proxy.address()))) << written.toStdString();
    for (const QString& text : {r.Texts("LinhaDoLog").join('\n'), r.Texts("GerouErro", 1).join('\n'),
                                r.Texts("BarraDeStatus").join('\n'), written}) {
        EXPECT_FALSE(text.contains("senha1")) << text.toStdString();
        EXPECT_FALSE(text.contains("ana:")) << text.toStdString();
    }
}

// The customer database named by the profile does not answer: the send
// ends with its error before anything goes up.
TEST_F(EnvioComponente, ADatabaseDownWhileNamingEndsTheSendWithItsError) {
    FtpFixture ftp;
    const int dead = DeadPort();
    ASSERT_NE(dead, 0);
    kw::test::WriteDeadDatabaseProfile(program.file("bin"), dead);
    const Recording r = Send(Request(Endpoint(ftp)));
    EXPECT_EQ(r.Code(), kEnvioComErro) << r.Log();
    const QString reason = r.Last("Terminado", 1);
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(r.Texts("Aviso"), QStringList{reason});
    EXPECT_EQ(r.Last("BarraDeStatus"), U("Banco de dados do cliente indisponível: ") + reason);
    EXPECT_TRUE(r.Logged(U("Erro que interrompeu o envio: ") + reason)) << r.Log();
    EXPECT_EQ(r.Count("IdentidadeLida"), 0);
    EXPECT_EQ(r.Count("AntesDeConectar"), 0);
    EXPECT_TRUE(RemoteFiles(ftp).isEmpty()) << Join(RemoteFiles(ftp));
    EXPECT_TRUE(LocalParts().isEmpty()) << Join(LocalParts());
}

// --- Names on the server --------------------------------------------------------------

// Other sends of this customer hold the names of the next few seconds, as
// files or as a claim: none of theirs is replaced or removed, and this send
// goes up under the first free name.
TEST_F(EnvioComponente, ANameTakenOnTheServerIsNeverReplaced) {
    FtpFixture ftp;
    const QString folder = "0000/" + kDay + "/";
    QDir().mkpath(ftp.path(folder));
    QStringList taken;
    for (const char* name : {"0000-100000-desconhecido.zip", "0000-100001-desconhecido.z01",
                             "0000-100002-desconhecido.zip", "0000-100003-desconhecido.z07"}) {
        QFile f(ftp.path(folder + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("outro envio");
        taken << folder + name;
    }
    const QString othersClaim = folder + "0000-100004-desconhecido.enviando";
    QDir().mkpath(ftp.path(othersClaim));

    TPedidoDeEnvio request = Request(Endpoint(ftp));
    // A clock five times as fast: the next second comes after 200 ms.
    request.relogio = Clock(kStart, 5);
    const Recording r = Send(request);
    EXPECT_EQ(r.Code(), kEnvioOk) << r.Log();
    EXPECT_TRUE(r.Logged(U("O nome 0000-100000-desconhecido já existe no servidor"))) << r.Log();
    for (const QString& name : taken) {
        QFile f(ftp.path(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(f.readAll(), "outro envio") << name.toStdString();
    }
    EXPECT_EQ(Claims(ftp), QStringList{othersClaim});
    QStringList ours = RemoteFiles(ftp);
    for (const QString& name : taken) ours.removeAll(name);
    ASSERT_FALSE(ours.isEmpty());
    const QRegularExpression pattern("^0000/" + kDay + "/0000-(\\d{6})-desconhecido\\.(zip|z\\d\\d)$");
    for (const QString& f : ours) {
        const auto m = pattern.match(f);
        ASSERT_TRUE(m.hasMatch()) << f.toStdString();
        EXPECT_GE(m.captured(1).toInt(), 100005) << f.toStdString();
    }
    EXPECT_TRUE(LocalParts().isEmpty()) << Join(LocalParts());
}

// --- Parts that go up while the next ones are packed ----------------------------------

// Counts the parts in the send's folder under the temporary folder as each
// block of a part goes up and as each step of the packing is taken (on the
// send's thread, as they happen), and keeps the most seen at once: the
// packing runs ahead while a part goes up, so the parts pile up then.
class PartCounter {
public:
    PartCounter(TEnvio* envio, QString tmp) : seen_(std::make_shared<Seen>()) {
        seen_->tmp = std::move(tmp);
        // The counts hold on to what they share, whichever of the send and
        // this object goes first.
        const auto count = [seen = seen_] { seen->Count(); };
        QObject::connect(envio, &TEnvio::DuranteOUpLoad, envio, count, Qt::DirectConnection);
        QObject::connect(envio, &TEnvio::ZipProgress, envio, count, Qt::DirectConnection);
    }
    // The most parts seen at once.
    int Most() const { return seen_->most; }

private:
    struct Seen {
        QString tmp;
        std::atomic<int> most{0};
        void Count() {
            int n = 0;
            for (const QString& run : QDir(tmp).entryList({"kwupload-*"}, QDir::Dirs | QDir::NoDotAndDotDot))
                n += int(QDir(tmp + "/" + run).entryList({"*.z*"}, QDir::Files).size());
            most = std::max(most.load(), n);
        }
    };
    std::shared_ptr<Seen> seen_;
};

TEST_F(EnvioComponente, PartsGoUpWhileTheNextArePackedAndTheArchiveComesLast) {
    // A slow link: the packing runs ahead of the upload and must wait.
    FtpFixture ftp(FtpServerOptions().withFault("link:1500000"));
    const QString big = work.write("grande.bin", RandomBytes(3 * 1024 * 1024, 3));
    RecordedSend send(Request(Endpoint(ftp), {big, files[0]}));
    const int connections = send.Envio()->Pedido().servidor.conexoes;
    ASSERT_GT(connections, 1) << "the default sends on several connections";
    const PartCounter counter(send.Envio(), tmp.file("Temp"));
    send.Start();
    ASSERT_TRUE(send.WaitForEnd()) << send.Recorded().Log();
    const Recording& r = send.Recorded();
    EXPECT_EQ(r.Code(), kEnvioOk) << r.Log();
    // One part on each connection, two more waiting.
    EXPECT_LE(counter.Most(), connections + 2) << "parts waiting in the temporary folder";
    EXPECT_GE(counter.Most(), 1);
    EXPECT_TRUE(LocalParts().isEmpty()) << Join(LocalParts());

    // The received set: every ".zNN" first, in order, the ".zip" last.
    QStringList parts;
    QString archive;
    for (const QString& f : RemoteFiles(ftp)) {
        EXPECT_FALSE(f.endsWith(".part")) << f.toStdString();
        if (f.endsWith(".zip"))
            archive = ftp.path(f);
        else
            parts << ftp.path(f);
    }
    ASSERT_FALSE(archive.isEmpty());
    ASSERT_GE(parts.size(), 10);
    parts.sort();
    kw::test::VerifyArchive(parts + QStringList{archive},
                            {{"grande.bin", big}, {QFileInfo(files[0]).fileName(), files[0]}}, check.path());
    // Announced and uploaded ".z01", ".z02", ... (two connections may take
    // up theirs in either order), the ".zip" after all of them.
    QStringList announced;
    for (const QString& name : r.Texts("IniciandoUpLoad")) announced << QFileInfo(name).fileName();
    std::sort(announced.begin(), announced.end() - 1);
    QStringList inOrder;
    for (const QString& p : parts) inOrder << QFileInfo(p).fileName();
    inOrder << QFileInfo(archive).fileName();
    EXPECT_EQ(announced, inOrder);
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
    ASSERT_GE(firstZip, 0);
    EXPECT_GT(firstZip, lastPart) << log.join('\n').toStdString();
}

TEST_F(EnvioComponente, AFileThatVanishesWhilePartsAreUpLeavesNothingOfTheSend) {
    FtpFixture ftp(FtpServerOptions().withFault("link:1500000"));
    const QString big = work.write("grande.bin", RandomBytes(3 * 1024 * 1024, 4));
    const QString later = work.write("depois.txt", "o segundo arquivo");
    RecordedSend send(Request(Endpoint(ftp), {big, later}));
    // The second part is on its way: the packing is still on the first file,
    // and the second goes (on the send's thread, as the part goes).
    QObject::connect(
        send.Envio(), &TEnvio::DuranteOUpLoad, send.Envio(),
        [&later](const QString&, qint64, qint64, int k, int) {
            if (k == 2) QFile::remove(later);
        },
        Qt::DirectConnection);
    send.Start();
    ASSERT_TRUE(send.WaitForEnd()) << send.Recorded().Log();
    const Recording& r = send.Recorded();
    EXPECT_EQ(r.Code(), kEnvioErroCompactacao) << r.Log();
    EXPECT_EQ(r.Last("StatusCompactacao"), U("Ocorreram erros durante a compactação do arquivo"));
    // A failed packing, never a failed upload: the part in the upload's hands
    // stays until it is sent, then everything the send put up goes.
    EXPECT_EQ(r.Count("GerouErro"), 0) << Join(r.Texts("GerouErro", 1));
    EXPECT_TRUE(r.Last("BarraDeStatus").contains(later)) << r.Last("BarraDeStatus").toStdString();
    EXPECT_TRUE(r.Logged(U("Excluída 0000-100000-desconhecido.z01 do servidor"))) << r.Log();
    EXPECT_TRUE(RemoteFiles(ftp).isEmpty()) << Join(RemoteFiles(ftp));
    EXPECT_TRUE(Claims(ftp).isEmpty()) << Join(Claims(ftp));
    EXPECT_TRUE(LocalParts().isEmpty()) << Join(LocalParts());
}

// On a slow link, while one part goes up, the sending bar moves as the
// server takes the part, and the packing's progress keeps coming: neither
// waits for the part's end.
TEST_F(EnvioComponente, OnASlowLinkBothProgressesArriveWhileOnePartGoesUp) {
    // A 1 MB/s link and parts of 3.2 MiB (the first a quarter of that): a
    // part takes seconds, and its packing several of the writer's 1 MiB
    // steps.
    FtpFixture ftp(FtpServerOptions().withFault("link:1000000"));
    // One connection: one part on the link at a time.
    TPedidoDeEnvio request = Request(Endpoint(ftp), {work.write("grande.bin", RandomBytes(48 * 1024 * 1024, 6))});
    request.servidor.conexoes = 1;
    RecordedSend send(request);
    send.Start();
    // The fourth part begun: the second and third went up whole, enough to
    // look at; the rest is not waited for. (While the first goes up, the
    // packing may already be as far ahead as it may go: it was packing
    // while the send connected.)
    const auto started = [&](int k) { return send.Recorded().Count("IniciandoUpLoad") >= k; };
    ASSERT_TRUE(QTest::qWaitFor([&] { return started(4) || send.Ended(); }, kBoundMs)) << send.Recorded().Log();
    ASSERT_FALSE(send.Ended()) << send.Recorded().Log();
    send.Cancel();
    ASSERT_TRUE(send.WaitForEnd(60000)) << send.Recorded().Log();
    const Recording& r = send.Recorded();
    EXPECT_EQ(r.Code(), kEnvioCancelado) << r.Log();

    // The packing's threads yield to the rest of the machine: on a busy one
    // a part's window may pass without a step of theirs, two in a row not.
    int stepsWhileUp = 0;
    std::string seenAll;
    for (int k = 2; k <= 3; ++k) {
        SCOPED_TRACE(k);
        // The part's window: from its IniciandoUpLoad to the next one; the
        // packing's progress counts from the end of the part before (the
        // packing, held that far ahead, goes on at once, and its workers'
        // blocks deflated ahead are written within milliseconds) to the
        // end of this one, not at the next part's taking (after its
        // TerminoDoUpLoad).
        int begin = -1;
        for (int n = 0; n < k; ++n) begin = r.Find("IniciandoUpLoad", begin + 1);
        const int next = r.Find("IniciandoUpLoad", begin + 1);
        const int end = r.Find("TerminoDoUpLoad", begin);
        ASSERT_TRUE(begin >= 0 && end > begin && next > end) << r.Log();
        int handed = begin;
        while (handed > 0 && r.all[handed].name != "TerminoDoUpLoad") --handed;
        const QString name = r.all[begin].Text();
        const qint64 size = r.all[begin].Number(1);
        QList<qint64> totals;  // distinct, as the bar moves
        QStringList during;
        int steps = 0;
        for (int i = begin + 1; i < next; ++i) {
            const Signal& s = r.all[i];
            if (s.name == "DuranteOUpLoad") {
                EXPECT_EQ(s.Text(), name);
                if (!totals.isEmpty()) {
                    EXPECT_GE(s.Number(1), totals.last()) << "the bar went back";
                }
                if (totals.isEmpty() || s.Number(1) != totals.last()) totals << s.Number(1);
                during << QStringLiteral("%1@%2ms").arg(s.Number(1)).arg(s.at);
            }
        }
        for (int i = handed; i < end; ++i) {
            const Signal& s = r.all[i];
            if (s.IsStep()) {
                ++steps;
                during << QStringLiteral("zip+%1@%2ms").arg(s.progress.bytes).arg(s.at);
            }
        }
        const std::string seen = during.join(' ').toStdString();
        EXPECT_GE(totals.size(), 5) << "the sending bar moved only " << totals.size() << " times for " << size
                                    << " bytes: " << seen;
        if (!totals.isEmpty()) {
            EXPECT_LE(totals.last(), size);
        }
        stepsWhileUp += steps;
        seenAll += "\n" + seen;
    }
    EXPECT_GE(stepsWhileUp, 1) << "no packing progress while the parts went up: " << seenAll;
}

// --- Stopping a send ----------------------------------------------------------------

// Whatever the silent server holds the send on, Cancela ends it with
// kEnvioCancelado well within the component's time limit, and nothing of it
// stays in the temporary folder or on the server.
TEST_F(EnvioComponente, CancelWhileASilentServerHoldsTheSendEndsItSoonAndLeavesNothing) {
    const QString big = work.write("grande.bin", RandomBytes(4 * 1024 * 1024, 7));
    const struct {
        const char* what;
        const char* silentAt;  // the relay's command; nullptr: no relay
        QStringList faults;    // of the FTP server
        bool listenerOnly;     // a listener that never answers at all
    } rows[] = {
        {"a server that never greets", nullptr, {}, true},
        {"silent after the login, at the first folder", "CWD", {}, false},
        {"silent once the name is claimed", "SIZE", {}, false},
        // Silent after its first 226: listings are refused, so that the
        // first 226 is the first part's.
        {"silent after taking a part, without confirming it", nullptr, {"refuse:LIST,NLST,MLSD", "mute-after-stor"},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FtpFixture ftp(FtpServerOptions().withFaults(row.faults));
        SilentListener silent;
        std::unique_ptr<SilentAtCommandRelay> relay;
        int port = ftp.port();
        if (row.listenerOnly) {
            port = silent.Port();
        } else if (row.silentAt) {
            relay = std::make_unique<SilentAtCommandRelay>(ftp.port(), row.silentAt);
            port = relay->Port();
        }
        ASSERT_NE(port, 0);
        RecordedSend send(Request(Endpoint(port, ftp.user(), ftp.password()), {big}));
        send.Start();
        // The send waits on the silent server.
        const auto waiting = [&] {
            if (row.listenerOnly) return send.Recorded().Count("AntesDeConectar") > 0;
            if (relay) return relay->Silenced();
            return ftp.log().contains("transfer STOR ");
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return waiting() || send.Ended(); }, 60000)) << send.Recorded().Log();
        ASSERT_FALSE(send.Ended()) << send.Recorded().Log();
        QElapsedTimer clock;
        clock.start();
        send.Cancel();
        ASSERT_TRUE(send.WaitForEnd(60000)) << send.Recorded().Log();
        const qint64 took = clock.elapsed();
        const Recording& r = send.Recorded();
        EXPECT_EQ(r.Code(), kEnvioCancelado) << r.Log();
        EXPECT_LT(took, 20000) << "the cancel took " << took << " ms";
        EXPECT_EQ(r.Last("StatusEnvio"), U("Envio cancelado pelo usuário"));
        EXPECT_EQ(r.Last("BarraDeStatus"), U("Envio cancelado pelo usuário"));
        EXPECT_TRUE(r.Logged(U("Resultado 7: Envio cancelado pelo usuário"))) << r.Log();
        EXPECT_TRUE(LocalParts().isEmpty()) << Join(LocalParts());
        EXPECT_TRUE(RemoteFiles(ftp).isEmpty()) << Join(RemoteFiles(ftp));
        EXPECT_TRUE(Claims(ftp).isEmpty()) << Join(Claims(ftp));
    }
}

// Cancelled while a later part goes up on a slow link: the parts already
// there, the part on its way and the claim all go, and the sending bar never
// reaches the end of the part after the cancel.
TEST_F(EnvioComponente, CancelDuringAnUploadTakesBackEverythingFromTheServer) {
    FtpFixture ftp(FtpServerOptions().withFault("link:300000"));
    RecordedSend send(Request(Endpoint(ftp), {work.write("grande.bin", RandomBytes(8 * 1024 * 1024, 8))}));
    send.Start();
    // The second part on its way: its ".part" on the server has bytes.
    const auto secondOnItsWay = [&] {
        const QList<Signal> parts = send.Recorded().Of("IniciandoUpLoad");
        if (parts.size() < 2) return false;
        const QString partial = ftp.path("0000/" + kDay + "/" + QFileInfo(parts[1].Text()).fileName() + ".part");
        return QFileInfo(partial).size() > 0;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return secondOnItsWay() || send.Ended(); }, kBoundMs)) << send.Recorded().Log();
    ASSERT_FALSE(send.Ended()) << send.Recorded().Log();
    const int atCancel = send.Seen();
    QElapsedTimer clock;
    clock.start();
    send.Cancel();
    ASSERT_TRUE(send.WaitForEnd(60000)) << send.Recorded().Log();
    const qint64 took = clock.elapsed();
    const Recording& r = send.Recorded();
    EXPECT_EQ(r.Code(), kEnvioCancelado) << r.Log();
    EXPECT_LT(took, 20000) << "the cancel took " << took << " ms";
    for (int i = atCancel; i < r.all.size(); ++i) {
        const Signal& s = r.all[i];
        EXPECT_NE(s.name, "TerminoDoUpLoad") << "a part ended after the cancel";
        EXPECT_NE(s.name, "IniciandoUpLoad") << "a part began after the cancel";
        if (s.name == "DuranteOUpLoad") {
            EXPECT_LT(s.Number(1), s.Number(2)) << "the bar reached the part's end";
        }
    }
    EXPECT_TRUE(RemoteFiles(ftp).isEmpty()) << Join(RemoteFiles(ftp)) << "\n" << r.Log();
    EXPECT_TRUE(Claims(ftp).isEmpty()) << Join(Claims(ftp));
    EXPECT_TRUE(LocalParts().isEmpty()) << Join(LocalParts());
}

// --- The order of the stream --------------------------------------------------------

// One stream, in the order things happened: the packing's start first, each
// part's progress between its start and its end, the result, then Terminado
// last (every send above checks that nothing follows Terminado).
TEST_F(EnvioComponente, TheStreamBeginsWithThePackingAndEndsWithTerminado) {
    FtpFixture ftp(FtpServerOptions().withFault("link:1500000"));
    // One connection: each part's events end before the next part's begin.
    TPedidoDeEnvio request =
        Request(Endpoint(ftp), {work.write("grande.bin", RandomBytes(2 * 1024 * 1024, 9)), files[0]});
    request.servidor.conexoes = 1;
    const Recording r = Send(request);
    ASSERT_EQ(r.Code(), kEnvioOk) << r.Log();
    const int packing = r.Find("StatusCompactacao");
    ASSERT_GE(packing, 0);
    EXPECT_EQ(r.all[packing].Text(), U("Iniciando processo de compactação"));
    const int firstUpload = r.Find("IniciandoUpLoad");
    ASSERT_GE(firstUpload, 0);
    EXPECT_LT(packing, firstUpload);
    EXPECT_LT(packing, r.Find("AntesDeConectar"));
    for (const char* name : {"ZipProgress", "ZipMessage", "DuranteOUpLoad", "TerminoDoUpLoad", "StatusEnvio"})
        if (r.Find(name) >= 0) {
            EXPECT_LT(packing, r.Find(name)) << name;
        }

    // Parts one after another: IniciandoUpLoad, its DuranteOUpLoad, its
    // TerminoDoUpLoad.
    QString current;
    int parts = 0;
    int lastEnd = -1;
    for (int i = 0; i < r.all.size(); ++i) {
        const Signal& s = r.all[i];
        if (s.name == "IniciandoUpLoad") {
            EXPECT_TRUE(current.isEmpty()) << "a part began before " << current.toStdString() << " ended";
            current = s.Text();
            ++parts;
        } else if (s.name == "DuranteOUpLoad") {
            EXPECT_EQ(s.Text(), current) << i;
        } else if (s.name == "TerminoDoUpLoad") {
            EXPECT_FALSE(current.isEmpty()) << i;
            current.clear();
            lastEnd = i;
        }
    }
    EXPECT_GT(parts, 2);
    EXPECT_TRUE(current.isEmpty());
    // The result after the last part, and the end after the result.
    const int result = r.Find("StatusEnvio", 0, U("O arquivo foi enviado com sucesso"));
    EXPECT_GT(result, lastEnd);
    EXPECT_GT(r.Find("AntesDeDesconectar", lastEnd), lastEnd);
    EXPECT_EQ(r.all.last().name, "Terminado");
    EXPECT_LT(result, int(r.all.size()) - 1);
}

// --- With the customer's database --------------------------------------------------------

class EnvioComponenteComBanco : public EnvioComponente {
protected:
    void SetUp() override {
        EnvioComponente::SetUp();
        kw::test::WriteFirebirdProfile(program.file("bin"));
    }
    static void Empresa(const QString& fornecedor, int codigo) { kw::test::WriteCustomerRow(fornecedor, codigo); }
};

// A send whose request holds no identity reads it from the customer's
// database, reports it once, and sends under it; a send given the identity
// reads nothing.
TEST_F(EnvioComponenteComBanco, TheIdentityIsReadOnlyWhenTheRequestHasNone) {
    FtpFixture ftp;
    const QString mini = work.write("mini.txt", "abc");
    const struct {
        const char* fornecedor;
        int codigo;
        const char* code;
        const char* name;
    } rows[] = {
        {"Hospital Santa Clara", 123, "0123", "hospitalsantaclara"},
        {"Clínica São José Ltda.", 12345, "12345", "clnicasojosltda."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fornecedor);
        Empresa(U(row.fornecedor), row.codigo);
        const Recording r = Send(Request(Endpoint(ftp), {mini}));
        EXPECT_EQ(r.Code(), kEnvioOk) << r.Log();
        const QList<Signal> read = r.Of("IdentidadeLida");
        ASSERT_EQ(read.size(), 1);
        EXPECT_EQ(read[0].Text(0), U(row.code));
        EXPECT_EQ(read[0].Text(1), U(row.name));
        const QString code = U(row.code);
        EXPECT_EQ(Tree(ftp.path(code)), QStringList{kDay + "/" + code + "-100000-" + U(row.name) + ".zip"});
    }

    Empresa(U("Outro Nome"), 9);
    TPedidoDeEnvio known = Request(Endpoint(ftp), {mini});
    known.identidade = {U("12345"), U("clnicasojosltda.")};
    known.relogio = Clock(kStart.addSecs(10));
    const Recording r = Send(known);
    EXPECT_EQ(r.Code(), kEnvioOk) << r.Log();
    EXPECT_EQ(r.Count("IdentidadeLida"), 0);
    EXPECT_TRUE(QFile::exists(ftp.path("12345/" + kDay + "/12345-100010-clnicasojosltda..zip")))
        << Join(RemoteFiles(ftp));
    EXPECT_FALSE(QFile::exists(ftp.path("0009"))) << Join(RemoteFiles(ftp));
}

}  // namespace
