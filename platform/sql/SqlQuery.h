#pragma once
// A read-only data set for the data-aware controls, fed by one query on a
// database connection: opening runs the command text (with its parameters)
// and keeps the rows; the controls browse them like any other data set.

#include "platform/data/DataSet.h"
#include "platform/sql/Sql.h"

#include <QPointer>

namespace kw::platform::sql {

class SqlQuery : public kw::platform::data::DataSet {
    Q_OBJECT
public:
    explicit SqlQuery(QObject* parent = nullptr);

    SqlConnection* Connection() const { return connection_; }
    void SetConnection(SqlConnection* connection) { connection_ = connection; }
    const QString& CommandText() const { return commandText_; }
    // Closes an open query.
    void SetCommandText(const QString& text);
    SqlParams& Params() { return params_; }

protected:
    // Opens the connection when it is closed; raises EDatabaseError.
    void InternalOpen() override;
    void InternalClose() override;
    int InternalRecordCount() const override { return static_cast<int>(rows_.size()); }
    QVariant InternalValue(int row, int field) const override;

private:
    QPointer<SqlConnection> connection_;
    QString commandText_;
    SqlParams params_;
    std::vector<std::vector<QVariant>> rows_;
};

}  // namespace kw::platform::sql
