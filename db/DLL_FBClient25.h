#pragma once
// The Firebird client library the program carries: the bytes of the client
// library the build linked against, written beside the executable at every
// start under this platform's name for it.

#include <QByteArray>
#include <QString>

namespace kw::db {
// This platform's file name of the client library ("libfbclient.so").
QString FBClientFileName();
// The embedded bytes.
QByteArray FBClientBlock();
}  // namespace kw::db

// Writes the client library into the program's folder, replacing the file that
// is there; every error is swallowed.
void SaveFBClientDll();
