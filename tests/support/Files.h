#pragma once
// Reading a whole file in a test.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace kw::test {

// The file's bytes; empty when it cannot be read (a test that needs the file
// to be there checks that itself).
inline QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file's text, read as UTF-8; empty when it cannot be read.
inline QString ReadText(const QString& path) { return QString::fromUtf8(ReadAll(path)); }

}  // namespace kw::test
