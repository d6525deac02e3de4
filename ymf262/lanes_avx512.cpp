// The lane kernel for processors with AVX-512BW; built with -mavx512f
// -mavx512bw (see CMakeLists.txt) and chosen only where the processor has
// them.
//
// Instead of two table lookups per operator it works out the outputs of 32
// lanes at once in registers: the waveform from the position by bit
// operations and a 256-entry log-sine lookup, the exponent by a 256-entry
// lookup and a shift. A 256-entry lookup is four 64-entry permutes chosen by
// bits 6 and 7 of the index, with the tables held in registers. Modulator
// slots come first, then carrier slots with their modulators' outputs; with
// a 4-operator pair both are worked out a second time, the modulator slots
// now taking the carriers of the pair's first channel.
// Only x86 processors have it; elsewhere (WebAssembly among them) this file is empty.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <array>

#include "ymf262/lanes_common.h"

namespace opl3 {

namespace {

// All ones in the lanes whose bit `kBit` is set, 0 in the others: the bit
// shifted to the top, then spread by an arithmetic shift. The choices in the
// chains below (the lookups, the mirrored index) take such vector masks,
// not mask registers: on some processors (AMD's Zen 5) a compare into a
// mask register and a blend by it take about seven cycles in a chain, the
// two shifts and a select by ternary logic about three.
template <int kBit>
[[gnu::always_inline]] inline __m512i BitMask(__m512i v) {
    return _mm512_srai_epi16(_mm512_slli_epi16(v, 15 - kBit), 15);
}

// Each lane of `set` where `mask` is all ones, of `clear` where it is 0.
[[gnu::always_inline]] inline __m512i Select(__m512i mask, __m512i set, __m512i clear) {
    return _mm512_ternarylogic_epi32(mask, set, clear, 0xCA);
}

// Each lane's entry of a 256-entry table for the low 8 bits of its index.
[[gnu::always_inline]] inline __m512i Lookup(const uint16_t* t, __m512i index) {
    auto part = [t](int i) { return _mm512_loadu_si512(t + 32 * i); };
    const __m512i q0 = _mm512_permutex2var_epi16(part(0), index, part(1));
    const __m512i q1 = _mm512_permutex2var_epi16(part(2), index, part(3));
    const __m512i q2 = _mm512_permutex2var_epi16(part(4), index, part(5));
    const __m512i q3 = _mm512_permutex2var_epi16(part(6), index, part(7));
    const __m512i bit6 = BitMask<6>(index);
    return Select(BitMask<7>(index), Select(bit6, q3, q2), Select(bit6, q1, q0));
}

[[gnu::always_inline]] inline __m512i Load(const int16_t* lanes) { return _mm512_load_si512(lanes); }

// The waveforms of 32 lanes as Outputs takes them (see Lanes): each
// setting's first lane, and the lanes with double-speed (shifted) and
// direct (square, sawtooth) waveforms, bit per lane.
struct Waves {
    const int16_t* shift;
    const int16_t* mirror;
    const int16_t* index_mask;
    const int16_t* silent_bit;
    const int16_t* negative_bit;
    const int16_t* saw_mask;
    uint32_t shifted;
    uint32_t direct;
};

// The waveforms of the 32 lanes from `first` on.
[[gnu::always_inline]] inline Waves WavesOf(const Lanes& l, int first) {
    return Waves{l.wave_shift + first,
                 l.wave_mirror + first,
                 l.wave_index_mask + first,
                 l.wave_silent_bit + first,
                 l.wave_negative_bit + first,
                 l.wave_saw_mask + first,
                 static_cast<uint32_t>(l.shifted_lanes >> first),
                 static_cast<uint32_t>(l.direct_lanes >> first)};
}

// The outputs of 32 lanes with waveforms `w` for their positions
// (modulation included; only the low 10 bits count) and attenuations
// (`eg`): the same values as the wave and exponent tables give. Every step
// below reads only the bits of the position it needs, so no step has to
// mask it first.
[[gnu::always_inline]] inline __m512i Outputs(const Waves& w, __m512i position, __m512i eg) {
    const __m512i ones = _mm512_set1_epi16(-1);
    // Only the double-speed waveforms shift the position and clear the
    // index's lowest bit; without them the lookup reads bits 0-7 alone.
    const bool shifted = w.shifted;
    __m512i index = shifted ? _mm512_sllv_epi16(position, Load(w.shift)) : position;
    // Complemented (mirrored) where the index has its lane's mirror bit
    // (0x100, or none).
    index = _mm512_xor_si512(index, BitMask<8>(_mm512_and_si512(index, Load(w.mirror))));
    if (shifted) index = _mm512_and_si512(index, Load(w.index_mask));
    __m512i level = Lookup(kTables.log_sin, index);
    const __mmask32 audible = _mm512_testn_epi16_mask(position, Load(w.silent_bit));
    const __mmask32 negative = _kand_mask32(audible, _mm512_test_epi16_mask(position, Load(w.negative_bit)));
    if (w.direct) {
        const __m512i saw = _mm512_mask_sub_epi16(position, negative, ones, position);
        level = _mm512_mask_mov_epi16(level, static_cast<__mmask32>(w.direct),
                                      _mm512_slli_epi16(_mm512_and_si512(saw, Load(w.saw_mask)), 3));
    }
    // Levels stay below 0x3000; shifts past 15 give 0, as the chip's do. A
    // silent entry (the tables' kSilent, which shifts the output out
    // entirely) gives 0.
    level = _mm512_add_epi16(level, eg);
    const __m512i magnitude =
        _mm512_maskz_srlv_epi16(audible, Lookup(kTables.pow_fraction, level), _mm512_srli_epi16(level, 8));
    // Negative outputs are the complement, as the chip makes them.
    return _mm512_mask_sub_epi16(magnitude, negative, ones, magnitude);
}

// The outputs of the 32 lanes from `first` on, at the attenuations `eg_out`
// (the sample's eg_out, from lane 0 on).
[[gnu::always_inline]] inline __m512i Outputs(const Lanes& l, int first, __m512i position, const int16_t* eg_out) {
    return Outputs(WavesOf(l, first), position, Load(eg_out + first));
}

// A lane of a register, for a lane known when compiling. (The zero-masking
// forms of the intrinsics here and below build the same instructions as the
// plain ones, which GCC 12 warns about for a variable of its own headers.)
template <int kLane>
[[gnu::always_inline]] inline uint32_t LaneValue(__m512i v) {
    return static_cast<uint16_t>(_mm_extract_epi16(_mm512_maskz_extracti32x4_epi32(0xF, v, kLane / 8), kLane % 8));
}

// Outputs A and B, clipped to 16 bits, into ab[0] and ab[1]: the sums of
// the 32-bit lanes of `a` and of `b`. Within each 128-bit lane first, A and
// B side by side, then across the lanes: six shuffles in all.
[[gnu::always_inline]] inline void StoreSums(__m512i a, __m512i b, int16_t* ab) {
    // Per 128-bit lane: a0+a2, b0+b2, a1+a3, b1+b3.
    const __m512i pairs =
        _mm512_add_epi32(_mm512_maskz_unpacklo_epi32(0xFFFF, a, b), _mm512_maskz_unpackhi_epi32(0xFFFF, a, b));
    // Per 128-bit lane: its part of A, its part of B (and the same again).
    const __m512i lanes = _mm512_add_epi32(pairs, _mm512_maskz_unpackhi_epi64(0xFF, pairs, pairs));
    const __m256i halves = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xF, lanes, 0),
                                            _mm512_maskz_extracti64x4_epi64(0xF, lanes, 1));
    const __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1));
    _mm_storeu_si32(ab, _mm_packs_epi32(sums, sums));
}

