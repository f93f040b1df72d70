#include "db/DLL_FBClient25.h"

#include "db/ProgramFolder.h"

#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"

#include <mutex>

// The client library's bytes, taken into the image by the assembler.
asm(".pushsection .rodata.kw_fbclient,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl kw_fbclient_begin\n"
    ".hidden kw_fbclient_begin\n"
    "kw_fbclient_begin:\n"
    ".incbin \"" KW_FBCLIENT_FILE "\"\n"
    ".globl kw_fbclient_end\n"
    ".hidden kw_fbclient_end\n"
    "kw_fbclient_end:\n"
    ".popsection\n");

extern "C" const char kw_fbclient_begin[];
extern "C" const char kw_fbclient_end[];

namespace kw::db {

namespace {

enum class Written { NotTried, Yes, No };

struct State {
    std::mutex mutex;
    Written written = Written::NotTried;
    QString reason;
};

State& LibraryState() {
    static State state;
    return state;
}

}  // namespace

QString FBClientFileName() { return QStringLiteral("libfbclient.so"); }

QByteArray FBClientBlock() {
    return QByteArray::fromRawData(kw_fbclient_begin, static_cast<qsizetype>(kw_fbclient_end - kw_fbclient_begin));
}

QString FBClientVendorLib() {
    State& state = LibraryState();
    std::lock_guard<std::mutex> lock(state.mutex);
    switch (state.written) {
        case Written::Yes: return ProgramFolder() + FBClientFileName();
        case Written::No: return QString();
        case Written::NotTried: break;
    }
    return FBClientFileName();
}

QString FBClientNotWritten() {
    State& state = LibraryState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.written == Written::No ? state.reason : QString();
}

}  // namespace kw::db

bool SaveFBClientDll() {
    // The new file replaces the old one by a rename: a program that has the
    // old file loaded keeps its own copy of it intact, and a link planted at
    // the name is replaced, never written through. A new file may be written
    // by its owner only; one that was there keeps its permissions and group.
    namespace fs = kw::platform::fs;
    QString reason;
    try {
        fs::ReplaceFileKeepingAccess(kw::db::ProgramFolder() + kw::db::FBClientFileName(), kw::db::FBClientBlock(),
                                     fs::DefaultFilePermissions() & ~0022u);
    } catch (const kw::EInOutError& e) {
        reason = fs::SystemErrorMessage(e.ErrorCode());
    } catch (const std::exception& e) {
        reason = kw::ExceptionMessage(e);
    }
    // Nothing is reported here: the start goes on, and the connection says
    // which library it loads.
    auto& state = kw::db::LibraryState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.written = reason.isEmpty() ? kw::db::Written::Yes : kw::db::Written::No;
    state.reason = reason;
    return reason.isEmpty();
}
