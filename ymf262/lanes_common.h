// What the lane kernels share, for their translation units only. Everything
// here has internal linkage, so that each kernel's translation unit keeps
// its own copy built for its own instruction set.
#pragma once

#include <cstdint>
#include <cstring>

#include "ymf262/lanes.h"
#include "ymf262/tables.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace opl3 {
namespace {

// The positions that rhythm mode gives the hi-hat, snare and cymbal: bits
// of the hi-hat's and the cymbal's own positions and of the noise source.
struct RhythmPositions {
    int16_t hh;
    int16_t sd;
    int16_t tc;
};

// `hh` and `tc`: the hi-hat's and the cymbal's own positions this sample;
// `tc_bits`: the cymbal's bits 3 and 5 of the previous sample; `noise_hh`,
// `noise_sd`: the noise bits as the hi-hat's and the snare's turns come.
// The cymbal's bits for the next sample are tc & 0x28.
[[gnu::always_inline]] inline RhythmPositions FindRhythmPositions(uint32_t hh, uint32_t tc, uint32_t tc_bits,
                                                                  uint32_t noise_hh, uint32_t noise_sd) {
    // Bit 2 against 7 and bit 3 against the cymbal's bit 5 of the hi-hat's
    // position, bit 3 against bit 5 of the cymbal's.
    auto mixed = [hh](uint32_t cymbal) {
        return (((hh >> 2) ^ (hh >> 7)) | ((hh >> 3) ^ (cymbal >> 5)) | ((cymbal >> 3) ^ (cymbal >> 5))) & 1;
    };
    // The hi-hat comes before the cymbal and sees its bits of the previous sample.
    const uint32_t x = mixed(tc_bits);
    const uint32_t hh8 = (hh >> 8) & 1;
    RhythmPositions p;
    p.hh = static_cast<int16_t>((x << 9) | ((x ^ noise_hh) ? 0xD0 : 0x34));
    p.sd = static_cast<int16_t>((hh8 << 9) | ((hh8 ^ noise_sd) << 8));
    p.tc = static_cast<int16_t>((mixed(tc) << 9) | 0x80);
    return p;
}

// The envelope clock's row for the sample after `samples` samples.
[[gnu::always_inline]] inline int EgRowAt(uint64_t samples) {
    return samples < 2 ? static_cast<int>(samples) * kEgAddCount * 4 : kTables.eg_row[samples % kEgRowPeriod];
}

// Whether the envelopes step after the `sample`-th sample of the span (an
// envelope's rate ticks or a change is due), and the envelope clock's row then.
[[gnu::always_inline]] inline bool StepDue(const Lanes& l, int sample, int& row) {
    row = EgRowAt(l.timer + static_cast<uint64_t>(sample));
    return l.eg_due | (l.rates_in_use & kTables.eg_step_codes[row]);
}

// After the `sample`-th sample of a span: the envelopes stepped where they are due.
[[gnu::always_inline]] inline bool StepEnvelopesAfter(const Lanes& l, int sample, EnvelopeStepper stepper) {
    int row;
    if (!StepDue(l, sample, row)) return false;
    stepper.step(stepper.engine, row);
    return true;
}

// The noise bit of the `sample`-th sample of the span.
[[gnu::always_inline]] inline uint32_t NoiseBit(uint64_t bits, int sample) {
    return static_cast<uint32_t>(bits >> sample) & 1;
}

// -1 in the lanes whose output of the previous sample counts towards an
// output (see IsLateForA, IsLateForB), 0 in the others.
struct LaneMask {
    int16_t lanes[kLanes];
};
constexpr LaneMask MakeLaneMask(bool (*late)(int)) {
    LaneMask mask{};
    for (int lane = 0; lane < kLanes; ++lane) mask.lanes[lane] = static_cast<int16_t>(late(lane) ? -1 : 0);
    return mask;
}
constexpr LaneMask kLateForA = MakeLaneMask(IsLateForA);
constexpr LaneMask kLateForB = MakeLaneMask(IsLateForB);

// Operator output for a wave-table entry and an attenuation in the same
// 4.8 log2 units: a signed 13-bit sample.
[[gnu::always_inline]] inline int16_t TableOutput(uint32_t wave_index, int16_t attenuation) {
    return kTables.pow[kTables.wave[wave_index] + static_cast<uint16_t>(attenuation)];
}

inline int16_t Clip(int32_t x) { return static_cast<int16_t>(x < -32768 ? -32768 : x > 32767 ? 32767 : x); }

// Sets a sample's kVoiceSlots parts to 0 in whole vectors: a loop of single
// stores compiles to a `rep stos`, slow to get going for so few bytes.
[[gnu::always_inline]] inline void ClearParts(int32_t* part) {
    using Zeros = int32_t __attribute__((vector_size(16)));
    constexpr Zeros kZeros{};
    static_assert(kVoiceSlots >= 20 && kVoiceSlots <= 24, "five vectors and the last four slots cover them all");
    std::memcpy(part, &kZeros, sizeof kZeros);
    std::memcpy(part + 4, &kZeros, sizeof kZeros);
    std::memcpy(part + 8, &kZeros, sizeof kZeros);
    std::memcpy(part + 12, &kZeros, sizeof kZeros);
    std::memcpy(part + 16, &kZeros, sizeof kZeros);
    std::memcpy(part + kVoiceSlots - 4, &kZeros, sizeof kZeros);
}

// The `sample`-th sample's parts, from every lane that counts towards a
// voice: its share of output A and of output B, as the mix takes it.
[[gnu::always_inline]] inline void AddParts(const Lanes& l, const int16_t* now, const int16_t* last, PartsOut parts,
                                            int sample) {
    int32_t* part_a = parts.a + sample * kVoiceSlots;
    int32_t* part_b = parts.b + sample * kVoiceSlots;
    ClearParts(part_a);
    ClearParts(part_b);
    for (int k = 0; k < l.voiced_count; ++k) {
        const int i = l.voiced_lanes[k];
        const int v = l.voice_of_lane[i];
        part_a[v] += l.early_a[i] * now[i] + l.late_a[i] * last[i];
        part_b[v] += l.early_b[i] * now[i] + l.late_b[i] * last[i];
    }
}

// Eight lanes of 16 bits, for the table kernels' whole-chip passes. Plain
// vector arithmetic serves every target; the two operations it cannot say
// (the high half of a product, and the sum of products of pairs) come from
// each target's own instructions. WebAssembly needs them spelled out: its
// compiler neither finds the dot product nor has a multiply-high to find,
// and left to itself it widens every product to 32 bits.
using Short8 = int16_t __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Short8 Load8(const int16_t* p) {
    Short8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void Store8(int16_t* p, Short8 v) { std::memcpy(p, &v, sizeof v); }

// The high 16 bits of each lane's 32-bit product.
[[gnu::always_inline]] inline Short8 MulHigh(Short8 a, Short8 b) {
#if defined(__wasm_simd128__)
    const v128_t low = wasm_i32x4_shr(wasm_i32x4_extmul_low_i16x8(v128_t(a), v128_t(b)), 16);
    const v128_t high = wasm_i32x4_shr(wasm_i32x4_extmul_high_i16x8(v128_t(a), v128_t(b)), 16);
    return Short8(wasm_i16x8_narrow_i32x4(low, high));
#elif defined(__SSE2__)
    return Short8(_mm_mulhi_epi16(__m128i(a), __m128i(b)));
#else
    Short8 r;
    for (int i = 0; i < 8; ++i) r[i] = static_cast<int16_t>((a[i] * b[i]) >> 16);
    return r;
#endif
}

// Lane pairs' products added: lane j is a[2j] b[2j] + a[2j+1] b[2j+1].
[[gnu::always_inline]] inline Int4 DotPairs(Short8 a, Short8 b) {
#if defined(__wasm_simd128__)
    return Int4(wasm_i32x4_dot_i16x8(v128_t(a), v128_t(b)));
#elif defined(__SSE2__)
    return Int4(_mm_madd_epi16(__m128i(a), __m128i(b)));
#else
    Int4 r;
    for (int j = 0; j < 4; ++j) r[j] = a[2 * j] * b[2 * j] + a[2 * j + 1] * b[2 * j + 1];
    return r;
#endif
}

// Whether the dense path puts work that needs no carrier between its
// modulators' and its carriers' lookups (see SampleByTables): the phases'
// step to the next sample, rhythm mode's drums, and the mix of the
// modulators' outputs. In WebAssembly, where it measured faster; natively
// the phases move on in the first pass and the rest comes after the
// carriers, as before.
#if defined(__wasm__)
inline constexpr bool kWorkBeforeCarriers = true;
#else
inline constexpr bool kWorkBeforeCarriers = false;
#endif

// How SampleByTables finds the operators' outputs: one by one in `order`
// (which leaves out those known to be silent), or, where nearly all of them
// sound and no modulator takes modulation, every operator lane in a fixed
// order, unrolled: the modulators, then the carriers with their modulation
// added to their wave-table entries in a vector pass, so that no lookup
// reads the order or the modulator's lane. (The same for 4-operator pairs,
// in four rounds with a vector pass before each, measured slower than the
// order natively.)
enum class Lookups { kByOrder, kEveryLane };

// Looks up the outputs of the operator lanes of the groups in kGroups (bit
// g: lanes 8 g to 8 g + 5 of the half that starts at kHalf) from their
// wave-table entries.
template <int kHalf, int kGroups>
[[gnu::always_inline]] inline void LookUpGroups(const Lanes& l, int16_t* now) {
#pragma GCC unroll 3
    for (int g = 0; g < 3; ++g) {
        if (!(kGroups >> g & 1)) continue;
#pragma GCC unroll 6
        for (int column = 0; column < 6; ++column) {
            const int i = kHalf + 8 * g + column;
            now[i] = TableOutput(static_cast<uint16_t>(l.entry[i]), l.eg_out[i]);
        }
    }
}

// Adds to the wave-table entries of lanes kFirst to kFirst + kCount - 1
// the output of this sample kDistance lanes away, where the lane takes
// modulation: the position part (the low 10 bits) wraps, the waveform's
// part stays.
template <int kFirst, int kCount, int kDistance>
[[gnu::always_inline]] inline void AddModulation(Lanes& l, const int16_t* now) {
    static_assert(kCount % 8 == 0);
    for (int i = kFirst; i < kFirst + kCount; i += 8) {
        const Short8 entry = Load8(&l.entry[i]);
        const Short8 modulation = Load8(&now[i + kDistance]) & Load8(&l.modulated[i]);
        Store8(&l.entry[i], ((entry + modulation) & 0x3FF) | (entry & static_cast<int16_t>(~0x3FF)));
    }
}

// One sample by table lookups: whole-chip passes for positions, phases and
// the mix, eight lanes at a time, and two lookups per operator.
// kPass: the lanes of each half the whole-chip passes go over, from 24 (the
// operator lanes) up to a multiple of the vector width (the rest hold no
// operator and weigh nothing in the mix).
template <bool kParts, int kPass, Lookups kLookups>
[[gnu::always_inline]] inline void SampleByTables(Lanes& l, int16_t* ab, int sample, PartsOut parts) {
    int16_t* now = l.out[l.parity];             // this sample's, over the one before last
    const int16_t* last = l.out[l.parity ^ 1];  // the previous sample's

    // Phase used this sample, taken before it advances. Feedback (modulator
    // slots only): the sum of the last two outputs, shifted right by 9 - FB,
    // taken as the high half of its product with 2^FB << 7 (0 without).
    // Lanes past kPass hold no operator and are left alone.
    // The phase moves on by its step: the fraction's carry (bit 9) into the
    // whole positions.
    static_assert(kPass % 8 == 0);
    auto advance_phases = [&](int i, Short8 whole) {
        const Short8 fraction = Load8(&l.phase_fraction[i]) + Load8(&l.step_fraction[i]);
        Store8(&l.phase_whole[i], (whole + Load8(&l.step_whole[i]) + (fraction >> 9)) & 0x3FF);
        Store8(&l.phase_fraction[i], fraction & 0x1FF);
    };
    // Or, in WebAssembly's dense path, after the modulators' lookups (see
    // kWorkBeforeCarriers).
    constexpr bool kPhasesLate = kWorkBeforeCarriers && kLookups == Lookups::kEveryLane;
    for (int half = 0; half < kLanes; half += kHalfLanes) {
        for (int i = half; i < half + kPass; i += 8) {
            const Short8 whole = Load8(&l.phase_whole[i]);
            Short8 position = whole;
            if (half == 0) {
                const Short8 sum = Load8(&l.out[0][i]) + Load8(&l.out[1][i]);
                position = (whole + MulHigh(sum, Load8(&l.fb_factor[i]))) & 0x3FF;
            }
            Store8(&l.position[i], position);
            Store8(&l.entry[i], Load8(&l.wave[i]) + position);
            if (!kPhasesLate) advance_phases(i, whole);
        }
    }

    // Rhythm mode's hi-hat, snare, tom and cymbal, from their positions and
    // the noise alone; they replace those lanes' outputs once the lookups
    // below are done.
    struct Drums {
        int16_t hh, sd, tom, tc;
    };
    Drums drums{};
    auto find_drums = [&] {
        const uint32_t tc = static_cast<uint16_t>(l.position[kCymbalLane]);
        const RhythmPositions p =
            FindRhythmPositions(static_cast<uint16_t>(l.position[kHiHatLane]), tc, l.tc_bits,
                                NoiseBit(l.noise_hh_bits, sample), NoiseBit(l.noise_sd_bits, sample));
        l.tc_bits = static_cast<uint8_t>(tc & 0x28);
        drums.hh = TableOutput(l.wave[kHiHatLane] + p.hh, l.eg_out[kHiHatLane]);
        drums.sd = TableOutput(l.wave[kSnareLane] + p.sd, l.eg_out[kSnareLane]);
        drums.tom = TableOutput(static_cast<uint16_t>(l.entry[kTomLane]), l.eg_out[kTomLane]);
        drums.tc = TableOutput(l.wave[kCymbalLane] + p.tc, l.eg_out[kCymbalLane]);
    };

    // The mix: each lane's output of this sample or of the previous one, as
    // the chip takes it for each output, times its weight: dot products, by
    // pairs, eight lanes at a time.
    Int4 sum_a{};
    Int4 sum_b{};
    auto mix = [&](int i, Short8 this_sample) {
        const Short8 previous = Load8(&last[i]);
        const Short8 late_a = Load8(&kLateForA.lanes[i]);
        const Short8 late_b = Load8(&kLateForB.lanes[i]);
        sum_a += DotPairs(Load8(&l.weight_a[i]), (this_sample & ~late_a) | (previous & late_a));
        sum_b += DotPairs(Load8(&l.weight_b[i]), (this_sample & ~late_b) | (previous & late_b));
    };
    int mixed_half = 0;  // the lanes from here on are mixed after the lookups

    // Outputs, by depth of modulation: the lanes of one depth do not depend
    // on each other, so their table lookups overlap.
    if constexpr (kLookups == Lookups::kEveryLane) {
        // Every modulator slot, then every carrier slot. In WebAssembly the
        // phases' step and the drums come between the modulators' stores
        // and the pass that reads them back, which waits for those stores
        // to reach the cache.
        LookUpGroups<0, 0b111>(l, now);
        if constexpr (kPhasesLate) {
            for (int half = 0; half < kLanes; half += kHalfLanes)
                for (int i = half; i < half + kPass; i += 8) advance_phases(i, Load8(&l.phase_whole[i]));
        }
        if (kWorkBeforeCarriers && l.rhythm) find_drums();
        AddModulation<kHalfLanes, kOperatorLanes, -kHalfLanes>(l, now);
        if constexpr (kWorkBeforeCarriers) {
            // The modulators' share of the mix while the carriers' lookups
            // go on: their outputs are in the cache by now, the hi-hat's and
            // tom's (which the drums replace) put in the vector instead.
            static_assert(kHiHatLane / 8 == kTomLane / 8 && kHiHatLane < kHalfLanes);
            for (int i = 0; i < kPass; i += 8) {
                Short8 this_sample = Load8(&now[i]);
                if (i == kHiHatLane / 8 * 8 && l.rhythm) {
                    this_sample[kHiHatLane % 8] = drums.hh;
                    this_sample[kTomLane % 8] = drums.tom;
                }
                mix(i, this_sample);
            }
            mixed_half = kHalfLanes;
        }
        LookUpGroups<kHalfLanes, 0b111>(l, now);
        if (!kWorkBeforeCarriers && l.rhythm) find_drums();
    } else {
        const uint32_t unmodulated = l.order_unmodulated;
        const uint32_t count = l.order_count;
        uint32_t k = 0;
        auto unmodulated_output = [&](uint32_t i) {
            now[i] = TableOutput(static_cast<uint16_t>(l.entry[i]), l.eg_out[i]);
        };
        auto modulated_output = [&](uint32_t k) {
            const uint32_t i = l.order[k];
            const uint32_t position = static_cast<uint32_t>(l.position[i] + now[l.order_modulator[k]]) & 0x3FF;
            now[i] = TableOutput(l.wave[i] + position, l.eg_out[i]);
        };
        // Two at a time: half the loop's own work.
        for (; k + 1 < unmodulated; k += 2) {
            unmodulated_output(l.order[k]);
            unmodulated_output(l.order[k + 1]);
        }
        if (k < unmodulated) unmodulated_output(l.order[k++]);
        for (; k + 1 < count; k += 2) {
            modulated_output(k);
            modulated_output(k + 1);
        }
        if (k < count) modulated_output(k);
        if (l.rhythm) find_drums();
    }

    if (l.rhythm) {
        now[kHiHatLane] = drums.hh;
        now[kSnareLane] = drums.sd;
        now[kTomLane] = drums.tom;
        now[kCymbalLane] = drums.tc;
    }

    // The mix of the lanes not mixed yet.
    for (int half = mixed_half; half < kLanes; half += kHalfLanes)
        for (int i = half; i < half + kPass; i += 8) mix(i, Load8(&now[i]));
    const int32_t a = sum_a[0] + sum_a[1] + sum_a[2] + sum_a[3];
    const int32_t b = sum_b[0] + sum_b[1] + sum_b[2] + sum_b[3];
    if constexpr (kParts) AddParts(l, now, last, parts, sample);
    ab[0] = Clip(a);
    ab[1] = Clip(b);
    l.parity ^= 1;
}

// One sample for few sounding operators: each operator in `order` (and in
// rhythm mode the hi-hat, snare, tom and cymbal) from its position to its
// share of the mix in scalar code, the other lanes left alone (they are
// silent: their outputs stay 0), then the phases one sample on in a pass
// over every operator lane. Nothing reads back a vector of what scalar code has just
// stored.
template <bool kParts, int kPass>
[[gnu::always_inline]] inline void SampleFew(Lanes& l, int16_t* ab, int sample, PartsOut parts) {
    int16_t* now = l.out[l.parity];
    const int16_t* last = l.out[l.parity ^ 1];
    int32_t a = 0;
    int32_t b = 0;
    int32_t* part_a = kParts ? parts.a + sample * kVoiceSlots : nullptr;
    int32_t* part_b = kParts ? parts.b + sample * kVoiceSlots : nullptr;
    if constexpr (kParts) {
        ClearParts(part_a);
        ClearParts(part_b);
    }
    // Position with feedback (as in SampleByTables), modulation not yet
    // added. Without feedback it is the phase alone, taken without waiting
    // for the outputs before it (a product of 0 would still wait for them):
    // an operator's samples then do not chain one behind the other.
    auto position = [&](uint32_t i) {
        if (!l.fb_factor[i]) return static_cast<uint32_t>(l.phase_whole[i]);
        const int16_t fb = static_cast<int16_t>((static_cast<int16_t>(now[i] + last[i]) * l.fb_factor[i]) >> 16);
        return static_cast<uint32_t>(l.phase_whole[i] + fb);
    };
    auto output = [&](uint32_t i, uint32_t position) {
        const int16_t out = TableOutput(l.wave[i] + (position & 0x3FF), l.eg_out[i]);
        const int32_t share_a = l.early_a[i] * out + l.late_a[i] * last[i];
        const int32_t share_b = l.early_b[i] * out + l.late_b[i] * last[i];
        a += share_a;
        b += share_b;
        if constexpr (kParts) {
            const int v = l.voice_of_lane[i];
            if (v != kNoVoice) {
                part_a[v] += share_a;
                part_b[v] += share_b;
            }
        }
        now[i] = out;
    };
    const uint32_t unmodulated = l.order_unmodulated;
    const uint32_t count = l.order_count;
    uint32_t k = 0;
    for (; k < unmodulated; ++k) {
        const uint32_t i = l.order[k];
        output(i, position(i));
    }
    for (; k < count; ++k) {
        const uint32_t i = l.order[k];
        output(i, position(i) + static_cast<uint32_t>(now[l.order_modulator[k]]));
    }
    if (l.rhythm) {
        const uint32_t hh = position(kHiHatLane) & 0x3FF;
        const uint32_t tc = position(kCymbalLane) & 0x3FF;
        const uint32_t tom = position(kTomLane);
        const RhythmPositions p = FindRhythmPositions(hh, tc, l.tc_bits, NoiseBit(l.noise_hh_bits, sample),
                                                      NoiseBit(l.noise_sd_bits, sample));
        l.tc_bits = static_cast<uint8_t>(tc & 0x28);
        output(kHiHatLane, static_cast<uint16_t>(p.hh));
        output(kSnareLane, static_cast<uint16_t>(p.sd));
        output(kTomLane, tom);
        output(kCymbalLane, static_cast<uint16_t>(p.tc));
    }
    for (int half = 0; half < kLanes; half += kHalfLanes) {
        for (int i = half; i < half + kPass; ++i) {
            const int16_t fraction = static_cast<int16_t>(l.phase_fraction[i] + l.step_fraction[i]);
            l.phase_whole[i] = static_cast<int16_t>((l.phase_whole[i] + l.step_whole[i] + (fraction >> 9)) & 0x3FF);
            l.phase_fraction[i] = static_cast<int16_t>(fraction & 0x1FF);
        }
    }
    ab[0] = Clip(a);
    ab[1] = Clip(b);
    l.parity ^= 1;
}

// `count` samples by table lookups; with at most `few` operators to compute
// one by one, by SampleFew.
template <bool kParts, int kPass>
[[gnu::always_inline]] inline void SpanByTables(Lanes& l, int16_t* ab, int count, EnvelopeStepper stepper, int few,
                                                int every, PartsOut parts) {
    if (l.order_count <= few) {
        for (int k = 0; k < count; ++k) {
            SampleFew<kParts, kPass>(l, ab + 2 * k, k, parts);
            StepEnvelopesAfter(l, k, stepper);
        }
    } else if (l.order_count < every || l.modulated_modulators) {
        for (int k = 0; k < count; ++k) {
            SampleByTables<kParts, kPass, Lookups::kByOrder>(l, ab + 2 * k, k, parts);
            StepEnvelopesAfter(l, k, stepper);
        }
    } else {
        for (int k = 0; k < count; ++k) {
            SampleByTables<kParts, kPass, Lookups::kEveryLane>(l, ab + 2 * k, k, parts);
            StepEnvelopesAfter(l, k, stepper);
        }
    }
}

// The span of a table-lookup kernel, with or without parts.
template <int kPass>
[[gnu::always_inline]] inline void SpanByTables(Lanes& l, int16_t* ab, int count, EnvelopeStepper stepper, int few,
                                                int every, PartsOut parts) {
    if (parts.a) {
        SpanByTables<true, kPass>(l, ab, count, stepper, few, every, parts);
    } else {
        SpanByTables<false, kPass>(l, ab, count, stepper, few, every, parts);
    }
}

}  // namespace
}  // namespace opl3
