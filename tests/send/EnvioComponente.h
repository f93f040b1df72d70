#pragma once
// The send as a component under test: its signals recorded in order, one
// send on its own thread, and the fixture's folders, endpoint and request.

#include "send/Envio.h"

#include "db/ProgramFolder.h"
#include "platform/fs/PathBytes.h"
#include "platform/log/SendLog.h"
#include "tests/platform/ZipCheck.h"
#include "tests/support/DeadPort.h"
#include "tests/support/FirebirdConnection.h"
#include "tests/support/FirebirdProfile.h"
#include "tests/support/FtpFixture.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SendLogText.h"
#include "tests/support/SilentAtCommandRelay.h"
#include "tests/support/SilentListener.h"
#include "tests/support/TempDir.h"
#include "tests/support/UploadEndpoint.h"

#include <algorithm>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QVariant>
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {


namespace zip = kw::platform::zip;
using kw::test::DeadPort;
using kw::test::FtpFixture;
using kw::test::FtpServerOptions;
using kw::test::RandomBytes;
using kw::test::ScopedEnv;
using kw::test::SilentAtCommandRelay;
using kw::test::SilentListener;
using kw::test::TempDir;
using kw::test::Tree;

QString U(const char* s) { return QString::fromUtf8(s); }

// The longest any send here may take; a bound, never a speed target.
constexpr int kBoundMs = 180000;

// --- Recording a send's signals ---------------------------------------------------

// One signal as it reached the test's thread.
struct Signal {
    QString name;
    QVariantList args;
    zip::Progress progress;  // ZipProgress only
    qint64 at = 0;           // ms since the recording began

    QString Text(int i = 0) const { return args.value(i).toString(); }
    qint64 Number(int i) const { return args.value(i).toLongLong(); }
    bool IsStep() const { return name == QLatin1String("ZipProgress") && progress.kind == zip::ProgressKind::Step; }
};

// Every signal of one send, in the order it came.
struct Recording {
    QList<Signal> all;

    QList<Signal> Of(const QString& name) const {
        QList<Signal> out;
        for (const Signal& s : all)
            if (s.name == name) out << s;
        return out;
    }
    int Count(const QString& name) const { return int(Of(name).size()); }
    QStringList Texts(const QString& name, int arg = 0) const {
        QStringList out;
        for (const Signal& s : Of(name)) out << s.Text(arg);
        return out;
    }
    // The text of the last such signal; empty when none came.
    QString Last(const QString& name, int arg = 0) const {
        const QStringList t = Texts(name, arg);
        return t.isEmpty() ? QString() : t.last();
    }
    // Index of the first signal at or after `from` that is `name` (and
    // carries `text` as its first argument, when given); -1 when none.
    int Find(const QString& name, int from = 0, const QString& text = QString()) const {
        for (int i = std::max(0, from); i < all.size(); ++i)
            if (all[i].name == name && (text.isNull() || all[i].Text() == text)) return i;
        return -1;
    }
    int Code() const {
        const QList<Signal> end = Of(QStringLiteral("Terminado"));
        return end.isEmpty() ? -1 : int(end.last().Number(0));
    }
    // The send's log lines, one a line (for the failure messages too).
    std::string Log() const { return Texts(QStringLiteral("LinhaDoLog")).join(QLatin1Char('\n')).toStdString(); }
    bool Logged(const QString& text) const {
        for (const QString& line : Texts(QStringLiteral("LinhaDoLog")))
            if (line.contains(text)) return true;
        return false;
    }
    // Bytes the packing reported as done.
    std::int64_t Packed() const {
        std::int64_t n = 0;
        for (const Signal& s : all)
            if (s.IsStep()) n += s.progress.bytes;
        return n;
    }
};

// Connects to every signal of a TEnvio, queued onto this thread.
class SignalRecorder : public QObject {
public:
    explicit SignalRecorder(TEnvio* e) {
        clock_.start();
        constexpr auto q = Qt::QueuedConnection;
        connect(e, &TEnvio::ZipMessage, this, [this](int c, const QString& m) { Add("ZipMessage", {c, m}); }, q);
        connect(e, &TEnvio::ZipProgress, this,
                [this](const zip::Progress& p) {
                    Add("ZipProgress", {int(p.kind), p.itemNumber, p.itemCount, qint64(p.bytes), p.itemName});
                    recorded.all.last().progress = p;
                },
                q);
        connect(e, &TEnvio::AntesDeConectar, this, [this] { Add("AntesDeConectar", {}); }, q);
        connect(e, &TEnvio::DepoisDeConectar, this, [this](bool c) { Add("DepoisDeConectar", {c}); }, q);
        connect(e, &TEnvio::AntesDeDesconectar, this, [this] { Add("AntesDeDesconectar", {}); }, q);
        connect(e, &TEnvio::DepoisDeDesconectar, this, [this] { Add("DepoisDeDesconectar", {}); }, q);
        connect(e, &TEnvio::IniciandoUpLoad, this,
                [this](const QString& n, qint64 t) { Add("IniciandoUpLoad", {n, t}); }, q);
        connect(e, &TEnvio::DuranteOUpLoad, this,
                [this](const QString& n, qint64 total, qint64 size, int k, int of) {
                    Add("DuranteOUpLoad", {n, total, size, k, of});
                },
                q);
        connect(e, &TEnvio::TerminoDoUpLoad, this, [this](qint64 t) { Add("TerminoDoUpLoad", {t}); }, q);
        connect(e, &TEnvio::TentandoNovamente, this,
                [this](const QString& n, int k, int of, const QString& why) { Add("TentandoNovamente", {n, k, of, why}); },
                q);
        connect(e, &TEnvio::GerouErro, this,
                [this](const QString& m, const QString& t) { Add("GerouErro", {m, t}); }, q);
        connect(e, &TEnvio::StatusCompactacao, this, [this](const QString& t) { Add("StatusCompactacao", {t}); }, q);
        connect(e, &TEnvio::StatusEnvio, this, [this](const QString& t) { Add("StatusEnvio", {t}); }, q);
        connect(e, &TEnvio::BarraDeStatus, this, [this](const QString& t) { Add("BarraDeStatus", {t}); }, q);
        connect(e, &TEnvio::LinhaDoLog, this, [this](const QString& t) { Add("LinhaDoLog", {t}); }, q);
        connect(e, &TEnvio::Aviso, this, [this](const QString& t) { Add("Aviso", {t}); }, q);
        connect(e, &TEnvio::IdentidadeLida, this,
                [this](const QString& c, const QString& n) { Add("IdentidadeLida", {c, n}); }, q);
        connect(e, &TEnvio::Terminado, this, [this](int c, const QString& m) { Add("Terminado", {c, m}); }, q);
    }

    Recording recorded;

private:
    void Add(const char* name, QVariantList args) {
        recorded.all.append(Signal{QString::fromLatin1(name), std::move(args), {}, clock_.elapsed()});
    }
    QElapsedTimer clock_;
};

// One send on its own thread (TLinhaDoEnvio), recorded from before it starts.
class RecordedSend {
public:
    explicit RecordedSend(TPedidoDeEnvio request) : line_(std::move(request)), recorder_(line_.Envio()) {}

    TEnvio* Envio() const { return line_.Envio(); }
    const Recording& Recorded() const { return recorder_.recorded; }
    int Seen() const { return int(recorder_.recorded.all.size()); }
    void Start() { line_.Inicia(); }
    void Cancel() { line_.Cancela(); }
    bool Ended() const { return Recorded().Count(QStringLiteral("Terminado")) > 0; }

    // Waits for Terminado; then for the thread's end and for whatever it
    // handed over until then, which must hold nothing after Terminado.
    bool WaitForEnd(int ms = kBoundMs) {
        if (!QTest::qWaitFor([this] { return Ended(); }, ms)) return false;
        EXPECT_TRUE(line_.Aguarda(10000)) << "the send's thread goes on after Terminado";
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const Recording& r = Recorded();
        EXPECT_EQ(r.Count(QStringLiteral("Terminado")), 1);
        EXPECT_EQ(r.all.last().name, QStringLiteral("Terminado")) << "after Terminado: " << r.all.last().name.toStdString();
        return true;
    }

private:
    TLinhaDoEnvio line_;
    SignalRecorder recorder_;
};

// A whole send, recorded.
Recording Send(TPedidoDeEnvio request) {
    RecordedSend send(std::move(request));
    send.Start();
    if (!send.WaitForEnd()) ADD_FAILURE() << "the send did not end; its log:\n" << send.Recorded().Log();
    return send.Recorded();
}

// A clock for the archive's name: `start` at its first reading, then running
// `speed` times as fast as the real one.
std::function<QDateTime()> Clock(const QDateTime& start, int speed = 1) {
    auto since = std::make_shared<QElapsedTimer>();
    return [start, speed, since] {
        if (!since->isValid()) since->start();
        return start.addMSecs(since->elapsed() * speed);
    };
}

const QDateTime kStart(QDate(2024, 3, 5), QTime(10, 0, 0));
const QString kDay = QStringLiteral("20240305");

// --- The fixture ----------------------------------------------------------------

class EnvioComponente : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(program.file("bin"));
        QDir().mkpath(tmp.file("Temp"));
        kw::db::SetProgramFolder(program.file("bin/"));
        for (int i = 0; i < 3; ++i) {
            QByteArray text;
            for (int l = 0; l < 2000 + i * 3000; ++l) text += "linha " + QByteArray::number(l * (i + 1)) + " do arquivo\n";
            files << work.write(QStringLiteral("dados%1.txt").arg(i), text);
        }
        files << work.write("foto.jpg", RandomBytes(300000, 1));
    }
    void TearDown() override {
        kw::db::SetProgramFolder(QString());
    }

    static TConfiguracaoFtp Endpoint(int port, const QString& user = QStringLiteral("kwentra"),
                                     const QString& password = QStringLiteral("segredo")) {
        TConfiguracaoFtp c;
        c.host = QStringLiteral("127.0.0.1");
        c.porta = port;
        c.usuario = user;
        c.senha = password;
        c.passivo = true;
        return c;
    }
    static TConfiguracaoFtp Endpoint(const FtpFixture& ftp) { return Endpoint(ftp.port(), ftp.user(), ftp.password()); }

    // The listed files (or `list`) to the endpoint, the identity unknown,
    // the archive named by a clock that starts at 10:00:00 on kDay.
    TPedidoDeEnvio Request(const TConfiguracaoFtp& server, const QStringList& list = {}) const {
        TPedidoDeEnvio p;
        p.arquivos = list.isEmpty() ? files : list;
        p.servidor = server;
        p.relogio = Clock(kStart);
        return p;
    }

    // Whatever a send left in the temporary folder (the fixtures keep their
    // own folders there too).
    QStringList LocalParts() const {
        QStringList left =
            QDir(tmp.file("Temp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        left.removeIf([](const QString& name) { return name.startsWith("kwftp-") || name.startsWith("kwproxy-"); });
        return left;
    }
    // The files on the server (folders left out).
    static QStringList RemoteFiles(const FtpFixture& ftp) { return Tree(ftp.root()); }
    // The folders that claim a name on the server.
    static QStringList Claims(const FtpFixture& ftp) {
        QStringList out;
        QDirIterator it(ftp.root(), {"*.enviando"}, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) out << QDir(ftp.root()).relativeFilePath(it.next());
        return out;
    }
    static std::string Join(const QStringList& l) { return l.join(' ').toStdString(); }

    TempDir work, program, tmp, check;
    // The sends and the fixtures keep their files in tmp's Temp folder.
    ScopedEnv tmpDir{"TMPDIR", tmp.file("Temp")};
    QStringList files;
};

}  // namespace
