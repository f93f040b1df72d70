#include "update/KWUpdateExe.h"

#include "db/ProgramFolder.h"
#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"
#include "platform/inifile/IniFile.h"
#include "platform/sql/Sql.h"
#include "platform/ui/Dialogs.h"
#include "platform/versioninfo/VersionInfo.h"
#include "text/TextRoutines.h"
#include "update/KWUpdateSignature.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <memory>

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

TKWUpdateExe::~TKWUpdateExe() { delete FInternalForm; }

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

    SqlParams params;
    params.CreateParam(FieldType::String, QStringLiteral("DATA_ATUALIZACAO")).SetAsString(TodayText());
    params.CreateParam(FieldType::String, QStringLiteral("VERSAO")).SetAsString(FormatVersion(VersionMyApplication()));
    params.CreateParam(FieldType::String, QStringLiteral("NOME")).SetAsString(app.mid(app.lastIndexOf(u'/') + 1));
    params.CreateParam(FieldType::String, QStringLiteral("MD5")).SetAsString(GetMd5FromFile(app));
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
    const QByteArray key = kw::update::KeyFromHex(configured);
    if (!key.isEmpty()) return key;
    return kw::update::KeyFromHex(QStringLiteral(KW_UPDATE_PUBLIC_KEY));
}

void TKWUpdateExe::CheckNewExecutable(const QString& NewFile, const QString& Md5, const TFileVersionNumber& Running) {
    auto refuse = [&NewFile](const QString& why) {
        fs::DeleteFile(NewFile);
        throw kw::Exception(why);
    };
    if (GetMd5FromFile(NewFile).compare(Md5, Qt::CaseInsensitive) != 0 || Md5.isEmpty())
        refuse(QStringLiteral("O MD5 da nova versão não confere com o registrado no banco de dados"));

    QFile f(NewFile);
    if (!f.open(QIODevice::ReadOnly)) {
        const int code = errno;
        fs::DeleteFile(NewFile);
        throw kw::EInOutError(QStringLiteral("%1: %2").arg(fs::SystemErrorMessage(code), NewFile), code);
    }
    const QByteArray bytes = f.readAll();
    f.close();
    switch (kw::update::Verify(bytes, PublisherKey())) {
        case kw::update::SignatureCheck::Valid: break;
        case kw::update::SignatureCheck::NoKey:
            refuse(QStringLiteral("Nenhuma chave pública do fornecedor está configurada; a nova versão não pode "
                                  "ser conferida"));
            break;
        case kw::update::SignatureCheck::Unsigned: refuse(QStringLiteral("A nova versão não está assinada")); break;
        case kw::update::SignatureCheck::Invalid:
            refuse(QStringLiteral("A assinatura da nova versão não é válida"));
            break;
    }

    // The new file must itself be newer than the program it replaces, or each
    // start would replace the program again.
    const TFileVersionNumber found = kw::platform::ReadFileVersion(NewFile);
    if (!IsNewerVersion(found, Running))
        refuse(QStringLiteral("A versão do arquivo encontrado (%1) não é mais nova que a versão em uso (%2)")
                   .arg(FormatVersion(found), FormatVersion(Running)));
}

void TKWUpdateExe::LoadAppOfDB() {
    bool endRequested = false;
    if (!CheckDatabaseName()) return;
    if (!DBIsNewer()) return;
    std::unique_ptr<SqlDataSet> ds;
    try {
        const TFileVersionNumber running = VersionMyApplication();
        const QString found = FormatVersion(VersionOnDB());
        const QString existing = FormatVersion(running);
        ShowUpdateForm(existing, found);
        FDatabaseName->Execute(
            QStringLiteral("SELECT * FROM KW_VERSOES WHERE SOFTWARE = %1").arg(static_cast<int>(FSistema)), nullptr,
            &ds);
        if (ds && !ds->IsEmpty()) {
            std::unique_ptr<QIODevice> blob = ds->CreateBlobStream(QStringLiteral("EXECUTAVEL"));
            if (blob && blob->bytesAvailable() > 0) {
                const QString program = AppForUpdate();
                const QString novo = program + QStringLiteral("_");
                // A leftover of an earlier attempt (or a link in its place)
                // goes; the new file is created afresh, for its owner alone
                // until it has been checked.
                fs::DeleteFile(novo);
                {
                    QFile out(novo);
                    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
                        const int code = errno ? errno : EIO;
                        throw kw::EInOutError(QStringLiteral("%1: %2").arg(out.errorString(), novo), code);
                    }
                    const QByteArray bytes = blob->readAll();
                    const bool written = out.write(bytes) == bytes.size();
                    const bool closed = out.flush() && written;
                    out.close();
                    blob.reset();
                    if (!closed) {
                        const int code = errno ? errno : EIO;
                        throw kw::EInOutError(QStringLiteral("%1: %2").arg(out.errorString(), novo), code);
                    }
                }
                // A CHAR column comes padded with blanks, which no digest holds.
                CheckNewExecutable(novo, ds->FieldByName(QStringLiteral("MD5")).AsString().trimmed(), running);
                // It takes the program file's permissions (it must run).
                QFile::setPermissions(novo, QFile::permissions(program));
                endRequested = SwapAndRun();
            }
        }
    } catch (const std::exception& e) {
        ui::MessageBox(qobject_cast<QWidget*>(parent()), kErroCarregar.arg(kw::ExceptionMessage(e)), QString(),
                       ui::MessageIcon::Information, ui::mbOK);
    }
    ds.reset();
    if (endRequested) RequestApplicationEnd();
}

bool TKWUpdateExe::SwapAndRun() {
    const QString program = AppForUpdate();
    const QString novo = program + QStringLiteral("_");
    const QString backup = program + QStringLiteral(".bkp");
    if (fs::FileExists(backup)) fs::DeleteFile(backup);
    const bool backedUp = fs::RenameFileNoReplace(program, backup);
    const bool inPlace = fs::FileExists(novo) && fs::RenameFileNoReplace(novo, program);
    if (!inPlace) {
        // The program file is never left missing.
        if (backedUp) fs::RenameFileNoReplace(backup, program);
        return false;
    }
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
    QTimer::singleShot(0, app, &Ender::Try);
}

// --- Notice window ----------------------------------------------------------------

QMovie* TKWUpdateExe::CreateWaitAnimation(QObject* Owner) {
    auto* movie = new QMovie(QStringLiteral(":/kwupdate/aguarde.gif"), QByteArray("gif"), Owner);
    movie->setCacheMode(QMovie::CacheAll);
    return movie;
}

void TKWUpdateExe::ShowUpdateForm(const QString& Existing, const QString& Found) {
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
