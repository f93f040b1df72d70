// TKWFtpPlus against the real pyftpdlib server of tests/fixtures: event sequences, every message, active and passive modes,
// listings, faults, proxies and TLS.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <memory>
#include <thread>

#include "ftp/KWFtpPlus.h"
#include "platform/errors/Errors.h"
#include "tests/ftp/FtpEventLog.h"
#include "tests/support/FtpFixture.h"
#include "tests/support/TempDir.h"

namespace {

using kw::test::FtpEventLog;
using kw::test::FtpFixture;
using kw::test::FtpServerOptions;
using kw::test::TempDir;

QString NaoConectado(const QString& endereco) {
    return QStringLiteral("Não conectado no endereco '%1'.").arg(endereco);
}

QByteArray Bytes(int size, int seed = 7) {
    QByteArray b(size, Qt::Uninitialized);
    unsigned x = static_cast<unsigned>(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<char>(x >> 16);
    }
    return b;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

void Configure(TKWFtpPlus& ftp, const FtpFixture& server) {
    ftp.SetEndereco(server.host());
    ftp.SetPorta(server.port());
    ftp.SetUsuario(server.user());
    ftp.SetSenha(server.password());
    ftp.SetPassivo(true);
    ftp.SetTempoLimite(20);
}

int Count(const QStringList& lines, const QString& prefix) {
    int n = 0;
    for (const QString& l : lines)
        if (l.startsWith(prefix)) ++n;
    return n;
}

class KWFtpPlusTest : public ::testing::Test {
protected:
    void Start(FtpServerOptions options = {}) {
        server = std::make_unique<FtpFixture>(std::move(options));
        Configure(ftp, *server);
    }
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
    EXPECT_EQ(ftp.FlagsConexao(), 0x08000000u);
    ftp.SetPassivo(false);
    EXPECT_EQ(ftp.FlagsConexao(), 0u);
}

TEST(KWFtpPlusProperties, IncludeTrailingPathDelimiter) {
    EXPECT_EQ(TKWFtpPlus::IncludeTrailingPathDelimiter(""), "/");
    EXPECT_EQ(TKWFtpPlus::IncludeTrailingPathDelimiter("/tmp/x"), "/tmp/x/");
    EXPECT_EQ(TKWFtpPlus::IncludeTrailingPathDelimiter("/tmp/x/"), "/tmp/x/");
    EXPECT_EQ(TKWFtpPlus::IncludeTrailingPathDelimiter("a\\"), "a\\/");
}

TEST(KWFtpPlusProperties, RemoteNameIsTheBareFileName) {
    EXPECT_EQ(TKWFtpPlus::NomeRemoto("/tmp/x/part.z01"), "part.z01");
    EXPECT_EQ(TKWFtpPlus::NomeRemoto("C:\\Temp\\part.zip"), "part.zip");
    EXPECT_EQ(TKWFtpPlus::NomeRemoto("C:part.zip"), "part.zip");
    EXPECT_EQ(TKWFtpPlus::NomeRemoto("part.zip"), "part.zip");
}

TEST(KWFtpPlusProperties, UnassignedEventsChangeNothing) {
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
    EXPECT_TRUE(server->logLines().contains("QUIT"));
}

TEST_F(KWFtpPlusTest, DisconnectWhileNotConnectedFiresBothEventsOnly) {
    ftp.Desconectar();
    EXPECT_EQ(events.lines(), (QStringList{"AntesDeDesconectar", "DepoisDeDesconectar"}));
    EXPECT_FALSE(ftp.EstaConectado());
}

TEST_F(KWFtpPlusTest, WrongPasswordFiresNotConnectedThenDepoisDeConectarFalse) {
    ftp.SetSenha("errada");
    ftp.Conectar("", "", "");
    EXPECT_FALSE(ftp.EstaConectado());
    EXPECT_EQ(events.lines(),
              (QStringList{"AntesDeConectar", "GerouErro " + NaoConectado("127.0.0.1"), "DepoisDeConectar false"}));
}

TEST_F(KWFtpPlusTest, RefusedLogin) {
    Start(FtpServerOptions().withFault("login"));
    ftp.Conectar("", "", "");
    EXPECT_FALSE(ftp.EstaConectado());
    EXPECT_EQ(events.lines(),
              (QStringList{"AntesDeConectar", "GerouErro " + NaoConectado("127.0.0.1"), "DepoisDeConectar false"}));
}

TEST_F(KWFtpPlusTest, UnreachableServer) {
    const quint16 closed = kw::test::detail::FreePort();
    ftp.SetEndereco("localhost");
    ftp.SetPorta(closed);
    ftp.Conectar("", "", "");
    EXPECT_FALSE(ftp.EstaConectado());
    EXPECT_EQ(events.lines(),
              (QStringList{"AntesDeConectar", "GerouErro " + NaoConectado("localhost"), "DepoisDeConectar false"}));
}

TEST_F(KWFtpPlusTest, SessionThatCannotOpenSaysNoInternet) {
    // An address no proxy kind stands for: the session does not open.
    ftp.Conectar("gopher://proxy:70", "", "");
    EXPECT_FALSE(ftp.EstaConectado());
    EXPECT_EQ(events.lines(), (QStringList{"AntesDeConectar", "GerouErro Você não está conectado na internet.",
                                           "DepoisDeConectar false"}));
    events.clear();
    ftp.Conectar("127.0.0.1:notaport", "", "");
    EXPECT_EQ(events.errors(), QStringList{"Você não está conectado na internet."});
}

TEST_F(KWFtpPlusTest, PortaUsesItsLow16Bits) {
    ftp.SetPorta(server->port() + 65536);
    Connect();
}

TEST_F(KWFtpPlusTest, PortaZeroMeansTwentyOne) {
    if (geteuid() != 0 || kw::test::detail::PortAccepts(21)) GTEST_SKIP() << "port 21 not available";
    try {
        Start(FtpServerOptions().withPort(21));
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    ftp.SetPorta(0);
    Connect();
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
    EXPECT_EQ(Count(server->logLines(), "USER "), 1) << server->log().toStdString();
}

TEST_F(KWFtpPlusTest, CurrentFolderSurvivesAControlConnectionTheServerClosed) {
    Start(FtpServerOptions().withFault("idle:1"));
    Connect();
    ASSERT_TRUE(ftp.CriaDiretorio("0042"));
    ftp.TrocaDiretorio("0042");
    // The server closes the idle control connection; the next command logs
    // in again and carries on in the same folder.
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    ftp.MandaArquivo(local.write("p.bin", Bytes(100)), 1, 1);
    EXPECT_EQ(events.errors(), QStringList());
    EXPECT_EQ(ReadAll(server->path("0042/p.bin")), Bytes(100));
    EXPECT_EQ(ftp.DiretorioAtual(), "/0042");
    EXPECT_GE(Count(server->logLines(), "USER "), 2);
}

TEST_F(KWFtpPlusTest, TrocaDiretorio) {
    Connect();
    QDir(server->root()).mkpath("cli/dia");
    ftp.TrocaDiretorio("cli");
    EXPECT_EQ(ftp.DiretorioAtual(), "/cli");
    ftp.TrocaDiretorio("dia");
    EXPECT_EQ(ftp.DiretorioAtual(), "/cli/dia");
    ftp.TrocaDiretorio("..");
    EXPECT_EQ(ftp.DiretorioAtual(), "/cli");
    ftp.TrocaDiretorio("/cli/dia");
    EXPECT_EQ(ftp.DiretorioAtual(), "/cli/dia");
    EXPECT_EQ(events.lines(), QStringList());

    ftp.TrocaDiretorio("naoexiste");
    EXPECT_EQ(events.lines(), QStringList{"GerouErro O Diretório 'naoexiste' é inválido."});
    EXPECT_EQ(ftp.DiretorioAtual(), "/cli/dia");  // a failed folder operation leaves things as they were
    EXPECT_TRUE(ftp.EstaConectado());
}

TEST_F(KWFtpPlusTest, TrocaDiretorioRefusedByTheServer) {
    Start(FtpServerOptions().withFault("refuse:CWD"));
    Connect();
    QDir(server->root()).mkpath("cli");
    ftp.TrocaDiretorio("cli");
    EXPECT_EQ(events.errors(), QStringList{"O Diretório 'cli' é inválido."});
}

TEST_F(KWFtpPlusTest, FolderOperationsWhileNotConnected) {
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
    ftp.ListaArquivos(all, "");
    EXPECT_EQ(all, (QStringList{"a.zip", "b.z01", "c.zip", "pasta"}));
    QStringList star;
    ftp.ListaArquivos(star, "*.*");
    EXPECT_EQ(star, (QStringList{"a.zip", "b.z01", "c.zip", "pasta"}));

    QStringList none{"x"};
    ftp.ListaArquivos(none, "*.rar");
    EXPECT_EQ(none, QStringList{"x"});
    QStringList one;
    ftp.ListaArquivos(one, "b.z01");
    EXPECT_EQ(one, QStringList{"b.z01"});
    QStringList q;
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
    EXPECT_EQ(names, QStringList{"x.zip"});
    ftp.ListaArquivos(names, "naoexiste/*");
    EXPECT_EQ(names, QStringList{"x.zip"});
    EXPECT_EQ(events.lines(), QStringList());
}

// ------------------------------------------------------------ uploads

struct UploadCase {
    int size;
    QStringList progress;  // "total" of each DuranteOUpLoad
};

TEST_F(KWFtpPlusTest, UploadEventSequences) {
    Connect();
    const UploadCase cases[] = {
        {0, {"0"}},
        {8192, {"8192", "8192"}},
        {10000, {"8192", "10000", "10000"}},
        {16384, {"8192", "16384", "16384"}},
    };
    for (const UploadCase& c : cases) {
        events.clear();
        const QByteArray data = Bytes(c.size, c.size);
        const QString name = QStringLiteral("up%1.bin").arg(c.size);
        const QString path = local.write(name, data);
        ftp.MandaArquivo(path, 1, 1);
        QStringList expected{QStringLiteral("IniciandoUpLoad %1 %2").arg(path).arg(c.size)};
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

TEST_F(KWFtpPlusTest, UploadOfAListNumbersTheFiles) {
    Connect();
    const QString a = local.write("a.z01", Bytes(100, 1));
    const QString b = local.write("b.z02", Bytes(9000, 2));
    const QString c = local.write("c.zip", Bytes(0, 3));
    ftp.MandaArquivo(QStringList{a, b, c});
    EXPECT_EQ(events.lines(), (QStringList{
                                  "IniciandoUpLoad " + a + " 100",
                                  "DuranteOUpLoad " + a + " 100 100 1 3",
                                  "DuranteOUpLoad " + a + " 100 100 1 3",
                                  "TerminoDoUpLoad 100",
                                  "IniciandoUpLoad " + b + " 9000",
                                  "DuranteOUpLoad " + b + " 8192 9000 2 3",
                                  "DuranteOUpLoad " + b + " 9000 9000 2 3",
                                  "DuranteOUpLoad " + b + " 9000 9000 2 3",
                                  "TerminoDoUpLoad 9000",
                                  "IniciandoUpLoad " + c + " 0",
                                  "DuranteOUpLoad " + c + " 0 0 3 3",
                                  "TerminoDoUpLoad 0",
                              }));
    EXPECT_EQ(ReadAll(server->path("b.z02")), Bytes(9000, 2));
}

TEST_F(KWFtpPlusTest, UploadGoesIntoTheCurrentFolderUnderItsBareName) {
    Connect();
    ASSERT_TRUE(ftp.CriaDiretorio("0042"));
    ftp.TrocaDiretorio("0042");
    const QString path = local.write("C:parte.z01", Bytes(500));
    ftp.MandaArquivo(path, 1, 1);
    EXPECT_EQ(events.errors(), QStringList());
    EXPECT_EQ(ReadAll(server->path("0042/parte.z01")), Bytes(500));
}

TEST_F(KWFtpPlusTest, UploadWhileNotConnected) {
    const QString path = local.write("a.bin", "abc");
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
    EXPECT_EQ(events.lines(), (QStringList{
                                  "GerouErro Não foi possível abrir o arquivo '" + missing + "'.",
                                  "IniciandoUpLoad " + good + " 10",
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
    EXPECT_EQ(events.lines(), (QStringList{
                                  "GerouErro Não foi possível criar o arquivo 'a.bin' no servidor.",
                                  "GerouErro Não foi possível criar o arquivo 'b.bin' no servidor.",
                              }));
}

TEST_F(KWFtpPlusTest, UploadWithoutWritePermissionIsReported) {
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
    const QString a = local.write("a.bin", Bytes(3 * 1024 * 1024));
    ftp.MandaArquivo(a, 1, 1);
    const QStringList& l = events.lines();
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
    EXPECT_EQ(Count(events.lines(), "TerminoDoUpLoad "), 2);
    EXPECT_FALSE(QFileInfo::exists(server->path("a.bin")));
    // The next part goes on a fresh transfer; below the 64 KiB at which
    // this server drops, it arrives whole.
    EXPECT_EQ(ReadAll(server->path("b.bin")), Bytes(100));
    EXPECT_EQ(events.errors().size(), 1);
}

TEST_F(KWFtpPlusTest, FilesOfTwoGigabytesOrMoreAreRefused) {
    Connect();
    const QString big = local.file("grande.bin");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(2147483648LL));  // sparse
    }
    ftp.MandaArquivo(big, 1, 1);
    EXPECT_EQ(events.lines(),
              QStringList{"GerouErro O arquivo '" + big + "' tem 2 GB ou mais e não pode ser transferido."});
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
    EXPECT_FALSE(server->log().contains("RETR"));
    EXPECT_FALSE(QFileInfo::exists(local.file("remoto.bin")));
}

// ------------------------------------------------------------ downloads

TEST_F(KWFtpPlusTest, DownloadOf5000Bytes) {
    WriteFile(server->path("d.bin"), Bytes(5000));
    Connect();
    ftp.PegaArquivo("d.bin", local.path(), 1, 1);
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
    kw::test::WorkingDir here(cwd.path());
    Connect();
    ftp.PegaArquivo("s.bin", local.path(), 1, 1);
    EXPECT_EQ(events.lines().first(), "IniciandoDownload s.bin 777");
}

TEST_F(KWFtpPlusTest, DownloadIntoAFolderWithoutClosingDelimiter) {
    WriteFile(server->path("x.bin"), Bytes(10));
    Connect();
    ASSERT_FALSE(local.path().endsWith('/'));
    ftp.PegaArquivo("x.bin", local.path(), 1, 1);
    EXPECT_EQ(ReadAll(local.path() + "/x.bin"), Bytes(10));
}

TEST_F(KWFtpPlusTest, DownloadOfAListAndOneRightAfterAnother) {
    WriteFile(server->path("a.bin"), Bytes(5000, 1));
    WriteFile(server->path("b.bin"), Bytes(100, 2));
    Connect();
    ftp.PegaArquivo(QStringList{"a.bin", "b.bin"}, local.path());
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
    ftp.MandaArquivo(local.write("c.bin", Bytes(3)), 1, 1);
    EXPECT_EQ(events.errors(), QStringList());
    EXPECT_EQ(ReadAll(server->path("c.bin")), Bytes(3));
}

TEST_F(KWFtpPlusTest, DownloadWhileNotConnected) {
    ftp.PegaArquivo(QStringList{"a", "b"}, local.path());
    ftp.PegaArquivo(QStringList{}, local.path());
    ftp.PegaArquivo("a", local.path(), 1, 1);
    const QString msg = "GerouErro " + NaoConectado("127.0.0.1");
    EXPECT_EQ(events.lines(), (QStringList{msg, msg, msg}));
}

TEST_F(KWFtpPlusTest, DownloadOfAMissingOrRefusedFile) {
    Connect();
    ftp.PegaArquivo("naoexiste.bin", local.path(), 1, 1);
    EXPECT_EQ(events.lines(), QStringList{"GerouErro O Arquivo 'naoexiste.bin' não pode ser aberto."});
    EXPECT_FALSE(QFileInfo::exists(local.file("naoexiste.bin")));

    Start(FtpServerOptions().withFault("refuse:RETR"));
    WriteFile(server->path("r.bin"), "x");
    Connect();
    ftp.PegaArquivo("r.bin", local.path(), 1, 1);
    EXPECT_EQ(events.lines(), QStringList{"GerouErro O Arquivo 'r.bin' não pode ser aberto."});
}

TEST_F(KWFtpPlusTest, DownloadWhoseLocalFileCannotBeCreated) {
    WriteFile(server->path("x.bin"), Bytes(10));
    Connect();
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
    const QString dest = outer.file("dest");
    QDir().mkpath(dest);
    for (const QString& name : {QStringLiteral("../fora.bin"), QStringLiteral(".."), QStringLiteral("sub/x.bin"),
                                QStringLiteral("a\\b"), QStringLiteral("/etc/passwd"), QStringLiteral("")}) {
        events.clear();
        ftp.PegaArquivo(name, dest, 1, 1);
        EXPECT_EQ(events.lines(), QStringList{"GerouErro O nome '" + name + "' não é um nome de arquivo válido."});
    }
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
    EXPECT_EQ(l.last(), "TerminoDoDownload 10000");
    EXPECT_EQ(ReadAll(local.file("big.bin")), Bytes(200000).left(10000));
}

TEST_F(KWFtpPlusTest, LocalWriteErrorDuringADownloadIsRaised) {
    if (!QFileInfo("/dev/full").isWritable()) GTEST_SKIP() << "/dev/full not writable";
    WriteFile(server->path("full"), Bytes(5000));
    Connect();
    // The local file is /dev/full: every write fails (no space).
    EXPECT_THROW(ftp.PegaArquivo("full", "/dev", 1, 1), kw::EInOutError);
    EXPECT_EQ(events.lines(), (QStringList{"IniciandoDownload full 5000", "DuranteODownload full 0 5000 1 1"}));
    // The component goes on.
    events.clear();
    ftp.PegaArquivo("full", local.path(), 1, 1);
    EXPECT_EQ(events.errors(), QStringList());
    EXPECT_EQ(ReadAll(local.file("full")), Bytes(5000));
}

TEST_F(KWFtpPlusTest, UploadOfAFolderCannotOpenIt) {
    Connect();
    ftp.MandaArquivo(local.path(), 1, 1);
    EXPECT_EQ(events.lines(), QStringList{"GerouErro Não foi possível abrir o arquivo '" + local.path() + "'."});
}

TEST_F(KWFtpPlusTest, DownloadStalledBeyondTempoLimiteIsReported) {
    Start(FtpServerOptions().withFault("stall-retr:10000"));
    ftp.SetTempoLimite(1);
    WriteFile(server->path("lento.bin"), Bytes(100000));
    Connect();
    ftp.PegaArquivo("lento.bin", local.path(), 1, 1);
    EXPECT_EQ(events.errors(), QStringList{"O recebimento do arquivo 'lento.bin' não foi concluído."});
    EXPECT_EQ(events.lines().last(), "TerminoDoDownload 10000");
    // The session is still usable for another command.
    EXPECT_TRUE(ftp.CriaDiretorio("depois"));
}

// ------------------------------------------------------------ modes, slowness

TEST_F(KWFtpPlusTest, ActiveMode) {
    ftp.SetPassivo(false);
    WriteFile(server->path("d.bin"), Bytes(5000));
    Connect();
    ftp.MandaArquivo(local.write("u.bin", Bytes(30000)), 1, 1);
    ftp.PegaArquivo("d.bin", local.path(), 1, 1);
    QStringList names;
    ftp.ListaArquivos(names, "*.bin");
    EXPECT_EQ(events.errors(), QStringList());
    EXPECT_EQ(ReadAll(server->path("u.bin")), Bytes(30000));
    EXPECT_EQ(ReadAll(local.file("d.bin")), Bytes(5000));
    EXPECT_EQ(names, (QStringList{"d.bin", "u.bin"}));
    const QString log = server->log();
    EXPECT_TRUE(log.contains("EPRT ") || log.contains("PORT ")) << log.toStdString();
    EXPECT_FALSE(log.contains("EPSV") || log.contains("PASV"));
}

TEST_F(KWFtpPlusTest, PassiveMode) {
    Connect();
    ftp.MandaArquivo(local.write("u.bin", Bytes(30000)), 1, 1);
    EXPECT_EQ(events.errors(), QStringList());
    const QString log = server->log();
    EXPECT_TRUE(log.contains("EPSV") || log.contains("PASV")) << log.toStdString();
    EXPECT_FALSE(log.contains("EPRT ") || log.contains("PORT "));
}

TEST_F(KWFtpPlusTest, SlowServerStillWorks) {
    Start(FtpServerOptions().withFault("slow-reply:0.2").withFault("throttle:200000"));
    Connect();
    ftp.MandaArquivo(local.write("u.bin", Bytes(100000)), 1, 1);
    EXPECT_EQ(events.errors(), QStringList());
    EXPECT_EQ(ReadAll(server->path("u.bin")), Bytes(100000));
}

TEST_F(KWFtpPlusTest, ServerSlowerThanTempoLimiteFails) {
    Start(FtpServerOptions().withFault("slow-reply:4"));
    ftp.SetTempoLimite(1);
    ftp.Conectar("", "", "");
    EXPECT_FALSE(ftp.EstaConectado());
    EXPECT_EQ(events.errors(), QStringList{NaoConectado("127.0.0.1")});
}

// ------------------------------------------------------------ proxies

TEST_F(KWFtpPlusTest, HttpProxyWithoutCredentials) {
    kw::test::HttpProxyFixture proxy;
    ftp.SetPassivo(false);  // active cannot cross a proxy: the session stays passive
    ftp.Conectar(proxy.address(), "", "");
    ASSERT_TRUE(ftp.EstaConectado()) << events.lines().join('\n').toStdString();
    ftp.MandaArquivo(local.write("p.bin", Bytes(50000)), 1, 1);
    WriteFile(server->path("d.bin"), Bytes(5000));
    ftp.PegaArquivo("d.bin", local.path(), 1, 1);
    EXPECT_EQ(events.errors(), QStringList());
    EXPECT_EQ(ReadAll(server->path("p.bin")), Bytes(50000));
    EXPECT_EQ(ReadAll(local.file("d.bin")), Bytes(5000));
    // Control and data connections went through the proxy.
    const QString log = proxy.log();
    EXPECT_TRUE(log.contains(QStringLiteral("CONNECT 127.0.0.1:%1").arg(server->port()))) << log.toStdString();
    EXPECT_GE(log.count("Request (file descriptor"), 3) << log.toStdString();
}

TEST_F(KWFtpPlusTest, HttpProxyWithCredentials) {
    kw::test::HttpProxyFixture proxy("kwproxy:senhaproxy");
    ftp.Conectar("http://" + proxy.address(), "kwproxy", "senhaproxy");
    ASSERT_TRUE(ftp.EstaConectado()) << events.lines().join('\n').toStdString();
    ftp.MandaArquivo(local.write("p.bin", Bytes(5000)), 1, 1);
    EXPECT_EQ(events.errors(), QStringList());
    EXPECT_EQ(ReadAll(server->path("p.bin")), Bytes(5000));
    EXPECT_TRUE(proxy.log().contains(QStringLiteral("CONNECT 127.0.0.1:%1").arg(server->port())));
}

TEST_F(KWFtpPlusTest, HttpProxyRefusesWrongOrMissingCredentials) {
    kw::test::HttpProxyFixture proxy("kwproxy:senhaproxy");
    ftp.Conectar(proxy.address(), "kwproxy", "errada");
    EXPECT_FALSE(ftp.EstaConectado());
    EXPECT_EQ(events.lines(),
              (QStringList{"AntesDeConectar", "GerouErro " + NaoConectado("127.0.0.1"), "DepoisDeConectar false"}));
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
        EXPECT_EQ(events.errors(), QStringList{NaoConectado("127.0.0.1")});
        EXPECT_TRUE(proxy.log().contains("AUTH-FAILED kwproxy"));
    }
    EXPECT_EQ(ReadAll(server->path("s.bin")), Bytes(40000));
}

// ------------------------------------------------------------ explicit TLS

TEST_F(KWFtpPlusTest, ExplicitTls) {
    Start(FtpServerOptions().withTls());
    ftp.SetTLSExplicito(true);
    ftp.SetArquivoCertificados(server->certFile());
    WriteFile(server->path("d.bin"), Bytes(5000));
    Connect();
    ASSERT_TRUE(ftp.CriaDiretorio("t"));
    ftp.TrocaDiretorio("t");
    ftp.MandaArquivo(local.write("u.bin", Bytes(100000)), 1, 1);
    ftp.TrocaDiretorio("/");
    ftp.PegaArquivo("d.bin", local.path(), 1, 1);
    QStringList names;
    ftp.ListaArquivos(names, "*.bin");
    EXPECT_EQ(events.errors(), QStringList());
    EXPECT_EQ(ReadAll(server->path("t/u.bin")), Bytes(100000));
    EXPECT_EQ(ReadAll(local.file("d.bin")), Bytes(5000));
    EXPECT_EQ(names, QStringList{"d.bin"});
    const QStringList log = server->logLines();
    EXPECT_EQ(log.value(0), "AUTH TLS");
    EXPECT_TRUE(log.contains("PROT P"));
    EXPECT_EQ(Count(log, "USER "), 1);  // one control connection, kept
}

TEST_F(KWFtpPlusTest, ExplicitTlsChecksTheCertificate) {
    Start(FtpServerOptions().withTls());
    FtpFixture other{FtpServerOptions().withTls()};
    ftp.SetTLSExplicito(true);
    ftp.SetArquivoCertificados(other.certFile());  // not the server's
    ftp.Conectar("", "", "");
    EXPECT_FALSE(ftp.EstaConectado());
    EXPECT_EQ(events.errors(), QStringList{NaoConectado("127.0.0.1")});
    EXPECT_FALSE(server->log().contains("USER"));
}

TEST_F(KWFtpPlusTest, ServerThatRequiresTlsRefusesAPlainLogin) {
    Start(FtpServerOptions().withTls());
    ftp.Conectar("", "", "");
    EXPECT_FALSE(ftp.EstaConectado());
    EXPECT_EQ(events.errors(), QStringList{NaoConectado("127.0.0.1")});
}

}  // namespace
