#include "tools/songclock/song_clock.h"

#include "A2replay/song/song_lookups.h"
#include "Unit1/run_limits.h"

namespace songclock {

TSongClock::TSongClock(TOplWrite hook) : player_(std::make_unique<a2::TPlayer>()) { player_->OplWrite = hook; }

bool TSongClock::Start(const uint8_t* image, uint32_t size) {
    player_->StartPlaying(image, size);
    rows_.clear();
    frame_ = 0;
    pacing_.StartPacing(*player_);
    return player_->LoadStatus == 0 && player_->play_status == 0;
}

bool TSongClock::NextFrame() {
    if (pacing_.Finished) return false;
    if (pacing_.PacingDue()) PacingTick();
    if (pacing_.Finished) return false;
    ++frame_;
    return true;
}

// One pacing tick of the run's clock, noting the row when the player plays one.
void TSongClock::PacingTick() {
    a2::TPlayer& p = *player_;
    if (pacing_.PlayerDivider != 0) {
        pacing_.PaceTick(p);
        return;
    }
    int order = p.current_order;
    const int row = p.current_row;
    if (a2::IsJumpMarker(p.song.order_list[order])) order = p.FollowingOrder(order);
    const int32_t effect_ticks = p.tick_counter;
    pacing_.PaceTick(p);
    // Only an effect tick moves tick_counter on.
    if (order >= 0 && p.tick_counter == effect_ticks)
        rows_.push_back({frame_, static_cast<uint8_t>(order), p.song.order_list[order], static_cast<uint8_t>(row)});
}

TPrediction PredictConversion(const std::vector<uint8_t>& image, uint64_t frame_limit) {
    TSongClock clock;
    TPrediction prediction;
    prediction.playable = clock.Start(image.data(), static_cast<uint32_t>(image.size()));
    if (!prediction.playable) return prediction;
    while (clock.frames() < frame_limit && clock.NextFrame()) {
    }
    prediction.ended = clock.frames() < frame_limit || !clock.NextFrame();
    prediction.frames = clock.frames() < frame_limit ? clock.frames() : frame_limit;
    prediction.rows = clock.rows();
    return prediction;
}

TPrediction PredictConversion(const std::vector<uint8_t>& image) {
    return PredictConversion(image, brindlecast::kDefaultFrameLimit);
}

}  // namespace songclock
