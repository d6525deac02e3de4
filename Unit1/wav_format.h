// The WAV file the conversion writes: a 44-byte RIFF/WAVE header (one "fmt "
// chunk for 16-bit stereo PCM at 44,100 frames per second, one "data" chunk)
// followed by the frames as the chip rendered them.
#pragma once

#include <array>
#include <cstdint>

namespace brindlecast {

constexpr uint32_t kOutputRate = 44100;       // frames per second
constexpr uint32_t kFrameBytes = 4;           // two signed 16-bit samples
constexpr uint32_t kWavHeaderBytes = 44;
constexpr uint32_t kRiffSizeOffset = 4;       // file length - 8
constexpr uint32_t kDataSizeOffset = 40;      // file length - 44

// The most frames a WAV holds: the whole file stays within 4 GiB - 1 bytes,
// so that its RIFF size (length - 8) fits in 32 bits and the file fits on a
// FAT32 volume.
constexpr uint64_t kWavFrameLimit = (0xFFFFFFFFull - kWavHeaderBytes) / kFrameBytes;

// Both size fields of a WAV written where they cannot be filled in later (a
// pipe): the largest value, which readers take as "up to the end".
constexpr uint32_t kStreamingSize = 0xFFFFFFFF;

using TWavHeader = std::array<uint8_t, kWavHeaderBytes>;

constexpr void PutLe32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

constexpr void PutLe16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// The header as it is written before the first frame: both sizes 0.
constexpr TWavHeader EmptyWavHeader() {
    TWavHeader h{};
    constexpr auto tag = [](uint8_t* at, const char (&text)[5]) {
        for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(text[i]);
    };
    tag(&h[0], "RIFF");
    tag(&h[8], "WAVE");
    tag(&h[12], "fmt ");
    PutLe32(&h[16], 16);                         // format chunk length
    PutLe16(&h[20], 1);                          // PCM
    PutLe16(&h[22], 2);                          // channels
    PutLe32(&h[24], kOutputRate);
    PutLe32(&h[28], kOutputRate * kFrameBytes);  // bytes per second
    PutLe16(&h[32], kFrameBytes);
    PutLe16(&h[34], 16);                         // bits per sample
    tag(&h[36], "data");
    return h;
}

// The header of a WAV whose length is not known when it is written.
constexpr TWavHeader StreamingWavHeader() {
    TWavHeader h = EmptyWavHeader();
    PutLe32(&h[kRiffSizeOffset], kStreamingSize);
    PutLe32(&h[kDataSizeOffset], kStreamingSize);
    return h;
}

}  // namespace brindlecast
