#pragma once
// A real Firebird 3 server for the tests: tests/fixtures/firebird.sh starts it
// on loopback when it is not running and creates a fresh database (tables
// EMPRESA and KW_VERSOES) with a user of its own. The database is made once
// per test process, on first use, and dropped when the process ends.
//
//   const kw::test::FirebirdDatabase& fb = kw::test::Firebird();
//   fb.DatabaseText()   ->  "127.0.0.1/3050:/tmp/kwfb-xxxx/kwtest.fdb"
//
// When the server cannot be started or the database cannot be made, Firebird()
// throws, so the test fails with the script's own message.

#include <QString>
#include <QStringList>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#ifndef KW_SOURCE_DIR
#error "KW_SOURCE_DIR must name the source tree"
#endif

namespace kw::test {

struct FirebirdDatabase {
    QString host;
    int port = 0;
    QString path;      // database file on the server
    QString user;      // test user: owns no database, may read and write both tables
    QString password;
    QString folder;    // folder of the database file

    // The "host/port:path" form the program builds.
    QString DatabaseText() const { return QStringLiteral("%1/%2:%3").arg(host).arg(port).arg(path); }
};

namespace detail {

inline std::string FirebirdScript() { return std::string(KW_SOURCE_DIR) + "/tests/fixtures/firebird.sh"; }

inline std::string Quote(const QString& text) {
    std::string out = "'";
    for (char c : text.toStdString()) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

class FirebirdHolder {
public:
    FirebirdHolder() {
        const std::string command = "'" + FirebirdScript() + "' create 2>&1";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
        if (!pipe) throw std::runtime_error("cannot run " + FirebirdScript());
        std::string output;
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get())) output += buffer.data();
        const int status = ::pclose(pipe.release());
        if (status != 0) throw std::runtime_error("Firebird test server unavailable: " + output);
        for (const QString& line : QString::fromStdString(output).split(u'\n', Qt::SkipEmptyParts)) {
            const qsizetype eq = line.indexOf(u'=');
            if (eq < 0) continue;
            const QString key = line.left(eq), value = line.mid(eq + 1).trimmed();
            if (key == QLatin1String("FB_HOST")) db_.host = value;
            else if (key == QLatin1String("FB_PORT")) db_.port = value.toInt();
            else if (key == QLatin1String("FB_DATABASE")) db_.path = value;
            else if (key == QLatin1String("FB_USER")) db_.user = value;
            else if (key == QLatin1String("FB_PASSWORD")) db_.password = value;
            else if (key == QLatin1String("FB_FOLDER")) db_.folder = value;
        }
        if (db_.path.isEmpty() || db_.user.isEmpty())
            throw std::runtime_error("unexpected output of firebird.sh: " + output);
    }

    ~FirebirdHolder() {
        const std::string command = "'" + FirebirdScript() + "' drop " + Quote(db_.path) + " " + Quote(db_.user) +
                                    " >/dev/null 2>&1";
        [[maybe_unused]] const int rc = std::system(command.c_str());
    }

    const FirebirdDatabase& db() const { return db_; }

private:
    FirebirdDatabase db_;
};

}  // namespace detail

inline const FirebirdDatabase& Firebird() {
    static const detail::FirebirdHolder holder;
    return holder.db();
}

}  // namespace kw::test
