// The command line (TrataOpcoes): what each argument prints, on which stream,
// and the status the program then ends with; no argument lets it go on.
#include "app/Opcoes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#ifndef KW_PROJECT_VERSION
#error "KW_PROJECT_VERSION must give the project's version"
#endif

namespace {

// A stream whose bytes the test reads back.
class Capture {
public:
    // The stream keeps the addresses of buffer_ and size_ and writes to them later. Both are
    // declared before file_, so their initial values are in place before open_memstream runs and
    // cannot overwrite what it stores.
    Capture() : file_(open_memstream(&buffer_, &size_)) {}
    // The stream is closed first because closing flushes and may still move the buffer. The memory
    // from open_memstream belongs to the caller, so it is freed here, and free accepts null if the
    // stream never opened.
    ~Capture() {
        if (file_) std::fclose(file_);
        std::free(buffer_);
    }
    // A copy would close the same stream and free the same buffer twice.
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::FILE* file() const { return file_; }
    std::string text() {
        // open_memstream brings buffer_ and size_ up to date on a flush or a close, so reading
        // without this could give old or missing text.
        std::fflush(file_);
        return buffer_ ? std::string(buffer_, size_) : std::string();
    }

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

struct Case {
    const char* name;
    std::vector<const char*> args;  // after the program's name
    // Empty when the program should go on; otherwise the exit status, where 0 is a value of its
    // own.
    std::optional<int> status;
    std::vector<std::string> out;  // what standard output holds (nothing when empty)
    // When true, out must hold a text, because the test reads out.front().
    bool outIsWhole;               // out's one text is the whole of standard output
    std::vector<std::string> err;  // what standard error holds (nothing when empty)
};

// The version macro must be a string literal, since the compiler joins it to its neighbours.
const std::string kVersionLine = "kwupload " KW_PROJECT_VERSION "\n";
const std::vector<std::string> kUsage = {"Uso: kwupload", "kwupload.lst.cnf", "kwUpload.ftp.cnf",
                                         "0  todos os arquivos listados foram enviados",
                                         "9  argumento desconhecido"};

const Case kCases[] = {
    {"None", {}, std::nullopt, {}, false, {}},
    {"Help", {"--help"}, 0, kUsage, false, {}},
    {"HelpShort", {"-h"}, 0, kUsage, false, {}},
    {"Version", {"--version"}, 0, {kVersionLine}, true, {}},
    {"VersionShort", {"-V"}, 0, {kVersionLine}, true, {}},
    {"VersionBeforeHelp", {"--version", "--help"}, 0, {kVersionLine}, true, {}},
    {"Unknown", {"--enviar"}, 9, {}, false, {"argumento desconhecido: \"--enviar\"", "kwupload --help"}},
    {"FileName", {"/tmp/arquivo.txt"}, 9, {}, false, {"argumento desconhecido: \"/tmp/arquivo.txt\""}},
    {"HelpBesideUnknown", {"--help", "-x"}, 9, {}, false, {"argumento desconhecido: \"-x\""}},
    {"QtOption", {"-platform", "offscreen"}, 9, {}, false, {"argumento desconhecido: \"-platform\""}},
    {"CaseMatters", {"--Help"}, 9, {}, false, {"argumento desconhecido: \"--Help\""}},
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of its
// raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Opcoes : public ::testing::TestWithParam<Case> {};

TEST_P(Opcoes, AnswersTheCommandLine) {
    const Case& c = GetParam();
    // As in main, the program's name takes index 0, so the arguments under test begin at index 1.
    std::vector<const char*> argv = {"kwupload"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Capture out, err;
    ASSERT_NE(out.file(), nullptr);
    ASSERT_NE(err.file(), nullptr);

    // An empty optional equals only another empty one, so "go on" and "end with status 0" cannot
    // be confused.
    EXPECT_EQ(TrataOpcoes(static_cast<int>(argv.size()), argv.data(), out.file(), err.file()), c.status);

    const std::string outText = out.text(), errText = err.text();
    if (c.out.empty()) {
        EXPECT_EQ(outText, "");
    }
    if (c.outIsWhole) {
        EXPECT_EQ(outText, c.out.front());
    }
    // These are substring searches, so text around the expected parts is free to change; the whole
    // output is shown on failure.
    for (const std::string& part : c.out) EXPECT_NE(outText.find(part), std::string::npos) << outText;
    if (c.err.empty()) {
        EXPECT_EQ(errText, "");
    }
    for (const std::string& part : c.err) EXPECT_NE(errText.find(part), std::string::npos) << errText;
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, Opcoes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
