/*
 * Loads a module into a player and lets the clock walk it tick by tick, noting the frame of each
 * played row without rendering sound. The walk stops when the song falls back or the frame limit
 * is reached. An unplayable module returns early with no rows and zero frames.
 */
#include "tools/songclock/song_clock.h"

#include <memory>

#include "A2replay/render/song_renderer.h"
#include "A2replay/sequencer/song_clock.h"

namespace songclock {

TPrediction PredictConversion(const std::vector<uint8_t>& image, uint64_t frame_limit, uint32_t rate) {
    TPrediction prediction;
    auto player = std::make_unique<a2::TPlayer>();
    player->StartPlaying(image.data(), static_cast<uint32_t>(image.size()));
    prediction.playable = player->LoadStatus == 0 && player->play_status == 0;
    if (!prediction.playable) return prediction;
    a2::TSongClock clock;
    clock.StartPacing(*player, rate);
    const uint64_t frames = clock.Walk(*player, frame_limit, [&](uint64_t frame, const a2::TClockTick& tick) {
        // Tested before the row is noted, so the tick that falls back adds no row.
        if (tick.fell_back) {
            prediction.ended = true;
            return false;
        }
        if (tick.player.row_played)
            prediction.rows.push_back({frame, tick.player.order, tick.player.pattern, tick.player.row});
        return true;
    });
    // A song whose end falls on the limit's frame ends there, as a conversion sees it.
    if (!prediction.ended && clock.FramesWithoutTick() == 0) {
        // With a tick due right at the limit, one more is run only to see whether it falls back.
        clock.PacingDue();
        prediction.ended = clock.PaceTick(*player).fell_back;
    }
    prediction.frames = frames;
    return prediction;
}

TPrediction PredictConversion(const std::vector<uint8_t>& image) {
    return PredictConversion(image, a2::kLongestWavFrames);
}

}  // namespace songclock
