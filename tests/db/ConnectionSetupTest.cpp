// The main window's database connection set up from connections.ini and
// dbxkws.ini, as the program does it, against a real Firebird 3 server.

#include "app/uPrincipal.h"
#include "db/DLL_FBClient25.h"
#include "db/ProgramFolder.h"
#include "platform/errors/Errors.h"
#include "platform/inifile/IniFile.h"
#include "tests/support/FirebirdFixture.h"
#include "tests/support/Files.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SendLogText.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using kw::platform::IniFile;
using kw::platform::sql::FieldType;
using kw::platform::sql::SqlConnection;
using kw::platform::sql::SqlDataSet;
using kw::platform::sql::SqlParams;
using kw::test::Firebird;
using kw::test::ReadAll;
using kw::test::ScriptedDialogs;
using kw::test::TempDir;
using kw::test::WorkingDir;

// Text of the dialog for a server that cannot be reached. The last test looks for it in the log
// and must not find it.
const QString kSemServidor = QStringLiteral("Não foi possivel conectar! Nenhum servidor disponível...");

// Gives the nine permission bits, following links as stat does. A failed stat gives 0, so a
// missing file fails a comparison with 0600 instead of passing unnoticed.
unsigned Mode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

class ConnectionSetup : public ::testing::Test {
protected:
    // The program folder is state of the whole process. The member folder is already built when
    // this body runs, and the destructor's body runs before the members go, so the setting is
    // cleared while the directory still exists.
    ConnectionSetup() { kw::db::SetProgramFolder(folder.path()); }
    ~ConnectionSetup() override { kw::db::SetProgramFolder(QString()); }

    // Callers append a bare file name, so the tests rely on the program folder's text ending in a
    // separator.
    QString Folder() const { return kw::db::ProgramFolder(); }

    // Writes section kws with serverType 1 and databaseServerVersion 2 fixed, and the rest from
    // the arguments. Path, user and password go through one arg() call, which fills them in a
    // single pass, so a "%5" inside a path would not be taken for the password's place.
    void WriteProfile(const QString& host, int port, const QString& path, const QString& user,
                      const QString& password) const {
        folder.write("connections.ini", QStringLiteral("[kws]\nserverType=1\nhost=%1\nportNumber=%2\npath=%3\nuser=%4\n"
                                                       "password=%5\ncharset=WIN1252\ndatabaseServerVersion=2\n")
                                            .arg(host)
                                            .arg(port)
                                            .arg(path, user, password)
                                            .toUtf8());
    }

    // The order of declaration matters: cwd is built from work's path, so work must come first.
    // Destruction runs backwards, so cwd is gone before its directory.
    TempDir work;
    WorkingDir cwd{work.path()};
    TempDir folder;
    ScriptedDialogs dialogs;
};

