// Conversion of the chip's stereo sample stream (50,000 per second) to the
// output rate (44,100 frames per second), one output frame at a time.
#pragma once

#include <cstdint>
#include <vector>

namespace opl3 {

// Band-limited conversion of the chip's stereo stream, one output frame at a
// time: a polyphase FIR (Kaiser-windowed sinc) for the ratio out/in reduced
// by the rates' greatest common divisor. Everything the chip produces above
// the output's Nyquist frequency is removed before it can fold back: the band
// up to 18 kHz (at 44,100 frames per second; it scales with the output rate)
// passes flat, and the filter is designed to hold everything from the
// output's Nyquist frequency up at least 90 dB down (between the two it
// rolls off: -6 dB near 20 kHz). An output frame lags the chip by a fixed
// DelayInSamples() chip samples: 36 (0.72 ms) for 50,000 -> 44,100. Equal
// rates pass samples through unchanged, without delay.
//
// Per output frame:
//     for (int n = r.InputNeeded(); n > 0; --n) r.Push(next chip sample);
//     r.Pop(frame);
// Push and Pop allocate nothing; the same input always gives the same output.
class Resampler {
public:
    // Whether a resampler for this pair of rates (Hz) can be built: both
    // nonzero, out_rate <= in_rate, and a coefficient table of sensible size.
    static bool Supports(uint32_t in_rate, uint32_t out_rate);

    // Builds the filter for in_rate -> out_rate (Hz); throws
    // std::invalid_argument when Supports(in_rate, out_rate) is false.
    Resampler(uint32_t in_rate, uint32_t out_rate);

    void Reset();                              // clears history and phase: the power-on state
    int InputNeeded() const;                   // chip samples to Push before the next Pop
    void Push(int16_t left, int16_t right);    // one chip sample pair
    void Pop(int16_t* frame);                  // one output frame: left, right, rounded and clipped to 16 bits

    // How far an output frame lags the chip's stream, in chip samples (a
    // whole number: half the filter's length); 0 for equal rates. Frame n
    // shows the chip's stream at chip sample n * in_rate / out_rate - delay.
    int DelayInSamples() const;

private:
    uint32_t phases_;                 // output rate / gcd: frame positions between two chip samples
    uint32_t step_whole_;             // chip samples from one frame to the next: whole part
    uint32_t step_fraction_;          //   and the rest, in 1/phases_ of a chip sample
    uint32_t taps_;                   // coefficients per phase, a whole number of vector lanes
    std::vector<float> coefficients_; // phases_ rows of taps_, each oldest sample first
    std::vector<float> left_;         // last taps_ samples, stored twice so that
    std::vector<float> right_;        //   every window is contiguous
    uint32_t write_pos_ = 0;          // where the next sample goes, 0..taps_-1
    uint32_t phase_ = 0;              // the next frame's position between chip samples, in 1/phases_
    int input_needed_ = 1;
};

// Inline: the chip calls these once per chip sample.
inline int Resampler::InputNeeded() const {
    return input_needed_;
}

inline void Resampler::Push(int16_t left, int16_t right) {
    left_[write_pos_] = left_[write_pos_ + taps_] = left;
    right_[write_pos_] = right_[write_pos_ + taps_] = right;
    write_pos_ = write_pos_ + 1 == taps_ ? 0 : write_pos_ + 1;
    --input_needed_;
}

}  // namespace opl3
