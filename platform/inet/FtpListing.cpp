// Listings and sizes: the names of a folder matched against a wildcard
// (NLST), and a file's size from SIZE, the facts of MLST or its LIST line.
#include "platform/inet/FtpInternal.h"

#include <curl/curl.h>

#include <QByteArray>
#include <QRegularExpression>
#include <cstring>

namespace kw::platform::inet {

namespace {

// A wildcard pattern as an anchored expression: '*' any text, '?' one
// character, everything else itself.
QRegularExpression WildcardExpression(const QString& pattern) {
    QString re;
    for (const QChar c : pattern) {
        if (c == QLatin1Char('*'))
            re += QStringLiteral(".*");
        else if (c == QLatin1Char('?'))
            re += QLatin1Char('.');
        else
            re += QRegularExpression::escape(QString(c));
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(re),
                              QRegularExpression::DotMatchesEverythingOption);
}

// The size in a LIST line: Unix form "perm links owner group size month day
// time name", or DOS form "date time size name" (a folder says <DIR>).
std::int64_t SizeFromListLine(const QByteArray& line) {
    const QList<QByteArray> f = line.simplified().split(' ');
    bool ok = false;
    std::int64_t size = -1;
    if (f.size() >= 9 && !f[0].isEmpty() && std::strchr("-lbcdps", f[0][0])) {
        if (f[0][0] != '-') return -1;
        size = f[4].toLongLong(&ok);
    } else if (f.size() >= 4 && f[0].contains('-') && f[1].contains(':')) {
        size = f[2].toLongLong(&ok);
    }
    return ok && size >= 0 ? size : -1;
}

// The "size" fact of an MLST reply's fact line ("type=file;size=123; name").
std::int64_t SizeFromMlstFacts(const QByteArray& line) {
    const QByteArray t = line.trimmed();
    const int space = t.indexOf(' ');
    for (const QByteArray& fact : t.left(space < 0 ? t.size() : space).split(';')) {
        const int eq = fact.indexOf('=');
        if (eq < 0 || fact.left(eq).toLower() != "size") continue;
        bool ok = false;
        const std::int64_t n = fact.mid(eq + 1).toLongLong(&ok);
        if (ok && n >= 0) return n;
    }
    return -1;
}

}  // namespace

using namespace detail;

std::int64_t FtpConnection::FileSize(const QString& name, SizeSource* source) {
    if (source) *source = SizeSource::None;
    if (impl_->active) impl_->active->Abort();
    if (name.isEmpty() || HasLineBreak(name) || name.endsWith(QLatin1Char('/'))) return -1;
    Impl& d = *impl_;
    d.Prepare(Impl::Mode::Command, cwd_);
    d.SetPath(name);
    curl_easy_setopt(d.easy, CURLOPT_NOBODY, 1L);
    bool ok = d.Run();
    connectionsMade_ += d.NumConnects();
    // libcurl takes a SIZE answered 550 for a missing file; a server that
    // refuses SIZE says the same.
    if (!ok && d.result != CURLE_REMOTE_FILE_NOT_FOUND) {
        error_ = d.Error();
        return -1;
    }
    curl_off_t length = -1;
    if (ok && curl_easy_getinfo(d.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        if (source) *source = SizeSource::Size;
        return static_cast<std::int64_t>(length);
    }
    // No SIZE: the facts of MLST (RFC 3659) on the control connection.
    d.Prepare(Impl::Mode::Command, cwd_);
    const QList<QByteArray> mlst = d.RunCommands({QStringLiteral("MLST ") + name});
    connectionsMade_ += d.NumConnects();
    if (!mlst.isEmpty() && Impl::Positive(mlst[0])) {
        for (const QByteArray& line : d.lines) {
            if (!line.startsWith(' ')) continue;
            const std::int64_t n = SizeFromMlstFacts(line);
            if (n >= 0) {
                if (source) *source = SizeSource::Mlst;
                return n;
            }
        }
    }
    // Nor MLST: the file's own line of a LIST.
    d.Prepare(Impl::Mode::Listing, cwd_);
    const QByteArray request = "LIST " + name.toUtf8();
    curl_easy_setopt(d.easy, CURLOPT_CUSTOMREQUEST, request.constData());
    ok = d.Run();
    connectionsMade_ += d.NumConnects();
    if (!ok) return -1;
    const QList<QByteArray> entries = d.listing.split('\n');
    std::int64_t found = -1;
    int lines = 0;
    for (QByteArray line : entries) {
        while (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty() || line.startsWith("total ")) continue;
        ++lines;
        found = SizeFromListLine(line);
    }
    if (lines != 1 || found < 0) return -1;  // a folder's listing, or no file
    if (source) *source = SizeSource::List;
    return found;
}

bool FtpConnection::List(const QString& pattern, QStringList& names) {
    if (impl_->active) impl_->active->Abort();
    if (HasLineBreak(pattern)) {
        error_ = FtpError{0, QStringLiteral("padrão inválido"), 0, {}};
        return false;
    }
    const int slash = pattern.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : (slash == 0 ? QStringLiteral("/") : pattern.left(slash));
    const QString mask = pattern.mid(slash + 1);

    Impl& d = *impl_;
    d.Prepare(Impl::Mode::Listing, cwd_);
    const QByteArray request = folder.isEmpty() ? QByteArray("NLST") : "NLST " + folder.toUtf8();
    curl_easy_setopt(d.easy, CURLOPT_CUSTOMREQUEST, request.constData());
    const bool ok = d.Run();
    connectionsMade_ += d.NumConnects();
    if (!ok) {
        error_ = d.Error();
        // "450 No files found" is an empty listing, not a failure.
        return d.lastReplyCode == 450;
    }

    const bool all = mask.isEmpty() || mask == QLatin1String("*") || mask == QLatin1String("*.*");
    const QRegularExpression re = WildcardExpression(all ? QString() : mask);
    for (QByteArray line : d.listing.split('\n')) {
        while (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) continue;
        QString name = QString::fromUtf8(line);
        const int cut = name.lastIndexOf(QLatin1Char('/'));
        if (cut >= 0 && cut + 1 < name.size()) name = name.mid(cut + 1);
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        if (all || re.match(name).hasMatch()) names.append(name);
    }
    return true;
}

}  // namespace kw::platform::inet