// Follows one opening from the two ini files to a row read from the server, then repeats it with a
// bad login. The server's real login stands in dbxkws.ini alone, so a successful opening proves
// that the profile's made-up one was not used.
TEST_F(ConnectionSetup, OpensTheProfilesDatabaseWithTheWrittenClientLibrary) {
    const auto& fb = Firebird();
    {
        // This connection gets its parameters by hand and does not touch the set-up under test.
        // The block ends its life before the window's connection is opened.
        SqlConnection direct;
        direct.SetDriverName("Firebird");
        direct.SetParams({"Database=" + fb.DatabaseText(), "User_Name=" + fb.user, "Password=" + fb.password,
                          "ServerCharSet=WIN1252"});
        direct.Open();
        // Rows left by an earlier run would make the first row of the SELECT below unpredictable.
        direct.Execute("DELETE FROM EMPRESA", nullptr);
        SqlParams p;
        p.CreateParam(FieldType::String, "F").SetAsString(QStringLiteral("Hospital Santa Clara Ltda."));
        p.CreateParam(FieldType::Integer, "C").SetAsInteger(123);
        direct.Execute("INSERT INTO EMPRESA (FORNECEDOR, KW_CODCLIENTE) VALUES (:F, :C)", &p);
    }

    TfrmPrincipal w;  // writes the client library beside the "executable"
    EXPECT_EQ(ReadAll(Folder() + "libfbclient.so"), kw::db::FBClientBlock());

    // The profile's password reaches only DADOS; the login is FBCONNECTION's.
    WriteProfile(fb.host, fb.port, fb.path, "profile-user", "profile-password");
    // No driver, library or database is named here, so the values found for them after the opening
    // must come from the set-up itself.
    folder.write("dbxkws.ini", ("[FBCONNECTION]\nUser_Name=" + fb.user + "\nPassword=" + fb.password +
                                "\nServerCharSet=WIN1252\nSQLDialect=3\n")
                                   .toUtf8());

    SqlConnection* cn = w.SQLCnPrincipal;
    // Closing first makes the Open below a real opening, whatever state the window's constructor
    // left. The set-up runs as part of it, which is how the files written just above take effect.
    cn->Close();
    cn->Open();
    EXPECT_TRUE(cn->Connected());
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join("|").toStdString();
    EXPECT_EQ(cn->LoadedClientLibrary(), Folder() + "libfbclient.so");

    EXPECT_EQ(cn->ConnectionName(), "FBCONNECTION");
    EXPECT_EQ(cn->DriverName(), "FIREBIRD");
    EXPECT_EQ(cn->GetDriverFunc(), "getSQLDriverINTERBASE");
    EXPECT_EQ(cn->LibraryName(), Folder() + "dbxfb.dll");
    EXPECT_EQ(cn->VendorLib(), Folder() + "libfbclient.so");
    EXPECT_FALSE(cn->LoginPrompt());
    EXPECT_FALSE(cn->LoadParamsOnConnect());
    // The lines of FBCONNECTION keep their names and file order, and the database text built from
    // the profile follows as the last entry.
    EXPECT_EQ(cn->Params(), (QStringList{"User_Name=" + fb.user, "Password=" + fb.password, "ServerCharSet=WIN1252",
                                         "SQLDialect=3", "Database=" + fb.DatabaseText()}));

    const IniFile dbx(Folder() + "dbxkws.ini");
    // The comparison covers the order of the keys as well as their values. User and password are
    // the profile's here, while the connection's own parameters above hold the server's login.
    EXPECT_EQ(dbx.ReadSectionValues("DADOS"),
              (QStringList{"USERNAME=profile-user", "PASSWORD=profile-password", "DRIVERNAME=firebird",
                           "LIBRARYNAME=" + Folder() + "dbxfb.dll", "VENDORLIB=" + Folder() + "libfbclient.so",
                           "GETDRIVERFUNC=getsqldriverinterbase", "SERVERCHARSET=WIN1252"}));

    SqlDataSet ds;
    ds.SetConnection(cn);
    ds.SetCommandText("SELECT FORNECEDOR,KW_CODCLIENTE FROM EMPRESA");
    ds.Open();
    // An ASSERT, because the field reads below need a current row.
    ASSERT_FALSE(ds.IsEmpty());
    EXPECT_EQ(ds.Fields(0).AsString(), "Hospital Santa Clara Ltda.");
    EXPECT_EQ(ds.Fields(1).AsInteger(), 123);
    ds.Close();
    cn->Close();

    // A wrong password in FBCONNECTION: the set-up succeeds, the opening
    // fails with Firebird's message for the caller.
    folder.write("dbxkws.ini", ("[FBCONNECTION]\nUser_Name=" + fb.user + "\nPassword=wrong\n").toUtf8());
    // ADD_FAILURE records an opening that should not have worked and lets the test go on to the
    // check for dialogs. Exceptions of another type are not caught here and fail the test.
    try {
        cn->Open();
        ADD_FAILURE() << "opened with a wrong password";
    } catch (const kw::EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains("Your user name and password are not defined")) << e.Message().toStdString();
    }
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

// Covers the handler with no dbxkws.ini in place. Host, port and path are joined as
// host/port:path, so srv, 3051 and /dados/base.fdb give "srv/3051:/dados/base.fdb".
TEST_F(ConnectionSetup, FirstSetUpWritesDadosAndGivesTheDatabaseText) {
    TfrmPrincipal w;
    WriteProfile("srv", 3051, "/dados/base.fdb", "", "segredo");
    // Called directly instead of through Open, so nothing tries to reach the invented host.
    w.SQLCnPrincipalBeforeConnect(w.SQLCnPrincipal);

    EXPECT_TRUE(dialogs.messages.isEmpty());
    // Without a section FBCONNECTION the list holds "Database" alone.
    EXPECT_EQ(w.SQLCnPrincipal->Params(), QStringList{"Database=srv/3051:/dados/base.fdb"});
    const QString dbx = Folder() + "dbxkws.ini";
    EXPECT_EQ(Mode(dbx), 0600u);  // it holds the password
    const IniFile ini(dbx);
    EXPECT_TRUE(ini.ValueExists("DADOS", "USERNAME"));
    // The default "x" would come back for a missing key. Getting "" shows that an empty user is
    // written as an empty value and not left out.
    EXPECT_EQ(ini.ReadString("DADOS", "USERNAME", "x"), "");
    EXPECT_EQ(ini.ReadString("DADOS", "PASSWORD", ""), "segredo");
}

