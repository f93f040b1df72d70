#include "update/KWUpdateExe.h"

#include "db/ProgramFolder.h"
#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"
#include "platform/inifile/IniFile.h"
#include "platform/log/SendLog.h"
#include "platform/sql/Sql.h"
#include "platform/ui/Dialogs.h"
#include "platform/versioninfo/VersionInfo.h"
#include "text/TextRoutines.h"
#include "update/KWUpdateSignature.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QScreen>
#include <QSemaphore>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui = kw::platform::ui;
namespace fs = kw::platform::fs;
using kw::platform::sql::FieldType;
using kw::platform::sql::SqlDataSet;
using kw::platform::sql::SqlParams;

#ifndef KW_UPDATE_PUBLIC_KEY
#define KW_UPDATE_PUBLIC_KEY ""
#endif

namespace {

const QString kSemDatabase = QStringLiteral("Voce deve indicar o DatabaseName para acesso ao banco de dados");
const QString kErroSalvar =
    QStringLiteral("Ocorreu um erro durante o salvamento do executável no banco de dados\r\nErro : %1");
const QString kErroCarregar = QStringLiteral("Ocorreu um erro durante o carregamento da nova versão \r\nErro : %1");

const QString kLogTitle = QStringLiteral("Atualização");

// A stored executable larger than this is refused before it is fetched.
constexpr qint64 kMaxStoredExecutable = 64LL * 1024 * 1024;

// A stored executable that did not pass the checks (as opposed to one that
// could not be fetched or written).
class ERefused : public kw::Exception {
public:
    using kw::Exception::Exception;
};

// The program ended while the update waited for the window's thread: said in
// the log, with no box that nobody would see.
class EEnding : public kw::Exception {
public:
    using kw::Exception::Exception;
};

// The MD5 digests of stored executables that were refused, one a line, in
// the user's settings folder: a row whose digest is listed is neither
// announced nor fetched again.
QString RefusedListFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/kwentra/kwupload.atualizacoes-recusadas");
}

// A row without a digest is remembered by a mark of its own.
QString RefusedKey(const QString& md5) {
    const QString digest = md5.trimmed().toUpper();
    return digest.isEmpty() ? QStringLiteral("-") : digest;
}

QStringList RefusedDigests() {
    QFile f(RefusedListFile());
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList digests;
    for (const QByteArray& line : f.read(64 * 1024).split('\n'))
        if (!line.trimmed().isEmpty()) digests << QString::fromLatin1(line.trimmed()).toUpper();
    return digests;
}

void RememberRefused(const QString& md5) {
    QStringList digests = RefusedDigests();
    const QString digest = RefusedKey(md5);
    digests.removeAll(digest);
    digests << digest;
    while (digests.size() > 16) digests.removeFirst();
    const QString file = RefusedListFile();
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().exists(folder) && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    try {
        fs::ReplaceFileContents(file, (digests.join(u'\n') + u'\n').toLatin1(), 0600);
    } catch (const std::exception& e) {
        kw::platform::log::AppendBlock(kLogTitle, {QStringLiteral("A recusa não pôde ser registrada: %1")
                                                       .arg(kw::ExceptionMessage(e))});
    }
}

// One piece of a stored version: a decimal integer, leading blanks and a sign
// allowed.
std::int32_t ToInteger(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) ++i;
    const QString digits = text.mid(i);
    bool ok = false;
    const int value = digits.toInt(&ok, 10);
    if (!ok || digits.isEmpty() || digits.at(0).isSpace() || digits.back().isSpace())
        throw kw::EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

