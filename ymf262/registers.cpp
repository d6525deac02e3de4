// Register decoding: the only code that knows where the chip keeps its bits.
// A write stores the value and recomputes what depends on it.
#include <algorithm>
#include <iterator>

#include "ymf262/engine.h"

namespace opl3 {

// Register map. "op" is an operator offset (0x00-0x05, 0x08-0x0D,
// 0x10-0x15), "ch" a channel 0-8. Rows marked "both" exist in each bank
// (0x000-0x0FF and 0x100-0x1FF); every other address is ignored.
//
//  reg    bank | 7   | 6   | 5   | 4   | 3   | 2   | 1   | 0   |
//  ------------+-----+-----+-----+-----+-----+-----+-----+-----+
//  001      0  | test: no effect on the sound                  |
//  002-004  0  | timers: no effect on the sound                |
//  008      0  | CSM | NTS | -                                 |
//  104      1  | -         | 4-op pairs 5-0 (see below)        |
//  105      1  | -                                       | NEW |
//  20+op  both | AM  | VIB | EGT | KSR | MULT                  |
//  40+op  both | KSL       | TL                                |
//  60+op  both | AR                    | DR                    |
//  80+op  both | SL                    | RR                    |
//  A0+ch  both | F-number, bits 0-7                            |
//  B0+ch  both | -         | KON | BLOCK           | F-num 9-8 |
//  BD       0  | DAM | DVB | RHY | BD  | SD  | TOM | TC  | HH  |
//  C0+ch  both | D   | C   | B   | A   | FB              | CNT |
//  E0+op  both | -                             | WS              |
//
// 104: bits 0-2 join channels 0+3, 1+4, 2+5 of bank 0 into 4-operator
// pairs, bits 3-5 those of bank 1. C0: A and B switch the channel onto
// outputs A (left) and B (right); outputs C and D are not produced.
// NEW selects OPL3 mode; without it the chip behaves as its predecessor:
// no 4-operator pairs, waveforms 0-3 only, every channel on outputs A and B.

namespace {

// Operator index within a bank for a register offset 0x00-0x1F; -1: none.
constexpr std::array<int8_t, 32> kOperatorAt = {
    0,  1,  2,  3,  4,  5,  -1, -1, 6,  7,  8,  9,  10, 11, -1, -1,
    12, 13, 14, 15, 16, 17, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
};

// Frequency multiple in halves, by MULT.
constexpr std::array<uint8_t, 16> kMultiple = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};

// Key-scale attenuation by the top four F-number bits, in units of 0.75 dB
// at block 7 (each lower block takes 8 units less).
constexpr std::array<uint8_t, 16> kKeyScale = {0, 32, 40, 45, 48, 51, 53, 55, 56, 58, 59, 60, 61, 62, 63, 64};

// Right shift of the key-scale attenuation by KSL: none, 3, 1.5, 6 dB per octave.
constexpr std::array<uint8_t, 4> kKeyScaleShift = {8, 1, 2, 0};

// Register address (bank bit included) of an operator's 0x20-0xF5 rows, less the row.
int OperatorReg(int op) {
    const int s = op % 18;
    return (op / 18) * 0x100 + (s / 6) * 8 + s % 6;
}

int ChannelOf(int op) {
    const int s = op % 18;
    return (op / 18) * 9 + (s / 6) * 3 + s % 3;
}

int ModulatorOf(int ch) { return (ch / 9) * 18 + (ch % 9 / 3) * 6 + ch % 3; }

// The rhythm-mode bit of 0xBD that keys each of the operators 12-17.
constexpr std::array<uint8_t, 6> kDrumBit = {0x10, 0x01, 0x04, 0x10, 0x08, 0x02};

// Each waveform as the lanes take it for arithmetic on the position (see
// lanes.h): log-sine index shift, mirror bit, index mask, silent and
// negative bits, sawtooth mask, and whether the level comes from the
// position itself.
struct WaveShape {
    int16_t shift, mirror, index_mask, silent_bit, negative_bit, saw_mask;
    bool direct;
};
constexpr std::array<WaveShape, 8> kWaveShapes = {{
    {0, 0x100, 0xFF, 0, 0x200, 0, false},      // sine: negative in the second half
    {0, 0x100, 0xFF, 0x200, 0, 0, false},      // half sine: silent in the second half
    {0, 0x100, 0xFF, 0, 0, 0, false},          // absolute sine
    {0, 0, 0xFF, 0x100, 0, 0, false},          // quarter sine pulses: each quarter rising, silent every other
    {1, 0x100, 0xFE, 0x200, 0x100, 0, false},  // sine at double speed in the first half, silent in the second
    {1, 0x100, 0xFE, 0x200, 0, 0, false},      // its absolute value
    {0, 0, 0, 0, 0x200, 0, true},              // square: level 0, negative in the second half
    {0, 0, 0, 0, 0x200, 0x1FF, true},          // logarithmic sawtooth
}};

// Effective rate code of a 4-bit rate: 4 x rate + key scaling, its whole
// part capped at 15; 0 for rate 0, which never steps.
uint8_t RateCode(int rate, int key_scale) {
    if (rate == 0) return 0;
    const int r = rate * 4 + key_scale;
    return static_cast<uint8_t>(std::min(r >> 2, 15) * 4 + (r & 3));
}

}  // namespace

