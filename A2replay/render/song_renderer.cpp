#include "A2replay/render/song_renderer.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>

#include "A2replay/loading/a2t_format.h"
#include "A2replay/song/bounds.h"

namespace a2 {

namespace {

// Writes the renderer's pacing ticks make before the next frame, at most:
// room for a busy tick of every channel without growing.
constexpr size_t kTickWritesReserved = 4096;
// The passes of a conversion into a WAV file, in frames (see End).
constexpr uint64_t kRunOnFrames = 65536;

TOpenStatus StatusOfFailedLoad(const TPlayer& player) {
    switch (player.load_failure) {
    case TLoadFailure::Checksum: return TOpenStatus::Checksum;
    case TLoadFailure::DamagedBlock: return TOpenStatus::DamagedBlock;
    case TLoadFailure::NoMemory: return TOpenStatus::OutOfMemory;
    case TLoadFailure::NotAModule:
    case TLoadFailure::None: break;
    }
    return TOpenStatus::NotAModule;
}

}  // namespace

TSongRenderer::TSongRenderer(const TRenderOptions& options)
    : options_(options),
      frame_limit_(options.frame_limit != 0 ? options.frame_limit : UINT64_MAX),
      chip_(kChipClock, options.rate) {
    tick_writes_.reserve(kTickWritesReserved);
}

TOpenStatus TSongRenderer::Open(const uint8_t* image, size_t size, const TRenderOptions& options,
                                std::unique_ptr<TSongRenderer>& renderer) {
    renderer.reset();
    if (options.rate < kMinRate || options.rate > kMaxRate || !opl3::Ymf262::Supports(kChipClock, options.rate) ||
        options.passes == 0 || options.fade_frames > kMaxFadeFrames)
        return TOpenStatus::BadOption;
    try {
        std::unique_ptr<TSongRenderer> song(new TSongRenderer(options));
        // A module never needs more than its 32-bit lengths can describe;
        // the loader takes the size as 32 bits.
        song->image_.assign(image, image + std::min<size_t>(size, UINT32_MAX));
        song->chip_.Reset();
        song->player_.OplWrite = TOplWrite{&ChipHook, song.get()};
        song->player_.StartPlaying(song->image_.data(), static_cast<uint32_t>(song->image_.size()));
        if (song->player_.LoadStatus != 0) return StatusOfFailedLoad(song->player_);
        if (song->player_.play_status != 0) return TOpenStatus::NoPlayableOrder;
        song->clock_.StartPacing(song->player_, options.rate);
        if (options.fade_frames != 0) song->PlanFade();
        if (options.mute_tracks != 0 || options.stems) song->RouteVoices();
        renderer = std::move(song);
        return TOpenStatus::Ok;
    } catch (const std::bad_alloc&) {
        return TOpenStatus::OutOfMemory;
    }
}

uint32_t TSongRenderer::PatternCount() const {
    return image_.size() > kA2tPatternCountOffset ? image_[kA2tPatternCountOffset] : 0;
}

void TSongRenderer::SetWriteFilter(TWriteFilter filter, void* user) {
    filter_ = filter;
    filter_user_ = user;
}

// Every register write of the player: to the chip (through the filter), and
// to the callback, at once or, during a pacing tick, once the tick is known
// to belong to the output.
void TSongRenderer::ChipHook(void* target, uint16_t reg, uint8_t value) {
    auto* song = static_cast<TSongRenderer*>(target);
    song->chip_.WriteRegister(reg, song->filter_ ? song->filter_(song->filter_user_, reg, value) : value);
    if (!song->options_.callback) return;
    if (song->in_tick_)
        song->tick_writes_.push_back({reg, value});
    else
        song->options_.callback(song->options_.callback_user, song->frames_rendered_, reg, value);
}

// One pacing tick before frame frames_rendered_; true when the song has come
// back to its start there (the tick's writes then belong to no frame). The
// callback hears the tick when `heard` (the frame is one the output holds).
bool TSongRenderer::PacingTick(bool heard) {
    in_tick_ = true;
    tick_writes_.clear();
    const TClockTick tick = clock_.PaceTick(player_);
    in_tick_ = false;
    // The last pass ends here, unless there is a fade: the song then plays on
    // to the frame limit, through a fade after the last pass or, where that
    // would not fit, over the frames before the limit.
    if (tick.fell_back && ++passes_done_ >= options_.passes && options_.fade_frames == 0) return true;
    if (heard && options_.callback)
        for (const TTickWrite& write : tick_writes_)
            options_.callback(options_.callback_user, frames_rendered_, write.reg, write.value);
    return false;
}

// Ends the song: nothing more is rendered, and the chip is silenced (the
// callback hears it at the end frame). The silencing writes the player's
// frequencies as they stand; they are the ones a conversion into a WAV file
// leaves, which renders in passes of kRunOnFrames frames and plays each pass
// to its end: the player runs on, unheard, to the end of that pass first.
void TSongRenderer::End(bool at_limit, bool ticked) {
    ended_ = true;
    ended_at_limit_ = at_limit && !fade_after_passes_;
    const uint64_t pass_end = (frames_rendered_ / kRunOnFrames + 1) * kRunOnFrames;
    // The tick before the end frame has run already when `ticked`.
    for (uint64_t frame = frames_rendered_ + (ticked ? 1 : 0); frame < pass_end;) {
        const uint64_t skip = std::min<uint64_t>(clock_.FramesWithoutTick(), pass_end - frame);
        clock_.SkipFrames(static_cast<uint32_t>(skip));
        frame += skip;
        if (frame >= pass_end) break;
        clock_.PacingDue();
        PacingTick(false);
        ++frame;
    }
    player_.StopPlaying();
    player_.OplWrite = NullWrite;
}

// At the frame limit: a song whose end falls on the limit's frame has ended
// by itself, as the conversion run sees it; otherwise the limit ends it.
void TSongRenderer::EndAtLimit() {
    bool came_back = false;
    bool ticked = false;
    if (clock_.FramesWithoutTick() == 0) {
        clock_.PacingDue();
        came_back = PacingTick(false);
        ticked = true;
    }
    End(!came_back, ticked);
}

uint32_t TSongRenderer::VoicesOfTrack(int t) const {
    // Percussion mode: tracks 16-20 are the bass drum, snare, tom-tom, top
    // cymbal and hi-hat, each a voice of its own.
    if (player_.percussion_mode && t >= 16) return 1u << (opl3::Engine::kBassDrumSlot + (t - 16));
    // 255 marks a channel the layout does not have (19 and 20 when melodic).
    const uint16_t reg = player_.channel_regs[t];
    if (reg == 255) return 0;
    const auto channel_of = [](uint16_t r) { return (r >> 8) * 9 + (r & 0xFF); };
    // The pairs 2+1, 4+3, 6+5, 11+10, 13+12, 15+14: the first track strikes
    // the notes and its voice has both channels; the second has none of its own.
    constexpr int kPairNoteTrack[6] = {2, 4, 6, 11, 13, 15};
    uint32_t voices = 1u << channel_of(reg);
    for (int pair = 0; pair < 6; ++pair) {
        if (!(player_.song.four_op_flags >> pair & 1)) continue;
        if (t == kPairNoteTrack[pair]) voices |= 1u << channel_of(player_.channel_regs[t - 1]);
        if (t == kPairNoteTrack[pair] - 1) voices = 0;
    }
    return voices;
}

// Sends the chip's output through its routing: without the muted tracks'
// voices, and with the stems when they are asked for.
void TSongRenderer::RouteVoices() {
    opl3::Ymf262::Routing routing;
    for (int t = 1; t <= kChannels; ++t)
        if (options_.mute_tracks >> (t - 1) & 1) routing.audible &= ~VoicesOfTrack(t);
    if (options_.stems) {
        stem_count_ = PlayedTracks(player_.song.track_count);
        routing.stems = stem_count_;
        for (int t = 1; t <= stem_count_; ++t) routing.stem_voices[t - 1] = VoicesOfTrack(t);
    }
    chip_.SetRouting(routing);
    routed_ = true;
}

template <typename Sample>
uint32_t TSongRenderer::RenderSpan(Sample* frames, float* stems, uint32_t count) {
    uint32_t done = 0;
    while (done < count && !ended_) {
        const uint32_t room = static_cast<uint32_t>(std::min<uint64_t>(count - done, frame_limit_ - frames_rendered_));
        uint32_t span = clock_.FramesWithoutTick();
        if (span == 0) {
            // The next frame has a pacing tick before it.
            clock_.PacingDue();
            if (PacingTick(true)) {
                End(false, true);
                break;
            }
            span = 1 + std::min(clock_.FramesWithoutTick(), room - 1);
            clock_.SkipFrames(span - 1);
        } else {
            span = std::min(span, room);
            clock_.SkipFrames(span);
        }
        // Between two pacing ticks the chip renders the whole span at once.
        Sample* const mix = frames + 2 * size_t{done};
        float* const parts = stems ? stems + 2 * size_t{done} * stem_count_ : nullptr;
        if (routed_)
            chip_.RenderRouted(mix, parts, static_cast<int>(span));
        else
            chip_.Render(mix, static_cast<int>(span));
        if (frames_rendered_ + span > fade_start_) {
            ApplyFade(mix, 2, frames_rendered_, span);
            if (parts) ApplyFade(parts, 2 * stem_count_, frames_rendered_, span);
        }
        done += span;
        frames_rendered_ += span;
        if (frames_rendered_ >= frame_limit_) EndAtLimit();
    }
    return done;
}

uint32_t TSongRenderer::Render(int16_t* frames, uint32_t count) {
    return RenderSpan(frames, static_cast<float*>(nullptr), count);
}

uint32_t TSongRenderer::Render(float* frames, uint32_t count) {
    return RenderSpan(frames, static_cast<float*>(nullptr), count);
}

uint32_t TSongRenderer::RenderStems(int16_t* frames, float* stems, uint32_t count) {
    return options_.stems ? RenderSpan(frames, stems, count) : 0;
}

uint32_t TSongRenderer::RenderStems(float* frames, float* stems, uint32_t count) {
    return options_.stems ? RenderSpan(frames, stems, count) : 0;
}

// Where the fade goes: after the last pass when the song ends early enough
// for the whole fade to fit under the frame limit, otherwise over the last
// frames before the limit.
void TSongRenderer::PlanFade() {
    const uint64_t limit = options_.frame_limit != 0 ? options_.frame_limit : kLongestWavFrames;
    const uint64_t fade = std::min(options_.fade_frames, limit);
    const TSongLength passes = MeasureLength(options_.passes);
    fade_after_passes_ = passes.ends && passes.frames + fade <= limit;
    fade_start_ = fade_after_passes_ ? passes.frames : limit - fade;
    frame_limit_ = fade_start_ + fade;
}

// Scales the frames from `first_frame` on that lie in the fade by a raised
// cosine that falls from just under 1 to 0 on the fade's last frame.
template <typename Sample>
void TSongRenderer::ApplyFade(Sample* frames, int channels, uint64_t first_frame, uint32_t count) const {
    const uint64_t fade = frame_limit_ - fade_start_;
    constexpr double kPi = 3.14159265358979323846;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t frame = first_frame + i;
        if (frame < fade_start_) continue;
        const double gain =
            0.5 * (1.0 + std::cos(kPi * static_cast<double>(frame - fade_start_ + 1) / static_cast<double>(fade)));
        for (int side = 0; side < channels; ++side) {
            Sample& s = frames[size_t{i} * channels + side];
            if constexpr (std::is_same_v<Sample, int16_t>)
                s = static_cast<int16_t>(std::lrint(s * gain));
            else
                s = static_cast<Sample>(s * gain);
        }
    }
}

TSongLength TSongRenderer::MeasureOutput() const {
    if (options_.fade_frames != 0) return {frame_limit_, fade_after_passes_};
    return MeasureLength(options_.passes);
}

TSongLength TSongRenderer::MeasureLength(uint32_t passes) const {
    const uint64_t limit = options_.frame_limit != 0 ? options_.frame_limit : kLongestWavFrames;
    auto player = std::make_unique<TPlayer>();
    // Without its pattern memory the second player would play an empty song.
    if (!player->pattern_data) throw std::bad_alloc();
    player->StartPlaying(image_.data(), static_cast<uint32_t>(image_.size()));
    TSongClock clock;
    clock.StartPacing(*player, options_.rate);
    uint32_t falls = 0;
    bool ended = false;
    const uint64_t frames = clock.Walk(*player, limit, [&](uint64_t, const TClockTick& tick) {
        ended = tick.fell_back && ++falls >= passes;
        return !ended;
    });
    return {frames, ended};
}

}  // namespace a2
