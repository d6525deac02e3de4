// Frequency words, slides with block carry, the half-sine and level scaling.
#include "A2replay/opl/arithmetic.h"

#include <array>

namespace a2 {

namespace {

// F-numbers of the twelve semitones of an octave, from C up.
constexpr std::array<uint16_t, 12> NoteFNumbers = {342, 363, 385, 408, 432, 458,
                                                   485, 514, 544, 577, 611, 647};

// One half wave of the vibrato and tremolo sine, 32 steps, 0..255.
constexpr std::array<uint8_t, 32> HalfSine = {0,   24,  49,  74,  97,  120, 141, 161,
                                              180, 197, 212, 224, 235, 244, 250, 253,
                                              255, 253, 250, 244, 235, 224, 212, 197,
                                              180, 161, 141, 120, 97,  74,  49,  24};

constexpr uint16_t kTopFrequency = 7 * 1024 + 686;
constexpr uint16_t kFNumberTop = 686;
constexpr uint16_t kFNumberBottom = 342;
// A carry moves the F-number by the distance between the same pitch in two
// neighbouring blocks at the ends of the usable F-number range.
constexpr uint16_t kBlockCarry = 344;

constexpr int FloorDiv(int n, int d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }

}  // namespace

uint16_t NoteFrequency(uint8_t n) {
    if (n >= 96) return kTopFrequency;
    return static_cast<uint16_t>((n / 12) * 1024 + NoteFNumbers[n % 12]);
}

uint16_t FrequencyUp(uint16_t word, uint16_t step) {
    uint16_t f = static_cast<uint16_t>((word & 0x3FF) + step);
    uint16_t block = (word >> 10) & 7;
    const uint16_t top = word & 0xE000;
    if (f >= kFNumberTop) {
        if (block == 7) {
            f = kFNumberTop;
        } else {
            f = static_cast<uint16_t>(f - kBlockCarry);
            ++block;
        }
    }
    return static_cast<uint16_t>(top + block * 1024 + f);
}

uint16_t FrequencyDown(uint16_t word, uint16_t step) {
    // A step larger than the F-number wraps the subtraction, takes no borrow
    // and runs into the block bits, which the callers' limits then catch.
    uint16_t f = static_cast<uint16_t>((word & 0x3FF) - step);
    uint16_t block = (word >> 10) & 7;
    const uint16_t top = word & 0xE000;
    if (f <= kFNumberBottom) {
        if (block == 0) {
            f = kFNumberBottom;
        } else {
            f = static_cast<uint16_t>(f + kBlockCarry);
            --block;
        }
    }
    return static_cast<uint16_t>(top + block * 1024 + f);
}

uint16_t SineOffset(uint8_t depth, uint8_t position) {
    const unsigned magnitude = (depth * HalfSine[position % 32]) / 128;
    return static_cast<uint16_t>(magnitude * 2 + (position / 32) % 2);
}

uint8_t ScaleLevel(uint8_t a, uint8_t b) {
    // Rounding to the nearest: n / 63 is never halfway between two integers,
    // so round(n / 63) = floor((2n + 63) / 126), also for levels above 63.
    const int n = (63 - a) * (63 - b);
    return static_cast<uint8_t>(63 - FloorDiv(2 * n + 63, 126));
}

bool IsAllZero(const void* bytes, uint16_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (uint16_t k = 0; k < count; ++k) {
        if (p[k] != 0) return false;
    }
    return true;
}

}  // namespace a2
