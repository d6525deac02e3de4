// The conversion run's own choices where a song could otherwise stop it from
// working: zero tempos and songs that never end.
#pragma once

#include <cstdint>

#include "Unit1/wav_format.h"

namespace brindlecast {

// A tempo or macro speed-up of 0 counts as 1 where the pacing divides by it,
// instead of dividing by zero: tempo 0 plays at the slowest pace, about one
// player tick per second, and speed-up 0 runs the macros with the player.
constexpr uint32_t PaceFactor(uint32_t value) {
    return value == 0 ? 1 : value;
}

// A song whose position never falls back is cut at the largest WAV the header
// can describe (about 6 h 45 min); the run object's frame_limit starts here.
constexpr uint64_t kDefaultFrameLimit = kWavFrameLimit;

}  // namespace brindlecast
