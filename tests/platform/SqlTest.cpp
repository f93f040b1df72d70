// The database access against a real Firebird 3 server on loopback.

#include "platform/errors/Errors.h"
#include "platform/sql/Sql.h"
#include "tests/support/FirebirdFixture.h"
#include "tests/support/HeldRow.h"
#include "tests/support/SilencingProxy.h"
#include "tests/support/SilentListener.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using kw::platform::sql::FieldType;
using kw::platform::sql::SqlConnection;
using kw::platform::sql::SqlDataSet;
using kw::platform::sql::SqlParams;
using kw::test::Firebird;
using kw::test::TempDir;

// Points a connection at the fixture's server but does not open it. The password test is isNull,
// not isEmpty: leaving the argument out gives the fixture's password, while an empty but non-null
// string is sent as it is.
void Configure(SqlConnection& cn, const QString& password = QString()) {
    const auto& fb = Firebird();
    cn.SetDriverName("FIREBIRD");
    cn.SetLoginPrompt(false);
    // The whole list is replaced, so a test that needs another database or an extra entry has to
    // set it after this call.
    cn.SetParams({"Database=" + fb.DatabaseText(), "User_Name=" + fb.user,
                  "Password=" + (password.isNull() ? fb.password : password), "ServerCharSet=WIN1252",
                  "SQLDialect=3"});
}

// GoogleTest builds a new fixture object for each test, so every test in this group starts with
// its own open connection and two empty tables.
class Sql : public ::testing::Test {
protected:
    void SetUp() override {
        Configure(cn);
        cn.Open();
        // Statements commit to a database that outlives the test. Without these deletes, rows left
        // by an earlier test would upset the counts and repeat the keys that the tests insert.
        cn.Execute("DELETE FROM EMPRESA", nullptr);
        cn.Execute("DELETE FROM KW_VERSOES", nullptr);
    }
    SqlConnection cn;
};

// Runs values through the full circle of binding, storing and reading back, then checks the edges:
// NULLs, the end of the rows, failed conversions and statements that yield no rows.
TEST_F(Sql, QueryWithParametersAndNulls) {
    SqlParams p;
    // The quote and the semicolon would end the literal if the value were pasted into the SQL
    // text; the accented letters must also survive the WIN1252 connection character set.
    p.CreateParam(FieldType::String, "FORNECEDOR").SetAsString(QStringLiteral("Hospital São José O'Neil; DROP TABLE EMPRESA"));
    p.CreateParam(FieldType::Integer, "KW_CODCLIENTE").SetAsInteger(123);
    EXPECT_EQ(cn.Execute("INSERT INTO EMPRESA (FORNECEDOR, KW_CODCLIENTE) VALUES (:FORNECEDOR, :KW_CODCLIENTE)", &p), 1);
    // A parameter that is created but never given a value is bound as NULL. The names F and C
    // occur nowhere in the statement, so the plain question marks are filled by position.
    SqlParams nulls;
    nulls.CreateParam(FieldType::String, "F");
    nulls.CreateParam(FieldType::Integer, "C");
    cn.Execute("INSERT INTO EMPRESA (FORNECEDOR, KW_CODCLIENTE) VALUES (?, ?)", &nulls);

    SqlDataSet ds;
    ds.SetConnection(&cn);
    // NULLS LAST fixes the order that the checks rely on: the row with 123 comes first, the
    // all-NULL row second.
    ds.SetCommandText("SELECT FORNECEDOR,KW_CODCLIENTE FROM EMPRESA ORDER BY KW_CODCLIENTE NULLS LAST");
    ds.Open();
    ASSERT_FALSE(ds.IsEmpty());
    EXPECT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.Fields(0).AsString(), QStringLiteral("Hospital São José O'Neil; DROP TABLE EMPRESA"));
    EXPECT_EQ(ds.Fields(1).AsInteger(), 123);
    // Column names are matched without regard to case, and an integer column can be read as text.
    EXPECT_EQ(ds.FieldByName("kw_codcliente").AsString(), "123");
    ds.Next();
    EXPECT_TRUE(ds.FieldByName("FORNECEDOR").IsNull());
    // A NULL reads as an empty text or as 0, so only IsNull tells it from a stored empty value or
    // zero.
    EXPECT_EQ(ds.FieldByName("FORNECEDOR").AsString(), "");
    EXPECT_EQ(ds.FieldByName("KW_CODCLIENTE").AsInteger(), 0);
    ds.Next();
    EXPECT_TRUE(ds.Eof());
    // Past the last row there is no current record, so even a column that exists raises.
    EXPECT_THROW(ds.FieldByName("FORNECEDOR"), kw::EDatabaseError);
    EXPECT_THROW(ds.FieldByName("NOPE"), kw::EDatabaseError);
    ds.Close();

    // A text that is no integer is a conversion error.
    std::unique_ptr<SqlDataSet> r;
    cn.Execute("SELECT 'abc' FROM RDB$DATABASE", nullptr, &r);
    ASSERT_TRUE(r);
    EXPECT_THROW(r->Fields(0).AsInteger(), kw::EConvertError);

    // A closed connection opens for a statement.
    SqlConnection closed;
    Configure(closed);
    // For a query the return value is the number of rows. Getting 2 on a second attachment also
    // shows that the inserts made through cn were committed.
    EXPECT_EQ(closed.Execute("SELECT KW_CODCLIENTE FROM EMPRESA", nullptr, &r), 2);
    EXPECT_TRUE(closed.Connected());

    // Statements without rows give no data set even when one is asked for.
    cn.Execute("DELETE FROM EMPRESA WHERE KW_CODCLIENTE = 0", nullptr, &r);
    // r went into the call holding the result of an earlier query, so the statement has to clear
    // it and not merely leave it alone.
    EXPECT_FALSE(r);
}

