// TKWUpdateExe: the settings, the versions, and the program's row in the
// version registry (table KW_VERSOES). Fetching a newer version and putting it
// in place is in KWUpdateExeInstall.cpp, the notice window in
// KWUpdateExeNotice.cpp.

#include "update/KWUpdateExe.h"

#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"
#include "platform/log/SendLog.h"
#include "platform/sql/Sql.h"
#include "platform/ui/Dialogs.h"
#include "platform/versioninfo/VersionInfo.h"
#include "text/TextRoutines.h"
#include "update/KWUpdateExeInternal.h"
#include "update/KWUpdateSignature.h"

#include <QCryptographicHash>
#include <QDialog>
#include <QFile>

#include <cerrno>
#include <memory>

namespace ui = kw::platform::ui;
namespace fs = kw::platform::fs;
using kw::platform::sql::FieldType;
using kw::platform::sql::SqlDataSet;
using kw::platform::sql::SqlParams;
using kw::update::detail::kLogTitle;

namespace {

const QString kSemDatabase = QStringLiteral("Voce deve indicar o DatabaseName para acesso ao banco de dados");
const QString kErroSalvar =
    QStringLiteral("Ocorreu um erro durante o salvamento do executável no banco de dados\r\nErro : %1");

// One piece of a stored version: a decimal integer, leading blanks and a sign
// allowed.
std::int32_t ToInteger(const QString& text) {
    // Leading blanks are dropped here, but a trailing one makes the text fail: " 12" gives 12,
    // while "12 ", "" and "1a" raise EConvertError with the original text in the message.
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) ++i;
    const QString digits = text.mid(i);
    bool ok = false;
    const int value = digits.toInt(&ok, 10);
    // toInt itself ignores blanks at both ends, so the last character is tested separately to turn
    // "12 " away.
    if (!ok || digits.isEmpty() || digits.at(0).isSpace() || digits.back().isSpace())
        throw kw::EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

}  // namespace

TKWUpdateExe::TKWUpdateExe(QObject* AOwner) : QObject(AOwner) {}

TKWUpdateExe::~TKWUpdateExe() {
    // Closing the lock's descriptor releases it, so a component destroyed early doesn't keep other
    // instances from updating.
    Unlock();
    delete FInternalForm;
}

// --- Settings -----------------------------------------------------------------

QString TKWUpdateExe::AppForUpdate() {
    // The fallback fills in only the path. FSistema stays as it was, since SetAppForUpdate is what
    // derives it from the file.
    if (FAppForUpdate.trimmed().isEmpty()) FAppForUpdate = kw::platform::RunningExecutablePath();
    return FAppForUpdate;
}

void TKWUpdateExe::SetAppForUpdate(const QString& Value) {
    // A path that doesn't exist is replaced by the running program without an error. FSistema is
    // then overwritten from the chosen file, so a caller wanting another row must call SetSistema
    // afterwards.
    FAppForUpdate = fs::FileExists(Value) ? Value : kw::platform::RunningExecutablePath();
    FSistema = GetSistemaEmExecucao(AppForUpdate());
}

TKWSystemas TKWUpdateExe::GetSistemaEmExecucao(const QString& ExeName) { return GetSistemaFromFile(ExeName); }

bool TKWUpdateExe::CheckDatabaseName() {
    // A false result has already been shown to the user in a message box, so callers just return.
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
    // The only value placed in the SQL text is the integer of FSistema, so the statement needs no
    // parameters.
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
    // Cleared first, so an exception from the query or the conversion doesn't leave an earlier
    // true behind.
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
        // errno is copied at once because building the message may change it.
        const int code = errno;
        throw kw::EInOutError(QStringLiteral("%1: %2").arg(fs::SystemErrorMessage(code), FileName), code);
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    // addData reads the device to its end, so the file is not loaded whole; false means that
    // reading failed partway.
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
    // The signature check, the MD5 and the stored blob all use this one buffer, so they describe
    // the same bytes even if the file on disk changes meanwhile.
    const QByteArray bytes = f.readAll();
    f.close();

    // Only what the publisher signed goes into the table: every workstation
    // of the customer would otherwise fetch it and refuse it at each start.
    const QString refusal = SignatureRefusal(kw::update::Verify(bytes, PublisherKey()), true);
    // A refusal is written to the log and not raised, so the caller carries on and the row keeps
    // its earlier version.
    if (!refusal.isEmpty()) {
        kw::platform::log::AppendBlock(
            kLogTitle, {QStringLiteral("O executável em uso não foi gravado no banco de dados: %1").arg(refusal),
                        QStringLiteral("Arquivo: %1, versão %2").arg(app, FormatVersion(VersionMyApplication()))});
        return;
    }

    // One parameter set serves both statements below, so each name must match its placeholder in
    // the UPDATE and in the INSERT.
    SqlParams params;
    params.CreateParam(FieldType::String, QStringLiteral("DATA_ATUALIZACAO")).SetAsString(TodayText());
    params.CreateParam(FieldType::String, QStringLiteral("VERSAO")).SetAsString(FormatVersion(VersionMyApplication()));
    // Only the file name is kept: in "/opt/kw/app" the last slash is at 7, so the text from 8 on,
    // "app", is stored. Without a slash lastIndexOf gives -1 and the whole text is kept.
    params.CreateParam(FieldType::String, QStringLiteral("NOME")).SetAsString(app.mid(app.lastIndexOf(u'/') + 1));
    params.CreateParam(FieldType::String, QStringLiteral("MD5"))
        .SetAsString(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper()));
    params.CreateParam(FieldType::Blob, QStringLiteral("EXECUTAVEL")).SetAsBlob(bytes);
    params.CreateParam(FieldType::Integer, QStringLiteral("SOFTWARE")).SetAsInteger(static_cast<int>(FSistema));
    // Only failures of the existence query and of the write end in the message box. Errors from
    // the version comparison or from opening the file occur earlier and reach the caller.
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
