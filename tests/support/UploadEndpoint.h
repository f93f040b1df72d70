#pragma once
// The upload endpoint file the program reads beside itself (kwUpload.ftp.cnf):
// the FTP server on loopback, its account, and settings of the send's own
// ("retry-waits=0.05\n", "max-rate=256\n", "tls=1\n").
//
//   kw::test::WriteUploadEndpoint(program.file("bin"), ftp);
//   kw::test::WriteUploadEndpoint(program.file("bin"), ftp, "retry-waits=120\n");
//   kw::test::WriteUploadEndpoint(program.file("bin"), kw::test::DeadPort());

#include "tests/support/FtpFixture.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace kw::test {

inline constexpr char kUploadEndpointFile[] = "kwUpload.ftp.cnf";

// Writes folder/kwUpload.ftp.cnf (the folder must exist) and gives its path;
// an empty path when it could not be written.
inline QString WriteUploadEndpoint(const QString& folder, quint16 port, const QString& user = QStringLiteral("kwentra"),
                                   const QString& password = QStringLiteral("segredo"), const QString& extra = {}) {
    QFile f(QDir(folder).filePath(QLatin1String(kUploadEndpointFile)));
    const QByteArray text = QStringLiteral("[ftp]\nhost=127.0.0.1\nport=%1\nuser=%2\npassword=%3\n%4")
                                .arg(port)
                                .arg(user, password, extra)
                                .toUtf8();
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size()) return {};
    return f.fileName();
}

// The endpoint of an FTP fixture, with its account.
inline QString WriteUploadEndpoint(const QString& folder, const FtpFixture& ftp, const QString& extra = {}) {
    return WriteUploadEndpoint(folder, ftp.port(), ftp.user(), ftp.password(), extra);
}

}  // namespace kw::test
