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
#include <immintrin.h>

#include "ymf262/lanes_common.h"

namespace opl3 {

namespace {


// Bitwise functions of three registers: the immediate is the function's
// truth table, bit 4a + 2b + c for inputs a, b, c.
constexpr int kSelect = 0xCA;        // a ? b : c
constexpr int kXorAnd = 0x28;        // (a ^ b) & c
constexpr int kXorAndNot = 0xB4;     // a ^ (b & ~c)

template <int kFunction>
[[gnu::always_inline]] inline __m512i Ternary(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi32(a, b, c, kFunction);
}

// -1 in the lanes of `v` whose bit (15 - shift) is set, else 0. Shifts stay
// in the vector registers: a mask register costs more latency here.
[[gnu::always_inline]] inline __m512i BitMask(__m512i v, __m512i shift) {
    return _mm512_srai_epi16(_mm512_sllv_epi16(v, shift), 15);
}

template <int kShift>
[[gnu::always_inline]] inline __m512i BitMask(__m512i v) {
    return _mm512_srai_epi16(_mm512_slli_epi16(v, kShift), 15);
}

// Each lane's entry of a 256-entry table for the low 8 bits of its index.
[[gnu::always_inline]] inline __m512i Lookup(const uint16_t* t, __m512i index) {
    auto part = [t](int i) { return _mm512_loadu_si512(t + 32 * i); };
    const __m512i q0 = _mm512_permutex2var_epi16(part(0), index, part(1));
    const __m512i q1 = _mm512_permutex2var_epi16(part(2), index, part(3));
    const __m512i q2 = _mm512_permutex2var_epi16(part(4), index, part(5));
    const __m512i q3 = _mm512_permutex2var_epi16(part(6), index, part(7));
    const __m512i bit6 = BitMask<9>(index);
    const __m512i bit7 = BitMask<8>(index);
    return Ternary<kSelect>(bit7, Ternary<kSelect>(bit6, q3, q2), Ternary<kSelect>(bit6, q1, q0));
}

[[gnu::always_inline]] inline __m512i Load(const int16_t* lanes) { return _mm512_load_si512(lanes); }

// The outputs of the 32 lanes from `first` on for their positions
// (modulation included; only the low 10 bits count): the same values as the
// wave and exponent tables give. Every step below reads only the bits of
// the position it needs, so no step has to mask it first.
[[gnu::always_inline]] inline __m512i Outputs(const Lanes& l, int first, __m512i position) {
    const __m512i index = Ternary<kXorAnd>(_mm512_sllv_epi16(position, Load(l.wave_shift + first)),
                                           BitMask(position, Load(l.wave_mirror_shift + first)),
                                           Load(l.wave_index_mask + first));
    __m512i level = Lookup(kTables.log_sin, index);
    const __m512i silent = BitMask(position, Load(l.wave_silent_shift + first));
    const __m512i negative = BitMask(position, Load(l.wave_negative_shift + first));
    if (static_cast<uint32_t>(l.direct_lanes >> first)) {
        const __m512i saw = _mm512_slli_epi16(Ternary<kXorAnd>(position, negative, Load(l.wave_saw_mask + first)), 3);
        level = Ternary<kSelect>(Load(l.wave_direct + first), saw, level);
    }
    // A silent entry adds kSilent, which shifts the output out entirely.
    // Levels stay below 0x3000; shifts past 15 give 0, as the chip's do.
    const __m512i attenuation =
        _mm512_add_epi16(Load(l.eg_out + first), _mm512_and_si512(silent, _mm512_set1_epi16(kSilent)));
    level = _mm512_add_epi16(level, attenuation);
    const __m512i magnitude = _mm512_srlv_epi16(Lookup(kTables.pow_fraction, level), _mm512_srli_epi16(level, 8));
    // Negative outputs are the complement, as the chip makes them.
    return Ternary<kXorAndNot>(magnitude, negative, silent);
}

// A lane of a register, for a lane known when compiling. (The zero-masking
// forms of the intrinsics here and below build the same instructions as the
// plain ones, which GCC 12 warns about for a variable of its own headers.)
template <int kLane>
[[gnu::always_inline]] inline uint32_t LaneValue(__m512i v) {
    return static_cast<uint16_t>(_mm_extract_epi16(_mm512_maskz_extracti32x4_epi32(0xF, v, kLane / 8), kLane % 8));
}

// Outputs A and B, clipped to 16 bits, into ab[0] and ab[1]: the sums of
// the 32-bit lanes of `a` and of `b`.
[[gnu::always_inline]] inline void StoreSums(__m512i a, __m512i b, int16_t* ab) {
    const __m256i a8 = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xF, a, 0), _mm512_maskz_extracti64x4_epi64(0xF, a, 1));
    const __m256i b8 = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xF, b, 0), _mm512_maskz_extracti64x4_epi64(0xF, b, 1));
    const __m256i pairs = _mm256_hadd_epi32(a8, b8);  // a0+a1, a2+a3, b0+b1, b2+b3, then a4+a5 ...
    const __m128i quads = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    const __m128i sums = _mm_hadd_epi32(quads, quads);  // a, b, a, b
    _mm_storeu_si32(ab, _mm_packs_epi32(sums, sums));
}

