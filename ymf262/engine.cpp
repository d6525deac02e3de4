// Clocking and mixing of the synthesis engine: one chip sample at a time.
#include "ymf262/engine.h"

#include <algorithm>
#include <cstddef>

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
constexpr uint16_t kNegative = 0x2000;

// The eight waveforms over a period of 1024 steps. Bits 0-12: attenuation,
// log2 in 4.8 fixed point; bit 13: the sample is negative.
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
// the level.
constexpr std::array<uint16_t, 256> kPowFraction = [] {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<uint16_t>((1024 + Round((Exp2((255 - i) / 256.0) - 1.0) * 1024.0)) << 1);
    return t;
}();

// Signed exponent over every wave entry plus attenuation (at most 0xFF8):
// the fraction's value shifted right by the level's whole part, complemented
// for negative entries (the chip negates by complementing the bits).
constexpr int kPowSize = 2 * kNegative;
constexpr std::array<int16_t, kPowSize> kPow = [] {
    std::array<int16_t, kPowSize> t{};
    for (int index = 0; index < kPowSize; ++index) {
        const int level = index & (kNegative - 1);
        const int magnitude = level < 32 * 256 ? kPowFraction[level & 0xFF] >> (level >> 8) : 0;
        t[index] = static_cast<int16_t>(index & kNegative ? ~magnitude : magnitude);
    }
    return t;
}();

// Operator output for a waveform entry and an envelope attenuation in the
// same 4.8 log2 units: a signed 13-bit sample.
inline int16_t OperatorOutput(uint32_t wave_entry, int16_t attenuation) {
    return kPow[wave_entry + static_cast<uint16_t>(attenuation)];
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

// The rate codes that step on each row of kEgShift.
constexpr std::array<uint64_t, kEgRows> kEgStepCodes = [] {
    std::array<uint64_t, kEgRows> t{};
    for (int row = 0; row < kEgRows; ++row)
        for (int code = 0; code < 64; ++code)
            if (kEgShift[row][code]) t[row] |= uint64_t{1} << code;
    return t;
}();

constexpr uint8_t kInstantAttack = 60;  // rate codes from here on: rate 15, the attack is immediate

// Hi-hat, snare and cymbal: operators whose phase rhythm mode replaces.
constexpr uint64_t kRhythmPhaseOps = (uint64_t{1} << 13) | (uint64_t{1} << 16) | (uint64_t{1} << 17);
// Hi-hat, tom, snare and cymbal: the operators ClockRhythm computes in rhythm mode.
constexpr uint64_t kRhythmOutputOps = (uint64_t{1} << 13) | (uint64_t{1} << 14) | (uint64_t{1} << 16) | (uint64_t{1} << 17);

inline size_t Lowest(uint64_t mask) { return static_cast<unsigned>(__builtin_ctzll(mask)); }

// The noise register, a 23-bit LFSR, after one sample: it shifts once per
// operator slot, 36 times. Eight steps are taken at once, since a new bit
// needs eight steps to reach the tap at bit 14.
constexpr uint32_t StepNoise(uint32_t n) {
    for (int i = 0; i < 4; ++i) n = (n >> 8) | (((n ^ (n >> 14)) & 0xFF) << 15);
    return (n >> 4) | (((n ^ (n >> 14)) & 0xF) << 19);
}

// The register is linear over bits: for each start bit, the register 64
// samples on, and the bits the hi-hat and the snare read (13 and 16) on each
// of those samples, bit k of a word for the sample k on.
struct NoiseSpan {
    uint32_t after = 0;
    uint64_t hh = 0;
    uint64_t sd = 0;
};
constexpr std::array<NoiseSpan, 23> kNoiseSpan = [] {
    std::array<NoiseSpan, 23> t{};
    for (int bit = 0; bit < 23; ++bit) {
        uint32_t n = uint32_t{1} << bit;
        for (int sample = 0; sample < 64; ++sample) {
            t[bit].hh |= uint64_t{(n >> 13) & 1} << sample;
            t[bit].sd |= uint64_t{(n >> 16) & 1} << sample;
            n = StepNoise(n);
        }
        t[bit].after = n;
    }
    return t;
}();

inline uint32_t NoiseAfter64Samples(uint32_t n) {
    uint32_t result = 0;
    for (int bit = 0; bit < 23; ++bit) result ^= kNoiseSpan[bit].after & (0u - ((n >> bit) & 1));
    return result;
}

inline int16_t Clip(int32_t x) { return static_cast<int16_t>(std::clamp(x, -32768, 32767)); }

}  // namespace

