// Clocking of the synthesis engine: one chip sample at a time, the outputs
// and the mix by the lane kernel, the envelopes, timers and noise here.
#include "ymf262/engine.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "ymf262/lanes_common.h"
#include "ymf262/tables.h"

namespace opl3 {

namespace {

constexpr uint8_t kInstantAttack = 60;  // rate codes from here on: rate 15, the attack is immediate

// Hi-hat, snare and cymbal: operators whose phase rhythm mode replaces.
constexpr uint64_t kRhythmPhaseOps = (uint64_t{1} << 13) | (uint64_t{1} << 16) | (uint64_t{1} << 17);
// Hi-hat, tom, snare and cymbal: the operators the kernels compute apart in rhythm mode.
constexpr uint64_t kRhythmOutputOps =
    (uint64_t{1} << 13) | (uint64_t{1} << 14) | (uint64_t{1} << 16) | (uint64_t{1} << 17);

// Each operator's lane.
constexpr std::array<uint8_t, EngineCore::kOperators> kLane = [] {
    std::array<uint8_t, EngineCore::kOperators> t{};
    for (int op = 0; op < EngineCore::kOperators; ++op) t[op] = static_cast<uint8_t>(LaneOf(op));
    return t;
}();

// Each lane's operator, for the lanes that hold one; and those lanes, bit per lane.
constexpr std::array<uint8_t, kLanes> kOperatorOfLane = [] {
    std::array<uint8_t, kLanes> t{};
    for (int op = 0; op < EngineCore::kOperators; ++op) t[LaneOf(op)] = static_cast<uint8_t>(op);
    return t;
}();
constexpr uint64_t kLanesWithOperators = [] {
    uint64_t lanes = 0;
    for (int op = 0; op < EngineCore::kOperators; ++op) lanes |= uint64_t{1} << LaneOf(op);
    return lanes;
}();

// Bit per lane: the lanes of `v` (kLanes of them) that hold `value`, found
// sixteen at a time where the target has vector compares.
inline uint64_t LanesHolding(const int16_t* v, int16_t value) {
    uint64_t lanes = 0;
#if defined(__wasm_simd128__) || defined(__SSE2__)
    for (int i = 0; i < kLanes; i += 16) {
        const Short8 low = Load8(v + i) == value;
        const Short8 high = Load8(v + i + 8) == value;
#if defined(__wasm_simd128__)
        const uint64_t bits = wasm_i16x8_bitmask(v128_t(low)) | wasm_i16x8_bitmask(v128_t(high)) << 8;
#else
        const uint64_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(__m128i(low), __m128i(high))));
#endif
        lanes |= bits << i;
    }
#else
    for (int i = 0; i < kLanes; ++i) lanes |= uint64_t{v[i] == value} << i;
#endif
    return lanes;
}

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

}  // namespace

void EngineCore::Clock(int16_t& a, int16_t& b) {
    int16_t ab[2];
    Step(ab, 1, PartsOut{nullptr, nullptr});
    a = ab[0];
    b = ab[1];
}

void EngineCore::Render(int16_t* ab, int count) { RenderWith(ab, count, PartsOut{nullptr, nullptr}); }

void EngineCore::RenderParts(int16_t* ab, int32_t* parts_a, int32_t* parts_b, int count) {
    RenderWith(ab, count, PartsOut{parts_a, parts_b});
}

// Samples go to the kernel in spans over which nothing changes but the
// lanes and the envelopes, which the kernel has stepped between samples: a
// span ends before the timers' work of every 64 samples.
int EngineCore::SpanLength(int count) const {
    if (!skip_silence_ || tremolo_stale_) return 1;
    return std::min({count, 64 - static_cast<int>(timer_ & 0x3F), 64 - static_cast<int>(noise_lag_)});
}

void EngineCore::RenderWith(int16_t* ab, int count, PartsOut parts, int16_t (*history)[kLanes]) {
    while (count > 0) {
        const int span = SpanLength(count);
        lanes_.history = history;
        Step(ab, span, parts);
        // (A kernel that kept no history of the span said so: none from here on.)
        history = lanes_.history ? lanes_.history + span : nullptr;
        ab += 2 * span;
        if (parts.a) {
            parts.a += span * kVoiceSlots;
            parts.b += span * kVoiceSlots;
        }
        count -= span;
    }
}

