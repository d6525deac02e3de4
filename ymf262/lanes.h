// The operators laid out in lanes for whole-chip passes, and the kernels
// that compute one sample of them with a particular instruction set.
//
// 64 lanes of 16 bits: lanes 0-31 hold the modulator slots, lanes 32-63 the
// carrier slots. Within each half, lane 8 x group + column, where group 0-2
// is a bank's channels 0-2, 3-5 or 6-8 and column is 3 x bank + channel % 3
// (columns 6 and 7 stay empty). So a 2-operator channel's carrier sits 32
// lanes after its modulator, and in a 4-operator pair the second channel's
// modulator sits 24 lanes after the first channel's carrier: every
// modulated lane finds its modulator at a fixed distance.
//
// This header is shared with the kernels' translation units, which are built
// for instruction sets the processor may lack; so it defines no function
// that a kernel calls at run time (a copy built for one instruction set
// could be linked in for every caller), only data and constexpr functions
// for constant expressions.
#pragma once

#include <cstdint>

namespace opl3 {

inline constexpr int kLanes = 64;
inline constexpr int kHalfLanes = 32;      // modulator slots, then carrier slots
inline constexpr int kOperatorLanes = 24;  // lanes 24-31 of each half hold no operator

// The lane of operator `op` (numbered as in engine.h).
constexpr int LaneOf(int op) {
    const int slot = op % 18;
    const int row = slot / 3;  // 0, 2, 4: modulators of groups 0-2; 1, 3, 5: their carriers
    return (row & 1) * kHalfLanes + (row >> 1) * 8 + (op / 18) * 3 + slot % 3;
}

// The lane of the operator that can modulate a lane's operator: the one
// three before it in the chip's order.
constexpr int ModulatorLane(int lane) { return lane >= kHalfLanes ? lane - kHalfLanes : lane + 24; }

// The voices whose parts of outputs A and B a kernel can give apart (see
// Engine::ClockParts): slots 0-17 the channels, 18-22 the rhythm voices.
inline constexpr int kVoiceSlots = 23;
inline constexpr int kBassDrumSlot = 18;
inline constexpr int kSnareSlot = 19;
inline constexpr int kTomSlot = 20;
inline constexpr int kCymbalSlot = 21;
inline constexpr int kHiHatSlot = 22;
inline constexpr uint8_t kNoVoice = 0xFF;
// A lane that holds no operator: its output never counts.
inline constexpr int kEmptyLane = kLanes - 1;

// Whether the chip adds a lane's output of the previous sample rather than
// this one's to output A (operators 15-35) or to output B (33-35).
constexpr bool IsLateForA(int lane) {
    for (int op = 15; op < 36; ++op)
        if (LaneOf(op) == lane) return true;
    return false;
}
constexpr bool IsLateForB(int lane) {
    for (int op = 33; op < 36; ++op)
        if (LaneOf(op) == lane) return true;
    return false;
}

// Whether a lane holds one of the 36 operators.
constexpr bool IsOperatorLane(int lane) { return lane % 8 < 6 && lane % kHalfLanes < 24; }

// Rhythm mode's hi-hat, tom, snare and cymbal.
inline constexpr int kHiHatLane = LaneOf(13);
inline constexpr int kTomLane = LaneOf(14);
inline constexpr int kSnareLane = LaneOf(16);
inline constexpr int kCymbalLane = LaneOf(17);

// Everything a kernel reads and writes for one sample. The engine keeps it
// up to date as registers, envelopes and tremolo change. Trivial, so that
// no constructor of it is ever built for a kernel's instruction set.
struct Lanes {
    // Phase: a 19-bit accumulator kept as the position in the wave (10 bits)
    // and a fraction of a position (9 bits); likewise its step per sample.
    alignas(64) int16_t phase_whole[kLanes];
    alignas(64) int16_t phase_fraction[kLanes];
    alignas(64) int16_t step_whole[kLanes];
    alignas(64) int16_t step_fraction[kLanes];
    alignas(64) int16_t eg_out[kLanes];  // attenuation << 3 (4.8 log2 units)
    // Outputs, signed 13 bits, of the last two samples: out[parity] is
    // overwritten with this sample's, out[parity ^ 1] holds the previous one.
    alignas(64) int16_t out[2][kLanes];

    // Envelope scheduling, kept by the engine: the operators (bit per
    // operator) with a change due regardless of their rate's ticks, and the
    // rate codes some operator's envelope moves by (bit per code).
    uint64_t eg_due;
    uint64_t rates_in_use;

    // Per lane, for the attenuation: the envelope (0.1875 dB units,
    // 0-0x1FF); and tremolo's attenuation now, in the same units.
    alignas(64) int16_t env[kLanes];
    int16_t tremolo;
    // What a kernel needs to step envelopes by lane where they only move by
    // their rate (see EngineCore::StepByRate), kept by the engine: each
    // lane's rate code (0: no tick moves it), and the lanes (bit per lane)
    // in the attack and in the decay phase. (Their sustain levels below.)
    uint8_t eg_rate[kLanes];
    uint64_t eg_attack;
    uint64_t eg_decay;
    uint64_t timer;  // samples since reset when the span starts

    // The noise source's bits as the hi-hat's and the snare's turns come:
    // bit k for the k-th sample of the span.
    uint64_t noise_hh_bits;
    uint64_t noise_sd_bits;
    uint8_t parity;
    uint8_t tc_bits;  // bits 3 and 5 of the cymbal's position, from the previous sample

