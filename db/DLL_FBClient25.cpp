#include "db/DLL_FBClient25.h"

#include "db/ProgramFolder.h"

#include "platform/fs/FileSystem.h"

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

QString FBClientFileName() { return QStringLiteral("libfbclient.so"); }

QByteArray FBClientBlock() {
    return QByteArray::fromRawData(kw_fbclient_begin, static_cast<qsizetype>(kw_fbclient_end - kw_fbclient_begin));
}

}  // namespace kw::db

void SaveFBClientDll() {
    // The new file replaces the old one by a rename: a program that has the
    // old file loaded keeps its own copy of it intact, and a link planted at
    // the name is replaced, never written through. Only its owner may write it.
    try {
        namespace fs = kw::platform::fs;
        fs::ReplaceFileContents(kw::db::ProgramFolder() + kw::db::FBClientFileName(), kw::db::FBClientBlock(),
                                fs::DefaultFilePermissions() & ~0022u);
    } catch (...) {
        // Nothing is reported: the start goes on.
    }
}