TEST_F(Sql, VersionRowWithBlobOfSeveralMiB) {
    // 5 MiB and 17 bytes are 5242897 bytes, which is no multiple of 64 KiB, so a reader working in
    // such blocks must also handle a short last one.
    QByteArray exe(5 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The fixed seed gives the same bytes at each run, and random bytes include zeros, which would
    // cut the content short if it were handled as C text.
    QRandomGenerator gen(42);
    for (auto& b : exe) b = static_cast<char>(gen.generate() & 0xFF);
    QBuffer source(&exe);
    source.open(QIODevice::ReadOnly);

    SqlParams p;
    p.CreateParam(FieldType::String, "DATA_ATUALIZACAO").SetAsString("20.01.2022");
    p.CreateParam(FieldType::String, "VERSAO").SetAsString("2022.1.0.5");
    p.CreateParam(FieldType::String, "NOME").SetAsString("kwupload");
    p.CreateParam(FieldType::String, "MD5").SetAsString("0123456789ABCDEF0123456789ABCDEF");
    p.CreateParam(FieldType::Blob, "EXECUTAVEL").LoadFromStream(source);
    p.CreateParam(FieldType::Integer, "SOFTWARE").SetAsInteger(13);
    EXPECT_EQ(cn.Execute("INSERT INTO KW_VERSOES(DATA_ATUALIZACAO,VERSAO,NOME,MD5,EXECUTAVEL,SOFTWARE)VALUES(:DATA_"
                         "ATUALIZACAO,:VERSAO,:NOME,:MD5,:EXECUTAVEL,:SOFTWARE)",
                         &p),
              1);

    std::unique_ptr<SqlDataSet> r;
    cn.Execute(QStringLiteral("SELECT * FROM KW_VERSOES WHERE SOFTWARE = %1").arg(13), nullptr, &r);
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->IsEmpty());
    EXPECT_EQ(r->FieldByName("VERSAO").AsString(), "2022.1.0.5");
    EXPECT_EQ(r->FieldByName("DATA_ATUALIZACAO").AsString(), "20.01.2022");
    auto stream = r->CreateBlobStream("EXECUTAVEL");
    ASSERT_TRUE(stream && stream->isReadable());
    EXPECT_EQ(stream->size(), exe.size());
    // The comparison sits inside EXPECT_TRUE because EXPECT_EQ would print both multi-megabyte
    // arrays on a mismatch.
    EXPECT_TRUE(stream->readAll() == exe);

    // Streamed: the blob arrives in pieces, never whole, and reads as NULL
    // in the row; a sink that raises stops the reading.
    QByteArray joined;
    std::size_t largest = 0;
    // The sink copies each piece as it arrives, since nothing here promises that the pointer stays
    // valid after the call, and it keeps the size of the largest one.
    const kw::platform::sql::BlobSink sink = [&](const char* data, std::size_t size) {
        joined.append(data, qsizetype(size));
        largest = std::max(largest, size);
    };
    SqlParams software;
    software.CreateParam(FieldType::Integer, "S").SetAsInteger(13);
    // The result holds the values of the row in column order. The blob column is named in lower
    // case here, so its lookup ignores case as well.
    const std::vector<QVariant> row =
        cn.QueryStreamingBlob("SELECT VERSAO, EXECUTAVEL FROM KW_VERSOES WHERE SOFTWARE = :S", &software, "executavel", sink);
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row[0].toString(), "2022.1.0.5");
    EXPECT_TRUE(row[1].isNull());
    EXPECT_TRUE(joined == exe);
    // With no piece above 65536 bytes, 5242897 bytes need at least 81 calls of the sink; a blob
    // handed over whole would fail here.
    EXPECT_LE(largest, 64u * 1024u);
    int pieces = 0;
    EXPECT_THROW(cn.QueryStreamingBlob("SELECT EXECUTAVEL FROM KW_VERSOES WHERE SOFTWARE = 13", nullptr, "EXECUTAVEL",
                                       [&](const char*, std::size_t) {
                                           // Raising at the third piece proves two things: the
                                           // sink's own exception type reaches the caller instead
                                           // of a database error, and the count stays at 3 because
                                           // no further piece is delivered.
                                           if (++pieces == 3) throw kw::EInOutError("cheio", 28);
                                       }),
                 kw::EInOutError);
    EXPECT_EQ(pieces, 3);
    // No matching row gives an empty vector, which a caller can tell from a found row, whose
    // vector has one entry per column even though the blob entry is NULL.
    EXPECT_TRUE(cn.QueryStreamingBlob("SELECT EXECUTAVEL FROM KW_VERSOES WHERE SOFTWARE = 7", nullptr, "EXECUTAVEL", sink)
                    .empty());

    // The update rewrites the row; an empty blob reads back empty.
    p.ParamByName("VERSAO").SetAsString("2022.1.0.10");
    // The parameter set is used again: only the version and the blob change, and the other four
    // values stay bound from the insert.
    p.ParamByName("EXECUTAVEL").SetAsBlob(QByteArray());
    EXPECT_EQ(cn.Execute("UPDATE KW_VERSOES SET DATA_ATUALIZACAO = :DATA_ATUALIZACAO,VERSAO=:VERSAO,NOME=:NOME,MD5=:"
                         "MD5,EXECUTAVEL=:EXECUTAVEL WHERE SOFTWARE = :SOFTWARE",
                         &p),
              1);
    cn.Execute("SELECT VERSAO, EXECUTAVEL FROM KW_VERSOES WHERE SOFTWARE = 13", nullptr, &r);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Fields(0).AsString(), "2022.1.0.10");
    EXPECT_EQ(r->CreateBlobStream(1)->size(), 0);

    // A query that finds nothing still gives a data set, an empty one; a null pointer is left for
    // statements that cannot return rows.
    cn.Execute("SELECT VERSAO FROM KW_VERSOES WHERE SOFTWARE = 7", nullptr, &r);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->IsEmpty());
}

