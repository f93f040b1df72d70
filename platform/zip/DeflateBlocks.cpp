#include "platform/zip/DeflateBlocks.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

namespace kw::platform::zip {

namespace {

constexpr std::size_t kStoredMax = 65535;  // largest stored block
constexpr std::size_t kJoinSpare = 5;       // bytes MakeJoinable may add
// Incompressibility probe: samples of this size, compressed at the fastest
// level; a sample "shrinks" when it loses at least 1/kProbeGain of its size.
constexpr std::size_t kProbeSample = 16 * 1024;
constexpr int kProbeSamples = 4;
constexpr std::size_t kProbeGain = 64;

}  // namespace

bool MakeJoinable(std::vector<unsigned char>& stream) {
    // Walk the blocks with zlib's inflate, stopping at each block boundary
    // (Z_BLOCK): data_type holds the unused bits of the last byte taken (low
    // 6 bits), 64 while in (or just after) the last block, 128 at a boundary.
    // The walk stops at the end of the last block, before inflate drops the
    // padding bits and with them the exact end.
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    unsigned char scratch[32 * 1024];
    z.next_in = stream.data();
    z.avail_in = uInt(stream.size());
    std::uint64_t header = 0, end = 0;
    bool found = false;
    int idle = 0;
    for (;;) {
        z.next_out = scratch;
        z.avail_out = sizeof scratch;
        const uInt inBefore = z.avail_in;
        const int rc = inflate(&z, Z_BLOCK);
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;  // bad data, or an end without the boundary
        const bool progress = z.avail_in != inBefore || z.avail_out != sizeof scratch;
        const std::uint64_t taken = stream.size() - z.avail_in;
        if (z.data_type & 128) {
            const std::uint64_t bit = 8 * taken - std::uint64_t(z.data_type & 63);
            if (z.data_type & 64) {
                end = bit;
                found = true;
                break;
            }
            header = bit;
        }
        // Two calls in a row without progress: the stream is cut short.
        idle = progress ? 0 : idle + 1;
        if (idle > 1) break;
    }
    inflateEnd(&z);
    if (!found) return false;

    stream.resize(std::size_t((end + 7) / 8));
    stream[std::size_t(header / 8)] &= static_cast<unsigned char>(~(1u << (header % 8)));
    if (end % 8 != 0) stream.back() &= static_cast<unsigned char>((1u << (end % 8)) - 1);
    // Empty stored block: BFINAL 0 and BTYPE 00 (three zero bits), zero bits
    // to the byte boundary, then LEN 0 and NLEN 0xFFFF.
    stream.resize(std::size_t((end + 3 + 7) / 8), 0);
    const unsigned char marker[4] = {0x00, 0x00, 0xFF, 0xFF};
    stream.insert(stream.end(), marker, marker + 4);
    return true;
}

std::size_t StoredBlocksSize(std::size_t n) {
    return n + 5 * std::max<std::size_t>(1, (n + kStoredMax - 1) / kStoredMax);
}

void AppendStoredBlocks(std::vector<unsigned char>& out, const unsigned char* data, std::size_t n, bool final) {
    if (n == 0 && !final) return;
    do {
        const std::size_t len = std::min(n, kStoredMax);
        const bool lastOne = final && len == n;
        // BFINAL, BTYPE 00 and the padding fill the first byte.
        const unsigned char head[5] = {static_cast<unsigned char>(lastOne ? 1 : 0),
                                       static_cast<unsigned char>(len & 0xFF),
                                       static_cast<unsigned char>(len >> 8),
                                       static_cast<unsigned char>(~len & 0xFF),
                                       static_cast<unsigned char>((~len >> 8) & 0xFF)};
        out.insert(out.end(), head, head + 5);
        out.insert(out.end(), data, data + len);
        data += len;
        n -= len;
    } while (n > 0);
}

BlockDeflater::BlockDeflater(int level) : level_(std::clamp(level, 0, kMaxDeflateLevel)) {}

BlockDeflater::~BlockDeflater() {
    libdeflate_free_compressor(greedy_.compressor);
    libdeflate_free_compressor(optimal_.compressor);
    libdeflate_free_compressor(probe_);
}

libdeflate_compressor* BlockDeflater::Compressor(int level) {
    Kept& kept = level >= 10 ? optimal_ : greedy_;
    if (kept.level != level || !kept.compressor) {
        libdeflate_free_compressor(kept.compressor);
        kept.compressor = libdeflate_alloc_compressor(level);
        kept.level = level;
    }
    return kept.compressor;
}

bool BlockDeflater::LooksIncompressible(const unsigned char* p, std::size_t n) {
    if (n < kProbeSamples * kProbeSample * 2) return false;
    if (!probe_) probe_ = libdeflate_alloc_compressor(1);
    if (!probe_) return false;
    scratch_.resize(kProbeSample);
    for (int k = 0; k < kProbeSamples; ++k) {
        const unsigned char* sample = p + (n - kProbeSample) / (kProbeSamples - 1) * std::size_t(k);
        // A result that does not fit in the smaller buffer comes back as 0.
        if (libdeflate_deflate_compress(probe_, sample, kProbeSample, scratch_.data(),
                                        kProbeSample - kProbeSample / kProbeGain) != 0)
            return false;
    }
    return true;
}

bool BlockDeflater::Deflate(DeflateBlock& block) { return Deflate(block, level_); }

bool BlockDeflater::Deflate(DeflateBlock& block, int level) {
    level = std::clamp(level, 0, kMaxDeflateLevel);
    const unsigned char* in = block.in.data();
    const std::size_t n = block.in.size();
    block.crc = std::uint32_t(libdeflate_crc32(0, in, n));
    block.out.clear();
    block.stored = false;
    const std::size_t stored = StoredBlocksSize(n);
    if (level > 0 && !LooksIncompressible(in, n)) {
        libdeflate_compressor* const compressor = Compressor(level);
        if (!compressor) return false;
        block.out.resize(stored + kJoinSpare);
        // Output that would not be smaller than the stored blocks comes back
        // as 0.
        const std::size_t got = libdeflate_deflate_compress(compressor, in, n, block.out.data(), stored);
        block.out.resize(got);
        if (got > 0 && !block.last && !MakeJoinable(block.out)) return false;
        if (got > 0 && block.out.size() <= stored) return true;
        block.out.clear();
    }
    block.out.reserve(stored);
    AppendStoredBlocks(block.out, in, n, block.last);
    block.stored = true;
    return true;
}

}  // namespace kw::platform::zip
