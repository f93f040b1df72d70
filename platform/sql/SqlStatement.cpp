// Statements: descriptor areas, the markers of the SQL text, values in both
// directions, and the watch on a silent server. The parameter and field
// objects are in SqlParamsAndFields.cpp.
#include "platform/sql/SqlClient.h"

#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

namespace kw::platform::sql {

using namespace detail;

namespace {

// --- SQL descriptor areas ---------------------------------------------------

class Sqlda {
public:
    // An XSQLDA ends in an array of variables, so its size depends on n and it needs raw memory.
    // Here n is the number of variables there is room for.
    explicit Sqlda(int n = 1) { Resize(n); }
    void Resize(int n) {
        if (n < 1) n = 1;
        const std::size_t bytes = XSQLDA_LENGTH(n);
        // Rounds the size up to whole max_align_t units, so the memory is aligned for the
        // structure: with 16-byte units, 100 bytes become (100 + 15) / 16 = 7 units, or 112 bytes.
        // Earlier contents are wiped, so an area must be described again after a Resize.
        memory_.assign((bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t), std::max_align_t{});
        da_ = reinterpret_cast<XSQLDA*>(memory_.data());
        da_->version = SQLDA_VERSION1;
        // sqln is the room available, sqld the number of variables in use. A describe call may
        // report an sqld above sqln, which is how Run notices that the area is too small.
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
    // The descriptor area holds raw pointers into these two vectors, so they must stay alive and
    // keep their size while the client library uses the area.
    std::vector<std::vector<char>> data;
    std::vector<short> indicators;

    void Allocate(XSQLDA* da) {
        data.assign(static_cast<std::size_t>(da->sqld), {});
        indicators.assign(static_cast<std::size_t>(da->sqld), 0);
        for (int i = 0; i < da->sqld; ++i) {
            XSQLVAR& v = da->sqlvar[i];
            // The low bit of sqltype only says whether the variable may be null, so it is masked
            // off before comparing. A VARYING value is preceded by a two-byte length that sqllen
            // leaves out: an sqllen of 10 needs 12 bytes.
            std::size_t size = static_cast<std::size_t>(v.sqllen) + ((v.sqltype & ~1) == SQL_VARYING ? 2 : 0);
            // Eight bytes hold the widest fixed-size value read later, and keep the data pointer
            // valid for a variable of length zero.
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
    // One pass copies the text and swaps markers as it goes. "a = :ID and b = ?" becomes "a = ?
    // and b = ?" with the names "ID" and "", so names[i] belongs to the i-th question mark.
    QString out;
    out.reserve(sql.size());
    const qsizetype n = sql.size();
    qsizetype i = 0;
    auto identStart = [](QChar c) { return c.isLetter() || c == u'_'; };
    auto identPart = [](QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; };
    while (i < n) {
        const QChar c = sql.at(i);
        if (c == u'\'' || c == u'"') {
            // A doubled quote inside a literal needs no special case: the first quote ends one
            // literal and the second starts the next at once. An unterminated literal runs to the
            // end of the text.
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
            i = end < 0 ? n : end + 2;
            out += sql.mid(start, i - start);
        } else if (c == u'?') {
            names << QString();
            out += c;
            // A colon directly after an identifier character is no marker, so "a:b" is copied
            // unchanged, while "=:b" gives the name "b".
            ++i;
        } else if (c == u':' && i + 1 < n && identStart(sql.at(i + 1)) && (i == 0 || !identPart(sql.at(i - 1)))) {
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
    // The bytes are copied with memcpy because the buffer has no integer type of its own. Going
    // through the signed type of the right width keeps negative values negative when they are
    // widened.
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

// Dates arrive as a count of days from 17 November 1858: 0 is that day and 40587 is 1 January
// 1970.
QDate FirebirdDate(ISC_DATE days) { return QDate(1858, 11, 17).addDays(days); }
// Times arrive in ten-thousandths of a second. Dividing by 10 gives milliseconds and drops the
// last digit: 36000000 becomes 3600000 ms, which is 01:00.
QTime FirebirdTime(ISC_TIME fractions) { return QTime(0, 0).addMSecs(static_cast<int>(fractions / 10)); }

// The scale is a power of ten: 12345 with scale -2 gives 123.45. Scale 0 stays an exact integer,
// any other scale gives a double.
QVariant Scaled(std::int64_t value, int scale) {
    if (scale == 0) return QVariant::fromValue<qlonglong>(value);
    double v = static_cast<double>(value);
    for (int s = scale; s < 0; ++s) v /= 10.0;
    for (int s = scale; s > 0; --s) v *= 10.0;
    return v;
}

// The column types announced here must agree with what Value returns for the same variable.
FieldType TypeOf(const XSQLVAR& v) {
    switch (v.sqltype & ~1) {
        case SQL_TEXT:
        case SQL_VARYING:
            return FieldType::String;
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64:
            // Scaled numbers are stored as integers but come out of Scaled as doubles, so they are
            // announced as Float.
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

namespace {

// One statement in a transaction of its own.
class Statement {
public:
    // Keeps references to the session and the database handle, so both must outlive the statement.
    Statement(const SqlConnection::Session& s, isc_db_handle* db) : s_(s), db_(db) {}

    // Cleans up after a Run that left early; a completed Run has zeroed both handles. The
    // statement is dropped before its transaction is rolled back, and the status is ignored
    // because a destructor must not throw.
    ~Statement() {
        ISC_STATUS_ARRAY st{};
        if (stmt_) s_.lib->isc_dsql_free_statement(st, &stmt_, DSQL_drop);
        if (tr_) s_.lib->isc_rollback_transaction(st, &tr_);
    }

    // Goes through start, prepare, describe, bind, execute, fetch and commit in that order, and
    // returns the number of rows fetched or affected. Any exception on the way skips the commit,
    // so the destructor rolls the work back.
    int Run(const QString& sql, const SqlParams* params, bool wantRows, std::vector<SqlDataSet::Column>* columns,
            std::vector<std::vector<QVariant>>* rows, bool* yieldedRows, const BlobStream* stream = nullptr) {
        stream_ = stream;
        ISC_STATUS_ARRAY st{};
        // A row another transaction changed is waited for, at most
        // lockTimeout seconds (a value of up to four bytes, low byte first).
        char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait,
                      isc_tpb_lock_timeout, 4, 0, 0, 0, 0};
        std::size_t tpbSize = sizeof tpb;
        if (s_.lockTimeout > 0) {
            // Fills the four value bytes behind the length byte, low byte first: 300 seconds
            // become 44, 1, 0, 0.
            for (int k = 0; k < 4; ++k) tpb[7 + k] = static_cast<char>((s_.lockTimeout >> (8 * k)) & 0xFF);
        } else {
            // Passes just the first five items, which ends the block after isc_tpb_wait, so the
            // wait for a lock has no limit.
            tpbSize = 5;
        }
        s_.lib->isc_start_transaction(st, &tr_, 1, db_, static_cast<short>(tpbSize), tpb);
        s_.Check(st);

        QStringList names;
        const QByteArray text = s_.codec.Encode(ConvertMarkers(sql, names));
        s_.lib->isc_dsql_allocate_statement(st, db_, &stmt_);
        s_.Check(st);

        // Room for 16 columns lets many statements do with the describe that prepare already
        // performs.
        Sqlda out(16);
        s_.lib->isc_dsql_prepare(st, &tr_, &stmt_, 0, text.constData(), s_.dialect, out.get());
        s_.Check(st);
        // With more columns than room, the variables are incomplete. The area is enlarged to the
        // reported count and described again: 20 columns lead to Resize(20).
        if (out->sqld > out->sqln) {
            out.Resize(out->sqld);
            s_.lib->isc_dsql_describe(st, &stmt_, SQLDA_VERSION1, out.get());
            s_.Check(st);
        }
        const int type = StatementType();

        // One variable for each marker is the expected need; the check below covers a statement
        // that reports more.
        Sqlda in(qMax<int>(1, static_cast<int>(names.size())));
        s_.lib->isc_dsql_describe_bind(st, &stmt_, SQLDA_VERSION1, in.get());
        s_.Check(st);
        if (in->sqld > in->sqln) {
            in.Resize(in->sqld);
            s_.lib->isc_dsql_describe_bind(st, &stmt_, SQLDA_VERSION1, in.get());
            s_.Check(st);
        }
        // Binding needs the open transaction, because a blob parameter is written to the database
        // before the statement runs.
        Bind(in.get(), names, params);

        Buffers outBuffers;
        // Must come after the last describe of the output area: Resize would throw away the data
        // pointers set here.
        outBuffers.Allocate(out.get());
        const bool cursor = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
        int count = 0;
        if (cursor) {
            s_.lib->isc_dsql_execute(st, &tr_, &stmt_, SQLDA_VERSION1, in->sqld ? in.get() : nullptr);
            s_.Check(st);
            for (;;) {
                // Every fetch writes into the same buffers, so Row has to copy the values out
                // before the next turn of the loop.
                const ISC_STATUS rc = s_.lib->isc_dsql_fetch(st, &stmt_, SQLDA_VERSION1, out.get());
                s_.Replied();
                // 100 is the code for the end of the cursor and not an error, so it is tested
                // before the status is checked.
                if (rc == 100) break;
                s_.Check(st);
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
            // A procedure can return its row without any record count; that still counts as one.
            if (count == 0) count = 1;
        } else {
            s_.lib->isc_dsql_execute(st, &tr_, &stmt_, SQLDA_VERSION1, in->sqld ? in.get() : nullptr);
            s_.Check(st);
            count = RecordsAffected(type);
        }
        if (wantRows && columns) {
            for (int i = 0; i < out->sqld; ++i) {
                const XSQLVAR& v = out->sqlvar[i];
                // An expression or renamed column is known by its alias, so the alias wins over
                // the column's own name. Streamed follows the same rule.
                const QString alias = QString::fromUtf8(v.aliasname, v.aliasname_length);
                const QString name = QString::fromUtf8(v.sqlname, v.sqlname_length);
                columns->push_back({alias.isEmpty() ? name : alias, TypeOf(v)});
            }
        }
        // Tells the caller whether the statement can give rows at all, which is also true for a
        // select that found none.
        if (yieldedRows) *yieldedRows = cursor || out->sqld > 0;

        s_.lib->isc_dsql_free_statement(st, &stmt_, DSQL_drop);
        // Cleared before the check, so that an error here does not make the destructor drop the
        // statement a second time.
        stmt_ = 0;
        s_.Check(st);
        s_.lib->isc_commit_transaction(st, &tr_);
        s_.Check(st);
        // Cleared only after the commit has passed its check; if it failed, the handle is still
        // set and the destructor rolls back.
        tr_ = 0;
        return count;
    }

private:
    // Asks the server what kind of statement was prepared, which decides between cursor, single
    // row and plain execution in Run. An answer that does not start with the requested item gives
    // 0, which matches no cursor type.
    int StatementType() {
        ISC_STATUS_ARRAY st{};
        const char items[] = {isc_info_sql_stmt_type};
        char buffer[16] = {};
        s_.lib->isc_dsql_sql_info(st, &stmt_, sizeof items, items, sizeof buffer, buffer);
        s_.Check(st);
        if (buffer[0] != isc_info_sql_stmt_type) return 0;
        // The answer is one item byte, a two-byte length and the value, both numbers low byte
        // first. The length bytes 4, 0 followed by 1, 0, 0, 0 give the value 1. The casts to
        // unsigned char stop bytes above 127 from turning negative.
        const int len = static_cast<unsigned char>(buffer[1]) | (static_cast<unsigned char>(buffer[2]) << 8);
        int value = 0;
        for (int k = 0; k < len && k < 4; ++k) value |= static_cast<unsigned char>(buffer[3 + k]) << (8 * k);
        return value;
    }

    // Must be called while the statement handle still exists, so Run asks before it drops the
    // statement.
    int RecordsAffected(int type) {
        ISC_STATUS_ARRAY st{};
        const char items[] = {isc_info_sql_records};
        char buffer[64] = {};
        s_.lib->isc_dsql_sql_info(st, &stmt_, sizeof items, items, sizeof buffer, buffer);
        // A count that cannot be had is reported as 0 and does not fail a statement that has
        // already run.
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
        // The answer nests one small block per kind of count inside the records item, so the walk
        // starts behind the outer item byte and its two length bytes.
        const char* p = buffer + 3;
        const char* end = buffer + sizeof buffer;
        while (p + 3 <= end && *p != isc_info_end) {
            const int item = static_cast<unsigned char>(p[0]);
            const int len = static_cast<unsigned char>(p[1]) | (static_cast<unsigned char>(p[2]) << 8);
            // Stops at a block that would reach past the buffer, so no byte beyond it is read.
            if (p + 3 + len > end) break;
            int value = 0;
            for (int k = 0; k < len && k < 4; ++k) value |= static_cast<unsigned char>(p[3 + k]) << (8 * k);
            if (item == want) return value;
            // Moves over the item byte, the two length bytes and the value; a four-byte count
            // takes 7 bytes.
            p += 3 + len;
        }
        return 0;
    }

    // Finds the value for one marker. Question marks take the parameters in order through
    // positional, which named markers do not advance: in ":A, ?, ?" the question marks use
    // parameters 0 and 1. A name that occurs twice finds the same parameter both times.
    const SqlParam& ParamFor(const QStringList& names, int index, const SqlParams* params, int& positional) {
        const QString& name = names.value(index);
        if (!params) Fail(QStringLiteral("Sem valor para o parâmetro '%1'").arg(name.isEmpty() ? QString::number(index + 1) : name));
        if (name.isEmpty()) {
            if (positional >= params->Count()) Fail(QStringLiteral("Sem valor para o parâmetro %1").arg(index + 1));
            return (*params)[positional++];
        }
        const SqlParam* p = params->FindParam(name);
        if (!p) Fail(QStringLiteral("Sem valor para o parâmetro '%1'").arg(name));
        return *p;
    }

    // Describes the variable anew as text of exactly this length and leaves the conversion to the
    // column's type to the server.
    void SetText(XSQLVAR& v, std::size_t index, const QByteArray& bytes, short charset) {
        // sqllen is a signed 16-bit number, so 32767 is the longest length it can hold.
        if (bytes.size() > 32767) Fail(QStringLiteral("Valor de parâmetro longo demais (%1 bytes)").arg(bytes.size()));
        in_.data[index].assign(bytes.begin(), bytes.end());
        // Gives an empty text one byte of storage, so sqldata points at real memory; sqllen is
        // still 0.
        if (in_.data[index].empty()) in_.data[index].push_back(0);
        v.sqltype = SQL_TEXT | 1;
        v.sqlsubtype = charset;
        v.sqlscale = 0;
        v.sqllen = static_cast<ISC_SHORT>(bytes.size());
        v.sqldata = in_.data[index].data();
    }

    // A blob is not passed in the variable itself: its bytes are written first, in the statement's
    // own transaction, and the variable carries the resulting eight-byte id.
    void SetBlob(XSQLVAR& v, std::size_t index, const QByteArray& bytes) {
        const ISC_QUAD id = s_.WriteBlob(tr_, bytes);
        in_.data[index].assign(sizeof id, 0);
        std::memcpy(in_.data[index].data(), &id, sizeof id);
        v.sqltype = SQL_BLOB | 1;
        v.sqllen = sizeof id;
        v.sqldata = in_.data[index].data();
    }

    void Bind(XSQLDA* in, const QStringList& names, const SqlParams* params) {
        // Checked before binding, since the loop below pairs names and variables by index.
        if (in->sqld != names.size())
            Fail(QStringLiteral("O comando tem %1 parâmetros e o texto %2 marcadores").arg(in->sqld).arg(names.size()));
        // Also sets each variable's indicator pointer. The branches below replace the data buffer
        // and sqldata but leave that pointer alone.
        in_.Allocate(in);
        int positional = 0;
        for (int i = 0; i < in->sqld; ++i) {
            XSQLVAR& v = in->sqlvar[i];
            const auto index = static_cast<std::size_t>(i);
            const SqlParam& p = ParamFor(names, i, params, positional);
            const int described = v.sqltype & ~1;
            const bool toBlob = described == SQL_BLOB;
            const bool toText = described == SQL_TEXT || described == SQL_VARYING;
            if (p.IsNull()) {
                if (described == SQL_NULL) v.sqltype = SQL_NULL | 1;
                else v.sqltype = static_cast<ISC_SHORT>(described | 1);
                // An indicator of -1 marks the value as null, and the low bit of sqltype makes the
                // server look at it. The data buffer then does not matter.
                in_.indicators[index] = -1;
                continue;
            }
            in_.indicators[index] = 0;
            // The parameter's own type decides how the value is sent, not the type of the column
            // it goes to; the column matters for blobs and for the character set of text.
            switch (p.DataType()) {
                case FieldType::Integer:
                    if (toBlob) {
                        // A blob column has no number form, so the integer is stored as its
                        // decimal digits: 42 becomes the two bytes "42".
                        SetBlob(v, index, QByteArray::number(p.AsInteger()));
                    } else {
                        const std::int32_t value = p.AsInteger();
                        in_.data[index].assign(sizeof value, 0);
                        std::memcpy(in_.data[index].data(), &value, sizeof value);
                        v.sqltype = SQL_LONG | 1;
                        // The described scale belongs to the column and must be reset: with scale
                        // -2 left in place, the value 5 would be taken for 0.05.
                        v.sqlscale = 0;
                        v.sqllen = sizeof value;
                        v.sqldata = in_.data[index].data();
                    }
                    break;
                case FieldType::Blob:
                    if (toBlob) SetBlob(v, index, p.AsBlob());
                    else SetText(v, index, p.AsBlob(), 1 /* OCTETS */);
                    break;
                default: {
                    // Every other type travels as text in the connection's character set, and the
                    // server converts it. A text column keeps its described character set.
                    const QByteArray bytes = s_.codec.Encode(p.AsString());
                    if (toBlob) SetBlob(v, index, bytes);
                    else SetText(v, index, bytes, toText ? v.sqlsubtype : 0);
                    break;
                }
            }
        }
    }

    // Copies the current output buffers into one row, with one value per column, so positions
    // match the column list built in Run.
    std::vector<QVariant> Row(XSQLDA* out) {
        std::vector<QVariant> row;
        row.reserve(static_cast<std::size_t>(out->sqld));
        for (int i = 0; i < out->sqld; ++i) {
            const XSQLVAR& v = out->sqlvar[i];
            if (stream_ && (v.sqltype & ~1) == SQL_BLOB && Streamed(v)) {
                // Only the first row's blob goes to the sink; none is held.
                const bool null = (v.sqltype & 1) && v.sqlind && *v.sqlind == -1;
                if (!null && !streamed_) {
                    ISC_QUAD id;
                    std::memcpy(&id, v.sqldata, sizeof id);
                    s_.ReadBlob(tr_, id, stream_->sink);
                }
                // Set even when the first blob is null, so a later row's blob never reaches the
                // sink in its place.
                streamed_ = true;
                // An empty value holds the column's place in the row.
                row.emplace_back();
                continue;
            }
            row.push_back(Value(v));
        }
        return row;
    }

    // Callers guard this with stream_, which is dereferenced here without a test.
    bool Streamed(const XSQLVAR& v) const {
        const QString alias = QString::fromUtf8(v.aliasname, v.aliasname_length);
        const QString name = QString::fromUtf8(v.sqlname, v.sqlname_length);
        return (alias.isEmpty() ? name : alias).compare(stream_->column, Qt::CaseInsensitive) == 0;
    }

    // Converts one output variable to a QVariant. Null is tested first because the buffer may
    // still hold bytes of an earlier row.
    QVariant Value(const XSQLVAR& v) {
        if ((v.sqltype & 1) && v.sqlind && *v.sqlind == -1) return QVariant();
        const char* p = v.sqldata;
        switch (v.sqltype & ~1) {
            case SQL_TEXT:
                if (v.sqlsubtype == 1) return QByteArray(p, v.sqllen);  // OCTETS
                return s_.codec.Decode(p, static_cast<std::size_t>(v.sqllen));
            case SQL_VARYING: {
                // The length prefix gives the part that is valid for this row; the bytes behind it
                // can be left over from a longer value.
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
                // Subtype 1 marks a text blob, which is decoded to a string; other subtypes stay
                // raw bytes.
                if (v.sqlsubtype == 1) return s_.codec.Decode(bytes.constData(), static_cast<std::size_t>(bytes.size()));
                return bytes;
            }
            default:
                Fail(QStringLiteral("A coluna %1 tem um tipo que este programa não lê (%2)")
                         .arg(QString::fromUtf8(v.sqlname, v.sqlname_length))
                         .arg(v.sqltype & ~1));
        }
    }

    const SqlConnection::Session& s_;
    isc_db_handle* db_;
    const BlobStream* stream_ = nullptr;
    // Run does not reset this flag, so a Statement serves for a single Run.
    bool streamed_ = false;
    isc_tr_handle tr_ = 0;
    isc_stmt_handle stmt_ = 0;
    // Holds the parameter values; the input area points into it until execution is over.
    Buffers in_;
};

}  // namespace

namespace {

// Gives up on a server that stays silent while a statement runs: a thread of
// its own closes this side of the attachment (fb_cancel_abort) when no reply
// came for the session's silence timeout; the call that waits then returns
// with an error.
class SilenceWatch {
public:
    // A timeout of zero or less starts no thread. Replied is called first so that the silence is
    // measured from now and not from the end of an earlier statement.
    SilenceWatch(const SqlConnection::Session& session, isc_db_handle* db) : session_(session), db_(db) {
        if (session.silenceTimeout <= 0) return;
        session.Replied();
        thread_ = std::thread([this] { Watch(); });
    }
    ~SilenceWatch() {
        {
            const std::lock_guard lock(mutex_);
            // Set under the mutex so that the watching thread cannot miss it between testing the
            // flag and going to sleep. The join then makes sure the thread no longer touches the
            // session once the watch is gone.
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    SilenceWatch(const SilenceWatch&) = delete;
    SilenceWatch& operator=(const SilenceWatch&) = delete;

private:
    void Watch() {
        // The timeout is in seconds and the clock in milliseconds: 30 becomes 30000. The
        // multiplication is done in 64 bits so it cannot overflow.
        const std::int64_t limit = std::int64_t(session_.silenceTimeout) * 1000;
        std::unique_lock lock(mutex_);
        // Wakes four times a second to compare the clock, so silence is noticed about a quarter of
        // a second after the limit at the latest. The destructor's notify ends the wait at once.
        while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; })) {
            const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count();
            // lastReply must come from the same steady clock in milliseconds. Each fetched row
            // renews it, so a long result does not count as silence while rows keep coming.
            if (now - session_.lastReply > limit) {
                // Set before the cancel, so that the waiting call already finds it when it returns
                // with an error and RunStatement can tell the cause.
                session_.abandoned = true;
                ISC_STATUS_ARRAY ignored{};
                session_.lib->fb_cancel_operation(ignored, db_, fb_cancel_abort);
                return;
            }
        }
    }

    const SqlConnection::Session& session_;
    isc_db_handle* db_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

// Runs one statement under a watch. A session that was once abandoned is refused from then on,
// because its attachment is gone.
int detail::RunStatement(const SqlConnection::Session& session, isc_db_handle* db, const QString& sql,
                         const SqlParams* params, bool wantRows, std::vector<SqlDataSet::Column>* columns,
                         std::vector<std::vector<QVariant>>* rows, bool* yieldedRows, const BlobStream* stream) {
    if (session.abandoned) Fail(QStringLiteral("A conexão com o banco de dados foi encerrada"));
    try {
        // Declared before the statement and therefore destroyed after it, so the drop and rollback
        // in the statement's destructor are watched too. By the time the catch block runs, the
        // thread has been joined and abandoned no longer changes.
        SilenceWatch watch(session, db);
        Statement statement(session, db);
        return statement.Run(sql, params, wantRows, columns, rows, yieldedRows, stream);
    } catch (const kw::EDatabaseError&) {
        // The library's own error would only speak of a cancelled call, so it is replaced by one
        // that names the silence. Other errors pass on unchanged.
        if (session.abandoned)
            Fail(QStringLiteral("O servidor do banco de dados não respondeu em %1 s; a conexão foi encerrada")
                     .arg(session.silenceTimeout));
        throw;
    }
}

}  // namespace kw::platform::sql
