// The YMF262's synthesis: 36 operators in 18 channels over two register
// banks, clocked one chip sample (288 master-clock cycles) at a time.
//
// Operators are numbered as the chip visits them within a sample: bank 0's
// operators 0-17 in the order of their register offsets (0x00-0x05,
// 0x08-0x0D, 0x10-0x15), then bank 1's as 18-35. Channels are 0-8 in bank 0
// and 9-17 in bank 1; channel c of a bank owns the operators
// (c / 3) * 6 + c % 3 (modulator) and that plus 3 (carrier).
//
// Whatever a register write changes is worked out when it is written and kept
// per operator and channel (phase step, total level with key scaling,
// effective envelope rates, modulation and output routing), so that a sample
// costs a few table lookups and additions per operator.
#pragma once

#include <array>
#include <cstdint>

namespace opl3 {

// The four phases of an operator's envelope.
enum EgState : uint8_t { kAttack, kDecay, kSustain, kRelease };

// One operator: phase generator, envelope generator and output.
struct Operator {
    // Phase: a 19-bit accumulator whose top 10 bits are the position in the
    // waveform's period of 1024.
    uint32_t phase = 0;
    uint32_t step = 0;         // added per sample; follows frequency, multiple and vibrato
    uint16_t phase_out = 0;    // position used this sample, 10 bits

    // Envelope: attenuation in units of 0.1875 dB, 0 (loudest) to 0x1FF.
    uint16_t env = 0x1FF;
    uint16_t level = 0;        // total level plus key-scale level, same units
    EgState state = kRelease;
    uint8_t key = 0;           // bit 0: keyed by 0xB0, bit 1: by a rhythm bit of 0xBD
    uint8_t am = 0;            // 0xFF when tremolo applies, else 0
    uint8_t sustain = 0;       // env >> 4 at which the decay ends (0-15, 31 for SL 15)
    std::array<uint8_t, 4> rate{};  // effective rate code per EgState: 4 x rate + fraction, 0 = no steps

    // Output: signed 13-bit samples; `prev` is the one before `out`.
    uint16_t wave = 0;         // first entry of this operator's waveform in the wave table
    uint8_t mod_src = 0;       // operator whose `out` is added to the phase (kNoOperator: none)
    uint8_t fb_shift = 0;      // feedback: (prev + out) >> fb_shift is added to the phase; 0: none
    int16_t out = 0;
    int16_t prev = 0;
    int8_t weight_a = 0;       // how many times `out` counts towards output A (0-2)
    int8_t weight_b = 0;       // ... and towards output B

    // Latched when written.
    uint8_t ksl = 0;           // key-scale attenuation of the channel's frequency, before the KSL shift
    bool feedback = false;     // the phase takes the operator's own feedback
};

// How a channel's operators are joined.
enum ChannelType : uint8_t { kTwoOp, kFourOp, kFourOpSecond, kDrum };

// One channel: the frequency and connection its operators share. The chip
// latches these when their registers are written; the second channel of a
// 4-operator pair takes the first one's frequency when that is written.
struct Channel {
    uint16_t fnum = 0;         // F-number, 10 bits
    uint8_t block = 0;         // octave, 3 bits
    uint8_t ksv = 0;           // key-scale value: block and one F-number bit
    uint8_t fb = 0;            // feedback 0-7
    uint8_t con = 0;           // connection bit of 0xC0
    bool on_a = true;          // sounds on output A
    bool on_b = true;          // ... and on output B
    ChannelType type = kTwoOp;
    std::array<uint8_t, 4> taps{};  // operators summed into the channel's output; kNoOperator: none
};

// The synthesis engine of one chip: register file, operators, channels,
// the low-frequency oscillators, the noise source and the output mix.
class Engine {
public:
    static constexpr int kOperators = 36;
    static constexpr int kChannels = 18;
    static constexpr uint8_t kNoOperator = kOperators;  // an always-silent source

    Engine() { Reset(); }

    // Power-on state: every register 0, every envelope at full attenuation.
    void Reset();

    // Writes one register: 0x000-0x0FF low bank, 0x100-0x1FF high bank.
    void WriteRegister(uint16_t reg, uint8_t value);

    // Generates one chip sample: the sums of outputs A and B, clipped to 16 bits.
    void Clock(int16_t& a, int16_t& b);

private:
    // Register decoding (registers.cpp).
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
    template <bool kLateA, bool kLateB>
    void ClockOperator(Operator& op, int mod, const uint8_t* shift_by_rate);
    template <bool kLateA, bool kLateB>
    void ClockChannel(int ch, const uint8_t* shift_by_rate);
    void ClockRhythm(const uint8_t* shift_by_rate);
    void AdvanceTimers();

    std::array<uint8_t, 0x200> regs_{};
    std::array<Operator, kOperators + 1> ops_{};
    std::array<Channel, kChannels> channels_{};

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
    uint8_t tremolo_pos_ = 0;     // 0-209
    uint8_t tremolo_ = 0;         // attenuation added by tremolo, env units
    uint8_t vibrato_pos_ = 0;     // 0-7
    uint32_t noise_ = 1;          // 23-bit LFSR
    uint16_t hh_bits_ = 0;        // the hi-hat's phase this sample
    uint8_t tc_bits_ = 0;         // bits 3 and 5 of the top cymbal's phase, from the previous sample

    // The parts of outputs A and B that the chip samples before the late
    // operators have been clocked: their previous outputs count instead.
    int32_t late_a_ = 0;
    int32_t late_b_ = 0;
};

}  // namespace opl3
