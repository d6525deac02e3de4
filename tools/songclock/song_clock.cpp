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
    uint64_t frames = 0;
    while (frames < frame_limit) {
        const uint64_t skip = std::min<uint64_t>(clock.FramesWithoutTick(), frame_limit - frames);
        clock.SkipFrames(static_cast<uint32_t>(skip));
        frames += skip;
        if (frames >= frame_limit) break;
        clock.PacingDue();
        const a2::TClockTick tick = clock.PaceTick(*player);
        if (tick.fell_back) {
            prediction.ended = true;
            break;
        }
        if (tick.player.row_played)
            prediction.rows.push_back({frames, tick.player.order, tick.player.pattern, tick.player.row});
        ++frames;
    }
    // A song whose end falls on the limit's frame ends there, as a conversion sees it.
    if (!prediction.ended && clock.FramesWithoutTick() == 0) {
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
