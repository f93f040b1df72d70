#pragma once
// How the program ends when it is told to: SIGTERM (a calling program that
// gives up, a logout) and SIGINT (Ctrl+C) end it at once, wherever its main
// thread is waiting, after removing the folder that holds the run's copies of
// the customer's files. The exit status is 128 + the signal's number.

#include <QString>

namespace kw::platform::process {

// Takes over SIGTERM and SIGINT. Call once, early in main.
void InstallTerminationHandling();

// Takes the two signals back after a library that installs handlers of its
// own (the Firebird client does, and then swallows them) was loaded or used.
void ReclaimTerminationSignals();

// The folder removed, with its contents, when a signal ends the program;
// empty for none.
void SetFolderToRemoveOnTermination(const QString& path);

}  // namespace kw::platform::process
