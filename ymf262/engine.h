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
// envelope rates, modulation source, weight in each output), so that a
// sample costs a few passes over small arrays and two table lookups per
// sounding operator.
#pragma once

#include <array>
#include <cstdint>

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
    uint16_t fnum = 0;              // F-number, 10 bits
    uint8_t block = 0;              // octave, 3 bits
    uint8_t ksv = 0;                // key-scale value: block and one F-number bit
    uint8_t fb = 0;                 // feedback 0-7
    uint8_t con = 0;                // connection bit of 0xC0
    bool on_a = true;               // sounds on output A
    bool on_b = true;               // ... and on output B
    ChannelType type = kTwoOp;
    std::array<uint8_t, 4> taps{kNoOperator, kNoOperator, kNoOperator, kNoOperator};  // summed into the output
};

// The synthesis engine of one chip: register file, operators, channels,
// the low-frequency oscillators, the noise source and the output mix.
class Engine {
public:
    static constexpr int kOperators = 36;
    static constexpr int kChannels = 18;
    static constexpr int kLanes = 40;  // operators padded for whole-chip passes
    static_assert(kNoOperator == kOperators && kNoOperator < kLanes);
    static constexpr uint64_t kAllOperators = (uint64_t{1} << kOperators) - 1;

    Engine() { PowerOn(); }

    // Power-on state: every register 0, every envelope at full attenuation.
    void Reset();

    // Writes one register: 0x000-0x0FF low bank, 0x100-0x1FF high bank.
    void WriteRegister(uint16_t reg, uint8_t value);

    // Generates one chip sample: the sums of outputs A and B, clipped to 16 bits.
    void Clock(int16_t& a, int16_t& b);

    // Whether operators known to stay silent are left out of the sample and
    // the noise register moves on 64 samples at a time (on by default). The
    // output is the same either way; off serves to check that.
    void SetSkipSilence(bool on);

private:
    // Register decoding (registers.cpp).
    void PowerOn();
    void WriteFrequency(int ch, int reg_row, uint8_t value);
    void WriteKey(int ch, bool on);
    void WriteConnection(int ch, uint8_t value);
    void WriteFourOp(uint8_t value);
    void WriteRhythm(uint8_t value);
    void Connect(int ch);
    void ConnectTwoOp(int ch);
    void ConnectFourOp(int first);
    void UpdateMix();
    void UpdateKeyScaleLevel(int op);
    void UpdateOperator(int op);
    void UpdateVibrato();

    // Clocking (engine.cpp).
    void AdvancePhases();
    void StepEnvelope(int op, const uint8_t* shift_by_rate);
    void RefreshEnvelope(int op);
    void RefreshAttenuation(int op);
    void RefreshAttenuations();
    void ClockRhythm(std::array<int16_t, kLanes>& out);
    void BuildOrder();
    void FindSilent();
    void SetSilent(uint64_t silent);
    void AdvanceTimers();
    void CatchUpNoise();
    void FindNoiseBits();

    std::array<uint8_t, 0x200> regs_{};
    std::array<Operator, kOperators> ops_{};
    std::array<Channel, kChannels> channels_{};