bool EngineCore::RenderKeeping(int16_t* ab, PartsOut parts, int count, int16_t (*history)[kLanes]) {
    RenderWith(ab, count, parts, history);
    const bool kept = lanes_.history != nullptr;
    lanes_.history = nullptr;
    return kept;
}

// The same spans as RenderWith, each replayed instead of rendered.
void EngineCore::Replay(int count, const int16_t (*history)[kLanes]) {
    while (count > 0) {
        const int span = SpanLength(count);
        if (silent_ == kAllOperators && !rhythm_) {
            idle_samples_ += static_cast<uint32_t>(span);
        } else {
            if (order_stale_) BuildOrder();
            if (rhythm_) FillNoiseBits();
            lanes_.timer = timer_;
            ReplaySpan(span, history);
        }
        AdvanceTimers(span);
        history += span;
        count -= span;
    }
}

// What the kernel's span does to the lanes, but for working out the
// outputs: the phases, the cymbal's bits in rhythm mode and the envelopes
// as the samples went, the outputs of the span's last two samples from the
// history. The phases move on a stretch at a time, up to each sample after
// which the envelopes step (a step may restart a phase), by as many steps
// at once: the whole position and the fraction are one 19-bit accumulator.
void EngineCore::ReplaySpan(int span, const int16_t (*history)[kLanes]) {
    using UShort8 = uint16_t __attribute__((vector_size(16)));
    Lanes& l = lanes_;
    auto load = [](const int16_t* p) { return UShort8(Load8(p)); };
    for (int k = 0; k < span;) {
        int row = 0;
        int end = k;  // the sample after which the envelopes step next; span: none
        while (end < span && !StepDue(l, end, row)) ++end;
        const int n = std::min(end + 1, span) - k;
        // The cymbal's bits are those of its position as the stretch's last sample starts.
        if (l.rhythm) {
            const int before = n - 1;
            const int fraction = l.phase_fraction[kCymbalLane] + before * l.step_fraction[kCymbalLane];
            l.tc_bits = static_cast<uint8_t>(
                (l.phase_whole[kCymbalLane] + before * l.step_whole[kCymbalLane] + (fraction >> 9)) & 0x28);
        }
        // n is at most 64, so the sums stay within 16 bits unsigned (the
        // whole position's wrap is a multiple of its 10 bits).
        const auto samples = static_cast<uint16_t>(n);
        for (int i = 0; i < kLanes; i += 8) {
            const UShort8 fraction = load(&l.phase_fraction[i]) + load(&l.step_fraction[i]) * samples;
            const UShort8 whole = load(&l.phase_whole[i]) + load(&l.step_whole[i]) * samples + (fraction >> 9);
            Store8(&l.phase_whole[i], Short8(whole & 0x3FF));
            Store8(&l.phase_fraction[i], Short8(fraction & 0x1FF));
        }
        k += n;
        if (end < span) StepEnvelopes(row);
    }
    // Sample k's outputs went to out[parity] as it was then, and parity flipped.
    l.parity ^= static_cast<uint8_t>(span & 1);
    std::memcpy(l.out[l.parity ^ 1], history[span - 1], sizeof l.out[0]);
    if (span > 1) std::memcpy(l.out[l.parity], history[span - 2], sizeof l.out[0]);
}

// `span` samples over which nothing changes but the lanes and the envelopes (see RenderWith).
[[gnu::always_inline]] inline void EngineCore::Step(int16_t* ab, int span, PartsOut parts) {
    if (silent_ == kAllOperators && !rhythm_) {
        // Nothing sounds and no envelope moves: the outputs are 0, the
        // phases catch up when the chip wakes (SetSilent).
        std::fill_n(ab, 2 * span, int16_t{0});
        if (parts.a) {
            std::fill_n(parts.a, span * kVoiceSlots, 0);
            std::fill_n(parts.b, span * kVoiceSlots, 0);
        }
        idle_samples_ += static_cast<uint32_t>(span);
    } else {
        if (order_stale_) BuildOrder();
        if (rhythm_) FillNoiseBits();
        lanes_.timer = timer_;
        kernel_->span(lanes_, ab, span, EnvelopeStepper{&EngineCore::StepEnvelopesFor, this}, parts);
    }
    AdvanceTimers(span);
}