// Each voice's part of one output: the lanes' shares (this sample's output
// times the early weight plus the last one times the late weight, 16 bits
// hold them) summed by voice slot, widened, and stored as kVoiceSlots parts.
[[gnu::always_inline]] inline void StoreParts(const Lanes& l, __m512i modulator_share, __m512i carrier_share,
                                              int32_t* parts) {
    __m512i sum = _mm512_setzero_si512();
    for (int j = 0; j < 3; ++j)
        sum = _mm512_add_epi16(sum, _mm512_permutex2var_epi16(modulator_share, Load(l.voice_lanes[j]), carrier_share));
    _mm512_storeu_si512(parts, _mm512_maskz_cvtepi16_epi32(0xFFFF, _mm512_maskz_extracti64x4_epi64(0xF, sum, 0)));
    _mm512_mask_storeu_epi32(parts + 16, (1u << (kVoiceSlots - 16)) - 1,
                             _mm512_maskz_cvtepi16_epi32(0xFFFF, _mm512_maskz_extracti64x4_epi64(0xF, sum, 1)));
}

[[gnu::always_inline]] inline __m512i Share(__m512i now, const int16_t* early, __m512i last, const int16_t* late) {
    return _mm512_add_epi16(_mm512_mullo_epi16(now, Load(early)), _mm512_mullo_epi16(last, Load(late)));
}

// The lanes (bit per lane, modulator slots then carrier slots) whose output
// of the previous sample counts towards output A, and towards output B.
constexpr __mmask32 LateMask(int first, bool (*late)(int)) {
    __mmask32 mask = 0;
    for (int lane = 0; lane < kHalfLanes; ++lane)
        if (late(first + lane)) mask |= __mmask32{1} << lane;
    return mask;
}
constexpr __mmask32 kLateA[2] = {LateMask(0, IsLateForA), LateMask(kHalfLanes, IsLateForA)};
constexpr __mmask32 kLateB[2] = {LateMask(0, IsLateForB), LateMask(kHalfLanes, IsLateForB)};
static_assert(kLateB[0] == 0, "no modulator slot is late for output B");

// What passes from one sample to the next in registers: the modulator
// slots' outputs of the last two samples for feedback (of the first pass:
// no slot with feedback takes modulation), the last outputs of both halves
// for the mix, and the phases (whole and fraction) of both halves.
struct Carry {
    __m512i last_modulators;
    __m512i last_carriers;
    __m512i before_modulators;  // and of the sample before it
    __m512i before_carriers;
    __m512i last_feedback;
    __m512i feedback_before;
    __m512i whole[2];
    __m512i fraction[2];
};

// Rhythm mode's made-up positions of the hi-hat, snare and cymbal for each
// sample of a span (at most 64), worked out before its samples 32 samples
// at a time (the phases only add their steps), so that the passes take
// them from memory instead of taking the two phases out to scalar code
// every sample. A step of the envelopes that restarts the hi-hat's or the
// cymbal's phase has them worked out again from the sample after it.
struct RhythmSpan {
    alignas(64) int16_t hh[64];
    alignas(64) int16_t sd[64];
    alignas(64) int16_t tc[64];
    alignas(64) int16_t cymbal[64];  // the cymbal's own position: its bits 3 and 5 reach the next sample
};