TEST_F(Sql, FailedStatementRollsBackAndCarriesFirebirdsText) {
    SqlParams p;
    p.CreateParam(FieldType::Integer, "S").SetAsInteger(13);
    cn.Execute("INSERT INTO KW_VERSOES (SOFTWARE, VERSAO) VALUES (:S, 'a')", &p);
    // The same key again: the whole statement fails and nothing of it stays.
    try {
        // The select offers key 14, which is free, and then key 13, which is taken. The cast gives
        // the marker a type, which Firebird cannot infer for a bare parameter in a select list.
        cn.Execute("INSERT INTO KW_VERSOES (SOFTWARE, VERSAO) SELECT 14, 'b' FROM RDB$DATABASE UNION ALL "
                   "SELECT CAST(:S AS INTEGER), 'c' FROM RDB$DATABASE",
                   &p);
        FAIL() << "no error";
    } catch (const kw::EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains("violation of PRIMARY or UNIQUE KEY constraint")) << e.Message().toStdString();
    }
    std::unique_ptr<SqlDataSet> r;
    cn.Execute("SELECT COUNT(*) FROM KW_VERSOES", nullptr, &r);
    // Only the first row with key 13 may remain; a count of 2 would mean that key 14 outlived the
    // failed statement.
    EXPECT_EQ(r->Fields(0).AsInteger(), 1);

    try {
        cn.Execute("SELECT NO_SUCH_COLUMN FROM EMPRESA", nullptr, &r);
        FAIL() << "no error";
    } catch (const kw::EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains("Column unknown")) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains("NO_SUCH_COLUMN")) << e.Message().toStdString();
    }
    // A marker without a value is an error, not a NULL.
    EXPECT_THROW(cn.Execute("SELECT * FROM KW_VERSOES WHERE SOFTWARE = :MISSING", &p), kw::EDatabaseError);
    // A string that is no integer bound to an integer column: Firebird refuses it.
    SqlParams text;
    // The text is bound as one value and never becomes part of the condition, so the server tries
    // to convert all of it to an integer and fails.
    text.CreateParam(FieldType::String, "S").SetAsString("13 OR 1=1");
    EXPECT_THROW(cn.Execute("SELECT * FROM KW_VERSOES WHERE SOFTWARE = :S", &text, &r), kw::EDatabaseError);
}

