// The program installed once for every user of a machine, through the real
// program run unattended without a display by other users than root: a
// program folder that is root's, or shared by the group of the users who
// send, settings files some users may not read. What the deployer and the
// other users put there stays as it was, and each run says in its log what it
// went on without.
#include "tests/support/FirebirdConnection.h"
#include "tests/support/FirebirdProfile.h"
#include "tests/support/Files.h"
#include "tests/support/FtpFixture.h"
#include "tests/support/InstalledProgram.h"
#include "tests/support/OtherUser.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TempDir.h"
#include "tests/support/UploadEndpoint.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using kw::test::FtpFixture;
using kw::test::kNobody;
using kw::test::kNoGroup;
using kw::test::kOtherGroup;
using kw::test::kOtherUser;
using kw::test::kSenders;
using kw::test::ReadAll;
using kw::test::RunFolders;
using kw::test::TempDir;
using kw::test::UserIds;

QString U(const char* s) { return QString::fromUtf8(s); }

const UserIds kAna{kNobody, kNoGroup, {kSenders}};
const UserIds kBia{kOtherUser, kOtherGroup, {kSenders}};

struct Attributes {
    uid_t uid = 0;
    gid_t gid = 0;
    unsigned mode = 0;
    bool operator==(const Attributes& o) const { return uid == o.uid && gid == o.gid && mode == o.mode; }
};

Attributes Of(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {st.st_uid, st.st_gid, unsigned(st.st_mode & 07777)};
}

bool Set(const QString& path, uid_t uid, gid_t gid, unsigned mode) {
    const QByteArray name = QFile::encodeName(path);
    return ::chown(name.constData(), uid, gid) == 0 && ::chmod(name.constData(), mode) == 0;
}

// Every entry under a folder, for the whole tree's owner (the run's folders
// belong to the user who runs).
bool Give(const QString& folder, uid_t uid, gid_t gid) {
    bool ok = ::chown(QFile::encodeName(folder).constData(), uid, gid) == 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) ok = ::lchown(QFile::encodeName(it.next()).constData(), uid, gid) == 0 && ok;
    return ok;
}

// One unattended run of one user: a working folder with the list, and the
// user's own folders, all the user's.
struct Execucao {
    UserIds user;
    QString home;
    QString work;
    RunFolders folders;
    QProcess process;
    QString log() const { return kw::test::ReadText(folders.state + "/kwentra/kwupload.log"); }
};

class InstalacaoCompartilhada : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kw::test::IsRoot()) GTEST_SKIP() << "needs root to run the program as other users";
        // Other users reach the folders of the test through its own.
        ASSERT_TRUE(Set(root.path(), 0, 0, 0711));
        ASSERT_TRUE(kw::test::InstallProgram(Bin()));
        ASSERT_TRUE(Set(Bin() + "/kwupload", 0, 0, 0755));
        ASSERT_TRUE(QDir().mkpath(root.file("files")));
        ASSERT_TRUE(Set(root.file("files"), 0, 0, 0755));
        data = root.write("files/dados.bin", kw::test::RandomBytes(300 * 1024, 11));
        ASSERT_TRUE(Set(data, 0, 0, 0644));
    }

    QString Bin() const { return root.file("bin"); }
    QString InBin(const QString& name) const { return Bin() + "/" + name; }

    // The customer's database: its profile and login beside the program, and
    // the customer's row.
    void CustomerDatabase(const QString& fornecedor, int codigo) const {
        kw::test::WriteFirebirdProfile(Bin());
        kw::test::WriteCustomerRow(fornecedor, codigo);
    }

    std::unique_ptr<Execucao> Prepara(const QString& name, const UserIds& user) const {
        auto e = std::make_unique<Execucao>();
        e->user = user;
        e->home = root.file(name);
        e->work = e->home + "/work";
        e->folders = RunFolders::Under(e->home);
        EXPECT_TRUE(e->folders.Make());
        QDir().mkpath(e->work);
        root.write(name + "/work/kwupload.lst.cnf", (data + "\n").toUtf8());
        EXPECT_TRUE(Give(e->home, user.uid, user.gid));
        QProcessEnvironment env = e->folders.Environment();
        // Without a display: nobody is there.
        env.remove("QT_QPA_PLATFORM");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("HOME", e->home);
        e->process.setProcessEnvironment(env);
        e->process.setWorkingDirectory(e->work);
        e->process.setProcessChannelMode(QProcess::MergedChannels);
        return e;
    }

    // Runs to the end as its user; the exit status, -1 when it did not end.
    int Run(Execucao& e) const {
        e.process.start("setpriv", kw::test::SetprivArguments(e.user, InBin("kwupload")));
        if (!e.process.waitForStarted(10000) || !e.process.waitForFinished(120000)) return -1;
        return e.process.exitStatus() == QProcess::NormalExit ? e.process.exitCode() : -1;
    }

    // The sets on the server (their ".zip" parts), under customer/day.
    QStringList Sent(const FtpFixture& ftp, const QString& customer) const {
        return QDir(ftp.path(customer + "/" + QDate::currentDate().toString("yyyyMMdd")))
            .entryList({"*.zip"}, QDir::Files, QDir::Name);
    }

    TempDir root;
    QString data;
};