struct SampleIndex {
    alignas(64) int16_t lanes[kHalfLanes];
};
constexpr SampleIndex kSampleIndex = [] {
    SampleIndex t{};
    for (int i = 0; i < kHalfLanes; ++i) t.lanes[i] = static_cast<int16_t>(i);
    return t;
}();

// The positions of samples `from` to `count` - 1 of the span, from the
// phases in memory (those of sample `from`), as FindRhythmPositions gives
// them. Not inlined: it runs once a span and after restarts, where nothing
// waits in the vector registers.
[[gnu::noinline]] void FillRhythm(const Lanes& l, RhythmSpan& r, int from, int count) {
    const int16_t before = from == 0 ? static_cast<int16_t>(l.tc_bits) : r.cymbal[from - 1];
    const __m512i one = _mm512_set1_epi16(1);
    // A lane's whole position `d` samples on (only its low 10 bits count);
    // the fractions' sum stays below 2^15 for d below 64.
    auto whole = [&l](int lane, __m512i d) {
        const __m512i fraction = _mm512_add_epi16(_mm512_set1_epi16(l.phase_fraction[lane]),
                                                  _mm512_mullo_epi16(d, _mm512_set1_epi16(l.step_fraction[lane])));
        return _mm512_add_epi16(_mm512_add_epi16(_mm512_set1_epi16(l.phase_whole[lane]),
                                                 _mm512_mullo_epi16(d, _mm512_set1_epi16(l.step_whole[lane]))),
                                _mm512_srli_epi16(fraction, 9));
    };
    // Bit 2 against 7 and bit 3 against the cymbal's bit 5 of the hi-hat's
    // position, bit 3 against bit 5 of the cymbal's (in bit 0).
    auto mixed = [](__m512i hh, __m512i cymbal) {
        const __m512i c5 = _mm512_srli_epi16(cymbal, 5);
        return _mm512_xor_si512(_mm512_srli_epi16(hh, 2), _mm512_srli_epi16(hh, 7)) |
               _mm512_xor_si512(_mm512_srli_epi16(hh, 3), c5) | _mm512_xor_si512(_mm512_srli_epi16(cymbal, 3), c5);
    };
    for (int first = from & ~(kHalfLanes - 1); first < count; first += kHalfLanes) {
        const __mmask32 lanes = first < from ? ~__mmask32{0} << (from - first) : ~__mmask32{0};
        const __m512i d =
            _mm512_add_epi16(Load(kSampleIndex.lanes), _mm512_set1_epi16(static_cast<int16_t>(first - from)));
        const __m512i hh = whole(kHiHatLane, d);
        const __m512i cymbal = whole(kCymbalLane, d);
        // The hi-hat comes before the cymbal and sees its bits of the sample before.
        const __m512i cymbal_before = _mm512_mask_set1_epi16(
            whole(kCymbalLane, _mm512_sub_epi16(d, one)), first <= from ? __mmask32{1} << (from - first) : 0, before);
        const __m512i x = _mm512_and_si512(mixed(hh, cymbal_before), one);
        const __m512i noise_hh = _mm512_maskz_mov_epi16(static_cast<__mmask32>(l.noise_hh_bits >> first), one);
        const __m512i noise_sd = _mm512_maskz_mov_epi16(static_cast<__mmask32>(l.noise_sd_bits >> first), one);
        const __mmask32 x_noise = _mm512_test_epi16_mask(_mm512_xor_si512(x, noise_hh), one);
        const __m512i hh_position =
            _mm512_or_si512(_mm512_slli_epi16(x, 9),
                            _mm512_mask_blend_epi16(x_noise, _mm512_set1_epi16(0x34), _mm512_set1_epi16(0xD0)));
        const __m512i hh8 = _mm512_and_si512(_mm512_srli_epi16(hh, 8), one);
        const __m512i sd_position =
            _mm512_or_si512(_mm512_slli_epi16(hh8, 9), _mm512_slli_epi16(_mm512_xor_si512(hh8, noise_sd), 8));
        const __m512i tc_position =
            _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(mixed(hh, cymbal), one), 9), _mm512_set1_epi16(0x80));
        _mm512_mask_storeu_epi16(r.hh + first, lanes, hh_position);
        _mm512_mask_storeu_epi16(r.sd + first, lanes, sd_position);
        _mm512_mask_storeu_epi16(r.tc + first, lanes, tc_position);
        _mm512_mask_storeu_epi16(r.cymbal + first, lanes, cymbal);
    }
}

// A sample's positions, before its phases advance: the modulator slots'
// with feedback, the carrier slots' without modulation; in rhythm mode the
// hi-hat's, snare's and cymbal's made up (see RhythmSpan).
struct Positions {
    __m512i modulators;
    __m512i carriers;
};

// `feedback` and `feedback_before`: the modulator slots' first-pass outputs
// of the two samples before.
[[gnu::always_inline]] inline Positions FindPositions(const Lanes& l, const Carry& c, const RhythmSpan& r,
                                                      __m512i feedback, __m512i feedback_before, int sample) {
    const __m512i fb = _mm512_mulhi_epi16(_mm512_add_epi16(feedback, feedback_before), Load(l.fb_factor));
    Positions p{_mm512_add_epi16(c.whole[0], fb), c.whole[1]};
    if (l.rhythm) {
        // The hi-hat takes no feedback in rhythm mode.
        p.modulators = _mm512_mask_set1_epi16(p.modulators, __mmask32{1} << kHiHatLane, r.hh[sample]);
        p.carriers = _mm512_mask_set1_epi16(p.carriers, __mmask32{1} << (kSnareLane - kHalfLanes), r.sd[sample]);
        p.carriers = _mm512_mask_set1_epi16(p.carriers, __mmask32{1} << (kCymbalLane - kHalfLanes), r.tc[sample]);
    }
    return p;
}