// A change of a row that another attachment's open transaction holds waits
// for that transaction at most the lock timeout, then fails with the server's
// message; once the row is free the same change goes through. 0 waits for
// the other transaction's end.
TEST_F(Sql, AChangeWaitsForAHeldRowAtMostTheLockTimeout) {
    // This row must be committed before the other attachment can find and hold it.
    cn.Execute("INSERT INTO KW_VERSOES (SOFTWARE, VERSAO) VALUES (15, 'a')", nullptr);
    const char* change = "UPDATE KW_VERSOES SET VERSAO = 'b' WHERE SOFTWARE = 15";
    EXPECT_EQ(cn.LockTimeout(), 15) << "the default";
    {
        // The 15 here is the key of the row to hold, unrelated to the default timeout of 15
        // checked above.
        kw::test::HeldRow held(15, std::chrono::seconds(60));
        ASSERT_TRUE(held.Error().isEmpty()) << held.Error().toStdString();
        // The server counts the wait in whole-second ticks: 2 s is more
        // than one tick.
        cn.SetLockTimeout(2);
        QElapsedTimer clock;
        clock.start();
        try {
            cn.Execute(change, nullptr);
            FAIL() << "the change went through a held row";
        } catch (const kw::EDatabaseError& e) {
            // Firebird 3 words it as an update conflict after the wait.
            EXPECT_TRUE(e.Message().contains("lock time-out") || e.Message().contains("update conflicts"))
                << e.Message().toStdString();
        }
        // The limits are wide on purpose of the 2 s setting: below 500 ms nothing was waited for,
        // and 20 s is still well short of the 60 s given to the holder.
        EXPECT_LT(clock.elapsed(), 20000) << "the wait was not bounded by the lock timeout";
        EXPECT_GE(clock.elapsed(), 500) << "the change did not wait at all";

        // No limit: the change waits until the other transaction ends. That
        // one ends once the server shows the change running (waiting on the
        // row), or once the change is back.
        cn.SetLockTimeout(0);
        // Both flags are written in one thread and read in the other, hence atomics.
        std::atomic<bool> released{false}, changed{false};
        std::thread release([&held, &released, &changed] {
            // The main thread is blocked inside cn while the change waits, so the watching thread
            // needs a connection of its own.
            SqlConnection monitor;
            Configure(monitor);
            const auto changeRuns = [&monitor] {
                try {
                    std::unique_ptr<SqlDataSet> ds;
                    // The server's monitoring table lists the statements of other attachments, and
                    // state 1 marks a running one. The doubled quotes stand for single ones, so
                    // the prefix matches the text of the change exactly.
                    monitor.Execute("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND "
                                    "MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND "
                                    "MON$SQL_TEXT STARTING WITH 'UPDATE KW_VERSOES SET VERSAO = ''b'''",
                                    nullptr, &ds);
                    return ds && !ds->IsEmpty() && ds->Fields(0).AsInteger() > 0;
                } catch (const std::exception&) {
                    // A failed look counts as not running yet, so the poll goes on and no
                    // exception leaves the thread, which would end the process.
                    return false;
                }
            };
            // Whatever ends this wait, be it the sighting, the change coming back or the 60 s
            // bound, the row is released afterwards, so the main thread is not left waiting on it.
            kw::test::WaitUntil([&] { return changed || changeRuns(); }, 60000);
            // The flag has to be set before the release. The other way round, the change could
            // finish in between and the check on released would fail wrongly.
            released = true;
            held.Release();
        });
        // A non-fatal check is used because returning from the test here would destroy a thread
        // that is still joinable, and that terminates the program.
        EXPECT_EQ(cn.Execute(change, nullptr), 1);
        changed = true;
        EXPECT_TRUE(released) << "the change went through before the other transaction ended";
        // The thread refers to locals of this block, held among them, so it must be finished
        // before the block ends.
        release.join();
    }
    std::unique_ptr<SqlDataSet> r;
    cn.Execute("SELECT VERSAO FROM KW_VERSOES WHERE SOFTWARE = 15", nullptr, &r);
    EXPECT_EQ(r->Fields(0).AsString(), "b");
}

