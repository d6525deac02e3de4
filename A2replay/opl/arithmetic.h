// Integer arithmetic of frequency words and attenuation levels, shared by
// the note output, the effects and the macros.
#pragma once

#include <cstdint>

namespace a2 {

// Frequency word of a 0-based semitone: block in bits 10-12, F-number in
// bits 0-9, key-on clear. Indices of 96 and up give the top word 7854.
uint16_t NoteFrequency(uint8_t n);

// One frequency slide step up by `step` F-number units, carrying into the
// next block; block 7 stops at F-number 686. Key-on and bits 14-15 stay.
uint16_t FrequencyUp(uint16_t word, uint16_t step);

// One frequency slide step down by `step`, borrowing from the block below;
// block 0 stops at F-number 342. Key-on and bits 14-15 stay.
uint16_t FrequencyDown(uint16_t word, uint16_t step);

// Vibrato and tremolo offset at a position of the 64-step cycle: the step
// times 2, plus 1 in the cycle's second half (move up) and 0 in the first.
uint16_t SineOffset(uint8_t depth, uint8_t position);

// Attenuation that leaves the loudness of `a` scaled by the fraction that
// `b` leaves: 63 - round((63 - a) * (63 - b) / 63), as a byte.
uint8_t ScaleLevel(uint8_t a, uint8_t b);

inline uint16_t MinWord(uint16_t a, uint16_t b) { return a < b ? a : b; }

inline uint16_t MakeWord(uint8_t low, uint8_t high) { return static_cast<uint16_t>(high * 256 + low); }

// True when all `count` bytes from `bytes` on are 0.
bool IsAllZero(const void* bytes, uint16_t count);

}  // namespace a2
