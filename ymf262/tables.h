// The chip's fixed tables: log-sine, exponent, the eight waveforms and the
// signed exponent over every waveform entry plus attenuation. Built at
// compile time in tables.cpp and shared by every way of computing the lanes.
//
// Plain arrays in a plain struct: the lane kernels built for particular
// instruction sets read them without calling any inline function.
#pragma once

#include <cstdint>

namespace opl3 {

// A silent entry of the wave table: shifted out of the exponent completely.
inline constexpr uint16_t kSilent = 0x1000;
// Bit of a wave-table entry that makes the operator's output negative.
inline constexpr uint16_t kNegative = 0x2000;

struct Tables {
    // Log-sine, quarter wave: -log2(sin) of the middle of each of 256 steps,
    // fixed point 4.8 (256 = 6.02 dB).
    uint16_t log_sin[256];
    // Exponent: 2^-(level / 256) as a 12-bit magnitude (times 2), for the
    // low 8 bits of the level.
    uint16_t pow_fraction[256];
    // The eight waveforms over a period of 1024 steps. Bits 0-12:
    // attenuation, log2 in 4.8 fixed point; bit 13: the sample is negative.
    // One entry of padding.
    uint16_t wave[8 * 1024 + 1];
    // Signed exponent over every wave entry plus attenuation (at most
    // 0xFF8): the fraction's value shifted right by the level's whole part,
    // complemented for negative entries (the chip negates by complementing).
    int16_t pow[2 * kNegative];
};

extern const Tables kTables;

}  // namespace opl3