void Engine::Clock(int16_t& a, int16_t& b) {
    if (silent_ == kAllOperators && !rhythm_) {
        // Nothing sounds and no envelope moves: only the phases and timers run on.
        AdvancePhases();
        a = 0;
        b = 0;
        AdvanceTimers();
        return;
    }
    const int row = eg_row_;
    std::array<int16_t, kLanes>& out = out_[parity_];             // this sample's, over the one before last
    const std::array<int16_t, kLanes>& last = out_[parity_ ^ 1];  // the previous sample's

    // Phase used this sample, taken before it advances. Feedback: the sum
    // of the last two outputs, shifted right by 9 - FB, taken as the high
    // half of its product with 2^FB << 7 (0 without).
    for (int i = 0; i < kLanes; ++i) {
        const int16_t fb = static_cast<int16_t>((static_cast<int16_t>(out_[0][i] + out_[1][i]) * fb_factor_[i]) >> 16);
        const int16_t position = static_cast<int16_t>((phase_whole_[i] + fb) & 0x3FF);
        position_[i] = position;
        entry_[i] = static_cast<int16_t>(wave_[i] + position);
        const int16_t fraction = static_cast<int16_t>(phase_fraction_[i] + step_fraction_[i]);
        phase_whole_[i] = static_cast<int16_t>((phase_whole_[i] + step_whole_[i] + (fraction >> 9)) & 0x3FF);
        phase_fraction_[i] = static_cast<int16_t>(fraction & 0x1FF);
    }

    // Outputs, by depth of modulation: the operators of one depth do not
    // depend on each other, so their table lookups overlap.
    if (order_stale_) BuildOrder();
    const size_t unmodulated = order_unmodulated_;
    const size_t count = order_count_;
    size_t k = 0;
    auto unmodulated_output = [&](size_t i) {
        out[i] = OperatorOutput(kWave[static_cast<uint16_t>(entry_[i])], eg_out_[i]);
    };
    // A modulated operator's modulator is always the operator three before it.
    auto modulated_output = [&](size_t i) {
        const uint32_t position = static_cast<uint32_t>(position_[i] + out[i - 3]) & 0x3FF;
        out[i] = OperatorOutput(kWave[wave_[i] + position], eg_out_[i]);
    };
    // Two at a time: half the loop's own work.
    for (; k + 1 < unmodulated; k += 2) {
        unmodulated_output(order_[k]);
        unmodulated_output(order_[k + 1]);
    }
    if (k < unmodulated) unmodulated_output(order_[k++]);
    for (; k + 1 < count; k += 2) {
        modulated_output(order_[k]);
        modulated_output(order_[k + 1]);
    }
    if (k < count) modulated_output(order_[k]);
    if (rhythm_) ClockRhythm(out);

    // Envelopes move only when their rate ticks or a change is due; the
    // attenuation they give counts from the next sample on.
    uint64_t due = eg_due_;
    for (uint64_t codes = rates_in_use_ & kEgStepCodes[row]; codes; codes &= codes - 1)
        due |= ops_at_rate_[Lowest(codes)];
    for (; due; due &= due - 1) StepEnvelope(Lowest(due), kEgShift[row].data());

    // The chip adds up output A before operators 15-35 have been clocked, and
    // output B before operators 33-35: their previous outputs count.
    int32_t early_a = 0;
    int32_t late_a = 0;
    int32_t early_b = 0;
    int32_t late_b = 0;
    for (int i = 0; i < 16; ++i) early_a += early_a_[i] * out[i];
    for (int i = 8; i < kLanes; ++i) late_a += late_a_[i] * last[i];
    for (int i = 0; i < kLanes; ++i) early_b += early_b_[i] * out[i];
    for (int i = 32; i < kLanes; ++i) late_b += late_b_[i] * last[i];
    a = Clip(early_a + late_a);
    b = Clip(early_b + late_b);
    parity_ ^= 1;
    AdvanceTimers();
}

