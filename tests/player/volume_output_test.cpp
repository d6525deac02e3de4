// Operator levels: scaling, the global volume, key-scale bits and which
// operators are heard.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/player_helpers.h"

namespace a2 {
namespace {

using a2test::TOplRecorder;
using a2test::TRegWrite;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Levels are attenuations: 0 is loudest, 63 silent, in the low six bits of register 0x40, with the
// key-scale bits above them. Bit 0 of reg_c0 selects the additive connection, in which both
// operators are heard; otherwise the modulator only shapes the carrier.
TInstrument Levels(uint8_t mod_level, uint8_t car_level, bool additive) {
    TInstrument i{};
    i.mod_reg40 = mod_level;
    i.car_reg40 = car_level;
    i.reg_c0 = additive ? 0x01 : 0x00;
    return i;
}

struct TVolumeCase {
    const char* name;
    bool scaling;
    bool percussion;
    int ch;
    TInstrument instrument;
    uint8_t global_volume;
    uint16_t ksl_bits;
    // The requested levels, a for the modulator and b for the carrier; 255 means no request.
    uint8_t a, b;
    std::vector<TRegWrite> writes;
    // The request as stored, carrier in the high byte: 20 and 30 give 0x1E14. It is kept before
    // scaling, so a later refresh can start from it.
    uint16_t fm_volume;
    // Loudness after scaling, 63 minus the level sent without its key-scale bits: level 20 gives
    // 43.
    uint8_t modulator_output_level, carrier_output_level;
};

// Scaling multiplies loudness, not levels. Request 30 at global volume 32 has loudness 63 - 30 =
// 33; 33 * 32 / 63 is about 17, so 63 - 17 = 46 is written. The instrument's level scales alike.
// In ksl_bits the low byte belongs to the modulator: 0x4080 turns 10 into 128 + 10 = 138 and 20
// into 64 + 20 = 84.
TEST(VolumeOutput, SetVolume) {
    // Channel 5: modulator 0x00A, carrier 0x00D. Channel 17 in percussion:
    // the snare, modulator 0x014, carrier missing (255).
    const TVolumeCase cases[] = {
        {"FM voice at full global volume", false, false, 5, Levels(0, 0, false), 63, 0, 20, 30,
         {{0x04A, 20}, {0x04D, 30}}, 0x1E14, 43, 33},
        {"global volume scales the carrier of an FM voice only", false, false, 5, Levels(0, 0, false), 32, 0, 20,
         30, {{0x04A, 20}, {0x04D, 46}}, 0x1E14, 43, 17},
        {"global volume scales both operators of an additive voice", false, false, 5, Levels(0, 0, true), 32, 0,
         20, 30, {{0x04A, 41}, {0x04D, 46}}, 0x1E14, 22, 17},
        {"key-scale bits ride on the levels", false, false, 5, Levels(0, 0, false), 63, 0x4080, 10, 20,
         {{0x04A, 138}, {0x04D, 84}}, 0x140A, 53, 43},
        {"scaling by the instrument's levels", true, false, 5, Levels(10, 20, true), 63, 0, 0, 0,
         {{0x04A, 10}, {0x04D, 20}}, 0x0000, 53, 43},
        {"scaling leaves a modulating operator alone", true, false, 5, Levels(10, 20, false), 63, 0, 30, 30,
         {{0x04A, 30}, {0x04D, 40}}, 0x1E1E, 33, 23},
        {"a rhythm voice's one operator is heard whatever the connection", true, true, 17, Levels(30, 0, false),
         63, 0, 30, 0, {{0x054, 46}, {0x13F, 0}}, 0x001E, 17, 63},
        {"255 leaves both operators alone", false, false, 5, Levels(0, 0, false), 63, 0, 255, 255, {}, 0x0B0A, 7,
         9},
        {"255 for the modulator sets the carrier only", false, false, 5, Levels(0, 0, false), 63, 0, 255, 30,
         {{0x04D, 30}}, 0x1E0A, 7, 33},
        {"global volume 0 silences what is heard", false, false, 5, Levels(0, 0, true), 0, 0, 5, 5,
         {{0x04A, 63}, {0x04D, 63}}, 0x0505, 0, 0},
    };
    for (const TVolumeCase& c : cases) {
        TOplRecorder rec;
        auto p = a2test::NewPlayer(rec);
        a2test::SetInstrument(*p, 9, c.instrument);
        if (c.percussion) {
            p->percussion_mode = 1;
            p->InstallPercussionSet();
        }
        p->volume_scaling = c.scaling;
        p->global_volume = c.global_volume;
        TChannelState& ch = p->channels[c.ch];
        ch.channel_instrument = 9;
        ch.ksl_bits = c.ksl_bits;
        ch.fm_volume = 0x0B0A;  // what an earlier request left
        // Neither 7 nor 9 is a computed result in the table, so finding them afterwards shows that
        // the operator was left alone.
        ch.modulator_output_level = 7;
        ch.carrier_output_level = 9;
        p->SetVolume(c.a, c.b, c.ch);
        // The match covers order and count, so an extra write fails too; the case with two 255s
        // expects none.
        EXPECT_THAT(rec.writes(), ElementsAreArray(c.writes)) << c.name;
        EXPECT_EQ(ch.fm_volume, c.fm_volume) << c.name;
        EXPECT_EQ(ch.modulator_output_level, c.modulator_output_level) << c.name;
        EXPECT_EQ(ch.carrier_output_level, c.carrier_output_level) << c.name;
    }
}

// Only the low six bits become the request: 0x4A gives 0x0A and 0x94 gives 0x14. With scaling on,
// a heard operator of a melodic voice requests 0, since scaling brings in the instrument's level.
// The modulator of an FM voice is not scaled and must request its own level, hence 0x000A. The
// rhythm voice requests 30 and is scaled by 30 again: 33 * 33 / 63 is about 17, so 46 is written.
TEST(VolumeOutput, ApplyInstrumentVolume) {
    const struct {
        const char* name;
        bool scaling;
        bool percussion;
        int ch;
        TInstrument instrument;
        std::vector<TRegWrite> writes;
        uint16_t fm_volume;
    } cases[] = {
        {"unscaled: the instrument's levels", false, false, 2, Levels(0x4A, 0x94, false),
         {{0x040, 0x0A}, {0x043, 0x14}}, 0x140A},
        {"scaled additive voice requests full volume", true, false, 2, Levels(10, 20, true),
         {{0x040, 10}, {0x043, 20}}, 0x0000},
        {"scaled FM voice keeps the modulator's level", true, false, 2, Levels(10, 20, false),
         {{0x040, 10}, {0x043, 20}}, 0x000A},
        // The level is requested and then scaled by itself again.
        {"scaled rhythm voice", true, true, 17, Levels(30, 0, false), {{0x054, 46}, {0x13F, 0}},
         0x001E},
    };
    for (const auto& c : cases) {
        TOplRecorder rec;
        auto p = a2test::NewPlayer(rec);
        a2test::SetInstrument(*p, 4, c.instrument);
        if (c.percussion) {
            p->percussion_mode = 1;
            p->InstallPercussionSet();
        }
        p->volume_scaling = c.scaling;
        p->channels[c.ch].channel_instrument = 4;
        p->ApplyInstrumentVolume(c.ch);
        EXPECT_THAT(rec.writes(), ElementsAreArray(c.writes)) << c.name;
        EXPECT_EQ(p->channels[c.ch].fm_volume, c.fm_volume) << c.name;
    }
}

TEST(VolumeOutput, RefreshRewritesTheChannelsStillSounding) {
    TOplRecorder rec;
    auto p = a2test::NewPlayer(rec);
    a2test::SetInstrument(*p, 1, Levels(0, 0, false));
    a2test::SetInstrument(*p, 2, Levels(0, 0, true));
    p->channels[1].channel_instrument = 1;  // FM: the carrier alone
    p->channels[2].channel_instrument = 2;  // additive: both
    p->channels[3].channel_instrument = 2;  // silent: skipped
    p->SetVolume(10, 20, 1);
    p->SetVolume(10, 20, 2);
    // Global volume 0 gives channel 3 output levels of 0, which is what makes it count as silent.
    // Its stored request is the same as that of the other two channels.
    p->global_volume = 0;
    p->SetVolume(10, 20, 3);
    p->global_volume = 32;
    // Drops the writes of the three SetVolume calls, so that only the refresh is compared.
    rec.Clear();
    p->RefreshVolumes();
    // The stored requests 10 and 20 are scaled anew by 32: 53 * 32 / 63 is about 27 and gives 36,
    // 43 * 32 / 63 is about 22 and gives 41. The modulator of channel 1 does not depend on the
    // global volume and gets no write.
    EXPECT_THAT(rec.writes(),
                ElementsAreArray<TRegWrite>({{0x04B, 41}, {0x040, 36}, {0x043, 41}}));
}

}  // namespace
}  // namespace a2
