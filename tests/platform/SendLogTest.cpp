// The send log: what goes into it, what never does, how it stays bounded,
// and how a writer that cannot get the lock or the file fares.
#include "platform/log/SendLog.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

namespace log = kw::platform::log;
using kw::test::TempDir;

class SendLog : public ::testing::Test {
protected:
    QByteArray Text() const { return kw::test::ReadAll(log::LogFilePath()); }

    TempDir root;
    kw::test::ScopedEnv state{"XDG_STATE_HOME", root.file("state")};
};

TEST_F(SendLog, CredentialsTypedIntoAnAddressNeverReachIt) {
    const struct {
        QString line;
        QString kept;
    } rows[] = {
        {"Conectando a ftp.example.com:21 pelo proxy http://ana:senha1@proxy.example:3128", "http://proxy.example:3128"},
        {"proxy socks5://ana:senha1@10.0.0.1:1080 recusou", "socks5://10.0.0.1:1080 recusou"},
        {"socks5h://ana:p@ss:senha1@proxy:1080", "socks5h://proxy:1080"},
        {"endereço ftp://ana:senha1@ftp.example/pasta", "ftp://ftp.example/pasta"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line.toStdString());
        ASSERT_TRUE(log::AppendBlock("Envio", {r.line}));
        const QString text = QString::fromUtf8(Text());
        EXPECT_FALSE(text.contains("senha1")) << text.toStdString();
        EXPECT_TRUE(text.contains(r.kept)) << text.toStdString();
    }
    ASSERT_TRUE(log::AppendBlock("http://ana:senha1@proxy:3128", {}));
    EXPECT_FALSE(Text().contains("senha1"));
}

TEST_F(SendLog, AHugeBlockIsCutAndTheNextSendKeepsRecentHistory) {
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(log::AppendBlock(QStringLiteral("Envio %1").arg(i), {"Resultado 0"}));
    QStringList missing;
    for (int i = 0; i < 60000; ++i)
        missing << QStringLiteral("Ignorado (arquivo não encontrado): /dados/clientes/arquivo-%1.txt").arg(i, 6, 10,
                                                                                                            QChar('0'));
    missing << "Status de saída: 4";
    ASSERT_TRUE(log::AppendBlock("Envio grande", missing));
    QByteArray text = Text();
    EXPECT_LE(text.size(), log::kMaxLogBytes);
    EXPECT_TRUE(text.contains("Envio 4"));  // the history before it stays
    EXPECT_TRUE(text.contains("arquivo-000000.txt"));
    EXPECT_TRUE(text.contains("Status de saída: 4"));  // the end of the block, its outcome
    EXPECT_TRUE(text.contains("linhas omitidas"));
    EXPECT_FALSE(text.contains("arquivo-030000.txt"));
    ASSERT_TRUE(log::AppendBlock("Envio seguinte", {"Resultado 0"}));
    text = Text();
    EXPECT_TRUE(text.contains("Envio grande"));
    EXPECT_TRUE(text.contains("Envio seguinte"));
}

TEST_F(SendLog, ALogOfOneOversizedBlockKeepsItsEnd) {
    // As written before blocks were cut: 7 MiB in one block.
    ASSERT_TRUE(log::AppendBlock("Envio", {"primeira"}));
    QFile f(log::LogFilePath());
    ASSERT_TRUE(f.open(QIODevice::Append));
    QByteArray huge = "2026-01-01 00:00:00 Envio enorme\n";
    while (huge.size() < 7 * 1024 * 1024) huge += "  linha de um bloco enorme\n";
    huge += "  fim do bloco enorme\n\n";
    f.write(huge);
    f.close();
    ASSERT_TRUE(log::AppendBlock("Envio novo", {"Resultado 0"}));
    const QByteArray text = Text();
    EXPECT_LE(text.size(), log::kMaxLogBytes);
    EXPECT_TRUE(text.contains("fim do bloco enorme"));
    EXPECT_TRUE(text.contains("Envio novo"));
}

