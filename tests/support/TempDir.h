#pragma once
// A temporary folder for one test, and the working folder changed for a scope.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

namespace kw::test {

class TempDir {
public:
    TempDir() : dir_(QDir::tempPath() + QStringLiteral("/kwtest-XXXXXX")) {}
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    QString write(const QString& name, const QByteArray& bytes) const {
        QFile f(file(name));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return f.fileName();
    }

private:
    QTemporaryDir dir_;
};

// Files under a folder (recursively), as names relative to it, sorted.
inline QStringList Tree(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

class WorkingDir {
public:
    explicit WorkingDir(const QString& path) : old_(QDir::currentPath()) { QDir::setCurrent(path); }
    ~WorkingDir() { QDir::setCurrent(old_); }

private:
    QString old_;
};

}  // namespace kw::test
