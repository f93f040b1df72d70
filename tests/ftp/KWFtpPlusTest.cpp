// TKWFtpPlus against the real pyftpdlib server of tests/fixtures: event sequences, every message, active and passive modes,
// listings, faults, proxies and TLS.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "ftp/KWFtpPlus.h"
#include "platform/errors/Errors.h"
#include "tests/ftp/FtpEventLog.h"
#include "tests/ftp/HangingFtpServer.h"
#include "tests/support/Files.h"
#include "tests/support/FtpFixture.h"
#include "tests/support/GreetingListener.h"
#include "tests/support/SilentListener.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

using kw::test::FtpEventLog;
using kw::test::FtpFixture;
using kw::test::FtpServerOptions;
using kw::test::ReadAll;
using kw::test::TempDir;

// The wording is written out on the test's side, so a change of the component's message makes the
// comparisons fail.
QString NaoConectado(const QString& endereco) {
    return QStringLiteral("Não conectado no endereco '%1'.").arg(endereco);
}

// Expected when the proxy itself cannot be reached or refuses the login. A working proxy that
// cannot reach the server gives the text of NaoConectado.
QString NaoConectadoAoProxy(const QString& proxy) {
    return QStringLiteral("Não foi possível conectar ao proxy '%1'.").arg(proxy);
}

// Repeatable noise: the same size and seed give the same bytes, so tests call it again for the
// expected content and keep no copy. With one seed, a shorter result is the beginning of a longer
// one.
QByteArray Bytes(int size, int seed = 7) {
    QByteArray b(size, Qt::Uninitialized);
    // Multiplying spreads neighbouring seeds far apart, and unsigned arithmetic wraps by
    // definition. Seed 0, used for an empty file, starts from 1.
    unsigned x = static_cast<unsigned>(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of this kind of generator repeat after very
        // few steps.
        b[i] = static_cast<char>(x >> 16);
    }
    return b;
}

// Whether the server on loopback port `port` hung up the control connection this
// process has open to it: the client's end of it waits in CLOSE_WAIT, and
// no connection to that port is established any more.
bool ServerHungUp(quint16 port) {
    // The Linux table of IPv4 TCP sockets. A loopback connection appears in it twice, once per
    // end; comparing the remote port picks the client's end, since the server's end has that port
    // as its local one.
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) return false;
    constexpr char kEstablished[] = "01", kCloseWait[] = "08";
    bool closed = false;
    const QList<QByteArray> rows = table.readAll().split('\n');
    // Row 0 is the heading.
    for (qsizetype i = 1; i < rows.size(); ++i) {
        // sl local_address rem_address st ...; addresses as HEXIP:HEXPORT.
        const QList<QByteArray> fields = rows[i].simplified().split(' ');
        // The table ends in a line break, so the last piece of the split is empty and is skipped
        // here.
        if (fields.size() < 4) continue;
        const QList<QByteArray> remote = fields[2].split(':');
        bool ok = false;
        // Ports are in hexadecimal: 8021 stands as 1F55. The size is tested first, so remote[1] is
        // read when it exists, and a failed conversion is skipped through ok.
        if (remote.size() != 2 || remote[1].toUInt(&ok, 16) != port || !ok) continue;
        // One live connection settles the answer, even if an earlier one to the same port already
        // waits in CLOSE_WAIT.
        if (fields[3] == kEstablished) return false;
        closed = closed || fields[3] == kCloseWait;
    }
    return closed;
}

// Puts content into the server's folder or a local one without going through the component. The
// file is closed on return, so its full size is visible to the server.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Sets what a plain passive session needs. TLS, the number of attempts, the overwrite switch and
// the stop flag are not touched, so a test that changes them has to put them back before its next
// case.
void Configure(TKWFtpPlus& ftp, const FtpFixture& server) {
    ftp.SetEndereco(server.host());
    ftp.SetPorta(server.port());
    ftp.SetUsuario(server.user());
    ftp.SetSenha(server.password());
    ftp.SetPassivo(true);
    ftp.SetTempoLimite(20);
    // Another attempt follows after 0.05 s, which keeps tests with retries quick. Tests about the
    // wait itself set their own list after Start.
    ftp.SetEsperasEntreTentativas({0.05});
}

// Callers end the prefix with a space, as in "USER ", so that a longer word with the same
// beginning is not counted.
int Count(const QStringList& lines, const QString& prefix) {
    int n = 0;
    for (const QString& l : lines)
        if (l.startsWith(prefix)) ++n;
    return n;
}

// Members are destroyed in reverse order, so the log goes before the component whose handlers
// point into it. TearDown disconnects first, while the log still exists to take the two events
// this fires.
class KWFtpPlusTest : public ::testing::Test {
protected:
    // May be called again within a test: the new server is up before the old one is destroyed, and
    // Configure then points the component at it. It also puts the time limit back to 20 s and the
    // mode back to passive, so a test's own settings must come after it. The event log is not
    // cleared.
    void Start(FtpServerOptions options = {}) {
        server = std::make_unique<FtpFixture>(std::move(options));
        Configure(ftp, *server);
    }
    // Empty arguments mean no proxy. The log is cleared after the login, so the comparisons that
    // follow start with the first operation. A failed ASSERT_TRUE returns from this helper alone
    // and the test carries on.
    void Connect() {
        ftp.Conectar(QString(), QString(), QString());
        ASSERT_TRUE(ftp.EstaConectado()) << events.lines().join('\n').toStdString();
        events.clear();
    }
    void SetUp() override { Start(); }
    void TearDown() override { ftp.Desconectar(); }

    std::unique_ptr<FtpFixture> server;
    TKWFtpPlus ftp;
    FtpEventLog events{ftp};
    TempDir local;
};

// ------------------------------------------------------------ session and folders

TEST(KWFtpPlusProperties, StartEmptyAndPassivoDrivesTheFlagWord) {
    TKWFtpPlus ftp;
    EXPECT_EQ(ftp.Endereco(), QString());
    EXPECT_EQ(ftp.Usuario(), QString());
    EXPECT_EQ(ftp.Senha(), QString());
    EXPECT_EQ(ftp.Porta(), 0);
    EXPECT_FALSE(ftp.Passivo());
    EXPECT_EQ(ftp.FlagsConexao(), 0u);
    EXPECT_FALSE(ftp.TLSExplicito());
    EXPECT_FALSE(ftp.EstaConectado());
    ftp.SetPassivo(true);
    EXPECT_TRUE(ftp.Passivo());
    // Passivo and the flag word are one state: switching it on sets this single bit and switching
    // it off takes the word back to 0.
    EXPECT_EQ(ftp.FlagsConexao(), 0x08000000u);
    ftp.SetPassivo(false);
    EXPECT_EQ(ftp.FlagsConexao(), 0u);
}

TEST(KWFtpPlusProperties, IncludeTrailingPathDelimiter) {
    // An empty folder becomes "/", the root, and not an empty text.
    EXPECT_EQ(TKWFtpPlus::IncludeTrailingPathDelimiter(""), "/");
    EXPECT_EQ(TKWFtpPlus::IncludeTrailingPathDelimiter("/tmp/x"), "/tmp/x/");
    EXPECT_EQ(TKWFtpPlus::IncludeTrailingPathDelimiter("/tmp/x/"), "/tmp/x/");
    // A closing backslash does not count as a delimiter here, so the slash is added after it.
    EXPECT_EQ(TKWFtpPlus::IncludeTrailingPathDelimiter("a\\"), "a\\/");
}

TEST(KWFtpPlusProperties, RemoteNameIsTheBareFileName) {
    // The name starts after the last slash, backslash or drive colon: "C:part.zip" gives
    // "part.zip". This is the name an upload gets on the server.
    EXPECT_EQ(TKWFtpPlus::NomeRemoto("/tmp/x/part.z01"), "part.z01");
    EXPECT_EQ(TKWFtpPlus::NomeRemoto("C:\\Temp\\part.zip"), "part.zip");
    EXPECT_EQ(TKWFtpPlus::NomeRemoto("C:part.zip"), "part.zip");
    EXPECT_EQ(TKWFtpPlus::NomeRemoto("part.zip"), "part.zip");
}

TEST(KWFtpPlusProperties, UnassignedEventsChangeNothing) {
    // No handler is set here, so the error and disconnect events of these calls have nobody to go
    // to and must be skipped quietly.
    TKWFtpPlus ftp;
    ftp.Desconectar();
    ftp.TrocaDiretorio("x");
    EXPECT_FALSE(ftp.CriaDiretorio("x"));
    EXPECT_FALSE(ftp.EstaConectado());
}

TEST_F(KWFtpPlusTest, ConnectAndDisconnect) {
    ftp.Conectar("", "", "");
    EXPECT_TRUE(ftp.EstaConectado());
    EXPECT_EQ(events.lines(), (QStringList{"AntesDeConectar", "DepoisDeConectar true"}));
    EXPECT_EQ(ftp.DiretorioAtual(), "/");
    events.clear();
    ftp.Desconectar();
    EXPECT_FALSE(ftp.EstaConectado());
    EXPECT_EQ(events.lines(), (QStringList{"AntesDeDesconectar", "DepoisDeDesconectar"}));
    EXPECT_TRUE(events.senderWasAlwaysTheComponent());
    // QUIT in the server's log shows that the session was ended by command and not by just
    // dropping the socket.
    EXPECT_TRUE(server->logLines().contains("QUIT"));
}

TEST_F(KWFtpPlusTest, DisconnectWhileNotConnectedFiresBothEventsOnly) {
    // With no session to end, the two events still come as a pair and no error is raised. TearDown
    // counts on this, since it disconnects after tests that never connected.
    ftp.Desconectar();
    EXPECT_EQ(events.lines(), (QStringList{"AntesDeDesconectar", "DepoisDeDesconectar"}));
    EXPECT_FALSE(ftp.EstaConectado());
}