// The noise source's bits for the hi-hat and the snare over the next span.
void EngineCore::FillNoiseBits() {
    if (skip_silence_) {
        if (noise_bits_stale_) FindNoiseBits();
        lanes_.noise_hh_bits = noise_hh_bits_ >> noise_lag_;
        lanes_.noise_sd_bits = noise_sd_bits_ >> noise_lag_;
    } else {
        // The register steps once per operator: these are its bits as the
        // hi-hat's and the snare's turns come.
        lanes_.noise_hh_bits = (noise_ >> 13) & 1;
        lanes_.noise_sd_bits = (noise_ >> 16) & 1;
    }
}

// The envelopes due on a sample of the envelope clock's `row`: those with a
// change due, and those whose rate ticks.
// Those whose rate ticks with no change due take the short way (StepByRate),
// rate by rate.
void EngineCore::StepEnvelopes(int row) {
    const uint8_t* shift_by_rate = kTables.eg_shift[row];
    const uint64_t due = lanes_.eg_due;
    for (uint64_t codes = lanes_.rates_in_use & kTables.eg_step_codes[row]; codes; codes &= codes - 1) {
        const size_t code = Lowest(codes);
        StepByRate(ops_at_rate_[code] & ~due, shift_by_rate[code]);
    }
    for (uint64_t ops = due; ops; ops &= ops - 1) StepEnvelope(static_cast<int>(Lowest(ops)), shift_by_rate);
}

void EngineCore::StepEnvelopesFor(void* engine, int row) { static_cast<EngineCore*>(engine)->StepEnvelopes(row); }

// The phases of the samples the chip spent idle, worked out at once: the
// phase is a 19-bit accumulator that only adds its step.
void EngineCore::CatchUpPhases() {
    Lanes& l = lanes_;
    for (int i = 0; i < kLanes; ++i) {
        const uint64_t phase =
            (uint64_t{static_cast<uint16_t>(l.phase_whole[i])} << 9) | static_cast<uint16_t>(l.phase_fraction[i]);
        const uint64_t step =
            (uint64_t{static_cast<uint16_t>(l.step_whole[i])} << 9) | static_cast<uint16_t>(l.step_fraction[i]);
        const uint64_t now = (phase + step * idle_samples_) & 0x7FFFF;
        l.phase_whole[i] = static_cast<int16_t>(now >> 9);
        l.phase_fraction[i] = static_cast<int16_t>(now & 0x1FF);
    }
    idle_samples_ = 0;
}

// One sample of an operator's envelope whose rate ticked or that has a
// change due.
void EngineCore::StepEnvelope(int i, const uint8_t* shift_by_rate) {
    Operator& op = ops_[i];
    const int lane = kLane[i];
    const int old_env = lanes_.env[lane];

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
    lanes_.env[lane] = static_cast<int16_t>((env + inc) & 0x1FF);
    if (reset) {
        op.state = kAttack;
        lanes_.phase_whole[lane] = lanes_.step_whole[lane];
        lanes_.phase_fraction[lane] = lanes_.step_fraction[lane];
    }
    if (!op.key) op.state = kRelease;
    // The phase by lane, for a kernel that steps the envelopes by lane.
    const uint64_t lane_bit = uint64_t{1} << lane;
    lanes_.eg_attack = op.state == kAttack ? (lanes_.eg_attack | lane_bit) : (lanes_.eg_attack & ~lane_bit);
    lanes_.eg_decay = op.state == kDecay ? (lanes_.eg_decay | lane_bit) : (lanes_.eg_decay & ~lane_bit);
    RefreshEnvelope(i);
    RefreshAttenuation(i);
}

// StepEnvelope for operators whose rate ticked by `shift` (above 0) and
// that have no change due: each one's key agrees with its phase (released
// exactly when not keyed), it is not restarting, and outside the attack its
// envelope is above the bottom and, in the decay, off its sustain level. So
// it only moves by its rate, and its schedule stays unless the new envelope
// reaches one of those edges (the attack's end, the sustain level, the
// bottom), where RefreshEnvelope works it out again. (An operator only
// leaves its rate there for rate 0, which never ticks.)
void EngineCore::StepByRate(uint64_t ops, int shift) {
    const int inc = 1 << (shift - 1);
    for (; ops; ops &= ops - 1) {
        const int i = static_cast<int>(Lowest(ops));
        const Operator& op = ops_[i];
        const int lane = kLane[i];
        const int env = lanes_.env[lane];
        const bool attack = op.state == kAttack;
        const int next = (env + (attack ? ~env >> (4 - shift) : inc)) & 0x1FF;
        lanes_.env[lane] = static_cast<int16_t>(next);
        if (attack ? next == 0 : next >= 0x1F8 || (op.state == kDecay && (next >> 4) == op.sustain)) RefreshEnvelope(i);
        RefreshAttenuation(i);
    }
}