// A panel with a raised outer and a lowered inner bevel, one pixel each.
class TBevelPanel final : public QFrame {
public:
    explicit TBevelPanel(QWidget* parent) : QFrame(parent) { setContentsMargins(2, 2, 2, 2); }

protected:
    void paintEvent(QPaintEvent* event) override {
        QFrame::paintEvent(event);
        QPainter p(this);
        const QRect r = rect();
        const QColor light = Qt::white, dark = QColor(160, 160, 160);
        auto bevel = [&p](const QRect& b, const QColor& topLeft, const QColor& bottomRight) {
            p.setPen(topLeft);
            p.drawLine(b.topLeft(), b.topRight());
            p.drawLine(b.topLeft(), b.bottomLeft());
            p.setPen(bottomRight);
            p.drawLine(b.bottomLeft(), b.bottomRight());
            p.drawLine(b.topRight(), b.bottomRight());
        };
        bevel(r, light, dark);                             // raised
        bevel(r.adjusted(1, 1, -1, -1), dark, light);      // lowered
    }
};

void Fill(QWidget* w, const QColor& color) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, color);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// Tahoma where it is installed; otherwise a narrow sans serif of like size.
QFont Tahoma(const QFont& base) {
    QFont f = base;
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    return f;
}

}  // namespace

TKWUpdateExe::TKWUpdateExe(QObject* AOwner) : QObject(AOwner) {}

TKWUpdateExe::~TKWUpdateExe() {
    Unlock();
    delete FInternalForm;
}

// --- Settings -----------------------------------------------------------------

QString TKWUpdateExe::AppForUpdate() {
    if (FAppForUpdate.trimmed().isEmpty()) FAppForUpdate = kw::platform::RunningExecutablePath();
    return FAppForUpdate;
}

void TKWUpdateExe::SetAppForUpdate(const QString& Value) {
    FAppForUpdate = fs::FileExists(Value) ? Value : kw::platform::RunningExecutablePath();
    FSistema = GetSistemaEmExecucao(AppForUpdate());
}

TKWSystemas TKWUpdateExe::GetSistemaEmExecucao(const QString& ExeName) { return GetSistemaFromFile(ExeName); }

bool TKWUpdateExe::CheckDatabaseName() {
    if (FDatabaseName) return true;
    ui::MessageBox(qobject_cast<QWidget*>(parent()), kSemDatabase, QString(), ui::MessageIcon::Information, ui::mbOK);
    return false;
}

// --- Versions -----------------------------------------------------------------

QString TKWUpdateExe::FormatVersion(const TFileVersionNumber& Version) {
    return QString::asprintf("%d.%d.%d.%d", Version.MajorVersion, Version.MinorVersion, Version.Release,
                             Version.Build);
}

TFileVersionNumber TKWUpdateExe::VersionMyApplication() { return kw::platform::ReadFileVersion(AppForUpdate()); }

TFileVersionNumber TKWUpdateExe::VersionOnDB() {
    TFileVersionNumber result;
    if (!CheckDatabaseName()) return result;
    std::unique_ptr<SqlDataSet> ds;
    FDatabaseName->Execute(
        QStringLiteral("SELECT VERSAO FROM KW_VERSOES WHERE SOFTWARE = %1").arg(static_cast<int>(FSistema)), nullptr,
        &ds);
    if (ds && !ds->IsEmpty()) {
        QString s = ds->Fields(0).AsString();
        QString token;
        ExtractToken(s, QStringLiteral("."), true, token);
        result.MajorVersion = ToInteger(token);
        ExtractToken(s, QStringLiteral("."), true, token);
        result.MinorVersion = ToInteger(token);
        ExtractToken(s, QStringLiteral("."), true, token);
        result.Release = ToInteger(token);
        result.Build = ToInteger(s);
    }
    return result;
}

bool TKWUpdateExe::IsNewerVersion(const TFileVersionNumber& A, const TFileVersionNumber& B) {
    if (A.MajorVersion != B.MajorVersion) return A.MajorVersion > B.MajorVersion;
    if (A.MinorVersion != B.MinorVersion) return A.MinorVersion > B.MinorVersion;
    if (A.Release != B.Release) return A.Release > B.Release;
    return A.Build > B.Build;
}

bool TKWUpdateExe::MyAppIsNewer() {
    const TFileVersionNumber mine = VersionMyApplication();
    return IsNewerVersion(mine, VersionOnDB());
}

