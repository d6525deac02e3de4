// Every code a pattern can hold, in both effect columns, with a spread of
// parameters and every sub-command of the three extended codes, played
// through the player, its macros and the chip: every access stays inside
// its table (the sanitizer build checks that) and the engine's state inside
// its ranges.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/player_helpers.h"
#include "tools/modbuilder/song_builder.h"
#include "ymf262/ymf262.h"

namespace a2test {
namespace {

using modbuilder::SongBuilder;
using TPair = std::pair<uint8_t, uint8_t>;  // effect code, parameter

constexpr int kPatterns = 5;
constexpr int kRows = 64;
constexpr int kLastRow = kRows - 1;
constexpr uint8_t kSpeed = 2;

// A small fixed generator, so that the song is the same on every run.
class TSequence {
public:
    uint32_t Next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    uint32_t Below(uint32_t n) { return Next() % n; }

private:
    uint32_t state_ = 12345;
};

// Codes that move the song position or hold it: they sit on the last row of
// a pattern only, so that every other row is played before they act.
bool SteersTheSong(const TPair& pair) {
    const auto [code, p] = pair;
    const int x = p >> 4;
    return code == 0x0B || code == 0x0D || code == 0x0F || (code == 0x23 && (x == 0xC || x == 0xD) && (p & 15) != 0) ||
           (code == 0x24 && x <= 1);
}

std::vector<TPair> EveryCode() {
    constexpr std::array<uint8_t, 12> kParams = {0x00, 0x01, 0x0F, 0x10, 0x21, 0x3F,
                                                 0x40, 0x7F, 0x80, 0xC3, 0xF0, 0xFF};
    std::set<TPair> pairs;
    for (int code = 0; code <= 0xFF; ++code) {
        for (const uint8_t p : kParams) pairs.emplace(code, p);
    }
    for (const uint8_t code : {0x23, 0x24, 0x29}) {
        for (int p = 0; p <= 0xFF; ++p) pairs.emplace(code, p);
    }
    return {pairs.begin(), pairs.end()};
}

uint8_t AnyNote(TSequence& seq) {
    switch (seq.Below(8)) {
        case 0:
        case 1:
        case 2: return 0;
        case 3: return static_cast<uint8_t>(1 + seq.Below(97));
        case 4: return static_cast<uint8_t>(98 + seq.Below(30));    // no pitch
        case 5: return static_cast<uint8_t>(0x91 + seq.Below(97));  // mapped down
        case 6: return 0xFF;                                       // key off
        default: return static_cast<uint8_t>(0x80 + seq.Below(128));
    }
}

uint8_t AnyInstrument(TSequence& seq) {
    const uint32_t k = seq.Below(12);
    if (k < 7) return static_cast<uint8_t>(k == 0 ? 0 : k);  // 6 is all zero
    return k == 7 ? 255 : 0;
}

SongBuilder EveryCodeSong(uint8_t flags) {
    TSequence seq;
    SongBuilder b;
    b.Speed(kSpeed).MacroSpeedup(2).PatternLength(kRows).Tracks(20).Flags(flags).FourOpFlags(0x3F);
    for (int t = 1; t <= 20; ++t) b.Lock(t, static_cast<uint8_t>(seq.Below(64)));

    a2::TInstrument additive = modbuilder::kSimpleInstrument;
    additive.reg_c0 = 0x0F;
    additive.mod_reg40 = 0xFF;
    additive.car_reg40 = 0xBF;
    additive.fine_tune = -128;
    a2::TInstrument full{};
    std::memset(&full, 0xFF, sizeof full);
    a2::TInstrument sharp = modbuilder::kSimpleInstrument;
    sharp.fine_tune = 127;
    sharp.panning = 7;
    a2::TInstrument odd{};
    auto* bytes = reinterpret_cast<uint8_t*>(&odd);
    for (std::size_t k = 0; k < sizeof odd; ++k) bytes[k] = static_cast<uint8_t>(seq.Next());
    b.Instrument(1, modbuilder::kSimpleInstrument).Instrument(2, additive).Instrument(3, full);
    b.Instrument(4, odd).Instrument(5, sharp).Instrument(255, odd);
    // Macro rows that strike the note, slide both ways by up to 32767 and
    // pan beyond right.
    std::vector<a2::TFmMacroRow> rows(3, a2::TFmMacroRow{});
    rows[0].mod_reg40 = 0x3F;
    rows[0].reg_c0 = 0x81;
    rows[0].freq_slide[0] = 0x10;
    rows[0].duration = 2;
    rows[1].car_reg40 = 0xFF;
    rows[1].freq_slide[0] = 0xF0;
    rows[1].freq_slide[1] = 0xFF;
    rows[1].panning = 9;
    rows[1].duration = 1;
    rows[2].reg_c0 = 0xFF;
    rows[2].freq_slide[0] = 0xFF;
    rows[2].freq_slide[1] = 0x7F;
    rows[2].duration = 3;
    b.FmMacro(1, {.loop_start = 1, .loop_length = 2, .keyoff_pos = 3, .arpeggio_table = 1, .vibrato_table = 2,
                  .rows = rows});
    b.FmMacro(3, {.arpeggio_table = 255, .vibrato_table = 1, .rows = {rows[1]}});
    b.Arpeggio(1, {.speed = 1, .loop_start = 2, .loop_length = 3, .steps = {0, 12, 96, 128, 225, 255, 97}});
    b.Vibrato(2, {.speed = 1, .delay = 2, .loop_start = 1, .loop_length = 3, .steps = {127, -128, 0, 5}});
    b.Arpeggio(255, {.speed = 255, .steps = {200}});
    b.Vibrato(255, {.speed = 2, .keyoff_pos = 1, .steps = {-1}});

    const std::vector<TPair> all = EveryCode();
    std::vector<TPair> plain, steering;
    for (const TPair& pair : all) (SteersTheSong(pair) ? steering : plain).push_back(pair);

    // Each list is walked in full in column 1 and, shifted, in column 2.
    int cell = 0;
    for (int pattern = 0; pattern < kPatterns; ++pattern) {
        for (int row = 0; row <= kLastRow; ++row) {
            for (int track = 1; track <= 20; ++track) {
                const std::vector<TPair>& list = row == kLastRow ? steering : plain;
                const int k = row == kLastRow ? pattern * 20 + track - 1 : cell++;
                const TPair& first = list[k % list.size()];
                const TPair& second = list[(k + list.size() / 2) % list.size()];
                b.Cell(pattern, track, row,
                       {AnyNote(seq), AnyInstrument(seq), first.first, first.second, second.first, second.second});
            }
        }
    }
    if (static_cast<std::size_t>(cell) < plain.size() || kPatterns * 20 < static_cast<int>(steering.size())) {
        throw std::logic_error("the patterns do not hold every code");
    }
    return b;
}

// The codes a column's running word can hold.
bool IsRunningCode(uint8_t code) {
    static const std::set<int> kRunning = {
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0A, 0x10, 0x11, 0x14, 0x15, 0x16, 0x17,
        0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x2A, 0x2B, 0x2C, 0x80, 0xB6,
        0xB7, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3};
    return kRunning.count(code) != 0;
}

// The first piece of engine state found outside its range, or "".
std::string StateOutOfRange(const a2::TPlayer& p) {
    std::ostringstream out;
    if (p.global_volume > 63) out << "global_volume " << int(p.global_volume);
    for (int ch = 1; ch <= a2::kChannels && out.str().empty(); ++ch) {
        const a2::TChannelState& c = p.channels[ch];
        if ((c.fm_volume & 0xFF) > 63 || (c.fm_volume >> 8) > 63) out << "fm_volume " << std::hex << c.fm_volume;
        if (c.volslide_type > 3) out << "volslide_type " << int(c.volslide_type);
        for (int k = 0; k < 2; ++k) {
            const a2::TColumnState& col = c.columns[k];
            if (!IsRunningCode(col.effect_table & 0xFF)) out << "running code " << std::hex << col.effect_table;
            if (col.arpeggio_state.state > 2) out << "arpeggio state " << int(col.arpeggio_state.state);
        }
        if (!out.str().empty()) out << " on channel " << std::dec << ch;
    }
    return out.str();
}

// Register writes go to the recorder and to a chip.
struct TTee {
    TOplWrite recorder;
    TOplWrite chip;
};

void TeeWrite(void* target, uint16_t reg, uint8_t value) {
    auto* tee = static_cast<TTee*>(target);
    tee->recorder(reg, value);
    tee->chip(reg, value);
}

TEST(AllCodes, PlayThroughPlayerMacrosAndChip) {
    constexpr int kTicksPerPattern = kRows * kSpeed + 400;
    YMF262Handle chip = YMF262Init(1, 14'400'000, 44'100);
    ASSERT_NE(chip, nullptr);
    for (const uint8_t flags : {0x00, 0xFF}) {
        SongBuilder song = EveryCodeSong(flags);
        for (int pattern = 0; pattern < kPatterns; ++pattern) {
            SCOPED_TRACE(testing::Message() << "flags " << int(flags) << ", pattern " << pattern);
            song.Order({static_cast<uint8_t>(pattern)});
            TOplRecorder rec;
            TTee tee{rec.Hook(), ChipWrite(chip)};
            auto player = std::make_unique<a2::TPlayer>();
            player->OplWrite = TOplWrite{&TeeWrite, &tee};
            YMF262ResetChip(chip);
            ASSERT_EQ(StartSong(*player, song.Build()), 0);

            std::set<int> rows_played;
            std::array<int16_t, 2 * 8> frames{};
            for (int tick = 0; tick < kTicksPerPattern; ++tick) {
                for (const TPlayedRow& r : TraceRows(*player, 1)) {
                    if (r.order == 0) rows_played.insert(r.row);
                }
                for (int m = 0; m < player->macro_speedup; ++m) player->MacroTick();
                YMF262UpdateOne(chip, frames.data(), 8);
                ASSERT_EQ(StateOutOfRange(*player), "") << "tick " << tick;
                rec.Clear();
            }
            EXPECT_EQ(rows_played.size(), static_cast<std::size_t>(kRows)) << "every row of the pattern is played";
        }
    }
    YMF262Shutdown();
}

}  // namespace
}  // namespace a2test
