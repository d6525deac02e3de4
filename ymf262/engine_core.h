// The YMF262's synthesis: 36 operators in 18 channels over two register
// banks, clocked one chip sample (288 master-clock cycles) at a time.
//
// Operators are numbered in the order the chip clocks them within a sample:
// bank 0's in the order of their register offsets (0x00-0x05, 0x08-0x0D,
// 0x10-0x15) as 0-17, then bank 1's as 18-35. Channels are 0-8 in bank 0 and
// 9-17 in bank 1; channel c of a bank owns the operators (c / 3) * 6 + c % 3
// (modulator) and that plus 3 (carrier). In this order every operator comes
// after the ones that modulate it.
//
// Whatever a register write changes is worked out when it is written and
// kept per operator (phase step, total level with key scaling, effective
// envelope rates, modulation source, weight in each output), in lanes (see
// lanes.h) for the kernel that computes the operators' outputs. The kernel
// is chosen at run time by what the processor has: every choice gives the
// same samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ymf262/lanes.h"

namespace opl3 {

// An index past the 36 operators: a source or tap that stays silent.
inline constexpr uint8_t kNoOperator = 36;

// The four phases of an operator's envelope.
enum EgState : uint8_t { kAttack, kDecay, kSustain, kRelease };

// An operator's envelope parameters and state, apart from its attenuation.
struct Operator {
    EgState state = kRelease;
    uint8_t key = 0;                // bit 0: keyed by 0xB0, bit 1: by a rhythm bit of 0xBD
    uint8_t sustain = 0;            // attenuation >> 4 at which the decay ends (0-15, 31 for SL 15)
    uint8_t ksl = 0;                // key-scale attenuation of the channel's frequency, latched when written
    bool feedback = false;          // the phase takes the operator's own feedback
    uint8_t rate_now = 0;           // rate code whose ticks step the envelope; 0: no tick changes it
    std::array<uint8_t, 4> rate{};  // rate code per EgState: 4 x rate + key scaling, 0 = never steps
};

// How a channel's operators are joined.
enum ChannelType : uint8_t { kTwoOp, kFourOp, kFourOpSecond, kDrum };

// One channel: the frequency and connection its operators share. The chip
// latches these when their registers are written; the second channel of a
// 4-operator pair takes the first one's frequency when that is written.
struct Channel {
    uint16_t fnum = 0;  // F-number, 10 bits
    uint8_t block = 0;  // octave, 3 bits
    uint8_t ksv = 0;    // key-scale value: block and one F-number bit
    uint8_t fb = 0;     // feedback 0-7
    uint8_t con = 0;    // connection bit of 0xC0
    bool on_a = true;   // sounds on output A
    bool on_b = true;   // ... and on output B
    ChannelType type = kTwoOp;
    std::array<uint8_t, 4> taps{kNoOperator, kNoOperator, kNoOperator, kNoOperator};  // summed into the output
};

// The instruction sets a kernel can be built for; each gives the same samples.
// (AVX2 has none: its gathers measured slower here than scalar loads, and
// the table-lookup kernel built for it slower than the baseline one.)
enum class InstructionSet : uint8_t { kGeneric, kAvx512 };

// The synthesis engine of one chip: register file, operators, channels,
// the low-frequency oscillators, the noise source and the output mix. (Engine,
// in engine.h, renders ahead with it.)
class EngineCore {
public:
    static constexpr int kOperators = 36;
    static constexpr int kChannels = 18;
    static_assert(kNoOperator == kOperators);
    static constexpr uint64_t kAllOperators = (uint64_t{1} << kOperators) - 1;

    EngineCore() { PowerOn(); }

    // Power-on state: every register 0, every envelope at full attenuation.
    void Reset();

    // Writes one register: 0x000-0x0FF low bank, 0x100-0x1FF high bank.
    void WriteRegister(uint16_t reg, uint8_t value);