// The span's rhythm positions, at its start.
[[gnu::always_inline]] inline void StartRhythm(const Lanes& l, RhythmSpan& r, int count) {
    if (l.rhythm) FillRhythm(l, r, 0, count);
}

// The cymbal's bits for the next span.
[[gnu::always_inline]] inline void EndRhythm(Lanes& l, const RhythmSpan& r, int count) {
    if (l.rhythm) l.tc_bits = static_cast<uint8_t>(r.cymbal[count - 1] & 0x28);
}

// The carrier slots' outputs, modulated by `modulators` where they take
// modulation, at the attenuations `eg_out`.
[[gnu::always_inline]] inline __m512i CarrierOutputs(const Lanes& l, const Positions& p, __m512i modulators,
                                                     const int16_t* eg_out) {
    return Outputs(l, kHalfLanes,
                   _mm512_add_epi16(p.carriers, _mm512_and_si512(modulators, Load(l.modulated + kHalfLanes))), eg_out);
}

// The registers a span starts from: the outputs of the two samples before
// it, and the phases.
[[gnu::always_inline]] inline Carry StartSpan(const Lanes& l) {
    Carry c;
    c.last_modulators = Load(l.out[l.parity ^ 1]);
    c.last_carriers = Load(l.out[l.parity ^ 1] + kHalfLanes);
    c.last_feedback = c.last_modulators;
    c.feedback_before = Load(l.out[l.parity]);
    c.before_modulators = c.feedback_before;
    c.before_carriers = Load(l.out[l.parity] + kHalfLanes);
    for (int half = 0; half < 2; ++half) {
        c.whole[half] = Load(l.phase_whole + half * kHalfLanes);
        c.fraction[half] = Load(l.phase_fraction + half * kHalfLanes);
    }
    return c;
}

// The phases one sample on. The whole positions in registers keep the
// bits above their 10 (nothing that reads them reads those); they are
// masked as they go back to memory (StorePhases).
[[gnu::always_inline]] inline void AdvancePhases(const Lanes& l, Carry& c) {
    for (int half = 0; half < 2; ++half) {
        const int first_lane = half * kHalfLanes;
        const __m512i fraction = _mm512_add_epi16(c.fraction[half], Load(l.step_fraction + first_lane));
        const __m512i step = _mm512_add_epi16(Load(l.step_whole + first_lane), _mm512_srli_epi16(fraction, 9));
        c.whole[half] = _mm512_add_epi16(c.whole[half], step);
        c.fraction[half] = _mm512_and_si512(fraction, _mm512_set1_epi16(0x1FF));
    }
}

// The phases back in memory.
[[gnu::always_inline]] inline void StorePhases(Lanes& l, const Carry& c) {
    for (int half = 0; half < 2; ++half) {
        _mm512_store_si512(l.phase_whole + half * kHalfLanes,
                           _mm512_and_si512(c.whole[half], _mm512_set1_epi16(0x3FF)));
        _mm512_store_si512(l.phase_fraction + half * kHalfLanes, c.fraction[half]);
    }
}

// An envelope step worked out by lane: the envelopes and attenuations of
// every lane after it.
struct LaneStep {
    alignas(64) int16_t env[kLanes];
    alignas(64) int16_t eg_out[kLanes];
};

// The step of the envelope clock's `row` by lane into `s`, where no
// operator has a change due: every lane whose rate ticks moves its envelope
// by it as EngineCore::StepByRate does, and takes the attenuation that
// follows. False where some operator has a change due or some lane reaches
// an edge (the attack's end, its sustain level in the decay, the bottom),
// which only the engine's step handles.
[[gnu::always_inline]] inline bool FindLaneStep(const Lanes& l, int row, LaneStep& s) {
    if (l.eg_due) return false;
    auto bytes = [](const uint8_t* b) {
        return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
    };
    const __m512i shift_lo = bytes(kTables.eg_shift[row]);
    const __m512i shift_hi = bytes(kTables.eg_shift[row] + kHalfLanes);
    const __m512i one = _mm512_set1_epi16(1);
    const __m512i tremolo = _mm512_set1_epi16(l.tremolo);
    __mmask32 edges = 0;
    for (int half = 0; half < 2; ++half) {
        const int first = half * kHalfLanes;
        const __m512i shift = _mm512_permutex2var_epi16(shift_lo, bytes(l.eg_rate + first), shift_hi);
        const __mmask32 stepping = _mm512_test_epi16_mask(shift, shift);
        const __mmask32 attack = static_cast<__mmask32>(l.eg_attack >> first);
        const __mmask32 decay = static_cast<__mmask32>(l.eg_decay >> first);
        const __m512i env = Load(l.env + first);
        // Attack: ~env >> (4 - shift); else 1 << (shift - 1).
        const __m512i attack_inc = _mm512_srav_epi16(_mm512_xor_si512(env, _mm512_set1_epi16(-1)),
                                                     _mm512_sub_epi16(_mm512_set1_epi16(4), shift));
        const __m512i inc =
            _mm512_mask_mov_epi16(_mm512_sllv_epi16(one, _mm512_sub_epi16(shift, one)), attack, attack_inc);
        const __m512i next = _mm512_and_si512(_mm512_mask_add_epi16(env, stepping, env, inc), _mm512_set1_epi16(0x1FF));
        edges |=
            _mm512_mask_cmpeq_epi16_mask(stepping & attack, next, _mm512_setzero_si512()) |
            _mm512_mask_cmpge_epi16_mask(stepping & ~attack, next, _mm512_set1_epi16(0x1F8)) |
            _mm512_mask_cmpeq_epi16_mask(stepping & decay, _mm512_srli_epi16(next, 4), bytes(l.eg_sustain + first));
        const __m512i attenuation = _mm512_min_epi16(_mm512_add_epi16(_mm512_add_epi16(next, Load(l.level + first)),
                                                                      _mm512_and_si512(tremolo, Load(l.am + first))),
                                                     _mm512_set1_epi16(0x1FF));
        _mm512_store_si512(s.env + first, next);
        _mm512_store_si512(s.eg_out + first,
                           _mm512_mask_mov_epi16(Load(l.eg_out + first), stepping, _mm512_slli_epi16(attenuation, 3)));
    }
    return edges == 0;
}