TEST_F(SendLog, ALockHeldByAnotherProgramIsWaitedForOnlyUntilTheDeadline) {
    ASSERT_TRUE(log::CheckWritable().isEmpty());
    const int other = ::open(QFile::encodeName(log::LogFilePath()).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(log::AppendBlock("Programa encerrado", {"Status de saída: 143"}, log::kMaxLogBytes, 300));
    EXPECT_LT(clock.elapsed(), 5000);
    ::close(other);
    EXPECT_TRUE(Text().contains("Status de saída: 143"));
}

TEST_F(SendLog, WhyItCannotBeWritten) {
    EXPECT_EQ(log::CheckWritable(), QString());
    QFile::remove(log::LogFilePath());
    ASSERT_TRUE(QFile::link(root.file("elsewhere"), log::LogFilePath()));
    EXPECT_TRUE(log::CheckWritable().contains(QString::fromUtf8("é um link simbólico"))) << log::CheckWritable().toStdString();
    EXPECT_FALSE(log::AppendBlock("Envio", {"linha"}));
    EXPECT_TRUE(log::LastError().contains(QString::fromUtf8("é um link simbólico")));
    EXPECT_FALSE(QFile::exists(root.file("elsewhere")));
    // The folder cannot be made: a file stands where it should be.
    root.write("file", "x");
    qputenv("XDG_STATE_HOME", root.file("file").toLocal8Bit());
    EXPECT_FALSE(log::CheckWritable().isEmpty());
}

TEST_F(SendLog, ABlockEndedBySignalHoldsItsLinesItsStateAndItsEnd) {
    log::LogBlock block;
    block.Start("Envio automático");
    block.Add("Listado: /dados/a.txt");
    block.SetState("enviadas", "Partes já no servidor: x.z01");
    block.SetState("em envio", "Parte em envio: x.z02 (100 bytes)");
    block.SetState("em envio", "Parte em envio: x.z03 (100 bytes)");
    block.Claim();
    // The run it ends can no longer write it nor add the fallout of the
    // ending to it.
    EXPECT_FALSE(block.Write());
    block.Add("Erro na compactação: Compactação interrompida");
    block.SetState("em envio", QString());
    EXPECT_EQ(Text(), QByteArray());
    ASSERT_TRUE(block.WriteNow("Programa encerrado pelo sinal 1 (SIGHUP)", {"Status de saída: 129"}, 1000));
    const QString text = QString::fromUtf8(Text());
    const QStringList order{"Envio automático", "Listado: /dados/a.txt", "Partes já no servidor: x.z01", "Parte em envio: x.z03",
                            "Programa encerrado pelo sinal 1 (SIGHUP)", "Status de saída: 129"};
    qsizetype at = -1;
    for (const QString& line : order) {
        const qsizetype next = text.indexOf(line);
        EXPECT_GT(next, at) << line.toStdString() << "\n" << text.toStdString();
        at = next;
    }
    EXPECT_FALSE(text.contains("x.z02"));
    EXPECT_FALSE(text.contains("Erro na compactação"));
    EXPECT_FALSE(block.Active());
}

// A block's heading is the moment its run started, with the offset from UTC,
// however much later the block is written: at the run's end, or by a signal.
TEST_F(SendLog, ABlockIsHeadedWithTheMomentItsRunStarted) {
    kw::test::ScopedEnv zone{"TZ", "<-03>3"};
    const struct {
        const char* how;
        std::function<bool(log::LogBlock&)> write;
    } rows[] = {
        {"at the end", [](log::LogBlock& b) { return b.Write(); }},
        {"by a signal", [](log::LogBlock& b) { return b.WriteNow("Programa encerrado pelo sinal 15", {}, 1000); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.how);
        QFile::remove(log::LogFilePath());
        log::LogBlock block;
        block.Start(QString::fromUtf8("Envio automático"));
        const QDateTime started = block.Started();
        ASSERT_TRUE(started.isValid());
        // Written in a later second than it started.
        ASSERT_TRUE(kw::test::WaitUntil(
            [&] { return QDateTime::currentSecsSinceEpoch() > started.toSecsSinceEpoch(); }, 5000));
        block.Add("Listado: /dados/a.txt");
        ASSERT_TRUE(r.write(block));
        const QString heading = QString::fromUtf8(Text()).section(u'\n', 0, 0);
        EXPECT_EQ(heading, started.toString("yyyy-MM-dd HH:mm:ss") + QString::fromUtf8(" -0300 Envio automático"));
    }
    // A block written at once carries the moment it is written.
    QFile::remove(log::LogFilePath());
    ASSERT_TRUE(log::AppendBlock("Pastas de execuções interrompidas", {"x"}));
    EXPECT_TRUE(QString::fromUtf8(Text()).section(u'\n', 0, 0).endsWith(QString::fromUtf8(" -0300 Pastas de execuções interrompidas")))
        << Text().toStdString();
}

}  // namespace