bool TKWUpdateExe::DBIsNewer() {
    const TFileVersionNumber stored = VersionOnDB();
    return IsNewerVersion(stored, VersionMyApplication());
}

bool TKWUpdateExe::IsUpdate() {
    FIsUpdate = false;
    if (CheckDatabaseName()) FIsUpdate = DBIsNewer();
    return FIsUpdate;
}

bool TKWUpdateExe::ExistsOnDB() {
    std::unique_ptr<SqlDataSet> ds;
    FDatabaseName->Execute(
        QStringLiteral("SELECT VERSAO FROM KW_VERSOES WHERE SOFTWARE = %1").arg(static_cast<int>(FSistema)), nullptr,
        &ds);
    return ds && !ds->IsEmpty();
}

QString TKWUpdateExe::GetMd5FromFile(const QString& FileName) {
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly)) {
        const int code = errno;
        throw kw::EInOutError(QStringLiteral("%1: %2").arg(fs::SystemErrorMessage(code), FileName), code);
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (!md5.addData(&f))
        throw kw::EInOutError(QStringLiteral("%1: %2").arg(f.errorString(), FileName), EIO);
    return QString::fromLatin1(md5.result().toHex().toUpper());
}

// --- Storing --------------------------------------------------------------------

void TKWUpdateExe::SaveMyAppInDB() {
    if (!CheckDatabaseName()) return;
    if (!MyAppIsNewer()) return;
    const QString app = AppForUpdate();
    QFile f(app);
    if (!f.open(QIODevice::ReadOnly)) {
        const int code = errno;
        throw kw::EInOutError(QStringLiteral("%1: %2").arg(fs::SystemErrorMessage(code), app), code);
    }
    const QByteArray bytes = f.readAll();
    f.close();

    // Only what the publisher signed goes into the table: every workstation
    // of the customer would otherwise fetch it and refuse it at each start.
    const QString refusal = SignatureRefusal(kw::update::Verify(bytes, PublisherKey()), true);
    if (!refusal.isEmpty()) {
        kw::platform::log::AppendBlock(
            kLogTitle, {QStringLiteral("O executável em uso não foi gravado no banco de dados: %1").arg(refusal),
                        QStringLiteral("Arquivo: %1, versão %2").arg(app, FormatVersion(VersionMyApplication()))});
        return;
    }

    SqlParams params;
    params.CreateParam(FieldType::String, QStringLiteral("DATA_ATUALIZACAO")).SetAsString(TodayText());
    params.CreateParam(FieldType::String, QStringLiteral("VERSAO")).SetAsString(FormatVersion(VersionMyApplication()));
    params.CreateParam(FieldType::String, QStringLiteral("NOME")).SetAsString(app.mid(app.lastIndexOf(u'/') + 1));
    params.CreateParam(FieldType::String, QStringLiteral("MD5"))
        .SetAsString(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper()));
    params.CreateParam(FieldType::Blob, QStringLiteral("EXECUTAVEL")).SetAsBlob(bytes);
    params.CreateParam(FieldType::Integer, QStringLiteral("SOFTWARE")).SetAsInteger(static_cast<int>(FSistema));
    try {
        if (ExistsOnDB())
            FDatabaseName->Execute(QStringLiteral("UPDATE KW_VERSOES SET DATA_ATUALIZACAO = :DATA_ATUALIZACAO,"
                                                  "VERSAO=:VERSAO,NOME=:NOME,MD5=:MD5,EXECUTAVEL=:EXECUTAVEL "
                                                  "WHERE SOFTWARE = :SOFTWARE"),
                                   &params);
        else
            FDatabaseName->Execute(QStringLiteral("INSERT INTO KW_VERSOES(DATA_ATUALIZACAO,VERSAO,NOME,MD5,"
                                                  "EXECUTAVEL,SOFTWARE)VALUES(:DATA_ATUALIZACAO,:VERSAO,:NOME,:MD5,"
                                                  ":EXECUTAVEL,:SOFTWARE)"),
                                   &params);
    } catch (const std::exception& e) {
        ui::MessageBox(qobject_cast<QWidget*>(parent()), kErroSalvar.arg(kw::ExceptionMessage(e)), QString(),
                       ui::MessageIcon::Information, ui::mbOK);
    }
}