// A server that goes silent after the attachment (its network went quiet):
// the statement under way is given up after the silence timeout with a
// message that says so, and the connection is closed; a later statement
// opens it again.
TEST(SqlConnectionSilence, AServerSilentInTheMiddleOfASessionIsGivenUp) {
    const auto& fb = Firebird();
    // The session runs through this proxy, so the network can go quiet while the real server stays
    // up for the other tests.
    kw::test::SilencingProxy proxy(fb.port);
    ASSERT_NE(proxy.Port(), 0);
    SqlConnection cn;
    Configure(cn);
    QStringList params = cn.Params();
    // Only the database entry is redirected to the proxy's port, in the form host/port:path; user,
    // password and dialect stay as configured.
    for (QString& line : params)
        if (line.startsWith("Database=")) line = QStringLiteral("Database=%1/%2:%3").arg(fb.host).arg(proxy.Port()).arg(fb.path);
    cn.SetParams(params);
    EXPECT_EQ(cn.SilenceTimeout(), 60) << "the default";
    cn.SetSilenceTimeout(2);
    cn.Open();
    std::unique_ptr<SqlDataSet> r;
    // A statement that succeeds first shows that the proxy passes traffic, so the later failure
    // can only come from the silence.
    ASSERT_EQ(cn.Execute("SELECT 1 FROM RDB$DATABASE", nullptr, &r), 1);

    proxy.Silence();
    QElapsedTimer clock;
    clock.start();
    try {
        cn.Execute("SELECT 2 FROM RDB$DATABASE", nullptr, &r);
        FAIL() << "a statement went through a silent server";
    } catch (const kw::EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(QString::fromUtf8("não respondeu em 2 s"))) << e.Message().toStdString();
    }
    // The bound of 30 s lies below the default of 60 s, so the test also fails if the 2 s setting
    // is ignored.
    EXPECT_LT(clock.elapsed(), 30000) << "the wait was not bounded by the silence timeout";
    EXPECT_FALSE(cn.Connected()) << "the abandoned attachment is closed";
}

