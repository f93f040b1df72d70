// platform/inet: the FTP session over libcurl against the real pyftpdlib
// server, below the component.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <chrono>
#include <curl/curl.h>

#include "platform/inet/FtpSession.h"
#include "tests/ftp/FtpEventLog.h"
#include "tests/support/Files.h"
#include "tests/support/FtpFixture.h"

namespace {

using namespace kw::platform::inet;
using kw::test::FtpFixture;
using kw::test::FtpServerOptions;
using kw::test::ReadAll;

// ASSERT_TRUE needs a void function and returns from this helper alone; the calling test goes on.
// The file is flushed and closed when f goes out of scope, so the server can read it at once.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Sets the timeout to 20 s whatever the caller passed, so a test of another timeout has to open
// the session itself. The session handle is local, so the returned connection has to work after it
// is gone. A null result covers both a session that did not open and a refused connection; error
// is filled for the second at most.
std::unique_ptr<FtpConnection> Connect(const FtpFixture& server, SessionOptions options = {},
                                       FtpError* error = nullptr) {
    options.timeoutSeconds = 20;
    auto session = FtpSession::Open(options);
    if (!session) return nullptr;
    return FtpConnection::Connect(*session, server.host(), server.port(), server.user(), server.password(), error);
}

TEST(ProxySettings, Parse) {
    // Blank text is a valid answer meaning no proxy, which differs from the empty result of text
    // that cannot be parsed.
    auto none = ProxySettings::Parse("  ");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->kind, ProxySettings::Kind::None);

    auto http = ProxySettings::Parse(" proxy.local:3128 ");
    ASSERT_TRUE(http);
    EXPECT_EQ(http->kind, ProxySettings::Kind::Http);
    EXPECT_EQ(http->host, "proxy.local");
    EXPECT_EQ(http->port, 3128);

    // Typed without a port: the usual one of the kind.
    auto bare = ProxySettings::Parse("10.0.0.1");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->kind, ProxySettings::Kind::Http);
    EXPECT_EQ(bare->port, 3128);
    auto bareSocks = ProxySettings::Parse("socks5://10.0.0.1");
    ASSERT_TRUE(bareSocks);
    EXPECT_EQ(bareSocks->port, 1080);

    auto socks = ProxySettings::Parse("socks5://127.0.0.1:1080");
    ASSERT_TRUE(socks);
    EXPECT_EQ(socks->kind, ProxySettings::Kind::Socks5);
    EXPECT_EQ(socks->port, 1080);
    // The scheme is matched without regard to case, and a lone closing slash is accepted although
    // a path is refused below.
    EXPECT_TRUE(ProxySettings::Parse("SOCKS5H://h:1"));
    EXPECT_TRUE(ProxySettings::Parse("http://h:8080/"));

    // One reason for refusal per line: unknown scheme, unsupported SOCKS version, port that is no
    // number, port above 65535, and a path after the port.
    EXPECT_FALSE(ProxySettings::Parse("gopher://h:70"));
    EXPECT_FALSE(ProxySettings::Parse("socks4://h:1080"));
    EXPECT_FALSE(ProxySettings::Parse("h:notaport"));
    EXPECT_FALSE(ProxySettings::Parse("h:99999"));
    EXPECT_FALSE(ProxySettings::Parse("http://h:1/path"));
}

// Which failures may pass on another try, and which are refusals.
TEST(FtpError, Transient) {
    struct Caso {
        int reply;
        CURLcode curl;
        bool transient;
    };
    // A 4xx or 5xx reply decides before the curl code does: CURLE_SEND_ERROR is transient with 426
    // but not with 500. With no reply (0), or one such as 150 or 226 that refuses nothing, the
    // curl code decides.
    const Caso casos[] = {
        {421, CURLE_QUOTE_ERROR, true},           {425, CURLE_FTP_ACCEPT_FAILED, true},
        {426, CURLE_SEND_ERROR, true},            {450, CURLE_UPLOAD_FAILED, true},
        {451, CURLE_UPLOAD_FAILED, true},         {452, CURLE_UPLOAD_FAILED, true},
        {150, CURLE_RECV_ERROR, true},            {0, CURLE_OPERATION_TIMEDOUT, true},
        {0, CURLE_COULDNT_CONNECT, true},         {0, CURLE_GOT_NOTHING, true},
        {226, CURLE_PARTIAL_FILE, true},          {530, CURLE_LOGIN_DENIED, false},
        {0, CURLE_LOGIN_DENIED, false},           {550, CURLE_UPLOAD_FAILED, false},
        {553, CURLE_UPLOAD_FAILED, false},        {550, CURLE_QUOTE_ERROR, false},
        {500, CURLE_SEND_ERROR, false},           {0, CURLE_REMOTE_ACCESS_DENIED, false},
        {0, CURLE_OK, false},
    };
    for (const Caso& c : casos) {
        FtpError e;
        e.replyCode = c.reply;
        e.curlCode = static_cast<int>(c.curl);
        EXPECT_EQ(e.Transient(), c.transient) << c.reply << " " << curl_easy_strerror(c.curl);
    }
}

