#pragma once
// Running test code, or a program, as another user: what root may do is no
// test of what a user may not (root reads and writes whatever the modes say),
// so a test that needs a user who may not read or write a file runs that part
// in a child process with other ids. Needs root; a test skips when it is not.
//
//   const kw::test::UserIds ana{kw::test::kNobody, kw::test::kNoGroup, {kw::test::kSenders}};
//   QString said;
//   const int rc = kw::test::RunAs(ana, [&](QString& report) { ...; report = "..."; return 0; }, &said);
//   process.start("setpriv", kw::test::SetprivArguments(ana, program, args));
//
// The ids need no entry in /etc/passwd or /etc/group: the kernel checks the
// numbers. kSenders and kOtherGroup are numbers no system group takes here.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <functional>
#include <vector>

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kw::test {

inline constexpr uid_t kNobody = 65534;
inline constexpr uid_t kOtherUser = 64990;
inline constexpr gid_t kNoGroup = 65534;
inline constexpr gid_t kSenders = 64991;     // "the group of the users who send"
inline constexpr gid_t kOtherGroup = 64992;  // a group nobody of the test is in

struct UserIds {
    uid_t uid = kNobody;
    gid_t gid = kNoGroup;
    std::vector<gid_t> groups;  // supplementary groups
};

inline bool IsRoot() { return ::geteuid() == 0; }

namespace detail {

// In a child: takes the ids; false when it could not.
inline bool TakeIds(const UserIds& ids) {
    return ::setgroups(ids.groups.size(), ids.groups.data()) == 0 && ::setresgid(ids.gid, ids.gid, ids.gid) == 0 &&
           ::setresuid(ids.uid, ids.uid, ids.uid) == 0;
}

}  // namespace detail

// Starts body in a child process (fork, no exec), under the ids when given
// (else as this process), without waiting; WaitFor gives its result.
inline pid_t StartAs(const UserIds* ids, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    if (ids && !detail::TakeIds(*ids)) ::_exit(255);
    int rc = 254;
    try {
        rc = body();
    } catch (...) {
    }
    ::_exit(rc & 0xFF);
}

// What a child of StartAs returned (0..254); -1 when it could not take its
// ids or did not end normally.
inline int WaitFor(pid_t child) {
    if (child < 0) return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

// Runs body in a child process (fork, no exec) under the ids and gives what
// body returned (0..255); -1 when the child could not take the ids or did
// not end normally. What body puts into its report comes back in *report.
// The child ends with _exit: no destructor of the test runs twice.
inline int RunAs(const UserIds& ids, const std::function<int(QString& report)>& body, QString* report = nullptr) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return -1;
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        if (!detail::TakeIds(ids)) ::_exit(255);
        QString text;
        int rc = 254;
        try {
            rc = body(text);
        } catch (...) {
            text = QStringLiteral("exception");
        }
        const QByteArray bytes = text.toUtf8();
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(pipeFds[1], bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n <= 0) break;
            done += n;
        }
        ::_exit(rc & 0xFF);
    }
    ::close(pipeFds[1]);
    QByteArray got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got.append(buffer, n);
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (report) *report = QString::fromUtf8(got);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

// The arguments of setpriv(1) that start program with args under the ids.
inline QStringList SetprivArguments(const UserIds& ids, const QString& program, const QStringList& args = {}) {
    QStringList out{QStringLiteral("--reuid=%1").arg(ids.uid), QStringLiteral("--regid=%1").arg(ids.gid)};
    if (ids.groups.empty()) {
        out << QStringLiteral("--clear-groups");
    } else {
        QStringList groups;
        for (const gid_t g : ids.groups) groups << QString::number(g);
        out << QStringLiteral("--groups=%1").arg(groups.join(u','));
    }
    out << QStringLiteral("--") << program << args;
    return out;
}

}  // namespace kw::test