void Engine::AdvancePhases() {
    for (int i = 0; i < kLanes; ++i) {
        const int16_t fraction = static_cast<int16_t>(phase_fraction_[i] + step_fraction_[i]);
        phase_whole_[i] = static_cast<int16_t>((phase_whole_[i] + step_whole_[i] + (fraction >> 9)) & 0x3FF);
        phase_fraction_[i] = static_cast<int16_t>(fraction & 0x1FF);
    }
}

// Hi-hat, snare and cymbal: fixed phases made from bits of the hi-hat's and
// the cymbal's own phases and from the noise source; and the tom, which
// shares a channel with the cymbal. Inlined into Clock, as AdvanceTimers
// is: both run on every sample.
[[gnu::always_inline]] inline void Engine::ClockRhythm(std::array<int16_t, kLanes>& out) {
    const uint32_t hh = static_cast<uint16_t>(position_[13]);
    const uint32_t tc = static_cast<uint16_t>(position_[17]);
    // The noise register steps once per operator: these are its bits as the
    // hi-hat's and the snare's turns come.
    uint32_t noise_hh = 0;
    uint32_t noise_sd = 0;
    if (skip_silence_) {
        if (noise_bits_stale_) FindNoiseBits();
        noise_hh = static_cast<uint32_t>(noise_hh_bits_ >> noise_lag_) & 1;
        noise_sd = static_cast<uint32_t>(noise_sd_bits_ >> noise_lag_) & 1;
    } else {
        noise_hh = (noise_ >> 13) & 1;
        noise_sd = (noise_ >> 16) & 1;
    }
    // Bit 2 against 7 and bit 3 against the cymbal's bit 5 of the hi-hat's
    // phase, bit 3 against bit 5 of the cymbal's.
    auto mixed = [hh](uint32_t cymbal) { return (((hh >> 2) ^ (hh >> 7)) | ((hh >> 3) ^ (cymbal >> 5)) | ((cymbal >> 3) ^ (cymbal >> 5))) & 1; };

    // The hi-hat comes before the cymbal and sees its bits of the previous sample.
    const uint32_t x = mixed(tc_bits_);
    out[13] = OperatorOutput(kWave[wave_[13] + ((x << 9) | ((x ^ noise_hh) ? 0xD0 : 0x34))], eg_out_[13]);
    const uint32_t hh8 = (hh >> 8) & 1;
    out[16] = OperatorOutput(kWave[wave_[16] + ((hh8 << 9) | ((hh8 ^ noise_sd) << 8))], eg_out_[16]);
    out[14] = OperatorOutput(kWave[static_cast<uint16_t>(entry_[14])], eg_out_[14]);
    tc_bits_ = static_cast<uint8_t>(tc & 0x28);
    out[17] = OperatorOutput(kWave[wave_[17] + ((mixed(tc) << 9) | 0x80)], eg_out_[17]);
}

