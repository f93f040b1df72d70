// The connection: its settings and parameters, opening (the attachment) and
// closing, and the statements run on it.
#include "platform/sql/SqlClient.h"

#include "platform/fs/FileSystem.h"
#include "platform/inifile/IniFile.h"

#include <cstdint>

namespace kw::platform::sql {

using namespace detail;

// --- SqlConnection ----------------------------------------------------------

SqlConnection::SqlConnection(QObject* owner) : QObject(owner) {}

SqlConnection::~SqlConnection() {
    // Close runs the AfterDisconnect handler, which may throw; an exception leaving a destructor
    // would end the process.
    try {
        Close();
    } catch (...) {
    }
}

QString SqlConnection::FallbackClientLibrary() { return FallbackLibrary(); }
// Applies to the whole process, not to one connection, and to libraries loaded from then on.
void SqlConnection::SetFallbackClientLibrary(const QString& name) { FallbackLibrary() = name; }

// Each entry is a "name=value" line. Only the first "=" separates, so "Password=a=b" gives "a=b".
// Names match without regard to case and the first match wins; a missing name and a line without
// "=" both give a null string.
QString SqlConnection::ParamValue(const QString& name) const {
    for (const QString& line : params_) {
        const qsizetype eq = line.indexOf(u'=');
        const QString key = eq < 0 ? line : line.left(eq);
        if (key.compare(name, Qt::CaseInsensitive) == 0) return eq < 0 ? QString() : line.mid(eq + 1);
    }
    return QString();
}

void SqlConnection::SetParamValue(const QString& name, const QString& value) {
    for (QString& line : params_) {
        const qsizetype eq = line.indexOf(u'=');
        const QString key = eq < 0 ? line : line.left(eq);
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            // Keeps the key as it was first spelled and its place in the list; only the value
            // changes.
            line = key + u'=' + value;
            return;
        }
    }
    params_ << name + u'=' + value;
}

// Reads the section named after the connection, once until Close clears the flag. It replaces the
// whole list, so values set earlier with SetParamValue are lost.
void SqlConnection::LoadParamsFromIniFile(const QString& fileName) {
    if (paramsLoaded_) return;
    if (!kw::platform::fs::FileExists(fileName))
        Fail(QStringLiteral("Arquivo de parâmetros de conexão \"%1\" não encontrado").arg(fileName));
    params_ = kw::platform::IniFile(fileName).ReadSectionValues(connectionName_);
    paramsLoaded_ = true;
}

bool SqlConnection::Connected() const { return session_ != nullptr; }

// Builds the session aside and stores it only after the attach has succeeded, so a throw before
// that leaves the connection closed. Does nothing when already open.
void SqlConnection::Open() {
    if (Connected()) return;
    // Runs before any setting is read, so the handler can still change the driver, the library or
    // the parameters.
    if (BeforeConnect) BeforeConnect(this);
    if (Connected()) return;  // the handler may have opened it

    if (driverName_.trimmed().isEmpty()) Fail(QStringLiteral("Falta o nome do driver"));
    if (driverName_.trimmed().compare(QLatin1String("firebird"), Qt::CaseInsensitive) != 0)
        Fail(QStringLiteral("Driver desconhecido: %1").arg(driverName_));

    // (A library of the same soname that is loaded already serves the
    // system's name too: the loader hands out the loaded one.)
    QString libraryFile;
    const ClientLibrary& lib = LoadClientLibrary(vendorLib_, libraryFile);
    auto session = std::make_unique<Session>();
    session->lib = &lib;
    // Set before the attach because the codec also decodes the error text of a failed attach.
    session->codec = Codec(ParamValue(QStringLiteral("ServerCharSet")));
    bool dialectOk = false;
    const int dialect = ParamValue(QStringLiteral("SQLDialect")).trimmed().toInt(&dialectOk);
    // Only 1 to 3 are accepted; "SQLDialect=5", text or a missing entry gives 3.
    session->dialect = static_cast<unsigned short>(dialectOk && dialect >= 1 && dialect <= 3 ? dialect : 3);

    // The parameter block is a version byte followed by entries of tag, length and value.
    QByteArray dpb;
    dpb.append(static_cast<char>(isc_dpb_version1));
    const auto add = [&](char tag, const QByteArray& value) {
        // The length takes one byte, so a longer value would be cut to a wrong length and the
        // entries after it misread.
        if (value.size() > 255) Fail(QStringLiteral("Parâmetro de conexão longo demais"));
        dpb.append(tag);
        dpb.append(static_cast<char>(value.size()));
        dpb.append(value);
    };
    const QString user = ParamValue(QStringLiteral("User_Name"));
    const QString password = ParamValue(QStringLiteral("Password"));
    const QString charset = ParamValue(QStringLiteral("ServerCharSet")).trimmed();
    if (!user.isEmpty()) add(isc_dpb_user_name, user.toUtf8());
    if (!password.isEmpty()) add(isc_dpb_password, password.toUtf8());
    if (!charset.isEmpty()) add(isc_dpb_lc_ctype, charset.toUtf8());
    // Numbers go into the block lowest byte first, whatever the machine's own order: 300 becomes
    // 2C 01 00 00.
    const auto littleEndian = [](std::int32_t v) {
        QByteArray le(4, '\0');
        for (int k = 0; k < 4; ++k) le[k] = static_cast<char>((v >> (8 * k)) & 0xFF);
        return le;
    };
    add(isc_dpb_sql_dialect, littleEndian(session->dialect));
    // Zero or less leaves the entry out, so the client library's own limit applies.
    if (connectTimeout_ > 0) add(isc_dpb_connect_timeout, littleEndian(connectTimeout_));

    const QByteArray database = ParamValue(QStringLiteral("Database")).toUtf8();
    // Checked here so that an empty name gives a clear message instead of an attach error.
    if (database.trimmed().isEmpty()) Fail(QStringLiteral("Nenhum banco de dados nos parâmetros da conexão"));
    ISC_STATUS_ARRAY st{};
    lib.isc_attach_database(st, 0, database.constData(), &session->db, static_cast<short>(dpb.size()),
                            dpb.constData());
    // The local session is freed by this throw; nothing is detached because no attachment was
    // made.
    if (Failed(st)) Fail(StatusText(lib, st, session->codec));

    loadedLibrary_ = libraryFile;
    session->lockTimeout = lockTimeout_;
    session->silenceTimeout = silenceTimeout_;
    // Stored before the handler runs, so AfterConnect finds the connection open and can run
    // statements.
    session_ = std::move(session);
    if (AfterConnect) AfterConnect(this);
}

