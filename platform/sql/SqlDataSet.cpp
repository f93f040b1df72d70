// The read-only data set of a statement's rows.
#include "platform/sql/SqlClient.h"

#include <QBuffer>

namespace kw::platform::sql {

using detail::Fail;

// --- SqlDataSet -------------------------------------------------------------

SqlDataSet::SqlDataSet(QObject* owner) : QObject(owner) {}
SqlDataSet::~SqlDataSet() = default;

// Closes first, so rows of the old command cannot be read under the new text.
void SqlDataSet::SetCommandText(const QString& text) {
    Close();
    commandText_ = text;
}

// Does nothing when already active, so running the command again takes a Close first.
void SqlDataSet::Open() {
    if (active_) return;
    if (!connection_) Fail(QStringLiteral("Falta a conexão SQL"));
    if (commandText_.trimmed().isEmpty()) Fail(QStringLiteral("O comando SQL está vazio"));
    if (!connection_->Connected()) connection_->Open();
    std::vector<Column> columns;
    std::vector<std::vector<QVariant>> rows;
    // The query fills local vectors, and Assign takes them only once it has returned; if it
    // throws, the data set stays closed.
    connection_->Query(commandText_, params_.Count() ? &params_ : nullptr, columns, rows);
    Assign(std::move(columns), std::move(rows));
}

// Puts the cursor on the first row. With no rows, 0 already equals the row count, so the set is
// open but has no current row.
void SqlDataSet::Assign(std::vector<Column> columns, std::vector<std::vector<QVariant>> rows) {
    columns_ = std::move(columns);
    rows_ = std::move(rows);
    current_ = 0;
    active_ = true;
}

void SqlDataSet::Close() {
    active_ = false;
    columns_.clear();
    rows_.clear();
    current_ = 0;
}

// The cursor stops one past the last row: with 3 rows it goes 0, 1, 2, 3 and stays there.
void SqlDataSet::Next() {
    if (current_ < rows_.size()) ++current_;
}

// Ignores case. When two columns share a name, the first is found and the other can be reached by
// index only.
int SqlDataSet::ColumnIndex(const QString& name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].name.compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
    return -1;
}

// False for every name while closed, because Close clears the columns.
bool SqlDataSet::FindField(const QString& name) const { return ColumnIndex(name) >= 0; }

void SqlDataSet::CheckRow() const {
    if (!active_) Fail(QStringLiteral("Operação não permitida com o conjunto de dados fechado"));
    if (current_ >= rows_.size()) Fail(QStringLiteral("O conjunto de dados não tem registro atual"));
}

// Checks run from the general to the particular, so the message names the first cause: closed,
// then a bad index, then no current row.
SqlField SqlDataSet::Fields(int index) const {
    if (!active_) Fail(QStringLiteral("Operação não permitida com o conjunto de dados fechado"));
    if (index < 0 || index >= FieldCount()) Fail(QStringLiteral("Índice de campo fora dos limites: %1").arg(index));
    CheckRow();
    const auto i = static_cast<std::size_t>(index);
    return SqlField(columns_[i].name, columns_[i].type, rows_[current_][i]);
}

SqlField SqlDataSet::FieldByName(const QString& name) const {
    // Tested before the lookup; otherwise a closed set, which has no columns, would report the
    // field as missing.
    if (!active_) Fail(QStringLiteral("Operação não permitida com o conjunto de dados fechado"));
    const int index = ColumnIndex(name);
    if (index < 0) Fail(QStringLiteral("Campo '%1' não encontrado").arg(name));
    return Fields(index);
}

// The buffer holds the field's bytes itself, so the stream can still be read after Next or Close.
// A NULL field gives an empty stream.
std::unique_ptr<QIODevice> SqlDataSet::CreateBlobStream(int index) const {
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(Fields(index).AsBytes());
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

std::unique_ptr<QIODevice> SqlDataSet::CreateBlobStream(const QString& fieldName) const {
    if (!active_) Fail(QStringLiteral("Operação não permitida com o conjunto de dados fechado"));
    const int index = ColumnIndex(fieldName);
    if (index < 0) Fail(QStringLiteral("Campo '%1' não encontrado").arg(fieldName));
    return CreateBlobStream(index);
}

}  // namespace kw::platform::sql