TEST(FtpSession, ConnectsLogsInAndKnowsTheFolder) {
    FtpFixture server;
    auto c = Connect(server);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->CurrentDirectory(), "/");
    EXPECT_EQ(c->ConnectionsMade(), 1);
    // Logging in transferred nothing.
    const QString log = server.log();
    EXPECT_FALSE(log.contains("LIST") || log.contains("NLST") || log.contains("RETR") || log.contains("STOR"));
}

TEST(FtpSession, RefusedLoginIsLoginDenied) {
    FtpFixture server{FtpServerOptions().withFault("login")};
    FtpError error;
    EXPECT_FALSE(Connect(server, {}, &error));
    EXPECT_EQ(error.curlCode, 67);  // CURLE_LOGIN_DENIED
    EXPECT_EQ(error.replyCode, 530);
}

TEST(FtpSession, FoldersSizesAndListing) {
    FtpFixture server;
    auto c = Connect(server);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->CreateDirectory("a b"));
    EXPECT_TRUE(c->SetCurrentDirectory("a b"));
    EXPECT_EQ(c->CurrentDirectory(), "/a b");
    // FTP doubles a quote inside the path of its 257 reply, so this name checks that the folder
    // comes back with a single one.
    EXPECT_TRUE(c->CreateDirectory("c\"d"));
    EXPECT_TRUE(c->SetCurrentDirectory("c\"d"));
    EXPECT_EQ(c->CurrentDirectory(), "/a b/c\"d");
    EXPECT_FALSE(c->SetCurrentDirectory("nada"));
    EXPECT_EQ(c->LastError().replyCode, 550);
    // A line break in a name would end the command and start a second one on the control
    // connection. The call has to fail and leave the current folder as it was.
    EXPECT_FALSE(c->SetCurrentDirectory("x\r\nDELE y"));
    EXPECT_EQ(c->CurrentDirectory(), "/a b/c\"d");

    WriteFile(server.path("a b/c\"d/f 1.zip"), QByteArray(1234, 'x'));
    // In an FTP URL ";type=a" selects the transfer type. Here it is part of the file name and must
    // reach the server as such.
    WriteFile(server.path("a b/c\"d/f;type=a.zip"), "y");
    EXPECT_EQ(c->FileSize("f 1.zip"), 1234);
    EXPECT_EQ(c->FileSize("f;type=a.zip"), 1);
    EXPECT_EQ(c->FileSize("nada.zip"), -1);
    EXPECT_EQ(c->FileSize("/a b/c\"d/f 1.zip"), 1234);

    QStringList names;
    EXPECT_TRUE(c->List("*.zip", names));
    EXPECT_EQ(names, (QStringList{"f 1.zip", "f;type=a.zip"}));
    // List appends: two names are there already and "/a b" holds one entry, which makes three. The
    // failed listing below leaves them alone.
    EXPECT_TRUE(c->List("/a b/*", names));
    EXPECT_EQ(names.size(), 3);
    EXPECT_FALSE(c->List("/nada/*", names));
    EXPECT_EQ(names.size(), 3);

    EXPECT_TRUE(c->DeleteFile("f 1.zip"));
    EXPECT_FALSE(c->DeleteFile("f 1.zip"));
    EXPECT_EQ(c->ConnectionsMade(), 1);
}

