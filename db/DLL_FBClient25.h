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
// The client library the connections load (their VendorLib): the file
// SaveFBClientDll wrote into the program's folder; empty, the system's
// client library, when it could not write it there (a file left there
// before is not loaded then); FBClientFileName() before any
// SaveFBClientDll.
QString FBClientVendorLib();
// Why the last SaveFBClientDll could not write the library, in the user's
// words; empty when it wrote it (or was not called).
QString FBClientNotWritten();
}  // namespace kw::db

// Writes the client library into the program's folder, replacing the file that
// is there (which keeps its permissions and group; a new one gets the
// folder's group); every error is swallowed. False when it was not written.
bool SaveFBClientDll();
