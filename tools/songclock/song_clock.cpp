#include "tools/songclock/song_clock.h"

#include "A2replay/song/song_lookups.h"
#include "Unit1/conversion_run.h"
#include "Unit1/run_limits.h"

namespace songclock {

using brindlecast::kOutputRate;
using brindlecast::PaceFactor;

TSongClock::TSongClock(TOplWrite hook) : player_(std::make_unique<a2::TPlayer>()) { player_->OplWrite = hook; }

bool TSongClock::Start(const uint8_t* image, uint32_t size) {
    player_->StartPlaying(image, size);
    rows_.clear();
    frame_ = 0;
    frame_in_tick_ = 1;
    tick_rate_ = brindlecast::kStartTickRate;
    frames_per_tick_ = brindlecast::kStartFramesPerTick;
    player_divider_ = 0;
    macro_divider_ = 0;
    prev_order_ = 0;
    prev_row_ = 0;
    ended_ = false;
    end_order_ = a2::kOrderPositions - 1;
    for (int i = 0; i < a2::kOrderPositions; ++i) {
        if (a2::IsJumpMarker(player_->song.order_list[i])) {
            end_order_ = i;
            break;
        }
    }
    return player_->LoadStatus == 0 && player_->play_status == 0;
}

bool TSongClock::NextFrame() {
    if (ended_) return false;
    if (++frame_in_tick_ >= frames_per_tick_) PacingTick();
    if (ended_) return false;
    ++frame_;
    return true;
}

void TSongClock::PacingTick() {
    a2::TPlayer& p = *player_;
    frame_in_tick_ = 0;
    if (player_divider_ == 0) {
        int order = p.current_order;
        const int row = p.current_row;
        if (a2::IsJumpMarker(p.song.order_list[order])) order = p.FollowingOrder(order);
        const int32_t effect_ticks = p.tick_counter;
        p.PlayerTick();
        // Only an effect tick moves tick_counter on.
        if (order >= 0 && p.tick_counter == effect_ticks)
            rows_.push_back({frame_, static_cast<uint8_t>(order), p.song.order_list[order], static_cast<uint8_t>(row)});
        const uint32_t pace = uint32_t{p.tempo} * p.macro_speedup;
        if (pace != tick_rate_) {
            tick_rate_ = static_cast<uint16_t>(pace);
            if (p.tempo == 18) tick_rate_ = 0;
            if (tick_rate_ == 0) tick_rate_ = brindlecast::kTempo18TickRate;
            frames_per_tick_ = static_cast<uint16_t>(kOutputRate / tick_rate_);
        }
    }
    if (macro_divider_ == 0) p.MacroTick();
    if (++player_divider_ >= tick_rate_ / PaceFactor(p.tempo)) player_divider_ = 0;
    if (++macro_divider_ >= tick_rate_ / (PaceFactor(p.tempo) * PaceFactor(p.macro_speedup))) macro_divider_ = 0;

    const uint8_t order = p.current_order;
    const uint8_t row = p.current_row;
    if (order < prev_order_ || (row < prev_row_ && order == prev_order_ && order == end_order_ - 1)) ended_ = true;
    prev_order_ = order;
    prev_row_ = row;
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