TEST(FtpSession, WritesAndReadsInBlocks) {
    FtpFixture server;
    auto c = Connect(server);
    ASSERT_TRUE(c);
    QByteArray data(300000, Qt::Uninitialized);
    // i * 7 alone repeats every 256 bytes; i / 256 shifts each repetition, so two neighbouring
    // 8192-byte blocks differ by 32 at every position and a swapped or repeated block shows.
    for (int i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 256);

    auto up = c->OpenFile("x.bin", Access::Write);
    ASSERT_TRUE(up);
    for (int at = 0; at < data.size(); at += 8192) {
        // 300000 is 36 blocks of 8192 and a last one of 5088.
        const int n = std::min(8192, static_cast<int>(data.size()) - at);
        EXPECT_EQ(up->Write(data.constData() + at, n), static_cast<std::size_t>(n));
    }
    EXPECT_EQ(up->Write(data.constData(), 0), 0u);
    EXPECT_TRUE(up->Close());
    EXPECT_TRUE(up->Close());  // the same answer again
    EXPECT_EQ(ReadAll(server.path("x.bin")), data);

    auto down = c->OpenFile("x.bin", Access::Read);
    ASSERT_TRUE(down);
    QByteArray back;
    char buffer[4096];
    std::size_t got = 0;
    int reads = 0;
    // Read returns true with got at 0 at the end of the file and false on failure. The loop leaves
    // on both, so got is checked again afterwards.
    while (down->Read(buffer, sizeof buffer, &got) && got > 0) {
        back.append(buffer, static_cast<int>(got));
        ++reads;
        if (back.size() < data.size()) {
            EXPECT_EQ(got, sizeof buffer);  // full blocks until the end
        }
    }
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(back, data);
    // 300000 bytes take 73 full reads of 4096 and one of 992, so 74.
    EXPECT_EQ(reads, (data.size() + 4095) / 4096);
    EXPECT_TRUE(down->Close());
    EXPECT_EQ(c->ConnectionsMade(), 1);
}

TEST(FtpSession, RefusedOpenAndAbandonedDownload) {
    FtpFixture server;
    // Far more than the 100 bytes read below, so the download is still unfinished when the next
    // command is sent.
    WriteFile(server.path("big.bin"), QByteArray(2000000, 'z'));
    auto c = Connect(server);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->OpenFile("nada.bin", Access::Read));
    EXPECT_EQ(c->LastError().curlCode, 78);  // CURLE_REMOTE_FILE_NOT_FOUND
    EXPECT_FALSE(c->OpenFile("", Access::Write));

    auto down = c->OpenFile("big.bin", Access::Read);
    ASSERT_TRUE(down);
    char buffer[100];
    std::size_t got = 0;
    ASSERT_TRUE(down->Read(buffer, sizeof buffer, &got));
    EXPECT_EQ(got, 100u);
    // Another command ends the download; the connection goes on.
    EXPECT_EQ(c->FileSize("big.bin"), 2000000);
    EXPECT_TRUE(down->IsClosed());
    // The old handle must fail here and not hand out bytes that belong to a later command.
    EXPECT_FALSE(down->Read(buffer, sizeof buffer, &got));
    EXPECT_TRUE(c->CreateDirectory("depois"));
}

TEST(FtpSession, ActiveMode) {
    FtpFixture server;
    SessionOptions o;
    o.passive = false;
    auto c = Connect(server, o);
    ASSERT_TRUE(c);
    auto up = c->OpenFile("a.bin", Access::Write);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->Write("abc", 3), 3u);
    EXPECT_TRUE(up->Close());
    EXPECT_EQ(ReadAll(server.path("a.bin")), "abc");
    // Either command will do: EPRT is the extended form of PORT, and both ask the server to open
    // the data connection.
    EXPECT_TRUE(server.log().contains("EPRT") || server.log().contains("PORT"));
}

TEST(FtpSession, StalledServerIsGivenUp) {
    FtpFixture server{FtpServerOptions().withFault("stall-retr:10000")};
    WriteFile(server.path("lento.bin"), QByteArray(100000, 'l'));
    SessionOptions o;
    // Opens its own session because the Connect helper would put the timeout back to 20 s.
    o.timeoutSeconds = 1;
    auto session = FtpSession::Open(o);
    ASSERT_TRUE(session);
    auto c = FtpConnection::Connect(*session, server.host(), server.port(), server.user(), server.password());
    ASSERT_TRUE(c);
    auto down = c->OpenFile("lento.bin", Access::Read);
    ASSERT_TRUE(down);
    char buffer[4096];
    std::size_t got = 0;
    std::int64_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    while (down->Read(buffer, sizeof buffer, &got) && got > 0) total += static_cast<std::int64_t>(got);
    // What arrived before the stall is still delivered; the timeout is reported after it.
    EXPECT_EQ(total, 10000);
    EXPECT_EQ(down->LastError().curlCode, 28);  // CURLE_OPERATION_TIMEDOUT
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // A transfer that broke off must not be reported as complete by Close.
    EXPECT_FALSE(down->Close());
}

}  // namespace
