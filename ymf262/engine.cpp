// Clocking and mixing of the synthesis engine: one chip sample at a time.
#include "ymf262/engine.h"

#include <algorithm>

namespace opl3 {

namespace {

// Small constexpr math, enough to build the chip's tables exactly.
constexpr double kPi = 3.14159265358979323846;
constexpr double kLn2 = 0.69314718055994530942;

constexpr double Sin(double x) {  // x in [0, pi/2]
    double term = x;
    double sum = x;
    for (int n = 1; n < 30; ++n) {
        term *= -x * x / ((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

constexpr double Log2(double x) {  // x > 0
    int e = 0;
    while (x >= 2.0) { x /= 2.0; ++e; }
    while (x < 1.0) { x *= 2.0; --e; }
    const double y = (x - 1.0) / (x + 1.0);  // ln x = 2 atanh y
    double term = y;
    double sum = 0.0;
    for (int n = 1; n < 80; n += 2) {
        sum += term / n;
        term *= y * y;
    }
    return e + 2.0 * sum / kLn2;
}

constexpr double Exp2(double x) {  // x in [0, 1]
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n < 30; ++n) {
        term *= x * kLn2 / n;
        sum += term;
    }
    return sum;
}

constexpr int Round(double x) { return static_cast<int>(x + 0.5); }

// Log-sine, quarter wave: -log2(sin) of the middle of each of 256 steps,
// fixed point 4.8 (256 = 6.02 dB).
constexpr std::array<uint16_t, 256> kLogSin = [] {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<uint16_t>(Round(-Log2(Sin((i + 0.5) * kPi / 512.0)) * 256.0));
    return t;
}();

// A silent entry of the wave table: shifted out of the exponent completely.
constexpr uint16_t kSilent = 0x1000;
constexpr uint16_t kNegative = 0x8000;

// The eight waveforms over a period of 1024 steps. Bits 0-12: attenuation,
// log2 in 4.8 fixed point; bit 15: the sample is negative (the chip negates
// by complementing the bits).
constexpr std::array<uint16_t, 8 * 1024> kWave = [] {
    std::array<uint16_t, 8 * 1024> t{};
    for (int p = 0; p < 1024; ++p) {
        const uint16_t half = kLogSin[(p & 0x100) ? (~p & 0xFF) : (p & 0xFF)];      // sine, one half period
        const uint16_t twice = kLogSin[(p & 0x80) ? ((~p << 1) & 0xFF) : ((p << 1) & 0xFF)];  // at double speed
        const bool second_half = p & 0x200;
        t[0 * 1024 + p] = half | (second_half ? kNegative : 0);                   // sine
        t[1 * 1024 + p] = second_half ? kSilent : half;                           // half sine
        t[2 * 1024 + p] = half;                                                   // absolute sine
        t[3 * 1024 + p] = (p & 0x100) ? kSilent : kLogSin[p & 0xFF];              // quarter sine pulses
        t[4 * 1024 + p] = second_half ? kSilent : (twice | ((p & 0x100) ? kNegative : 0));  // sine, even periods
        t[5 * 1024 + p] = second_half ? kSilent : twice;                          // absolute sine, even periods
        t[6 * 1024 + p] = second_half ? kNegative : 0;                            // square
        t[7 * 1024 + p] = second_half ? (((~p & 0x1FF) << 3) | kNegative)         // logarithmic sawtooth
                                      : ((p & 0x1FF) << 3);
    }
    return t;
}();

// Exponent: 2^-(level / 256) as a 12-bit magnitude, for the low 8 bits of
// the level; the high bits shift the result right.
constexpr std::array<uint16_t, 256> kPow = [] {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<uint16_t>((1024 + Round((Exp2((255 - i) / 256.0) - 1.0) * 1024.0)) << 1);
    return t;
}();

// Operator output for a waveform entry and an envelope attenuation (9 bits):
// a signed 13-bit sample.
inline int16_t OperatorOutput(uint16_t wave_entry, int eg_out) {
    const uint32_t level = (wave_entry & 0x1FFF) + (static_cast<uint32_t>(eg_out) << 3);
    const int magnitude = kPow[level & 0xFF] >> (level >> 8);
    return static_cast<int16_t>(magnitude ^ -(wave_entry >> 15));
}

// Envelope increments: the envelope clock gives, per sample, a row of this
// table (whether the envelope ticks, how many low bits of the envelope timer
// are zero, the timer's two lowest bits); the row gives for each rate code
// the shift of the step: 0 no step, else 1 << (shift - 1) in decay and
// release, ~env >> (4 - shift) in attack.
constexpr int kEgAddCount = 14;
constexpr int kEgRows = 2 * kEgAddCount * 4;
constexpr std::array<std::array<uint8_t, 4>, 4> kEgIncStep = {{
    {0, 0, 0, 0},
    {1, 0, 0, 0},
    {1, 0, 1, 0},
    {1, 1, 1, 0},
}};
constexpr std::array<std::array<uint8_t, 64>, kEgRows> kEgShift = [] {
    std::array<std::array<uint8_t, 64>, kEgRows> t{};
    for (int row = 0; row < kEgRows; ++row) {
        const int eg_state = row / (kEgAddCount * 4);
        const int eg_add = (row / 4) % kEgAddCount;
        const int timer_lo = row % 4;
        for (int code = 4; code < 64; ++code) {
            const int rate_hi = code >> 2;
            const int rate_lo = code & 3;
            int shift = 0;
            if (rate_hi < 12) {
                if (eg_state) {
                    switch (rate_hi + eg_add) {
                        case 12: shift = 1; break;
                        case 13: shift = (rate_lo >> 1) & 1; break;
                        case 14: shift = rate_lo & 1; break;
                        default: break;
                    }
                }
            } else {
                shift = (rate_hi & 3) + kEgIncStep[rate_lo][timer_lo];
                if (shift & 4) shift = 3;
                if (!shift) shift = eg_state;
            }
            t[row][code] = static_cast<uint8_t>(shift);
        }
    }
    return t;
}();

constexpr uint8_t kInstantAttack = 60;  // rate codes from here on: rate 15

// Advances one operator's envelope by a sample and returns the attenuation
// for this sample (taken before the step), total level and tremolo included.
inline int ClockEnvelope(Operator& op, const uint8_t* shift_by_rate, uint8_t tremolo) {
    int eg_out = op.env + op.level + (tremolo & op.am);
    eg_out = std::min(eg_out, 0x1FF);

    // A key-on seen in the release phase restarts the envelope (and the phase).
    const bool reset = op.key && op.state == kRelease;
    const uint8_t rate = op.rate[reset ? kAttack : op.state];
    const int shift = shift_by_rate[rate];

    int env = op.env;
    if (reset && rate >= kInstantAttack) env = 0;
    // Near the bottom the envelope snaps to silence, except while attacking.
    const bool off = (op.env & 0x1F8) == 0x1F8;
    if (op.state != kAttack && !reset && off) env = 0x1FF;

    int inc = 0;
    switch (op.state) {
        case kAttack:
            if (op.env == 0)
                op.state = kDecay;
            else if (op.key && shift > 0 && rate < kInstantAttack)
                inc = ~static_cast<int>(op.env) >> (4 - shift);
            break;
        case kDecay:
            if ((op.env >> 4) == op.sustain)
                op.state = kSustain;
            else if (!off && !reset && shift > 0)
                inc = 1 << (shift - 1);
            break;
        case kSustain:
        case kRelease:
            if (!off && !reset && shift > 0) inc = 1 << (shift - 1);
            break;
    }
    op.env = static_cast<uint16_t>((env + inc) & 0x1FF);
    if (reset) op.state = kAttack;
    if (!op.key) op.state = kRelease;

    op.phase_out = static_cast<uint16_t>((op.phase >> 9) & 0x3FF);
    if (reset) op.phase = 0;
    op.phase = (op.phase + op.step) & 0x7FFFF;
    return eg_out;
}

struct Mix {
    int32_t early_a = 0;
    int32_t late_a = 0;
    int32_t early_b = 0;
    int32_t late_b = 0;
};

template <bool kLateA, bool kLateB>
inline void AddToMix(Mix& mix, const Operator& op) {
    (kLateA ? mix.late_a : mix.early_a) += op.weight_a * op.out;
    (kLateB ? mix.late_b : mix.early_b) += op.weight_b * op.out;
}

inline int16_t Clip(int32_t x) { return static_cast<int16_t>(std::clamp(x, -32768, 32767)); }

}  // namespace

void Engine::Clock(int16_t& a, int16_t& b) {
    const uint8_t* shift_by_rate =
        kEgShift[(eg_state_ * kEgAddCount + eg_add_) * 4 + eg_timer_lo_].data();
    Mix mix;

    auto clock_op = [&](int i, int mod) {
        Operator& op = ops_[i];
        const int eg_out = ClockEnvelope(op, shift_by_rate, tremolo_);
        const int fb = (op.prev + op.out) >> (op.fb_shift & 0x1F);
        op.prev = op.out;
        op.out = OperatorOutput(kWave[op.wave + ((op.phase_out + mod + (op.fb_shift ? fb : 0)) & 0x3FF)], eg_out);
    };

    for (int ch = 0; ch < kChannels; ++ch) {
        const int bank = ch / 9;
        const int c = ch % 9;
        const int m = bank * 18 + (c / 3) * 6 + c % 3;
        const int k = m + 3;
        if (rhythm_ && bank == 0 && c >= 7) {
            // Hi-hat, snare, tom and cymbal: fixed phases made from the hi-hat's
            // and the cymbal's phase bits and the noise source.
            Operator& hh_tom = ops_[m];
            Operator& sd_tc = ops_[k];
            const int eg_m = ClockEnvelope(hh_tom, shift_by_rate, tremolo_);
            const int eg_k = ClockEnvelope(sd_tc, shift_by_rate, tremolo_);
            if (c == 7) {
                const int p = hh_tom.phase_out;
                hh_bits_ = static_cast<uint16_t>(p);
                const int hh2 = (p >> 2) & 1, hh3 = (p >> 3) & 1, hh7 = (p >> 7) & 1, hh8 = (p >> 8) & 1;
                const int tc3 = (tc_bits_ >> 3) & 1, tc5 = (tc_bits_ >> 5) & 1;
                const int x = (hh2 ^ hh7) | (hh3 ^ tc5) | (tc3 ^ tc5);
                const int noise13 = (noise_ >> 13) & 1;
                const int noise16 = (noise_ >> 16) & 1;
                const int hh_phase = (x << 9) | ((x ^ noise13) ? 0xD0 : 0x34);
                const int sd_phase = (hh8 << 9) | ((hh8 ^ noise16) << 8);
                hh_tom.prev = hh_tom.out;
                hh_tom.out = OperatorOutput(kWave[hh_tom.wave + hh_phase], eg_m);
                sd_tc.prev = sd_tc.out;
                sd_tc.out = OperatorOutput(kWave[sd_tc.wave + sd_phase], eg_k);
            } else {
                const int p = sd_tc.phase_out;
                tc_bits_ = static_cast<uint8_t>(p & 0x28);
                const int hh2 = (hh_bits_ >> 2) & 1, hh3 = (hh_bits_ >> 3) & 1, hh7 = (hh_bits_ >> 7) & 1;
                const int tc3 = (p >> 3) & 1, tc5 = (p >> 5) & 1;
                const int x = (hh2 ^ hh7) | (hh3 ^ tc5) | (tc3 ^ tc5);
                hh_tom.prev = hh_tom.out;
                hh_tom.out = OperatorOutput(kWave[hh_tom.wave + hh_tom.phase_out], eg_m);
                sd_tc.prev = sd_tc.out;
                sd_tc.out = OperatorOutput(kWave[sd_tc.wave + ((x << 9) | 0x80)], eg_k);
            }
        } else {
            clock_op(m, ops_[ops_[m].mod_src].out);
            clock_op(k, ops_[ops_[k].mod_src].out);
        }
        if (bank == 0 && c < 6) {
            AddToMix<false, false>(mix, ops_[m]);
            AddToMix<false, false>(mix, ops_[k]);
        } else if (bank == 0) {
            AddToMix<false, false>(mix, ops_[m]);
            AddToMix<true, false>(mix, ops_[k]);
        } else if (c < 6) {
            AddToMix<true, false>(mix, ops_[m]);
            AddToMix<true, false>(mix, ops_[k]);
        } else {
            AddToMix<true, false>(mix, ops_[m]);
            AddToMix<true, true>(mix, ops_[k]);
        }
    }

    a = Clip(mix.early_a + late_a_);
    b = Clip(mix.early_b + late_b_);
    late_a_ = mix.late_a;
    late_b_ = mix.late_b;
    AdvanceTimers();
}

void Engine::AdvanceTimers() {
    if ((timer_ & 0x3F) == 0x3F) tremolo_pos_ = static_cast<uint8_t>((tremolo_pos_ + 1) % 210);
    tremolo_ = static_cast<uint8_t>((tremolo_pos_ < 105 ? tremolo_pos_ : 210 - tremolo_pos_) >> tremolo_shift_);
    if ((timer_ & 0x3FF) == 0x3FF) {
        vibrato_pos_ = (vibrato_pos_ + 1) & 7;
        UpdateVibrato();
    }
    ++timer_;

    if (eg_state_) {
        const int zeros = eg_timer_ ? __builtin_ctz(eg_timer_) : 32;
        eg_add_ = static_cast<uint8_t>(zeros > 12 ? 0 : zeros + 1);
        eg_timer_lo_ = eg_timer_ & 3;
        ++eg_timer_;
    }
    eg_state_ ^= 1;

    // The noise register shifts once per operator slot, 36 times a sample;
    // eight steps at a time, since a new bit needs eight steps to reach a tap.
    uint32_t n = noise_;
    for (int i = 0; i < 4; ++i) n = (n >> 8) | (((n ^ (n >> 14)) & 0xFF) << 15);
    n = (n >> 4) | (((n ^ (n >> 14)) & 0xF) << 19);
    noise_ = n;
}

}  // namespace opl3