    // Whether a write to `reg` (as WriteRegister takes it) can change what
    // the engine renders; the others are only kept, so the samples rendered
    // before and after such a write are the same.
    static bool Decodes(uint16_t reg) { return kDecoded[(reg >> 6) & 7] >> (reg & 63) & 1; }

    // Generates one chip sample: the sums of outputs A and B, clipped to 16 bits.
    void Clock(int16_t& a, int16_t& b);

    // Generates `count` chip samples into `ab`, output A then output B for
    // each: the same as `count` calls of Clock, without a call per sample.
    void Render(int16_t* ab, int count);

    // Render, and for each sample kVoiceSlots parts of output A into
    // parts_a and of output B into parts_b (see Engine::ClockParts).
    void RenderParts(int16_t* ab, int32_t* parts_a, int32_t* parts_b, int count);

    // Render (or RenderParts, with parts), and where the kernel keeps them
    // (KeepsHistory) each sample's outputs of every lane into history[k];
    // whether it kept them for every sample.
    bool RenderKeeping(int16_t* ab, PartsOut parts, int count, int16_t (*history)[kLanes]);

    // Whether the kernel in use keeps the outputs for RenderKeeping.
    bool KeepsHistory() const { return isa_ == InstructionSet::kAvx512; }

    // The core as `count` samples of RenderKeeping from this same state
    // left it, with `history` as that call filled it in: the phases, the
    // envelopes, the timers and the noise stepped as they were, the outputs
    // taken from the history instead of worked out again.
    void Replay(int count, const int16_t (*history)[kLanes]);

    // Whether operators known to stay silent are left out of the sample and
    // the noise register moves on 64 samples at a time (on by default). The
    // output is the same either way; off serves to check that.
    void SetSkipSilence(bool on);

    // Whether this processor can run kernels built for `set`.
    static bool Supports(InstructionSet set);

    // Computes with the kernel built for `set` from now on (the best the
    // processor supports is the default); false, and no change, when the
    // processor lacks it.
    bool UseInstructionSet(InstructionSet set);

    // Whether the kernel in use gains from long spans (LaneKernel::spans_pay).
    bool SpansPay() const { return kernel_->spans_pay; }

    // The instruction set of the kernel in use.
    InstructionSet CurrentInstructionSet() const { return isa_; }

    // The best instruction set this processor supports: the default.
    static InstructionSet BestInstructionSet();

    // How many of the next `count` samples (one at least) the kernel takes
    // as one span: up to the timers' next multiple of 64.
    int SpanLength(int count) const;

    // How many bytes from the start of the core rendering can change, but
    // for what RestoreRendered works out again: a core restored from a copy
    // of them renders on as the core they were copied from would, as long
    // as no register is written in between.
    static constexpr size_t RenderedBytes();

    // Copies the first RenderedBytes() bytes of the core into `saved`.
    void SaveRendered(EngineCore& saved) const;

    // Brings the core back to the state SaveRendered copied into `saved`:
    // those bytes, and what follows from them (the operators by rate code,
    // the order of the table kernels' lanes) worked out again.
    void RestoreRendered(const EngineCore& saved);

private:
    // The registers Decodes is true for, a bit each (registers.cpp).
    static const std::array<uint64_t, 8> kDecoded;

    // Register decoding (registers.cpp).
    void PowerOn();
    void WriteFrequency(int ch, int reg_row, uint8_t value);
    void WriteKey(int ch, bool on);
    void WriteConnection(int ch, uint8_t value);
    void WriteFourOp(uint8_t value);
    void WriteRhythm(uint8_t value);
    void WriteWaveform(int op, int waveform);
    void Connect(int ch);
    void ConnectTwoOp(int ch);
    void ConnectFourOp(int first);
    void UpdateMix();
    void UpdateKeyScaleLevel(int op);
    void UpdateOperator(int op);
    void UpdateStep(int op);
    void UpdateVibrato();