// The package's folder: root's, the deployer's files readable by the group
// of the users who send. The run sends under the customer's name, writes
// nothing beside the program (nor into a settings folder it cannot write),
// loads the system's client library, and says so in its log, in Portuguese.
TEST_F(InstalacaoCompartilhada, AProgramFolderOfRootsSendsAndLeavesTheDeployersFilesAsTheyWere) {
    FtpFixture ftp;
    CustomerDatabase("Hospital Santa Clara", 77);
    ASSERT_FALSE(kw::test::WriteUploadEndpoint(Bin(), ftp).isEmpty());
    root.write("bin/kwupload.ini", "[unattended]\nMessageTimeout=60\n");
    for (const char* name : {"kwUpload.ftp.cnf", "connections.ini", "dbxkws.ini", "kwupload.ini"})
        ASSERT_TRUE(Set(InBin(name), 0, kSenders, 0640)) << name;
    ASSERT_TRUE(Set(Bin(), 0, 0, 0755));
    const QByteArray dbxkws = ReadAll(InBin("dbxkws.ini"));
    const QStringList before = QDir(Bin()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    auto ana = Prepara("ana", kAna);
    // A settings folder the user cannot write either.
    ASSERT_TRUE(Set(ana->folders.config, 0, 0, 0755));
    EXPECT_EQ(Run(*ana), 0) << ana->log().toStdString() << ana->process.readAll().toStdString();

    const QStringList sent = Sent(ftp, "0077");
    ASSERT_EQ(sent.size(), 1) << sent.join(' ').toStdString();
    EXPECT_TRUE(QRegularExpression("^0077-\\d{6}-hospitalsantaclara\\.zip$").match(sent[0]).hasMatch())
        << sent[0].toStdString();
    EXPECT_EQ(ReadAll(InBin("dbxkws.ini")), dbxkws);
    EXPECT_EQ(Of(InBin("dbxkws.ini")), (Attributes{0, kSenders, 0640}));
    EXPECT_EQ(QDir(Bin()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    EXPECT_TRUE(QDir(ana->folders.config).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    const QString log = ana->log();
    EXPECT_TRUE(log.contains(U("O arquivo %1 não foi atualizado (seção DADOS): sem permissão de gravação")
                                 .arg(InBin("dbxkws.ini"))))
        << log.toStdString();
    EXPECT_TRUE(log.contains(U("A biblioteca cliente do Firebird não foi gravada em %1").arg(InBin("libfbclient.so"))))
        << log.toStdString();
    EXPECT_FALSE(log.contains(U("Nenhum servidor disponível"))) << log.toStdString();
    EXPECT_FALSE(log.contains("Unable to")) << log.toStdString();
    // The block's heading: the run's start, with its offset from UTC.
    EXPECT_TRUE(QRegularExpression(U("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4} Envio automático\\n"))
                    .match(log)
                    .hasMatch())
        << log.toStdString();
    // The client's lock folder is the user's own: /tmp/firebird is the server's group's.
    if (QFileInfo::exists("/tmp/firebird") && !(Of("/tmp/firebird").mode & 0007)) {
        const QString lock = ana->folders.runtime + "/kwentra/firebird";
        EXPECT_EQ(Of(lock), (Attributes{kNobody, kNoGroup, 0700}));
    }
}

// A folder the senders share (they may write it): a dbxkws.ini one of them
// alone may read is left as it was by the others, who send with the
// profile's login; its owner still sends with it.
TEST_F(InstalacaoCompartilhada, AFileOneSenderAloneMayReadIsLeftAsItWasByTheOthers) {
    FtpFixture ftp;
    CustomerDatabase("Clinica Boa Vista", 12);
    ASSERT_FALSE(kw::test::WriteUploadEndpoint(Bin(), ftp).isEmpty());
    for (const char* name : {"kwUpload.ftp.cnf", "connections.ini"})
        ASSERT_TRUE(Set(InBin(name), 0, kSenders, 0640)) << name;
    ASSERT_TRUE(Set(InBin("dbxkws.ini"), kAna.uid, kSenders, 0600));
    ASSERT_TRUE(Set(Bin(), 0, kSenders, 0775));
    const QByteArray dbxkws = ReadAll(InBin("dbxkws.ini"));

    auto bia = Prepara("bia", kBia);
    EXPECT_EQ(Run(*bia), 0) << bia->log().toStdString() << bia->process.readAll().toStdString();
    EXPECT_EQ(Sent(ftp, "0012").size(), 1);
    EXPECT_EQ(ReadAll(InBin("dbxkws.ini")), dbxkws);
    EXPECT_EQ(Of(InBin("dbxkws.ini")), (Attributes{kAna.uid, kSenders, 0600}));
    EXPECT_TRUE(bia->log().contains(U("O arquivo %1 não foi atualizado (seção DADOS): sem permissão de leitura")
                                        .arg(InBin("dbxkws.ini"))))
        << bia->log().toStdString();
    // The library written beside the program is the senders' group's.
    EXPECT_EQ(Of(InBin("libfbclient.so")).gid, kSenders);

    auto ana = Prepara("ana", kAna);
    EXPECT_EQ(Run(*ana), 0) << ana->log().toStdString() << ana->process.readAll().toStdString();
    EXPECT_EQ(Sent(ftp, "0012").size(), 2);
    EXPECT_FALSE(ana->log().contains(U("não foi atualizado"))) << ana->log().toStdString();
    // Her file: DADOS written, the login and its owner, group and mode kept.
    const QByteArray now = ReadAll(InBin("dbxkws.ini"));
    EXPECT_TRUE(now.startsWith(dbxkws)) << now.toStdString();
    EXPECT_TRUE(now.contains("[DADOS]")) << now.toStdString();
    EXPECT_EQ(Of(InBin("dbxkws.ini")), (Attributes{kAna.uid, kSenders, 0600}));
}

// An endpoint file the user may not read: no connection (3), and the log
// names the file and the reason, not missing keys.
TEST_F(InstalacaoCompartilhada, AnEndpointFileTheUserMayNotReadEndsWithThreeAndSaysWhy) {
    FtpFixture ftp;
    ASSERT_FALSE(kw::test::WriteUploadEndpoint(Bin(), ftp).isEmpty());
    ASSERT_TRUE(Set(InBin("kwUpload.ftp.cnf"), 0, kOtherGroup, 0640));
    ASSERT_TRUE(Set(Bin(), 0, 0, 0755));

    auto ana = Prepara("ana", kAna);
    EXPECT_EQ(Run(*ana), 3) << ana->log().toStdString() << ana->process.readAll().toStdString();
    const QString log = ana->log();
    EXPECT_TRUE(log.contains(U("%1: sem permissão de leitura").arg(InBin("kwUpload.ftp.cnf")))) << log.toStdString();
    EXPECT_FALSE(log.contains(U("falta host"))) << log.toStdString();
    EXPECT_TRUE(log.contains(U("Status de saída: 3"))) << log.toStdString();
    EXPECT_FALSE(ftp.log().contains("USER ")) << ftp.log().toStdString();
}

}  // namespace