// Kept for later openings and also passed to the session that is open now.
void SqlConnection::SetLockTimeout(int seconds) {
    lockTimeout_ = seconds;
    if (session_) session_->lockTimeout = seconds;
}

// False on a closed connection, because the flag belongs to the session and goes with it.
bool SqlConnection::Abandoned() const { return session_ && session_->abandoned; }

void SqlConnection::SetSilenceTimeout(int seconds) {
    silenceTimeout_ = seconds;
    if (session_) session_->silenceTimeout = seconds;
}

// On a closed connection this returns before the handler, so AfterDisconnect runs once per
// opening.
void SqlConnection::Close() {
    if (!session_) return;
    ISC_STATUS_ARRAY st{};
    session_->lib->isc_detach_database(st, &session_->db);  // a lost attachment is gone anyway
    // Dropped before the handler runs, which therefore sees Connected() as false and may open the
    // connection again.
    session_.reset();
    // Lets the next LoadParamsFromIniFile read the file again.
    paramsLoaded_ = false;
    if (AfterDisconnect) AfterDisconnect(this);
}

// Returns the count from RunStatement and opens the connection if needed. Rows are asked for only
// when the caller passes a result.
int SqlConnection::Execute(const QString& sql, const SqlParams* params, std::unique_ptr<SqlDataSet>* result) {
    // Emptied first, so a statement that throws or yields no rows does not leave an earlier data
    // set behind.
    if (result) result->reset();
    if (!session_) Open();
    std::vector<SqlDataSet::Column> columns;
    std::vector<std::vector<QVariant>> rows;
    bool yielded = false;
    const int count = ClosingWhenAbandoned([&] {
        return RunStatement(*session_, &session_->db, sql, params, result != nullptr, &columns, &rows, &yielded);
    });
    if (result && yielded) {
        auto dataSet = std::make_unique<SqlDataSet>();
        dataSet->SetConnection(this);
        dataSet->Assign(std::move(columns), std::move(rows));
        *result = std::move(dataSet);
    }
    return count;
}

std::vector<QVariant> SqlConnection::QueryStreamingBlob(const QString& sql, const SqlParams* params,
                                                        const QString& blobColumn, const BlobSink& sink,
                                                        std::vector<SqlDataSet::Column>* columns) {
    if (!session_) Open();
    std::vector<std::vector<QVariant>> rows;
    // The sink gets the named column of the first row while the statement runs; in the returned
    // values that column reads as NULL.
    const BlobStream stream{blobColumn, sink};
    ClosingWhenAbandoned([&] { return RunStatement(*session_, &session_->db, sql, params, true, columns, &rows, nullptr, &stream); });
    // No row gives an empty vector; rows after the first are dropped.
    return rows.empty() ? std::vector<QVariant>() : rows.front();
}

void SqlConnection::Query(const QString& sql, const SqlParams* params, std::vector<SqlDataSet::Column>& columns,
                          std::vector<std::vector<QVariant>>& rows) {
    if (!session_) Open();
    ClosingWhenAbandoned([&] { return RunStatement(*session_, &session_->db, sql, params, true, &columns, &rows, nullptr); });
}

}  // namespace kw::platform::sql
