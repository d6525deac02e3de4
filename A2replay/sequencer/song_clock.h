// The song's clock: where the pacing ticks fall among the output frames,
// which of them tick the player and the macros, and when the song's
// position falls back to an earlier place (the song has come back to its
// start). Every renderer of a song paces its player with it: the window's
// conversion run, the library's song renderer and its length query.
#pragma once

#include <algorithm>
#include <cstdint>

#include "A2replay/song/player.h"

namespace a2 {

constexpr uint32_t kDefaultRate = 44100;    // output frames per second
constexpr uint16_t kStartTickRate = 50;     // pacing ticks per second
constexpr uint16_t kTempo18TickRate = 364;  // also stands in for a pace of 0

// A tempo or macro speed-up of 0 counts as 1 where the pacing divides by it,
// instead of dividing by zero: tempo 0 plays at the slowest pace, about one
// player tick per second, and speed-up 0 runs the macros with the player.
constexpr uint32_t PaceFactor(uint32_t value) { return value == 0 ? 1 : value; }

// What one pacing tick did.
struct TClockTick {
    bool player_ticked = false;  // PlayerTick ran
    TTickReport player;          // what it did, when it ran
    bool fell_back = false;      // the position fell back: the song came back to its start
};

struct TSongClock {
    uint32_t Rate = kDefaultRate;  // output frames per second
    uint32_t FrameInTick = 1;
    uint32_t FramesPerTick = kDefaultRate / kStartTickRate;
    uint16_t TickRate = kStartTickRate;
    uint32_t PlayerDivider = 0;
    uint32_t MacroDivider = 0;
    uint16_t EndOrder = 0;
    uint8_t PrevOrder = 0;
    uint8_t PrevRow = 0;
    bool Finished = false;  // set by the first fall-back

    // Sets the clock for a song's first frame at `rate` frames per second
    // and finds the order list's first jump marker, after the song has been
    // started.
    void StartPacing(const TPlayer& player, uint32_t rate = kDefaultRate);

    // Counts the next frame; true when a pacing tick comes before it.
    bool PacingDue() { return ++FrameInTick >= FramesPerTick; }

    // Frames that can be counted one after the other with no pacing tick
    // before any of them.
    uint32_t FramesWithoutTick() const {
        return FrameInTick + 1 >= FramesPerTick ? 0 : FramesPerTick - FrameInTick - 1;
    }

    // Counts `frames` frames that FramesWithoutTick allows.
    void SkipFrames(uint32_t frames) { FrameInTick += frames; }

    // One pacing tick: the player and the macros at their dividers, the pace
    // taken over from the song, then the end check. Finished is set on the
    // first tick that falls back.
    TClockTick PaceTick(TPlayer& player);

    // Walks the song without sound for up to `limit` frames from here:
    // `on_tick(frame, tick)` sees every pacing tick with the frame it falls
    // before and returns false to stop there. Returns the frames walked
    // (the stopping tick's frame, or `limit`).
    template <typename OnTick>
    uint64_t Walk(TPlayer& player, uint64_t limit, OnTick on_tick) {
        uint64_t frames = 0;
        while (frames < limit) {
            const uint64_t skip = std::min<uint64_t>(FramesWithoutTick(), limit - frames);
            SkipFrames(static_cast<uint32_t>(skip));
            frames += skip;
            if (frames >= limit) break;
            PacingDue();
            if (!on_tick(frames, PaceTick(player))) return frames;
            ++frames;
        }
        return limit;
    }
};

}  // namespace a2
