// The song renderer: one song with its own player, chip and clock, rendered
// into a caller's buffers at any output rate. It is what every client of the
// engine renders through: the library's C API, the command line, the tools
// and the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <memory>
#include <vector>

#include "A2replay/sequencer/song_clock.h"
#include "A2replay/song/player.h"
#include "ymf262/chip.h"

namespace a2 {

constexpr uint32_t kChipClock = 14400000;  // Hz: the chip's own 50,000 samples per second
constexpr uint32_t kMinRate = 8000;         // output frames per second
constexpr uint32_t kMaxRate = 192000;
constexpr uint64_t kMaxFadeFrames = uint64_t{3600} * kMaxRate;  // an hour at the highest rate
// The longest a 16-bit stereo WAV can be, in frames (its file within 4 GiB
// - 1 bytes): how far the length query looks for the song's end when no
// frame limit is set.
constexpr uint64_t kLongestWavFrames = (0xFFFFFFFFull - 44) / 4;

// How opening a song went.
enum class TOpenStatus {
    Ok,
    BadOption,        // a rate outside kMinRate..kMaxRate, no passes, or a fade longer than kMaxFadeFrames
    NotAModule,       // too short, another format or version
    Checksum,         // the checksum does not match
    DamagedBlock,     // a block does not unpack
    NoPlayableOrder,  // the order list leads from its first position into jump markers only
    OutOfMemory,
};

// Hears the register writes that belong to the output (see TRenderOptions).
using TRegisterCallback = void (*)(void* user, uint64_t frame, uint16_t reg, uint8_t value);

struct TRenderOptions {
    uint32_t rate = kDefaultRate;  // output frames per second
    uint64_t frame_limit = 0;      // frames after which a song that has not ended stops; 0: none
    // Times the song is played through: each pass ends where the song comes
    // back to its start, and the next goes on from there as the song plays on.
    uint32_t passes = 1;
    // Frames over which the level falls to silence (a raised cosine, the last
    // frame 0): after the last pass, or, for a song that does not end within
    // the frame limit, the last ones before the limit. 0: no fade.
    uint64_t fade_frames = 0;
    // Bit t-1 set: track t is left out of the output (the player still plays it).
    uint32_t mute_tracks = 0;
    // Whether RenderStems is used: every track's part of the output is
    // rendered beside it (from the first frame on, so set here).
    bool stems = false;
    // Every register write that belongs to the output, with the frame it
    // comes before: the song's set-up at frame 0, every pacing tick's writes
    // (but not those of the tick that ends the song), and the final stop at
    // the end frame.
    TRegisterCallback callback = nullptr;
    void* callback_user = nullptr;
};

// One pass through a song, as the length query finds it.
struct TSongLength {
    uint64_t frames = 0;
    bool ends = false;  // false: no fall-back within the frames looked at
};

class TSongRenderer {
public:
    // Loads `size` bytes of `image` (copied) and readies the song at its
    // first order position; `renderer` receives it when the status is Ok.
    // Never throws: memory running out is TOpenStatus::OutOfMemory.
    static TOpenStatus Open(const uint8_t* image, size_t size, const TRenderOptions& options,
                            std::unique_ptr<TSongRenderer>& renderer);

    TSongRenderer(const TSongRenderer&) = delete;
    TSongRenderer& operator=(const TSongRenderer&) = delete;

    // Renders up to `count` frames (interleaved left, right) into `frames`;
    // returns how many it wrote: fewer than asked when the song ends within
    // them (it came back to its start, or reached the frame limit), 0 after.
    uint32_t Render(int16_t* frames, uint32_t count);
    // The same as floats, 1.0 at 16-bit full scale (32768).
    uint32_t Render(float* frames, uint32_t count);
    // As Render, and each track's stem into `stems`: per frame 2 * StemCount()
    // floats (track 1 left and right, track 2, ...), 1.0 at 16-bit full scale,
    // taken before the chip's output clipping, so that the stems add up to the
    // output wherever it does not clip. Only with TRenderOptions::stems;
    // renders nothing otherwise.
    uint32_t RenderStems(int16_t* frames, float* stems, uint32_t count);
    uint32_t RenderStems(float* frames, float* stems, uint32_t count);
    // Tracks with a stem: the song's tracks, 1 to StemCount().
    int StemCount() const { return stem_count_; }
    // The chip's voices (as opl3::Engine numbers its slots) that track `t` sounds through.
    uint32_t VoicesOfTrack(int t) const;

    // Runs a second player of the same song, without the chip, until the
    // song has come back to its start `passes` times, or the frame limit (the
    // longest WAV without one) is reached. Throws std::bad_alloc when the
    // second player cannot be had.
    TSongLength MeasureLength(uint32_t passes = 1) const;
    // The frames a render gives in all, passes and fade included (the frame
    // limit where the song does not end), found the same way.
    TSongLength MeasureOutput() const;

    bool Ended() const { return ended_; }
    bool EndedAtLimit() const { return ended_at_limit_; }  // the frame limit ended it, not the song
    uint64_t FramesRendered() const { return frames_rendered_; }
    uint32_t Rate() const { return options_.rate; }
    // The pattern count the module's header gives.
    uint32_t PatternCount() const;
    const TPlayer& Player() const { return player_; }
    const TSongClock& Clock() const { return clock_; }

    // A function that may change each register write on its way to the chip
    // (not what the register callback hears); nullptr for none.
    using TWriteFilter = uint8_t (*)(void* user, uint16_t reg, uint8_t value);
    void SetWriteFilter(TWriteFilter filter, void* user);

private:
    explicit TSongRenderer(const TRenderOptions& options);

    template <typename Sample>
    uint32_t RenderSpan(Sample* frames, float* stems, uint32_t count);
    template <typename Sample>
    void ApplyFade(Sample* frames, int channels, uint64_t first_frame, uint32_t count) const;
    void RouteVoices();
    void PlanFade();
    bool PacingTick(bool heard);
    void EndAtLimit();
    void End(bool at_limit, bool ticked);
    static void ChipHook(void* target, uint16_t reg, uint8_t value);

    // A register write held back until its pacing tick is known to belong to the output.
    struct TTickWrite {
        uint16_t reg;
        uint8_t value;
    };

    TRenderOptions options_;
    uint64_t frame_limit_;  // options_.frame_limit, or no limit at all; where a fade after the passes ends
    uint32_t passes_done_ = 0;
    bool fade_after_passes_ = false;  // the song ends: the fade follows its last pass
    uint64_t fade_start_ = UINT64_MAX;  // the first frame of the fade
    bool routed_ = false;  // the chip renders through its routing (muted tracks or stems)
    int stem_count_ = 0;
    std::vector<uint8_t> image_;
    TPlayer player_;
    opl3::Ymf262 chip_;
    TSongClock clock_;
    uint64_t frames_rendered_ = 0;
    bool ended_ = false;
    bool ended_at_limit_ = false;
    bool in_tick_ = false;  // writes are held in tick_writes_
    std::vector<TTickWrite> tick_writes_;
    TWriteFilter filter_ = nullptr;
    void* filter_user_ = nullptr;
};

}  // namespace a2
