// Deflate in independent blocks: joined streams inflate (zlib) to the input,
// the joining of complete streams, stored blocks for data that does not
// compress, and the workers' priority.

#include "platform/zip/DeflateAhead.h"
#include "platform/zip/DeflateBlocks.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

using kw::platform::zip::AppendStoredBlocks;
using kw::platform::zip::BlockDeflater;
using kw::platform::zip::DeflateAhead;
using kw::platform::zip::DeflateBlock;
using kw::platform::zip::kDeflateBlockSize;
using kw::platform::zip::MakeJoinable;
using kw::platform::zip::StoredBlocksSize;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Random(std::size_t n, unsigned seed) {
    std::mt19937 g(seed);
    Bytes b(n);
    for (auto& c : b) c = static_cast<unsigned char>(g());
    return b;
}

Bytes Text(std::size_t n) {
    std::mt19937 g(5);
    static const char* const words[] = {"pedido", "cliente", "estoque", "nota", "fiscal", "erro", "aviso"};
    std::string s;
    while (s.size() < n)
        s += "2024-01-31 14:05:" + std::to_string(g() % 60) + " INFO " + words[g() % 7] + " " + words[g() % 7] + " " +
             std::to_string(g() % 100000) + "\n";
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The whole raw deflate stream inflated by zlib; the stream must end exactly
// at its end.
bool InflatesTo(const Bytes& stream, const Bytes& expected, std::string& why) {
    z_stream z{};
    inflateInit2(&z, -15);
    Bytes out(expected.size() + 1);
    z.next_in = const_cast<unsigned char*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const std::size_t produced = out.size() - z.avail_out;
    const uInt left = z.avail_in;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) why = "inflate returned " + std::to_string(rc);
    else if (left != 0) why = std::to_string(left) + " bytes after the end of the stream";
    else if (produced != expected.size() || (produced > 0 && std::memcmp(out.data(), expected.data(), produced) != 0))
        why = "inflated bytes differ";
    else return true;
    return false;
}

// The input cut into blocks of `blockSize`, each deflated on its own, then
// joined; gives the stream and the combined CRC-32.
Bytes DeflateInBlocks(const Bytes& data, int level, std::size_t blockSize, uLong& crc) {
    BlockDeflater deflater(level);
    Bytes stream;
    crc = crc32(0, nullptr, 0);
    std::size_t at = 0;
    for (bool last = false; !last;) {
        DeflateBlock block;
        const std::size_t n = std::min(blockSize, data.size() - at);
        block.in.assign(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
        at += n;
        block.last = n < blockSize;
        last = block.last;
        EXPECT_TRUE(deflater.Deflate(block));
        crc = crc32_combine(crc, block.crc, z_off_t(n));
        stream.insert(stream.end(), block.out.begin(), block.out.end());
    }
    return stream;
}

// A complete raw deflate stream made by zlib.
Bytes ZlibStream(const Bytes& data, int level, int strategy) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    Bytes out(deflateBound(&z, uLong(data.size())) + 16);
    z.next_in = const_cast<unsigned char*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Input {
    const char* name;
    Bytes bytes;
};

std::vector<Input> Inputs() {
    return {
        {"incompressible, several blocks", Random(2 * kDeflateBlockSize + 4321, 1)},
        {"one repeated byte (longest matches)", Bytes(2 * kDeflateBlockSize + 77, 'x')},
        {"empty", Bytes()},
        {"exactly one block", Text(kDeflateBlockSize)},
        {"text, then random, then text", Text(700000) + Random(1500000, 2) + Text(900000)},
        {"a few bytes", Bytes{'k', 'w'}},
    };
}

}  // namespace

// Every input, cut into blocks of several sizes and levels, joins into one
// stream that zlib inflates to the input, with the right CRC-32.
TEST(DeflateBlocks, JoinedBlocksInflateToTheInput) {
    for (const Input& in : Inputs()) {
        for (int level : {0, 1, 9, 12}) {
            for (std::size_t blockSize : {std::size_t(1000), std::size_t(65536), kDeflateBlockSize}) {
                // The slowest level on small blocks of large inputs adds time, not cases.
                if (level == 12 && blockSize == 1000 && in.bytes.size() > 100000) continue;
                SCOPED_TRACE(std::string(in.name) + ", level " + std::to_string(level) + ", blocks of " +
                             std::to_string(blockSize));
                uLong crc = 0;
                const Bytes stream = DeflateInBlocks(in.bytes, level, blockSize, crc);
                std::string why;
                EXPECT_TRUE(InflatesTo(stream, in.bytes, why)) << why;
                EXPECT_EQ(crc, crc32(0, in.bytes.data(), uInt(in.bytes.size())));
                // Never more than stored blocks would take, plus the joins.
                const std::size_t blocks = in.bytes.size() / blockSize + 1;
                EXPECT_LE(stream.size(), StoredBlocksSize(in.bytes.size()) + 5 * blocks);
            }
        }
    }
}