    // Per operator, in lanes for the passes over the whole chip.
    // Phase: a 19-bit accumulator kept as the position in the wave (10 bits)
    // and a fraction of a position (9 bits); likewise its step per sample.
    alignas(64) std::array<int16_t, kLanes> phase_whole_{};
    alignas(64) std::array<int16_t, kLanes> phase_fraction_{};
    alignas(64) std::array<int16_t, kLanes> step_whole_{};
    alignas(64) std::array<int16_t, kLanes> step_fraction_{};
    alignas(64) std::array<int16_t, kLanes> position_{};   // position in the wave this sample, plus feedback, 0-0x3FF
    alignas(64) std::array<int16_t, kLanes> env_{};        // envelope attenuation, 0.1875 dB units, 0-0x1FF
    alignas(64) std::array<int16_t, kLanes> level_{};      // total level plus key-scale level, same units
    alignas(64) std::array<int16_t, kLanes> am_{};         // 0x1FF when tremolo applies, else 0
    alignas(64) std::array<int16_t, kLanes> eg_out_{};     // attenuation, << 3 (4.8 log2 units): kept up to date
    // Outputs, signed 13 bits, of the last two samples: out_[parity_] is
    // overwritten with this sample's, out_[parity_ ^ 1] holds the previous one.
    alignas(64) std::array<std::array<int16_t, kLanes>, 2> out_{};
    // Weight of an operator's output in outputs A and B (0-2), split by
    // whether the chip adds the output of this sample (early) or of the
    // previous one (late).
    alignas(64) std::array<int16_t, kLanes> early_a_{};
    alignas(64) std::array<int16_t, kLanes> late_a_{};
    alignas(64) std::array<int16_t, kLanes> early_b_{};
    alignas(64) std::array<int16_t, kLanes> late_b_{};
    alignas(64) std::array<int16_t, kLanes> wave_{};    // first entry of the operator's waveform in the wave table
    alignas(64) std::array<int16_t, kLanes> entry_{};   // its entry in the wave table this sample, before modulation
    std::array<uint8_t, kLanes> mod_src_{};   // operator whose output is added to the position
    alignas(64) std::array<int16_t, kLanes> fb_factor_{};  // feedback FB: 2^FB << 7; 0 without
    int parity_ = 0;

    // Envelope scheduling: the operators whose envelope uses each rate code,
    // and those with a change due regardless of the rate's ticks.
    std::array<uint64_t, 64> ops_at_rate_{};
    uint64_t rates_in_use_ = 0;
    uint64_t eg_due_ = 0;
    // Operators known to output 0 until the next register write.
    uint64_t silent_ = 0;
    // The operators at each depth of modulation: unmodulated, modulated by
    // one at depth 0, and so on. An operator is only ever modulated by the
    // one three before it within its 4-operator group, so depth stops at 3.
    std::array<uint64_t, 4> ops_at_depth_{};
    // The operators Clock computes one by one, in an order where each comes
    // after its modulator: those without modulation first.
    std::array<uint8_t, kOperators> order_{};
    uint8_t order_unmodulated_ = 0;
    uint8_t order_count_ = 0;
    bool order_stale_ = true;
    bool skip_silence_ = true;

    // Global state from 0x08, 0xBD and 0x105.
    bool opl3_mode_ = false;
    bool rhythm_ = false;
    uint8_t nts_ = 0;
    uint8_t tremolo_shift_ = 4;
    uint8_t vibrato_shift_ = 1;

    // Low-frequency oscillators, envelope clock, noise.
    uint32_t timer_ = 0;          // chip samples since reset
    uint32_t eg_timer_ = 0;       // envelope ticks, one per two samples
    uint8_t eg_state_ = 0;        // the envelope ticks on samples where this is 1
    uint8_t eg_add_ = 0;
    uint8_t eg_timer_lo_ = 0;
    uint8_t eg_row_ = 0;          // the envelope clock's row of increments for the next sample
    uint8_t tremolo_pos_ = 0;     // 0-209
    int16_t tremolo_ = 0;         // attenuation added by tremolo, envelope units
    bool tremolo_stale_ = false;  // its position or depth changed since tremolo_ was worked out
    uint8_t vibrato_pos_ = 0;     // 0-7
    uint32_t noise_ = 1;          // 23-bit LFSR
    uint32_t noise_lag_ = 0;      // samples the noise register has yet to catch up on
    uint64_t noise_hh_bits_ = 0;  // its bits 13 and 16 on the next 64 samples: bit k
    uint64_t noise_sd_bits_ = 0;  //   for noise_lag_ k, as FindNoiseBits finds them
    bool noise_bits_stale_ = true;
    uint8_t tc_bits_ = 0;         // bits 3 and 5 of the top cymbal's phase, from the previous sample
};

}  // namespace opl3