    // From here on, what only register writes change, and what rendering
    // changes that is worked out again after a rewind: Engine saves and
    // restores the rest (see EngineCore::RenderedBytes). fb_factor comes first.
    alignas(64) int16_t fb_factor[kLanes];  // feedback FB: 2^FB << 7; 0 without

    // Filled in by the table kernels within each sample: this sample's
    // position with feedback (before modulation) and wave-table entry.
    alignas(64) int16_t position[kLanes];
    alignas(64) int16_t entry[kLanes];

    // The lanes the table kernels compute one by one, in an order where
    // each comes after its modulator: those without modulation first.
    // Worked out again from the silent operators after a rewind (see
    // EngineCore::RestoreRendered), so the copies leave it out.
    uint8_t order[kLanes];
    uint8_t order_modulator[kLanes];  // for those after the unmodulated ones: the lane of their modulator
    uint8_t order_unmodulated;
    uint8_t order_count;
    // Per lane, for the attenuation: total level plus key-scale level
    // (envelope units, 0-0x1FF), and -1 where tremolo applies.
    alignas(64) int16_t level[kLanes];
    alignas(64) int16_t am[kLanes];
    // Each lane's sustain level: the attenuation >> 4 at which its decay ends.
    uint8_t eg_sustain[kLanes];
    alignas(64) int16_t modulated[kLanes];  // -1: the lane's modulator output of this sample adds to its position
    // Weight of a lane's output in outputs A and B (0-2), split by whether
    // the chip adds the output of this sample (early) or of the previous
    // one (late).
    alignas(64) int16_t early_a[kLanes];
    alignas(64) int16_t late_a[kLanes];
    alignas(64) int16_t early_b[kLanes];
    alignas(64) int16_t late_b[kLanes];
    // The same weights whichever sample they take (early + late).
    alignas(64) int16_t weight_a[kLanes];
    alignas(64) int16_t weight_b[kLanes];

    // The waveform as the table lookups take it: its first entry in kTables.wave.
    alignas(64) int16_t wave[kLanes];
    // The waveform as arithmetic on the position takes it: the log-sine
    // index is (position << wave_shift), complemented when it has a bit of
    // wave_mirror, and-ed with wave_index_mask; the output is silent when
    // the position has a bit of wave_silent_bit, else negative when it has a
    // bit of wave_negative_bit. Lanes in direct_lanes (square, sawtooth)
    // take their level from the position itself: (position, complemented
    // when negative, and wave_saw_mask) << 3.
    alignas(64) int16_t wave_shift[kLanes];
    alignas(64) int16_t wave_mirror[kLanes];
    alignas(64) int16_t wave_index_mask[kLanes];
    alignas(64) int16_t wave_silent_bit[kLanes];
    alignas(64) int16_t wave_negative_bit[kLanes];
    alignas(64) int16_t wave_saw_mask[kLanes];
    uint64_t direct_lanes;   // bit per lane
    uint64_t shifted_lanes;  // the lanes whose wave_shift is not 0

    // The voice slot each lane's output counts towards as the chip mixes it
    // (kNoVoice: none), the lanes that count towards some voice, and for
    // each slot the (up to three) lanes that count towards it, kEmptyLane
    // where fewer.
    uint8_t voice_of_lane[kLanes];
    uint8_t voiced_lanes[kLanes];
    uint8_t voiced_count;
    alignas(64) int16_t voice_lanes[3][32];
    bool modulated_modulators;  // some modulator slot takes modulation (a 4-operator pair)
    bool rhythm;                // rhythm mode: hi-hat, snare and cymbal take made-up positions

    // Where the AVX-512 kernel keeps the outputs of every lane of the span's
    // k-th sample (history[k]), so that the engine can bring a copy of the
    // lanes from before the span up to any of its samples without working
    // out the outputs again (EngineCore::Replay); null: nowhere. A kernel
    // that keeps none of a span sets it to null.
    int16_t (*history)[kLanes];
};

// Steps the envelopes due on a sample of the envelope clock's `row`: what
// the engine does between two samples of a span.
struct EnvelopeStepper {
    void (*step)(void* engine, int row);
    void* engine;
};

// Where a span's parts go: for sample k, voice slot v's part of output A
// (before clipping) at a[k * kVoiceSlots + v], of output B likewise in b.
// Null: the plain outputs only.
struct PartsOut {
    int32_t* a;
    int32_t* b;
};

// One way of computing the lanes, built for one instruction set.
struct LaneKernel {
    const char* name;
    // Whether the kernel carries work from one sample to the next, so that
    // long spans pay (and rendering samples ahead of Clock does).
    bool spans_pay;
    // With more operators than this sounding it works out every lane,
    // silent or not: finding the silent ones then buys nothing.
    int every_lane_above;
    // `count` samples over which nothing else changes but the envelopes:
    // for each, every operator's position with feedback, its phase one
    // sample on, its output into out[parity] (parity then flips), outputs A
    // and B, clipped to 16 bits, into ab[0] and ab[1]; then, where an
    // envelope's rate ticks or a change is due, `stepper` (which may change
    // attenuations and restart phases); then the next sample's. With
    // `parts`, also each voice's parts, which sum to outputs A and B before
    // clipping.
    void (*span)(Lanes& lanes, int16_t* ab, int count, EnvelopeStepper stepper, PartsOut parts);
};

extern const LaneKernel kGenericKernel;  // baseline x86-64: table lookups, 128-bit passes
extern const LaneKernel kAvx512Kernel;   // AVX-512BW: outputs worked out in registers, 32 lanes at a time

}  // namespace opl3
