// Register writes through the hook, the two channel layouts, and frequency
// words sent with the key state kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "tests/support/player_helpers.h"

namespace a2 {
namespace {

using a2test::TOplRecorder;
using a2test::TRegWrite;
using ::testing::ElementsAreArray;

// The bank follows from the final register number and not from the channel's offset. That matters
// when an offset of 255 is added: 0x40 + 255 = 0x13F crosses into the high bank, while 0x0FF
// itself stays in the low one.
TEST(RegisterMap, OplOutChoosesTheBankByTheWholeRegisterNumber) {
    const struct {
        uint16_t reg, value;
        TRegWrite write;
    } cases[] = {
        {0x0B0, 0x20, {0x0B0, 0x20}},
        {0x001, 0x00, {0x001, 0x00}},
        {0x143, 0x3F, {0x143, 0x3F}},  // channel 11's carrier level
        {0x105, 0x01, {0x105, 0x01}},
        {0x13F, 0x3F, {0x13F, 0x3F}},  // 0x40 + the offset 255 of a missing operator
        {0x0FF, 0x12, {0x0FF, 0x12}},
        {0x2A0, 0x12, {0x1A0, 0x12}},  // past the high bank: its low byte there, as port 2 takes it
        {0x0A0, 0x1FF, {0x0A0, 0xFF}},  // a wide value reaches the chip as its low byte
    };
    for (const auto& c : cases) {
        // A new recorder for each number, because exactly one write is expected per call.
        TOplRecorder rec;
        auto p = a2test::NewPlayer(rec);
        p->OplOut(c.reg, c.value);
        EXPECT_THAT(rec.writes(), ElementsAreArray({c.write})) << std::hex << c.reg;
    }
}

TEST(RegisterMap, PercussionLayoutMovesChannelsSevenToNineAndAddsTheRhythmVoices) {
    TOplRecorder rec;
    auto p = a2test::NewPlayer(rec);
    p->InstallPercussionSet();
    // Channels 7 to 9 give up chip channels 6 to 8 and move to the high bank. Channel 16 keeps two
    // operators, while 17 to 20 have a single one, stored as the modulator with 255 as the
    // carrier.
    const struct {
        int ch;
        uint16_t channel, modulator, carrier;
    } cases[] = {
        {1, 0x003, 0x008, 0x00B},  {6, 0x002, 0x002, 0x005},  {7, 0x106, 0x110, 0x113},
        {8, 0x107, 0x111, 0x114},  {9, 0x108, 0x112, 0x115},  {10, 0x103, 0x108, 0x10B},
        {15, 0x102, 0x102, 0x105}, {16, 0x006, 0x010, 0x013}, {17, 0x007, 0x014, 255},
        {18, 0x008, 0x012, 255},   {19, 0x008, 0x015, 255},   {20, 0x007, 0x011, 255},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(p->channel_regs[c.ch], c.channel) << "channel " << c.ch;
        EXPECT_EQ(p->modulator_regs[c.ch], c.modulator) << "channel " << c.ch;
        EXPECT_EQ(p->carrier_regs[c.ch], c.carrier) << "channel " << c.ch;
    }
    // Going back must restore the moved channels as well as remove channels 19 and 20, since the
    // layouts can be switched on the same player.
    p->InstallMelodicSet();
    EXPECT_EQ(p->channel_regs[11], 0x100);
    EXPECT_EQ(p->modulator_regs[11], 0x100);
    EXPECT_EQ(p->carrier_regs[11], 0x103);
    EXPECT_EQ(p->channel_regs[7], 0x006);
    EXPECT_EQ(p->carrier_regs[17], 0x114);
    for (int ch : {19, 20}) {
        EXPECT_EQ(p->channel_regs[ch], 255);
        EXPECT_EQ(p->modulator_regs[ch], 255);
        EXPECT_EQ(p->carrier_regs[ch], 255);
    }
}

// In both layouts every existing operator has its own register offset, and
// chip channels are shared only by the rhythm voices that share one.
TEST(RegisterMap, LayoutsGiveEveryOperatorItsOwnOffset) {
    TOplRecorder rec;
    auto p = a2test::NewPlayer(rec);
    for (bool percussion : {false, true}) {
        percussion ? p->InstallPercussionSet() : p->InstallMelodicSet();
        // Sets drop duplicates while the counters do not, so a set smaller than its counter means
        // that two channels share an offset.
        std::set<uint16_t> operators, chip_channels;
        int operator_count = 0, channel_count = 0;
        for (int ch = 1; ch <= kChannels; ++ch) {
            for (uint16_t op : {p->modulator_regs[ch], p->carrier_regs[ch]}) {
                // 255 stands for no operator. Counting it would make the four single-operator
                // voices look like duplicates of each other.
                if (op == 255) continue;
                operators.insert(op);
                ++operator_count;
            }
            if (p->channel_regs[ch] == 255) continue;
            chip_channels.insert(p->channel_regs[ch]);
            ++channel_count;
        }
        EXPECT_EQ(operators.size(), static_cast<size_t>(operator_count)) << "percussion " << percussion;
        // Melodic: 18 channels of two operators. Percussion: 16 channels of two plus four of one.
        // Both give 36.
        EXPECT_EQ(operator_count, 36) << "percussion " << percussion;
        // Percussion: 19 shares chip channel 8 with 18, and 20 chip channel 7 with 17.
        EXPECT_EQ(static_cast<int>(chip_channels.size()), 18) << "percussion " << percussion;
        EXPECT_EQ(channel_count, percussion ? 20 : 18);
    }
}

// Writes of channels whose offset is 255 land in the high bank.
TEST(RegisterMap, MissingChannelsAndOperatorsWriteToTheHighBank) {
    // The offset 255 is added like any other, for example 0x60 + 255 = 0x15F and 0xB0 + 255 =
    // 0x1AF. The snare drum mixes both kinds: its modulator level goes to 0x054, its missing
    // carrier's to 0x13F, and its frequency to the real chip channel 7.
    const struct {
        const char* name;
        bool percussion;
        int ch;
        std::function<void(TPlayer&, int)> action;
        std::vector<TRegWrite> writes;
    } cases[] = {
        {"reset of melodic channel 19", false, 19, [](TPlayer& p, int ch) { p.ResetChannel(ch); },
         {{0x13F, 63}, {0x13F, 63}, {0x1AF, 0}, {0x15F, 0xFF}, {0x15F, 0xFF}, {0x17F, 0xFF}, {0x17F, 0xFF},
          {0x19F, 0}, {0x1AF, 0}}},
        {"reset of the snare drum", true, 17, [](TPlayer& p, int ch) { p.ResetChannel(ch); },
         {{0x054, 63}, {0x13F, 63}, {0x0B7, 0}, {0x074, 0xFF}, {0x15F, 0xFF}, {0x094, 0xFF}, {0x17F, 0xFF},
          {0x0A7, 0}, {0x0B7, 0}}},
        {"carrier envelope of the tom-tom", true, 18, [](TPlayer& p, int ch) { p.WriteCarrierEnvelope(ch); },
         {{0x15F, 0}, {0x17F, 0}, {0x1DF, 0}}},
        {"voice settings of melodic channel 20", false, 20, [](TPlayer& p, int ch) { p.WriteVoiceSettings(ch); },
         {{0x11F, 0}, {0x11F, 0}, {0x1BF, 0x30}, {0x13F, 0}, {0x13F, 0}}},
    };
    for (const auto& c : cases) {
        TOplRecorder rec;
        auto p = a2test::NewPlayer(rec);
        // Installing a layout writes no registers, so the recorder holds only what the action
        // sends.
        c.percussion ? p->InstallPercussionSet() : p->InstallMelodicSet();
        c.action(*p, c.ch);
        EXPECT_THAT(rec.writes(), ElementsAreArray(c.writes)) << c.name;
    }
}

// The low 13 bits come from the word and the key bit 0x2000 from the channel. For 0xC287 with the
// key down that is 0x0287 + 0x2000 = 0x2287, so a pitch change can neither strike nor release a
// note.
TEST(RegisterMap, FrequencyRegistersKeepTheChannelsKeyState) {
    const struct {
        const char* name;
        uint16_t stored, word;
        std::vector<TRegWrite> writes;
        uint16_t stored_after;
    } cases[] = {
        {"key-on bit of the word is ignored", 0x0000, 0x3FFF, {{0xA3, 0xFF}, {0xB3, 0x1F}}, 0x1FFF},
        {"stored key-on stays", 0x2000, 0x1287, {{0xA3, 0x87}, {0xB3, 0x32}}, 0x3287},
        {"bits 14-15 of the word are ignored", 0x2000, 0xC287, {{0xA3, 0x87}, {0xB3, 0x22}}, 0x2287},
    };
    for (const auto& c : cases) {
        TOplRecorder rec;
        auto p = a2test::NewPlayer(rec);
        p->channels[1].freq_table = c.stored;
        p->SetFrequencyRegs(1, c.word);
        EXPECT_THAT(rec.writes(), ElementsAreArray(c.writes)) << c.name;
        EXPECT_EQ(p->channels[1].freq_table, c.stored_after) << c.name;
        // This call leaves the macro base alone, so a pitch sent this way does not move the
        // frequency that the macros start from.
        EXPECT_EQ(p->channels[1].macro_table.base_freq, 0) << c.name;
    }
}

// The chip and the macro base can differ in the key bit. Channel 11's key is up, so 0x1B0 gets
// 0x12, yet the base keeps 0x3287 with the bit set. Callers that want a base without the key bit
// have to pass the word without it.
TEST(RegisterMap, SetFrequencyMakesTheWordAsGivenTheMacroBase) {
    TOplRecorder rec;
    auto p = a2test::NewPlayer(rec);
    p->SetFrequency(11, 0x3287);
    EXPECT_THAT(rec.writes(), ElementsAreArray<TRegWrite>({{0x1A0, 0x87}, {0x1B0, 0x12}}));
    EXPECT_EQ(p->channels[11].macro_table.base_freq, 0x3287);
}

}  // namespace
}  // namespace a2