// The envelopes and attenuations of a step found by lane, into the lanes.
[[gnu::always_inline]] inline void TakeLaneStep(Lanes& l, const LaneStep& s) {
    for (int half = 0; half < 2; ++half) {
        _mm512_store_si512(l.env + half * kHalfLanes, Load(s.env + half * kHalfLanes));
        _mm512_store_si512(l.eg_out + half * kHalfLanes, Load(s.eg_out + half * kHalfLanes));
    }
}

// The envelopes stepped on `row` by lane where that serves (see
// FindLaneStep); false, with nothing changed, where the engine has to step
// them. Not inlined: it runs after a fifth of the samples at most, and
// inlined it measured no faster.
[[gnu::noinline]] bool StepEnvelopesByLane(Lanes& l, int row) {
    LaneStep s;
    if (!FindLaneStep(l, row, s)) return false;
    TakeLaneStep(l, s);
    return true;
}

// The hi-hat's and the cymbal's phases in memory, as one word.
[[gnu::always_inline]] inline uint64_t RhythmPhases(const Lanes& l) {
    return static_cast<uint64_t>(static_cast<uint16_t>(l.phase_whole[kHiHatLane])) |
           static_cast<uint64_t>(static_cast<uint16_t>(l.phase_fraction[kHiHatLane])) << 16 |
           static_cast<uint64_t>(static_cast<uint16_t>(l.phase_whole[kCymbalLane])) << 32 |
           static_cast<uint64_t>(static_cast<uint16_t>(l.phase_fraction[kCymbalLane])) << 48;
}

// The envelopes stepped, with the phases in memory, where a key-on
// restarts them; where it restarts the hi-hat's or the cymbal's, the
// rhythm positions from sample `next` on are worked out again.
[[gnu::always_inline]] inline void StepEnvelopes(Lanes& l, Carry& c, EnvelopeStepper stepper, int row, RhythmSpan& r,
                                                 int next, int count) {
    StorePhases(l, c);
    const uint64_t rhythm_phases = RhythmPhases(l);
    stepper.step(stepper.engine, row);
    for (int half = 0; half < 2; ++half) {
        c.whole[half] = Load(l.phase_whole + half * kHalfLanes);
        c.fraction[half] = Load(l.phase_fraction + half * kHalfLanes);
    }
    if (l.rhythm && next < count && RhythmPhases(l) != rhythm_phases) FillRhythm(l, r, next, count);
}

// The `sample`-th sample's mix, from its outputs and the previous sample's:
// each lane's output of this sample or of the previous one, as the chip
// takes it for each output, times its weight.
template <bool kParts>
[[gnu::always_inline]] inline void Mix(const Lanes& l, int16_t* ab, PartsOut parts, int sample, __m512i modulators,
                                       __m512i carriers, __m512i last_modulators, __m512i last_carriers) {
    // Without blends: their masks take registers the passes need.
    const __m512i a = _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(modulators, Load(l.early_a)),
                                                        _mm512_madd_epi16(last_modulators, Load(l.late_a))),
                                       _mm512_add_epi32(_mm512_madd_epi16(carriers, Load(l.early_a + kHalfLanes)),
                                                        _mm512_madd_epi16(last_carriers, Load(l.late_a + kHalfLanes))));
    const __m512i b = _mm512_add_epi32(_mm512_madd_epi16(modulators, Load(l.early_b)),
                                       _mm512_add_epi32(_mm512_madd_epi16(carriers, Load(l.early_b + kHalfLanes)),
                                                        _mm512_madd_epi16(last_carriers, Load(l.late_b + kHalfLanes))));
    StoreSums(a, b, ab + 2 * sample);
    if constexpr (kParts) {
        StoreParts(l, Share(modulators, l.early_a, last_modulators, l.late_a),
                   Share(carriers, l.early_a + kHalfLanes, last_carriers, l.late_a + kHalfLanes),
                   parts.a + sample * kVoiceSlots);
        StoreParts(l, Share(modulators, l.early_b, last_modulators, l.late_b),
                   Share(carriers, l.early_b + kHalfLanes, last_carriers, l.late_b + kHalfLanes),
                   parts.b + sample * kVoiceSlots);
    }
}