// An operator's attenuation from its envelope, total level and tremolo.
void EngineCore::RefreshAttenuation(int op) {
    const int i = kLane[op];
    const int attenuation = lanes_.env[i] + lanes_.level[i] + (lanes_.tremolo & lanes_.am[i]);
    lanes_.eg_out[i] = static_cast<int16_t>(std::min(attenuation, 0x1FF) << 3);
}

// Every lane's attenuation; empty lanes stay at full attenuation.
void EngineCore::RefreshAttenuations() {
    for (int i = 0; i < kLanes; ++i) {
        const int16_t attenuation =
            static_cast<int16_t>(lanes_.env[i] + lanes_.level[i] + (lanes_.tremolo & lanes_.am[i]));
        lanes_.eg_out[i] = static_cast<int16_t>((attenuation < 0x1FF ? attenuation : 0x1FF) << 3);
    }
}

// Works out when an operator's envelope next needs StepEnvelope: on every
// sample while a change is due, else on the ticks of the rate it moves by.
void EngineCore::RefreshEnvelope(int i) {
    Operator& op = ops_[i];
    const int env = lanes_.env[kLane[i]];
    const bool due = (op.key && op.state == kRelease) || (!op.key && op.state != kRelease) ||
                     (op.state == kAttack && env == 0) || (op.state == kDecay && (env >> 4) == op.sustain) ||
                     (op.state != kAttack && env >= 0x1F8 && env != 0x1FF);
    uint8_t rate = op.rate[op.state];
    if (op.state == kAttack ? rate >= kInstantAttack : env >= 0x1F8) rate = 0;

    const uint64_t bit = uint64_t{1} << i;
    lanes_.eg_due = due ? (lanes_.eg_due | bit) : (lanes_.eg_due & ~bit);
    // Mostly the rate stays, and with it the sets of operators by rate.
    if (rate == op.rate_now) return;
    lanes_.eg_rate[kLane[i]] = rate;
    ops_at_rate_[op.rate_now] &= ~bit;
    if (!ops_at_rate_[op.rate_now]) lanes_.rates_in_use &= ~(uint64_t{1} << op.rate_now);
    op.rate_now = rate;
    ops_at_rate_[rate] |= bit;
    lanes_.rates_in_use |= uint64_t{1} << rate;
}

// Finds the operators whose output stays 0 until a register changes: silent
// envelope, no key, output 0 now, and either a waveform that never goes
// negative or a phase that stands still with no modulation (and that rhythm
// mode does not move). A silent operator still gives -1 on the negative part
// of its wave, since the chip negates by complementing the bits. Those
// found before stay silent until a write clears them all, so only the
// others are looked at (in order: a modulator before what it modulates);
// and those found to keep sounding, at the bottom with a moving phase on a
// wave that goes negative, keep sounding until then.
void EngineCore::FindSilent() {
    const int16_t* out = lanes_.out[lanes_.parity];
    const int16_t* last = lanes_.out[lanes_.parity ^ 1];
    // Only an envelope at the bottom can be silent: those operators first,
    // from one pass over the lanes (most of a busy chip's sound, and each
    // looked at alone would cost a branch).
    uint64_t bottom = 0;
    for (uint64_t lanes = LanesHolding(lanes_.env, 0x1FF) & kLanesWithOperators; lanes; lanes &= lanes - 1)
        bottom |= uint64_t{1} << kOperatorOfLane[Lowest(lanes)];
    // Even if every candidate fell silent, more operators than the kernel's
    // every_lane_above would sound: it works out every lane either way, and
    // the search would buy nothing.
    const uint64_t candidates = bottom & ~(silent_ | sounding_);
    const uint64_t others = kAllOperators & ~(silent_ | candidates | (rhythm_ ? kRhythmOutputOps : 0));
    if (__builtin_popcountll(others) > kernel_->every_lane_above) return;
    uint64_t silent = silent_;
    for (uint64_t ops = candidates; ops; ops &= ops - 1) {
        const int i = static_cast<int>(Lowest(ops));
        const Operator& op = ops_[i];
        const int lane = kLane[i];
        const int wave = lanes_.wave[lane] >> 10;
        const bool never_negative = wave == 1 || wave == 2 || wave == 3 || wave == 5;
        // Only a write changes the waveform, the step and the rhythm mode.
        if (!never_negative &&
            (lanes_.step_whole[lane] || lanes_.step_fraction[lane] || (rhythm_ && (kRhythmPhaseOps >> i & 1)))) {
            sounding_ |= uint64_t{1} << i;
            continue;
        }
        if (op.state != kRelease || op.key || out[lane] || last[lane]) continue;
        const int src = mod_src_[i];
        if (!never_negative && src != kNoOperator && !(silent >> src & 1)) continue;
        silent |= uint64_t{1} << i;
    }
    if (silent != silent_) SetSilent(silent);
}

