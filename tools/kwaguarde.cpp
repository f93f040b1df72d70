// Writes the update notice's wait animation as a GIF file:
//   kwaguarde OUTPUT.gif
#include "tools/AguardeGif.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.gif\n", argv[0]);
        return 2;
    }
    const std::vector<std::uint8_t> gif = kw::tools::EncodeGif(kw::tools::MakeWaitAnimation());
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(gif.data(), 1, gif.size(), f) != gif.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