// A login the server refuses, or a server nobody answers for: "not
// connected", then DepoisDeConectar(false).
TEST_F(KWFtpPlusTest, RefusedLoginsAndUnreachableServersAreNotConnected) {
    // Each prepare changes the default setup just enough for its failure. host is the address the
    // message has to show.
    const struct {
        const char* what;
        std::function<void()> prepare;
        QString host;
    } rows[] = {
        {"wrong password", [&] { ftp.SetSenha("errada"); }, "127.0.0.1"},
        {"login refused by the server", [&] { Start(FtpServerOptions().withFault("login")); }, "127.0.0.1"},
        {"nobody listens",
         [&] {
             // A host other than the default, to see that the message repeats the address as it
             // was set.
             ftp.SetEndereco("localhost");
             ftp.SetPorta(kw::test::detail::FreePort());
         },
         "localhost"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        r.prepare();
        // Clears what came before Conectar: from the second row on, the Desconectar of the row
        // before has left two lines.
        events.clear();
        ftp.Conectar("", "", "");
        EXPECT_FALSE(ftp.EstaConectado());
        EXPECT_EQ(events.lines(),
                  (QStringList{"AntesDeConectar", "GerouErro " + NaoConectado(r.host), "DepoisDeConectar false"}));
        ftp.Desconectar();
        // Takes back what prepare changed, such as the wrong password or the port nobody listens
        // on, before the next row.
        Start(FtpServerOptions());
    }
}

TEST_F(KWFtpPlusTest, SessionThatCannotOpenSaysNoInternet) {
    // An address no proxy kind stands for: the session does not open.
    ftp.Conectar("gopher://proxy:70", "", "");
    EXPECT_FALSE(ftp.EstaConectado());
    EXPECT_EQ(events.lines(), (QStringList{"AntesDeConectar", "GerouErro Você não está conectado na internet.",
                                           "DepoisDeConectar false"}));
    events.clear();
    // Here the kind of proxy is fine but the port is not a number; the address cannot be parsed
    // and the same message follows.
    ftp.Conectar("127.0.0.1:notaport", "", "");
    EXPECT_EQ(events.errors(), QStringList{"Você não está conectado na internet."});
}

TEST_F(KWFtpPlusTest, PortaUsesItsLow16Bits) {
    // Adding 65536 leaves the low 16 bits alone: 2121 becomes 67657, which is still 2121 in 16
    // bits.
    ftp.SetPorta(server->port() + 65536);
    Connect();
}

TEST_F(KWFtpPlusTest, PortaZeroMeansTwentyOne) {
    // Ports below 1024 need root by default, and another server may already hold port 21. The test
    // is skipped in both cases.
    if (geteuid() != 0 || kw::test::detail::PortAccepts(21)) GTEST_SKIP() << "port 21 not available";
    try {
        // The port can still be taken between the check above and this start; the exception then
        // leads to a skip and not to a failure.
        Start(FtpServerOptions().withPort(21));
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    ftp.SetPorta(0);
    Connect();
    // Set while the session is open, and used by the next Conectar.
    ftp.SetPorta(65536);  // low 16 bits 0
    ftp.Desconectar();
    Connect();
}

TEST_F(KWFtpPlusTest, OneControlConnectionForTheWholeSession) {
    Connect();
    ASSERT_TRUE(ftp.CriaDiretorio("a"));
    ftp.TrocaDiretorio("a");
    const QString f = local.write("one.bin", Bytes(20000));
    ftp.MandaArquivo(f, 1, 1);
    QStringList names;
    ftp.ListaArquivos(names, "*");
    ftp.PegaArquivo("one.bin", local.path(), 1, 1);
    EXPECT_EQ(ftp.TamanhoDoArquivoRemoto("one.bin"), 20000);
    EXPECT_EQ(events.errors(), QStringList());
    // Folder change, upload, listing, download and size query each ran above; a single USER shows
    // that none of them logged in again.
    EXPECT_EQ(Count(server->logLines(), "USER "), 1) << server->log().toStdString();
}

TEST_F(KWFtpPlusTest, CurrentFolderSurvivesAControlConnectionTheServerClosed) {
    Start(FtpServerOptions().withFault("idle:1"));
    Connect();
    ASSERT_TRUE(ftp.CriaDiretorio("0042"));
    ftp.TrocaDiretorio("0042");
    // The server closes the idle control connection; the next command logs
    // in again and carries on in the same folder.
    ASSERT_TRUE(kw::test::WaitUntil([&] { return ServerHungUp(server->port()); }, 30000))
        << "the server kept the idle connection";
    // The first command after the hang-up. A new login starts in the root folder, so "0042" has to
    // be entered again before the upload, or the file would land one level too high.
    ftp.MandaArquivo(local.write("p.bin", Bytes(100)), 1, 1);
    EXPECT_EQ(events.errors(), QStringList());
    EXPECT_EQ(ReadAll(server->path("0042/p.bin")), Bytes(100));
    EXPECT_EQ(ftp.DiretorioAtual(), "/0042");
    // A second login proves that the connection was really lost and made again; without it the
    // checks above would pass for the wrong reason.
    EXPECT_GE(Count(server->logLines(), "USER "), 2);
}

// After the server closed the idle control connection (421 and hang-up),
// every folder operation still gets its own true result.
TEST_F(KWFtpPlusTest, FolderOperationsAfterTheServerDroppedTheIdleConnection) {
    // One operation run as the first command after the hang-up, with what it must return, report
    // and leave behind.
    struct Caso {
        const char* nome;
        std::function<bool(TKWFtpPlus&)> operacao;
        bool resultado;
        const char* erro;  // nullptr: no GerouErro
        const char* pasta;  // DiretorioAtual afterwards
        std::function<bool(const FtpFixture&)> disco;  // what the server's disk shows
    };
    // TrocaDiretorio returns nothing, so its rows return true themselves and are judged by the
    // error text and the folder. The other rows come in pairs, one that must succeed and one that
    // must fail, to show that the new login does not hide the server's real answer.
    const std::vector<Caso> casos = {
        {"cwd-missing", [](TKWFtpPlus& f) { f.TrocaDiretorio("naoexiste"); return true; }, true,
         "O Diretório 'naoexiste' é inválido.", "/", nullptr},
        {"cwd-existing", [](TKWFtpPlus& f) { f.TrocaDiretorio("velha"); return true; }, true, nullptr, "/velha",
         nullptr},
        {"mkd-new", [](TKWFtpPlus& f) { return f.CriaDiretorio("nova"); }, true, nullptr, "/",
         [](const FtpFixture& s) { return QFileInfo(s.path("nova")).isDir(); }},
        {"mkd-existing", [](TKWFtpPlus& f) { return f.CriaDiretorio("velha"); }, false,
         "Erro ao criar o diretorio 'velha'.", "/", nullptr},
        {"dele-existing", [](TKWFtpPlus& f) { return f.ExcluiArquivo("a.zip"); }, true, nullptr, "/",
         [](const FtpFixture& s) { return !QFileInfo::exists(s.path("a.zip")); }},
        {"dele-missing", [](TKWFtpPlus& f) { return f.ExcluiArquivo("falta.zip"); }, false,
         "Erro ao excluir o arquivo 'falta.zip'.", "/", nullptr},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // A server per row, because the operation has to be the first command after an idle drop.
        Start(FtpServerOptions().withFault("idle:1"));
        // Made straight in the folder of the server just started, before Connect, so the idle time
        // does not begin until the setup is done.
        QDir(server->root()).mkpath("velha");
        WriteFile(server->path("a.zip"), "1");
        Connect();
        // The server says 421 and hangs up.
        ASSERT_TRUE(kw::test::WaitUntil([&] { return ServerHungUp(server->port()); }, 30000))
            << "the server kept the idle connection";
        EXPECT_EQ(c.operacao(ftp), c.resultado);
        EXPECT_EQ(events.errors(), c.erro ? QStringList{QString::fromUtf8(c.erro)} : QStringList());
        EXPECT_EQ(ftp.DiretorioAtual(), c.pasta);
        if (c.disco) {
            EXPECT_TRUE(c.disco(*server));
        }
        // And the one after it too, on the same new connection.
        events.clear();
        EXPECT_TRUE(ftp.CriaDiretorio("depois"));
        // "/velha" becomes "velha" and "/" becomes empty; the empty case avoids a path with a
        // leading slash below.
        const QString pasta = QString::fromUtf8(c.pasta).mid(1);
        EXPECT_TRUE(QFileInfo(server->path(pasta.isEmpty() ? "depois" : pasta + "/depois")).isDir());
        ftp.Desconectar();
    }
}

TEST_F(KWFtpPlusTest, TrocaDiretorio) {
    Connect();
    QDir(server->root()).mkpath("cli/dia");
    ftp.TrocaDiretorio("cli");
    EXPECT_EQ(ftp.DiretorioAtual(), "/cli");
    ftp.TrocaDiretorio("dia");
    EXPECT_EQ(ftp.DiretorioAtual(), "/cli/dia");
    // The folder is reported resolved, as "/cli" and not "/cli/dia/..".
    ftp.TrocaDiretorio("..");
    EXPECT_EQ(ftp.DiretorioAtual(), "/cli");
    ftp.TrocaDiretorio("/cli/dia");
    EXPECT_EQ(ftp.DiretorioAtual(), "/cli/dia");
    // Successful folder changes fire no event at all.
    EXPECT_EQ(events.lines(), QStringList());

    ftp.TrocaDiretorio("naoexiste");
    EXPECT_EQ(events.lines(), QStringList{"GerouErro O Diretório 'naoexiste' é inválido."});
    EXPECT_EQ(ftp.DiretorioAtual(), "/cli/dia");  // a failed folder operation leaves things as they were
    EXPECT_TRUE(ftp.EstaConectado());
}

TEST_F(KWFtpPlusTest, TrocaDiretorioRefusedByTheServer) {
    Start(FtpServerOptions().withFault("refuse:CWD"));
    Connect();
    // The folder does exist, so the error below can come from the server's refusal alone. The user
    // sees the same text as for a missing folder.
    QDir(server->root()).mkpath("cli");
    ftp.TrocaDiretorio("cli");
    EXPECT_EQ(events.errors(), QStringList{"O Diretório 'cli' é inválido."});
}

TEST_F(KWFtpPlusTest, FolderOperationsWhileNotConnected) {
    // The calls answer differently without a session. TrocaDiretorio says that there is no
    // connection, creating and deleting report their own failure, and listing and size query stay
    // silent, telling the caller by an unchanged list and by -1.
    ftp.TrocaDiretorio("x");
    EXPECT_FALSE(ftp.CriaDiretorio("novo"));
    EXPECT_FALSE(ftp.ExcluiArquivo("a.txt"));
    QStringList names{"keep"};
    ftp.ListaArquivos(names, "*");
    EXPECT_EQ(names, QStringList{"keep"});
    EXPECT_EQ(ftp.TamanhoDoArquivoRemoto("a.txt"), -1);
    EXPECT_EQ(events.lines(),
              (QStringList{"GerouErro " + NaoConectado("127.0.0.1"), "GerouErro Erro ao criar o diretorio 'novo'.",
                           "GerouErro Erro ao excluir o arquivo 'a.txt'."}));
}

TEST_F(KWFtpPlusTest, CriaDiretorio) {
    Connect();
    EXPECT_TRUE(ftp.CriaDiretorio("0042"));
    EXPECT_TRUE(QFileInfo(server->path("0042")).isDir());
    ftp.TrocaDiretorio("0042");
    EXPECT_TRUE(ftp.CriaDiretorio("20240131"));
    EXPECT_TRUE(QFileInfo(server->path("0042/20240131")).isDir());
    EXPECT_EQ(events.lines(), QStringList());
    // Already there: a failure like any other.
    EXPECT_FALSE(ftp.CriaDiretorio("20240131"));
    EXPECT_EQ(events.lines(), QStringList{"GerouErro Erro ao criar o diretorio '20240131'."});
}

TEST_F(KWFtpPlusTest, CriaDiretorioRefusedByTheServer) {
    Start(FtpServerOptions().withFault("refuse:MKD"));
    Connect();
    EXPECT_FALSE(ftp.CriaDiretorio("0042"));
    EXPECT_EQ(events.errors(), QStringList{"Erro ao criar o diretorio '0042'."});
    // The refused command left nothing on the server's disk.
    EXPECT_FALSE(QFileInfo::exists(server->path("0042")));
}

TEST_F(KWFtpPlusTest, ExcluiArquivo) {
    WriteFile(server->path("velho.zip"), "x");
    Connect();
    EXPECT_TRUE(ftp.ExcluiArquivo("velho.zip"));
    EXPECT_FALSE(QFileInfo::exists(server->path("velho.zip")));
    EXPECT_FALSE(ftp.ExcluiArquivo("velho.zip"));
    EXPECT_EQ(events.lines(), QStringList{"GerouErro Erro ao excluir o arquivo 'velho.zip'."});
}

TEST_F(KWFtpPlusTest, ExcluiDiretorio) {
    // mkpath creates "0042" and the folder inside it in one call.
    QDir().mkpath(server->path("0042/x.enviando"));
    WriteFile(server->path("0042/x.zip"), "x");
    Connect();
    ftp.TrocaDiretorio("0042");
    EXPECT_TRUE(ftp.ExcluiDiretorio("x.enviando"));
    EXPECT_FALSE(QFileInfo::exists(server->path("0042/x.enviando")));
    EXPECT_EQ(events.lines(), QStringList());
    // Gone already, or not empty: refused.
    EXPECT_FALSE(ftp.ExcluiDiretorio("x.enviando"));
    EXPECT_EQ(events.errors(), QStringList{"Erro ao excluir o diretorio 'x.enviando'."});
    // "/0042" still holds x.zip, so the server refuses to remove it. The absolute path also shows
    // that the name need not be below the current folder.
    EXPECT_FALSE(ftp.ExcluiDiretorio("/0042"));
    EXPECT_TRUE(QFileInfo(server->path("0042")).isDir());
}

TEST_F(KWFtpPlusTest, ListaArquivosWithAndWithoutMatches) {
    WriteFile(server->path("a.zip"), "1");
    WriteFile(server->path("b.z01"), "2");
    WriteFile(server->path("c.zip"), "3");
    QDir(server->root()).mkpath("pasta");
    Connect();

    QStringList zips;
    ftp.ListaArquivos(zips, "*.zip");
    EXPECT_EQ(zips, (QStringList{"a.zip", "c.zip"}));
    ftp.ListaArquivos(zips, "*.zip");  // appended again, not cleared
    EXPECT_EQ(zips, (QStringList{"a.zip", "c.zip", "a.zip", "c.zip"}));

    QStringList all;
    // An empty pattern and "*.*" both mean everything. "pasta" has no dot and is listed all the
    // same, so "*.*" is not taken literally; folders are listed together with files.
    ftp.ListaArquivos(all, "");
    EXPECT_EQ(all, (QStringList{"a.zip", "b.z01", "c.zip", "pasta"}));
    QStringList star;
    ftp.ListaArquivos(star, "*.*");
    EXPECT_EQ(star, (QStringList{"a.zip", "b.z01", "c.zip", "pasta"}));

    QStringList none{"x"};
    // No match is not an error: nothing is appended and no event fires.
    ftp.ListaArquivos(none, "*.rar");
    EXPECT_EQ(none, QStringList{"x"});
    QStringList one;
    ftp.ListaArquivos(one, "b.z01");
    EXPECT_EQ(one, QStringList{"b.z01"});
    QStringList q;
    // "?" stands for exactly one character, so "a", "b" and "c" fit, and "z*" covers both "zip"
    // and "z01".
    ftp.ListaArquivos(q, "?.z*");
    EXPECT_EQ(q, (QStringList{"a.zip", "b.z01", "c.zip"}));
    EXPECT_EQ(events.lines(), QStringList());
}

TEST_F(KWFtpPlusTest, ListaArquivosOfAnotherFolderAndOfAFolderThatFails) {
    QDir(server->root()).mkpath("sub");
    WriteFile(server->path("sub/x.zip"), "1");
    Connect();
    QStringList names;
    ftp.ListaArquivos(names, "sub/*.zip");
    // The bare name comes back, without the "sub/" of the pattern.
    EXPECT_EQ(names, QStringList{"x.zip"});
    // A folder that does not exist looks like one without matches: the list is left alone and no
    // event fires.
    ftp.ListaArquivos(names, "naoexiste/*");
    EXPECT_EQ(names, QStringList{"x.zip"});
    EXPECT_EQ(events.lines(), QStringList());
}

// ------------------------------------------------------------ uploads

struct UploadCase {
    int size;
    QStringList progress;  // "total" of each DuranteOUpLoad
};

// A block each, one more at the end of the file, and the whole once the
// server confirmed it.
TEST_F(KWFtpPlusTest, UploadEventSequences) {
    Connect();
    // For 10000 bytes: a block of 8192, one of 1808 that brings the total to 10000, then 10000
    // again at the end of the file and once more on confirmation. An empty file has no block and
    // keeps the last two. 8192 is a full block whose end is found by one more read.
    const UploadCase cases[] = {
        {0, {"0", "0"}},
        {8192, {"8192", "8192", "8192"}},
        {10000, {"8192", "10000", "10000", "10000"}},
        {16384, {"8192", "16384", "16384", "16384"}},
    };
    for (const UploadCase& c : cases) {
        events.clear();
        // The size serves as the seed too, so the cases differ in content and a file left from
        // another one would not pass.
        const QByteArray data = Bytes(c.size, c.size);
        const QString name = QStringLiteral("up%1.bin").arg(c.size);
        const QString path = local.write(name, data);
        ftp.MandaArquivo(path, 1, 1);
        QStringList expected{QStringLiteral("IniciandoUpLoad %1 %2").arg(path).arg(c.size)};
        // The events carry the full local path, while the server has the bare name.
        for (const QString& t : c.progress)
            expected << QStringLiteral("DuranteOUpLoad %1 %2 %3 1 1").arg(path, t).arg(c.size);
        expected << QStringLiteral("TerminoDoUpLoad %1").arg(c.size);
        EXPECT_EQ(events.lines(), expected) << c.size;
        EXPECT_EQ(ReadAll(server->path(name)), data) << c.size;
        EXPECT_EQ(ftp.TamanhoDoArquivoRemoto(name), c.size);
    }
    // Binary type on the wire.
    EXPECT_TRUE(server->logLines().contains("TYPE I"));
}

// A part small enough to sit whole in the socket's send queue is handed over
// at once; on a slow link the server then takes it for seconds. Meanwhile
// DuranteOUpLoad keeps coming with what the server has taken: rising, never
// more than TotalConfirmado, the last one the whole part once confirmed.
TEST_F(KWFtpPlusTest, UploadProgressFollowsWhatTheServerTakesUntilItConfirms) {
    // 307200 bytes at 100000 a second take about 3 s, long enough for progress to be reported
    // several times while the server drains the queue.
    Start(FtpServerOptions().withFault("link:100000"));
    Connect();
    const QByteArray dados = Bytes(300 * 1024);
    struct Evento {
        std::int64_t total, confirmado;
    };
    std::vector<Evento> eventos;
    // Takes the place of the log's handler for this event and stores numbers instead of text.
    // TotalConfirmado is read inside the event, so the two values belong to the same moment.
    ftp.SetDuranteOUpLoad([&](QObject*, QString, std::int32_t t, std::int32_t, std::int32_t, std::int32_t) {
        eventos.push_back({t, ftp.TotalConfirmado()});
    });
    ftp.MandaArquivo(local.write("lento.bin", dados), 1, 1);
    EXPECT_EQ(events.errors(), QStringList());
    EXPECT_EQ(ReadAll(server->path("lento.bin")), dados);
    // The blocks handed over end with the whole file twice (its last block,
    // the end of the file); what the server takes comes after them.
    std::size_t i = 0;
    // Stops just behind the second event that shows the full size. From there on totals fall back
    // to what the server has taken, which is why the rising order is checked from this point and
    // not from the start.
    for (int inteiro = 0; i < eventos.size() && inteiro < 2; ++i)
        if (eventos[i].total == dados.size()) ++inteiro;
    // Without events after the hand-over the loop below would check nothing and pass.
    ASSERT_LT(i, eventos.size());
    int antesDoFim = 0;
    std::int64_t anterior = 0;
    for (; i < eventos.size(); ++i) {
        // Strictly greater: an event that repeats the same total is a failure too.
        EXPECT_GT(eventos[i].total, anterior);
        EXPECT_LE(eventos[i].total, eventos[i].confirmado);
        anterior = eventos[i].total;
        if (eventos[i].total < dados.size()) ++antesDoFim;
    }
    // Ensures that the progress came in steps and did not jump to the end.
    EXPECT_GT(antesDoFim, 5);
    EXPECT_EQ(eventos.back().total, dados.size());
}

TEST_F(KWFtpPlusTest, UploadOfAListNumbersTheFiles) {
    Connect();
    const QString a = local.write("a.z01", Bytes(100, 1));
    const QString b = local.write("b.z02", Bytes(9000, 2));
    const QString c = local.write("c.zip", Bytes(0, 3));
    ftp.MandaArquivo(QStringList{a, b, c});
    // The last two numbers of a progress line are the file's place in the list and the length of
    // the list. 9000 bytes go as 8192 and 808, and the empty third file still gets its start,
    // progress and end events.
    EXPECT_EQ(events.lines(), (QStringList{
                                  "IniciandoUpLoad " + a + " 100",
                                  "DuranteOUpLoad " + a + " 100 100 1 3",
                                  "DuranteOUpLoad " + a + " 100 100 1 3",
                                  "DuranteOUpLoad " + a + " 100 100 1 3",
                                  "TerminoDoUpLoad 100",
                                  "IniciandoUpLoad " + b + " 9000",
                                  "DuranteOUpLoad " + b + " 8192 9000 2 3",
                                  "DuranteOUpLoad " + b + " 9000 9000 2 3",
                                  "DuranteOUpLoad " + b + " 9000 9000 2 3",
                                  "DuranteOUpLoad " + b + " 9000 9000 2 3",
                                  "TerminoDoUpLoad 9000",
                                  "IniciandoUpLoad " + c + " 0",
                                  "DuranteOUpLoad " + c + " 0 0 3 3",
                                  "DuranteOUpLoad " + c + " 0 0 3 3",
                                  "TerminoDoUpLoad 0",
                              }));
    EXPECT_EQ(ReadAll(server->path("b.z02")), Bytes(9000, 2));
}

TEST_F(KWFtpPlusTest, UploadGoesIntoTheCurrentFolderUnderItsBareName) {
    Connect();
    ASSERT_TRUE(ftp.CriaDiretorio("0042"));
    ftp.TrocaDiretorio("0042");
    // A colon is legal in a Linux file name, so this file really exists locally, while the server
    // gets "parte.z01", the part after the colon.
    const QString path = local.write("C:parte.z01", Bytes(500));
    ftp.MandaArquivo(path, 1, 1);
    EXPECT_EQ(events.errors(), QStringList());
    EXPECT_EQ(ReadAll(server->path("0042/parte.z01")), Bytes(500));
}

TEST_F(KWFtpPlusTest, UploadWhileNotConnected) {
    const QString path = local.write("a.bin", "abc");
    // The error comes once per call and not per file: two files, an empty list and a single file
    // give three equal lines.
    ftp.MandaArquivo(QStringList{path, path});
    ftp.MandaArquivo(QStringList{});
    ftp.MandaArquivo(path, 1, 1);
    const QString msg = "GerouErro " + NaoConectado("127.0.0.1");
    EXPECT_EQ(events.lines(), (QStringList{msg, msg, msg}));
}

TEST_F(KWFtpPlusTest, UploadOfALocalFileThatCannotBeOpenedIsSkipped) {
    Connect();
    const QString missing = local.file("naoexiste.bin");
    const QString good = local.write("bom.bin", Bytes(10));
    ftp.MandaArquivo(QStringList{missing, good});
    // The missing file fires neither a start nor an end event, yet it keeps its place in the
    // count: the good one is number 2 of 2.
    EXPECT_EQ(events.lines(), (QStringList{
                                  "GerouErro Não foi possível abrir o arquivo '" + missing + "'.",
                                  "IniciandoUpLoad " + good + " 10",
                                  "DuranteOUpLoad " + good + " 10 10 2 2",
                                  "DuranteOUpLoad " + good + " 10 10 2 2",
                                  "DuranteOUpLoad " + good + " 10 10 2 2",
                                  "TerminoDoUpLoad 10",
                              }));
    EXPECT_FALSE(QFileInfo::exists(server->path("naoexiste.bin")));  // nothing left on the server
    EXPECT_EQ(ReadAll(server->path("bom.bin")), Bytes(10));
}

TEST_F(KWFtpPlusTest, UploadRefusedByTheServerIsReported) {
    Start(FtpServerOptions().withFault("refuse:STOR"));
    Connect();
    const QString a = local.write("a.bin", Bytes(10));
    const QString b = local.write("b.bin", Bytes(10));
    ftp.MandaArquivo(QStringList{a, b});
    // A refused STOR means that the upload never started, so there is no IniciandoUpLoad and no
    // TerminoDoUpLoad. The message names the remote file, and the second file is still tried.
    EXPECT_EQ(events.lines(), (QStringList{
                                  "GerouErro Não foi possível criar o arquivo 'a.bin' no servidor.",
                                  "GerouErro Não foi possível criar o arquivo 'b.bin' no servidor.",
                              }));
}

TEST_F(KWFtpPlusTest, UploadWithoutWritePermissionIsReported) {
    // pyftpdlib's letters for changing folder, listing and reading; storing is not among them.
    Start(FtpServerOptions().withPerm("elr"));
    Connect();
    const QString a = local.write("a.bin", Bytes(10));
    ftp.MandaArquivo(a, 1, 1);
    EXPECT_EQ(events.lines(), QStringList{"GerouErro Não foi possível criar o arquivo 'a.bin' no servidor."});
    EXPECT_FALSE(QFileInfo::exists(server->path("a.bin")));
}

TEST_F(KWFtpPlusTest, UploadOnAFullDiskIsReported) {
    Start(FtpServerOptions().withFault("nospace-after:20000"));
    Connect();
    // 3 MiB against a limit of 20000 bytes, so the server runs out of space in the middle of the
    // transfer and not when it is opened.
    const QString a = local.write("a.bin", Bytes(3 * 1024 * 1024));
    ftp.MandaArquivo(a, 1, 1);
    // A reference to the log's own list and not a copy, so it is empty once events.clear() has run
    // below.
    const QStringList& l = events.lines();
    // The checks below read the first line and the last two; too short a log has to stop the test
    // here.
    ASSERT_GE(l.size(), 3);
    EXPECT_EQ(l.first(), "IniciandoUpLoad " + a + " 3145728");
    EXPECT_EQ(events.errors(), QStringList{"O envio do arquivo '" + a + "' não foi concluído."});
    EXPECT_TRUE(l.last().startsWith("TerminoDoUpLoad ")) << l.last().toStdString();
    // The error comes before the end event, so the end can already see it.
    EXPECT_TRUE(l.at(l.size() - 2).startsWith("GerouErro "));
    // No partial part stays on the server.
    EXPECT_FALSE(QFileInfo::exists(server->path("a.bin")));
    // The session carries on: a small file goes through.
    events.clear();
    ftp.MandaArquivo(local.write("b.bin", Bytes(10)), 1, 1);
    EXPECT_EQ(events.errors(), QStringList());
    EXPECT_EQ(ReadAll(server->path("b.bin")), Bytes(10));
}

TEST_F(KWFtpPlusTest, UploadWhoseConnectionDropsIsReported) {
    Start(FtpServerOptions().withFault("drop-stor:65536"));
    Connect();
    const QString a = local.write("a.bin", Bytes(4 * 1024 * 1024));
    const QString b = local.write("b.bin", Bytes(100));
    ftp.MandaArquivo(QStringList{a, b});
    EXPECT_TRUE(events.errors().contains("O envio do arquivo '" + a + "' não foi concluído."))
        << events.lines().join('\n').toStdString();
    // A broken upload that had started ends with TerminoDoUpLoad as well, so the owner can rely on
    // the pair of events.
    EXPECT_EQ(Count(events.lines(), "TerminoDoUpLoad "), 2);
    EXPECT_FALSE(QFileInfo::exists(server->path("a.bin")));
    // The next part goes on a fresh transfer; below the 64 KiB at which
    // this server drops, it arrives whole.
    EXPECT_EQ(ReadAll(server->path("b.bin")), Bytes(100));
    // The retries of the first file add no errors of their own; the failure is told once.
    EXPECT_EQ(events.errors().size(), 1);
}

TEST_F(KWFtpPlusTest, FilesOfTwoGigabytesOrMoreAreRefused) {
    Connect();
    const QString big = local.file("grande.bin");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 2147483648 is one more than the largest 32-bit signed number, the type in which the
        // events carry sizes. resize sets the length without writing the data.
        ASSERT_TRUE(f.resize(2147483648LL));  // sparse
    }
    ftp.MandaArquivo(big, 1, 1);
    EXPECT_EQ(events.lines(),
              QStringList{"GerouErro O arquivo '" + big + "' tem 2 GB ou mais e não pode ser transferido."});
    // The size is checked before anything is sent, so the server never sees the command.
    EXPECT_FALSE(server->log().contains("STOR"));

    events.clear();
    {
        QFile f(server->path("remoto.bin"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(3000000000LL));
    }
    ftp.PegaArquivo("remoto.bin", local.path(), 1, 1);
    EXPECT_EQ(events.lines(),
              QStringList{"GerouErro O arquivo 'remoto.bin' tem 2 GB ou mais e não pode ser transferido."});
    // For a download the size comes from the server, and it is known before RETR would be sent. No
    // empty local file is made either.
    EXPECT_FALSE(server->log().contains("RETR"));
    EXPECT_FALSE(QFileInfo::exists(local.file("remoto.bin")));
}

// ------------------------------------------------------------ downloads

TEST_F(KWFtpPlusTest, DownloadOf5000Bytes) {
    WriteFile(server->path("d.bin"), Bytes(5000));
    Connect();
    ftp.PegaArquivo("d.bin", local.path(), 1, 1);
    // Downloads move in blocks of 4096 and report 0 before the first one: 5000 is 4096 and 904.
    // Unlike uploads, they add no event for the end of the file or a confirmation.
    EXPECT_EQ(events.lines(), (QStringList{
                                  "IniciandoDownload d.bin 5000",
                                  "DuranteODownload d.bin 0 5000 1 1",
                                  "DuranteODownload d.bin 4096 5000 1 1",
                                  "DuranteODownload d.bin 5000 5000 1 1",
                                  "TerminoDoDownload 5000",
                              }));
    EXPECT_EQ(ReadAll(local.file("d.bin")), Bytes(5000));
}

TEST_F(KWFtpPlusTest, DownloadOfAnEmptyFile) {
    WriteFile(server->path("vazio.bin"), "");
    // Longer than the remote file, so the old text would remain if the local file were not cut to
    // length first.
    WriteFile(local.file("vazio.bin"), "old content");
    Connect();
    ftp.PegaArquivo("vazio.bin", local.path(), 1, 1);
    EXPECT_EQ(events.lines(), (QStringList{
                                  "IniciandoDownload vazio.bin 0",
                                  "DuranteODownload vazio.bin 0 0 1 1",
                                  "TerminoDoDownload 0",
                              }));
    EXPECT_TRUE(QFileInfo::exists(local.file("vazio.bin")));
    EXPECT_EQ(ReadAll(local.file("vazio.bin")), QByteArray());
}

TEST_F(KWFtpPlusTest, DownloadIsByteForByteInBinaryType) {
    QByteArray data;
    // All 256 byte values, three times over, followed by CR LF, lone LF and lone CR. A transfer in
    // text type would be free to convert the line ends and change the content.
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 256; ++b) data.append(static_cast<char>(b));
    data += "linha 1\r\nlinha 2\nlinha 3\r";
    WriteFile(server->path("texto.txt"), data);
    Connect();
    ftp.PegaArquivo("texto.txt", local.path(), 1, 1);
    EXPECT_EQ(ReadAll(local.file("texto.txt")), data);
    EXPECT_EQ(events.errors(), QStringList());
}

TEST_F(KWFtpPlusTest, DownloadSizeIsTheServersNotALocalFilesOfTheSameName) {
    WriteFile(server->path("s.bin"), Bytes(777));
    TempDir cwd;
    WriteFile(cwd.file("s.bin"), Bytes(12345));
    // Makes the folder with the other "s.bin" the current one. If the size were looked up under
    // the relative name on the local disk, the event would say 12345.
    kw::test::WorkingDir here(cwd.path());
    Connect();
    ftp.PegaArquivo("s.bin", local.path(), 1, 1);
    EXPECT_EQ(events.lines().first(), "IniciandoDownload s.bin 777");
}

TEST_F(KWFtpPlusTest, DownloadIntoAFolderWithoutClosingDelimiter) {
    WriteFile(server->path("x.bin"), Bytes(10));
    Connect();
    // Checks the premise: with a closing slash in the path the test would not cover the added
    // delimiter.
    ASSERT_FALSE(local.path().endsWith('/'));
    ftp.PegaArquivo("x.bin", local.path(), 1, 1);
    EXPECT_EQ(ReadAll(local.path() + "/x.bin"), Bytes(10));
}

TEST_F(KWFtpPlusTest, DownloadOfAListAndOneRightAfterAnother) {
    WriteFile(server->path("a.bin"), Bytes(5000, 1));
    WriteFile(server->path("b.bin"), Bytes(100, 2));
    Connect();
    ftp.PegaArquivo(QStringList{"a.bin", "b.bin"}, local.path());
    // The files follow one another, and the second starts again from 0 with its own size; nothing
    // carries over from the first. Only the place in the list moves on, from 1 of 2 to 2 of 2.
    EXPECT_EQ(events.lines(), (QStringList{
                                  "IniciandoDownload a.bin 5000",
                                  "DuranteODownload a.bin 0 5000 1 2",
                                  "DuranteODownload a.bin 4096 5000 1 2",
                                  "DuranteODownload a.bin 5000 5000 1 2",
                                  "TerminoDoDownload 5000",
                                  "IniciandoDownload b.bin 100",
                                  "DuranteODownload b.bin 0 100 2 2",
                                  "DuranteODownload b.bin 100 100 2 2",
                                  "TerminoDoDownload 100",
                              }));
    EXPECT_EQ(ReadAll(local.file("a.bin")), Bytes(5000, 1));
    EXPECT_EQ(ReadAll(local.file("b.bin")), Bytes(100, 2));
    // And an upload right after a download.
    events.clear();
    // Going from reading to writing on the same session needs the download to be fully closed, its
    // final reply included.
    ftp.MandaArquivo(local.write("c.bin", Bytes(3)), 1, 1);
    EXPECT_EQ(events.errors(), QStringList());
    EXPECT_EQ(ReadAll(server->path("c.bin")), Bytes(3));
}

TEST_F(KWFtpPlusTest, DownloadWhileNotConnected) {
    // As with uploads, the error comes once per call, also for an empty list.
    ftp.PegaArquivo(QStringList{"a", "b"}, local.path());
    ftp.PegaArquivo(QStringList{}, local.path());
    ftp.PegaArquivo("a", local.path(), 1, 1);
    const QString msg = "GerouErro " + NaoConectado("127.0.0.1");
    EXPECT_EQ(events.lines(), (QStringList{msg, msg, msg}));
}

TEST_F(KWFtpPlusTest, DownloadOfAMissingOrRefusedFile) {
    Connect();
    ftp.PegaArquivo("naoexiste.bin", local.path(), 1, 1);
    // No start event, since the remote file could not be opened, and no empty local file is left
    // behind.
    EXPECT_EQ(events.lines(), QStringList{"GerouErro O Arquivo 'naoexiste.bin' não pode ser aberto."});
    EXPECT_FALSE(QFileInfo::exists(local.file("naoexiste.bin")));

    // Replaces the server while the component still holds a session with the old one; Connect
    // below starts a new session. The file is written after this, because the new server has its
    // own folder.
    Start(FtpServerOptions().withFault("refuse:RETR"));
    WriteFile(server->path("r.bin"), "x");
    Connect();
    ftp.PegaArquivo("r.bin", local.path(), 1, 1);
    EXPECT_EQ(events.lines(), QStringList{"GerouErro O Arquivo 'r.bin' não pode ser aberto."});
}

TEST_F(KWFtpPlusTest, DownloadWhoseLocalFileCannotBeCreated) {
    WriteFile(server->path("x.bin"), Bytes(10));
    Connect();
    // The folder "naoexiste" does not exist. The remote file is opened first, hence the start
    // event, and then the local one cannot be made. No end event follows.
    ftp.PegaArquivo("x.bin", local.file("naoexiste"), 1, 1);
    EXPECT_EQ(events.lines(),
              (QStringList{"IniciandoDownload x.bin 10", "GerouErro Não foi possível criar o arquivo 'x.bin'."}));
    // The connection is still usable.
    events.clear();
    ftp.PegaArquivo("x.bin", local.path(), 1, 1);
    EXPECT_EQ(events.errors(), QStringList());
    EXPECT_EQ(ReadAll(local.file("x.bin")), Bytes(10));
}

TEST_F(KWFtpPlusTest, DownloadNamesThatWouldLeaveTheFolderAreRefused) {
    QDir(server->root()).mkpath("sub");
    WriteFile(server->path("sub/x.bin"), "x");
    Connect();
    TempDir outer;
    // One level below outer, so a file written through "../" would land in a folder this test can
    // look at.
    const QString dest = outer.file("dest");
    QDir().mkpath(dest);
    // "sub/x.bin" does exist on the server, so its refusal is about the name and not about a
    // missing file. The backslash is refused as a separator even though Linux allows it in names.
    for (const QString& name : {QStringLiteral("../fora.bin"), QStringLiteral(".."), QStringLiteral("sub/x.bin"),
                                QStringLiteral("a\\b"), QStringLiteral("/etc/passwd"), QStringLiteral("")}) {
        events.clear();
        ftp.PegaArquivo(name, dest, 1, 1);
        EXPECT_EQ(events.lines(), QStringList{"GerouErro O nome '" + name + "' não é um nome de arquivo válido."});
    }
    // Looks at the parent and at the target itself: nothing was written outside, and no empty file
    // was left inside.
    EXPECT_EQ(QDir(outer.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"dest"});
    EXPECT_EQ(QDir(dest).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

TEST_F(KWFtpPlusTest, DownloadWhoseConnectionDropsIsReported) {
    Start(FtpServerOptions().withFault("drop-retr:10000"));
    WriteFile(server->path("big.bin"), Bytes(200000));
    Connect();
    ftp.PegaArquivo("big.bin", local.path(), 1, 1);
    const QStringList& l = events.lines();
    ASSERT_GE(l.size(), 3);
    EXPECT_EQ(l.first(), "IniciandoDownload big.bin 200000");
    EXPECT_EQ(events.errors(), QStringList{"O recebimento do arquivo 'big.bin' não foi concluído."});
    // The end event gives the bytes received and not the announced size.
    EXPECT_EQ(l.last(), "TerminoDoDownload 10000");
    // The part that arrived stays in the local folder, and it is the true beginning of the file;
    // the component does not delete it.
    EXPECT_EQ(ReadAll(local.file("big.bin")), Bytes(200000).left(10000));
}

TEST_F(KWFtpPlusTest, LocalWriteErrorDuringADownloadIsRaised) {
    if (!QFileInfo("/dev/full").isWritable()) GTEST_SKIP() << "/dev/full not writable";
    // The name is chosen so that folder "/dev" plus "full" gives the device.
    WriteFile(server->path("full"), Bytes(5000));
    Connect();
    // The local file is /dev/full: every write fails (no space).
    EXPECT_THROW(ftp.PegaArquivo("full", "/dev", 1, 1), kw::EInOutError);
    // A local write error leaves as an exception and not as GerouErro, and it also takes the place
    // of the end event. Code that waits for TerminoDoDownload has to handle this.
    EXPECT_EQ(events.lines(), (QStringList{"IniciandoDownload full 5000", "DuranteODownload full 0 5000 1 1"}));
    // The component goes on.
    events.clear();
    // The exception left a transfer half done. This call shows that it was cleaned up and that the
    // session can be used again.
    ftp.PegaArquivo("full", local.path(), 1, 1);
    EXPECT_EQ(events.errors(), QStringList());
    EXPECT_EQ(ReadAll(local.file("full")), Bytes(5000));
}

TEST_F(KWFtpPlusTest, UploadOfAFolderCannotOpenIt) {
    Connect();
    // A folder gets the same message as a missing file, and nothing is sent.
    ftp.MandaArquivo(local.path(), 1, 1);
    EXPECT_EQ(events.lines(), QStringList{"GerouErro Não foi possível abrir o arquivo '" + local.path() + "'."});
}

TEST_F(KWFtpPlusTest, DownloadStalledBeyondTempoLimiteIsReported) {
    Start(FtpServerOptions().withFault("stall-retr:10000"));
    // Comes after Start, which puts the limit back to 20 s, and before the connection is made.
    ftp.SetTempoLimite(1);
    WriteFile(server->path("lento.bin"), Bytes(100000));
    Connect();
    ftp.PegaArquivo("lento.bin", local.path(), 1, 1);
    EXPECT_EQ(events.errors(), QStringList{"O recebimento do arquivo 'lento.bin' não foi concluído."});
    // Everything received before the stall is counted and kept.
    EXPECT_EQ(events.lines().last(), "TerminoDoDownload 10000");
    // The session is still usable for another command.
    EXPECT_TRUE(ftp.CriaDiretorio("depois"));
}

// ------------------------------------------------------------ modes, slowness

TEST_F(KWFtpPlusTest, ActiveAndPassiveModesMoveFilesBothWays) {
    const struct {
        bool passive;
        // Two spellings each, because the extended commands (EPRT, EPSV) and the older ones (PORT,
        // PASV) do the same job and either may be used.
        QStringList used, unused;  // data-connection commands in the server's log
    } rows[] = {
        {false, {"EPRT ", "PORT "}, {"EPSV", "PASV"}},
        {true, {"EPSV", "PASV"}, {"EPRT ", "PORT "}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.passive ? "passive" : "active");
        Start(FtpServerOptions());
        events.clear();
        // Has to follow Start, which switches passive mode on.
        ftp.SetPassivo(r.passive);
        WriteFile(server->path("d.bin"), Bytes(5000));
        Connect();
        ftp.MandaArquivo(local.write("u.bin", Bytes(30000)), 1, 1);
        ftp.PegaArquivo("d.bin", local.path(), 1, 1);
        QStringList names;
        ftp.ListaArquivos(names, "*.bin");
        ftp.Desconectar();
        EXPECT_EQ(events.errors(), QStringList());
        EXPECT_EQ(ReadAll(server->path("u.bin")), Bytes(30000));
        EXPECT_EQ(ReadAll(local.file("d.bin")), Bytes(5000));
        EXPECT_EQ(names, (QStringList{"d.bin", "u.bin"}));
        const QString log = server->log();
        EXPECT_TRUE(log.contains(r.used[0]) || log.contains(r.used[1])) << log.toStdString();
        // The other mode must not show up even once: falling back to it would still move the files
        // and would hide a setting that has no effect.
        EXPECT_FALSE(log.contains(r.unused[0]) || log.contains(r.unused[1])) << log.toStdString();
    }
}

TEST_F(KWFtpPlusTest, SlowServerStillWorks) {
    // Replies come 0.2 s late, and 100000 bytes at 200000 a second take about half a second. Both
    // stay far below the 20 s limit, so slowness alone must cause no error.
    Start(FtpServerOptions().withFault("slow-reply:0.2").withFault("throttle:200000"));
    Connect();
    ftp.MandaArquivo(local.write("u.bin", Bytes(100000)), 1, 1);
    EXPECT_EQ(events.errors(), QStringList());
    EXPECT_EQ(ReadAll(server->path("u.bin")), Bytes(100000));
}

TEST_F(KWFtpPlusTest, ServerSlowerThanTempoLimiteFails) {
    // 4 s per reply against a limit of 1 s, so connecting fails as if nobody had answered.
    Start(FtpServerOptions().withFault("slow-reply:4"));
    ftp.SetTempoLimite(1);
    ftp.Conectar("", "", "");
    EXPECT_FALSE(ftp.EstaConectado());
    EXPECT_EQ(events.errors(), QStringList{NaoConectado("127.0.0.1")});
}

// VelocidadeMaxima caps the upload: the server receives at the set rate
// within 10 %, measured by the growth of the bytes on the server's disk (the
// upload's name there changes at the end) from a quarter to nine tenths of the
// file (a busy machine can only slow the upload, and the wait to the first
// byte is outside the measure).
TEST_F(KWFtpPlusTest, VelocidadeMaximaCapsTheUploadRate) {
    using Clock = std::chrono::steady_clock;
    const int kib = 512;
    ftp.SetVelocidadeMaxima(kib);
    Connect();
    // 3072 KiB at 512 KiB/s take about 6 s, of which the measured part covers roughly 3.9 s. That
    // is long beside the 10 ms between samples.
    const int size = 3 * 1024 * 1024;
    const QByteArray data = Bytes(size, 21);
    const QString path = local.write("limitada.bin", data);
    const QString remote = server->path("limitada.bin");
    std::vector<std::pair<Clock::time_point, qint64>> samples;
    std::atomic<bool> stop{false};
    // Until join the samples belong to this thread alone; the test reads them afterwards, so the
    // list needs no lock.
    std::thread sampler([&] {
        while (!stop) {
            qint64 received = 0;
            // Adds up all files in the folder, hidden ones too, because the upload has another
            // name there until it is complete.
            for (const QFileInfo& f : QDir(server->root()).entryInfoList(QDir::Files | QDir::Hidden))
                received += f.size();
            samples.emplace_back(Clock::now(), received);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const Clock::time_point start = Clock::now();
    ftp.MandaArquivo(path, 1, 1);
    const Clock::time_point end = Clock::now();
    // Stop and join come before the first ASSERT: a return with the thread still joinable would
    // end the whole program.
    stop = true;
    sampler.join();
    EXPECT_EQ(events.errors(), QStringList());
    ASSERT_EQ(ReadAll(remote), data);
    // Gives the time of the first sample with at least n bytes, or the end of the upload if no
    // sample got that far.
    const auto reached = [&](qint64 n) {
        for (const auto& s : samples)
            if (s.second >= n) return s.first;
        return end;
    };
    const qint64 from = size / 4, to = size * 9 / 10;
    const double seconds = std::chrono::duration<double>(reached(to) - reached(from)).count();
    // If both marks fell on the same sample the time would be 0 and the rate below meaningless.
    ASSERT_GT(seconds, 0.0);
    const double rate = double(to - from) / 1024 / seconds;
    EXPECT_GE(rate, 0.9 * kib) << rate << " KiB/s";
    EXPECT_LE(rate, 1.1 * kib) << rate << " KiB/s";
    // And the whole upload no faster than the cap allows.
    EXPECT_GE(std::chrono::duration<double>(end - start).count(), 0.9 * size / 1024 / kib);
}

// ------------------------------------------------------------ proxies

// Control and data connections through an HTTP proxy, with and without the
// proxy's credentials, the address with and without its scheme.
TEST_F(KWFtpPlusTest, HttpProxyWithAndWithoutCredentials) {
    const struct {
        const char* credentials;  // the proxy's "user:password"; empty: none asked
        const char* scheme;
        QString user, password;
    } rows[] = {
        {"", "", "", ""},
        {"kwproxy:senhaproxy", "http://", "kwproxy", "senhaproxy"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.credentials);
        Start(FtpServerOptions());
        events.clear();
        kw::test::HttpProxyFixture proxy(r.credentials);
        ftp.SetPassivo(false);  // active cannot cross a proxy: the session stays passive
        ftp.Conectar(r.scheme + proxy.address(), r.user, r.password);
        ASSERT_TRUE(ftp.EstaConectado()) << events.lines().join('\n').toStdString();
        ftp.MandaArquivo(local.write("p.bin", Bytes(50000)), 1, 1);
        WriteFile(server->path("d.bin"), Bytes(5000));
        ftp.PegaArquivo("d.bin", local.path(), 1, 1);
        ftp.Desconectar();
        EXPECT_EQ(events.errors(), QStringList());
        EXPECT_EQ(ReadAll(server->path("p.bin")), Bytes(50000));
        EXPECT_EQ(ReadAll(local.file("d.bin")), Bytes(5000));
        const QString log = proxy.log();
        // The control connection itself goes through the proxy's CONNECT method, to the server's
        // address and port.
        EXPECT_TRUE(log.contains(QStringLiteral("CONNECT 127.0.0.1:%1").arg(server->port()))) << log.toStdString();
        // At least three requests: the control connection, the upload's data and the download's
        // data. Fewer would mean that data went past the proxy.
        EXPECT_GE(log.count("Request (file descriptor"), 3) << log.toStdString();
    }
}

TEST_F(KWFtpPlusTest, HttpProxyRefusesWrongOrMissingCredentials) {
    kw::test::HttpProxyFixture proxy("kwproxy:senhaproxy");
    // Right user, wrong password. The message names the proxy, because the login that failed was
    // the one at the proxy.
    ftp.Conectar(proxy.address(), "kwproxy", "errada");
    EXPECT_FALSE(ftp.EstaConectado());
    EXPECT_EQ(events.lines(), (QStringList{"AntesDeConectar", "GerouErro " + NaoConectadoAoProxy(proxy.address()),
                                           "DepoisDeConectar false"}));
    events.clear();
    ftp.Conectar(proxy.address(), "", "");
    EXPECT_FALSE(ftp.EstaConectado());
    // Nothing reached the server.
    EXPECT_FALSE(server->log().contains("USER"));
}

TEST_F(KWFtpPlusTest, Socks5ProxyWithAndWithoutCredentials) {
    {
        kw::test::Socks5ProxyFixture proxy;
        ftp.Conectar(proxy.address(), "", "");
        ASSERT_TRUE(ftp.EstaConectado()) << events.lines().join('\n').toStdString();
        ftp.MandaArquivo(local.write("s.bin", Bytes(40000)), 1, 1);
        EXPECT_EQ(events.errors(), QStringList());
        EXPECT_TRUE(proxy.log().contains(QStringLiteral("CONNECT 127.0.0.1:%1").arg(server->port())));
        ftp.Desconectar();
    }
    {
        kw::test::Socks5ProxyFixture proxy("kwproxy", "senhaproxy");
        ftp.Conectar(proxy.address(), "kwproxy", "senhaproxy");
        ASSERT_TRUE(ftp.EstaConectado()) << events.lines().join('\n').toStdString();
        ftp.Desconectar();
        events.clear();
        ftp.Conectar(proxy.address(), "kwproxy", "errada");
        EXPECT_FALSE(ftp.EstaConectado());
        EXPECT_EQ(events.errors(), QStringList{NaoConectadoAoProxy(proxy.address())});
        // The proxy saw the wrong login, so the failure is its refusal and not an unreachable
        // address.
        EXPECT_TRUE(proxy.log().contains("AUTH-FAILED kwproxy"));
    }
    // Checked after both blocks: the proxies are gone by now, while the server and its folder are
    // still the same.
    EXPECT_EQ(ReadAll(server->path("s.bin")), Bytes(40000));
}

// ------------------------------------------------------------ explicit TLS

TEST_F(KWFtpPlusTest, ExplicitTls) {
    Start(FtpServerOptions().withTls());
    ftp.SetTLSExplicito(true);
    // The certificate belongs to the server just started, so it has to be read after Start. The
    // component then accepts the server because of this file.
    ftp.SetArquivoCertificados(server->certFile());
    WriteFile(server->path("d.bin"), Bytes(5000));
    Connect();
    ASSERT_TRUE(ftp.CriaDiretorio("t"));
    ftp.TrocaDiretorio("t");
    ftp.MandaArquivo(local.write("u.bin", Bytes(100000)), 1, 1);
    // Back to the root, where d.bin was written; the upload before it went into "t".
    ftp.TrocaDiretorio("/");
    ftp.PegaArquivo("d.bin", local.path(), 1, 1);
    QStringList names;
    ftp.ListaArquivos(names, "*.bin");
    EXPECT_EQ(events.errors(), QStringList());
    EXPECT_EQ(ReadAll(server->path("t/u.bin")), Bytes(100000));
    EXPECT_EQ(ReadAll(local.file("d.bin")), Bytes(5000));
    EXPECT_EQ(names, QStringList{"d.bin"});
    const QStringList log = server->logLines();
    // AUTH TLS is the first command, so user and password travel encrypted. PROT P below asks for
    // the same protection on the data connections.
    EXPECT_EQ(log.value(0), "AUTH TLS");
    EXPECT_TRUE(log.contains("PROT P"));
    EXPECT_EQ(Count(log, "USER "), 1);  // one control connection, kept
}

TEST_F(KWFtpPlusTest, ExplicitTlsChecksTheCertificate) {
    Start(FtpServerOptions().withTls());
    // Started just for its certificate, which does not match the one the tested server shows.
    FtpFixture other{FtpServerOptions().withTls()};
    ftp.SetTLSExplicito(true);
    ftp.SetArquivoCertificados(other.certFile());  // not the server's
    ftp.Conectar("", "", "");
    EXPECT_FALSE(ftp.EstaConectado());
    EXPECT_EQ(events.errors(), QStringList{NaoConectado("127.0.0.1")});
    // The connection has to break off at the certificate, before the user name is sent.
    EXPECT_FALSE(server->log().contains("USER"));
}

TEST_F(KWFtpPlusTest, ServerThatRequiresTlsRefusesAPlainLogin) {
    Start(FtpServerOptions().withTls());
    // TLS is off unless asked for, so this login goes out plain and the server turns it down. The
    // message is the usual one for a failed connection.
    ftp.Conectar("", "", "");
    EXPECT_FALSE(ftp.EstaConectado());
    EXPECT_EQ(events.errors(), QStringList{NaoConectado("127.0.0.1")});
}

// Every way a connection fails keeps the component's fixed message and says
// what happened, with the server's reply or the library's text, and never a
// password.
TEST_F(KWFtpPlusTest, EachConnectionFailureSaysWhy) {
    kw::test::SilentListener silent;
    // Answers a connection with this line where an FTP server would greet with 220.
    kw::test::GreetingListener oops("500 OOPS: vsftpd: refusing to run with writable root inside chroot()\r\n");
    kw::test::HttpProxyFixture httpProxy("kwproxy:senhaproxy");
    kw::test::Socks5ProxyFixture socksProxy("kwproxy", "senhaproxy");
    // A port with no listener, picked before the table because the rows refer to it.
    const quint16 closed = kw::test::detail::FreePort();
    const QString noProxy = QStringLiteral("127.0.0.1:%1").arg(kw::test::detail::FreePort());
    // The rows take the proxies' addresses, so the listeners and proxies must be created above and
    // live until the loop is done. message is compared as a whole, while reason needs to be just a
    // part of the text, which may also carry the server's reply.
    const struct {
        const char* what;
        std::function<void()> prepare;
        QString proxy, proxyUser, proxyPassword;
        QString message;  // the component's own text
        QString reason;   // what MotivoDoUltimoErro holds
    } rows[] = {
        {"login refused", [&] { Start(FtpServerOptions().withFault("login")); }, {}, {}, {},
         NaoConectado("127.0.0.1"), "o servidor recusou o usuário ou a senha (530"},
        {"closed port", [&] { ftp.SetPorta(closed); }, {}, {}, {}, NaoConectado("127.0.0.1"),
         "nada escuta nessa porta do servidor"},
        {"silent server",
         [&] {
             ftp.SetPorta(silent.Port());
             // The reason quotes the limit ("em 1 s"), so this number and the expected text belong
             // together. The next Start sets it back.
             ftp.SetTempoLimite(1);
         },
         {}, {}, {}, NaoConectado("127.0.0.1"), "o servidor não respondeu em 1 s"},
        {"TLS refused", [&] { ftp.SetTLSExplicito(true); }, {}, {}, {}, NaoConectado("127.0.0.1"),
         "o servidor recusou a conexão protegida (TLS)"},
        {"certificate not trusted",
         [&] {
             Start(FtpServerOptions().withTls());
             ftp.SetTLSExplicito(true);
         },
         {}, {}, {}, NaoConectado("127.0.0.1"), "o certificado do servidor não é confiável"},
        {"500 OOPS", [&] { ftp.SetPorta(oops.Port()); }, {}, {}, {}, NaoConectado("127.0.0.1"),
         "500 OOPS: vsftpd: refusing to run with writable root inside chroot()"},
        {"HTTP proxy refuses the credentials", [] {}, httpProxy.address(), "kwproxy", "errada",
         NaoConectadoAoProxy(httpProxy.address()), "o proxy recusou o usuário ou a senha"},
        {"credentials typed into the proxy's address", [] {},
         QStringLiteral("http://kwproxy:errada@%1").arg(httpProxy.address()), {}, {},
         NaoConectadoAoProxy(httpProxy.address()), "o proxy recusou o usuário ou a senha"},
        {"nothing listens on the proxy's address", [] {}, noProxy, {}, {}, NaoConectadoAoProxy(noProxy),
         "nada escuta no endereço do proxy"},
        {"SOCKS5 proxy refuses the credentials", [] {}, socksProxy.address(), "kwproxy", "errada",
         NaoConectadoAoProxy(socksProxy.address()), "o proxy recusou o usuário ou a senha"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Start(FtpServerOptions());
        // Start does not touch the TLS settings, so what the row before has set is taken back by
        // hand.
        ftp.SetTLSExplicito(false);
        ftp.SetArquivoCertificados({});
        r.prepare();
        events.clear();
        ftp.Conectar(r.proxy, r.proxyUser, r.proxyPassword);
        EXPECT_FALSE(ftp.EstaConectado());
        EXPECT_EQ(events.errors(), QStringList{r.message});
        EXPECT_TRUE(ftp.MotivoDoUltimoErro().contains(r.reason)) << ftp.MotivoDoUltimoErro().toStdString();
        // Goes through both the short reason and the longer detail, since either could quote the
        // address or the commands. The right and the wrong proxy password are among the words
        // looked for.
        for (const QString& text : {ftp.MotivoDoUltimoErro(), ftp.DetalheDoUltimoErro()})
            for (const char* secret : {"segredo", "errada", "senhaproxy"})
                EXPECT_FALSE(text.contains(secret)) << text.toStdString();
        ftp.Desconectar();
    }
}

// A retry tells what happened to the attempt before it in the user's words,
// not in the library's ("response reading failed (errno: 11)").
TEST_F(KWFtpPlusTest, RetriesSayWhatHappened) {
    const struct {
        const char* what;
        QString fault;
        QString reason;
    } rows[] = {
        // The server's 426, or the reset the client saw first.
        {"data connection dropped", "drop-first-stor:20000",
         "^(a conexão de dados foi interrompida pelo servidor \\(426|conexão interrompida|conexão encerrada pelo servidor)"},
        {"server stops answering", "mute-after-stor", "^o servidor não respondeu em 1 s$"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Start(FtpServerOptions().withFault(r.fault));
        ftp.SetTempoLimite(1);
        // Two attempts give exactly one announcement, if the first fails. In the first row the
        // second attempt goes through; in the other it fails as well.
        ftp.SetTentativas(2);
        QStringList reasons;
        ftp.SetTentandoNovamente(
            [&reasons](QObject*, QString, std::int32_t, std::int32_t, QString motivo) { reasons << motivo; });
        Connect();
        ftp.MandaArquivo(local.write("r.bin", Bytes(200000)), 1, 1);
        ASSERT_FALSE(reasons.isEmpty());
        // The pattern is anchored at the start, so the text must open with the user's wording and
        // not follow a library message. In the second row it must match to the end.
        EXPECT_TRUE(QRegularExpression(r.reason).match(reasons[0]).hasMatch()) << reasons.join('\n').toStdString();
        for (const QString& reason : reasons) EXPECT_FALSE(reason.contains("errno")) << reason.toStdString();
        ftp.Desconectar();
    }
}

}  // namespace

// ------------------------------------------------------------ retries, resume, slow links

// Names in the server's folder (files and folders), sorted.
QStringList Entries(const FtpFixture& server) {
    // Leftover ".part" files show up here. Hidden entries do not, because the filter does not ask
    // for them.
    return QDir(server.root()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries, QDir::Name);
}

// Every way an attempt of an upload can end, each with what the owner sees
// (the error, the attempts and resumes announced) and what the server holds
// and was asked for at the end.
TEST_F(KWFtpPlusTest, EachWayAnAttemptEndsDecidesTheNext) {
    struct Caso {
        const char* nome;
        QStringList faults;
        int tentativas;         // Tentativas
        double espera;          // seconds between attempts
        bool ocupado;           // "p.bin" is another's file on the server; SubstituiArquivos off
        const char* paraEm;     // the event that raises the stop flag ("" none)
        QString erro;           // the one GerouErro ("%1": the local file); empty: none
        bool iniciado;          // IniciandoUpLoad and TerminoDoUpLoad fire
        int tentaDeNovo;        // TentandoNovamente, numbered 2, 3, ... of tentativas
        int retoma;             // RetomandoUpLoad
        int retomaDesde;        // each resume takes up at least this many bytes the server kept
        const char* comandos;   // the server's uploads, deletions and renames, in order
        QStringList entradas;   // the server's folder at the end
        bool inteiro;           // "p.bin" holds the whole file
    };
    // The message templates; "%1" is filled with the local path inside the loop, because the file
    // is not written before then.
    const QString ocupado = QString::fromUtf8("O arquivo 'p.bin' já existe no servidor e não foi substituído.");
    const QString incompleto = QString::fromUtf8("O envio do arquivo '%1' não foi concluído.");
    const QString naoCriou = QString::fromUtf8("Não foi possível criar o arquivo 'p.bin' no servidor.");
    // An upload goes to "p.bin.part" and gets its final name by RNFR and RNTO once it is whole.
    // After a cut, APPE continues a partial the server kept, and STOR starts over when none is
    // left or appending is refused. A last failure deletes the partial, while a requested stop
    // leaves it. With renaming refused, the file is sent again straight to "p.bin".
    const QList<Caso> casos = {
        {"whole and renamed", {}, 4, 0.05, false, "", {}, true, 0, 0, 0,
         "STOR p.bin.part|RNFR p.bin.part|RNTO p.bin", {"p.bin"}, true},
        {"cut off once, the partial kept: taken up", {"drop-first-stor:300000"}, 4, 0.05, false, "", {}, true, 1, 1,
         300000, "STOR p.bin.part|APPE p.bin.part|RNFR p.bin.part|RNTO p.bin", {"p.bin"}, true},
        {"cut off once, the partial discarded: started over", {"drop-first-stor:300000", "discard-partial"}, 4, 0.05,
         false, "", {}, true, 1, 0, 0, "STOR p.bin.part|STOR p.bin.part|RNFR p.bin.part|RNTO p.bin", {"p.bin"}, true},
        {"cut off once, resuming refused: started over", {"drop-first-stor:300000", "refuse:REST,APPE"}, 4, 0.05,
         false, "", {}, true, 1, 0, 0,
         "STOR p.bin.part|APPE p.bin.part|STOR p.bin.part|RNFR p.bin.part|RNTO p.bin", {"p.bin"}, true},
        {"cut off every time: fails after the last attempt", {"drop-stor:65536"}, 3, 0.05, false, "", incompleto, true, 2,
         2, 65536, "STOR p.bin.part|APPE p.bin.part|APPE p.bin.part|DELE p.bin.part", {}, false},
        {"refused for good: no other attempt", {"refuse:STOR"}, 4, 0.05, false, "", naoCriou, false, 0, 0, 0,
         "STOR p.bin.part", {}, false},
        {"renames refused: again at once under its own name", {"refuse:RNFR"}, 4, 0.05, false, "", {}, true, 0, 0, 0,
         "STOR p.bin.part|RNFR p.bin.part|RNTO p.bin|DELE p.bin.part|STOR p.bin", {"p.bin"}, true},
        {"final name taken", {}, 4, 0.05, true, "", ocupado, true, 0, 0, 0, "STOR p.bin.part|DELE p.bin.part",
         {"p.bin"}, false},
        {"stopped during the transfer", {}, 4, 0.05, false, "IniciandoUpLoad", incompleto, true, 0, 0, 0,
         "STOR p.bin.part", {"p.bin.part"}, false},
        {"stopped while waiting for the next attempt", {"drop-first-stor:300000"}, 4, 30, false, "TentandoNovamente",
         incompleto, true, 1, 0, 0, "STOR p.bin.part", {"p.bin.part"}, false},
    };
    // 3145745 bytes: well beyond the points at which the faults cut in, and 17 more than a
    // multiple of 8192, so the last block is a short one.
    const QByteArray dados = Bytes(3 * 1024 * 1024 + 17);
    // The log's handlers are fetched once, before the loop. Fetched inside it, they would be the
    // wrappers of the row before, which refer to variables that no longer exist.
    const TIniciandoUpLoad iniciando = ftp.IniciandoUpLoad();
    const TTentandoNovamente tentando = ftp.TentandoNovamente();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Start(FtpServerOptions().withFaults(c.faults));
        ftp.SetTentativas(c.tentativas);
        // Has to come after Start, which sets the wait to 0.05 s; one row needs 30 s.
        ftp.SetEsperasEntreTentativas({c.espera});
        ftp.SetSubstituiArquivos(!c.ocupado);
        // A new flag per row, starting lowered. The component keeps its address, so it is taken
        // away at the end of the loop before the flag goes out of scope.
        std::atomic<bool> parada{false};
        ftp.SetPedidoDeParada(&parada);
        const QString paraEm = QString::fromUtf8(c.paraEm);
        ftp.SetIniciandoUpLoad([&](QObject* s, QString n, std::int32_t t) {
            // The log's handler runs first, so the event is on record before the stop it triggers.
            iniciando(s, n, t);
            if (paraEm == "IniciandoUpLoad") parada = true;
        });
        ftp.SetTentandoNovamente([&](QObject* s, QString n, std::int32_t k, std::int32_t of, QString m) {
            tentando(s, n, k, of, m);
            if (paraEm == "TentandoNovamente") parada = true;
        });
        if (c.ocupado) WriteFile(server->path("p.bin"), "outro envio");
        Connect();
        const QString arquivo = local.write("p.bin", dados);
        const auto inicio = std::chrono::steady_clock::now();
        ftp.MandaArquivo(QStringList{arquivo});
        // A stop ends even a long wait between attempts at once.
        if (*c.paraEm) {
            // The row that waits 30 s between attempts is the hard one here: the stop must cut
            // that wait short.
            EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(10));
        }

        const QStringList l = events.lines();
        const QString esperado = QString(c.erro).replace("%1", arquivo);
        EXPECT_EQ(events.errors(), esperado.isEmpty() ? QStringList() : QStringList{esperado});
        EXPECT_EQ(Count(l, "IniciandoUpLoad "), c.iniciado ? 1 : 0);
        if (!c.iniciado) {
            // An upload that never started leaves a single line, the error.
            EXPECT_EQ(l, QStringList{"GerouErro " + esperado});
        } else if (esperado.isEmpty()) {
            // On success the end event carries the full size. After a failure the number depends
            // on where the transfer broke, so just its presence is checked.
            EXPECT_EQ(l.last(), QStringLiteral("TerminoDoUpLoad %1").arg(dados.size()));
        } else {
            EXPECT_TRUE(l.last().startsWith("TerminoDoUpLoad ")) << l.last().toStdString();
        }
        QStringList tentativas;
        // The first attempt is not announced, so numbering starts at 2: two announcements with a
        // maximum of 3 read "2 3" and "3 3".
        for (int k = 2; k < 2 + c.tentaDeNovo; ++k)
            tentativas << QStringLiteral("TentandoNovamente %1 %2 %3").arg(arquivo).arg(k).arg(c.tentativas);
        EXPECT_EQ(l.filter("TentandoNovamente "), tentativas);
        // The failure is told after the last attempt.
        if (!esperado.isEmpty() && c.tentaDeNovo > 0) {
            // The user must not read of a failure while another attempt is still to come.
            EXPECT_GT(l.indexOf("GerouErro " + esperado), l.indexOf(tentativas.last()));
        }
        const QStringList retomadas = l.filter("RetomandoUpLoad ");
        EXPECT_EQ(retomadas.size(), c.retoma);
        for (const QString& r : retomadas) {
            // Field 2 of "RetomandoUpLoad <name> <offset>"; this works as long as the local path
            // has no spaces. With an offset of 300000, the progress line looked for below says
            // 308192.
            const int posicao = r.section(' ', 2).toInt();
            // A lower bound, because the server may have stored a little more than the point at
            // which it cut the connection.
            EXPECT_GE(posicao, c.retomaDesde);
            EXPECT_LT(posicao, dados.size());
            // The progress of the attempt starts where it took up.
            EXPECT_TRUE(l.contains(QStringLiteral("DuranteOUpLoad %1 %2 %3 1 1")
                                       .arg(arquivo)
                                       .arg(posicao + 8192)
                                       .arg(dados.size())));
        }

        // Keeps the commands that change files, in the order received. The joined text shows at a
        // glance which way the upload took.
        QStringList comandos;
        for (const QString& linha : server->logLines())
            for (const char* k : {"STOR ", "APPE ", "DELE ", "RNFR ", "RNTO "})
                if (linha.startsWith(k)) comandos << linha;
        EXPECT_EQ(comandos.join(QLatin1Char('|')), QString::fromUtf8(c.comandos));
        EXPECT_EQ(Entries(*server), c.entradas);
        if (c.inteiro) {
            EXPECT_EQ(ReadAll(server->path("p.bin")), dados);
        } else if (c.ocupado) {
            // The other sender's file must still have its old content, not just its name.
            EXPECT_EQ(ReadAll(server->path("p.bin")), "outro envio");
        }
        ftp.Desconectar();
        ftp.SetPedidoDeParada(nullptr);
        events.clear();
    }
}

// DuranteAEspera fires on the caller's thread several times a second through
// every wait: a server that never answers the connection, a command or QUIT
// it never answers after the login, an upload's final reply that never comes,
// the wait before another attempt. Each wait lasts about 2 s (TempoLimite, or the
// wait between attempts); counted from the event that starts it.
TEST_F(KWFtpPlusTest, DuranteAEsperaFiresThroughEveryWait) {
    // The thread that calls the component; the event must come on this one, not on a helper
    // thread.
    const std::thread::id esteThread = std::this_thread::get_id();
    // Opens and closes the window in which events are counted, so waits outside the one under test
    // do not help to reach the minimum.
    bool contando = false;
    int vezes = 0;
    bool foraDoThread = false;
    ftp.SetDuranteAEspera([&](QObject* s) {
        if (s != &ftp || std::this_thread::get_id() != esteThread) foraDoThread = true;
        if (contando) ++vezes;
    });
    // The windows that start and end at an event.
    const QByteArray dados = Bytes(200000);
    // The handlers in place are kept and called from the new ones, so the log goes on recording.
    const TDuranteOUpLoad durante = ftp.DuranteOUpLoad();
    const TTentandoNovamente tentando = ftp.TentandoNovamente();
    const TRetomandoUpLoad retomando = ftp.RetomandoUpLoad();
    ftp.SetDuranteOUpLoad([&](QObject* s, QString n, std::int32_t t, std::int32_t z, std::int32_t k, std::int32_t of) {
        durante(s, n, t, z, k, of);
        // From here on the sole thing left is the server's reply, which is the wait to be counted
        // in the upload row.
        if (t == dados.size()) contando = true;  // every byte handed over
    });
    kw::test::SilentListener silencioso;
    // Declared outside the rows because the server has to outlive prepara and still be there for
    // faz and Desconectar. The next row that makes one replaces it.
    std::unique_ptr<kw::test::HangingFtpServer> parado;
    // Sets the limit again because some rows have just called Start, which puts it back to 20 s.
    const auto conecta = [&] {
        ftp.SetTempoLimite(2);
        Connect();
    };
    struct Caso {
        const char* nome;
        std::function<void()> prepara;
        std::function<void()> faz;
        bool desdeOInicio;  // counted through the whole call
    };
    const QList<Caso> casos = {
        {"connecting to a server that never answers", [&] { ftp.SetPorta(silencioso.Port()); },
         [&] { ftp.Conectar("", "", ""); }, true},
        {"a command the server never answers",
         [&] {
             parado = std::make_unique<kw::test::HangingFtpServer>();
             ftp.SetPorta(parado->Port());
             conecta();
         },
         [&] { EXPECT_FALSE(ftp.CriaDiretorio("x")); }, true},
        {"the answer to QUIT",
         [&] {
             parado = std::make_unique<kw::test::HangingFtpServer>();
             ftp.SetPorta(parado->Port());
             conecta();
         },
         [&] { ftp.Desconectar(); }, true},
        {"the final reply of an upload",
         [&] {
             Start(FtpServerOptions().withFault("mute-after-stor"));
             conecta();
         },
         [&] { ftp.MandaArquivo(local.write("p.bin", dados), 1, 1); }, false},
        {"the wait before another attempt",
         [&] {
             Start(FtpServerOptions().withFault("drop-first-stor:50000"));
             // Overrides the single attempt set in the loop; without a second one there would be
             // no wait to measure.
             ftp.SetTentativas(2);
             ftp.SetEsperasEntreTentativas({2});
             ftp.SetTentandoNovamente([&](QObject* s, QString n, std::int32_t k, std::int32_t of, QString m) {
                 tentando(s, n, k, of, m);
                 contando = true;
             });
             ftp.SetRetomandoUpLoad([&](QObject* s, QString n, std::int32_t p) {
                 retomando(s, n, p);
                 contando = false;
             });
             conecta();
         },
         [&] { ftp.MandaArquivo(local.write("p.bin", dados), 1, 1); }, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // For the row that does not go through conecta: it connects inside faz, and the limit must
        // be 2 s there too.
        ftp.SetTempoLimite(2);
        ftp.SetTentativas(1);
        c.prepara();  // TempoLimite 2 at Conectar
        // Reset after prepara, because connecting also waits and fires the event.
        vezes = 0;
        contando = c.desdeOInicio;
        c.faz();
        contando = false;
        // Eight in a wait of about 2 s means some four a second, enough to keep a window
        // responsive.
        EXPECT_GE(vezes, 8);
        ftp.Desconectar();
        events.clear();
    }
    EXPECT_FALSE(foraDoThread);
}

// A stop raised from another thread ends whatever the component waits for
// within a fraction of a second, not after TempoLimite: a server that never
// answers the connection, a command, QUIT, or an upload's final reply.
TEST_F(KWFtpPlusTest, AStopFromAnotherThreadEndsEveryWait) {
    using Relogio = std::chrono::steady_clock;
    // Declared before the table, since the listing row refers to it.
    QStringList nomes;
    struct Caso {
        const char* nome;
        bool responde;       // the hanging server answers the login (and Conectar comes first)
        const char* espera;  // what the server has received once the call waits
        std::function<void(TKWFtpPlus&)> faz;
        QString erro;        // the GerouErro; empty: none
    };
    // espera is the line that proves that the call is waiting. A listing first asks for a data
    // connection, so EPSV is the command left unanswered, and "CWD x" cannot be mistaken for a
    // "CWD /".
    const QList<Caso> casos = {
        {"connecting", false, "connected", [](TKWFtpPlus& f) { f.Conectar("", "", ""); }, NaoConectado("127.0.0.1")},
        {"MKD", true, "MKD ", [](TKWFtpPlus& f) { f.CriaDiretorio("x"); }, "Erro ao criar o diretorio 'x'."},
        {"SIZE", true, "SIZE ", [](TKWFtpPlus& f) { EXPECT_EQ(f.TamanhoDoArquivoRemoto("x.zip"), -1); }, {}},
        {"listing", true, "EPSV", [&nomes](TKWFtpPlus& f) { f.ListaArquivos(nomes, "*.zip"); }, {}},
        {"DELE", true, "DELE ", [](TKWFtpPlus& f) { f.ExcluiArquivo("x.zip"); }, "Erro ao excluir o arquivo 'x.zip'."},
        {"RMD", true, "RMD ", [](TKWFtpPlus& f) { f.ExcluiDiretorio("x"); }, "Erro ao excluir o diretorio 'x'."},
        {"CWD", true, "CWD x", [](TKWFtpPlus& f) { f.TrocaDiretorio("x"); },
         QString::fromUtf8("O Diretório 'x' é inválido.")},
        {"QUIT", true, "QUIT", [](TKWFtpPlus& f) { f.Desconectar(); }, {}},
    };
    // The flag is handed over before Conectar, and raised once the server's
    // record says that the call waits.
    std::atomic<bool> parada{false};
    ftp.SetPedidoDeParada(&parada);
    // Runs faz on this thread while a second one waits until esperando is true and then raises the
    // flag. The time from there to the return of faz is what is measured.
    const auto confere = [&](const char* nome, const std::function<bool()>& esperando,
                             const std::function<void()>& faz, const QString& erro) {
        SCOPED_TRACE(nome);
        // viu and levantada are written by the other thread and read here after join, so neither
        // needs a lock.
        bool viu = false;
        Relogio::time_point levantada;
        std::thread levanta([&] {
            // Gives up after 20 s and raises the flag all the same, so that faz comes back. viu is
            // then false and fails the test.
            const auto limite = Relogio::now() + std::chrono::seconds(20);
            while (!(viu = esperando()) && Relogio::now() < limite)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            levantada = Relogio::now();
            parada = true;
        });
        faz();
        // Taken before join, so the end of the call is measured and not the end of the watcher.
        const auto fim = Relogio::now();
        levanta.join();
        EXPECT_TRUE(viu);
        EXPECT_LT(fim - levantada, std::chrono::seconds(10));
        EXPECT_EQ(events.errors(), erro.isEmpty() ? QStringList() : QStringList{erro});
        // The flag is still raised here on purpose: the hanging server never answers QUIT, and
        // with the flag lowered first this call could wait out the 60 s.
        ftp.Desconectar();
        parada = false;
        events.clear();
    };
    // Far above the 10 s allowed in the check, so a return in time can come from the stop alone.
    ftp.SetTempoLimite(60);
    for (const Caso& c : casos) {
        // New for each row, so its record is empty and a command from an earlier row cannot raise
        // the flag too soon.
        kw::test::HangingFtpServer servidor(c.responde);
        ftp.SetPorta(servidor.Port());
        // The first row connects inside the measured call, so it must not be connected here.
        if (c.responde) Connect();
        confere(c.nome, [&] { return servidor.HasReceived(c.espera); }, [&] { c.faz(ftp); }, c.erro);
    }
    // An upload whose final reply never comes.
    Start(FtpServerOptions().withFault("mute-after-stor"));
    // Start has put the limit back to 20 s.
    ftp.SetTempoLimite(60);
    ftp.SetTentativas(1);
    Connect();
    // Written beforehand, so that preparing the file is not part of the measured call.
    const QString arquivo = local.write("p.bin", Bytes(200000));
    confere("final reply of an upload", [&] { return server->log().contains("transfer STOR p.bin.part"); },
            [&] { ftp.MandaArquivo(arquivo, 1, 1); },
            QString::fromUtf8("O envio do arquivo '%1' não foi concluído.").arg(arquivo));
    ftp.SetPedidoDeParada(nullptr);
}

// What lands under a final name: only a whole file, never over another's.
TEST_F(KWFtpPlusTest, AFinalNameHoldsAWholeFileAndNeverAnothers) {
    struct Caso {
        const char* nome;
        QStringList faults;
        bool ocupado;          // "p.bin" is on the server before the upload
        const char* comandos;  // the server's uploads, deletions and renames, in order
        QStringList erros;
        QStringList avisos;
    };
    const QString ocupado = QString::fromUtf8("O arquivo 'p.bin' já existe no servidor e não foi substituído.");
    const QString recusado = QString::fromUtf8(
        "O servidor recusou renomear 'a.bin': nesta sessão os arquivos vão direto com o nome final, sem '.part'.");
    // Two files per row: "a.bin" finds out how the server treats renames, and "p.bin" shows what
    // the session remembers of it. After a refusal "a.bin" is stored again directly, the notice
    // comes once, and "p.bin" goes straight to its final name. If that name is taken, no STOR is
    // sent for it at all.
    const QList<Caso> casos = {
        // The rename is done but its reply never comes: the retried RNFR
        // finds nothing, which is no refusal; the next file goes as ".part".
        {"reply to RNTO lost", {"lose-reply:RNTO"}, false,
         "STOR a.bin.part|RNFR a.bin.part|RNTO a.bin|RNFR a.bin.part|RNTO a.bin|STOR p.bin.part|RNFR p.bin.part|RNTO p.bin",
         {}, {}},
        {"final name taken", {}, true, "STOR a.bin.part|RNFR a.bin.part|RNTO a.bin|STOR p.bin.part|DELE p.bin.part",
         {ocupado}, {}},
        // Renames refused: nothing is stored over the taken name at all.
        {"final name taken, renames refused", {"refuse:RNFR"}, true,
         "STOR a.bin.part|RNFR a.bin.part|RNTO a.bin|DELE a.bin.part|STOR a.bin", {ocupado}, {recusado}},
        // Renames refused and the upload cut off under its final name: it
        // goes as soon as the connection is back, and starts over.
        {"cut off under the final name", {"refuse:RNFR", "drop-first-stor:300000:1", "stor-names:p.bin"}, false,
         "STOR a.bin.part|RNFR a.bin.part|RNTO a.bin|DELE a.bin.part|STOR a.bin|STOR p.bin|DELE p.bin|STOR p.bin", {},
         {recusado, QString::fromUtf8("O arquivo incompleto 'p.bin' foi excluído do servidor.")}},
    };
    // Large enough to reach the 300000 bytes at which one row cuts the upload; "a.bin", with 1000
    // bytes, stays below.
    const QByteArray dados = Bytes(1024 * 1024 + 5);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Start(FtpServerOptions().withFaults(c.faults));
        // With overwriting off, a name already in use must be reported and left alone.
        ftp.SetSubstituiArquivos(false);
        QStringList avisos;
        // The log does not listen to this event, so the notices are collected here.
        ftp.SetAvisou([&avisos](QObject*, QString m) { avisos << m; });
        if (c.ocupado) WriteFile(server->path("p.bin"), "outro envio");
        Connect();
        // Two separate calls, numbered by hand as 1 of 2 and 2 of 2. What the session learned
        // about renames has to last from one call to the next.
        ftp.MandaArquivo(local.write("a.bin", Bytes(1000, 1)), 1, 2);
        ftp.MandaArquivo(local.write("p.bin", dados), 2, 2);
        EXPECT_EQ(events.errors(), c.erros);
        EXPECT_EQ(avisos, c.avisos);
        EXPECT_EQ(ReadAll(server->path("a.bin")), Bytes(1000, 1));
        // Either the complete upload or the untouched file of the other sender, nothing in
        // between.
        EXPECT_EQ(ReadAll(server->path("p.bin")), c.ocupado ? QByteArray("outro envio") : dados);
        EXPECT_EQ(Entries(*server), (QStringList{"a.bin", "p.bin"}));  // no ".part" left
        QStringList comandos;
        for (const QString& l : server->logLines())
            for (const char* k : {"STOR ", "APPE ", "DELE ", "RNFR ", "RNTO "})
                if (l.startsWith(k)) comandos << l;
        EXPECT_EQ(comandos.join('|'), c.comandos);
        ftp.Desconectar();
        events.clear();
    }
}

TEST_F(KWFtpPlusTest, OnceTheServerIsGoneTheRemainingPartsFailAtOnce) {
    Start(FtpServerOptions().withFault("exit-stor:100000"));
    Connect();
    // Ten times the 100000 bytes at which the server ends, so it goes away in the middle of the
    // first file.
    const QString a = local.write("a.bin", Bytes(1024 * 1024, 1));
    const QString b = local.write("b.bin", Bytes(1024, 2));
    const QString c = local.write("c.bin", Bytes(1024, 3));
    const auto inicio = std::chrono::steady_clock::now();
    ftp.MandaArquivo(QStringList{a, b, c});
    // Covers all three files: once the server is known to be gone, the later ones must not go
    // through their own rounds of waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(10));
    // Every file is still reported, in list order, so the owner knows that none of them arrived.
    EXPECT_EQ(events.errors(), (QStringList{"O envio do arquivo '" + a + "' não foi concluído.",
                                            "O envio do arquivo '" + b + "' não foi concluído.",
                                            "O envio do arquivo '" + c + "' não foi concluído."}));
    // Only the first file had started; the other two fail without a start event.
    EXPECT_EQ(Count(events.lines(), "IniciandoUpLoad "), 1);
}

TEST_F(KWFtpPlusTest, ASlowButMovingServerIsWaitedForADeadOneIsNot) {
    // 1 MB through a 20 kB/s link takes some 50 s, ten times TempoLimite;
    // most of it still sits in the socket's send queue when the last byte
    // has been handed over.
    {
        Start(FtpServerOptions().withFault("link:20000"));
        // Set after Start, and much shorter than the whole transfer. The limit therefore has to
        // measure time without movement and not total time.
        ftp.SetTempoLimite(5);
        Connect();
        const QByteArray dados = Bytes(1000000);
        ftp.MandaArquivo(local.write("lento.bin", dados), 1, 1);
        EXPECT_EQ(events.errors(), QStringList());
        // A success after a retry would also deliver the file, so the absence of new attempts is
        // checked on its own.
        EXPECT_EQ(events.lines().filter("TentandoNovamente "), QStringList());
        EXPECT_EQ(ReadAll(server->path("lento.bin")), dados);
        ftp.Desconectar();
        events.clear();
    }
    // A server that stops taking data, and one that takes it all but never
    // confirms it, are given up after TempoLimite.
    for (const char* fault : {"stall-stor:100000", "mute-after-stor"}) {
        SCOPED_TRACE(fault);
        Start(FtpServerOptions().withFault(fault));
        ftp.SetTempoLimite(2);
        // With more attempts the limit would be waited out several times and the bound of 8 s
        // below would not hold.
        ftp.SetTentativas(1);
        Connect();
        const auto inicio = std::chrono::steady_clock::now();
        ftp.MandaArquivo(local.write("morto.bin", Bytes(8 * 1024 * 1024)), 1, 1);
        EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(8));
        EXPECT_EQ(events.errors().size(), 1);
        ftp.Desconectar();
        events.clear();
    }
}

TEST_F(KWFtpPlusTest, SizeWithoutSizeCommand) {
    struct Caso {
        const char* fault;
        const char* metodo;
    };
    // The order in which the size is looked for: SIZE, then MLST, then the listing. Refusing NOOP
    // leaves these alone and stands for a normal server. When all three are refused the size is
    // unknown.
    for (const Caso& c : {Caso{"refuse:NOOP", "SIZE"}, Caso{"refuse:SIZE", "MLST"},
                          Caso{"refuse:SIZE,MLST", "LIST"}, Caso{"refuse:SIZE,MLST,LIST", ""}}) {
        SCOPED_TRACE(c.fault);
        Start(FtpServerOptions().withFault(c.fault));
        QStringList conferidos;
        ftp.SetConferiuTamanho([&](QObject*, QString n, QString m, std::int32_t t) {
            conferidos << QStringLiteral("%1 %2 %3").arg(n, m).arg(t);
        });
        Connect();
        const QString arquivo = local.write("t.bin", Bytes(12345));
        ftp.MandaArquivo(arquivo, 1, 1);
        EXPECT_EQ(events.errors(), QStringList());
        // An empty method means that no way was left to ask. The event then reports -1, and the
        // upload still counts as done: an unknown size is not a wrong one.
        const bool conhecido = *c.metodo != 0;
        EXPECT_EQ(conferidos, QStringList{QStringLiteral("%1 %2 %3").arg(arquivo, c.metodo).arg(conhecido ? 12345 : -1)});
        EXPECT_EQ(ftp.TamanhoDoArquivoRemoto("t.bin"), conhecido ? 12345 : -1);
        // A missing file must give -1 with each of the methods, also with the listing, where there
        // is no error reply to go by.
        EXPECT_EQ(ftp.TamanhoDoArquivoRemoto("falta.bin"), -1);
        ftp.Desconectar();
        events.clear();
    }
}

TEST_F(KWFtpPlusTest, ListingPatternsWithBracketsAreLiteral) {
    WriteFile(server->path("a[1].zip"), "1");
    WriteFile(server->path("a1.zip"), "2");
    WriteFile(server->path("b].z01"), "3");
    Connect();
    struct Caso {
        const char* padrao;
        QStringList nomes;
    };
    // Only "*" and "?" have a meaning. "[ab]*" would match a1.zip if brackets formed a set; taken
    // literally it needs a name that begins with "[ab]", and there is none. "a?.zip" finds a1.zip
    // but not a[1].zip, which has three characters in that place.
    for (const Caso& c : {Caso{"a[1].zip", {"a[1].zip"}}, Caso{"*[1]*", {"a[1].zip"}}, Caso{"[ab]*", {}},
                          Caso{"b].*", {"b].z01"}}, Caso{"a?.zip", {"a1.zip"}}}) {
        QStringList nomes;
        ftp.ListaArquivos(nomes, c.padrao);
        EXPECT_EQ(nomes, c.nomes) << c.padrao;
    }
}

TEST_F(KWFtpPlusTest, ExplicitTlsStaysPassiveWhenActiveIsAsked) {
    Start(FtpServerOptions().withTls());
    ftp.SetTLSExplicito(true);
    ftp.SetArquivoCertificados(server->certFile());
    // Asks for active mode after Start has set passive. Under TLS the request is not followed, and
    // this happens without an error.
    ftp.SetPassivo(false);
    Connect();
    ftp.MandaArquivo(local.write("u.bin", Bytes(300000)), 1, 1);
    QStringList names;
    ftp.ListaArquivos(names, "*.bin");
    EXPECT_EQ(events.errors(), QStringList());
    EXPECT_EQ(ReadAll(server->path("u.bin")), Bytes(300000));
    EXPECT_EQ(names, QStringList{"u.bin"});
    const QString log = server->log();
    // The files would arrive in either mode, so the commands in the log are what shows which one
    // was used.
    EXPECT_FALSE(log.contains("EPRT ") || log.contains("PORT ")) << log.toStdString();
}

TEST_F(KWFtpPlusTest, AProxyThatCannotBeReachedIsNamed) {
    const QString endereco = QStringLiteral("127.0.0.1:%1").arg(kw::test::detail::FreePort());
    // Both kinds of proxy, and the message repeats the address as typed, with its scheme if it has
    // one.
    for (const QString& proxy : {endereco, "socks5://" + endereco}) {
        ftp.Conectar(proxy, "", "");
        EXPECT_FALSE(ftp.EstaConectado());
        EXPECT_EQ(events.errors(), QStringList{NaoConectadoAoProxy(proxy)});
        events.clear();
    }
    // Credentials typed into the address are not shown.
    ftp.Conectar("http://ana:segredo@" + endereco, "", "");
    EXPECT_EQ(events.errors(), QStringList{NaoConectadoAoProxy(endereco)});
    events.clear();
    // A proxy that works but cannot reach the server names the server.
    kw::test::HttpProxyFixture proxy;
    // The proxy is up and the port behind it has no listener. The message therefore has to name
    // the server, which tells the user where to look.
    ftp.SetPorta(kw::test::detail::FreePort());
    ftp.Conectar(proxy.address(), "", "");
    EXPECT_EQ(events.errors(), QStringList{NaoConectado("127.0.0.1")});
}