void EngineCore::Reset() {
    const bool skip_silence = skip_silence_;
    const InstructionSet isa = isa_;
    *this = EngineCore();
    skip_silence_ = skip_silence;
    UseInstructionSet(isa);
}

// What follows from every register being 0: each channel a 2-operator FM
// voice, every envelope silent and still.
void EngineCore::PowerOn() {
    UseInstructionSet(BestInstructionSet());
    std::fill(std::begin(lanes_.env), std::end(lanes_.env), int16_t{0x1FF});
    RefreshAttenuations();
    mod_src_.fill(kNoOperator);
    ops_at_rate_[0] = kAllOperators;
    lanes_.rates_in_use = 1;
    for (int ch = 0; ch < kChannels; ++ch) ConnectTwoOp(ch);
    for (int op = 0; op < kOperators; ++op) {
        WriteWaveform(op, 0);
        UpdateOperator(op);
    }
    UpdateMix();
}

// The registers the chip decodes: an operator's rows at the offsets of its
// 18 operators, the channels' A0-C8, the rhythm register 0xBD, the
// note-select register 0x08, and the high bank's 4-operator and OPL3-mode
// registers 0x104 and 0x105. Writes anywhere else are only kept.
constinit const std::array<uint64_t, 8> EngineCore::kDecoded = [] {
    std::array<uint64_t, 8> decoded{};
    for (int reg = 0; reg < 0x200; ++reg) {
        const int bank = reg >> 8;
        const int r = reg & 0xFF;
        bool on = bank == 1 && (r == 0x04 || r == 0x05);
        if ((r >= 0x20 && r < 0xA0) || r >= 0xE0) {
            on = kOperatorAt[r & 0x1F] >= 0;
        } else if (r == 0xBD || r == 0x08) {
            on = bank == 0;
        } else if (r >= 0xA0 && r < 0xD0) {
            on = (r & 0x0F) < 9;
        }
        if (on) decoded[reg >> 6] |= uint64_t{1} << (reg & 63);
    }
    return decoded;
}();

void EngineCore::WriteRegister(uint16_t reg, uint8_t value) {
    reg &= 0x1FF;
    regs_[reg] = value;
    if (!Decodes(reg)) return;
    SetSilent(0);
    const int bank = reg >> 8;
    const int r = reg & 0xFF;

    if ((r >= 0x20 && r < 0xA0) || r >= 0xE0) {
        const int s = kOperatorAt[r & 0x1F];
        if (s < 0) return;
        const int op = bank * 18 + s;
        // The mode when the waveform is written decides whether 4-7 are available.
        if (r >= 0xE0) WriteWaveform(op, value & (opl3_mode_ ? 7 : 3));
        if (r >= 0x40 && r < 0x60) UpdateKeyScaleLevel(op);
        UpdateOperator(op);
        return;
    }
    if (r == 0xBD) {
        if (bank == 0) {
            tremolo_shift_ = (value & 0x80) ? 2 : 4;
            tremolo_stale_ = true;
            vibrato_shift_ = (value & 0x40) ? 0 : 1;
            UpdateVibrato();
            WriteRhythm(value);
        }
        return;
    }
    if (r >= 0xA0 && r < 0xD0) {
        const int c = r & 0x0F;
        if (c >= 9) return;
        const int ch = bank * 9 + c;
        if (r < 0xC0) {
            WriteFrequency(ch, r & 0xF0, value);
            if (r >= 0xB0) WriteKey(ch, value & 0x20);
        } else {
            WriteConnection(ch, value);
        }
        return;
    }
    if (bank == 0 && r == 0x08) nts_ = (value >> 6) & 1;
    if (bank == 1 && r == 0x04) WriteFourOp(value);
    if (bank == 1 && r == 0x05) opl3_mode_ = value & 1;
}

