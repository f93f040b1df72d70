/*
 * Runs SQL on a Firebird server through its C client library, which is loaded at run time instead
 * of being linked. SqlConnection::Open attaches and keeps a Session; Execute and Query open it on
 * demand and lend it to a Statement, which in one transaction prepares, binds, executes, reads the
 * whole result into memory and commits. SqlDataSet therefore walks rows that depend on no cursor
 * or transaction. A server error becomes an exception with the text of the status vector, and the
 * Statement's destructor then rolls back. The loaded libraries and the fallback name are shared by
 * the connections of the process.
 */
#include "platform/sql/Sql.h"

#include "platform/fs/FileSystem.h"
#include "platform/inifile/IniFile.h"

#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QTime>
#include <ibase.h>

#include <dlfcn.h>

#include <cstddef>
#include <cstring>
#include <map>

namespace kw::platform::sql {

namespace {

// Never returns, so a function such as ParamByName can end with it and needs no return value after
// it.
[[noreturn]] void Fail(const QString& message) { throw kw::EDatabaseError(message); }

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
    X(fb_interpret)

// The macro list is expanded twice: here into one typed pointer per function, and in
// LoadClientLibrary into one dlsym per function. A function added to the list is thus declared and
// resolved together, with its signature taken from ibase.h.
struct ClientLibrary {
    QString file;
#define KW_FB_POINTER(name) decltype(&::name) name = nullptr;
    KW_FB_FUNCTIONS(KW_FB_POINTER)
#undef KW_FB_POINTER
};

// Gives a reference to a static, which SetFallbackClientLibrary overwrites. A new name matters
// only to loads that come after it.
QString& FallbackLibrary() {
    static QString name = QStringLiteral("libfbclient.so.2");
    return name;
}

// Loads the client library: the file VendorLib names, or the system's when
// that file does not exist. A library stays loaded for the rest of the
// process (unloading the client library while its threads run is unsafe).
const ClientLibrary& LoadClientLibrary(const QString& vendorLib, QString& used) {
    // Keyed by the handle, because dlopen gives the same handle for a library that is loaded
    // already: its functions are resolved once. Entries are never erased, so the references given
    // out stay valid.
    static std::map<void*, std::unique_ptr<ClientLibrary>> loaded;

    // A name without a folder is looked for beside the executable, never in
    // the working folder (which another program chooses).
    QString file = vendorLib.trimmed();
    // A path such as "lib/libfbclient.so" counts as relative as well and is resolved against the
    // executable's folder.
    if (!file.isEmpty() && QFileInfo(file).isRelative()) file = QDir(kw::platform::fs::ExecutableDir()).filePath(file);
    const bool fallback = file.isEmpty() || !kw::platform::fs::FileExists(file);
    // The fallback name goes to dlopen unchanged, so that a bare soname is searched for in the
    // loader's own paths.
    if (fallback) file = FallbackLibrary();
    else file = QFileInfo(file).absoluteFilePath();
    used = file;

    // RTLD_NOW makes a library with missing dependencies fail here and not at some later call.
    // RTLD_LOCAL keeps its symbols out of other libraries, so that two different client libraries
    // can be loaded side by side.
    void* handle = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const QString why = QString::fromLocal8Bit(::dlerror());
        // Names both files when a configured library was missing, since the loader's message
        // speaks only of the fallback.
        if (fallback && !vendorLib.trimmed().isEmpty())
            Fail(QStringLiteral("The Firebird client library \"%1\" does not exist and the system's client library "
                                "\"%2\" cannot be loaded: %3")
                     .arg(vendorLib, file, why));
        Fail(QStringLiteral("Unable to load the Firebird client library \"%1\": %2").arg(file, why));
    }
    auto& slot = loaded[handle];
    // The slot is filled only once all functions are resolved. When one is missing, Fail leaves
    // the slot empty, and the next call for the same library resolves again from the start.
    if (!slot) {
        auto lib = std::make_unique<ClientLibrary>();
        lib->file = file;
#define KW_FB_RESOLVE(name)                                                                                   \
    lib->name = reinterpret_cast<decltype(lib->name)>(::dlsym(handle, #name));                               \
    if (!lib->name)                                                                                           \
        Fail(QStringLiteral("\"%1\" is not a Firebird client library: it lacks %2").arg(file, QLatin1String(#name)));
        KW_FB_FUNCTIONS(KW_FB_RESOLVE)
#undef KW_FB_RESOLVE
        slot = std::move(lib);
    }
    return *slot;
}

// --- Character sets ---------------------------------------------------------

// Windows-1252 code points of the bytes 0x80..0x9F (the rest is Latin-1).
constexpr char16_t kWin1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Translates between QString and the bytes of the connection's character set. Auto stands for a
// missing or unlisted name and is not symmetrical: it encodes as UTF-8, but decodes by looking at
// the bytes.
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
                    // In these two ranges the byte equals the code point: U+00E9 becomes 0xE9.
                    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
                        out.append(static_cast<char>(u));
                        continue;
                    }
                    // The other code points are searched for in the table: U+20AC is at index 0
                    // and becomes 0x80. One that is not found becomes "?", and a character outside
                    // the 16-bit range, held as two surrogates, becomes two of them.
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

    // Size alone bounds the read; the data needs no closing zero byte, and column buffers have
    // none.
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
    // Cannot fail: each byte gives exactly one character. The cast to unsigned char matters where
    // char is signed, because bytes from 0x80 up would be negative there and miss the range test.
    static QString FromWin1252(QByteArrayView bytes) {
        QString out;
        out.reserve(bytes.size());
        for (char ch : bytes) {
            const auto b = static_cast<unsigned char>(ch);
            out.append(QChar(b >= 0x80 && b < 0xA0 ? kWin1252High[b - 0x80] : char16_t(b)));
        }
        return out;
    }

    // Decides how Auto decodes. A lead byte tells how many continuation bytes (10xxxxxx) must
    // follow; a missing or wrong one means the value is not UTF-8. The bytes C3 A9 pass; a lone E9
    // asks for two more, finds the end and fails. Plain ASCII and an empty value pass.
    static bool IsUtf8(QByteArrayView bytes) {
        qsizetype i = 0;
        const qsizetype n = bytes.size();
        while (i < n) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            // C0 and C1 could only begin overlong forms, and bytes above F4 would lead past
            // U+10FFFF, hence the two extra limits.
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

QString StatusText(const ClientLibrary& lib, const ISC_STATUS* status, const Codec& codec) {
    // Each call of fb_interpret gives one message and moves p on through the vector, so that a
    // chain of errors becomes several lines. The vector itself is not changed.
    QStringList lines;
    char buffer[1024];
    const ISC_STATUS* p = status;
    while (lib.fb_interpret(buffer, sizeof buffer, &p) > 0) {
        lines << codec.Decode(buffer, std::strlen(buffer));
        // Bounds the loop: it ends after 51 messages even if the vector seems to go on.
        if (lines.size() > 50) break;
    }
    if (lines.isEmpty()) lines << QStringLiteral("Firebird error %1").arg(status[1]);
    return lines.join(u'\n');
}

// An error has 1 in the first place and a code other than zero in the second. A vector with
// warnings only has the code zero and passes as success.
bool Failed(const ISC_STATUS* status) { return status[0] == 1 && status[1] != 0; }

// --- SQL descriptor areas ---------------------------------------------------

class Sqlda {
public:
    // Owns a descriptor area with room for n variables. Resize discards the contents and makes
    // earlier pointers from get() stale, so the describe call has to be repeated after it.
    explicit Sqlda(int n = 1) { Resize(n); }
    void Resize(int n) {
        // XSQLDA contains one variable already, so there is no smaller area than that for one.
        if (n < 1) n = 1;
        const std::size_t bytes = XSQLDA_LENGTH(n);
        // Whole units of max_align_t give the area the alignment its pointers need. The size is
        // rounded up: with units of 32 bytes, 100 bytes take (100 + 31) / 32 = 4 units.
        memory_.assign((bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t), std::max_align_t{});
        da_ = reinterpret_cast<XSQLDA*>(memory_.data());
        da_->version = SQLDA_VERSION1;
        // sqln tells the client how many variables fit; sqld comes back with how many there are.
        // When sqld is larger, the descriptions did not fit and Run asks again with more room.
        da_->sqln = static_cast<ISC_SHORT>(n);
        da_->sqld = 0;
    }
    XSQLDA* get() { return da_; }
    XSQLDA* operator->() { return da_; }

private:
    std::vector<std::max_align_t> memory_;
    XSQLDA* da_ = nullptr;
};

// Buffers behind the variables of one descriptor area.
struct Buffers {
    // The descriptor area points into these vectors, so they must live until the client's last use
    // of it. Code that replaces the bytes of one entry, as SetText and SetBlob do, must set
    // sqldata again.
    std::vector<std::vector<char>> data;
    std::vector<short> indicators;

    void Allocate(XSQLDA* da) {
        data.assign(static_cast<std::size_t>(da->sqld), {});
        indicators.assign(static_cast<std::size_t>(da->sqld), 0);
        for (int i = 0; i < da->sqld; ++i) {
            XSQLVAR& v = da->sqlvar[i];
            // The value of a VARCHAR begins with its length in 2 bytes, so one described with 10
            // bytes needs 12. The low bit of sqltype only tells that the variable may be null and
            // is masked off for comparisons.
            std::size_t size = static_cast<std::size_t>(v.sqllen) + ((v.sqltype & ~1) == SQL_VARYING ? 2 : 0);
            // Eight bytes hold the largest fixed-size values that Value reads, such as a 64-bit
            // integer, a timestamp or a blob id.
            if (size < 8) size = 8;
            data[static_cast<std::size_t>(i)].assign(size, 0);
            v.sqldata = data[static_cast<std::size_t>(i)].data();
            v.sqlind = &indicators[static_cast<std::size_t>(i)];
        }
    }
};

// --- Markers of the SQL text ------------------------------------------------

// Replaces ":NAME" markers outside quotes and comments by "?", and gives the
// names of all markers in order (an empty name for a "?").
QString ConvertMarkers(const QString& sql, QStringList& names) {
    // Walks the text once and copies what is no marker. "A = :ID AND B = ?" becomes "A = ? AND B =
    // ?" with the names "ID" and "". A name used twice is listed twice, because the server counts
    // two parameters.
    QString out;
    out.reserve(sql.size());
    const qsizetype n = sql.size();
    qsizetype i = 0;
    auto identStart = [](QChar c) { return c.isLetter() || c == u'_'; };
    auto identPart = [](QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; };
    while (i < n) {
        const QChar c = sql.at(i);
        // A doubled quote needs no case of its own: in 'it''s :x' the first piece ends at the
        // second quote and the next piece starts at the third, so the colon stays inside quotes.
        // An unclosed quote takes the rest of the text.
        if (c == u'\'' || c == u'"') {
            const qsizetype start = i++;
            while (i < n && sql.at(i) != c) ++i;
            if (i < n) ++i;
            out += sql.mid(start, i - start);
        } else if (c == u'-' && i + 1 < n && sql.at(i + 1) == u'-') {
            const qsizetype start = i;
            while (i < n && sql.at(i) != u'\n') ++i;
            out += sql.mid(start, i - start);
        } else if (c == u'/' && i + 1 < n && sql.at(i + 1) == u'*') {
            const qsizetype start = i;
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            // An unclosed comment takes the rest of the text, and the server judges it.
            i = end < 0 ? n : end + 2;
            out += sql.mid(start, i - start);
        } else if (c == u'?') {
            names << QString();
            out += c;
            ++i;
        } else if (c == u':' && i + 1 < n && identStart(sql.at(i + 1)) && (i == 0 || !identPart(sql.at(i - 1)))) {
            // Reached only when a letter or underscore follows the colon and no identifier
            // character stands before it: "a:b" and "1:2" stay as they are. The increment skips
            // the colon, so the name is stored without it.
            const qsizetype start = ++i;
            while (i < n && identPart(sql.at(i))) ++i;
            names << sql.mid(start, i - start);
            out += u'?';
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// --- Values -----------------------------------------------------------------

std::int64_t ReadInteger(const char* p, int size) {
    // Copies with memcpy because the buffer is plain bytes and not an object of the integer type.
    // A size other than 2 or 4 is read as 8 bytes, so the caller must have a buffer that large.
    switch (size) {
        case 2: {
            std::int16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case 4: {
            std::int32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        default: {
            std::int64_t v;
            std::memcpy(&v, p, 8);
            return v;
        }
    }
}

// Day 0 is 17 November 1858, so 40587 is 1 January 1970; earlier dates have negative numbers.
QDate FirebirdDate(ISC_DATE days) { return QDate(1858, 11, 17).addDays(days); }
// Firebird counts times in tenths of a millisecond from midnight: 36000000 is 01:00. The last
// digit is cut off, as QTime goes no finer than a millisecond.
QTime FirebirdTime(ISC_TIME fractions) { return QTime(0, 0).addMSecs(static_cast<int>(fractions / 10)); }

// The scale is a power of ten: 12.34 in a NUMERIC(9,2) column arrives as 1234 with scale -2 and is
// divided by ten twice. Without a scale the value stays a 64-bit integer and keeps all its digits;
// with one it becomes a double.
QVariant Scaled(std::int64_t value, int scale) {
    if (scale == 0) return QVariant::fromValue<qlonglong>(value);
    double v = static_cast<double>(value);
    for (int s = scale; s < 0; ++s) v /= 10.0;
    for (int s = scale; s > 0; --s) v *= 10.0;
    return v;
}

// Goes by the column's description and not by a value, so a column full of nulls, or a result
// without rows, still has its types. Integers with a scale count as Float, in step with what
// Scaled gives.
FieldType TypeOf(const XSQLVAR& v) {
    switch (v.sqltype & ~1) {
        case SQL_TEXT:
        case SQL_VARYING:
            return FieldType::String;
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64:
            return v.sqlscale == 0 ? FieldType::Integer : FieldType::Float;
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return FieldType::Float;
        case SQL_TYPE_DATE:
            return FieldType::Date;
        case SQL_TYPE_TIME:
            return FieldType::Time;
        case SQL_TIMESTAMP:
            return FieldType::DateTime;
        case SQL_BLOB:
            return FieldType::Blob;
        case SQL_BOOLEAN:
            return FieldType::Boolean;
        default:
            return FieldType::Unknown;
    }
}

}  // namespace

// --- Session: one attachment ------------------------------------------------

struct SqlConnection::Session {
    // Points into the map of LoadClientLibrary, which keeps the library for the life of the
    // process; the session does not own it.
    const ClientLibrary* lib = nullptr;
    // Has to be zero before the attach, which fills it in. The transaction, statement and blob
    // handles follow the same rule.
    isc_db_handle db = 0;
    unsigned short dialect = 3;
    Codec codec;

    [[noreturn]] void Raise(const ISC_STATUS* status) const { Fail(StatusText(*lib, status, codec)); }

    // Call it straight after a client function, before the next one overwrites the same status
    // vector.
    void Check(const ISC_STATUS* status) const {
        if (Failed(status)) Raise(status);
    }

    // Needs the transaction still open, which is why Statement reads blobs while it collects the
    // rows and not after its commit.
    QByteArray ReadBlob(isc_tr_handle& tr, ISC_QUAD id) const {
        ISC_STATUS_ARRAY st{};
        isc_blob_handle blob = 0;
        lib->isc_open_blob2(st, const_cast<isc_db_handle*>(&db), &tr, &blob, &id, 0, nullptr);
        Check(st);
        QByteArray out;
        char buffer[32768];
        for (;;) {
            unsigned short got = 0;
            // Zero means that a segment ended within the buffer, isc_segment that more of the same
            // segment follows. Both deliver "got" bytes, and since the pieces are simply joined,
            // segment borders do not show in the result.
            const ISC_STATUS rc = lib->isc_get_segment(st, &blob, &got, sizeof buffer, buffer);
            if (rc == 0 || rc == isc_segment) {
                out.append(buffer, got);
                continue;
            }
            if (rc == isc_segstr_eof) break;
            // The message is taken from the vector first, and the close gets a vector of its own,
            // so that a failing close cannot replace the error that counts.
            ISC_STATUS_ARRAY ignored{};
            const QString message = StatusText(*lib, st, codec);
            lib->isc_close_blob(ignored, &blob);
            Fail(message);
        }
        lib->isc_close_blob(st, &blob);
        Check(st);
        return out;
    }

    // Writes in the statement's own transaction, so a failure later in the statement rolls the
    // blob back with it. Empty input skips the loop and gives an empty blob, which is not the same
    // as null.
    ISC_QUAD WriteBlob(isc_tr_handle& tr, const QByteArray& bytes) const {
        ISC_STATUS_ARRAY st{};
        isc_blob_handle blob = 0;
        ISC_QUAD id{};
        lib->isc_create_blob2(st, const_cast<isc_db_handle*>(&db), &tr, &blob, &id, 0, nullptr);
        Check(st);
        constexpr qsizetype kSegment = 32768;
        for (qsizetype at = 0; at < bytes.size(); at += kSegment) {
            // The length parameter is an unsigned short, so large content is cut up: 70000 bytes
            // go out as 32768, 32768 and 4464.
            const auto len = static_cast<unsigned short>(qMin(kSegment, bytes.size() - at));
            lib->isc_put_segment(st, &blob, len, bytes.constData() + at);
            if (Failed(st)) {
                const QString message = StatusText(*lib, st, codec);
                ISC_STATUS_ARRAY ignored{};
                lib->isc_close_blob(ignored, &blob);
                Fail(message);
            }
        }
        // The close completes the blob, so its failure counts, and the id is given out only after
        // it has succeeded.
        lib->isc_close_blob(st, &blob);
        Check(st);
        return id;
    }
};

namespace {

// One statement in a transaction of its own.
class Statement {
public:
    // Keeps references only, so the session must outlive it. Execute and Query make one for each
    // call, and Run is meant to be called once on it.
    Statement(const SqlConnection::Session& s, isc_db_handle* db) : s_(s), db_(db) {}

    // After a successful Run both handles are zero and nothing is left to do. After an exception
    // the statement is dropped and then the transaction rolled back. The results are not checked,
    // because a destructor that runs during an exception must not throw.
    ~Statement() {
        ISC_STATUS_ARRAY st{};
        if (stmt_) s_.lib->isc_dsql_free_statement(st, &stmt_, DSQL_drop);
        if (tr_) s_.lib->isc_rollback_transaction(st, &tr_);
    }

    // Gives the number of rows fetched for a SELECT, otherwise the records affected. A SELECT is
    // fetched to its end even when wantRows is false, for the count. With wantRows set, rows must
    // not be null; columns and yieldedRows may be.
    int Run(const QString& sql, const SqlParams* params, bool wantRows, std::vector<SqlDataSet::Column>* columns,
            std::vector<std::vector<QVariant>>* rows, bool* yieldedRows) {
        ISC_STATUS_ARRAY st{};
        // A transaction that may write, sees the latest committed version of each record, and
        // waits for a conflicting transaction instead of failing at once.
        static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                                   isc_tpb_wait};
        s_.lib->isc_start_transaction(st, &tr_, 1, db_, static_cast<short>(sizeof tpb), tpb);
        s_.Check(st);

        QStringList names;
        // The client library knows only "?", so the names stay on this side, in marker order,
        // until Bind uses them.
        const QByteArray text = s_.codec.Encode(ConvertMarkers(sql, names));
        s_.lib->isc_dsql_allocate_statement(st, db_, &stmt_);
        s_.Check(st);

        // Room for 16 columns spares most statements the second describe; a wider result is
        // described again below.
        Sqlda out(16);
        s_.lib->isc_dsql_prepare(st, &tr_, &stmt_, 0, text.constData(), s_.dialect, out.get());
        s_.Check(st);
        if (out->sqld > out->sqln) {
            out.Resize(out->sqld);
            s_.lib->isc_dsql_describe(st, &stmt_, SQLDA_VERSION1, out.get());
            s_.Check(st);
        }
        const int type = StatementType();

        // Sized by the markers found in the text. If the server counts more parameters, the area
        // grows so that Bind can report both numbers.
        Sqlda in(qMax<int>(1, static_cast<int>(names.size())));
        s_.lib->isc_dsql_describe_bind(st, &stmt_, SQLDA_VERSION1, in.get());
        s_.Check(st);
        if (in->sqld > in->sqln) {
            in.Resize(in->sqld);
            s_.lib->isc_dsql_describe_bind(st, &stmt_, SQLDA_VERSION1, in.get());
            s_.Check(st);
        }
        // Binding may create blobs on the server, so it needs the open transaction and has to come
        // before the execution.
        Bind(in.get(), names, params);

        Buffers outBuffers;
        // The client writes straight into these buffers and indicators, so they must be in place
        // before the first fetch or execute2.
        outBuffers.Allocate(out.get());
        const bool cursor = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
        int count = 0;
        if (cursor) {
            s_.lib->isc_dsql_execute(st, &tr_, &stmt_, SQLDA_VERSION1, in->sqld ? in.get() : nullptr);
            s_.Check(st);
            for (;;) {
                // Executing a SELECT only opens its cursor; each fetch brings one row into the
                // same buffers. The result 100 is the end of the rows and no error.
                const ISC_STATUS rc = s_.lib->isc_dsql_fetch(st, &stmt_, SQLDA_VERSION1, out.get());
                if (rc == 100) break;
                s_.Check(st);
                // A result other than zero without an error in the vector must not pass as a row
                // either.
                if (rc != 0) s_.Raise(st);
                ++count;
                if (wantRows) rows->push_back(Row(out.get()));
            }
        } else if (out->sqld > 0) {
            // EXECUTE PROCEDURE or RETURNING: one row at most.
            s_.lib->isc_dsql_execute2(st, &tr_, &stmt_, SQLDA_VERSION1, in->sqld ? in.get() : nullptr, out.get());
            s_.Check(st);
            if (wantRows) rows->push_back(Row(out.get()));
            count = RecordsAffected(type);
            // Values came back, so the statement did something even if the server reports no
            // matching count, as with a procedure.
            if (count == 0) count = 1;
        } else {
            s_.lib->isc_dsql_execute(st, &tr_, &stmt_, SQLDA_VERSION1, in->sqld ? in.get() : nullptr);
            s_.Check(st);
            count = RecordsAffected(type);
        }
        // Filled from the description, so a result without rows still has its columns. An alias
        // goes before the column's own name, so that "SELECT A AS B" is found as B.
        if (wantRows && columns) {
            for (int i = 0; i < out->sqld; ++i) {
                const XSQLVAR& v = out->sqlvar[i];
                const QString alias = QString::fromUtf8(v.aliasname, v.aliasname_length);
                const QString name = QString::fromUtf8(v.sqlname, v.sqlname_length);
                columns->push_back({alias.isEmpty() ? name : alias, TypeOf(v)});
            }
        }
        if (yieldedRows) *yieldedRows = cursor || out->sqld > 0;

        // Dropped only now, because the record counts and column names were still needed. The
        // handle is cleared before the check, so that after a failed drop the destructor does not
        // drop it a second time.
        s_.lib->isc_dsql_free_statement(st, &stmt_, DSQL_drop);
        stmt_ = 0;
        s_.Check(st);
        // The commit comes last: an error in any earlier step leaves tr_ set for the destructor to
        // roll back. It is cleared after the check, so a failed commit is rolled back as well.
        s_.lib->isc_commit_transaction(st, &tr_);
        s_.Check(st);
        tr_ = 0;
        return count;
    }

private:
    // The answer holds the item byte, a length in two bytes and the value, low byte first: a
    // length of 4 with the bytes 2, 0, 0, 0 gives 2. An answer that does not begin with the item
    // gives 0, which Run does not take for a cursor.
    int StatementType() {
        ISC_STATUS_ARRAY st{};
        const char items[] = {isc_info_sql_stmt_type};
        char buffer[16] = {};
        s_.lib->isc_dsql_sql_info(st, &stmt_, sizeof items, items, sizeof buffer, buffer);
        s_.Check(st);
        if (buffer[0] != isc_info_sql_stmt_type) return 0;
        const int len = static_cast<unsigned char>(buffer[1]) | (static_cast<unsigned char>(buffer[2]) << 8);
        int value = 0;
        for (int k = 0; k < len && k < 4; ++k) value |= static_cast<unsigned char>(buffer[3 + k]) << (8 * k);
        return value;
    }

    // Must be called before the statement is dropped. Unlike StatementType it gives 0 on a failed
    // request and does not throw: the statement has already run, and an exception here would roll
    // it back for want of a count.
    int RecordsAffected(int type) {
        ISC_STATUS_ARRAY st{};
        const char items[] = {isc_info_sql_records};
        char buffer[64] = {};
        s_.lib->isc_dsql_sql_info(st, &stmt_, sizeof items, items, sizeof buffer, buffer);
        if (Failed(st) || buffer[0] != isc_info_sql_records) return 0;
        int want = 0;
        switch (type) {
            case isc_info_sql_stmt_insert:
                want = isc_info_req_insert_count;
                break;
            case isc_info_sql_stmt_update:
                want = isc_info_req_update_count;
                break;
            case isc_info_sql_stmt_delete:
                want = isc_info_req_delete_count;
                break;
            default:
                want = isc_info_req_select_count;
        }
        // Past the outer item and its length lies a list of entries, each with an item byte, two
        // length bytes and a value. An entry with a 4-byte value moves p on by 7. The end mark, or
        // an entry that would run past the buffer, ends the search with 0.
        const char* p = buffer + 3;
        const char* end = buffer + sizeof buffer;
        while (p + 3 <= end && *p != isc_info_end) {
            const int item = static_cast<unsigned char>(p[0]);
            const int len = static_cast<unsigned char>(p[1]) | (static_cast<unsigned char>(p[2]) << 8);
            if (p + 3 + len > end) break;
            int value = 0;
            for (int k = 0; k < len && k < 4; ++k) value |= static_cast<unsigned char>(p[3 + k]) << (8 * k);
            if (item == want) return value;
            p += 3 + len;
        }
        return 0;
    }

    // A named marker finds its parameter by name, as often as it occurs. A "?" takes the next
    // parameter of the list, whatever its name; named markers do not advance that position. With
    // the parameters ID and X, "A = :ID AND B = ?" therefore gives ID to both.
    const SqlParam& ParamFor(const QStringList& names, int index, const SqlParams* params, int& positional) {
        const QString& name = names.value(index);
        if (!params) Fail(QStringLiteral("No value for parameter '%1'").arg(name.isEmpty() ? QString::number(index + 1) : name));
        if (name.isEmpty()) {
            if (positional >= params->Count()) Fail(QStringLiteral("No value for parameter %1").arg(index + 1));
            return (*params)[positional++];
        }
        const SqlParam* p = params->FindParam(name);
        if (!p) Fail(QStringLiteral("No value for parameter '%1'").arg(name));
        return *p;
    }

    // Describes the variable anew as text of the value's own length and leaves the conversion to
    // the server, so that a string can also fill a number or date column. sqllen is a signed
    // 16-bit number, hence the limit of 32767 bytes.
    void SetText(XSQLVAR& v, std::size_t index, const QByteArray& bytes, short charset) {
        if (bytes.size() > 32767) Fail(QStringLiteral("Parameter value too long (%1 bytes)").arg(bytes.size()));
        in_.data[index].assign(bytes.begin(), bytes.end());
        // An empty vector may have no memory at all; one byte gives sqldata a valid address while
        // the length stays 0.
        if (in_.data[index].empty()) in_.data[index].push_back(0);
        // The added 1 marks the variable as nullable, which makes the client look at the indicator
        // that Bind has set.
        v.sqltype = SQL_TEXT | 1;
        v.sqlsubtype = charset;
        v.sqlscale = 0;
        v.sqllen = static_cast<ISC_SHORT>(bytes.size());
        v.sqldata = in_.data[index].data();
    }

    // The parameter carries only the blob's id. The content has to be on the server before the
    // statement is executed, and in the same transaction.
    void SetBlob(XSQLVAR& v, std::size_t index, const QByteArray& bytes) {
        const ISC_QUAD id = s_.WriteBlob(tr_, bytes);
        in_.data[index].assign(sizeof id, 0);
        std::memcpy(in_.data[index].data(), &id, sizeof id);
        v.sqltype = SQL_BLOB | 1;
        v.sqllen = sizeof id;
        v.sqldata = in_.data[index].data();
    }

    void Bind(XSQLDA* in, const QStringList& names, const SqlParams* params) {
        // Values are matched to variables by position, so with different counts the names would no
        // longer line up with the parameters.
        if (in->sqld != names.size())
            Fail(QStringLiteral("The statement has %1 parameters, the text %2 markers").arg(in->sqld).arg(names.size()));
        // The buffers are a member and not a local, because the client reads them only when Run
        // executes the statement, after Bind has returned.
        in_.Allocate(in);
        int positional = 0;
        for (int i = 0; i < in->sqld; ++i) {
            XSQLVAR& v = in->sqlvar[i];
            const auto index = static_cast<std::size_t>(i);
            const SqlParam& p = ParamFor(names, i, params, positional);
            // Taken before SetText, SetBlob or the integer case overwrite the type with that of
            // the value.
            const int described = v.sqltype & ~1;
            const bool toBlob = described == SQL_BLOB;
            const bool toText = described == SQL_TEXT || described == SQL_VARYING;
            // A null needs no value: the described type stays, and the indicator -1 tells the
            // server to ignore the data.
            if (p.IsNull()) {
                if (described == SQL_NULL) v.sqltype = SQL_NULL | 1;
                else v.sqltype = static_cast<ISC_SHORT>(described | 1);
                in_.indicators[index] = -1;
                continue;
            }
            in_.indicators[index] = 0;
            switch (p.DataType()) {
                case FieldType::Integer:
                    // A number meant for a blob column is written as its decimal digits.
                    if (toBlob) {
                        SetBlob(v, index, QByteArray::number(p.AsInteger()));
                    } else {
                        // Goes out as a 32-bit integer, which the server converts to the column's
                        // type. The scale 0 replaces the described one, so that 5 in a
                        // NUMERIC(9,2) column means 5.00 and not 0.05.
                        const std::int32_t value = p.AsInteger();
                        in_.data[index].assign(sizeof value, 0);
                        std::memcpy(in_.data[index].data(), &value, sizeof value);
                        v.sqltype = SQL_LONG | 1;
                        v.sqlscale = 0;
                        v.sqllen = sizeof value;
                        v.sqldata = in_.data[index].data();
                    }
                    break;
                case FieldType::Blob:
                    // Marked as OCTETS, the bytes reach a column that is no blob without a
                    // translation between character sets.
                    if (toBlob) SetBlob(v, index, p.AsBlob());
                    else SetText(v, index, p.AsBlob(), 1 /* OCTETS */);
                    break;
                default: {
                    // The remaining types travel as text in the connection's character set. A text
                    // column keeps the character set the server described; for any other column it
                    // is given as 0.
                    const QByteArray bytes = s_.codec.Encode(p.AsString());
                    if (toBlob) SetBlob(v, index, bytes);
                    else SetText(v, index, bytes, toText ? v.sqlsubtype : 0);
                    break;
                }
            }
        }
    }

    // Copies the values out of the buffers, which the next fetch overwrites.
    std::vector<QVariant> Row(XSQLDA* out) {
        std::vector<QVariant> row;
        row.reserve(static_cast<std::size_t>(out->sqld));
        for (int i = 0; i < out->sqld; ++i) row.push_back(Value(out->sqlvar[i]));
        return row;
    }

    QVariant Value(const XSQLVAR& v) {
        // The indicator means something only when the type's low bit is set. A null becomes an
        // invalid QVariant, which the accessors of SqlField turn into an empty text, 0 or no
        // bytes.
        if ((v.sqltype & 1) && v.sqlind && *v.sqlind == -1) return QVariant();
        const char* p = v.sqldata;
        switch (v.sqltype & ~1) {
            case SQL_TEXT:
                if (v.sqlsubtype == 1) return QByteArray(p, v.sqllen);  // OCTETS
                // A CHAR value comes padded with blanks to its full length, and they are not
                // removed here.
                return s_.codec.Decode(p, static_cast<std::size_t>(v.sqllen));
            case SQL_VARYING: {
                // sqllen is only the column's maximum; the length of this value stands in the
                // first two bytes.
                std::uint16_t len;
                std::memcpy(&len, p, 2);
                if (v.sqlsubtype == 1) return QByteArray(p + 2, len);
                return s_.codec.Decode(p + 2, len);
            }
            case SQL_SHORT:
                return Scaled(ReadInteger(p, 2), v.sqlscale);
            case SQL_LONG:
                return Scaled(ReadInteger(p, 4), v.sqlscale);
            case SQL_INT64:
                return Scaled(ReadInteger(p, 8), v.sqlscale);
            case SQL_FLOAT: {
                float f;
                std::memcpy(&f, p, sizeof f);
                return static_cast<double>(f);
            }
            case SQL_DOUBLE:
            case SQL_D_FLOAT: {
                double d;
                std::memcpy(&d, p, sizeof d);
                return d;
            }
            case SQL_TYPE_DATE: {
                ISC_DATE d;
                std::memcpy(&d, p, sizeof d);
                return FirebirdDate(d);
            }
            case SQL_TYPE_TIME: {
                ISC_TIME t;
                std::memcpy(&t, p, sizeof t);
                return FirebirdTime(t);
            }
            case SQL_TIMESTAMP: {
                ISC_TIMESTAMP ts;
                std::memcpy(&ts, p, sizeof ts);
                // QDateTime takes the two parts as local time; the column itself carries no time
                // zone.
                return QDateTime(FirebirdDate(ts.timestamp_date), FirebirdTime(ts.timestamp_time));
            }
            case SQL_BOOLEAN:
                return *p != 0;
            case SQL_NULL:
                return QVariant();
            case SQL_BLOB: {
                ISC_QUAD id;
                std::memcpy(&id, p, sizeof id);
                const QByteArray bytes = s_.ReadBlob(tr_, id);
                // Subtype 1 is text and is decoded like a text column; a blob of another subtype
                // stays bytes.
                if (v.sqlsubtype == 1) return s_.codec.Decode(bytes.constData(), static_cast<std::size_t>(bytes.size()));
                return bytes;
            }
            default:
                // An unlisted type ends the whole statement, which is then rolled back, instead of
                // giving a value that only looks right.
                Fail(QStringLiteral("Column %1 has a type this program cannot read (%2)")
                         .arg(QString::fromUtf8(v.sqlname, v.sqlname_length))
                         .arg(v.sqltype & ~1));
        }
    }

    const SqlConnection::Session& s_;
    // Points at the handle inside s_, which is const here, while the client functions want to be
    // able to change it.
    isc_db_handle* db_;
    isc_tr_handle tr_ = 0;
    isc_stmt_handle stmt_ = 0;
    Buffers in_;
};

}  // namespace

// --- SqlParam ---------------------------------------------------------------

SqlParam::SqlParam(const QString& name, FieldType dataType, ParamType paramType)
    : name_(name), dataType_(dataType), paramType_(paramType) {}

// Keeps the name and the declared type. The setters call it first, so that just one of text_,
// integer_ and bytes_ holds a value and stored_ tells which.
void SqlParam::Clear() {
    null_ = true;
    stored_ = FieldType::Unknown;
    text_.clear();
    integer_ = 0;
    bytes_.clear();
}

void SqlParam::SetAsString(const QString& value) {
    Clear();
    // A type declared beforehand is kept: a parameter created as Blob stays one when it is given a
    // string, and Bind goes by the declared type.
    if (dataType_ == FieldType::Unknown) dataType_ = FieldType::String;
    stored_ = FieldType::String;
    text_ = value;
    null_ = false;
}

void SqlParam::SetAsInteger(std::int32_t value) {
    Clear();
    if (dataType_ == FieldType::Unknown) dataType_ = FieldType::Integer;
    stored_ = FieldType::Integer;
    integer_ = value;
    null_ = false;
}

void SqlParam::SetAsBlob(const QByteArray& bytes) {
    Clear();
    if (dataType_ == FieldType::Unknown) dataType_ = FieldType::Blob;
    stored_ = FieldType::Blob;
    bytes_ = bytes;
    null_ = false;
}

// Reads from the stream's current position to its end. With nothing left to read the parameter
// becomes an empty blob, not a null.
void SqlParam::LoadFromStream(QIODevice& stream) { SetAsBlob(stream.readAll()); }

// Converts from what was last stored, not from the declared type. A null gives an empty string.
QString SqlParam::AsString() const {
    switch (stored_) {
        case FieldType::String:
            return text_;
        case FieldType::Integer:
            return QString::number(integer_);
        case FieldType::Blob:
            return QString::fromUtf8(bytes_);
        default:
            return QString();
    }
}

std::int32_t SqlParam::AsInteger() const {
    if (null_) return 0;
    if (stored_ == FieldType::Integer) return integer_;
    // Blanks around the number are allowed: " 42 " gives 42. An empty string is no number and
    // throws, whereas a null has already given 0.
    const QString text = AsString().trimmed();
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok) throw kw::EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(AsString()));
    return value;
}

// Text and numbers become UTF-8 here, whatever the connection's character set is.
QByteArray SqlParam::AsBlob() const {
    if (stored_ == FieldType::Blob) return bytes_;
    return AsString().toUtf8();
}

// --- SqlParams --------------------------------------------------------------

SqlParam& SqlParams::CreateParam(FieldType dataType, const QString& name, ParamType paramType) {
    // A name that exists already is not refused; FindParam then gives the one created first.
    items_.emplace_back(name, dataType, paramType);
    return items_.back();
}

// Ignores case, so that the marker ":id" finds the parameter "ID".
SqlParam* SqlParams::FindParam(const QString& name) {
    for (auto& p : items_)
        if (p.Name().compare(name, Qt::CaseInsensitive) == 0) return &p;
    return nullptr;
}

const SqlParam* SqlParams::FindParam(const QString& name) const {
    for (const auto& p : items_)
        if (p.Name().compare(name, Qt::CaseInsensitive) == 0) return &p;
    return nullptr;
}

SqlParam& SqlParams::ParamByName(const QString& name) {
    if (SqlParam* p = FindParam(name)) return *p;
    Fail(QStringLiteral("Parameter '%1' not found").arg(name));
}

// --- SqlField ---------------------------------------------------------------

SqlField::SqlField(const QString& name, FieldType type, const QVariant& value)
    : name_(name), type_(type), value_(value) {}

// The formats are fixed and do not follow the user's locale, so the same value gives the same text
// on each machine.
QString SqlField::AsString() const {
    if (value_.isNull()) return QString();
    switch (value_.typeId()) {
        case QMetaType::QByteArray:
            // Latin-1 maps each byte to one character, so no byte is lost or rejected.
            return QString::fromLatin1(value_.toByteArray());
        case QMetaType::QDate:
            return value_.toDate().toString(QStringLiteral("dd.MM.yyyy"));
        case QMetaType::QTime:
            return value_.toTime().toString(QStringLiteral("hh:mm:ss"));
        case QMetaType::QDateTime:
            return value_.toDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        case QMetaType::Bool:
            return value_.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        case QMetaType::Double:
            // Fifteen digits hide the remainder of binary fractions: 0.1 + 0.2 gives "0.3" and not
            // "0.30000000000000004".
            return QString::number(value_.toDouble(), 'g', 15);
        default:
            return value_.toString();
    }
}

std::int32_t SqlField::AsInteger() const {
    if (value_.isNull()) return 0;
    const auto bad = [this] {
        throw kw::EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(AsString()));
    };
    switch (value_.typeId()) {
        case QMetaType::LongLong:
        case QMetaType::Int: {
            const qlonglong v = value_.toLongLong();
            // Columns of 64 bits are read too, so a value such as 3000000000 throws here instead
            // of wrapping round.
            if (v < INT32_MIN || v > INT32_MAX) bad();
            return static_cast<std::int32_t>(v);
        }
        case QMetaType::Double: {
            const double d = value_.toDouble();
            // Written as a negated range so that NaN, for which both comparisons are false, is
            // refused as well.
            if (!(d >= INT32_MIN && d <= INT32_MAX)) bad();
            // Rounds and does not cut off: 2.5 becomes 3. The range was tested before, so the
            // result fits.
            return static_cast<std::int32_t>(qRound64(d));
        }
        case QMetaType::Bool:
            return value_.toBool() ? 1 : 0;
        case QMetaType::QString:
        case QMetaType::QByteArray: {
            const QString text = AsString().trimmed();
            bool ok = false;
            const int v = text.toInt(&ok, 10);
            if (!ok) bad();
            return v;
        }
        default:
            bad();
    }
    // Not reached, since bad() has thrown by then; the function needs a return at its end all the
    // same.
    return 0;
}

QByteArray SqlField::AsBytes() const {
    if (value_.isNull()) return QByteArray();
    if (value_.typeId() == QMetaType::QByteArray) return value_.toByteArray();
    // Numbers, dates and texts are given as the UTF-8 bytes of their AsString form.
    return AsString().toUtf8();
}

// --- SqlDataSet -------------------------------------------------------------

SqlDataSet::SqlDataSet(QObject* owner) : QObject(owner) {}
SqlDataSet::~SqlDataSet() = default;

// Closes first, so that rows of the old statement cannot be read under the new text.
void SqlDataSet::SetCommandText(const QString& text) {
    Close();
    commandText_ = text;
}

void SqlDataSet::Open() {
    // An open dataset is not run again; Close has to come first to refresh it.
    if (active_) return;
    if (!connection_) Fail(QStringLiteral("Missing SQL connection"));
    if (commandText_.trimmed().isEmpty()) Fail(QStringLiteral("SQL query is empty"));
    if (!connection_->Connected()) connection_->Open();
    // The result is collected in locals, so that a failing query leaves the dataset closed and
    // without half of its rows.
    std::vector<Column> columns;
    std::vector<std::vector<QVariant>> rows;
    connection_->Query(commandText_, params_.Count() ? &params_ : nullptr, columns, rows);
    Assign(std::move(columns), std::move(rows));
}

// Used by Open and also by SqlConnection::Execute, which hands over rows it has already fetched;
// the dataset becomes active without running a statement itself.
void SqlDataSet::Assign(std::vector<Column> columns, std::vector<std::vector<QVariant>> rows) {
    columns_ = std::move(columns);
    rows_ = std::move(rows);
    current_ = 0;
    active_ = true;
}

// The connection, the text and the parameters stay, so that Open can run the same query again.
void SqlDataSet::Close() {
    active_ = false;
    columns_.clear();
    rows_.clear();
    current_ = 0;
}

void SqlDataSet::Next() {
    // Stops one past the last row: with 3 rows current_ goes 0, 1, 2, 3 and stays there, and
    // CheckRow then refuses to read.
    if (current_ < rows_.size()) ++current_;
}

// Ignores case. When two columns have the same name, the first is found, and the other can be
// reached by its index only.
int SqlDataSet::ColumnIndex(const QString& name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].name.compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
    return -1;
}

bool SqlDataSet::FindField(const QString& name) const { return ColumnIndex(name) >= 0; }

void SqlDataSet::CheckRow() const {
    if (!active_) Fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
    // Covers the end of the rows and also an empty result, where current_ is 0 and so is the
    // number of rows.
    if (current_ >= rows_.size()) Fail(QStringLiteral("The dataset has no current record"));
}

SqlField SqlDataSet::Fields(int index) const {
    if (!active_) Fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
    if (index < 0 || index >= FieldCount()) Fail(QStringLiteral("Field index out of range: %1").arg(index));
    CheckRow();
    const auto i = static_cast<std::size_t>(index);
    return SqlField(columns_[i].name, columns_[i].type, rows_[current_][i]);
}

SqlField SqlDataSet::FieldByName(const QString& name) const {
    if (!active_) Fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
    // The name is looked up before the row is checked, so a misspelt field is reported as such
    // even in an empty dataset.
    const int index = ColumnIndex(name);
    if (index < 0) Fail(QStringLiteral("Field '%1' not found").arg(name));
    return Fields(index);
}

// The stream holds the bytes itself and stays readable after the dataset has moved on or closed.
// It starts at the beginning; a null gives an empty stream.
std::unique_ptr<QIODevice> SqlDataSet::CreateBlobStream(int index) const {
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(Fields(index).AsBytes());
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

std::unique_ptr<QIODevice> SqlDataSet::CreateBlobStream(const QString& fieldName) const {
    if (!active_) Fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
    const int index = ColumnIndex(fieldName);
    if (index < 0) Fail(QStringLiteral("Field '%1' not found").arg(fieldName));
    return CreateBlobStream(index);
}

// --- SqlConnection ----------------------------------------------------------

SqlConnection::SqlConnection(QObject* owner) : QObject(owner) {}

// Close calls AfterDisconnect, and an exception from that handler must not leave a destructor.
SqlConnection::~SqlConnection() {
    try {
        Close();
    } catch (...) {
    }
}

QString SqlConnection::FallbackClientLibrary() { return FallbackLibrary(); }
// Applies to the whole process, not to one connection, and has to be set before the Open that
// needs it.
void SqlConnection::SetFallbackClientLibrary(const QString& name) { FallbackLibrary() = name; }

// The first line with the name counts. Only the first "=" separates, so "Database=a=b" gives
// "a=b". A missing name and an empty value both give an empty string.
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
            // Replaces the line in place and keeps the spelling of its name. Since Open reads the
            // parameters when it attaches, a change made while connected works from the next Open
            // on.
            line = key + u'=' + value;
            return;
        }
    }
    params_ << name + u'=' + value;
}

void SqlConnection::LoadParamsFromIniFile(const QString& fileName) {
    // Further calls do nothing until Close clears the flag. A load replaces the whole list,
    // including values set with SetParamValue, so such values have to be set after it.
    if (paramsLoaded_) return;
    if (!kw::platform::fs::FileExists(fileName))
        Fail(QStringLiteral("Connection parameter file \"%1\" not found").arg(fileName));
    params_ = kw::platform::IniFile(fileName).ReadSectionValues(connectionName_);
    paramsLoaded_ = true;
}

// Tells only that an attachment was made and not closed; a server that has gone since is noticed
// by the next statement.
bool SqlConnection::Connected() const { return session_ != nullptr; }

void SqlConnection::Open() {
    if (Connected()) return;
    // Runs before any setting is read, so that the handler can still load or change the
    // parameters, the driver or the library.
    if (BeforeConnect) BeforeConnect(this);
    if (Connected()) return;  // the handler may have opened it

    if (driverName_.trimmed().isEmpty()) Fail(QStringLiteral("Missing driver name"));
    if (driverName_.trimmed().compare(QLatin1String("firebird"), Qt::CaseInsensitive) != 0)
        Fail(QStringLiteral("Unknown driver: %1").arg(driverName_));

    // (A library of the same soname that is loaded already serves the
    // system's name too: the loader hands out the loaded one.)
    QString libraryFile;
    const ClientLibrary& lib = LoadClientLibrary(vendorLib_, libraryFile);
    auto session = std::make_unique<Session>();
    session->lib = &lib;
    session->codec = Codec(ParamValue(QStringLiteral("ServerCharSet")));
    bool dialectOk = false;
    const int dialect = ParamValue(QStringLiteral("SQLDialect")).trimmed().toInt(&dialectOk);
    // A dialect that is missing, no number or outside 1 to 3 becomes 3.
    session->dialect = static_cast<unsigned short>(dialectOk && dialect >= 1 && dialect <= 3 ? dialect : 3);

    // The parameter block is a version byte followed by entries of tag, length and value: the user
    // "ABC" adds the tag, 3, "A", "B", "C". The length has one byte, hence the limit of 255.
    QByteArray dpb;
    dpb.append(static_cast<char>(isc_dpb_version1));
    const auto add = [&](char tag, const QByteArray& value) {
        if (value.size() > 255) Fail(QStringLiteral("Connection parameter too long"));
        dpb.append(tag);
        dpb.append(static_cast<char>(value.size()));
        dpb.append(value);
    };
    const QString user = ParamValue(QStringLiteral("User_Name"));
    const QString password = ParamValue(QStringLiteral("Password"));
    const QString charset = ParamValue(QStringLiteral("ServerCharSet")).trimmed();
    // Empty settings are left out and not sent as empty values, so that the client library's own
    // defaults apply.
    if (!user.isEmpty()) add(isc_dpb_user_name, user.toUtf8());
    if (!password.isEmpty()) add(isc_dpb_password, password.toUtf8());
    if (!charset.isEmpty()) add(isc_dpb_lc_ctype, charset.toUtf8());
    // Numbers go low byte first, whatever the machine's own order: 300 becomes 2C 01 00 00.
    const auto littleEndian = [](std::int32_t v) {
        QByteArray le(4, '\0');
        for (int k = 0; k < 4; ++k) le[k] = static_cast<char>((v >> (8 * k)) & 0xFF);
        return le;
    };
    add(isc_dpb_sql_dialect, littleEndian(session->dialect));
    // Zero or less leaves the waiting time to the client library.
    if (connectTimeout_ > 0) add(isc_dpb_connect_timeout, littleEndian(connectTimeout_));

    const QByteArray database = ParamValue(QStringLiteral("Database")).toUtf8();
    if (database.trimmed().isEmpty()) Fail(QStringLiteral("No database name in the connection parameters"));
    ISC_STATUS_ARRAY st{};
    // The length 0 tells the client that the name ends with a zero byte, which constData
    // guarantees.
    lib.isc_attach_database(st, 0, database.constData(), &session->db, static_cast<short>(dpb.size()),
                            dpb.constData());
    if (Failed(st)) Fail(StatusText(lib, st, session->codec));

    loadedLibrary_ = libraryFile;
    // Stored only after the attach has succeeded, so a failure leaves the connection closed. It
    // must come before AfterConnect, whose handler can then already run statements.
    session_ = std::move(session);
    if (AfterConnect) AfterConnect(this);
}

void SqlConnection::Close() {
    if (!session_) return;
    ISC_STATUS_ARRAY st{};
    // No statement can be open here, since each one ends within Execute or Query.
    session_->lib->isc_detach_database(st, &session_->db);  // a lost attachment is gone anyway
    session_.reset();
    // Lets the next LoadParamsFromIniFile read the file afresh. AfterDisconnect comes last and
    // finds the connection already closed.
    paramsLoaded_ = false;
    if (AfterDisconnect) AfterDisconnect(this);
}

int SqlConnection::Execute(const QString& sql, const SqlParams* params, std::unique_ptr<SqlDataSet>* result) {
    // Cleared first, so that after an exception the caller does not hold the result of an earlier
    // call.
    if (result) result->reset();
    if (!session_) Open();
    std::vector<SqlDataSet::Column> columns;
    std::vector<std::vector<QVariant>> rows;
    bool yielded = false;
    // Each call is a transaction of its own and is committed when Run returns; several calls
    // cannot be undone together.
    Statement statement(*session_, &session_->db);
    const int count = statement.Run(sql, params, result != nullptr, &columns, &rows, &yielded);
    // A statement without output columns leaves the result empty; a SELECT that finds nothing
    // gives a dataset without rows.
    if (result && yielded) {
        auto dataSet = std::make_unique<SqlDataSet>();
        dataSet->SetConnection(this);
        dataSet->Assign(std::move(columns), std::move(rows));
        *result = std::move(dataSet);
    }
    return count;
}

void SqlConnection::Query(const QString& sql, const SqlParams* params, std::vector<SqlDataSet::Column>& columns,
                          std::vector<std::vector<QVariant>>& rows) {
    if (!session_) Open();
    // Run appends to both vectors, so the caller passes empty ones. A statement without output
    // leaves them empty, and the dataset then opens without columns.
    Statement statement(*session_, &session_->db);
    statement.Run(sql, params, true, &columns, &rows, nullptr);
}

}  // namespace kw::platform::sql
