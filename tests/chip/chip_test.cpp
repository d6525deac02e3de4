// The chip through its entry points: arguments, reset, port decoding,
// independent instances, and the pitch at the output rate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/opl3-render/stream.h"
#include "ymf262/ymf262.h"

namespace {

// Feeds register writes to the chip through its C entry points and compares the rendered stereo
// frames, mostly as whole vectors that must match sample for sample. Streams come from the kBusy
// text through Parse, or from Chord, and Play walks them, turning commands into writes or rendered
// frames. A Writer replaces the way a write reaches the ports, so one stream can be replayed
// through different port sequences against the same expected frames. Sounds guards those
// comparisons against two silent outputs agreeing. The library keeps the chips, so the tests leave
// their handles to the fixture, which shuts them all down at the end.
constexpr uint32_t kClock = 14'400'000;
// At kClock the chip's own rate is 14,400,000 / 288 = 50,000 samples per second, so this lower
// rate brings the resampler into the tests.
constexpr uint32_t kRate = 44'100;

// A busy stream: feedback, tremolo and vibrato at both depths, key scaling,
// a 4-operator pair, every waveform, both banks, rhythm mode with the noise
// voices, key-offs into release. "s N" here means N output frames.
constexpr const char* kBusy = R"(
w 105 01
w 104 02
w 0bd c0
w 020 e1
w 040 10
w 060 f4
w 080 36
w 0e0 00
w 023 d2
w 043 00
w 063 e3
w 083 25
w 0e3 04
w 0c0 3b
w 0a0 58
w 0b0 31
w 021 01
w 041 08
w 061 f2
w 081 14
w 0e1 07
w 024 02
w 044 10
w 064 f2
w 084 14
w 0e4 05
w 029 01
w 049 14
w 069 f2
w 089 14
w 0e9 06
w 02c 01
w 04c 00
w 06c f3
w 08c 24
w 0ec 02
w 0c1 37
w 0c4 31
w 0a1 81
w 0b1 2a
w 120 21
w 140 1a
w 160 f5
w 180 15
w 1e0 03
w 123 21
w 143 00
w 163 f5
w 183 15
w 1e3 07
w 1c0 1e
w 1a0 20
w 1b0 2f
s 2000
w 030 00
w 033 00
w 050 00
w 053 00
w 070 ff
w 073 f4
w 090 07
w 093 07
w 031 0e
w 034 02
w 051 00
w 054 00
w 071 f8
w 074 f6
w 091 05
w 094 07
w 032 02
w 035 01
w 052 00
w 055 00
w 072 f6
w 075 f5
w 092 07
w 095 07
w 0a6 57
w 0b6 09
w 0a7 00
w 0b7 0a
w 0a8 20
w 0b8 0e
w 0c6 30
w 0c7 30
w 0c8 30
w 0bd ff
s 3000
w 0b0 11
w 0bd e0
s 1000
w 0b1 0a
w 1b0 0f
s 3000
)";

// All 18 channels sounding at once, each a different note, so that a write
// that reaches the wrong operator or channel is heard.
std::vector<opl3::StreamCommand> Chord() {
    std::vector<opl3::StreamCommand> commands;
    auto write = [&](int reg, int value) {
        // A sample count of 0 marks the command as a register write.
        commands.push_back({0, static_cast<uint16_t>(reg), static_cast<uint8_t>(value)});
    };
    // OPL3 mode goes on first, because the second bank and the output bits in 0xC0 belong to it.
    write(0x105, 0x01);
    for (int ch = 0; ch < 18; ++ch) {
        const int bank = (ch / 9) * 0x100;
        const int c = ch % 9;
        // Operator offsets come in groups of eight with three channels to a group, and a channel's
        // second operator lies 3 above its first. Channel 13 gives bank 0x100 and c = 4, so m =
        // 0x100 + 8 + 1 = 0x109 and the pair is 0x109 and 0x10C.
        const int m = bank + (c / 3) * 8 + c % 3;
        for (int op : {m, m + 3}) {
            write(0x20 + op, 0x21);
            write(0x40 + op, op == m ? 0x18 : 0x08);
            write(0x60 + op, 0xF3);
            write(0x80 + op, 0x25);
            write(0xE0 + op, ch % 4);
        }
        write(0xC0 + bank + c, 0x30 | ((ch % 8) << 1));
        // The largest value, for channel 17, is 64 + 187 = 251, which still fits the register's
        // byte.
        write(0xA0 + bank + c, 0x40 + 11 * ch);
        // Key-on comes last, once both operators are set up. Bit 5 is the key, the block runs from
        // 2 to 6, and the final 1 is the high part of the F-number.
        write(0xB0 + bank + c, 0x20 | ((2 + ch % 5) << 2) | 1);
    }
    commands.push_back({3000, 0, 0});
    return commands;
}

