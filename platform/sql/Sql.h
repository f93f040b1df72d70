#pragma once
// Database access over the Firebird client C API: a connection, a simple data
// set that holds the rows of one query, and parameterised statements.
//
// The client library is loaded at run time from the file the connection's
// VendorLib names; when VendorLib is empty or its file does not exist, the
// system's own Firebird client library is used. The connection logs in with the "User_Name" and
// "Password" lines of its parameters, takes "ServerCharSet" as the connection
// character set and "SQLDialect" (default 3), and opens the database that
// "Database" names ("host/port:path", "host:path" or a local path).
//
// Every statement and every data-set query runs in a read-committed
// transaction of its own, committed on success and rolled back on error.
// Failures raise kw::EDatabaseError carrying Firebird's own message text (the
// lines of the status vector joined by line feeds).
//
// Two data-set models, for two kinds of callers:
// - SqlDataSet (here) is the small forward-reading result of one query that
//   the program's own code reads: the customer identity, the version
//   registry. It has no fields of its own beyond the query's columns, no
//   edit states and no observers. New code that only reads rows uses it.
// - data::DataSet (platform/data), with SqlQuery (SqlQuery.h) as its
//   database-fed member, is the model the data-aware controls bind to through
//   a DataSource: cursor, browse/edit/insert states and change notification.
//   New code that shows rows in controls uses SqlQuery.
// Both exist because the controls need the observable cursor and the program's
// own lookups need none of it.
//
// The implementation: SqlClient.h/.cpp (the client library, the character-set
// codec, status vectors, the attachment), SqlStatement.cpp (statements,
// parameter markers and values), SqlParamsAndFields.cpp (SqlParam and
// SqlField), SqlDataSet.cpp and SqlConnection.cpp.

#include "platform/errors/Errors.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;

namespace kw::platform::sql {

class SqlConnection;
class SqlDataSet;

enum class FieldType { Unknown, String, Integer, Blob, Float, Date, Time, DateTime, Boolean };

// Receives a blob piece by piece.
using BlobSink = std::function<void(const char* data, std::size_t size)>;
enum class ParamType { Input };

// --- Parameters -------------------------------------------------------------

// One input parameter. It starts as NULL; setting a value makes it non-NULL.
// Parameters are bound by name to ":NAME" markers of the SQL text (names
// compare without regard to case), or by position to "?" markers.
class SqlParam {
public:
    SqlParam(const QString& name, FieldType dataType, ParamType paramType = ParamType::Input);

    const QString& Name() const { return name_; }
    FieldType DataType() const { return dataType_; }
    ParamType ParamKind() const { return paramType_; }
    bool IsNull() const { return null_; }
    void Clear();  // back to NULL

    void SetAsString(const QString& value);
    void SetAsInteger(std::int32_t value);
    void SetAsBlob(const QByteArray& bytes);
    // Reads the stream from its current position to its end into a blob value.
    void LoadFromStream(QIODevice& stream);

    QString AsString() const;
    std::int32_t AsInteger() const;  // raises EConvertError for text that is no integer
    QByteArray AsBlob() const;

private:
    QString name_;
    FieldType dataType_;
    ParamType paramType_;
    bool null_ = true;
    FieldType stored_ = FieldType::Unknown;  // kind of the value last set
    QString text_;
    std::int32_t integer_ = 0;
    QByteArray bytes_;
};

class SqlParams {
public:
    SqlParam& CreateParam(FieldType dataType, const QString& name, ParamType paramType = ParamType::Input);
    int Count() const { return static_cast<int>(items_.size()); }
    SqlParam& operator[](int index) { return items_.at(static_cast<std::size_t>(index)); }
    const SqlParam& operator[](int index) const { return items_.at(static_cast<std::size_t>(index)); }
    SqlParam* FindParam(const QString& name);
    const SqlParam* FindParam(const QString& name) const;
    SqlParam& ParamByName(const QString& name);  // raises EDatabaseError when absent
    void Clear() { items_.clear(); }

private:
    std::vector<SqlParam> items_;
};

// --- Fields -----------------------------------------------------------------

// The value of one column in the current row (a copy; blobs share their bytes).
class SqlField {
public:
    SqlField() = default;
    SqlField(const QString& name, FieldType type, const QVariant& value);

    const QString& FieldName() const { return name_; }
    FieldType DataType() const { return type_; }
    bool IsNull() const { return value_.isNull(); }
    bool IsBlob() const { return type_ == FieldType::Blob; }
    const QVariant& Value() const { return value_; }

    QString AsString() const;        // NULL gives ""
    std::int32_t AsInteger() const;  // NULL gives 0; text that is no integer raises EConvertError
    QByteArray AsBytes() const;      // blobs as stored; other values as their text in UTF-8

private:
    QString name_;
    FieldType type_ = FieldType::Unknown;
    QVariant value_;
};

// --- Data set ---------------------------------------------------------------

// Runs its command text on its connection and keeps all rows in memory, so it
// stays readable after the transaction and even after the connection closed.
class SqlDataSet : public QObject {
    Q_OBJECT
public:
    explicit SqlDataSet(QObject* owner = nullptr);
    ~SqlDataSet() override;

