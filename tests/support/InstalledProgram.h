#pragma once
// The built program as a caller finds it installed: a copy of
// build/app/kwupload in a folder of its own, where its settings files go
// beside it, started with folders of its own for its settings, state, Qt's
// runtime files and temporary files.
//
//   ASSERT_TRUE(kw::test::InstallProgram(root.file("bin")));
//   const kw::test::RunFolders folders = kw::test::RunFolders::Under(root.path());
//   folders.Make();
//   process.setProcessEnvironment(folders.Environment());
//   process.start(root.file("bin/kwupload"), {});
//
// Needs KW_BINARY_DIR (kw_add_test defines it).

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

#ifndef KW_BINARY_DIR
#error "KW_BINARY_DIR must name the build tree"
#endif

namespace kw::test {

inline QString BuiltProgram() { return QStringLiteral(KW_BINARY_DIR "/app/kwupload"); }

// Copies the built program into folder (made when missing) as "kwupload",
// for its owner only; false when it could not.
inline bool InstallProgram(const QString& folder) {
    const QString copy = QDir(folder).filePath(QStringLiteral("kwupload"));
    QFile::remove(copy);
    return QDir().mkpath(folder) && QFile::copy(BuiltProgram(), copy) &&
           QFile(copy).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The folders a run uses besides its program's.
struct RunFolders {
    QString config;   // XDG_CONFIG_HOME: the per-user settings
    QString state;    // XDG_STATE_HOME: the send log and the send lock
    QString runtime;  // XDG_RUNTIME_DIR: Qt's runtime files (and the lock when the state cannot hold it)
    QString tmp;      // TMPDIR: the run's parts

    // root/config, root/state, root/runtime and root/tmp.
    static RunFolders Under(const QString& root) {
        const QDir r(root);
        return {r.filePath(QStringLiteral("config")), r.filePath(QStringLiteral("state")),
                r.filePath(QStringLiteral("runtime")), r.filePath(QStringLiteral("tmp"))};
    }

    // Makes the folders; the runtime folder for its owner only, as Qt wants it.
    bool Make() const {
        for (const QString& f : {config, state, runtime, tmp})
            if (!QDir().mkpath(f)) return false;
        return QFile(runtime).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // This process's environment with the offscreen screen and these folders.
    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_STATE_HOME"), state);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("TMPDIR"), tmp);
        return env;
    }
};

}  // namespace kw::test
