// Parts on several connections at once: the set is whole (or wholly taken
// back), its archive part is the last name to appear on the server, a
// refused extra connection leaves the send to the others, and a cap on the
// speed holds for their sum.
#include "tests/send/EnvioComponente.h"

#include "ftp/LimiteDeEnvio.h"

namespace {

// Indexes of the fixture's log lines that start with `command` and name a
// file of the set (the archive part or not).
struct SetCommands {
    int lastPartRename = -1;   // RNTO of a ".zNN" part
    int firstArchive = -1;     // first STOR or RNTO that names the ".zip"
};

SetCommands Commands(const QStringList& log) {
    SetCommands c;
    static const QRegularExpression part(QStringLiteral("^RNTO .*\\.z\\d\\d$"));
    static const QRegularExpression archive(QStringLiteral("^(STOR|APPE|RNTO) .*\\.zip(\\.part)?$"));
    for (int i = 0; i < log.size(); ++i) {
        if (part.match(log[i]).hasMatch()) c.lastPartRename = i;
        if (c.firstArchive < 0 && archive.match(log[i]).hasMatch()) c.firstArchive = i;
    }
    return c;
}

class Conexoes : public EnvioComponente {};

TEST_F(Conexoes, EachCountOfConnectionsAgainstTheServersFaults) {
    enum class Ends { Whole, TakenBack };
    const struct Scenario {
        const char* what;
        QStringList faults;
        Ends ends;
        const char* logged;  // a line the send must log; nullptr: none
        bool refusesOthers;  // the server lets one connection in
    } scenarios[] = {
        {"every part goes through", {}, Ends::Whole, nullptr, false},
        // The first part that reaches 100000 bytes is cut (its connection
        // reset); the server keeps what it got, and the part is taken up on
        // the same connection.
        {"a cut on one connection mid-part", {"drop-first-stor:100000:1"}, Ends::Whole, "Retomando o envio de", false},
        // The server refuses the third part's upload for good: nothing of
        // the set stays, from any connection.
        {"a part refused for good", {"refuse-stor:.z03"}, Ends::TakenBack, "Erro:", false},
        {"the server lets one connection in", {"max-cons:1"}, Ends::Whole, nullptr, true},
        {"the server lets one session log in", {"max-logins:1"}, Ends::Whole, nullptr, true},
    };
    // Incompressible data in parts of about 200 KB over an 8 MB/s link: the
    // packing runs ahead, parts wait for a connection and overlap.
    const QString big = work.write("grande.bin", RandomBytes(3 * 1024 * 1024, 11));
    for (const int connections : {1, 2, 4}) {
        for (const Scenario& s : scenarios) {
            SCOPED_TRACE(QStringLiteral("%1 connection(s): %2").arg(connections).arg(s.what).toStdString());
            FtpFixture ftp(FtpServerOptions().withFaults(s.faults + QStringList{"link:8000000"}));
            TPedidoDeEnvio request = Request(Endpoint(ftp), {big, files[0]});
            request.servidor.conexoes = connections;
            request.servidor.esperas = {0.05};
            const Recording r = Send(request);
            const QStringList remote = RemoteFiles(ftp);
            if (s.ends == Ends::Whole) {
                ASSERT_EQ(r.Code(), kEnvioOk) << r.Log();
                QStringList parts;
                QString archive;
                for (const QString& f : remote) {
                    EXPECT_FALSE(f.endsWith(".part")) << f.toStdString();
                    if (f.endsWith(".zip"))
                        archive = ftp.path(f);
                    else
                        parts << ftp.path(f);
                }
                ASSERT_FALSE(archive.isEmpty()) << Join(remote);
                ASSERT_GE(parts.size(), 10);
                parts.sort();
                kw::test::VerifyArchive(parts + QStringList{archive},
                                        {{"grande.bin", big}, {QFileInfo(files[0]).fileName(), files[0]}},
                                        check.path());
                // Whoever sees the archive part sees a whole set: its name
                // appears only after every other part took its own.
                const SetCommands c = Commands(ftp.logLines());
                ASSERT_GE(c.firstArchive, 0);
                EXPECT_GT(c.firstArchive, c.lastPartRename) << ftp.log().toStdString();
            } else {
                EXPECT_EQ(r.Code(), kEnvioComErro) << r.Log();
                EXPECT_TRUE(remote.isEmpty()) << Join(remote) << "\n" << r.Log();
                EXPECT_EQ(r.Last("StatusEnvio"), U("O arquivo não pode ser enviado"));
            }
            if (s.logged) {
                EXPECT_TRUE(r.Logged(U(s.logged))) << r.Log();
            }
            // A refused extra connection is said once, and only when there
            // was one to refuse.
            int refused = 0;
            for (const QString& line : r.Texts(QStringLiteral("LinhaDoLog")))
                if (line.contains(U("o servidor não aceitou a conexão"))) ++refused;
            EXPECT_EQ(refused, s.refusesOthers && connections > 1 ? 1 : 0) << r.Log();
            // The parts went on more than one connection where the server
            // let them.
            if (connections > 1 && !s.refusesOthers && s.ends == Ends::Whole) {
                EXPECT_TRUE(r.Logged(U("pela conexão 2"))) << r.Log();
            }
            if (s.refusesOthers) {
                EXPECT_FALSE(r.Logged(U("pela conexão 2"))) << r.Log();
            }
            EXPECT_TRUE(Claims(ftp).isEmpty()) << Join(Claims(ftp));
            EXPECT_TRUE(LocalParts().isEmpty()) << Join(LocalParts());
            EXPECT_EQ(r.Count("Terminado"), 1);
        }
    }
}

// A cancel while parts are on every connection stops them all and takes back
// everything the send put on the server.
TEST_F(Conexoes, ACancelStopsEveryConnectionAndTakesAllBack) {
    FtpFixture ftp(FtpServerOptions().withFault("link:1000000"));
    TPedidoDeEnvio request = Request(Endpoint(ftp), {work.write("grande.bin", RandomBytes(4 * 1024 * 1024, 12))});
    request.servidor.conexoes = 3;
    RecordedSend send(request);
    send.Start();
    // Three parts on their way, some already whole.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return send.Recorded().Count("IniciandoUpLoad") >= 5 || send.Ended();
        },
        kBoundMs))
        << send.Recorded().Log();
    ASSERT_FALSE(send.Ended()) << send.Recorded().Log();
    QElapsedTimer elapsed;
    elapsed.start();
    send.Cancel();
    ASSERT_TRUE(send.WaitForEnd()) << send.Recorded().Log();
    // Each wait ends on the stop; the clean-up has a bound of its own.
    EXPECT_LT(elapsed.elapsed(), TEnvio::kPrazoDaLimpezaMs + 5000);
    const Recording& r = send.Recorded();
    EXPECT_EQ(r.Code(), kEnvioCancelado) << r.Log();
    EXPECT_TRUE(RemoteFiles(ftp).isEmpty()) << Join(RemoteFiles(ftp)) << "\n" << r.Log();
    EXPECT_TRUE(Claims(ftp).isEmpty()) << Join(Claims(ftp));
    EXPECT_TRUE(LocalParts().isEmpty()) << Join(LocalParts());
    EXPECT_EQ(r.Count("GerouErro"), 0) << Join(r.Texts("GerouErro", 1));
}

