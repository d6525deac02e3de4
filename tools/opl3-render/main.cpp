// opl3-render STREAM.txt OUT.raw: renders a register stream at the chip's
// own rate (50,000 samples per second) to raw signed 16-bit little-endian
// stereo, output A then output B per sample.
#include <cstdio>
#include <fstream>
#include <vector>

#include "tools/opl3-render/stream.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: opl3-render STREAM.txt OUT.raw\n");
        return 2;
    }
    std::vector<opl3::StreamCommand> commands;
    std::string error;
    if (!opl3::ReadStreamFile(argv[1], commands, error)) {
        std::fprintf(stderr, "opl3-render: %s\n", error.c_str());
        return 1;
    }

    constexpr uint32_t kClock = 14'400'000;
    opl3::Ymf262 chip(kClock, kClock / opl3::Ymf262::kClocksPerSample);
    std::vector<char> bytes;
    bytes.reserve(opl3::StreamLength(commands) * 4);
    opl3::PlayStream(commands, chip, [&](int16_t a, int16_t b) {
        for (const int16_t s : {a, b}) {
            bytes.push_back(static_cast<char>(s & 0xFF));
            bytes.push_back(static_cast<char>((s >> 8) & 0xFF));
        }
    });

    std::ofstream out(argv[2], std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "opl3-render: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
