#pragma once
// Deflate of one entry's data in independent blocks on worker threads, joined
// into one deflate stream.
//
// Each block is compressed whole by libdeflate, which has no streaming
// interface: its output is a complete deflate stream whose last block is
// final. Every block but the entry's last is made joinable (MakeJoinable):
// its last block loses the final bit and the stream ends with an empty stored
// block, byte-aligned, as zlib's sync flush ends it; the next block's stream
// then follows byte for byte. The blocks share no window (libdeflate takes no
// dictionary): they are large, so that little is lost at their starts.
//
// A block that does not compress goes out as stored blocks inside the same
// deflate stream. Before compressing a block, a few samples of it are
// compressed at the fastest level: when none of them shrinks, the block is
// stored directly, so that a file of incompressible data (or a stretch of it
// inside a file) costs a fraction of a per cent of the slow search at high
// levels. The decision depends on the block's bytes alone, so the output is
// the same whatever the number of threads.
//
// Failures: BlockDeflater::Deflate gives false when it cannot get memory for
// its compressor; the caller raises the error. The worker threads, the order
// of the blocks and the memory they may take are DeflateAhead's.

#include <cstddef>
#include <cstdint>
#include <vector>

struct libdeflate_compressor;

namespace kw::platform::zip {

// Input size of one block (the last block of an entry is shorter).
inline constexpr std::size_t kDeflateBlockSize = 1024 * 1024;
// Highest deflate level (libdeflate's optimal parsing from 10 on).
inline constexpr int kMaxDeflateLevel = 12;

// Turns `stream`, one complete raw deflate stream whose last block is final,
// into the start of a longer stream: clears the final bit of its last block,
// zeroes the padding bits after it and appends an empty stored block (at most
// 5 bytes are added). Gives false, leaving `stream` as it was, when `stream`
// is not one complete raw deflate stream.
bool MakeJoinable(std::vector<unsigned char>& stream);

// Appends `n` bytes as stored deflate blocks of at most 65535 bytes, at a byte
// boundary; the last is final when `final` (no bytes and `final`: one empty
// final stored block; no bytes and not `final`: nothing).
void AppendStoredBlocks(std::vector<unsigned char>& out, const unsigned char* data, std::size_t n, bool final);

// Size of `n` bytes as stored deflate blocks.
std::size_t StoredBlocksSize(std::size_t n);

// One block of an entry.
struct DeflateBlock {
    std::vector<unsigned char> in;   // the block's input
    bool last = false;               // the entry's last block: ends the stream
    std::vector<unsigned char> out;  // its deflate data, to be written as it is
    std::uint32_t crc = 0;           // CRC-32 of `in`
    bool stored = false;             // `out` is `in` as stored blocks
};

// One thread's compressors.
class BlockDeflater {
public:
    // `level`: 0 (stored blocks only) to kMaxDeflateLevel.
    explicit BlockDeflater(int level);
    ~BlockDeflater();
    BlockDeflater(const BlockDeflater&) = delete;
    BlockDeflater& operator=(const BlockDeflater&) = delete;
    // Fills block.out and block.crc from block.in; false when a compressor
    // could not be allocated.
    bool Deflate(DeflateBlock& block);
    // The same at another level (clamped to 0..kMaxDeflateLevel). The thread
    // keeps one compressor of each kind: up to level 9 (under 1 MiB) and from
    // 10 on (about 9 MiB); a change of level within a kind replaces it.
    bool Deflate(DeflateBlock& block, int level);

private:
    bool LooksIncompressible(const unsigned char* p, std::size_t n);
    libdeflate_compressor* Compressor(int level);

    int level_;
    struct Kept {
        int level = -1;
        libdeflate_compressor* compressor = nullptr;
    };
    Kept greedy_;   // levels 1 to 9
    Kept optimal_;  // levels 10 to 12
    libdeflate_compressor* probe_ = nullptr;
    std::vector<unsigned char> scratch_;
};

}  // namespace kw::platform::zip
