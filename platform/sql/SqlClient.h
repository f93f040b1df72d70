#pragma once
// Inside the database access (not for use outside platform/sql): the
// Firebird client library loaded at run time, the text codec of a
// connection's character set, status vectors, and the attachment that an
// open connection holds.

#include "platform/errors/Errors.h"
#include "platform/sql/Sql.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <ibase.h>

namespace kw::platform::sql {

namespace detail {

[[noreturn]] inline void Fail(const QString& message) { throw kw::EDatabaseError(message); }

// --- Client library ---------------------------------------------------------

#define KW_FB_FUNCTIONS(X)            \
    X(isc_attach_database)            \
    X(isc_detach_database)            \
    X(isc_start_transaction)          \
    X(isc_commit_transaction)         \
    X(isc_rollback_transaction)       \
    X(isc_dsql_allocate_statement)    \
    X(isc_dsql_prepare)               \
    X(isc_dsql_describe)              \
    X(isc_dsql_describe_bind)         \
    X(isc_dsql_execute)               \
    X(isc_dsql_execute2)              \
    X(isc_dsql_fetch)                 \
    X(isc_dsql_free_statement)        \
    X(isc_dsql_sql_info)              \
    X(isc_create_blob2)               \
    X(isc_put_segment)                \
    X(isc_open_blob2)                 \
    X(isc_get_segment)                \
    X(isc_close_blob)                 \
    X(fb_cancel_operation)            \
    X(fb_interpret)

struct ClientLibrary {
    QString file;
#define KW_FB_POINTER(name) decltype(&::name) name = nullptr;
    KW_FB_FUNCTIONS(KW_FB_POINTER)
#undef KW_FB_POINTER
};

QString& FallbackLibrary();

// Loads the client library: the file VendorLib names, or the system's when
// that file does not exist. A library stays loaded for the rest of the
// process (unloading the client library while its threads run is unsafe).
const ClientLibrary& LoadClientLibrary(const QString& vendorLib, QString& used);

// --- Character sets ---------------------------------------------------------

// Windows-1252 code points of the bytes 0x80..0x9F (the rest is Latin-1).
inline constexpr char16_t kWin1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

class Codec {
public:
    enum class Kind { Utf8, Latin1, Win1252, Auto };

    explicit Codec(const QString& charset = QString()) {
        const QString cs = charset.trimmed().toUpper();
        if (cs == QLatin1String("UTF8") || cs == QLatin1String("UNICODE_FSS")) kind_ = Kind::Utf8;
        else if (cs == QLatin1String("ISO8859_1")) kind_ = Kind::Latin1;
        else if (cs == QLatin1String("WIN1252")) kind_ = Kind::Win1252;
        else kind_ = Kind::Auto;
    }

    QByteArray Encode(const QString& text) const {
        switch (kind_) {
            case Kind::Latin1:
                return text.toLatin1();
            case Kind::Win1252: {
                QByteArray out;
                out.reserve(text.size());
                for (QChar c : text) {
                    const char16_t u = c.unicode();
                    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
                        out.append(static_cast<char>(u));
                        continue;
                    }
                    char b = '?';
                    for (int i = 0; i < 32; ++i)
                        if (kWin1252High[i] == u) b = static_cast<char>(0x80 + i);
                    out.append(b);
                }
                return out;
            }
            case Kind::Utf8:
            case Kind::Auto:
                break;
        }
        return text.toUtf8();
    }

    QString Decode(const char* data, std::size_t size) const {
        const QByteArrayView bytes(data, static_cast<qsizetype>(size));
        switch (kind_) {
            case Kind::Utf8:
                return QString::fromUtf8(bytes);
            case Kind::Latin1:
                return QString::fromLatin1(bytes);
            case Kind::Win1252:
                return FromWin1252(bytes);
            case Kind::Auto:
                // Without a connection character set the server hands over the
                // bytes as stored: UTF-8 when they are, Windows-1252 otherwise.
                if (IsUtf8(bytes)) return QString::fromUtf8(bytes);
                return FromWin1252(bytes);
        }
        return QString();
    }

private:
    static QString FromWin1252(QByteArrayView bytes) {
        QString out;
        out.reserve(bytes.size());
        for (char ch : bytes) {
            const auto b = static_cast<unsigned char>(ch);
            out.append(QChar(b >= 0x80 && b < 0xA0 ? kWin1252High[b - 0x80] : char16_t(b)));
        }
        return out;
    }

    static bool IsUtf8(QByteArrayView bytes) {
        qsizetype i = 0;
        const qsizetype n = bytes.size();
        while (i < n) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            int follow = 0;
            if (b < 0x80) follow = 0;
            else if ((b & 0xE0) == 0xC0 && b >= 0xC2) follow = 1;
            else if ((b & 0xF0) == 0xE0) follow = 2;
            else if ((b & 0xF8) == 0xF0 && b <= 0xF4) follow = 3;
            else return false;
            for (int k = 1; k <= follow; ++k) {
                if (i + k >= n) return false;
                if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
            }
            i += follow + 1;
        }
        return true;
    }

    Kind kind_ = Kind::Auto;
};

// --- Status vectors ---------------------------------------------------------

// The status vector's text, as the client library words it, one line each.
QString StatusText(const ClientLibrary& lib, const ISC_STATUS* status, const Codec& codec);

inline bool Failed(const ISC_STATUS* status) { return status[0] == 1 && status[1] != 0; }

// Runs one SQL text with its input parameters in a transaction of its own
// (committed on success, rolled back on error); see SqlConnection::Execute.
// With `stream`, the blob column it names is handed to its sink for the
// first row and reads as NULL in every row.
struct BlobStream {
    QString column;
    BlobSink sink;
};
int RunStatement(const SqlConnection::Session& session, isc_db_handle* db, const QString& sql,
                 const SqlParams* params, bool wantRows, std::vector<SqlDataSet::Column>* columns,
                 std::vector<std::vector<QVariant>>* rows, bool* yieldedRows, const BlobStream* stream = nullptr);

}  // namespace detail

// --- Session: one attachment ------------------------------------------------

struct SqlConnection::Session {
    const detail::ClientLibrary* lib = nullptr;
    isc_db_handle db = 0;
    unsigned short dialect = 3;
    int lockTimeout = 0;     // seconds; 0: wait for the other transaction's end
    int silenceTimeout = 0;  // seconds; 0: wait as long as the client library does
    detail::Codec codec;
    // While a statement runs: when a reply last came (steady clock, ms), and
    // whether the attachment was given up because none came.
    mutable std::atomic<std::int64_t> lastReply{0};
    mutable std::atomic<bool> abandoned{false};

    // A reply came: the server is not silent.
    void Replied() const;

    [[noreturn]] void Raise(const ISC_STATUS* status) const { detail::Fail(detail::StatusText(*lib, status, codec)); }

    void Check(const ISC_STATUS* status) const {
        if (detail::Failed(status)) Raise(status);
    }
    QByteArray ReadBlob(isc_tr_handle& tr, ISC_QUAD id) const;
    // Hands the blob to the sink segment by segment, never holding it whole.
    void ReadBlob(isc_tr_handle& tr, ISC_QUAD id, const BlobSink& sink) const;
    ISC_QUAD WriteBlob(isc_tr_handle& tr, const QByteArray& bytes) const;
};

}  // namespace kw::platform::sql
