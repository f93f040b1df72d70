#pragma once
// The update notice's wait animation: a ring of dots turning beside the blue
// word "Aguarde", 100 x 30 pixels, ten frames of 100 ms, looping without end,
// and a small GIF89a writer (LZW) for it.

#include <array>
#include <cstdint>
#include <vector>

namespace kw::tools {

struct IndexedAnimation {
    int width = 0;
    int height = 0;
    int delayCentiseconds = 0;
    // At most 256 colours; the writer pads the table to a power of two.
    std::vector<std::array<std::uint8_t, 3>> palette;
    // Each frame holds width * height palette indices, row by row.
    std::vector<std::vector<std::uint8_t>> frames;
};

// The wait animation's frames.
IndexedAnimation MakeWaitAnimation();

// A GIF89a file of the animation: one global colour table, a looping
// (NETSCAPE2.0, count 0) sequence of full frames.
std::vector<std::uint8_t> EncodeGif(const IndexedAnimation& animation);

}  // namespace kw::tools
