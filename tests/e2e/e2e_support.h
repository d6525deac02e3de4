// Helpers for the end-to-end tests: running the project's programs as
// separate processes, reading WAV frames and VGM register writes, digests.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Unit1/wav_format.h"
#include "cli/vgm_writer.h"
#include "tests/run/run_support.h"
#include "tests/support/process_vgm.h"

namespace brindlecast::e2e {

using testing::ReadText;
using testing::ReadVgm;
using testing::RunProgram;
using testing::TProcessResult;
using testing::TVgmLog;
using testing::TVgmWrite;

// The samples of a WAV file as the conversion writes it (left, right per frame).
inline std::vector<int16_t> WavSamples(const std::vector<uint8_t>& wav) {
    std::vector<int16_t> samples;
    for (size_t at = kWavHeaderBytes; at + 1 < wav.size(); at += 2)
        samples.push_back(static_cast<int16_t>(wav[at] | wav[at + 1] << 8));
    return samples;
}

// 64-bit FNV-1a of a file's bytes, as 16 hex digits.
inline std::string Fnv1a64(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001B3ull;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) text[i] = kHex[hash & 15];
    return text;
}

}  // namespace brindlecast::e2e
