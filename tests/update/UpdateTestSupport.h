#pragma once
// Shared pieces of the self-update tests: the Firebird fixture's connection
// and KW_VERSOES rows, restamped and signed copies of executables, and the
// processes the update starts (the test process adopts them as a subreaper,
// so that it can end and reap every one).

#include "platform/sql/Sql.h"
#include "platform/versioninfo/VersionInfo.h"
#include "tests/support/Files.h"
#include "tests/support/FirebirdConnection.h"
#include "tests/support/WaitUntil.h"
#include "update/KWUpdateSignature.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariant>

#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kw::test {

using platform::sql::FieldType;
using platform::sql::SqlConnection;
using platform::sql::SqlDataSet;
using platform::sql::SqlParams;

struct VersionRow {
    int software = 0;
    QString versao;
    QString nome;
    QString md5;
    QVariant data;
    QByteArray executavel;
};

inline std::vector<VersionRow> VersionRows(SqlConnection& c) {
    std::unique_ptr<SqlDataSet> ds;
    c.Execute("SELECT SOFTWARE, VERSAO, NOME, MD5, DATA_ATUALIZACAO, EXECUTAVEL FROM KW_VERSOES ORDER BY SOFTWARE",
              nullptr, &ds);
    std::vector<VersionRow> rows;
    for (; ds && !ds->Eof(); ds->Next())
        rows.push_back({ds->Fields(0).AsInteger(), ds->Fields(1).AsString(), ds->Fields(2).AsString(),
                        ds->Fields(3).AsString(), ds->Fields(4).Value(), ds->Fields(5).AsBytes()});
    return rows;
}

// One row for the program: a NULL text is given as std::nullopt.
inline void PutVersionRow(SqlConnection& c, int software, const std::optional<QString>& versao,
                          const QByteArray& executavel, const std::optional<QString>& md5) {
    c.Execute("DELETE FROM KW_VERSOES", nullptr);
    SqlParams p;
    p.CreateParam(FieldType::Integer, "SOFTWARE").SetAsInteger(software);
    auto& v = p.CreateParam(FieldType::String, "VERSAO");
    if (versao) v.SetAsString(*versao);
    p.CreateParam(FieldType::String, "NOME").SetAsString("kwupload");
    auto& m = p.CreateParam(FieldType::String, "MD5");
    if (md5) m.SetAsString(*md5);
    p.CreateParam(FieldType::Blob, "EXECUTAVEL").SetAsBlob(executavel);
    c.Execute("INSERT INTO KW_VERSOES (SOFTWARE, VERSAO, NOME, MD5, EXECUTAVEL) "
              "VALUES (:SOFTWARE, :VERSAO, :NOME, :MD5, :EXECUTAVEL)",
              &p);
}

inline QString Md5Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

inline bool WriteAll(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A copy of an executable with another file version.
inline bool CopyRestamped(const QString& from, const QString& to, unsigned a, unsigned b, unsigned c, unsigned d,
                          const QString& software = QString()) {
    QFile::remove(to);
    if (!QFile::copy(from, to)) return false;
    auto block = platform::ReadVersionBlock(to);
    if (!block) return false;
    block->fileVersionMS = (a << 16) | b;
    block->fileVersionLS = (c << 16) | d;
    if (!software.isEmpty()) block->SetValue("Software", software);
    return platform::WriteVersionBlock(to, *block);
}

inline QString Version(const QString& file) { return platform::ReadFileVersion(file).Text(); }

// --- Processes ----------------------------------------------------------------

// Orphans of the processes this test starts become its children.
inline void BecomeSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

inline QString LinkOf(const QString& path) {
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
    return n > 0 ? QFile::decodeName(QByteArray(target, static_cast<qsizetype>(n))) : QString();
}

inline QString ExeOf(pid_t pid) { return LinkOf(QStringLiteral("/proc/%1/exe").arg(pid)); }

inline pid_t ParentOf(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray stat = f.readAll();
    const int close = stat.lastIndexOf(')');
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 1 ? static_cast<pid_t>(fields[1].toInt()) : 0;
}

// Processes whose executable lies in the folder.
inline std::vector<pid_t> ProcessesIn(const QString& folder) {
    std::vector<pid_t> out;
    const QString prefix = QDir(folder).canonicalPath() + '/';
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&ok));
        if (!ok || pid == ::getpid()) continue;
        if (ExeOf(pid).startsWith(prefix)) out.push_back(pid);
    }
    return out;
}

// Ends a process and, when it is a child of this one, reaps it.
inline void EndProcess(pid_t pid) {
    ::kill(pid, SIGKILL);
    if (ParentOf(pid) == ::getpid()) {
        ::waitpid(pid, nullptr, 0);
        return;
    }
    WaitUntil([pid] { return !QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(pid)) || ExeOf(pid).isEmpty(); },
              5000);
}

inline void EndProcessesIn(const QString& folder) {
    for (pid_t pid : ProcessesIn(folder)) EndProcess(pid);
}

// Reaps a child that ends by itself (the probe); kills it after the timeout.
inline bool ReapChild(pid_t pid, int timeoutMs) {
    const bool reaped = WaitUntil(
        [pid] {
            const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
            return r == pid || (r < 0 && errno == ECHILD);
        },
        timeoutMs, 10);
    if (!reaped) EndProcess(pid);
    return reaped;
}

}  // namespace kw::test