std::vector<opl3::StreamCommand> Parse(const char* text) {
    std::istringstream in(text);
    std::vector<opl3::StreamCommand> commands;
    std::string error;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value;
    // after a failure the test goes on with whatever was read.
    EXPECT_TRUE(opl3::ReadStream(in, commands, error)) << error;
    return commands;
}

// How a register write reaches the chip.
using Writer = std::function<void(YMF262Handle, uint16_t reg, uint8_t value)>;

void PlainWrite(YMF262Handle chip, uint16_t reg, uint8_t value) {
    // The address has to precede the data. Register 0x1A0 is selected by writing 0xA0 to port 2,
    // and its value then goes to port 3.
    YMF262Write(chip, reg >> 8 ? 2 : 0, reg & 0xFF);
    YMF262Write(chip, reg >> 8 ? 3 : 1, value);
}

// Plays commands[from, to) into a chip; "s N" renders N output frames.
void Play(YMF262Handle chip, const std::vector<opl3::StreamCommand>& commands, size_t from, size_t to,
          std::vector<int16_t>& frames, const Writer& write = PlainWrite) {
    for (size_t i = from; i < to; ++i) {
        const opl3::StreamCommand& c = commands[i];
        if (c.samples == 0) {
            write(chip, c.reg, c.value);
            continue;
        }
        const size_t at = frames.size();
        // Frames are appended, so playing a stream piece by piece yields the same vector as
        // playing it whole. The pointer is taken after the resize, which may move the storage.
        frames.resize(at + 2 * c.samples);
        YMF262UpdateOne(chip, frames.data() + at, static_cast<int>(c.samples));
    }
}

std::vector<int16_t> Play(YMF262Handle chip, const std::vector<opl3::StreamCommand>& commands,
                          const Writer& write = PlainWrite) {
    std::vector<int16_t> frames;
    Play(chip, commands, 0, commands.size(), frames, write);
    return frames;
}

bool Sounds(const std::vector<int16_t>& frames) {
    for (const int16_t s : frames)
        if (std::abs(s) > 1000) return true;
    return false;
}

class ChipTest : public ::testing::Test {
protected:
    void TearDown() override { YMF262Shutdown(); }
};

