#pragma once
// Customer database profiles of the program installed in a folder: the
// connection profile (connections.ini, section kws) and the login (dbxkws.ini,
// section FBCONNECTION) that point it at the Firebird fixture's test database,
// and a profile that points it at a loopback port where no database answers.

#include "tests/support/FirebirdFixture.h"

#include <QDir>
#include <QFile>

namespace kw::test {

namespace detail {

inline void WriteProfileFile(const QString& folder, const char* name, const QString& text) {
    QFile f(QDir(folder).filePath(QLatin1String(name)));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text.toUtf8()) < 0)
        throw std::runtime_error("cannot write " + f.fileName().toStdString());
}

}  // namespace detail

inline void WriteFirebirdProfile(const QString& folder, const QString& charset = QStringLiteral("UTF8")) {
    const auto& fb = Firebird();
    detail::WriteProfileFile(folder, "connections.ini",
                             QStringLiteral("[kws]\nserverType=1\nhost=%1\nportNumber=%2\npath=%3\nuser=%4\n"
                                            "password=%5\ncharset=%6\ndatabaseServerVersion=2\n")
                                 .arg(fb.host)
                                 .arg(fb.port)
                                 .arg(fb.path, fb.user, fb.password, charset));
    detail::WriteProfileFile(folder, "dbxkws.ini",
                             QStringLiteral("[FBCONNECTION]\nUser_Name=%1\nPassword=%2\nServerCharSet=%3\nSQLDialect=3\n")
                                 .arg(fb.user, fb.password, charset));
}

// A connections.ini whose database is on 127.0.0.1:port, where nobody listens
// (DeadPort) or somebody takes the connection and never answers
// (SilentListener): naming the archive, or the update check, fails there.
inline void WriteDeadDatabaseProfile(const QString& folder, int port) {
    detail::WriteProfileFile(folder, "connections.ini",
                             QStringLiteral("[kws]\nserverType=1\nhost=127.0.0.1\nportNumber=%1\npath=/nada.fdb\n"
                                            "user=u\npassword=p\ncharset=UTF8\ndatabaseServerVersion=2\n")
                                 .arg(port));
}

}  // namespace kw::test
