#pragma once
// The per-user send log: plain text, one block of lines per send (or per
// start-up event), newest at the end, for support staff to read. Lives in
// $XDG_STATE_HOME/kwentra/kwupload.log (default ~/.local/state/kwentra/),
// folder and file owner-only; past a few MiB the oldest blocks are dropped.
// Secrets never go into it.

#include <QString>
#include <QStringList>
#include <cstdint>

namespace kw::platform::log {

// Full path of the log file.
QString LogFilePath();

// The log's folder, created for its owner only (0700) when missing; empty
// when it cannot be made. Other per-user state (locks) lives there too.
QString LogFolder();

// Largest size the file keeps; older blocks are dropped past it.
constexpr std::int64_t kMaxLogBytes = 4 * 1024 * 1024;

// Appends one block: a header line with the local date and time and the
// title, the lines indented, then an empty line. Never raises: a log that
// cannot be written must not stop the work it records; gives false then.
bool AppendBlock(const QString& title, const QStringList& lines, std::int64_t maxBytes = kMaxLogBytes);

// A block collected while a send runs and written once at its end. Each line
// gets the time it was added.
class LogBlock {
public:
    void Start(const QString& title);
    void Add(const QString& line);
    bool Active() const { return active_; }
    const QStringList& Lines() const { return lines_; }
    // Writes the block and ends it; nothing when no block was started.
    bool Write();

private:
    bool active_ = false;
    QString title_;
    QStringList lines_;
};

}  // namespace kw::platform::log