// Lists the lanes that the table kernels compute one by one: those without
// modulation first, then each depth of modulation after the one before.
void EngineCore::BuildOrder() {
    const uint64_t skip = silent_ | (rhythm_ ? kRhythmOutputOps : 0);
    size_t count = 0;
    for (size_t depth = 0; depth < ops_at_depth_.size(); ++depth) {
        for (uint64_t ops = ops_at_depth_[depth] & ~skip; ops; ops &= ops - 1) {
            const size_t op = Lowest(ops);
            lanes_.order[count] = kLane[op];
            lanes_.order_modulator[count++] = depth ? kLane[op - 3] : kLane[op];
        }
        if (depth == 0) lanes_.order_unmodulated = static_cast<uint8_t>(count);
    }
    lanes_.order_count = static_cast<uint8_t>(count);
    order_stale_ = false;
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Copies `bytes` from `from` to `to`, 64 at a time: whole 64-byte blocks,
// both 64-byte aligned. Only called where the processor has AVX-512.
__attribute__((target("avx512f"))) void CopyBlocks(void* to, const void* from, size_t bytes) {
    auto* out = static_cast<__m512i*>(to);
    const auto* in = static_cast<const __m512i*>(from);
    for (size_t block = 0; block < bytes / 64; ++block) _mm512_store_si512(out + block, _mm512_load_si512(in + block));
}
#endif

// Copies the first RenderedBytes() of one core over another, in AVX-512
// vectors where `set` (the live core's) says the processor has them. A
// memcpy of the constant size compiles to a `rep movs`, which took about
// 30 ns a copy on the processor this was measured on (a few percent of the
// time per sample where runs between writes are short).
void CopyRendered(EngineCore& to, const EngineCore& from, InstructionSet set) {
    static_assert(alignof(EngineCore) >= 64 && EngineCore::RenderedBytes() % 64 == 0);
#if defined(__x86_64__) || defined(__i386__)
    if (set == InstructionSet::kAvx512) {
        CopyBlocks(&to, &from, EngineCore::RenderedBytes());
        return;
    }
#else
    (void)set;
#endif
    std::memcpy(static_cast<void*>(&to), &from, EngineCore::RenderedBytes());
}

}  // namespace

void EngineCore::SaveRendered(EngineCore& saved) const { CopyRendered(saved, *this, isa_); }

// The operators by rate code are cleared only at the codes in use (a
// handful; clearing all 64 compiles to another `rep stos`), then rebuilt
// from the operators' rate codes.
void EngineCore::RestoreRendered(const EngineCore& saved) {
    for (uint64_t codes = lanes_.rates_in_use; codes; codes &= codes - 1) ops_at_rate_[Lowest(codes)] = 0;
    CopyRendered(*this, saved, isa_);
    for (int op = 0; op < kOperators; ++op) ops_at_rate_[ops_[op].rate_now] |= uint64_t{1} << op;
    order_stale_ = true;
}

// Every change to the silent operators goes through here, before anything
// else changes: waking from idle brings the phases up to date first.
void EngineCore::SetSilent(uint64_t silent) {
    if (idle_samples_) CatchUpPhases();
    if (silent == 0) sounding_ = 0;
    silent_ = silent;
    order_stale_ = true;
}