// A0 or B0 of a channel: the first of a 4-operator pair passes its
// frequency on to the second, whose own frequency registers are then ignored.
void EngineCore::WriteFrequency(int ch, int reg_row, uint8_t value) {
    Channel& c = channels_[ch];
    if (opl3_mode_ && c.type == kFourOpSecond) return;
    if (reg_row == 0xA0) {
        c.fnum = static_cast<uint16_t>((c.fnum & 0x300) | value);
    } else {
        c.fnum = static_cast<uint16_t>((c.fnum & 0xFF) | ((value & 3) << 8));
        c.block = (value >> 2) & 7;
    }
    // Key scaling takes the note-select bit as it is when the frequency is written.
    c.ksv = static_cast<uint8_t>((c.block << 1) | ((c.fnum >> (9 - nts_)) & 1));
    const int m = ModulatorOf(ch);
    for (int op : {m, m + 3}) {
        UpdateKeyScaleLevel(op);
        UpdateOperator(op);
    }
    if (opl3_mode_ && c.type == kFourOp) {
        Channel& second = channels_[ch + 3];
        second.fnum = c.fnum;
        if (reg_row == 0xB0) second.block = c.block;
        second.ksv = c.ksv;
        for (int op : {m + 6, m + 9}) {
            UpdateKeyScaleLevel(op);
            UpdateOperator(op);
        }
    }
}

// KON of B0: a 4-operator pair is keyed by its first channel alone.
void EngineCore::WriteKey(int ch, bool on) {
    const Channel& c = channels_[ch];
    const int m = ModulatorOf(ch);
    auto key = [&](int op) {
        ops_[op].key = static_cast<uint8_t>((ops_[op].key & ~1) | on);
        RefreshEnvelope(op);
    };
    if (opl3_mode_ && c.type == kFourOpSecond) return;
    key(m);
    key(m + 3);
    if (opl3_mode_ && c.type == kFourOp) {
        key(m + 6);
        key(m + 9);
    }
}

void EngineCore::WriteConnection(int ch, uint8_t value) {
    Channel& c = channels_[ch];
    c.fb = (value >> 1) & 7;
    c.con = value & 1;
    // Likewise the output enables count only if the chip is in OPL3 mode now.
    c.on_a = !opl3_mode_ || (value & 0x10);
    c.on_b = !opl3_mode_ || (value & 0x20);
    Connect(ch);
    UpdateMix();
}

void EngineCore::WriteFourOp(uint8_t value) {
    for (int pair = 0; pair < 6; ++pair) {
        const int first = (pair / 3) * 9 + pair % 3;
        if (value >> pair & 1) {
            channels_[first].type = kFourOp;
            channels_[first + 3].type = kFourOpSecond;
            Connect(first);
        } else {
            channels_[first].type = kTwoOp;
            channels_[first + 3].type = kTwoOp;
            Connect(first);
            Connect(first + 3);
        }
    }
    UpdateMix();
}