// Each row spoils one part of the login, and the server's or client library's own English text
// must reach the caller inside the exception.
TEST(SqlConnectionOpen, WrongPasswordAndUnreachableServerGiveFirebirdsMessage) {
    const auto& fb = Firebird();
    struct Row {
        const char* what;
        QString database;
        QString password;
        const char* expected;
    } rows[] = {
        {"wrong password", fb.DatabaseText(), "not-the-password", "Your user name and password are not defined"},
        {"no server", QStringLiteral("127.0.0.1/1:") + fb.path, fb.password, "Unable to complete network request"},
        {"no database", fb.host + "/" + QString::number(fb.port) + ":" + fb.folder + "/none.fdb", fb.password,
         "I/O error"},
    };
    for (const auto& r : rows) {
        SqlConnection cn;
        Configure(cn, r.password);
        cn.SetParamValue("Database", r.database);
        try {
            cn.Open();
            // ADD_FAILURE does not leave the test, so the remaining rows are still tried.
            ADD_FAILURE() << r.what << ": opened";
        } catch (const kw::EDatabaseError& e) {
            EXPECT_TRUE(e.Message().contains(QLatin1String(r.expected))) << r.what << ": " << e.Message().toStdString();
        }
        EXPECT_FALSE(cn.Connected()) << r.what;
    }
}

// A server that takes the connection and never answers: the opening ends
// after the connect timeout instead of waiting for minutes.
TEST(SqlConnectionOpen, SilentServerEndsAfterTheConnectTimeout) {
    const auto& fb = Firebird();
    const kw::test::SilentListener listener;
    ASSERT_GT(listener.Port(), 0);

    SqlConnection cn;
    Configure(cn);
    cn.SetConnectTimeout(2);
    cn.SetParamValue("Database", QStringLiteral("127.0.0.1/%1:").arg(listener.Port()) + fb.path);
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(cn.Open(), kw::EDatabaseError);
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_FALSE(cn.Connected());
}

TEST(SqlConnectionOpen, ClientLibraryFromVendorLibOrTheSystem) {
    TempDir dir;
    const QString copy = dir.file("libfbclient.so");
    // The copy is a working client library under a path the system loader would not search, so
    // loading it proves that the given path was used.
    ASSERT_TRUE(QFile::copy("/usr/lib/x86_64-linux-gnu/libfbclient.so.2", copy));

    SqlConnection fromFile;
    Configure(fromFile);
    fromFile.SetVendorLib(copy);
    fromFile.Open();
    EXPECT_EQ(fromFile.LoadedClientLibrary(), copy);

    SqlConnection missing;
    Configure(missing);
    missing.SetVendorLib(dir.file("nothing-here.so"));
    missing.Open();  // the system's library takes its place
    // A configured file that does not exist is no error as long as the fallback library can be
    // loaded.
    EXPECT_EQ(missing.LoadedClientLibrary(), SqlConnection::FallbackClientLibrary());
    missing.Close();

    // The fallback name is static and so shared by every connection in the process; it is put back
    // below so that later openings find the real library.
    const QString saved = SqlConnection::FallbackClientLibrary();
    SqlConnection::SetFallbackClientLibrary("libkw-no-such-client.so.9");
    try {
        // The connection was closed above, so this opening looks for the library anew and meets
        // the changed fallback. With both candidates gone, the message must name each of them.
        missing.Open();
        ADD_FAILURE() << "opened without a client library";
    } catch (const kw::EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(dir.file("nothing-here.so"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains("libkw-no-such-client.so.9")) << e.Message().toStdString();
    }
    SqlConnection::SetFallbackClientLibrary(saved);

    // A name without a folder is not taken from the working folder.
    {
        kw::test::WorkingDir cwd(dir.path());
        dir.write("libkw-planted.so", "not a library");
        SqlConnection planted;
        Configure(planted);
        planted.SetVendorLib("libkw-planted.so");
        // The planted file holds plain text. Had it been picked up, the opening would fail like
        // the broken library below; success means the name was passed over for the fallback.
        planted.Open();
        EXPECT_EQ(planted.LoadedClientLibrary(), SqlConnection::FallbackClientLibrary());
    }

    SqlConnection broken;
    Configure(broken);
    // A file that exists but cannot be loaded is an error and is not replaced by the fallback,
    // unlike a missing file.
    broken.SetVendorLib(dir.write("bad.so", "not a library"));
    try {
        broken.Open();
        ADD_FAILURE() << "opened with a broken client library";
    } catch (const kw::EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(QString::fromUtf8("Não foi possível carregar a biblioteca cliente do Firebird"))) << e.Message().toStdString();
    }

    SqlConnection noDriver;
    Configure(noDriver);
    noDriver.SetDriverName("Oracle");
    EXPECT_THROW(noDriver.Open(), kw::EDatabaseError);
}

