/*
 * Draws a ten-frame picture of a turning dot ring beside a word, and turns indexed pictures into
 * GIF bytes. MakeWaitAnimation uses the blue level itself as the pixel index, so its palette is a
 * ramp in the same order. EncodeGif checks the palette and each frame, then passes the pixels to
 * Lzw, whose codes BitWriter packs into bytes. The result grows in a local buffer, so a bad
 * palette, frame size or index throws without leaving partial output.
 */
#include "tools/AguardeGif.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace kw::tools {
namespace {

constexpr int kWidth = 100;
constexpr int kHeight = 30;
constexpr int kFrames = 10;
constexpr int kLevels = 32;  // white (0) to full blue (31)
constexpr std::array<std::uint8_t, 3> kBlue = {0, 51, 204};

// A bold pixel font for the one word: rows 0..13, cap height 0..10,
// x-height 4..10, descender 11..13.
struct Glyph {
    int top;
    // Rows of one glyph are equally wide, as rows[0] sets the advance to the next letter.
    std::vector<std::string_view> rows;
};

const Glyph kA{0, {"...###...", "...###...", "..##.##..", "..##.##..", ".##...##.", ".##...##.", ".#######.",
                   "##.....##", "##.....##", "##.....##", "##.....##"}};
const Glyph kG{4, {".###.##", "##..###", "##...##", "##...##", "##...##", "##..###", ".###.##", ".....##",
                   "##..##.", ".####.."}};
const Glyph kU{4, {"##...##", "##...##", "##...##", "##...##", "##...##", "##..###", ".###.##"}};
const Glyph kSmallA{4, {".####.", "....##", ".#####", "##..##", "##..##", "##.###", ".##.##"}};
const Glyph kR{4, {"##.###", "####..", "###...", "##....", "##....", "##....", "##...."}};
const Glyph kD{0, {".....##", ".....##", ".....##", ".....##", ".###.##", "##..###", "##...##", "##...##", "##...##",
                   "##..###", ".###.##"}};
const Glyph kE{4, {".#####.", "##...##", "##...##", "#######", "##.....", "##...##", ".#####."}};

// Level 0 gives 255 and level 31 the target itself; green 51 at level 15 is 255 - 204 * 15 / 31 =
// 157.
std::uint8_t Blend(std::uint8_t to, int level) {
    return static_cast<std::uint8_t>(255 - (255 - to) * level / (kLevels - 1));
}

}  // namespace

IndexedAnimation MakeWaitAnimation() {
    IndexedAnimation a;
    a.width = kWidth;
    a.height = kHeight;
    a.delayCentiseconds = 10;
    for (int level = 0; level < kLevels; ++level)
        a.palette.push_back({Blend(kBlue[0], level), Blend(kBlue[1], level), Blend(kBlue[2], level)});

    // The word, drawn once.
    std::vector<std::uint8_t> word(kWidth * kHeight, 0);
    const Glyph* glyphs[] = {&kA, &kG, &kU, &kSmallA, &kR, &kD, &kE};
    // The ring is painted in columns 0 to 31 only, so the word starts clear of it. Letters and
    // gaps take 61 columns, ending at column 96; pixels are written unchecked, so a wider word
    // must still fit.
    int x = 36;
    const int y0 = 9;
    for (const Glyph* g : glyphs) {
        for (std::size_t r = 0; r < g->rows.size(); ++r)
            for (std::size_t c = 0; c < g->rows[r].size(); ++c)
                if (g->rows[r][c] == '#') word[(y0 + g->top + static_cast<int>(r)) * kWidth + x + static_cast<int>(c)] = kLevels - 1;
        x += static_cast<int>(g->rows[0].size()) + 2;
    }

    // Ten dots on a ring; the darkest one moves one place a frame, the
    // others fade behind it.
    constexpr double cx = 15.5, cy = 15.0, ring = 10.0, dot = 2.3;
    constexpr double pi = 3.14159265358979323846;
    for (int f = 0; f < kFrames; ++f) {
        std::vector<std::uint8_t> frame = word;
        for (int py = 0; py < kHeight; ++py)
            for (int px = 0; px < 32; ++px) {
                double best = 0;
                for (int i = 0; i < kFrames; ++i) {
                    const double angle = 2 * pi * i / kFrames - pi / 2;
                    const double dx = cx + ring * std::cos(angle), dy = cy + ring * std::sin(angle);
                    // Adding kFrames keeps the remainder from going negative: in frame 2, dot 9 is
                    // (2 - 9 + 10) % 10 = 3 behind, at intensity 0.76.
                    const int behind = (f - i + kFrames) % kFrames;
                    const double intensity = 1.0 - 0.08 * behind;
                    int inside = 0;
                    // Counts which of 16 sample points in the pixel lie in the dot, so its edges
                    // get partial levels.
                    for (int sy = 0; sy < 4; ++sy)
                        for (int sx = 0; sx < 4; ++sx) {
                            const double qx = px + (sx + 0.5) / 4 - dx, qy = py + (sy + 0.5) / 4 - dy;
                            if (qx * qx + qy * qy <= dot * dot) ++inside;
                        }
                    best = std::max(best, intensity * inside / 16.0);
                }
                const int level = static_cast<int>(std::lround(best * (kLevels - 1)));
                frame[py * kWidth + px] = static_cast<std::uint8_t>(std::max<int>(frame[py * kWidth + px], level));
            }
        a.frames.push_back(std::move(frame));
    }
    return a;
}

