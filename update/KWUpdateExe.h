#pragma once
// The program's access to the suite's version registry (table KW_VERSOES):
// reads the version of an executable from its own version block and the one
// stored for the same program, stores the executable when it is the newer
// one, and replaces it by a newer stored one, with a notice window shown
// while that happens.
//
// A stored executable is put in place only when it is at most 64 MiB, its
// MD5 matches the row, it carries a valid publisher signature (see
// KWUpdateSignature.h), it is the same program of the suite (its "Software"
// value) and its own version block is newer than the program it replaces. A
// refused one is remembered by its MD5 in the user's settings folder and not
// fetched again while the row keeps that digest. The publisher's public key
// is the build setting KW_UPDATE_PUBLIC_KEY; only a build without one takes
// the key of "kwupload.ini" beside the program (section "update", key
// "PublicKey", 64 hexadecimal digits); without either no update is put in
// place. Only an executable signed by that key is stored in the table.
//
// One update at a time per program folder: the check holds an exclusive lock
// on "<program>.lock" beside the program; a second start that finds it taken
// skips its check.
//
// The self-update can be turned off: "Enabled=0" in section "update" of
// "kwupload.ini" beside the program (a program installed by a package is
// updated with its package). In a folder where this user cannot replace the
// program, LoadAppOfDB says so once in the log and fetches nothing.
//
// LoadAppOfDB and SaveMyAppInDB may run on another thread than the
// component's (so that a slow database holds no window): the notice window is
// then shown on the component's thread, whose event loop must be running,
// while the calling thread waits for it to close, and the end of the
// application is asked of the application's thread. Message boxes are shown
// from any thread.

#include "db/KWTypes.h"
#include "platform/versioninfo/FileVersionNumber.h"
#include "update/KWUpdateSignature.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>

class QDialog;
class QFrame;
class QLabel;
class QMovie;
class QTimer;

namespace kw::platform::sql {
class SqlConnection;
}

class TKWUpdateExe : public QObject {
    Q_OBJECT
public:
    explicit TKWUpdateExe(QObject* AOwner = nullptr);
    ~TKWUpdateExe() override;

    // Published settings.
    kw::platform::sql::SqlConnection* DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(kw::platform::sql::SqlConnection* Value) { FDatabaseName = Value; }
    TKWSystemas Sistema() const { return FSistema; }
    void SetSistema(TKWSystemas Value) { FSistema = Value; }

    // Full path of the executable the component updates; the running
    // program's file unless another existing file was set. Setting it also
    // selects the program's row (Sistema from the file's "Software" value).
    QString AppForUpdate();
    void SetAppForUpdate(const QString& Value);

    // Whether the stored version is newer than the file's.
    bool IsUpdate();

    static QString FormatVersion(const TFileVersionNumber& Version);
    // The file version of the executable at AppForUpdate, read from the file
    // on disk; 0.0.0.0 when it has none.
    TFileVersionNumber VersionMyApplication();
    // The version stored for Sistema; 0.0.0.0 without a row. Conversion and
    // database errors reach the caller.
    TFileVersionNumber VersionOnDB();
    // Stores the executable at AppForUpdate when it is newer than the stored one.
    void SaveMyAppInDB();
    // Fetches a newer stored executable, puts it in place of AppForUpdate and
    // starts it; then requests the end of the running program. Nothing when
    // the self-update is off, or when this user cannot replace the program
    // (said once in the log).
    void LoadAppOfDB();
    // Whether the self-update is on: key "Enabled" of section "update" of
    // "kwupload.ini" beside the program; on unless it is 0.
    static bool Enabled();
    // Whether this user may put a new file in place of AppForUpdate (its
    // folder takes new files, and lets this user replace the program);
    // Motivo, when given, gets why not.
    bool CanReplaceApp(QString* Motivo = nullptr);
    // MD5 of a file as 32 upper-case hexadecimal digits. Raises EInOutError.
    static QString GetMd5FromFile(const QString& FileName);
    static TKWSystemas GetSistemaEmExecucao(const QString& ExeName);

    // Whether LoadAppOfDB requested the end of the application.
    bool EndRequested() const { return FEndRequested; }

    // A flag that, once raised, gives up the wait for the notice window when
    // LoadAppOfDB runs on another thread (the program is ending, and the
    // component's thread shows no window any more); the update is then not
    // put in place, which the log says. Null: none.
    const std::atomic<bool>* PedidoDeParada() const { return FPedidoDeParada; }
    void SetPedidoDeParada(const std::atomic<bool>* Value) { FPedidoDeParada = Value; }

    // The publisher's public key (32 bytes) that update executables must be
    // signed with; empty when none is configured.
    static QByteArray PublisherKey();

    // The update lock beside AppForUpdate, held until Unlock (or the end of
    // the component); false when another process holds it. LoadAppOfDB
    // takes it itself when its caller did not.
    bool TryLock();
    void Unlock();

private:
    friend struct TKWUpdateExeInspector;

    bool CheckDatabaseName();
    static bool IsNewerVersion(const TFileVersionNumber& A, const TFileVersionNumber& B);
    bool MyAppIsNewer();
    bool DBIsNewer();
    bool ExistsOnDB();
    void ShowUpdateForm(const QString& Existing, const QString& Found);
    QMovie* CreateWaitAnimation(QObject* Owner);
    void InternalFormShow(QObject* Sender);
    void InternalTimerTimer(QObject* Sender);
    bool SwapAndRun();
    // Checks the file written from the database before it may replace the
    // program; deletes it and raises when it may not.
    // WrittenMd5 is the digest of the bytes as they were written.
    void CheckNewExecutable(const QString& NewFile, const QString& WrittenMd5, const QString& Md5,
                            const TFileVersionNumber& Running);
    // Why a signature check refuses a file (the running program's own, or a
    // new version); empty when it passes.
    static QString SignatureRefusal(kw::update::SignatureCheck check, bool running);
    void RequestApplicationEnd();
    bool eventFilter(QObject* Watched, QEvent* Event) override;

    QDialog* FInternalForm = nullptr;
    QFrame* FInternalPanel = nullptr;
    QFrame* FInternalPanelTopo = nullptr;
    QLabel* FInternalLabelTopo = nullptr;
    QLabel* FInternalLabelInfo = nullptr;
    QLabel* FInternalLabelVersion = nullptr;
    QLabel* FInternalImage = nullptr;
    QTimer* FInternalTimer = nullptr;
    std::uint16_t FInternalCounter = 0;
    kw::platform::sql::SqlConnection* FDatabaseName = nullptr;
    TKWSystemas FSistema = kwsNenhum;
    QString FAppForUpdate;
    bool FIsUpdate = false;

    bool FEndRequested = false;
    int FLockFd = -1;  // -1: not held; -2: no lock file could be made
    bool FSaidFolderIsReadOnly = false;  // the log was told the program cannot be replaced
    int FNoticeTickInterval = 1000;  // ms; the notice closes on the fourth tick
    const std::atomic<bool>* FPedidoDeParada = nullptr;
};
