#pragma once
// File-system services the program uses: existence, size, the executable's
// folder. Failures that the callers raise come as kw::EInOutError with the
// operating system's error code.

#include <QString>
#include <QStringList>
#include <cstdint>

namespace kw::platform::fs {

bool FileExists(const QString& path);

// True when the path names a regular file (links followed). Pipes, sockets
// and devices are not: opening one may wait for ever.
bool IsRegularFile(const QString& path);

// Opens a regular file for reading only and gives its descriptor (close-on-
// exec). Anything else at the path is refused without waiting on it. Raises
// EInOutError with the operating system's code (EINVAL for what is not a
// regular file); the message names the file. `size`, when given, receives
// the file's size.
int OpenRegularFileForReading(const QString& path, std::int64_t* size = nullptr);

// Size in bytes of a regular file opened for reading only (so read-only files
// and files another program holds open are measured). Raises EInOutError.
std::int64_t FileSizeForReading(const QString& path);

// Whether two paths name the same file as this file system spells names:
// letter case counts here.
bool SamePath(const QString& a, const QString& b);

// The text of an operating-system error code, in Portuguese for the usual
// ones (permission, missing, disk full, ...), else as the system gives it.
QString SystemErrorMessage(int errorCode);

// Folder of the running executable, with no trailing separator.
QString ExecutableDir();

// The user's temporary folder ($TMPDIR when it names a folder, else /tmp),
// without a trailing separator.
QString TempFolder();

// Creates a new folder of the owner's only (0700) inside parent, named prefix
// followed by a random lower-case suffix; gives its path, empty on failure.
QString MakePrivateFolder(const QString& parent, const QString& prefix);

// Removes a folder with everything in it (links are removed, not followed);
// false when something stayed.
bool RemoveTree(const QString& path);

// Marks a folder of MakePrivateFolder as its run's while the run lives: a
// lock file inside it, locked before it takes its name, so that it is never
// seen unlocked while the run lives. Gives the descriptor that holds the
// lock (close-on-exec; closing it ends the mark), -1 on failure.
int LockRunFolder(const QString& folder);

// Removes the folders under parent named prefix and ten lower-case letters
// or digits (MakePrivateFolder's names) that belong to this user and whose
// run no longer lives: their lock file is not locked, or, in a folder
// without one (made before runs locked theirs, or by a run that died before
// it could), nothing changed for a day. Gives the removed folders.
QStringList RemoveAbandonedRunFolders(const QString& parent, const QString& prefix);

// Deletes a file; false when it could not be deleted.
bool DeleteFile(const QString& path);

// Renames (moves within one file system) a file; false on failure.
bool RenameFile(const QString& from, const QString& to);

// Renames a file only when no file or folder has the new name yet (the way
// Windows renames); false on failure, the target left untouched.
bool RenameFileNoReplace(const QString& from, const QString& to);

// Opens a file for reading and takes an exclusive lock on it without
// waiting, so that of several processes that try, one holds it until the
// descriptor is closed (close-on-exec). Gives the descriptor, or -1 with
// errno set: EWOULDBLOCK when another process holds the lock, ENOENT when the
// file is gone or was renamed or replaced while the lock was taken, or the
// error of the open or the lock (ENOLCK where the file system has no locks).
int OpenLockedExclusive(const QString& path);

// Starts a program file as a separate, detached process, with no arguments,
// in the current working folder, without waiting for it. True when it was
// started.
bool StartDetached(const QString& path);

}  // namespace kw::platform::fs

#include <QByteArray>

namespace kw::platform::fs {

// Puts the bytes at the path as a new file: written to a temporary file
// beside it, flushed, then renamed over the name. A symbolic link at the name
// is replaced, never followed; the file gets exactly the given permission
// bits (from its creation on, so no one else can open it meanwhile), and the
// given owner and group when they are not -1 (EPERM when this user may not
// give them). A failure leaves the old file as it was and raises EInOutError.
void ReplaceFileContents(const QString& path, const QByteArray& bytes, unsigned permissions, long owner = -1,
                         long group = -1);

// As ReplaceFileContents, for a file other users may share: the new file
// keeps the permission bits of the regular file it replaces, and its group
// when this user may give it that group; a new file (or one that replaces a
// link) gets newPermissions and the group of its folder (when this user may
// give it). Skips the write when the file already holds exactly these bytes.
void ReplaceFileKeepingAccess(const QString& path, const QByteArray& bytes, unsigned newPermissions);

// Permission bits a new file gets from the process's umask (0666 masked).
unsigned DefaultFilePermissions();

// Whether this process may give a file it owns the group (its effective or
// a supplementary group, or any group for root).
bool MayGiveGroup(long group);

// The group of the folder that holds path (-1 when it cannot be looked at).
long FolderGroup(const QString& path);

// Whether this process may put new files into the folder (write and search
// permission, by its effective ids).
bool FolderTakesNewFiles(const QString& folder);

}  // namespace kw::platform::fs
