// The conversion run's own choice where a song could otherwise stop it from
// working: songs that never end.
#pragma once

#include <cstdint>

#include "Unit1/wav_format.h"

namespace brindlecast {

// A song whose position never falls back is cut at the largest WAV the header
// can describe (about 6 h 45 min); the run object's frame_limit starts here.
constexpr uint64_t kDefaultFrameLimit = kWavFrameLimit;

}  // namespace brindlecast