// --- Loading --------------------------------------------------------------------

QByteArray TKWUpdateExe::PublisherKey() {
    const QString configured =
        kw::platform::IniFile(kw::db::ProgramFolder() + QStringLiteral("kwupload.ini"))
            .ReadString(QStringLiteral("update"), QStringLiteral("PublicKey"), QString());
    return kw::update::ChoosePublisherKey(QStringLiteral(KW_UPDATE_PUBLIC_KEY), configured).key;
}

QString TKWUpdateExe::SignatureRefusal(kw::update::SignatureCheck check, bool running) {
    switch (check) {
        case kw::update::SignatureCheck::Valid: return {};
        case kw::update::SignatureCheck::NoKey:
            return running ? QStringLiteral("Nenhuma chave pública do fornecedor está configurada; o executável em uso "
                                            "não pode ser conferido")
                           : QStringLiteral("Nenhuma chave pública do fornecedor está configurada; a nova versão não "
                                            "pode ser conferida");
        case kw::update::SignatureCheck::Unsigned:
            return running ? QStringLiteral("O executável em uso não está assinado")
                           : QStringLiteral("A nova versão não está assinada");
        case kw::update::SignatureCheck::Invalid: break;
    }
    return running ? QStringLiteral("A assinatura do executável em uso não é válida")
                   : QStringLiteral("A assinatura da nova versão não é válida");
}

void TKWUpdateExe::CheckNewExecutable(const QString& NewFile, const QString& WrittenMd5, const QString& Md5,
                                      const TFileVersionNumber& Running) {
    auto refuse = [&NewFile](const QString& why) {
        fs::DeleteFile(NewFile);
        throw ERefused(why);
    };
    if (WrittenMd5.compare(Md5, Qt::CaseInsensitive) != 0 || Md5.isEmpty())
        refuse(QStringLiteral("O MD5 da nova versão não confere com o registrado no banco de dados"));

    // The signature is checked on the file as written, mapped rather than
    // read into memory.
    QFile f(NewFile);
    if (!f.open(QIODevice::ReadOnly)) {
        const int code = errno;
        fs::DeleteFile(NewFile);
        throw kw::EInOutError(QStringLiteral("%1: %2").arg(fs::SystemErrorMessage(code), NewFile), code);
    }
    uchar* mapped = f.size() > 0 ? f.map(0, f.size()) : nullptr;
    if (!mapped) {
        fs::DeleteFile(NewFile);
        throw kw::EInOutError(QStringLiteral("%1: %2").arg(f.errorString(), NewFile), EIO);
    }
    const auto check = kw::update::Verify(
        QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), static_cast<qsizetype>(f.size())),
        PublisherKey());
    f.unmap(mapped);
    f.close();
    const QString refusal = SignatureRefusal(check, false);
    if (!refusal.isEmpty()) refuse(refusal);

    // Only a newer version of this same program may take its place.
    const TKWSystemas mine = GetSistemaEmExecucao(AppForUpdate());
    const TKWSystemas found = GetSistemaEmExecucao(NewFile);
    if (found != mine)
        refuse(QStringLiteral("A nova versão é de outro programa (\"%1\")")
                   .arg(GetVersionInfoSoftware(NewFile)));

    // The new file must itself be newer than the program it replaces, or each
    // start would replace the program again.
    const TFileVersionNumber version = kw::platform::ReadFileVersion(NewFile);
    if (!IsNewerVersion(version, Running))
        refuse(QStringLiteral("A versão do arquivo encontrado (%1) não é mais nova que a versão em uso (%2)")
                   .arg(FormatVersion(version), FormatVersion(Running)));
}