// A sample's outputs (`modulators`, `carriers`) stored as this sample's,
// and the mix of the sample before it issued: its outputs are ready by now,
// so it waits for nothing (issued right after its own carriers, a mix
// waited for them and filled the scheduler ahead of the passes that could
// go on).
template <bool kParts>
[[gnu::always_inline]] inline void FinishSample(Lanes& l, Carry& c, int16_t* ab, PartsOut parts, int sample,
                                                __m512i modulators, __m512i carriers) {
    int16_t* now = l.out[l.parity];
    _mm512_store_si512(now, modulators);
    _mm512_store_si512(now + kHalfLanes, carriers);
    if (l.history) {
        _mm512_store_si512(l.history[sample], modulators);
        _mm512_store_si512(l.history[sample] + kHalfLanes, carriers);
    }
    if (sample > 0)
        Mix<kParts>(l, ab, parts, sample - 1, c.last_modulators, c.last_carriers, c.before_modulators,
                    c.before_carriers);
    c.before_modulators = c.last_modulators;
    c.before_carriers = c.last_carriers;
    c.last_modulators = modulators;
    c.last_carriers = carriers;
    l.parity ^= 1;
}

// The span's end: the last sample's mix, the phases back in memory.
template <bool kParts>
[[gnu::always_inline]] inline void EndSpan(Lanes& l, const Carry& c, int16_t* ab, PartsOut parts, int count) {
    Mix<kParts>(l, ab, parts, count - 1, c.last_modulators, c.last_carriers, c.before_modulators, c.before_carriers);
    StorePhases(l, c);
}

// `count` samples of 2-operator channels with every lane worked out. The
// modulator slots' first pass of each sample depends only on the first
// passes before it, so it is issued a sample early, ahead of the carriers
// it would otherwise wait behind: the two chains of lookups overlap. A step
// of the envelopes by lane after a sample changes only attenuations: it is
// worked out first and the next first pass takes them. After a sample
// whose envelopes the engine steps (which may restart phases too), the
// next first pass waits for the step.
template <bool kParts>
[[gnu::always_inline]] inline void SpanOfLanes(Lanes& l, int16_t* ab, int count, EnvelopeStepper stepper,
                                               PartsOut parts) {
    RhythmSpan r;
    StartRhythm(l, r, count);
    Carry c = StartSpan(l);
    Positions p = FindPositions(l, c, r, c.last_feedback, c.feedback_before, 0);
    __m512i first = Outputs(l, 0, p.modulators, l.eg_out);
    LaneStep lane_step;
    for (int k = 0; k < count; ++k) {
        AdvancePhases(l, c);
        int row;
        const bool step = StepDue(l, k, row);
        // A step by lane changes only attenuations: the next first pass
        // takes the new ones and still goes ahead of this sample's carriers.
        const bool by_lane = step && k + 1 < count && FindLaneStep(l, row, lane_step);
        Positions next = p;
        __m512i next_first = first;
        if (k + 1 < count && (!step || by_lane)) {
            next = FindPositions(l, c, r, first, c.last_feedback, k + 1);
            next_first = Outputs(l, 0, next.modulators, by_lane ? lane_step.eg_out : l.eg_out);
        }
        FinishSample<kParts>(l, c, ab, parts, k, first, CarrierOutputs(l, p, first, l.eg_out));
        c.feedback_before = c.last_feedback;
        c.last_feedback = first;
        p = next;
        first = next_first;
        if (by_lane) {
            TakeLaneStep(l, lane_step);
        } else if (step) {
            if (!StepEnvelopesByLane(l, row)) StepEnvelopes(l, c, stepper, row, r, k + 1, count);
            if (k + 1 < count) {
                p = FindPositions(l, c, r, c.last_feedback, c.feedback_before, k + 1);
                first = Outputs(l, 0, p.modulators, l.eg_out);
            }
        }
    }
    EndSpan<kParts>(l, c, ab, parts, count);
    EndRhythm(l, r, count);
}

// With a 4-operator pair, the lanes of the pass shared by C1 of one sample
// and M2 of an earlier one: lanes 0-5 C1's (carrier slots 0-5, the pairs'
// first carriers), lanes 8-13 M2's (modulator slots 8-13, the pairs' second
// modulators, which take carrier slots 0-5). No other lane of C1 is read,
// and no other lane of M2 differs from M1.
constexpr __mmask32 kSecondModulators = 0x3F00;

// A pass's wave settings, a row of lanes each: shift, mirror, index mask,
// silent bit, negative bit and saw mask, in the order of Waves.
struct WaveRows {
    alignas(64) int16_t row[6][kHalfLanes];

    // The pass's Waves, with its lanes' shifted and direct bits.
    Waves View(uint32_t shifted, uint32_t direct) const {
        return Waves{row[0], row[1], row[2], row[3], row[4], row[5], shifted, direct};
    }
};

// The lanes' own wave settings, row by row in WaveRows' order.
[[gnu::always_inline]] inline std::array<const int16_t*, 6> WaveSettings(const Lanes& l) {
    return {l.wave_shift, l.wave_mirror, l.wave_index_mask, l.wave_silent_bit, l.wave_negative_bit, l.wave_saw_mask};
}

// The settings of that pass's lanes: the carrier slots' in lanes 0-5, the
// modulator slots' in lanes 8-13.
struct SharedPass {
    WaveRows waves;
    alignas(64) int16_t modulated[kHalfLanes];
};

