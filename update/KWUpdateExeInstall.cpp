// TKWUpdateExe: fetching a newer version from the registry, checking it and
// putting it in place of the program, under the update lock.

#include "update/KWUpdateExe.h"

#include "db/ProgramFolder.h"
#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"
#include "platform/inifile/IniFile.h"
#include "platform/log/SendLog.h"
#include "platform/sql/Sql.h"
#include "platform/ui/Dialogs.h"
#include "platform/versioninfo/VersionInfo.h"
#include "update/KWUpdateExeInternal.h"
#include "update/KWUpdateSignature.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ui = kw::platform::ui;
namespace fs = kw::platform::fs;
using kw::platform::sql::SqlDataSet;
using kw::update::detail::EEnding;
using kw::update::detail::kLogTitle;

#ifndef KW_UPDATE_PUBLIC_KEY
#define KW_UPDATE_PUBLIC_KEY ""
#endif

namespace {

const QString kErroCarregar = QStringLiteral("Ocorreu um erro durante o carregamento da nova versão \r\nErro : %1");

// A stored executable larger than this is refused before it is fetched.
constexpr qint64 kMaxStoredExecutable = 64LL * 1024 * 1024;

// A stored executable that did not pass the checks (as opposed to one that
// could not be fetched or written).
class ERefused : public kw::Exception {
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

}  // namespace

// --- Loading --------------------------------------------------------------------

QByteArray TKWUpdateExe::PublisherKey() {
    const QString configured =
        kw::platform::IniFile(kw::db::ProgramFolder() + QStringLiteral("kwupload.ini"))
            .ReadString(QStringLiteral("update"), QStringLiteral("PublicKey"), QString());
    return kw::update::ChoosePublisherKey(QStringLiteral(KW_UPDATE_PUBLIC_KEY), configured).key;
}

bool TKWUpdateExe::Enabled() {
    return kw::platform::IniFile(kw::db::ProgramFolder() + QStringLiteral("kwupload.ini"))
        .ReadBool(QStringLiteral("update"), QStringLiteral("Enabled"), true);
}

bool TKWUpdateExe::CanReplaceApp(QString* Motivo) {
    const QFileInfo program(AppForUpdate());
    const QString folder = program.absolutePath();
    bool can = fs::FolderTakesNewFiles(folder);
    if (can && ::geteuid() != 0) {
        // A folder with the sticky bit lets only the owners of the file and
        // of the folder replace the file.
        struct stat dir {}, file {};
        if (::stat(QFile::encodeName(folder).constData(), &dir) == 0 && (dir.st_mode & S_ISVTX) &&
            ::stat(QFile::encodeName(program.absoluteFilePath()).constData(), &file) == 0)
            can = file.st_uid == ::geteuid() || dir.st_uid == ::geteuid();
    }
    if (!can && Motivo)
        *Motivo = QStringLiteral("a pasta %1 não pode ser gravada por este usuário; a atualização automática não é "
                                 "feita (o programa instalado por um pacote é atualizado com o pacote)")
                      .arg(folder);
    return can;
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
    if (!Enabled()) return;
    if (!CheckDatabaseName()) return;
    // Nothing is fetched that could not be put in place.
    QString motivo;
    if (!CanReplaceApp(&motivo)) {
        if (!FSaidFolderIsReadOnly) kw::platform::log::AppendBlock(kLogTitle, {motivo});
        FSaidFolderIsReadOnly = true;
        return;
    }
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
            // It takes the program file's group (a folder shared by a group
            // of users stays theirs), then its permissions (it must run).
            struct stat atual {};
            if (::stat(QFile::encodeName(program).constData(), &atual) == 0 && fs::MayGiveGroup(long(atual.st_gid))) {
                const int mudou = ::chown(QFile::encodeName(novo).constData(), uid_t(-1), atual.st_gid);
                static_cast<void>(mudou);  // else it keeps this user's group
            }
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