    // Clocking (engine.cpp).
    void RenderWith(int16_t* ab, int count, PartsOut parts, int16_t (*history)[kLanes] = nullptr);
    void Step(int16_t* ab, int span, PartsOut parts);
    void ReplaySpan(int span, const int16_t (*history)[kLanes]);
    void FillNoiseBits();
    void StepEnvelopes(int row);
    static void StepEnvelopesFor(void* engine, int row);
    // The number of the lowest set bit of a mask that is not 0.
    static size_t Lowest(uint64_t mask) { return static_cast<unsigned>(__builtin_ctzll(mask)); }
    void CatchUpPhases();
    void StepEnvelope(int op, const uint8_t* shift_by_rate);
    void StepByRate(uint64_t ops, int shift);
    void RefreshEnvelope(int op);
    void RefreshAttenuation(int op);
    void RefreshAttenuations();
    void BuildOrder();
    void FindSilent();
    void SetSilent(uint64_t silent);
    void AdvanceTimers(int samples);
    void EveryTimerSixtyFour();
    void RefreshTremolo();
    void CatchUpNoise();
    void FindNoiseBits();

    // What rendering changes comes first, up to the lanes' settings (see
    // RenderedBytes); after it what RestoreRendered works out again, and
    // what only register writes and the choices of kernel and shortcuts
    // change.
    std::array<Operator, kOperators> ops_{};

    // Operators known to output 0 until the next register write, and those
    // at the bottom of their envelope known to keep sounding until then (see
    // FindSilent; forgotten with the silent ones).
    uint64_t silent_ = 0;
    uint64_t sounding_ = 0;
    bool order_stale_ = true;

    // Low-frequency oscillators, envelope clock, noise.
    uint64_t timer_ = 0;          // chip samples since reset; the envelope clock goes by it too
    uint64_t idle_samples_ = 0;   // samples the phases have yet to catch up on (see CatchUpPhases)
    uint8_t tremolo_pos_ = 0;     // 0-209
    bool tremolo_stale_ = false;  // its position or depth changed since lanes_.tremolo was worked out
    uint8_t vibrato_pos_ = 0;     // 0-7
    uint32_t noise_ = 1;          // 23-bit LFSR
    uint32_t noise_lag_ = 0;      // samples the noise register has yet to catch up on
    uint64_t noise_hh_bits_ = 0;  // its bits 13 and 16 on the next 64 samples: bit k
    uint64_t noise_sd_bits_ = 0;  //   for noise_lag_ k, as FindNoiseBits finds them
    bool noise_bits_stale_ = true;

    // What the kernel reads and writes, in lanes (see lanes.h).
    Lanes lanes_{};

    // Envelope scheduling: the operators whose envelope uses each rate code
    // (bit per operator; each operator's rate_now), with the rate codes in
    // use and the changes due in the lanes. Rendering changes it, but it
    // follows from the operators: worked out again after a rewind instead
    // of copied with the rest (see RestoreRendered).
    std::array<uint64_t, 64> ops_at_rate_{};

    std::array<uint8_t, 0x200> regs_{};
    std::array<Channel, kChannels> channels_{};
    const LaneKernel* kernel_ = nullptr;
    InstructionSet isa_ = InstructionSet::kGeneric;
    std::array<uint8_t, kOperators> mod_src_{};  // operator whose output is added to the position
    // The operators with vibrato on (bit 6 of their 0x20 register), a bit
    // each, kept by UpdateOperator: the vibrato's step visits only them.
    uint64_t vibrato_ops_ = 0;

    // The operators at each depth of modulation: unmodulated, modulated by
    // one at depth 0, and so on. An operator is only ever modulated by the
    // one three before it within its 4-operator group, so depth stops at 3.
    std::array<uint64_t, 4> ops_at_depth_{};
    bool skip_silence_ = true;

    // Global state from 0x08, 0xBD and 0x105.
    bool opl3_mode_ = false;
    bool rhythm_ = false;
    uint8_t nts_ = 0;
    uint8_t tremolo_shift_ = 4;
    uint8_t vibrato_shift_ = 1;
};

constexpr size_t EngineCore::RenderedBytes() { return offsetof(EngineCore, lanes_) + offsetof(Lanes, fb_factor); }

}  // namespace opl3