// What passes from one sample to the next in registers: the modulator
// slots' outputs of the last two samples for feedback (of the first pass:
// no slot with feedback takes modulation), the last outputs of both halves
// for the mix, and the next sample's first pass if worked out ahead.
struct Carry {
    __m512i last_modulators;
    __m512i last_carriers;
    __m512i last_feedback;
    __m512i feedback_before;
    __m512i ahead_modulators;
    __m512i ahead_carriers;
    bool ahead;
};

[[gnu::always_inline]] inline Carry LoadCarry(const Lanes& l) {
    Carry c;
    c.last_modulators = Load(l.out[l.parity ^ 1]);
    c.last_carriers = Load(l.out[l.parity ^ 1] + kHalfLanes);
    c.last_feedback = c.last_modulators;
    c.feedback_before = Load(l.out[l.parity]);
    c.ahead = l.ahead_valid;
    c.ahead_modulators = Load(l.ahead_modulators);
    c.ahead_carriers = Load(l.ahead_carriers);
    return c;
}

// A sample's positions, before its phases advance: the modulator slots'
// with feedback, the carrier slots' without modulation; in rhythm mode the
// hi-hat's, snare's and cymbal's made up. `tc` gets the cymbal's own.
struct Positions {
    __m512i modulators;
    __m512i carriers;
};

[[gnu::always_inline]] inline Positions FindPositions(const Lanes& l, const Carry& c, int sample, uint32_t& tc) {
    const __m512i fb = _mm512_mulhi_epi16(_mm512_add_epi16(c.last_feedback, c.feedback_before), Load(l.fb_factor));
    Positions p{_mm512_add_epi16(Load(l.phase_whole), fb), Load(l.phase_whole + kHalfLanes)};
    if (l.rhythm) {
        // The hi-hat takes no feedback in rhythm mode.
        tc = LaneValue<kCymbalLane - kHalfLanes>(p.carriers);
        const RhythmPositions r =
            FindRhythmPositions(LaneValue<kHiHatLane>(p.modulators), tc, l.tc_bits, NoiseBit(l.noise_hh_bits, sample),
                                NoiseBit(l.noise_sd_bits, sample));
        p.modulators = _mm512_mask_set1_epi16(p.modulators, __mmask32{1} << kHiHatLane, r.hh);
        p.carriers = _mm512_mask_set1_epi16(p.carriers, __mmask32{1} << (kSnareLane - kHalfLanes), r.sd);
        p.carriers = _mm512_mask_set1_epi16(p.carriers, __mmask32{1} << (kCymbalLane - kHalfLanes), r.tc);
    }
    return p;
}

// The carrier slots' outputs, modulated by `modulators` where they take modulation.
[[gnu::always_inline]] inline __m512i CarrierOutputs(const Lanes& l, const Positions& p, __m512i modulators) {
    return Outputs(l, kHalfLanes, _mm512_add_epi16(p.carriers, _mm512_and_si512(modulators, Load(l.modulated + kHalfLanes))));
}