// One sample of an operator's envelope whose rate ticked or that has a
// change due.
void Engine::StepEnvelope(int i, const uint8_t* shift_by_rate) {
    Operator& op = ops_[i];
    const int old_env = env_[i];

    // A key-on seen in the release phase restarts the envelope and the phase.
    const bool reset = op.key && op.state == kRelease;
    const uint8_t rate = op.rate[reset ? kAttack : op.state];
    const int shift = shift_by_rate[rate];

    int env = old_env;
    if (reset && rate >= kInstantAttack) env = 0;
    // Near the bottom the envelope snaps to silence, except while attacking.
    const bool off = old_env >= 0x1F8;
    if (op.state != kAttack && !reset && off) env = 0x1FF;

    int inc = 0;
    switch (op.state) {
        case kAttack:
            if (old_env == 0)
                op.state = kDecay;
            else if (op.key && shift > 0 && rate < kInstantAttack)
                inc = ~old_env >> (4 - shift);
            break;
        case kDecay:
            if ((old_env >> 4) == op.sustain)
                op.state = kSustain;
            else if (!off && !reset && shift > 0)
                inc = 1 << (shift - 1);
            break;
        case kSustain:
        case kRelease:
            if (!off && !reset && shift > 0) inc = 1 << (shift - 1);
            break;
    }
    env_[i] = static_cast<int16_t>((env + inc) & 0x1FF);
    if (reset) {
        op.state = kAttack;
        phase_whole_[i] = step_whole_[i];
        phase_fraction_[i] = step_fraction_[i];
    }
    if (!op.key) op.state = kRelease;
    RefreshEnvelope(i);
    RefreshAttenuation(i);
}

// An operator's attenuation from its envelope, total level and tremolo.
void Engine::RefreshAttenuation(int i) {
    const int attenuation = env_[i] + level_[i] + (tremolo_ & am_[i]);
    eg_out_[i] = static_cast<int16_t>(std::min(attenuation, 0x1FF) << 3);
}

void Engine::RefreshAttenuations() {
    for (int i = 0; i < kLanes; ++i) {
        const int16_t attenuation = static_cast<int16_t>(env_[i] + level_[i] + (tremolo_ & am_[i]));
        eg_out_[i] = static_cast<int16_t>((attenuation < 0x1FF ? attenuation : 0x1FF) << 3);
    }
}

// Works out when an operator's envelope next needs StepEnvelope: on every
// sample while a change is due, else on the ticks of the rate it moves by.
void Engine::RefreshEnvelope(int i) {
    Operator& op = ops_[i];
    const int env = env_[i];
    const bool due = (op.key && op.state == kRelease) || (!op.key && op.state != kRelease) ||
                     (op.state == kAttack && env == 0) || (op.state == kDecay && (env >> 4) == op.sustain) ||
                     (op.state != kAttack && env >= 0x1F8 && env != 0x1FF);
    uint8_t rate = op.rate[op.state];
    if (op.state == kAttack ? rate >= kInstantAttack : env >= 0x1F8) rate = 0;

    const uint64_t bit = uint64_t{1} << i;
    eg_due_ = due ? (eg_due_ | bit) : (eg_due_ & ~bit);
    ops_at_rate_[op.rate_now] &= ~bit;
    if (!ops_at_rate_[op.rate_now]) rates_in_use_ &= ~(uint64_t{1} << op.rate_now);
    op.rate_now = rate;
    ops_at_rate_[rate] |= bit;
    rates_in_use_ |= uint64_t{1} << rate;
}

// Finds the operators whose output stays 0 until a register changes: silent
// envelope, no key, output 0 now, and either a waveform that never goes
// negative or a phase that stands still with no modulation (and that rhythm
// mode does not move). A silent operator still gives -1 on the negative part
// of its wave, since the chip negates by complementing the bits.
void Engine::FindSilent() {
    const std::array<int16_t, kLanes>& out = out_[parity_];
    const std::array<int16_t, kLanes>& last = out_[parity_ ^ 1];
    uint64_t silent = 0;
    for (int i = 0; i < kOperators; ++i) {
        const Operator& op = ops_[i];
        if (env_[i] != 0x1FF || op.state != kRelease || op.key || out[i] || last[i]) continue;
        const int wave = wave_[i] >> 10;
        const bool never_negative = wave == 1 || wave == 2 || wave == 3 || wave == 5;
        if (!never_negative) {
            const int src = mod_src_[i];
            if (step_whole_[i] || step_fraction_[i] || (src != kNoOperator && !(silent >> src & 1))) continue;
            if (rhythm_ && (kRhythmPhaseOps >> i & 1)) continue;
        }
        silent |= uint64_t{1} << i;
    }
    SetSilent(silent);
}