// Rhythm mode: channels 6-8 of bank 0 become bass drum, hi-hat + snare and
// tom + cymbal, each voice at double strength, keyed by the 0xBD bits as well.
void EngineCore::WriteRhythm(uint8_t value) {
    rhythm_ = value & 0x20;
    lanes_.rhythm = rhythm_;
    for (int ch = 6; ch < 9; ++ch) {
        const uint8_t m = static_cast<uint8_t>(ModulatorOf(ch));
        const uint8_t k = static_cast<uint8_t>(m + 3);
        Channel& c = channels_[ch];
        if (rhythm_) {
            c.type = kDrum;
            c.taps =
                (ch == 6) ? std::array<uint8_t, 4>{k, k, kNoOperator, kNoOperator} : std::array<uint8_t, 4>{m, m, k, k};
        } else {
            c.type = kTwoOp;
        }
        ConnectTwoOp(ch);
    }
    for (int op = 12; op < 18; ++op) {
        const bool on = rhythm_ && (value & kDrumBit[op - 12]);
        ops_[op].key = static_cast<uint8_t>((ops_[op].key & ~2) | (on << 1));
        RefreshEnvelope(op);
    }
    UpdateMix();
}

// Joins a channel's operators after its connection or type has changed.
void EngineCore::Connect(int ch) {
    const ChannelType type = channels_[ch].type;
    if (opl3_mode_ && type == kFourOp)
        ConnectFourOp(ch);
    else if (opl3_mode_ && type == kFourOpSecond)
        ConnectFourOp(ch - 3);
    else
        ConnectTwoOp(ch);
}

void EngineCore::ConnectTwoOp(int ch) {
    Channel& c = channels_[ch];
    const uint8_t m = static_cast<uint8_t>(ModulatorOf(ch));
    const uint8_t k = static_cast<uint8_t>(m + 3);
    if (c.type == kDrum && ch != 6) {
        // Hi-hat, snare, tom and cymbal take no modulation, not even feedback.
        ops_[m].feedback = false;
        mod_src_[m] = kNoOperator;
        ops_[k].feedback = false;
        mod_src_[k] = kNoOperator;
        return;
    }
    ops_[m].feedback = true;
    mod_src_[m] = kNoOperator;
    ops_[k].feedback = false;
    mod_src_[k] = c.con ? kNoOperator : m;
    if (c.type == kDrum) return;
    c.taps = c.con ? std::array<uint8_t, 4>{m, k, kNoOperator, kNoOperator}
                   : std::array<uint8_t, 4>{k, kNoOperator, kNoOperator, kNoOperator};
}

// Joins a 4-operator pair by the connection bits of both channels; the
// pair sounds through the second channel.
void EngineCore::ConnectFourOp(int first) {
    const uint8_t m1 = static_cast<uint8_t>(ModulatorOf(first));
    const uint8_t k1 = static_cast<uint8_t>(m1 + 3);
    const uint8_t m2 = static_cast<uint8_t>(m1 + 6);
    const uint8_t k2 = static_cast<uint8_t>(m1 + 9);
    constexpr uint8_t none = kNoOperator;
    for (uint8_t op : {m1, k1, m2, k2}) {
        ops_[op].feedback = false;
        mod_src_[op] = none;
    }
    ops_[m1].feedback = true;
    channels_[first].taps = {none, none, none, none};
    std::array<uint8_t, 4>& taps = channels_[first + 3].taps;
    switch (channels_[first].con << 1 | channels_[first + 3].con) {
    case 0:  // 1 -> 2 -> 3 -> 4
        mod_src_[k1] = m1;
        mod_src_[m2] = k1;
        mod_src_[k2] = m2;
        taps = {k2, none, none, none};
        break;
    case 1:  // (1 -> 2) + (3 -> 4)
        mod_src_[k1] = m1;
        mod_src_[k2] = m2;
        taps = {k1, k2, none, none};
        break;
    case 2:  // 1 + (2 -> 3 -> 4)
        mod_src_[m2] = k1;
        mod_src_[k2] = m2;
        taps = {m1, k2, none, none};
        break;
    default:  // 1 + (2 -> 3) + 4
        mod_src_[m2] = k1;
        taps = {m1, m2, k2, none};
        break;
    }
}

