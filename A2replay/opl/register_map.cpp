// Register writes through the hook, the channel maps of the two layouts, and
// the frequency registers with the key state kept.
#include <algorithm>
#include <array>

#include "A2replay/song/player.h"

namespace a2 {

namespace {

using TRegisterSet = std::array<uint16_t, kChannels>;  // channels 1..20

constexpr uint16_t kNone = 255;  // no such channel or operator in this layout

// Melodic layout: channels 1-9 on the low bank, 10-18 on the high bank, in
// 4-operator pair order (2+1, 4+3, 6+5); 19 and 20 do not exist.
constexpr TRegisterSet melodic_channel_regs = {
    0x003, 0x000, 0x004, 0x001, 0x005, 0x002, 0x006, 0x007, 0x008, 0x103,
    0x100, 0x104, 0x101, 0x105, 0x102, 0x106, 0x107, 0x108, kNone, kNone};
constexpr TRegisterSet melodic_modulator_regs = {
    0x008, 0x000, 0x009, 0x001, 0x00A, 0x002, 0x010, 0x011, 0x012, 0x108,
    0x100, 0x109, 0x101, 0x10A, 0x102, 0x110, 0x111, 0x112, kNone, kNone};
constexpr TRegisterSet melodic_carrier_regs = {
    0x00B, 0x003, 0x00C, 0x004, 0x00D, 0x005, 0x013, 0x014, 0x015, 0x10B,
    0x103, 0x10C, 0x104, 0x10D, 0x105, 0x113, 0x114, 0x115, kNone, kNone};

// Percussion layout: channels 7-9 move to the high bank's chip channels 6-8;
// 16 bass drum, 17 snare, 18 tom-tom, 19 top cymbal, 20 hi-hat sit on the low
// bank's chip channels 6-8, the single-operator voices in the modulator column.
constexpr TRegisterSet percussion_channel_regs = {
    0x003, 0x000, 0x004, 0x001, 0x005, 0x002, 0x106, 0x107, 0x108, 0x103,
    0x100, 0x104, 0x101, 0x105, 0x102, 0x006, 0x007, 0x008, 0x008, 0x007};
constexpr TRegisterSet percussion_modulator_regs = {
    0x008, 0x000, 0x009, 0x001, 0x00A, 0x002, 0x110, 0x111, 0x112, 0x108,
    0x100, 0x109, 0x101, 0x10A, 0x102, 0x010, 0x014, 0x012, 0x015, 0x011};
constexpr TRegisterSet percussion_carrier_regs = {
    0x00B, 0x003, 0x00C, 0x004, 0x00D, 0x005, 0x113, 0x114, 0x115, 0x10B,
    0x103, 0x10C, 0x104, 0x10D, 0x105, 0x013, kNone, kNone, kNone, kNone};

void Install(TChannelMap& map, const TRegisterSet& set) {
    map[0] = kNone;
    std::copy(set.begin(), set.end(), map.begin() + 1);
}

}  // namespace

void TPlayer::OplOut(uint16_t reg, uint16_t value) {
    // The bank follows from the whole register number, so a group plus the
    // offset 255 of a missing channel lands in the high bank.
    // Only the value's low byte reaches the chip.
    OplWrite(reg < 0x100 ? reg : static_cast<uint16_t>(0x100 | (reg & 0xFF)), static_cast<uint8_t>(value));
}

void TPlayer::SetFrequencyRegs(int ch, uint16_t word) {
    uint16_t& freq = channels[ch].freq_table;
    freq = static_cast<uint16_t>((freq & 0xE000) | (word & 0x1FFF));
    OplOut(0xA0 + channel_regs[ch], freq & 0xFF);
    OplOut(0xB0 + channel_regs[ch], freq >> 8);
}

void TPlayer::SetFrequency(int ch, uint16_t word) {
    SetFrequencyRegs(ch, word);
    channels[ch].macro_table.base_freq = word;
}

void TPlayer::InstallMelodicSet() {
    Install(channel_regs, melodic_channel_regs);
    Install(modulator_regs, melodic_modulator_regs);
    Install(carrier_regs, melodic_carrier_regs);
}

void TPlayer::InstallPercussionSet() {
    Install(channel_regs, percussion_channel_regs);
    Install(modulator_regs, percussion_modulator_regs);
    Install(carrier_regs, percussion_carrier_regs);
}

}  // namespace a2
