#pragma once
// The send log's text: of this process (platform/log), or of a program run
// with XDG_STATE_HOME set to a folder of the test's own.

#include "platform/log/SendLog.h"
#include "tests/support/Files.h"

#include <QString>

namespace kw::test {

// Where a run whose XDG_STATE_HOME is stateHome keeps its send log.
inline QString SendLogFile(const QString& stateHome) { return stateHome + QStringLiteral("/kwentra/kwupload.log"); }

// The log of such a run; empty while there is none.
inline QString SendLogText(const QString& stateHome) { return ReadText(SendLogFile(stateHome)); }

// The log this process writes (needs kw_platform_log); empty while there is none.
inline QString SendLogText() { return ReadText(platform::log::LogFilePath()); }

}  // namespace kw::test
