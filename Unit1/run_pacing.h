// The conversion run's clock: where the pacing ticks fall among the output
// frames, which of them tick the player and the macros, and when the song's
// position falls back to an earlier place. The run and the song clock tool
// both pace a player with it, so a prediction keeps to the run's arithmetic.
#pragma once

#include <cstdint>

#include "A2replay/song/player.h"
#include "Unit1/wav_format.h"

namespace brindlecast {

constexpr uint16_t kStartTickRate = 50;                      // pacing ticks per second
constexpr uint16_t kStartFramesPerTick = kOutputRate / kStartTickRate;
constexpr uint16_t kTempo18TickRate = 364;  // also stands in for a pace of 0

struct TRunPacing {
    uint32_t FrameInTick = 1;
    uint16_t FramesPerTick = kStartFramesPerTick;
    uint16_t TickRate = kStartTickRate;
    uint32_t PlayerDivider = 0;
    uint32_t MacroDivider = 0;
    uint16_t EndOrder = 0;
    uint8_t PrevOrder = 0;
    uint8_t PrevRow = 0;
    bool Finished = false;

    // Sets the clock for a song's first frame and finds the order list's
    // first jump marker, after the song has been started.
    void StartPacing(const a2::TPlayer& player);

    // Counts the next frame; true when a pacing tick comes before it.
    bool PacingDue() { return ++FrameInTick >= FramesPerTick; }

    // One pacing tick: the player and the macros at their dividers, the pace
    // taken over from the song, then the end check. True on the tick where
    // the song's position first falls back (Finished is set from then on).
    bool PaceTick(a2::TPlayer& player);
};

}  // namespace brindlecast
