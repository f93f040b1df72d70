#pragma once
// The connection profile (connections.ini, section kws) and the login
// (dbxkws.ini, section FBCONNECTION) that point the program, installed in a
// folder, at the Firebird fixture's test database.

#include "tests/support/FirebirdFixture.h"

#include <QDir>
#include <QFile>

namespace kw::test {

inline void WriteFirebirdProfile(const QString& folder, const QString& charset = QStringLiteral("UTF8")) {
    const auto& fb = Firebird();
    const auto write = [&folder](const char* name, const QString& text) {
        QFile f(QDir(folder).filePath(QLatin1String(name)));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text.toUtf8()) < 0)
            throw std::runtime_error("cannot write " + f.fileName().toStdString());
    };
    write("connections.ini", QStringLiteral("[kws]\nserverType=1\nhost=%1\nportNumber=%2\npath=%3\nuser=%4\n"
                                            "password=%5\ncharset=%6\ndatabaseServerVersion=2\n")
                                 .arg(fb.host)
                                 .arg(fb.port)
                                 .arg(fb.path, fb.user, fb.password, charset));
    write("dbxkws.ini", QStringLiteral("[FBCONNECTION]\nUser_Name=%1\nPassword=%2\nServerCharSet=%3\nSQLDialect=3\n")
                            .arg(fb.user, fb.password, charset));
}

}  // namespace kw::test