// Lists the operators that Clock computes one by one: those without
// modulation first, then each depth of modulation after the one before.
void Engine::BuildOrder() {
    const uint64_t skip = silent_ | (rhythm_ ? kRhythmOutputOps : 0);
    size_t count = 0;
    for (size_t depth = 0; depth < ops_at_depth_.size(); ++depth) {
        for (uint64_t ops = ops_at_depth_[depth] & ~skip; ops; ops &= ops - 1)
            order_[count++] = static_cast<uint8_t>(Lowest(ops));
        if (depth == 0) order_unmodulated_ = static_cast<uint8_t>(count);
    }
    order_count_ = static_cast<uint8_t>(count);
    order_stale_ = false;
}

void Engine::SetSilent(uint64_t silent) {
    silent_ = silent;
    order_stale_ = true;
}

// The low-frequency oscillators, the envelope clock and the noise register,
// one sample on.
[[gnu::always_inline]] inline void Engine::AdvanceTimers() {
    ++timer_;
    // The tremolo steps every 64 samples, the vibrato every 1024.
    if ((timer_ & 0x3F) == 0) {
        tremolo_pos_ = static_cast<uint8_t>((tremolo_pos_ + 1) % 210);
        tremolo_stale_ = true;
        if ((timer_ & 0x3FF) == 0) {
            vibrato_pos_ = (vibrato_pos_ + 1) & 7;
            UpdateVibrato();
        }
        if (silent_ != kAllOperators && skip_silence_) FindSilent();
    }
    // A new tremolo depth counts from here on, like a new position.
    if (tremolo_stale_) {
        tremolo_ = static_cast<int16_t>((tremolo_pos_ < 105 ? tremolo_pos_ : 210 - tremolo_pos_) >> tremolo_shift_);
        tremolo_stale_ = false;
        RefreshAttenuations();
    }

    if (eg_state_) {
        const int zeros = eg_timer_ ? __builtin_ctz(eg_timer_) : 32;
        eg_add_ = static_cast<uint8_t>(zeros > 12 ? 0 : zeros + 1);
        eg_timer_lo_ = eg_timer_ & 3;
        ++eg_timer_;
    }
    eg_state_ ^= 1;
    eg_row_ = static_cast<uint8_t>((eg_state_ * kEgAddCount + eg_add_) * 4 + eg_timer_lo_);

    // The noise register moves on 64 samples at a time; rhythm mode reads
    // its bits of the samples between from FindNoiseBits.
    if (!skip_silence_) {
        noise_ = StepNoise(noise_);
    } else if (++noise_lag_ == 64) {
        noise_ = NoiseAfter64Samples(noise_);
        noise_lag_ = 0;
        noise_bits_stale_ = true;
    }
}

// The hi-hat's and the snare's noise bits from the register's state now over
// the next 64 samples.
void Engine::FindNoiseBits() {
    noise_hh_bits_ = 0;
    noise_sd_bits_ = 0;
    for (int bit = 0; bit < 23; ++bit) {
        const uint64_t set = 0 - uint64_t{(noise_ >> bit) & 1};
        noise_hh_bits_ ^= kNoiseSpan[bit].hh & set;
        noise_sd_bits_ ^= kNoiseSpan[bit].sd & set;
    }
    noise_bits_stale_ = false;
}

void Engine::SetSkipSilence(bool on) {
    CatchUpNoise();
    SetSilent(0);
    skip_silence_ = on;
}

// Brings the noise register up to date, for stepping it sample by sample.
void Engine::CatchUpNoise() {
    for (; noise_lag_ > 0; --noise_lag_) noise_ = StepNoise(noise_);
    noise_bits_stale_ = true;
}

}  // namespace opl3