// The low-frequency oscillators and the noise register, `samples` on (a
// span that ends at the latest on the timers' next multiple of 64).
[[gnu::always_inline]] inline void EngineCore::AdvanceTimers(int samples) {
    timer_ += static_cast<uint64_t>(samples);
    if ((timer_ & 0x3F) == 0) EveryTimerSixtyFour();
    // A new tremolo depth counts from here on, like a new position.
    if (tremolo_stale_) RefreshTremolo();
    // The noise register moves on 64 samples at a time; rhythm mode reads
    // its bits of the samples between from FindNoiseBits.
    if (!skip_silence_) {
        noise_ = StepNoise(noise_);
    } else if ((noise_lag_ += static_cast<uint32_t>(samples)) == 64) {
        noise_ = NoiseAfter64Samples(noise_);
        noise_lag_ = 0;
        noise_bits_stale_ = true;
    }
}

// The timers' work every 64 samples: the tremolo steps, every 1024 the
// vibrato; the silent operators are found again.
void EngineCore::EveryTimerSixtyFour() {
    tremolo_pos_ = static_cast<uint8_t>((tremolo_pos_ + 1) % 210);
    tremolo_stale_ = true;
    if ((timer_ & 0x3FF) == 0) {
        vibrato_pos_ = (vibrato_pos_ + 1) & 7;
        UpdateVibrato();
    }
    if (silent_ != kAllOperators && skip_silence_) FindSilent();
}

void EngineCore::RefreshTremolo() {
    lanes_.tremolo = static_cast<int16_t>((tremolo_pos_ < 105 ? tremolo_pos_ : 210 - tremolo_pos_) >> tremolo_shift_);
    tremolo_stale_ = false;
    RefreshAttenuations();
}

// The hi-hat's and the snare's noise bits from the register's state now over
// the next 64 samples.
void EngineCore::FindNoiseBits() {
    noise_hh_bits_ = 0;
    noise_sd_bits_ = 0;
    for (int bit = 0; bit < 23; ++bit) {
        const uint64_t set = 0 - uint64_t{(noise_ >> bit) & 1};
        noise_hh_bits_ ^= kNoiseSpan[bit].hh & set;
        noise_sd_bits_ ^= kNoiseSpan[bit].sd & set;
    }
    noise_bits_stale_ = false;
}

void EngineCore::SetSkipSilence(bool on) {
    CatchUpNoise();
    SetSilent(0);
    skip_silence_ = on;
}

// Brings the noise register up to date, for stepping it sample by sample.
void EngineCore::CatchUpNoise() {
    for (; noise_lag_ > 0; --noise_lag_) noise_ = StepNoise(noise_);
    noise_bits_stale_ = true;
}

namespace {

const LaneKernel* KernelFor(InstructionSet set) {
#if defined(__x86_64__) || defined(__i386__)
    if (set == InstructionSet::kAvx512) return &kAvx512Kernel;
#endif
    (void)set;
    return &kGenericKernel;
}

}  // namespace

bool EngineCore::Supports(InstructionSet set) {
    switch (set) {
    case InstructionSet::kGeneric: return true;
    case InstructionSet::kAvx512:
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
        // Other processors (WebAssembly among them) have the baseline kernel only.
        return false;
#endif
    }
    return false;
}

bool EngineCore::UseInstructionSet(InstructionSet set) {
    if (!Supports(set)) return false;
    isa_ = set;
    kernel_ = KernelFor(set);
    return true;
}

// The best instruction set the processor supports, found once.
InstructionSet EngineCore::BestInstructionSet() {
    static const InstructionSet best = [] {
        return Supports(InstructionSet::kAvx512) ? InstructionSet::kAvx512 : InstructionSet::kGeneric;
    }();
    return best;
}

// The core is copied to render ahead, and back to rewind: the part that
// rendering changes, everything up to the lanes' settings.
static_assert(std::is_trivially_copyable_v<EngineCore>);
static_assert(std::is_standard_layout_v<EngineCore> && std::is_standard_layout_v<Lanes>);
static_assert(offsetof(Lanes, fb_factor) > offsetof(Lanes, tc_bits));

