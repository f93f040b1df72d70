#pragma once
// How the program ends when it is told to: SIGTERM (a calling program that
// gives up), SIGHUP (a closed terminal, a logout) and SIGINT (Ctrl+C) end it
// at once, wherever its main thread is waiting. A thread of ours does the
// ending: it stops the work that writes into the run's folder (the packing),
// removes that folder with the run's copies of the customer's files, writes
// the run's log block with the signal and the exit status, and ends the
// process with status 128 + the signal's number. Every step is bounded: a
// packing that does not stop, a folder that does not go, a log locked by
// another program delay the end by a few seconds at most. SIGPIPE is
// ignored: a write to a closed pipe or connection fails with EPIPE, and the
// code that wrote handles it.

#include <QString>
#include <QStringList>

#include <functional>

namespace kw::platform::log {
class LogBlock;
}

namespace kw::platform::process {

// Takes over SIGTERM, SIGINT and SIGHUP and ignores SIGPIPE. Call once,
// early in main, before any other thread exists.
void InstallTerminationHandling();

// Takes the signals back after a library that installs handlers of its own
// (the Firebird client does, and then swallows them) was loaded or used.
void ReclaimTerminationSignals();

// The folder removed, with its contents, when a signal ends the program;
// empty for none.
void SetFolderToRemoveOnTermination(const QString& path);

// The log block of the run that runs (null for none): a signal ends it with
// the signal, what became of the folder and the exit status, and writes it;
// the lines it had collected tell what the run had done until then.
void SetLogBlockOfTheRun(log::LogBlock* block);

// Work to stop before the folder is removed (a thread that writes into it,
// a send that takes back what it put on a server). `stop` runs on the
// thread that handles the signal and must return once the work has
// stopped; the stops are given a few seconds together. The lines it gives
// go into the run's block (what it could not undo, say). Gives an id for
// RemoveStopOnTermination, which must come before whatever `stop` uses goes
// away (it waits while a signal's ending runs it).
int AddStopOnTermination(std::function<QStringList()> stop);
// How long the stops may take together, in milliseconds.
constexpr int kStopOnTerminationMs = 5000;
void RemoveStopOnTermination(int id);

// Ends the program now with `status`, as a signal does (the work is
// stopped, the folder removed, the run's block written with `reason` and
// the status), for a program that cannot wait any longer for a thread of
// its own to end. Returns only when a signal's ending already runs, which
// ends the process itself.
[[noreturn]] void EndNow(int status, const QString& reason);

// Called by main once the program ends by itself, before its objects go:
// from then on a signal no longer ends it its way. When a signal's ending is
// already under way, waits for it (it ends the process).
void EndingNormally();

}  // namespace kw::platform::process