bool TKWUpdateExe::TryLock() {
    if (FLockFd >= 0) return true;
    const QByteArray name = QFile::encodeName(AppForUpdate() + QStringLiteral(".lock"));
    int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // A folder where the lock cannot be made is a folder where the
        // program cannot be replaced either; the check goes on and reports it.
        FLockFd = -2;
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    FLockFd = fd;
    return true;
}

void TKWUpdateExe::Unlock() {
    if (FLockFd >= 0) ::close(FLockFd);
    FLockFd = -1;
}

void TKWUpdateExe::LoadAppOfDB() {
    bool endRequested = false;
    if (!CheckDatabaseName()) return;
    if (!DBIsNewer()) return;
    const bool ownLock = FLockFd == -1;
    if (ownLock && !TryLock()) {
        kw::platform::log::AppendBlock(
            kLogTitle, {QStringLiteral("Outra instância do programa está se atualizando; a verificação foi pulada")});
        return;
    }
    QString md5;
    try {
        const TFileVersionNumber running = VersionMyApplication();
        const QString found = FormatVersion(VersionOnDB());
        const QString existing = FormatVersion(running);
        // The row's digest and size come first: a version refused before is not
        // fetched again while the row stays the same, nor one too large.
        {
            std::unique_ptr<SqlDataSet> head;
            FDatabaseName->Execute(QStringLiteral("SELECT MD5, OCTET_LENGTH(EXECUTAVEL) FROM KW_VERSOES "
                                                  "WHERE SOFTWARE = %1")
                                       .arg(static_cast<int>(FSistema)),
                                   nullptr, &head);
            if (head && !head->IsEmpty()) {
                // A CHAR column comes padded with blanks, which no digest holds.
                md5 = head->Fields(0).AsString().trimmed();
                if (RefusedDigests().contains(RefusedKey(md5))) {
                    kw::platform::log::AppendBlock(
                        kLogTitle, {QStringLiteral("A versão %1 registrada no banco de dados já foi recusada neste "
                                                   "computador (MD5 %2); não foi baixada de novo")
                                        .arg(found, md5)});
                    if (ownLock) Unlock();
                    return;
                }
                const qint64 size = head->Fields(1).AsString().toLongLong();
                if (size > kMaxStoredExecutable)
                    throw ERefused(QStringLiteral("A nova versão tem %1 bytes, mais que o limite de %2 bytes")
                                       .arg(size)
                                       .arg(kMaxStoredExecutable));
            }
        }
        ShowUpdateForm(existing, found);
        // The stored program goes straight from the server to the new file,
        // hashed as it is written; it is never held in memory.
        const QString program = AppForUpdate();
        const QString novo = program + QStringLiteral("_");
        // A leftover of an earlier attempt (or a link in its place) goes; the
        // new file is created afresh, for its owner alone until it has been
        // checked.
        fs::DeleteFile(novo);
        QCryptographicHash written(QCryptographicHash::Md5);
        qint64 received = 0;
        std::vector<QVariant> row;
        {
            QFile out(novo);
            if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
                const int code = errno ? errno : EIO;
                throw kw::EInOutError(QStringLiteral("%1: %2").arg(out.errorString(), novo), code);
            }
            const auto writeError = [&out, &novo] {
                const int code = errno ? errno : EIO;
                return kw::EInOutError(QStringLiteral("%1: %2").arg(out.errorString(), novo), code);
            };
            kw::platform::sql::SqlParams params;
            params.CreateParam(kw::platform::sql::FieldType::Integer, QStringLiteral("SOFTWARE"))
                .SetAsInteger(static_cast<int>(FSistema));
            try {
                row = FDatabaseName->QueryStreamingBlob(
                    QStringLiteral("SELECT MD5, EXECUTAVEL FROM KW_VERSOES WHERE SOFTWARE = :SOFTWARE"), &params,
                    QStringLiteral("EXECUTAVEL"), [&](const char* data, std::size_t size) {
                        received += qint64(size);
                        // The row may have grown since its size was read.
                        if (received > kMaxStoredExecutable)
                            throw ERefused(QStringLiteral("A nova versão tem mais que o limite de %1 bytes")
                                               .arg(kMaxStoredExecutable));
                        written.addData(QByteArrayView(data, qsizetype(size)));
                        if (out.write(data, qint64(size)) != qint64(size)) throw writeError();
                    });
                if (!out.flush()) throw writeError();
            } catch (...) {
                out.close();
                fs::DeleteFile(novo);
                throw;
            }
        }
        if (!row.empty()) md5 = row[0].toString().trimmed();
        if (row.empty() || received == 0) {
            fs::DeleteFile(novo);
        } else {
            CheckNewExecutable(novo, QString::fromLatin1(written.result().toHex()), md5, running);
            // It takes the program file's permissions (it must run).
            QFile::setPermissions(novo, QFile::permissions(program));
            endRequested = SwapAndRun();
        }
    } catch (const std::exception& e) {
        const QString why = kw::ExceptionMessage(e);
        QStringList lines{QStringLiteral("A nova versão não foi instalada: %1").arg(why)};
        if (dynamic_cast<const ERefused*>(&e)) {
            RememberRefused(md5);
            lines << QStringLiteral("Versão recusada (MD5 %1); não será baixada de novo enquanto o registro no banco "
                                    "de dados não mudar")
                         .arg(md5);
        }
        kw::platform::log::AppendBlock(kLogTitle, lines);
        if (!dynamic_cast<const EEnding*>(&e))
            ui::MessageBox(qobject_cast<QWidget*>(parent()), kErroCarregar.arg(why), QString(),
                           ui::MessageIcon::Information, ui::mbOK);
    }
    if (ownLock) Unlock();
    if (endRequested) RequestApplicationEnd();
}