TEST(SqlConnectionParams, LoadedOnceUntilClosedAndBeforeConnectAtEveryOpening) {
    const auto& fb = Firebird();
    TempDir dir;
    // The file gives four entries and no database; the hook adds that one, which makes the five
    // counted after the opening.
    const QString ini = dir.write("dbxkws.ini", ("[FBCONNECTION]\nUser_Name=" + fb.user + "\nPassword=" + fb.password +
                                                 "\nServerCharSet=WIN1252\nSQLDialect=3\n")
                                                    .toUtf8());
    SqlConnection cn;
    cn.SetDriverName("Firebird");
    // The section in the file is written in capitals, so this also checks that the lookup ignores
    // case.
    cn.SetConnectionName("fbconnection");
    EXPECT_THROW(cn.LoadParamsFromIniFile(dir.file("missing.ini")), kw::EDatabaseError);

    int before = 0;
    // The hook runs while the connection is still closed, so what it loads and sets is what the
    // opening then uses.
    cn.BeforeConnect = [&](QObject* sender) {
        EXPECT_EQ(sender, &cn);
        EXPECT_FALSE(cn.Connected());
        ++before;
        cn.LoadParamsFromIniFile(ini);
        cn.SetParamValue("Database", fb.DatabaseText());
    };
    cn.Open();
    EXPECT_EQ(before, 1);
    EXPECT_EQ(cn.ParamValue("user_name"), fb.user);
    EXPECT_EQ(cn.Params().size(), 5);
    cn.Open();  // already open: nothing happens
    EXPECT_EQ(before, 1);

    // Loaded since the last close: a second load keeps the list.
    cn.SetParamValue("Extra", "1");
    cn.LoadParamsFromIniFile(ini);
    EXPECT_EQ(cn.ParamValue("Extra"), "1");

    cn.Close();
    // Closing a closed connection must do nothing.
    cn.Close();
    cn.Open();  // reloaded after the close
    EXPECT_EQ(before, 2);
    // The load after the close replaced the whole list, so the entry added by hand is gone and a
    // missing entry reads as empty.
    EXPECT_EQ(cn.ParamValue("Extra"), "");

    // A failed opening keeps what was loaded.
    cn.Close();
    cn.BeforeConnect = [&](QObject*) {
        ++before;
        cn.LoadParamsFromIniFile(ini);
        cn.SetParamValue("Database", "127.0.0.1/1:/nowhere.fdb");
        // In the first failed opening before becomes 3 and Extra is set to 3. In the second it
        // becomes 4, but the load is skipped and Extra is still filled, so it stays 3; a reload
        // would have emptied it and left 4.
        if (cn.ParamValue("Extra").isEmpty()) cn.SetParamValue("Extra", QString::number(before));
    };
    EXPECT_THROW(cn.Open(), kw::EDatabaseError);
    EXPECT_THROW(cn.Open(), kw::EDatabaseError);
    EXPECT_EQ(cn.ParamValue("Extra"), "3");
    EXPECT_EQ(before, 4);
}

}  // namespace