// How far to render ahead: to the end of a run as long as the one before,
// else as far again as this run has come. After a long run, further, and
// to the end of the kernel's span where that leaves a render of 16 or more.
// After shorter runs a render that would cross the end of the kernel's span
// stops there where that leaves 8 or more (the next one then starts a span
// instead of paying for a second, short one), unless it ends where a steady
// stream's next change is due (the last two runs alike): that render would
// only be split in two.
void Engine::RenderAhead(bool parts) {
    run_ += ahead_next_;
    const bool long_runs = last_run_ >= kLongRun;
    const int most = last_run_ >= kVeryLongRun ? kMostAheadInVeryLongRuns
                     : long_runs               ? kMostAheadInLongRuns
                                               : kMostAhead;
    const bool to_steady_change = last_run_ > run_ && last_run_ == run_before_last_;
    int ahead = std::clamp(last_run_ > run_ ? last_run_ - run_ : run_, 1, most);
    const int span = core_.SpanLength(ahead);
    if (long_runs) {
        if (span >= 16) ahead = span;
    } else if (span < ahead && span >= 8 && !to_steady_change) {
        ahead = span;
    }
    if (ahead > 1) core_.SaveRendered(before_);
    history_kept_ = core_.RenderKeeping(
        ahead_.data(), parts ? PartsOut{ahead_parts_a_.data(), ahead_parts_b_.data()} : PartsOut{nullptr, nullptr},
        ahead, ahead > 1 && core_.KeepsHistory() ? history_.data() : nullptr);
    ahead_parts_ = parts;
    ahead_count_ = ahead;
    ahead_next_ = 0;
}

// Brings the core back to the samples handed out, before anything changes it.
void Engine::Rewind() {
    if (ahead_next_ < ahead_count_) {
        core_.RestoreRendered(before_);
        if (history_kept_) {
            core_.Replay(ahead_next_, history_.data());
        } else {
            core_.Render(ahead_.data(), ahead_next_);
        }
    }
    run_ += ahead_next_;
    ahead_count_ = 0;
    ahead_next_ = 0;
}

void Engine::Reset() {
    core_.Reset();
    ahead_count_ = 0;
    ahead_next_ = 0;
    run_ = 0;
    last_run_ = 0;
    run_before_last_ = 0;
}

void Engine::WriteRegister(uint16_t reg, uint8_t value) {
    // A register the chip does not decode leaves the samples rendered ahead
    // as they are, and the run goes on.
    if (!EngineCore::Decodes(reg)) {
        core_.WriteRegister(reg, value);
        return;
    }
    Rewind();
    if (run_) {
        run_before_last_ = last_run_;
        last_run_ = run_;
        run_ = 0;
    }
    core_.WriteRegister(reg, value);
}

// The samples rendered ahead first, then the rest straight from the core.
void Engine::Render(int16_t* ab, int count) {
    const int pending = std::min(count, ahead_count_ - ahead_next_);
    std::copy_n(ahead_.data() + 2 * ahead_next_, 2 * pending, ab);
    ahead_next_ += pending;
    run_ += count - pending;
    if (count > pending) {
        core_.Render(ab + 2 * pending, count - pending);
        run_ += ahead_next_;
        ahead_count_ = 0;
        ahead_next_ = 0;
    }
}

void Engine::RenderParts(int16_t* ab, int32_t* parts_a, int32_t* parts_b, int count) {
    if (!ahead_parts_) Rewind();
    const int pending = std::min(count, ahead_count_ - ahead_next_);
    std::copy_n(ahead_.data() + 2 * ahead_next_, 2 * pending, ab);
    std::copy_n(ahead_parts_a_.data() + ahead_next_ * kVoiceSlots, pending * kVoiceSlots, parts_a);
    std::copy_n(ahead_parts_b_.data() + ahead_next_ * kVoiceSlots, pending * kVoiceSlots, parts_b);
    ahead_next_ += pending;
    run_ += count - pending;
    if (count > pending) {
        const int done = pending * kVoiceSlots;
        core_.RenderParts(ab + 2 * pending, parts_a + done, parts_b + done, count - pending);
        run_ += ahead_next_;
        ahead_count_ = 0;
        ahead_next_ = 0;
    }
}

void Engine::SetSkipSilence(bool on) {
    Rewind();
    core_.SetSkipSilence(on);
}

bool Engine::UseInstructionSet(InstructionSet set) {
    Rewind();
    return core_.UseInstructionSet(set);
}

}  // namespace opl3
