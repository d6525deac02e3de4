// Conversion of many channels at once (a song's tracks, each stereo) from the
// chip's rate to the output rate, with the filter the mix is converted with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ymf262/resampler_filter.h"

namespace opl3 {

// The conversion Resampler makes, for 1 to 64 channels at once: the same
// filter, delay and frame count for the same pair of rates, so that streams
// converted apart (each track's part of the chip's outputs) add up to the
// converted mix. Each channel's frames are exactly the float frames a
// Resampler gives for that channel's samples, bit for bit: every kernel
// makes, for every channel, the float operations Resampler makes for one.
//
// The samples are floats in 16-bit units and need not fit 16 bits (a
// voice's part of an output can exceed them before clipping); the frames are
// floats with 1.0 = 32768, neither rounded nor clipped.
//
// The history holds the window of chip samples, one row per chip sample
// with the channels side by side in it, so that a frame broadcasts each
// coefficient once and multiplies it into vectors of channels.
//
// Per output frame:
//     for (int n = m.InputNeeded(); n > 0; --n) m.Push(next chip sample's values);
//     m.Pop(frame);
// Push and Pop allocate nothing.
class MultiResampler {
public:
    static constexpr int kMaxChannels = 64;  // most channels converted together

    // Whether a resampler for this pair of rates (Hz) can be built: the pairs Resampler converts.
    static bool Supports(uint32_t in_rate, uint32_t out_rate);

    // Builds the filter for in_rate -> out_rate (Hz) and `channels` channels;
    // throws std::invalid_argument when Supports(in_rate, out_rate) is false
    // or channels is outside 1..kMaxChannels.
    MultiResampler(uint32_t in_rate, uint32_t out_rate, int channels);

    // The same with a filter already designed (a Resampler's, whose table
    // it then shares); throws std::invalid_argument when channels is outside
    // 1..kMaxChannels.
    MultiResampler(const resampling::Filter& filter, int channels);

    int Channels() const;             // values per chip sample and per frame
    void Reset();                     // clears history and phase: the power-on state
    int InputNeeded() const;          // chip samples to Push before the next Pop
    void Push(const float* samples);  // one chip sample: Channels() values in 16-bit units
    void Pop(float* frame);           // one output frame: Channels() values, 1.0 = 32768, not rounded or clipped

    // How far an output frame lags the chip's stream, in chip samples: the
    // same as Resampler's for the same rates.
    int DelayInSamples() const;

    // Bytes of memory the resampler holds besides the object itself: its
    // coefficient table (shared or not), sample history with its row addresses, and the row
    // of an interpolated frame.
    size_t HeapBytes() const;

    // The arithmetic that works out a frame. Every kernel makes the same
    // float operations in the same order, so the frames match bit for bit;
    // the fastest one the machine runs is chosen when the resampler is built.
    enum class Kernel {
        kPortable,  // four channels to a vector, any machine
        kAvx2,      // eight channels to an AVX vector
        kAvx512,    // sixteen channels to an AVX-512 vector; up to eight last ones, two chip samples to a vector
    };
    static bool KernelAvailable(Kernel kernel);  // whether this machine runs `kernel`
    void UseKernel(Kernel kernel);               // switches kernel; throws std::invalid_argument if unavailable
    Kernel CurrentKernel() const;                // the kernel in use

    // What a frame reads: the window of chip samples, oldest first, and the
    // frame's coefficients, one per sample. Block b of the window (taps 8b to
    // 8b + 7) is the kLanes history rows from blocks[8b] on, stride floats
    // apart. (Public for the kernels, which live in multi_resampler.cpp.)
    struct Window {
        const float* const* blocks;
        const float* coefficients;
        uint32_t taps;
        uint32_t stride;
    };

private:
    // Floats aligned to a cache line, released with the matching delete.
    struct AlignedDelete {
        void operator()(float* p) const;
    };
    using AlignedFloats = std::unique_ptr<float[], AlignedDelete>;
    static AlignedFloats AllocateFloats(size_t count);
    static resampling::Filter DesignChecked(uint32_t in_rate, uint32_t out_rate);
    size_t HistoryFloats() const;  // the ring's rows and the copies of its first rows

    // The routines that work out a frame, one for each kernel and for
    // one-row and interpolated tables (multi_resampler.cpp).
    struct Frames;

    // A run of channels that one pass over the window sums at once: where it
    // starts in a history row, how many channels of the frame it fills, and
    // the routine for its shape (how many vectors of which width).
    struct Group {
        uint32_t first;
        uint32_t count;
        void (*sums)(const Window& window, uint32_t first, float* frame, uint32_t count);
    };

    resampling::Filter filter_;         // coefficient table, its length and the frame positions' step
    int channels_;                      // values per chip sample and frame
    uint32_t stride_;                   // floats per history row: channels_ rounded up to a cache line
    AlignedFloats history_;             // a ring of taps rows of stride_ floats (row write_pos_ the oldest),
                                        //   then the first kLanes - 1 rows again
    std::vector<const float*> blocks_;  // 2 x taps: entry i is history row i mod taps, where kLanes rows
                                        //   run on in a row; the window's blocks are entries write_pos_ on
    AlignedFloats between_;             // an interpolated frame's coefficients, taps of them
    std::vector<Group> groups_;         // the runs of channels a frame is summed in, for the kernel in use
    Kernel kernel_ = Kernel::kPortable;
    void (*pop_)(MultiResampler&, float*) = nullptr;  // the Pop of the kernel and table in use
    // Push's storing of a row, by kernel: the chip sample's values, and the
    // previous row's where the kernels pair the last channels.
    void (*store_row_)(float* row, const float* previous, const float* samples, uint32_t channels) = nullptr;
    uint32_t write_pos_ = 0;         // history row the next sample goes to, 0..taps-1
    resampling::Position position_;  // the next frame's position between chip samples
    int input_needed_ = 1;
};

// Inline: the renderer calls these once per chip sample or frame.
inline int MultiResampler::Channels() const { return channels_; }

inline int MultiResampler::InputNeeded() const { return input_needed_; }

// The sample takes the place of the oldest in the ring, and in the first
// rows it goes into their copy past the ring's end too. The row is stored in
// the kernel's own vectors, whole (the lanes past the channels as 0): a
// frame loads the newest row right away, and a load can take its data
// straight from an earlier store only where that store covers it whole;
// otherwise it waits until the store has reached the cache, and each frame
// would wait for the one before it.
inline void MultiResampler::Push(const float* samples) {
    const auto channels = static_cast<uint32_t>(channels_);
    float* row = history_.get() + static_cast<size_t>(write_pos_) * stride_;
    const uint32_t previous_pos = write_pos_ == 0 ? filter_.taps - 1 : write_pos_ - 1;
    const float* previous = history_.get() + static_cast<size_t>(previous_pos) * stride_;
    store_row_(row, previous, samples, channels);
    if (write_pos_ < resampling::kLanes - 1)
        store_row_(row + static_cast<size_t>(filter_.taps) * stride_, previous, samples, channels);
    write_pos_ = write_pos_ + 1 == filter_.taps ? 0 : write_pos_ + 1;
    --input_needed_;
}

inline void MultiResampler::Pop(float* frame) { pop_(*this, frame); }

}  // namespace opl3