namespace {

class BitWriter {
public:
    void Put(unsigned code, int bits) {
        // Codes go in lowest bit first. Fewer than 8 bits are pending here, so a 12-bit code fits.
        // Put(32, 6) then Put(5, 6) holds 352 in 12 bits: byte 0x60 goes out and 1 stays in 4
        // bits.
        acc_ |= static_cast<std::uint32_t>(code) << count_;
        count_ += bits;
        while (count_ >= 8) {
            bytes.push_back(static_cast<std::uint8_t>(acc_ & 0xFF));
            acc_ >>= 8;
            count_ -= 8;
        }
    }
    // Pads the last partial byte with zero bits; without this call up to 7 bits would be missing
    // from bytes.
    void Flush() {
        if (count_ > 0) bytes.push_back(static_cast<std::uint8_t>(acc_ & 0xFF));
        acc_ = 0;
        count_ = 0;
    }
    std::vector<std::uint8_t> bytes;

private:
    std::uint32_t acc_ = 0;
    int count_ = 0;
};

// GIF's variable-width LZW (at most 12-bit codes, a clear code when the
// table is full).
std::vector<std::uint8_t> Lzw(const std::vector<std::uint8_t>& pixels, int minCodeSize) {
    // Codes below clear are the pixel values themselves, so each pixel must be less than 1 <<
    // minCodeSize. With 5 bits, clear is 32, end 33 and the first table entry 34.
    const unsigned clear = 1u << minCodeSize, end = clear + 1;
    BitWriter out;
    std::unordered_map<std::uint32_t, unsigned> table;
    int codeSize = minCodeSize + 1;
    unsigned next = end + 1;
    auto reset = [&] {
        table.clear();
        codeSize = minCodeSize + 1;
        next = end + 1;
    };
    out.Put(clear, codeSize);
    if (pixels.empty()) {
        out.Put(end, codeSize);
        out.Flush();
        return out.bytes;
    }
    unsigned prefix = pixels[0];
    for (std::size_t i = 1; i < pixels.size(); ++i) {
        const std::uint8_t k = pixels[i];
        // The prefix is below 4096, so the key takes 20 bits and no two pairs share one.
        const std::uint32_t key = (prefix << 8) | k;
        if (auto it = table.find(key); it != table.end()) {
            prefix = it->second;
            continue;
        }
        out.Put(prefix, codeSize);
        if (next < 4096) {
            table.emplace(key, next++);
            // The decoder adds each entry one code later than this table, so the width grows only
            // once next passes the power of two: handing out code 64 makes next 65 and the width
            // 7.
            if (next > (1u << codeSize) && codeSize < 12) ++codeSize;
        } else {
            // The clear code goes out at the old width, before the reset; k is still pending and
            // starts the next string.
            out.Put(clear, codeSize);
            reset();
        }
        prefix = k;
    }
    out.Put(prefix, codeSize);
    out.Put(end, codeSize);
    out.Flush();
    return out.bytes;
}

void Put16(std::vector<std::uint8_t>& v, int value) {
    v.push_back(static_cast<std::uint8_t>(value & 0xFF));
    v.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

}  // namespace

std::vector<std::uint8_t> EncodeGif(const IndexedAnimation& a) {
    if (a.palette.empty() || a.palette.size() > 256) throw std::invalid_argument("palette of 1 to 256 colours");
    int tableBits = 1;
    while ((1u << tableBits) < a.palette.size()) ++tableBits;
    // GIF's LZW needs at least 2 bits, even for a two-colour picture.
    const int minCodeSize = std::max(2, tableBits);

    std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(gif, a.width);
    Put16(gif, a.height);
    // The low three bits hold the table size as an exponent less one: 32 colours give tableBits 5
    // and 0xF4.
    gif.push_back(static_cast<std::uint8_t>(0x80 | 0x70 | (tableBits - 1)));
    gif.push_back(0);  // background colour
    gif.push_back(0);  // aspect ratio
    for (unsigned i = 0; i < (1u << tableBits); ++i) {
        const auto rgb = i < a.palette.size() ? a.palette[i] : std::array<std::uint8_t, 3>{0, 0, 0};
        gif.insert(gif.end(), rgb.begin(), rgb.end());
    }
    // Loop without end.
    const std::string_view netscape = "NETSCAPE2.0";
    gif.insert(gif.end(), {0x21, 0xFF, 0x0B});
    gif.insert(gif.end(), netscape.begin(), netscape.end());
    gif.insert(gif.end(), {0x03, 0x01, 0x00, 0x00, 0x00});

    for (const auto& frame : a.frames) {
        if (frame.size() != static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height))
            throw std::invalid_argument("frame size differs from the picture's");
        // Checked against the real palette, so padding entries are never used and no pixel can
        // equal Lzw's clear code.
        for (std::uint8_t index : frame)
            if (index >= a.palette.size()) throw std::invalid_argument("pixel outside the palette");
        // Graphic control: leave the frame in place, the delay, no transparency.
        gif.insert(gif.end(), {0x21, 0xF9, 0x04, 0x04});
        Put16(gif, a.delayCentiseconds);
        gif.insert(gif.end(), {0x00, 0x00});
        // Image descriptor: the whole picture, no local table.
        gif.push_back(0x2C);
        Put16(gif, 0);
        Put16(gif, 0);
        Put16(gif, a.width);
        Put16(gif, a.height);
        gif.push_back(0x00);
        gif.push_back(static_cast<std::uint8_t>(minCodeSize));
        const std::vector<std::uint8_t> data = Lzw(frame, minCodeSize);
        // A block's length is one byte, so 600 bytes go out as 255, 255 and 90; the zero length
        // after the loop ends the data.
        for (std::size_t at = 0; at < data.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, data.size() - at);
            gif.push_back(static_cast<std::uint8_t>(n));
            gif.insert(gif.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                       data.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        gif.push_back(0x00);
    }
    gif.push_back(0x3B);
    return gif;
}

}  // namespace kw::tools