// The first pass of the sample after the one just done (its phases have
// advanced, its envelopes are in place): what does not wait for this
// sample's carriers, so that it overlaps with them.
[[gnu::always_inline]] inline void WorkAhead(const Lanes& l, Carry& c, int sample) {
    uint32_t tc = 0;
    const Positions p = FindPositions(l, c, sample, tc);
    c.ahead_modulators = Outputs(l, 0, p.modulators);
    if (l.modulated_modulators) c.ahead_carriers = CarrierOutputs(l, p, c.ahead_modulators);
    c.ahead = true;
}

// One sample, the `sample`-th of the span.
[[gnu::always_inline]] inline void DoSample(Lanes& l, Carry& c, int16_t* ab, int sample) {
    uint32_t tc = 0;
    const Positions p = FindPositions(l, c, sample, tc);
    const __m512i first = c.ahead ? c.ahead_modulators : Outputs(l, 0, p.modulators);
    __m512i modulators = first;
    __m512i carriers;
    if (l.modulated_modulators) {
        // A 4-operator pair: lane i of the modulator slots takes carrier slot
        // i - 8 of the first pass, then the carriers take the modulators again.
        const __m512i first_carriers = c.ahead ? c.ahead_carriers : CarrierOutputs(l, p, first);
        const __m512i from = _mm512_maskz_alignr_epi64(0xFF, first_carriers, _mm512_setzero_si512(), 6);
        modulators = Outputs(l, 0, _mm512_add_epi16(p.modulators, _mm512_and_si512(from, Load(l.modulated))));
    }
    carriers = CarrierOutputs(l, p, modulators);
    c.ahead = false;
    if (l.rhythm) l.tc_bits = static_cast<uint8_t>(tc & 0x28);

    for (int first_lane = 0; first_lane < kLanes; first_lane += kHalfLanes) {
        const __m512i fraction =
            _mm512_add_epi16(Load(l.phase_fraction + first_lane), Load(l.step_fraction + first_lane));
        const __m512i whole = _mm512_add_epi16(_mm512_add_epi16(Load(l.phase_whole + first_lane), Load(l.step_whole + first_lane)),
                                               _mm512_srli_epi16(fraction, 9));
        _mm512_store_si512(l.phase_whole + first_lane, _mm512_and_si512(whole, _mm512_set1_epi16(0x3FF)));
        _mm512_store_si512(l.phase_fraction + first_lane, _mm512_and_si512(fraction, _mm512_set1_epi16(0x1FF)));
    }
    int16_t* now = l.out[l.parity];
    _mm512_store_si512(now, modulators);
    _mm512_store_si512(now + kHalfLanes, carriers);

    const __m512i a = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_madd_epi16(modulators, Load(l.early_a)), _mm512_madd_epi16(c.last_modulators, Load(l.late_a))),
        _mm512_add_epi32(_mm512_madd_epi16(carriers, Load(l.early_a + kHalfLanes)),
                         _mm512_madd_epi16(c.last_carriers, Load(l.late_a + kHalfLanes))));
    const __m512i b = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_madd_epi16(modulators, Load(l.early_b)), _mm512_madd_epi16(c.last_modulators, Load(l.late_b))),
        _mm512_add_epi32(_mm512_madd_epi16(carriers, Load(l.early_b + kHalfLanes)),
                         _mm512_madd_epi16(c.last_carriers, Load(l.late_b + kHalfLanes))));
    StoreSums(a, b, ab);

    c.feedback_before = c.last_feedback;
    c.last_feedback = first;
    c.last_modulators = modulators;
    c.last_carriers = carriers;
    l.parity ^= 1;
}

void Span(Lanes& l, int16_t* ab, int count) {
    Carry c = LoadCarry(l);
    for (int k = 0; k < count; ++k) {
        DoSample(l, c, ab + 2 * k, k);
        if (k + 1 < count) WorkAhead(l, c, k + 1);
    }
    l.ahead_valid = false;
}

void Ahead(Lanes& l) {
    Carry c = LoadCarry(l);
    WorkAhead(l, c, 0);
    _mm512_store_si512(l.ahead_modulators, c.ahead_modulators);
    if (l.modulated_modulators) _mm512_store_si512(l.ahead_carriers, c.ahead_carriers);
    l.ahead_valid = true;
}

}  // namespace

const LaneKernel kAvx512Kernel = {"avx512", Span, Ahead};

}  // namespace opl3