// Works out from the channels' taps, output enables and feedback how each
// operator counts towards outputs A and B.
void EngineCore::UpdateMix() {
    // Bytes (a weight is 0-2, a voice has up to three lanes): arrays this
    // small are cleared in a few vector stores, larger ones by a `rep stos`
    // that is slow to get going, on every write to a connection.
    std::array<uint8_t, kOperators> weight_a{};
    std::array<uint8_t, kOperators> weight_b{};
    for (const Channel& c : channels_) {
        for (uint8_t op : c.taps) {
            if (op == kNoOperator) continue;
            weight_a[op] += c.on_a;
            weight_b[op] += c.on_b;
        }
    }
    // The voice each tapped operator sounds in: its channel, or in rhythm
    // mode for channels 6-8 the drum it makes.
    std::fill(std::begin(lanes_.voice_of_lane), std::end(lanes_.voice_of_lane), kNoVoice);
    for (auto& lanes : lanes_.voice_lanes) std::fill(std::begin(lanes), std::end(lanes), int16_t{kEmptyLane});
    std::array<uint8_t, kVoiceSlots> voice_size{};
    lanes_.voiced_count = 0;
    for (int ch = 0; ch < kChannels; ++ch) {
        for (uint8_t op : channels_[ch].taps) {
            if (op == kNoOperator || lanes_.voice_of_lane[LaneOf(op)] != kNoVoice) continue;
            int voice = ch;
            if (rhythm_ && ch >= 6 && ch <= 8) {
                constexpr std::array<int, 6> kDrumSlot = {-1,         kHiHatSlot, kTomSlot, kBassDrumSlot,
                                                          kSnareSlot, kCymbalSlot};
                voice = kDrumSlot[op - 12];
            }
            const int lane = LaneOf(op);
            lanes_.voice_of_lane[lane] = static_cast<uint8_t>(voice);
            lanes_.voiced_lanes[lanes_.voiced_count++] = static_cast<uint8_t>(lane);
            lanes_.voice_lanes[voice_size[voice]++][voice] = static_cast<int16_t>(lane);
        }
    }
    // Modulation depth: a modulator always comes before the operator it modulates.
    std::array<uint8_t, kLanes> depth{};
    ops_at_depth_.fill(0);
    for (int op = 0; op < kOperators; ++op) {
        if (mod_src_[op] != kNoOperator) depth[op] = static_cast<uint8_t>(depth[mod_src_[op]] + 1);
        ops_at_depth_[depth[op]] |= uint64_t{1} << op;
    }
    order_stale_ = true;
    lanes_.modulated_modulators = false;
    for (int op = 0; op < kOperators; ++op) {
        const int fb = channels_[ChannelOf(op)].fb;
        const bool feedback = ops_[op].feedback && fb;
        const int lane = LaneOf(op);
        lanes_.fb_factor[lane] = static_cast<int16_t>(feedback ? (1 << fb) << 7 : 0);
        lanes_.early_a[lane] = static_cast<int16_t>(op < 15 ? weight_a[op] : 0);
        lanes_.late_a[lane] = static_cast<int16_t>(op < 15 ? 0 : weight_a[op]);
        lanes_.early_b[lane] = static_cast<int16_t>(op < 33 ? weight_b[op] : 0);
        lanes_.late_b[lane] = static_cast<int16_t>(op < 33 ? 0 : weight_b[op]);
        lanes_.weight_a[lane] = static_cast<int16_t>(weight_a[op]);
        lanes_.weight_b[lane] = static_cast<int16_t>(weight_b[op]);
        lanes_.modulated[lane] = static_cast<int16_t>(mod_src_[op] == kNoOperator ? 0 : -1);
        if (lane < kHalfLanes && mod_src_[op] != kNoOperator) lanes_.modulated_modulators = true;
    }
}

