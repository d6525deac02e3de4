// The chip's fixed tables: log-sine, exponent, the eight waveforms and the
// signed exponent over every waveform entry plus attenuation. Built at
// compile time in tables.cpp and shared by every way of computing the lanes.
//
// Plain arrays in a plain struct: the lane kernels built for particular
// instruction sets read them without calling any inline function.
#pragma once

#include <cstdint>

namespace opl3 {

// Rows of the envelope clock (see tables.cpp): whether it ticks on the
// sample, 14 counts of low zero bits of its timer, and the timer's two low bits.
inline constexpr int kEgAddCount = 14;
inline constexpr int kEgRows = 2 * kEgAddCount * 4;
// The envelope clock repeats its rows every this many samples (after the first two).
inline constexpr int kEgRowPeriod = 1 << 14;

// A silent entry of the wave table: shifted out of the exponent completely.
inline constexpr uint16_t kSilent = 0x1000;
// Bit of a wave-table entry that makes the operator's output negative.
inline constexpr uint16_t kNegative = 0x2000;

// Aligned to a cache line: the AVX-512 kernel reads the log-sine and
// exponent tables 64 bytes at a time, for every lookup, and a load that
// spans two lines costs more (a build where other data had moved the tables
// to 32 bytes past a line measured 0.5-1.5 ns a sample slower).
struct alignas(64) Tables {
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
    // Envelope increments: per row of the envelope clock, for each rate
    // code the shift of the step: 0 no step, else 1 << (shift - 1) in decay
    // and release, ~env >> (4 - shift) in attack.
    uint8_t eg_shift[kEgRows][64];
    // The rate codes that step on each row.
    uint64_t eg_step_codes[kEgRows];
    // The row for the sample after n samples, at n % kEgRowPeriod (n >= 2).
    uint8_t eg_row[kEgRowPeriod];
};

extern const Tables kTables;

}  // namespace opl3
