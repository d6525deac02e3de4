// Conversion of the chip's stereo sample stream (50,000 per second) to the
// output rate (8,000 to 192,000 frames per second), one output frame at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ymf262/resampler_filter.h"

namespace opl3 {

// Band-limited conversion of the chip's stereo stream, one output frame at a
// time: a polyphase FIR (Kaiser-windowed sinc) that both lowers and raises
// the rate. The band up to 18 kHz (less below 44,100 Hz: 0.408 of the lower
// of the two rates) passes flat within 0.001 dB, and everything from the lower
// rate's Nyquist frequency up is held at least 90 dB down, so that nothing
// the chip produces above the output's Nyquist frequency folds back and no
// image of the chip's band appears above its own. Between the two it rolls
// off (-6 dB near 20 kHz at 44,100 frames per second).
//
// Where the rates' reduced ratio out/in has few enough frame positions
// between two chip samples (44,100 from 50,000: 441), every position has its
// own row of coefficients. Other ratios (44,101 from 50,000: 44,101
// positions) take each frame's coefficients on the straight line between two
// neighbouring rows of a table with a bounded number of rows (512 per cycle
// of the cutoff, per chip sample): the table stays below 128 KiB at every
// pair of rates, and the frame count still follows the exact ratio, so no
// run drifts.
//
// An output frame lags the chip by a fixed DelayInSamples() chip samples: 36
// (0.72 ms) for 50,000 -> 44,100. Equal rates pass samples through unchanged,
// without delay.
//
// Per output frame:
//     for (int n = r.InputNeeded(); n > 0; --n) r.Push(next chip sample);
//     r.Pop(frame);
// (InputNeeded() is 0 between frames that fall between the same two chip
// samples when the output rate is the higher.) Push and Pop allocate
// nothing; the same input always gives the same output, with either kernel.
class Resampler {
public:
    static constexpr uint32_t kMinRate = 8000;    // lowest rate converted from or to, Hz
    static constexpr uint32_t kMaxRate = 192000;  // highest rate converted from or to, Hz

    // Whether a resampler for this pair of rates (Hz) can be built: equal
    // nonzero rates, or both rates within kMinRate..kMaxRate.
    static bool Supports(uint32_t in_rate, uint32_t out_rate);

    // Builds the filter for in_rate -> out_rate (Hz); throws
    // std::invalid_argument when Supports(in_rate, out_rate) is false.
    Resampler(uint32_t in_rate, uint32_t out_rate);

    void Reset();                            // clears history and phase: the power-on state
    int InputNeeded() const;                 // chip samples to Push before the next Pop
    void Push(int16_t left, int16_t right);  // one chip sample pair
    void Pop(int16_t* frame);                // one output frame: left, right, rounded and clipped to 16 bits
    void Pop(int32_t* frame);                // one output frame at 32 bits: 16-bit units x 65536, rounded, clipped
    void Pop(float* frame);                  // one output frame, 1.0 = 32768 in 16-bit units, not rounded or clipped

    // How many of the next `frames` frames (one at least) take no more than
    // `samples` chip samples, pushed as each frame needs them; `needed`: how
    // many they take. A caller that renders the chip's samples ahead knows
    // from it how many to render for a run of frames.
    int FramesWithin(int frames, int samples, int& needed) const;

    // How far an output frame lags the chip's stream, in chip samples (a
    // whole number: half the filter's length); 0 for equal rates. Frame n
    // shows the chip's stream at chip sample n * in_rate / out_rate - delay.
    int DelayInSamples() const;

    // Bytes of memory the resampler holds besides the object itself: its
    // coefficient table and sample history.
    size_t HeapBytes() const;

    // The filter it converts with; a MultiResampler built from it shares its table.
    const resampling::Filter& Filter() const { return filter_; }

    // The arithmetic that works out a frame. Every kernel makes the same
    // float operations in the same order, so the frames match bit for bit;
    // the fastest one the machine runs is chosen when the resampler is built.
    enum class Kernel {
        kPortable,  // four-lane vectors, any machine
        kAvx,       // eight-lane AVX vectors, x86 processors that have them
    };
    static bool KernelAvailable(Kernel kernel);  // whether this machine runs `kernel`
    void UseKernel(Kernel kernel);               // switches kernel; throws std::invalid_argument if unavailable

private:
    // Four float lanes: the newest four samples of a channel, oldest first.
    using Lanes = float __attribute__((vector_size(4 * sizeof(float))));

    static void ShiftIn(Lanes& newest, float sample);  // appends a sample to the newest four

    // The routines that work out a frame, one for each kernel, for one-row
    // and interpolated tables, and for each type of sample (resampler.cpp).
    struct Frames;

    resampling::Filter filter_;  // coefficient table, its length and the frame positions' step
    std::vector<float> left_;    // last taps samples, stored twice so that
    std::vector<float> right_;   //   every window is contiguous
    Lanes newest_left_{};        // the newest four samples again, written whole by every Push
    Lanes newest_right_{};
    void (*pop_16_)(Resampler&, int16_t*) = nullptr;  // the Pop of each type of sample, by kernel and table
    void (*pop_32_)(Resampler&, int32_t*) = nullptr;
    void (*pop_float_)(Resampler&, float*) = nullptr;
    uint32_t write_pos_ = 0;         // where the next sample goes, 0..taps-1
    resampling::Position position_;  // the next frame's position between chip samples
    const float* row_ = nullptr;     // its row of coefficients, found when the position moves on
    int input_needed_ = 1;
};

// Inline: the chip calls these once per chip sample or frame.
inline int Resampler::InputNeeded() const { return input_needed_; }

inline void Resampler::Pop(int16_t* frame) { pop_16_(*this, frame); }

inline void Resampler::Pop(int32_t* frame) { pop_32_(*this, frame); }

inline void Resampler::Pop(float* frame) { pop_float_(*this, frame); }

// A frame reads its window in vectors of eight samples. A vector load that
// spans samples Push has only just stored, one at a time, has to wait until
// they reach the cache, and that waits for everything before them, so each
// frame would wait for the one before it. The newest four samples, the second
// half of every window's last block, are therefore kept apart as well and
// written as one whole vector, from which the frame's load takes them
// directly; the rest of the window comes from the ring, stored at least four
// samples earlier.
inline void Resampler::ShiftIn(Lanes& newest, float sample) {
    // The lanes move down one and the sample comes in last, in two shuffles
    // of one instruction each where the machine has them: the seam (the last
    // lane and the sample, twice each), then lanes 1 and 2 with the seam's
    // lanes 0 and 2.
    const Lanes samples = {sample, sample, sample, sample};
    const Lanes lanes = newest;
    const Lanes seam = __builtin_shufflevector(lanes, samples, 3, 3, 4, 4);
    newest = __builtin_shufflevector(lanes, seam, 1, 2, 4, 6);
}

inline void Resampler::Push(int16_t left, int16_t right) {
    const float left_sample = left, right_sample = right;
    const uint32_t taps = filter_.taps;
    left_[write_pos_] = left_[write_pos_ + taps] = left_sample;
    right_[write_pos_] = right_[write_pos_ + taps] = right_sample;
    write_pos_ = write_pos_ + 1 == taps ? 0 : write_pos_ + 1;
    ShiftIn(newest_left_, left_sample);
    ShiftIn(newest_right_, right_sample);
    --input_needed_;
}

}  // namespace opl3
