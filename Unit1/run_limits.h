// The conversion run's own choices where a song could otherwise stop it from
// working: zero tempos and songs that never end.
#pragma once

#include <cstdint>

#include "Unit1/wav_format.h"

namespace brindlecast {

// A tempo or tempo x macro speed-up of 0 divides the pacing as 1 would, so the
// song plays at the slowest pace instead of dividing by zero.
constexpr uint32_t PacingDivisor(uint32_t ticks_per_second) {
    return ticks_per_second == 0 ? 1 : ticks_per_second;
}

// A song whose position never falls back is cut at the largest WAV the header
// can describe (about 6 h 45 min); the run object's frame_limit starts here.
constexpr uint64_t kDefaultFrameLimit = kWavFrameLimit;

}  // namespace brindlecast