bool TKWUpdateExe::SwapAndRun() {
    const QString program = AppForUpdate();
    const QString novo = program + QStringLiteral("_");
    const QString backup = program + QStringLiteral(".bkp");
    if (!fs::FileExists(novo)) return false;
    // Any failure from here on leaves the program as it was and the new file
    // removed, and says why: a checked file left behind would be fetched
    // again at every start without a word.
    auto fail = [&novo](const QString& why) {
        fs::DeleteFile(novo);
        throw kw::Exception(why);
    };
    auto taken = [](const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    };
    if (taken(backup) && !fs::DeleteFile(backup))
        fail(QStringLiteral("A cópia anterior %1 não pôde ser removida: %2")
                 .arg(backup, fs::SystemErrorMessage(errno ? errno : EEXIST)));
    if (taken(backup))
        fail(QStringLiteral("A cópia anterior %1 não pôde ser removida").arg(backup));
    if (!fs::RenameFileNoReplace(program, backup))
        fail(QStringLiteral("O programa não pôde ser renomeado para %1: %2")
                 .arg(backup, fs::SystemErrorMessage(errno ? errno : EIO)));
    if (!fs::RenameFileNoReplace(novo, program)) {
        const int code = errno ? errno : EIO;
        // The program file is never left missing.
        fs::RenameFileNoReplace(backup, program);
        fail(QStringLiteral("A nova versão não pôde tomar o lugar do programa: %1").arg(fs::SystemErrorMessage(code)));
    }
    kw::platform::log::AppendBlock(
        kLogTitle, {QStringLiteral("Programa atualizado para a versão %1; a anterior ficou em %2")
                        .arg(FormatVersion(kw::platform::ReadFileVersion(program)), backup)});
    // The new program runs its own check at its start: the lock is not its.
    Unlock();
    return fs::StartDetached(program);
}