// An operator's waveform, for the table lookups and for arithmetic on the position.
void EngineCore::WriteWaveform(int op, int waveform) {
    const int lane = LaneOf(op);
    const WaveShape& shape = kWaveShapes[waveform];
    lanes_.wave[lane] = static_cast<int16_t>(waveform * 1024);
    lanes_.wave_shift[lane] = shape.shift;
    lanes_.wave_mirror[lane] = shape.mirror;
    lanes_.wave_index_mask[lane] = shape.index_mask;
    lanes_.wave_silent_bit[lane] = shape.silent_bit;
    lanes_.wave_negative_bit[lane] = shape.negative_bit;
    lanes_.wave_saw_mask[lane] = shape.saw_mask;
    const uint64_t bit = uint64_t{1} << lane;
    lanes_.direct_lanes = shape.direct ? (lanes_.direct_lanes | bit) : (lanes_.direct_lanes & ~bit);
    lanes_.shifted_lanes = shape.shift ? (lanes_.shifted_lanes | bit) : (lanes_.shifted_lanes & ~bit);
}

void EngineCore::UpdateKeyScaleLevel(int op) {
    const Channel& c = channels_[ChannelOf(op)];
    ops_[op].ksl = static_cast<uint8_t>(std::max(0, (kKeyScale[c.fnum >> 6] << 2) - ((8 - c.block) << 5)));
}

// An operator's phase step: its channel's F-number (moved by the vibrato
// where that is on) and block, times its multiple.
[[gnu::always_inline]] inline void EngineCore::UpdateStep(int op) {
    const uint8_t r20 = regs_[OperatorReg(op) + 0x20];
    const Channel& c = channels_[ChannelOf(op)];
    int fnum = c.fnum;
    if (r20 & 0x40) {
        // Vibrato: an eighth of the top F-number bits, in eight steps per cycle.
        int range = (fnum >> 7) & 7;
        if ((vibrato_pos_ & 3) == 0)
            range = 0;
        else if (vibrato_pos_ & 1)
            range >>= 1;
        range >>= vibrato_shift_;
        fnum += (vibrato_pos_ & 4) ? -range : range;
    }
    const uint32_t step = static_cast<uint32_t>((((fnum << c.block) >> 1) * kMultiple[r20 & 0x0F]) >> 1);
    const int lane = LaneOf(op);
    lanes_.step_whole[lane] = static_cast<int16_t>((step >> 9) & 0x3FF);
    lanes_.step_fraction[lane] = static_cast<int16_t>(step & 0x1FF);
}

void EngineCore::UpdateOperator(int op) {
    Operator& o = ops_[op];
    const int base = OperatorReg(op);
    const uint8_t r20 = regs_[base + 0x20];
    const uint8_t r40 = regs_[base + 0x40];
    const uint8_t r60 = regs_[base + 0x60];
    const uint8_t r80 = regs_[base + 0x80];
    const Channel& c = channels_[ChannelOf(op)];
    UpdateStep(op);
    const uint64_t bit = uint64_t{1} << op;
    vibrato_ops_ = (r20 & 0x40) ? (vibrato_ops_ | bit) : (vibrato_ops_ & ~bit);
    const int lane = LaneOf(op);
    lanes_.am[lane] = (r20 & 0x80) ? -1 : 0;
    lanes_.level[lane] = static_cast<int16_t>(((r40 & 0x3F) << 2) + (o.ksl >> kKeyScaleShift[r40 >> 6]));
    RefreshAttenuation(op);

    const int ks = c.ksv >> ((r20 & 0x10) ? 0 : 2);
    o.rate[kAttack] = RateCode(r60 >> 4, ks);
    o.rate[kDecay] = RateCode(r60 & 0x0F, ks);
    o.rate[kRelease] = RateCode(r80 & 0x0F, ks);
    o.rate[kSustain] = (r20 & 0x20) ? 0 : o.rate[kRelease];
    o.sustain = static_cast<uint8_t>((r80 >> 4) == 15 ? 31 : (r80 >> 4));
    lanes_.eg_sustain[lane] = o.sustain;
    RefreshEnvelope(op);
}

// The vibrato's next position: only the phase steps of the operators with
// vibrato move. The silent operators stay silent: an F-number below 128
// has no vibrato, so a step of 0 stays 0, and no other step reaches 0. An
// idle chip's phases first catch up at the steps they had.
void EngineCore::UpdateVibrato() {
    if (idle_samples_) CatchUpPhases();
    for (uint64_t ops = vibrato_ops_; ops; ops &= ops - 1) UpdateStep(static_cast<int>(Lowest(ops)));
}

}  // namespace opl3