// The sending bar: what the server has taken of the parts on their way
// together, never more than their sizes together; two parts share it at
// times, and each part's end fills it.
TEST_F(Conexoes, TheBarShowsThePartsOnTheirWayTogether) {
    FtpFixture ftp(FtpServerOptions().withFault("link:2000000"));
    TPedidoDeEnvio request = Request(Endpoint(ftp), {work.write("grande.bin", RandomBytes(3 * 1024 * 1024, 13))});
    request.servidor.conexoes = 2;
    const Recording r = Send(request);
    ASSERT_EQ(r.Code(), kEnvioOk) << r.Log();
    qint64 largest = 0;
    for (const QString& f : RemoteFiles(ftp)) largest = std::max(largest, QFileInfo(ftp.path(f)).size());
    bool together = false;
    for (const Signal& s : r.all) {
        if (s.name != "DuranteOUpLoad") continue;
        EXPECT_GE(s.Number(1), 0);
        EXPECT_LE(s.Number(1), s.Number(2));
        EXPECT_LE(s.Number(3), s.Number(4));
        together = together || s.Number(2) > largest;
    }
    EXPECT_TRUE(together) << "never two parts on the bar";
    EXPECT_EQ(r.Count("TerminoDoUpLoad"), r.Count("IniciandoUpLoad"));
}

// The shared cap: bytes handed over in whole blocks where they fit, never
// more than a fifth of a second's worth at once, and a wait that says when
// the next block may go.
TEST(LimiteDeEnvio, SharesOneAllowanceOnItsClock) {
    using namespace std::chrono;
    auto now = std::make_shared<TLimiteDeEnvio::Relogio::time_point>(TLimiteDeEnvio::Relogio::now());
    TLimiteDeEnvio limite(100 * 1024, [now] { return *now; });
    milliseconds wait{0};
    // Nothing has built up yet.
    EXPECT_EQ(limite.Toma(65536, 8192, &wait), 0);
    EXPECT_EQ(wait, milliseconds(80));
    const struct Step {
        int advanceMs;
        std::int64_t wants;
        std::int64_t gets;
    } steps[] = {
        {100, 65536, 8192},     // 10240 built up: one whole block
        {0, 65536, 0},          // 2048 left: less than a block
        {1000, 65536, 16384},   // at most a fifth of a second (20480): two blocks
        {0, 1000, 1000},        // a small ask is served from what is left (4096)
        {0, 4000, 0},           // 3096 left, 4000 asked: waits for all of it
        {10, 4000, 4000},       // 3096 + 1024
    };
    for (const Step& s : steps) {
        *now += milliseconds(s.advanceMs);
        EXPECT_EQ(limite.Toma(s.wants, 8192, &wait), s.gets) << s.advanceMs << " " << s.wants;
    }
}

}  // namespace