    SqlConnection* Connection() const { return connection_; }
    void SetConnection(SqlConnection* connection) { connection_ = connection; }
    const QString& CommandText() const { return commandText_; }
    void SetCommandText(const QString& text);  // closes an open data set
    // Kept as a setting; blobs are always read whole.
    int MaxBlobSize() const { return maxBlobSize_; }
    void SetMaxBlobSize(int size) { maxBlobSize_ = size; }
    // Parameters for "?"/":NAME" markers in the command text.
    SqlParams& Params() { return params_; }

    // Opens the connection when it is closed, runs the command text and keeps
    // its rows; the current row is the first. Raises EDatabaseError.
    void Open();
    void Close();
    bool Active() const { return active_; }
    void SetActive(bool active) { active ? Open() : Close(); }

    bool IsEmpty() const { return rows_.empty(); }
    int RecordCount() const { return static_cast<int>(rows_.size()); }
    void First() { current_ = 0; }
    void Next();
    bool Eof() const { return current_ >= rows_.size(); }
    bool Bof() const { return current_ == 0; }

    int FieldCount() const { return static_cast<int>(columns_.size()); }
    // Columns of the current row. Raise EDatabaseError when the data set is
    // closed, the index or name is unknown, or there is no current row.
    SqlField Fields(int index) const;
    SqlField FieldByName(const QString& name) const;
    bool FindField(const QString& name) const;
    // A read stream over a blob (or any) column of the current row, opened
    // for reading at its start.
    std::unique_ptr<QIODevice> CreateBlobStream(const QString& fieldName) const;
    std::unique_ptr<QIODevice> CreateBlobStream(int index) const;

    // Used by the connection to hand over the rows of a statement.
    struct Column {
        QString name;
        FieldType type = FieldType::Unknown;
    };
    void Assign(std::vector<Column> columns, std::vector<std::vector<QVariant>> rows);

private:
    int ColumnIndex(const QString& name) const;
    void CheckRow() const;

    QPointer<SqlConnection> connection_;
    QString commandText_;
    int maxBlobSize_ = -1;
    SqlParams params_;
    bool active_ = false;
    std::vector<Column> columns_;
    std::vector<std::vector<QVariant>> rows_;
    std::size_t current_ = 0;
};

// --- Connection -------------------------------------------------------------

class SqlConnection : public QObject {
    Q_OBJECT
public:
    enum TableScopeFlag : unsigned { tsSynonym = 1, tsSysTable = 2, tsTable = 4, tsView = 8 };

    explicit SqlConnection(QObject* owner = nullptr);
    ~SqlConnection() override;

    // Settings.
    const QString& ConnectionName() const { return connectionName_; }
    void SetConnectionName(const QString& name) { connectionName_ = name; }
    // Only the Firebird driver exists ("Firebird", any letter case).
    const QString& DriverName() const { return driverName_; }
    void SetDriverName(const QString& name) { driverName_ = name; }
    // Kept as settings: the client API is called directly, no driver library is loaded.
    const QString& GetDriverFunc() const { return getDriverFunc_; }
    void SetGetDriverFunc(const QString& name) { getDriverFunc_ = name; }
    const QString& LibraryName() const { return libraryName_; }
    void SetLibraryName(const QString& name) { libraryName_ = name; }
    // The Firebird client library file to load; a name without a folder
    // means the executable's folder; empty: the system's library.
    const QString& VendorLib() const { return vendorLib_; }
    void SetVendorLib(const QString& name) { vendorLib_ = name; }
    // There is no login dialog; kept as a setting.
    bool LoginPrompt() const { return loginPrompt_; }
    void SetLoginPrompt(bool value) { loginPrompt_ = value; }
    // There is no connection registry; kept as a setting.
    bool LoadParamsOnConnect() const { return loadParamsOnConnect_; }
    void SetLoadParamsOnConnect(bool value) { loadParamsOnConnect_ = value; }
    unsigned TableScope() const { return tableScope_; }
    void SetTableScope(unsigned scope) { tableScope_ = scope; }
    // The longest wait, in seconds, for the server to accept the attachment;
    // without it an address that drops packets holds an opening for minutes.
    // 0 leaves the client library's own wait.
    int ConnectTimeout() const { return connectTimeout_; }
    void SetConnectTimeout(int seconds) { connectTimeout_ = seconds; }
    // The longest wait, in seconds, of a statement for a row that another
    // transaction has changed and not yet ended (the server's lock timeout);
    // the statement then fails with the server's message. 0 waits as long as
    // the other transaction lasts. Taken by the statements that start after
    // it is set.
    int LockTimeout() const { return lockTimeout_; }
    void SetLockTimeout(int seconds);
    // The longest time, in seconds, the server may stay silent while a
    // statement runs (no reply, no row, no blob segment); the attachment is
    // then closed on this side, the statement fails with a message that says
    // so and the connection is closed. 0 waits as long as the client library
    // does. Taken by the statements that start after it is set.
    int SilenceTimeout() const { return silenceTimeout_; }
    void SetSilenceTimeout(int seconds);

