// The Firebird client library loaded at run time, status texts, blobs.
#include "platform/sql/SqlClient.h"

#include "platform/fs/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace kw::platform::sql {

namespace detail {

// The name lives in a function-local static, built on first use, and is returned by reference so
// that a setter can write to it. A new name affects later loads only.
QString& FallbackLibrary() {
    static QString name = QStringLiteral("libfbclient.so.2");
    return name;
}

// Picks a file, opens it and resolves every function in KW_FB_FUNCTIONS, or throws. The reference
// stays valid because each table sits behind its own pointer in a static map that nothing erases
// from.
const ClientLibrary& LoadClientLibrary(const QString& vendorLib, QString& used) {
    static std::map<void*, std::unique_ptr<ClientLibrary>> loaded;
    // Before the library reads its environment.
    PrepareClientLockFolder();

    // A name without a folder is looked for beside the executable, never in
    // the working folder (which another program chooses).
    QString file = vendorLib.trimmed();
    // With the program in /opt/app, a vendor name of "libfb.so" becomes /opt/app/libfb.so, while
    // an absolute path is kept as given.
    if (!file.isEmpty() && QFileInfo(file).isRelative()) file = QDir(kw::platform::fs::ExecutableDir()).filePath(file);
    const bool fallback = file.isEmpty() || !kw::platform::fs::FileExists(file);
    // The fallback goes to the loader as a bare name, so the loader's own search path finds it.
    if (fallback) file = FallbackLibrary();
    else file = QFileInfo(file).absoluteFilePath();
    used = file;

    // RTLD_NOW makes a library with missing dependencies fail here rather than in the middle of a
    // statement. RTLD_LOCAL keeps its symbols from later loaded libraries, hence the lookups
    // through the handle below.
    void* handle = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // The loader's text must be fetched before another dl call replaces it.
        const QString why = QString::fromLocal8Bit(::dlerror());
        if (fallback && !vendorLib.trimmed().isEmpty())
            Fail(QStringLiteral("A biblioteca cliente do Firebird \"%1\" não existe e a do sistema, \"%2\", "
                                "não pôde ser carregada: %3")
                     .arg(vendorLib, file, why));
        Fail(QStringLiteral("Não foi possível carregar a biblioteca cliente do Firebird \"%1\": %2").arg(file, why));
    }
    // The loader returns the same handle for a library that is already open, so two names for one
    // library share one table.
    auto& slot = loaded[handle];
    if (!slot) {
        // The table is filled aside and stored only when complete. If a function is missing, the
        // slot stays null and the next call resolves from the start.
        auto lib = std::make_unique<ClientLibrary>();
        lib->file = file;
#define KW_FB_RESOLVE(name)                                                                                   \
    lib->name = reinterpret_cast<decltype(lib->name)>(::dlsym(handle, #name));                               \
    if (!lib->name)                                                                                           \
        Fail(QStringLiteral("\"%1\" não é uma biblioteca cliente do Firebird: falta %2").arg(file, QLatin1String(#name)));
        KW_FB_FUNCTIONS(KW_FB_RESOLVE)
#undef KW_FB_RESOLVE
        slot = std::move(lib);
    }
    return *slot;
}

// --- Status vectors ---------------------------------------------------------

QString StatusText(const ClientLibrary& lib, const ISC_STATUS* status, const Codec& codec) {
    // Expects a vector with at least two elements, since the last resort reads status[1].
    QStringList lines;
    char buffer[1024];
    const ISC_STATUS* p = status;
    // Each call writes one message and moves p to the next; zero means the end. The caller's
    // pointer is untouched because p is a copy.
    while (lib.fb_interpret(buffer, sizeof buffer, &p) > 0) {
        lines << codec.Decode(buffer, std::strlen(buffer));
        // Ends the loop after 51 lines, even if the vector never reports its end.
        if (lines.size() > 50) break;
    }
    // With no message at all, the bare error code keeps the text from being empty.
    if (lines.isEmpty()) lines << QStringLiteral("Erro do Firebird %1").arg(status[1]);
    return lines.join(u'\n');
}

}  // namespace detail

using namespace detail;

namespace {

// A folder of this user's alone at path (made 0700 when missing, its parent
// too when `makeParent`); false when what stands there is anything else.
bool OwnPrivateFolder(const QString& path, bool makeParent) {
    const QByteArray name = QFile::encodeName(path);
    // The result is ignored because the parent may already exist; if it could not be made, the
    // next mkdir fails and reports it.
    if (makeParent) ::mkdir(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0700);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return false;
    // lstat does not follow links, so a symbolic link at this path is refused even when it leads
    // to a proper folder of this user.
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // The mask covers group and other rights: a folder found as 0750 leaves 050 and is narrowed to
    // 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0) return false;
    // A folder found as 0500 passes the mask above but lacks the write right, so the owner's
    // rights are tested too.
    return ::faccessat(AT_FDCWD, name.constData(), R_OK | W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

// Decides once per process. The result is empty when FIREBIRD_LOCK was already set, when the
// standard folder will do, or when no candidate could be used.
QString PrepareClientLockFolder() {
    static std::once_flag once;
    static QString chosen;
    std::call_once(once, [] {
        if (qEnvironmentVariableIsSet("FIREBIRD_LOCK")) return;
        const char* standard = "/tmp/firebird";
        struct stat st {};
        // Missing, the client makes it itself; usable, nothing to do.
        if (::stat(standard, &st) != 0 || ::faccessat(AT_FDCWD, standard, R_OK | W_OK | X_OK, AT_EACCESS) == 0)
            return;
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QStringList candidates;
        // An unset or relative runtime folder gives no candidate, which leaves only the one under
        // /tmp.
        if (QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
            candidates << runtime + QStringLiteral("/kwentra/firebird");
        // The user id keeps users apart in the shared /tmp: user 1000 gets
        // /tmp/kwentra-firebird-1000.
        candidates << QStringLiteral("/tmp/kwentra-firebird-%1").arg(::geteuid());
        for (const QString& folder : candidates) {
            if (!OwnPrivateFolder(folder, folder.startsWith(runtime + u'/'))) continue;
            qputenv("FIREBIRD_LOCK", QFile::encodeName(folder));
            chosen = folder;
            return;
        }
    });
    return chosen;
}

// Uses the steady clock, so a change of the system time cannot look like silence. Callable on a
// const session because the field is mutable.
void SqlConnection::Session::Replied() const {
    lastReply = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
}

void SqlConnection::Session::ReadBlob(isc_tr_handle& tr, ISC_QUAD id, const BlobSink& sink) const {
    ISC_STATUS_ARRAY st{};
    isc_blob_handle blob = 0;
    lib->isc_open_blob2(st, const_cast<isc_db_handle*>(&db), &tr, &blob, &id, 0, nullptr);
    Check(st);
    // The blob is closed whatever leaves this loop: a failed segment or a
    // sink that stops the reading.
    struct Closer {
        // Acts only on a handle that is not zero, and uses its own status vector so that the error
        // being reported is not overwritten.
        const ClientLibrary* lib;
        isc_blob_handle* blob;
        ~Closer() {
            ISC_STATUS_ARRAY ignored{};
            if (*blob) lib->isc_close_blob(ignored, blob);
        }
    } closer{lib, &blob};
    char buffer[32768];
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS rc = lib->isc_get_segment(st, &blob, &got, sizeof buffer, buffer);
        // isc_segment means that the buffer was filled before the segment ended; the rest comes
        // with the next call, so both results carry data for the sink.
        if (rc == 0 || rc == isc_segment) {
            Replied();
            // The next round overwrites the buffer, so a sink that keeps the bytes must copy them.
            sink(buffer, got);
            continue;
        }
        if (rc == isc_segstr_eof) break;
        Fail(StatusText(*lib, st, codec));
    }
    lib->isc_close_blob(st, &blob);
    // Zeroed before the check, so that Closer does not close the blob again if Check throws.
    blob = 0;
    Check(st);
}

QByteArray SqlConnection::Session::ReadBlob(isc_tr_handle& tr, ISC_QUAD id) const {
    QByteArray out;
    ReadBlob(tr, id, [&out](const char* data, std::size_t size) { out.append(data, qsizetype(size)); });
    return out;
}

// Empty input writes no segment but still creates a blob and returns its id.
ISC_QUAD SqlConnection::Session::WriteBlob(isc_tr_handle& tr, const QByteArray& bytes) const {
    ISC_STATUS_ARRAY st{};
    isc_blob_handle blob = 0;
    ISC_QUAD id{};
    lib->isc_create_blob2(st, const_cast<isc_db_handle*>(&db), &tr, &blob, &id, 0, nullptr);
    Check(st);
    constexpr qsizetype kSegment = 32768;
    // Segment lengths are unsigned short, so the bytes go out in pieces: 70000 bytes become 32768,
    // 32768 and 4464.
    for (qsizetype at = 0; at < bytes.size(); at += kSegment) {
        const auto len = static_cast<unsigned short>(qMin(kSegment, bytes.size() - at));
        lib->isc_put_segment(st, &blob, len, bytes.constData() + at);
        Replied();
        if (Failed(st)) {
            // The text is taken before the blob is closed, and the close gets its own vector, so
            // the caller sees the write's error.
            const QString message = StatusText(*lib, st, codec);
            ISC_STATUS_ARRAY ignored{};
            lib->isc_close_blob(ignored, &blob);
            Fail(message);
        }
    }
    lib->isc_close_blob(st, &blob);
    // The id is handed out only after the close has succeeded.
    Check(st);
    return id;
}

}  // namespace kw::platform::sql
