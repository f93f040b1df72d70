#pragma once
// The folder where the program keeps the files that live beside it
// ("connections.ini", "dbxkws.ini", the client library).

#include <QString>

namespace kw::db {

// The running executable's folder with a trailing separator, unless another
// folder was set.
QString ProgramFolder();

// Places those files elsewhere (an empty text restores the executable's
// folder). Meant for tools and tests that run the program's parts from
// another executable.
void SetProgramFolder(const QString& folder);

}  // namespace kw::db