[[gnu::always_inline]] inline Waves FillSharedPass(const Lanes& l, SharedPass& s) {
    auto fill = [](int16_t* to, const int16_t* from) {
        _mm512_store_si512(to, _mm512_mask_blend_epi16(kSecondModulators, Load(from + kHalfLanes), Load(from)));
    };
    const auto settings = WaveSettings(l);
    for (int r = 0; r < 6; ++r) fill(s.waves.row[r], settings[r]);
    fill(s.modulated, l.modulated);
    auto bits = [](uint64_t lanes) {
        return (static_cast<uint32_t>(lanes >> kHalfLanes) & ~kSecondModulators) |
               (static_cast<uint32_t>(lanes) & kSecondModulators);
    };
    return s.waves.View(bits(l.shifted_lanes), bits(l.direct_lanes));
}

// With a 4-operator pair, the carrier pass has room for the shared pass:
// the carrier slots fill lanes 0-5, 8-13 and 16-21 of it, C1's lanes (0-5
// of the shared pass) go to lanes 24-29 and M2's (8-13) to kM2Slots. What
// each lane of that pass takes, from the carriers' lanes (0-31) or the
// shared pass's (32-63); where it goes back to the shared pass's lanes.
constexpr int kC1Slot = 24;
constexpr int kM2Slots[6] = {30, 31, 6, 7, 14, 15};
constexpr __mmask32 kCarrierSlots = 0x3F3F3F;
struct LaneIndex {
    alignas(64) int16_t lanes[kHalfLanes];
};
constexpr LaneIndex kToPairPass = [] {
    LaneIndex t{};
    for (int i = 0; i < kHalfLanes; ++i) t.lanes[i] = static_cast<int16_t>(i);
    for (int i = 0; i < 6; ++i) {
        t.lanes[kC1Slot + i] = static_cast<int16_t>(kHalfLanes + i);
        t.lanes[kM2Slots[i]] = static_cast<int16_t>(kHalfLanes + 8 + i);
    }
    return t;
}();
// C1 from the pair pass to modulator slots 8-13, where M2 takes it.
constexpr LaneIndex kC1ToModulators = [] {
    LaneIndex t{};
    for (int i = 0; i < 6; ++i) t.lanes[8 + i] = static_cast<int16_t>(kC1Slot + i);
    return t;
}();
// M2: M1 (lanes 0-31) with modulator slots 8-13 from the pair pass (32-63).
constexpr LaneIndex kM2FromPairPass = [] {
    LaneIndex t{};
    for (int i = 0; i < kHalfLanes; ++i) t.lanes[i] = static_cast<int16_t>(i);
    for (int i = 0; i < 6; ++i) t.lanes[8 + i] = static_cast<int16_t>(kHalfLanes + kM2Slots[i]);
    return t;
}();

// The settings of the pair pass's lanes.
struct PairPass {
    SharedPass shared;
    WaveRows waves;
};

[[gnu::always_inline]] inline Waves FillPairPass(const Lanes& l, PairPass& s, const Waves& shared) {
    const __m512i index = Load(kToPairPass.lanes);
    auto fill = [&](int16_t* to, const int16_t* carriers, const int16_t* shared) {
        _mm512_store_si512(to, _mm512_permutex2var_epi16(Load(carriers + kHalfLanes), index, Load(shared)));
    };
    const auto settings = WaveSettings(l);
    for (int r = 0; r < 6; ++r) fill(s.waves.row[r], settings[r], s.shared.waves.row[r]);
    auto bits = [&](uint64_t lanes, uint32_t shared_lanes) {
        return static_cast<uint32_t>(_mm512_movepi16_mask(_mm512_permutex2var_epi16(
            _mm512_movm_epi16(static_cast<__mmask32>(lanes >> kHalfLanes)), index, _mm512_movm_epi16(shared_lanes))));
    };
    return s.waves.View(bits(l.shifted_lanes, shared.shifted), bits(l.direct_lanes, shared.direct));
}