TEST_F(ChipTest, InitServesOneChipAtRatesItCanDeliver) {
    struct Case {
        int chips;
        uint32_t clock;
        uint32_t rate;
        bool served;
    };
    const Case cases[] = {
        {1, kClock, kRate, true},
        {1, kClock, 50'000, true},     // the chip's own rate
        {1, 14'318'180, kRate, true},  // the chip's usual crystal
        {2, kClock, kRate, false},
        {0, kClock, kRate, false},
        {1, 0, kRate, false},
        {1, kClock, 0, false},
        {1, kClock, 96'000, true},     // above the chip's own rate: the resampler raises it
        {1, kClock, 7'999, false},     // outside the output rates there are
        {1, kClock, 192'001, false},
    };
    for (const Case& c : cases) {
        const YMF262Handle chip = YMF262Init(c.chips, c.clock, c.rate);
        // The served chips stay alive until TearDown, so several coexist here although a single
        // call accepts a count of 1 only.
        EXPECT_EQ(chip != nullptr, c.served) << c.chips << " chips, " << c.clock << " Hz, " << c.rate << " Hz";
    }
}

TEST_F(ChipTest, ResetRestoresThePowerOnState) {
    const std::vector<opl3::StreamCommand> busy = Parse(kBusy);
    // A data write with no register selected since power-on goes nowhere.
    const YMF262Handle fresh = YMF262Init(1, kClock, kRate);
    YMF262Write(fresh, 1, 0x40);
    const std::vector<int16_t> want = Play(fresh, busy);
    ASSERT_TRUE(Sounds(want));

    // Every register written with something, in both modes, and time passed.
    const YMF262Handle chip = YMF262Init(1, kClock, kRate);
    // These frames are thrown away; rendering them moves envelopes, phases and the resampler away
    // from their starting state.
    std::vector<int16_t> scratch(2 * 1500);
    uint32_t random = 12345;
    for (int pass = 0; pass < 2; ++pass) {
        PlainWrite(chip, 0x105, static_cast<uint8_t>(pass));
        for (uint16_t reg = 0; reg < 0x200; ++reg) {
            // A fixed seed repeats the same values on each run. The value is taken from bits 16 to
            // 23, as the low bits of such a generator repeat quickly.
            random = random * 1103515245 + 12345;
            // 0x105 is left out so that a random value cannot switch the mode chosen for this
            // pass.
            if (reg != 0x105) PlainWrite(chip, reg, static_cast<uint8_t>(random >> 16));
        }
        YMF262UpdateOne(chip, scratch.data(), 1500);
    }
    // Left with the note-select register selected, which the reset forgets.
    YMF262Write(chip, 0, 0x08);
    YMF262ResetChip(chip);
    // Were 0x08 still selected, this would set the note-select bit and could change the envelope
    // rates of the song that follows.
    YMF262Write(chip, 1, 0x40);
    EXPECT_EQ(Play(chip, busy), want);
}

// Registers the chip does not define, and the timer and test registers,
// which do not touch the sound.
std::vector<uint16_t> SilentRegisters() {
    std::vector<uint16_t> regs;
    auto add = [&](int from, int to) {
        for (int r = from; r <= to; ++r) regs.push_back(static_cast<uint16_t>(r));
    };
    for (int bank = 0; bank < 0x200; bank += 0x100) {
        for (int row : {0x20, 0x40, 0x60, 0x80, 0xE0}) {
            // Operator rows use offsets 0x00-0x05, 0x08-0x0D and 0x10-0x15; these three calls add
            // the gaps. For bank 0x100 and row 0x40 they are 0x146-0x147, 0x14E-0x14F and
            // 0x156-0x15F.
            add(bank + row + 0x06, bank + row + 0x07);
            add(bank + row + 0x0E, bank + row + 0x0F);
            add(bank + row + 0x16, bank + row + 0x1F);
        }
        add(bank + 0xA9, bank + 0xAF);
        // The range stops before 0xBD, which holds rhythm mode and the tremolo and vibrato depths
        // in bank 0. Its counterpart 0x1BD is added separately below.
        add(bank + 0xB9, bank + 0xBC);
        add(bank + 0xBE, bank + 0xBF);
        add(bank + 0xC9, bank + 0xDF);
    }
    add(0x000, 0x004);
    add(0x005, 0x007);
    // 0x008 is passed over because note select affects the envelopes; 0x104 and 0x105 are passed
    // over below because they set 4-operator pairs and the mode.
    add(0x009, 0x01F);
    add(0x100, 0x103);
    add(0x106, 0x11F);
    add(0x1BD, 0x1BD);
    return regs;
}

TEST_F(ChipTest, PortsDecodeAddressAndDataAsTheChipDoes) {
    const std::vector<opl3::StreamCommand> streams[] = {Parse(kBusy), Chord()};
    // Declared before the cases, since one writer holds a reference to it.
    const std::vector<uint16_t> silent_regs = SilentRegisters();

    struct Case {
        const char* what;
        Writer write;
    };
    const Case cases[] = {
        {"a value above 0xFF uses its low byte",
         [](YMF262Handle chip, uint16_t reg, uint8_t value) {
             YMF262Write(chip, reg >> 8 ? 2 : 0, 0xA500u | (reg & 0xFF));
             YMF262Write(chip, reg >> 8 ? 3 : 1, 0x5A00u | value);
         }},
        {"data goes to the register selected, whichever data port takes it",
         [](YMF262Handle chip, uint16_t reg, uint8_t value) {
             YMF262Write(chip, reg >> 8 ? 2 : 0, reg & 0xFF);
             // The bank comes from the address port alone: for 0x1A0, port 2 selects and port 1
             // delivers the value.
             YMF262Write(chip, reg >> 8 ? 1 : 3, value);
         }},
        {"ports above 3 are ignored",
         [](YMF262Handle chip, uint16_t reg, uint8_t value) {
             YMF262Write(chip, 4, 0x0B);
             YMF262Write(chip, 5, 0x00);
             PlainWrite(chip, reg, value);
             // If only the low two bits of the port counted, this would be port 3 and would
             // overwrite the register just written with 0xFF.
             YMF262Write(chip, 7, 0xFF);
         }},
        {"writes to undefined, timer and test registers change nothing audible",
         [&silent_regs](YMF262Handle chip, uint16_t reg, uint8_t value) {
             // The filler differs by register and by write: value 0x31 and register 0x1BD give
             // 0x73 after the cast to a byte.
             for (uint16_t r : silent_regs) PlainWrite(chip, r, static_cast<uint8_t>(value ^ r ^ 0xFF));
             PlainWrite(chip, reg, value);
         }},
    };
    for (const std::vector<opl3::StreamCommand>& stream : streams) {
        const std::vector<int16_t> want = Play(YMF262Init(1, kClock, kRate), stream);
        ASSERT_TRUE(Sounds(want));
        for (const Case& c : cases) {
            // A new chip for each case, so that no state carries over from the previous writer.
            const YMF262Handle chip = YMF262Init(1, kClock, kRate);
            EXPECT_EQ(Play(chip, stream, c.write), want) << c.what;
        }
    }
}

TEST_F(ChipTest, TwoChipsPlayIndependently) {
    const std::vector<opl3::StreamCommand> first = Parse(kBusy);
    // The same song a fifth higher in bank 1 only.
    std::vector<opl3::StreamCommand> second;
    for (opl3::StreamCommand c : first) {
        // 0x0BD, 0x008 and 0x001 stay in place because they act on the whole chip and exist in
        // bank 0 only. Waits and writes already in bank 1 are left alone too.
        if (c.samples == 0 && c.reg < 0x100 && c.reg != 0x0BD && c.reg != 0x008 && c.reg != 0x001) c.reg += 0x100;
        // Adds 64 to the low byte of the F-number, so 0x58 becomes 0x98. The sum would wrap
        // without a carry into 0xB0, but no value in kBusy is high enough.
        if (c.samples == 0 && (c.reg & 0xF0) == 0xA0) c.value = static_cast<uint8_t>(c.value + 0x40);
        second.push_back(c);
    }
    const std::vector<int16_t> want_first = Play(YMF262Init(1, kClock, kRate), first);
    const std::vector<int16_t> want_second = Play(YMF262Init(1, kClock, kRate), second);
    // If both songs sounded alike, chips that shared their state could go unnoticed.
    ASSERT_NE(want_first, want_second);

    const YMF262Handle a = YMF262Init(1, kClock, kRate);
    const YMF262Handle b = YMF262Init(1, kClock, kRate);
    std::vector<int16_t> got_first, got_second;
    // Switching chips after every command would expose shared state such as the selected register.
    // One index serves both streams because second has one command for each in first.
    for (size_t i = 0; i < first.size(); ++i) {
        Play(a, first, i, i + 1, got_first);
        Play(b, second, i, i + 1, got_second);
    }
    EXPECT_EQ(got_first, want_first);
    EXPECT_EQ(got_second, want_second);
}

TEST_F(ChipTest, ShutdownReleasesEveryChipAndLaterCallsOnThemDoNothing) {
    const YMF262Handle chip = YMF262Init(1, kClock, kRate);
    YMF262Shutdown();
    // The filler is not zero, so an untouched buffer can be told from one filled with silence.
    std::vector<int16_t> frames(2 * 16, 77);
    PlainWrite(chip, 0x0B0, 0x20);
    YMF262ResetChip(chip);
    YMF262UpdateOne(chip, frames.data(), 16);
    EXPECT_EQ(frames, std::vector<int16_t>(2 * 16, 77));
    EXPECT_NE(YMF262Init(1, kClock, kRate), nullptr);
}

// A 440 Hz sine (F-number 577, block 4 at 50,000 samples per second) keeps
// its pitch at the output rate: 440 rising zero crossings in a second.
TEST_F(ChipTest, OutputRateKeepsThePitch) {
    const YMF262Handle chip = YMF262Init(1, kClock, kRate);
    // 0x0A0 and 0x0B0 combine to F-number 0x241 = 577 and block 4, which is 577 * 50,000 / 65,536
    // = 440.2 Hz. Level 0x3F in 0x040 keeps the modulator from bending the sine, and the key-on
    // comes last.
    for (const auto& [reg, value] : std::vector<std::pair<uint16_t, uint8_t>>{
             {0x105, 0x01}, {0x023, 0x21}, {0x043, 0x00}, {0x063, 0xF0}, {0x083, 0x0F},
             {0x040, 0x3F}, {0x0C0, 0x30}, {0x0A0, 0x41}, {0x0B0, 0x32}})
        PlainWrite(chip, reg, value);
    std::vector<int16_t> frames(2 * (kRate + 1000));
    YMF262UpdateOne(chip, frames.data(), static_cast<int>(kRate + 1000));
    int crossings = 0;
    // Counting on the left channel starts at frame 1000, past the onset, and covers exactly kRate
    // steps, which is one second.
    for (size_t i = 1000; i < kRate + 1000; ++i) crossings += frames[2 * (i - 1)] < 0 && frames[2 * i] >= 0;
    // At 440.2 Hz a one-second window can hold 440 or 441 crossings, depending on the phase where
    // it starts.
    EXPECT_NEAR(crossings, 440, 1);
}

}  // namespace
