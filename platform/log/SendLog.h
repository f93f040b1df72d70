#pragma once
// The per-user send log: plain text, one block of lines per send (or per
// start-up event), newest at the end, for support staff to read. Lives in
// $XDG_STATE_HOME/kwentra/kwupload.log (default ~/.local/state/kwentra/),
// folder and file owner-only; past a few MiB the oldest blocks are dropped,
// and a block too large for the file is cut in its middle. Secrets never go
// into it: credentials written into an address ("scheme://user:password@host")
// are dropped from every line.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace kw::platform::log {

// Full path of the log file.
QString LogFilePath();

// The log's folder, created for its owner only (0700) when missing; empty
// when it cannot be made. Other per-user state (locks) lives there too.
QString LogFolder();

// Largest size the file keeps; older blocks are dropped past it.
constexpr std::int64_t kMaxLogBytes = 4 * 1024 * 1024;

// Largest block the file takes: a larger one keeps its first and last lines,
// with a line saying how many were left out between them.
constexpr std::int64_t kMaxBlockBytes = kMaxLogBytes / 4;

// Appends one block: a header line with the local date, time and offset
// from UTC of `startedAt` (now, when it is not valid) and the title
// ("2026-12-17 10:15:00 -0300 Envio automático"), the lines indented, then an
// empty line. Never raises: a log that cannot be written must not stop the
// work it records; gives false then (LastError() says why). Waits for other
// programs appending at the same time, at most lockWaitMs milliseconds when
// that is not negative; past it the block is appended without the lock, in
// one write, and the file is not trimmed.
bool AppendBlock(const QString& title, const QStringList& lines, std::int64_t maxBytes = kMaxLogBytes,
                 int lockWaitMs = -1, const QDateTime& startedAt = QDateTime());

// A block's header stamp: local date and time with the offset from UTC,
// "yyyy-MM-dd HH:mm:ss +hhmm".
QString HeaderStamp(const QDateTime& when);

// Why the log cannot be written (its folder cannot be made, the file is a
// link or not writable), in the user's words; empty when it can. Creates the
// folder and the file when missing.
QString CheckWritable();

// Why the last AppendBlock of this process failed; empty after one that
// worked.
QString LastError();

// A text with the user and password of every "scheme://user:password@host"
// address in it left out ("scheme://host").
QString WithoutCredentials(const QString& text);

// A block collected while a send runs and written once at its end. Its
// header carries the date and time the block was started (with the offset
// from UTC); each line gets the time it was added. Safe to use from several
// threads: a signal that ends the program writes the block of the run it
// ends (WriteNow) from a thread of its own.
class LogBlock {
public:
    // Starts the block now.
    void Start(const QString& title);
    // When the block was started; not valid before Start.
    QDateTime Started() const;
    void Add(const QString& line);
    bool Active() const;
    QStringList Lines() const;
    // What the run is doing now, kept under a key and replaced at each call
    // (an empty line removes it): written after the lines only when the
    // block is ended by WriteNow, to tell how far the run had come.
    void SetState(const QString& key, const QString& line);
    // Writes the block and ends it; nothing when no block was started, or
    // when it was claimed.
    bool Write();
    // Keeps the block as it stands for WriteNow: from now on Start, Add,
    // SetState and Write do nothing (a signal's ending claims the block
    // first, so that what the run it ends still does meanwhile, the fallout
    // of the ending, neither goes into it nor writes it).
    void Claim();
    // Ends the block at once with its state lines, then `title` and `last`
    // as lines, and writes it, waiting at most lockWaitMs for the log's
    // lock. Without a started block it writes a block of its own titled
    // `title`, with `last`. False when nothing could be written.
    bool WriteNow(const QString& title, const QStringList& last, int lockWaitMs);

private:
    mutable std::mutex mutex_;
    bool active_ = false;
    bool claimed_ = false;
    QString title_;
    QDateTime started_;
    QStringList lines_;
    std::vector<std::pair<QString, QString>> state_;
};

}  // namespace kw::platform::log