// `count` samples with a 4-operator pair: the modulator slots (first pass,
// M1), the carrier slots taking them (C1), the modulator slots again, lane
// i taking carrier slot i - 8 of C1 (M2), and the carrier slots taking M2
// (C2). Only M1 carries from one sample to the next (feedback), so the
// passes are issued as a software pipeline, two passes a round: in round
// j, M1 of sample j, and one pass (see kToPairPass) with C1 of sample
// j - 1, M2 of j - 2 (see kSecondModulators) and C2 of j - 3, each taking
// what the round before computed. The pipeline is as short as one pass a
// round allows, since it fills and empties on every span, and spans
// between register writes are short: a pipeline of five rounds, whose
// passes took what came two rounds before, measured slower. The envelopes
// step after sample j - 1 before M1 of sample j (they read nothing the
// outputs change); the samples still in the pipeline keep the attenuations
// from before the step in a copy of their own.
template <bool kParts>
[[gnu::always_inline]] inline void SpanOfPairs(Lanes& l, int16_t* ab, int count, EnvelopeStepper stepper,
                                               PartsOut parts) {
    constexpr int kDepth = 3;  // rounds from a sample's M1 to its C2
    // Copies of the attenuations, for the step after sample s in eg_kept[s % 4]:
    // sample s leaves the pipeline before the step after sample s + 3.
    alignas(64) int16_t eg_kept[4][kLanes];
    PairPass pair_pass;
    const Waves shared = FillSharedPass(l, pair_pass.shared);
    const Waves pair_waves = FillPairPass(l, pair_pass, shared);
    const Waves modulator_waves = WavesOf(l, 0);
    RhythmSpan r;
    StartRhythm(l, r, count);
    Carry c = StartSpan(l);
    // The positions and attenuations of the samples j - 1 to j - 3 (C1 of
    // the first, M2 of the second, C2 of the last), M1 of j - 1 and j - 2,
    // the pair pass of the round before and M2 of sample j - 3.
    Positions p[kDepth] = {};
    const int16_t* eg[kDepth] = {l.eg_out, l.eg_out, l.eg_out};
    __m512i m1[2] = {};
    __m512i y = _mm512_setzero_si512();
    __m512i m2 = _mm512_setzero_si512();
    // Round j, with the stages that have a sample to work on.
    auto round = [&](int j, bool issue_m1, bool issue_pair, bool issue_c2) __attribute__((always_inline)) {
        if (j >= 1 && j <= count) {
            int row;
            if (StepDue(l, j - 1, row)) {
                int16_t* kept = eg_kept[(j - 1) & 3];
                for (int half = 0; half < 2; ++half)
                    _mm512_store_si512(kept + half * kHalfLanes, Load(l.eg_out + half * kHalfLanes));
                for (int k = 0; k < kDepth; ++k)
                    if (eg[k] == l.eg_out) eg[k] = kept;
                if (!StepEnvelopesByLane(l, row)) StepEnvelopes(l, c, stepper, row, r, j, count);
            }
        }
        Positions new_p{};
        __m512i new_m1 = m1[0];
        if (issue_m1) {
            new_p = FindPositions(l, c, r, c.last_feedback, c.feedback_before, j);
            new_m1 = Outputs(modulator_waves, new_p.modulators, Load(l.eg_out));
            c.feedback_before = c.last_feedback;
            c.last_feedback = new_m1;
            AdvancePhases(l, c);
        }
        __m512i new_y = y;
        __m512i new_m2 = m2;
        if (issue_pair) {
            // C1 of sample j - 1 takes its M1; M2 of sample j - 2 takes C1 of
            // j - 2 from the round before's pass; C2 of j - 3 takes its M2.
            const __m512i from = _mm512_permutexvar_epi16(Load(kC1ToModulators.lanes), y);
            const __m512i shared_position =
                _mm512_add_epi16(_mm512_mask_blend_epi16(kSecondModulators, p[0].carriers, p[1].modulators),
                                 _mm512_and_si512(_mm512_mask_blend_epi16(kSecondModulators, m1[0], from),
                                                  Load(pair_pass.shared.modulated)));
            const __m512i carrier_position =
                _mm512_add_epi16(p[2].carriers, _mm512_and_si512(m2, Load(l.modulated + kHalfLanes)));
            const __m512i index = Load(kToPairPass.lanes);
            const __m512i position = _mm512_permutex2var_epi16(carrier_position, index, shared_position);
            const __m512i shared_eg = _mm512_mask_blend_epi16(kSecondModulators, Load(eg[0] + kHalfLanes), Load(eg[1]));
            const __m512i attenuations = _mm512_permutex2var_epi16(Load(eg[2] + kHalfLanes), index, shared_eg);
            new_y = Outputs(pair_waves, position, attenuations);
            new_m2 = _mm512_permutex2var_epi16(m1[1], Load(kM2FromPairPass.lanes), new_y);
        }
        if (issue_c2)
            FinishSample<kParts>(l, c, ab, parts, j - kDepth, m2, _mm512_maskz_mov_epi16(kCarrierSlots, new_y));
        for (int k = kDepth - 1; k > 0; --k) {
            p[k] = p[k - 1];
            eg[k] = eg[k - 1];
        }
        p[0] = new_p;
        eg[0] = l.eg_out;
        m1[1] = m1[0];
        m1[0] = new_m1;
        y = new_y;
        m2 = new_m2;
    };
    // Filling the pipeline, running it full, emptying it. (One loop with the
    // stages' tests inside measured slower than the order it replaced.)
    for (int j = 0; j < kDepth; ++j) round(j, j < count, j >= 1, false);
    for (int j = kDepth; j < count; ++j) round(j, true, true, true);
    for (int j = count > kDepth ? count : kDepth; j < count + kDepth; ++j) round(j, false, true, true);
    EndSpan<kParts>(l, c, ab, parts, count);
    EndRhythm(l, r, count);
}

// Up to this many operators computed one by one, scalar code for each
// (SampleFew) costs less than working out all 64 lanes.
constexpr int kFew = 8;

template <bool kParts>
void SpanWith(Lanes& l, int16_t* ab, int count, EnvelopeStepper stepper, PartsOut parts) {
    if (l.order_count <= kFew) {
        for (int k = 0; k < count; ++k) {
            SampleFew<kParts, kHalfLanes>(l, ab + 2 * k, k, parts);
            int row;
            if (StepDue(l, k, row) && !StepEnvelopesByLane(l, row)) stepper.step(stepper.engine, row);
        }
        // Sparse chips render fast enough again: no history of them.
        l.history = nullptr;
    } else if (l.modulated_modulators) {
        SpanOfPairs<kParts>(l, ab, count, stepper, parts);
    } else {
        SpanOfLanes<kParts>(l, ab, count, stepper, parts);
    }
}

void Span(Lanes& l, int16_t* ab, int count, EnvelopeStepper stepper, PartsOut parts) {
    if (parts.a) {
        SpanWith<true>(l, ab, count, stepper, parts);
    } else {
        SpanWith<false>(l, ab, count, stepper, parts);
    }
}

}  // namespace

const LaneKernel kAvx512Kernel = {"avx512", true, kFew, Span};

}  // namespace opl3

#endif