// The login of section FBCONNECTION survives the writing of DADOS whatever
// form the file came in; the file keeps the mode it had, and a file that
// takes the place of a link planted at its name is its owner's alone.
TEST_F(ConnectionSetup, SetUpKeepsTheLoginAndTheFilesMode) {
    // FF FE marks little-endian UTF-16. The loop adds a zero byte after each character, so "["
    // becomes 5B 00, which is right for ASCII text such as this.
    QByteArray utf16("\xFF\xFE");
    for (const char c : QByteArray("[FBCONNECTION]\r\nUser_Name=kwuser\r\nPassword=s3nha\r\n"))
        utf16.append(c).append('\0');
    // The NUL of the second row is joined on as a one-byte array, because a QByteArray built from
    // a plain literal ends at the first NUL.
    const struct {
        const char* name;
        QByteArray file;
        bool link;
    } rows[] = {
        {"UTF-16 with byte-order mark, world-readable", utf16, false},
        {"a NUL byte before the login", QByteArray("[DADOS]\nX=a") + QByteArray(1, '\0') +
                                            "\n[FBCONNECTION]\nUser_Name=kwuser\nPassword=s3nha\n",
         false},
        {"a link planted at the name", "[FBCONNECTION]\nUser_Name=kwuser\nPassword=s3nha\n", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const QString dbx = Folder() + "dbxkws.ini";
        // QFile::link does not replace an existing name, and the previous row has left a file
        // here. Removing a link takes away the link and not its target.
        QFile::remove(dbx);
        const QString target = work.write("target.ini", r.file);
        if (r.link) ASSERT_TRUE(QFile::link(target, dbx));
        else folder.write("dbxkws.ini", r.file);
        ::chmod(QFile::encodeName(r.link ? target : dbx).constData(), 0644);
        WriteProfile("srv", 3051, "/dados/base.fdb", "u", "segredo");
        {
            TfrmPrincipal w;
            w.SQLCnPrincipalBeforeConnect(w.SQLCnPrincipal);
            EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();
            // The profile holds "u" and "segredo", so these two values can come only from the
            // FBCONNECTION section of the row's file.
            EXPECT_EQ(w.SQLCnPrincipal->ParamValue("User_Name"), "kwuser");
            EXPECT_EQ(w.SQLCnPrincipal->ParamValue("Password"), "s3nha");
        }
        struct stat st {};
        // lstat looks at the name itself. With stat, a link still in place would pass for the
        // regular file it points to.
        ASSERT_EQ(::lstat(QFile::encodeName(dbx).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The link's target was set to 0644, so 0600 in that row shows that the new file did not
        // take over the mode found through the link.
        EXPECT_EQ(st.st_mode & 0777, r.link ? 0600u : 0644u);
        EXPECT_EQ(IniFile(dbx).ReadString("DADOS", "PASSWORD", ""), "segredo");
        EXPECT_EQ(ReadAll(target), r.link ? r.file : ReadAll(target));  // a link's target is not written
    }
}

// A folder where nothing can be written: no box says that no server is
// there (none was tried yet); the log says which file was not updated and
// why, the system's client library is loaded, and the opening goes on with
// the parameters the connection has and fails for the caller.
TEST_F(ConnectionSetup, AnUnwritableFolderIsLoggedAndTheOpeningGoesOn) {
    // A regular file stands in for the folder. Creating anything below it fails even for root,
    // whom missing write permission on a directory would not stop.
    folder.write("not-a-folder", "x");
    kw::db::SetProgramFolder(folder.file("not-a-folder"));
    TfrmPrincipal w;  // the client library is not written
    EXPECT_TRUE(dialogs.messages.isEmpty());
    // An empty path is the sign that the library was not written, and the connection's VendorLib
    // is expected to follow it further down.
    EXPECT_EQ(kw::db::FBClientVendorLib(), QString());

    SqlConnection* cn = w.SQLCnPrincipal;
    EXPECT_THROW(cn->Open(), kw::EDatabaseError);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.MessageTexts().join("|").toStdString();
    // Read after the failed opening, so one text can be searched for both the library's entry and
    // the ini file's.
    const QString log = kw::test::SendLogText();
    EXPECT_TRUE(log.contains(QStringLiteral("O arquivo %1dbxkws.ini não foi atualizado (seção DADOS): sem permissão de "
                                            "gravação")
                                 .arg(Folder())))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("A biblioteca cliente do Firebird não foi gravada em %1libfbclient.so")
                                 .arg(Folder())))
        << log.toStdString();
    EXPECT_EQ(cn->ConnectionName(), "FBCONNECTION");
    EXPECT_EQ(cn->VendorLib(), QString());  // the system's
    // This test writes no profile, so the value cannot have come from one.
    EXPECT_FALSE(cn->ParamValue("Database").isEmpty());
    EXPECT_FALSE(log.contains(kSemServidor));
}

}  // namespace