void TKWUpdateExe::RequestApplicationEnd() {
    FEndRequested = true;
    // The main loop stops at its next turn; a modal loop (a message box still
    // to be answered) or a start-up that is not yet in the main loop is waited for.
    auto* app = QCoreApplication::instance();
    if (!app) return;
    struct Ender {
        static void Try() {
            if (QThread::currentThread()->loopLevel() >= 1 && !QApplication::activeModalWidget())
                QCoreApplication::exit(0);
            else
                QTimer::singleShot(100, QCoreApplication::instance(), &Ender::Try);
        }
    };
    // On the application's thread, whichever thread asks.
    QMetaObject::invokeMethod(app, &Ender::Try, Qt::QueuedConnection);
}

// --- Notice window ----------------------------------------------------------------

QMovie* TKWUpdateExe::CreateWaitAnimation(QObject* Owner) {
    auto* movie = new QMovie(QStringLiteral(":/kwupdate/aguarde.gif"), QByteArray("gif"), Owner);
    movie->setCacheMode(QMovie::CacheAll);
    return movie;
}

void TKWUpdateExe::ShowUpdateForm(const QString& Existing, const QString& Found) {
    if (QThread::currentThread() != thread()) {
        // A window lives on the component's thread: the notice is shown there
        // and this thread waits until it closes. The wait ends as well when
        // the program is ending, whose thread may no longer show it.
        struct Wait {
            QSemaphore closed;
            std::atomic<bool> abandoned{false};
            std::exception_ptr error;  // what the showing raised, for this thread
        };
        const auto wait = std::make_shared<Wait>();
        QMetaObject::invokeMethod(
            this,
            [this, wait, Existing, Found] {
                try {
                    if (!wait->abandoned) ShowUpdateForm(Existing, Found);
                } catch (...) {
                    wait->error = std::current_exception();
                }
                wait->closed.release();
            },
            Qt::QueuedConnection);
        while (!wait->closed.tryAcquire(1, 50)) {
            if (FPedidoDeParada && FPedidoDeParada->load()) {
                wait->abandoned = true;
                throw EEnding(QStringLiteral("O programa está sendo encerrado"));
            }
        }
        if (wait->error) std::rethrow_exception(wait->error);
        return;
    }
    FInternalCounter = 0;
    delete FInternalForm;  // the window of an earlier showing

    constexpr int kWidth = 478, kHeight = 147, kMargin = 3, kBevel = 2;
    FInternalForm = new QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint);
    FInternalForm->setObjectName(QStringLiteral("FInternalForm"));
    FInternalForm->setFixedSize(kWidth, kHeight);
    FInternalForm->setModal(true);
    FInternalForm->installEventFilter(this);
    {
        // The window's default font: Tahoma, 8 points (11 pixels).
        QFont f = Tahoma(FInternalForm->font());
        f.setPixelSize(11);
        FInternalForm->setFont(f);
    }

    FInternalPanel = new TBevelPanel(FInternalForm);
    FInternalPanel->setObjectName(QStringLiteral("FInternalPanel"));
    FInternalPanel->setGeometry(0, 0, kWidth, kHeight);
    Fill(FInternalPanel, Qt::white);

    // The inner area of the panel, and the aligned controls in it: the title
    // bar first among the top-aligned ones, the information text under it,
    // the versions line at the bottom, the picture in what is left.
    const QRect inner(kBevel, kBevel, kWidth - 2 * kBevel, kHeight - 2 * kBevel);
    const int width = inner.width() - 2 * kMargin;

    FInternalPanelTopo = new QFrame(FInternalPanel);
    FInternalPanelTopo->setObjectName(QStringLiteral("FInternalPanelTopo"));
    FInternalPanelTopo->setFrameShape(QFrame::NoFrame);
    Fill(FInternalPanelTopo, QColor(0, 0, 128));
    const QRect topo(inner.left() + kMargin, inner.top() + kMargin, width, 41);
    FInternalPanelTopo->setGeometry(topo);

    FInternalLabelTopo = new QLabel(QStringLiteral("Atualização de módulos Kwentra"), FInternalPanelTopo);
    FInternalLabelTopo->setObjectName(QStringLiteral("FInternalLabelTopo"));
    FInternalLabelTopo->setGeometry(kMargin, kMargin, topo.width() - 2 * kMargin, topo.height() - 2 * kMargin);
    FInternalLabelTopo->setAlignment(Qt::AlignCenter);
    Fill(FInternalLabelTopo, QColor(0, 0, 128));
    {
        QFont f = Tahoma(FInternalLabelTopo->font());
        f.setPointSize(12);
        f.setBold(true);
        FInternalLabelTopo->setFont(f);
        QPalette pal = FInternalLabelTopo->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        FInternalLabelTopo->setPalette(pal);
    }

    FInternalLabelInfo = new QLabel(QStringLiteral("Os sistema está sendo atualizado...\n\r"
                                                   "Aguarde enquanto o mesmo fecha automaticamente..."),
                                    FInternalPanel);
    FInternalLabelInfo->setObjectName(QStringLiteral("FInternalLabelInfo"));
    const QRect info(inner.left() + kMargin, topo.bottom() + 1 + 2 * kMargin, width, 39);
    FInternalLabelInfo->setGeometry(info);
    FInternalLabelInfo->setAlignment(Qt::AlignCenter);
    Fill(FInternalLabelInfo, Qt::white);
    {
        QFont f = Tahoma(FInternalLabelInfo->font());
        f.setPixelSize(13);
        f.setBold(false);
        FInternalLabelInfo->setFont(f);
        QPalette pal = FInternalLabelInfo->palette();
        pal.setColor(QPalette::WindowText, Qt::black);
        FInternalLabelInfo->setPalette(pal);
    }

    FInternalLabelVersion =
        new QLabel(QStringLiteral("Versão existente: [ %1 ]      Versão encontrada: [ %2 ]").arg(Existing, Found),
                   FInternalPanel);
    FInternalLabelVersion->setObjectName(QStringLiteral("FInternalLabelVersion"));
    {
        QFont f = FInternalForm->font();
        f.setBold(true);
        FInternalLabelVersion->setFont(f);
    }
    FInternalLabelVersion->setAlignment(Qt::AlignCenter);
    const int versionHeight = FInternalLabelVersion->fontMetrics().height();
    const QRect version(inner.left() + kMargin, inner.bottom() - kMargin - versionHeight + 1, width, versionHeight);
    FInternalLabelVersion->setGeometry(version);

    FInternalImage = new QLabel(FInternalPanel);
    FInternalImage->setObjectName(QStringLiteral("FInternalImage"));
    FInternalImage->setAlignment(Qt::AlignCenter);
    const int imageTop = info.bottom() + 1 + kMargin;
    FInternalImage->setGeometry(inner.left(), imageTop, inner.width(), version.top() - kMargin - imageTop);
    QMovie* animation = CreateWaitAnimation(FInternalImage);
    FInternalImage->setMovie(animation);
    animation->start();
    FInternalImage->raise();

    FInternalTimer = new QTimer(FInternalForm);
    FInternalTimer->setObjectName(QStringLiteral("FInternalTimer"));

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desk = screen->availableGeometry();
        FInternalForm->move(desk.center() - QPoint(kWidth / 2, kHeight / 2));
    }
    FInternalForm->exec();
    animation->stop();
}

bool TKWUpdateExe::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == FInternalForm && Event->type() == QEvent::Show) InternalFormShow(FInternalForm);
    return QObject::eventFilter(Watched, Event);
}

void TKWUpdateExe::InternalFormShow(QObject* /*Sender*/) {
    FInternalTimer->disconnect(this);
    connect(FInternalTimer, &QTimer::timeout, this, [this] { InternalTimerTimer(FInternalTimer); });
    FInternalTimer->setInterval(FNoticeTickInterval);
    FInternalTimer->start();
}

void TKWUpdateExe::InternalTimerTimer(QObject* Sender) {
    if (FInternalCounter == 3) {
        if (auto* timer = qobject_cast<QTimer*>(Sender)) timer->stop();
        FInternalForm->close();
    } else {
        ++FInternalCounter;
    }
}