    // "Name=Value" lines.
    QStringList& Params() { return params_; }
    const QStringList& Params() const { return params_; }
    void SetParams(const QStringList& lines) { params_ = lines; }
    // The value of the first line whose name matches without regard to case; empty when none.
    QString ParamValue(const QString& name) const;
    // Replaces that line's value, or appends a line.
    void SetParamValue(const QString& name, const QString& value);

    // Unless the parameters were loaded since the connection was last closed,
    // replaces the whole list with the key=value lines of the section named by
    // ConnectionName in that INI file (empty when the section is absent).
    // Raises EDatabaseError when the file does not exist.
    void LoadParamsFromIniFile(const QString& fileName);

    // Fired at every opening, before the server is contacted; the opening
    // then goes on with the settings as they stand.
    std::function<void(QObject* Sender)> BeforeConnect;
    std::function<void(QObject* Sender)> AfterConnect;
    std::function<void(QObject* Sender)> AfterDisconnect;

    // Opening and closing. Open raises EDatabaseError; closing a closed
    // connection does nothing.
    void Open();
    void Close();
    bool Connected() const;
    void SetConnected(bool connected) { connected ? Open() : Close(); }

    // Runs one SQL text with its input parameters (may be null) in a
    // transaction of its own. When `result` is given, it receives the rows as
    // an open data set when the statement yields rows, nullptr otherwise.
    // Gives the number of rows the statement affected (or fetched). A closed
    // connection is opened first. Raises EDatabaseError.
    int Execute(const QString& sql, const SqlParams* params, std::unique_ptr<SqlDataSet>* result = nullptr);

    // Runs a query and hands the blob column `blobColumn` of its first row to
    // `sink` segment by segment as the server sends it, never holding it whole
    // (a large stored file goes straight to disk). Gives the first row, in
    // which that column reads as NULL; empty when the query yields no row.
    // The sink may raise to stop the reading. Raises EDatabaseError.
    std::vector<QVariant> QueryStreamingBlob(const QString& sql, const SqlParams* params, const QString& blobColumn,
                                             const BlobSink& sink,
                                             std::vector<SqlDataSet::Column>* columns = nullptr);

    // Runs a query for a data set: its columns and all its rows.
    void Query(const QString& sql, const SqlParams* params, std::vector<SqlDataSet::Column>& columns,
               std::vector<std::vector<QVariant>>& rows);

    // The client library loaded when VendorLib's file is missing (by default
    // the system's "libfbclient.so.2").
    static QString FallbackClientLibrary();
    static void SetFallbackClientLibrary(const QString& name);

    // The file the last successful opening loaded the client library from.
    const QString& LoadedClientLibrary() const { return loadedLibrary_; }

    // The attachment behind an open connection (defined with the implementation).
    struct Session;

private:
    // Runs a statement; when it failed because the server stayed silent, the
    // attachment is gone and the connection is closed before the error goes on.
    template <class Run>
    auto ClosingWhenAbandoned(Run run) -> decltype(run()) {
        try {
            return run();
        } catch (...) {
            if (Abandoned()) Close();
            throw;
        }
    }
    bool Abandoned() const;

    QString connectionName_;
    QString driverName_;
    QString getDriverFunc_;
    QString libraryName_;
    QString vendorLib_;
    bool loginPrompt_ = true;
    bool loadParamsOnConnect_ = false;
    unsigned tableScope_ = tsTable | tsView;
    int connectTimeout_ = 15;
    int lockTimeout_ = 15;
    int silenceTimeout_ = 60;
    QStringList params_;
    bool paramsLoaded_ = false;
    QString loadedLibrary_;
    std::unique_ptr<Session> session_;
};

// Firebird's client keeps lock files in a folder of its own (/tmp/firebird
// unless FIREBIRD_LOCK names another). On a machine that runs the Firebird
// server that folder belongs to the server's group (0770), and the client of
// a user outside that group cannot open a database ("operating system
// directive access failed"). When that folder exists and this user may not
// use it, and FIREBIRD_LOCK is not set, this sets FIREBIRD_LOCK to a folder
// of the user's own: $XDG_RUNTIME_DIR/kwentra/firebird, else
// /tmp/kwentra-firebird-<uid> (made 0700; one that is not the user's alone is
// not taken). Takes effect only before the client library is loaded: the
// program calls it at its start, while no other thread runs; the first
// loading of the library calls it too. Gives the folder it set, empty when
// none was needed or none could be had; later calls give the same.
QString PrepareClientLockFolder();

}  // namespace kw::platform::sql