// The joining of complete streams whatever their last block is: dynamic,
// fixed Huffman codes or stored, ending anywhere in a byte.
TEST(DeflateBlocks, JoinsCompleteStreamsOfEveryBlockType) {
    const struct {
        const char* name;
        int level;
        int strategy;
    } makers[] = {
        {"dynamic codes", 9, Z_DEFAULT_STRATEGY},
        {"fixed codes", 6, Z_FIXED},
        {"stored", 0, Z_DEFAULT_STRATEGY},
        {"Huffman only", 6, Z_HUFFMAN_ONLY},
    };
    for (const Input& in : Inputs()) {
        for (const auto& m : makers) {
            SCOPED_TRACE(std::string(in.name) + ", " + m.name);
            // Pieces of 70000 bytes, each a complete stream; all but the last
            // made joinable.
            Bytes joined;
            const std::size_t piece = 70000;
            for (std::size_t at = 0;; at += piece) {
                const std::size_t n = std::min(piece, in.bytes.size() - at);
                Bytes stream = ZlibStream(Bytes(in.bytes.begin() + std::ptrdiff_t(at),
                                                in.bytes.begin() + std::ptrdiff_t(at + n)),
                                          m.level, m.strategy);
                const bool last = at + n >= in.bytes.size();
                if (!last) {
                    const std::size_t before = stream.size();
                    ASSERT_TRUE(MakeJoinable(stream));
                    EXPECT_GE(stream.size(), before + 4);
                    EXPECT_LE(stream.size(), before + 5);
                    // What zlib's sync flush ends with.
                    EXPECT_EQ(Bytes(stream.end() - 4, stream.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
                }
                joined.insert(joined.end(), stream.begin(), stream.end());
                if (last) break;
            }
            std::string why;
            EXPECT_TRUE(InflatesTo(joined, in.bytes, why)) << why;
        }
    }
}

TEST(DeflateBlocks, RefusesWhatIsNotOneCompleteStream) {
    const Bytes whole = ZlibStream(Text(50000), 9, Z_DEFAULT_STRATEGY);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", Bytes()},
        {"cut short", Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2))},
        {"no final block", Bytes{0x00, 0x00, 0x00, 0xFF, 0xFF}},
        {"reserved block type", Bytes{0x07, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = c.bytes;
        EXPECT_FALSE(MakeJoinable(b));
        EXPECT_EQ(b, c.bytes) << "left as it was";
    }
}

// A block that does not compress goes out as stored blocks: non-final in the
// middle of an entry, the last one final at its end. One whose samples
// compress only in part is still compressed.
TEST(DeflateBlocks, StoresBlocksThatDoNotCompress) {
    const Bytes random = Random(kDeflateBlockSize, 9);
    for (int level : {1, 9, 12}) {
        for (bool last : {false, true}) {
            SCOPED_TRACE("level " + std::to_string(level) + (last ? ", last block" : ", inner block"));
            BlockDeflater deflater(level);
            DeflateBlock block;
            block.in = random;
            block.last = last;
            ASSERT_TRUE(deflater.Deflate(block));
            Bytes expected;
            AppendStoredBlocks(expected, random.data(), random.size(), last);
            EXPECT_EQ(expected.size(), StoredBlocksSize(random.size()));
            EXPECT_TRUE(block.out == expected);
            if (last) {
                std::string why;
                EXPECT_TRUE(InflatesTo(block.out, random, why)) << why;
            }
        }
    }
    // Three quarters random, the last quarter text: the text still shrinks.
    DeflateBlock mixed;
    mixed.in = Random(kDeflateBlockSize * 3 / 4, 4) + Text(kDeflateBlockSize / 4);
    mixed.last = true;
    BlockDeflater deflater(9);
    ASSERT_TRUE(deflater.Deflate(mixed));
    EXPECT_LT(mixed.out.size(), kDeflateBlockSize * 3 / 4 + kDeflateBlockSize / 8);
    std::string why;
    EXPECT_TRUE(InflatesTo(mixed.out, mixed.in, why)) << why;
}

// The workers that deflate ahead run at a lower priority than the rest of the
// program; the thread that made them (and every other thread) keeps its own.
TEST(DeflateAhead, WorkersYieldTheProcessorToTheRestOfTheProgram) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    const Bytes text = Text(3 * kDeflateBlockSize);
    file.write(reinterpret_cast<const char*>(text.data()), qint64(text.size()));
    file.flush();
    auto niceOf = [](const std::string& stat) {
        // Field 19 of /proc/.../stat, counted after the command's closing ')'.
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 19; ++i) rest >> field;
        return std::stoi(field);
    };
    auto readStat = [](const std::string& path) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return line;
    };
    const std::string self = "/proc/self/task/" + std::to_string(::gettid()) + "/stat";
    const int before = niceOf(readStat(self));
    {
        DeflateAhead ahead({{file.fileName(), text.size()}}, 2, 9, 8 * kDeflateBlockSize);
        // Taking a block means the workers are running.
        auto block = ahead.Take();
        ASSERT_FALSE(block->failed);
        int lowered = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            const std::string stat = readStat(task.path().string() + "/stat");
            if (stat.empty() || task.path().filename() == std::to_string(::gettid())) continue;
            if (niceOf(stat) > before) ++lowered;
        }
        EXPECT_EQ(lowered, 2) << "both workers run below the program's priority";
        EXPECT_EQ(niceOf(readStat(self)), before) << "the caller's thread keeps its priority";
        while (!ahead.Take()->last) {
        }
    }
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), before) << "the process as a whole keeps its priority";
}
