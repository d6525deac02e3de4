/*
 * Checks the small lookup functions against positions worked out by hand. Instruments, tables and
 * tracks are numbered from 1 while the arrays start at 0, so the tests use first and last entries,
 * where an error of one would show.
 */
#include <gtest/gtest.h>

#include <memory>

#include "A2replay/song/song_lookups.h"

namespace {

TEST(SongLookups, PatternCellsLieWhereTheFileLayoutPutsThem)
{
    auto patterns = std::make_unique<a2::TPatternData>();
    const auto* base = reinterpret_cast<const uint8_t*>(patterns.get());
    struct Case {
        uint8_t pattern;
        int track;
        uint8_t row;
        std::size_t byte;
    };
    // The offset is pattern * 30720 + (track - 1) * 1536 + row * 6, since a track is 256 rows of 6
    // bytes and a pattern 20 tracks. The fifth case gives 276480 + 3072 + 102 = 279654.
    const Case cases[] = {
        {0, 1, 0, 0},
        {0, 1, 1, 6},
        {0, 2, 0, 1536},
        {1, 1, 0, 30720},
        {9, 3, 17, 9 * 30720 + 2 * 1536 + 17 * 6},
        {127, 20, 255, 128 * 30720 - 6},  // the last cell of pattern memory
    };
    for (const Case& c : cases) {
        const auto* cell = reinterpret_cast<const uint8_t*>(&a2::PatternCell(*patterns, c.pattern, c.track, c.row));
        EXPECT_EQ(static_cast<std::size_t>(cell - base), c.byte)
            << int{c.pattern} << "/" << c.track << "/" << int{c.row};
    }
}

TEST(SongLookups, TablesAndSwitchesByNumber)
{
    // Values go in by zero-based index and are read back by number, so index 254 must answer to
    // number 255. Columns and order positions count from 0 on both sides.
    auto song = std::make_unique<a2::TSongData>();
    song->instruments[0].reserved = 0x11;
    song->instruments[254].fine_tune = -1;
    song->fm_macro_tables[254].keyoff_pos = 7;
    song->arpvib_tables[0].vibrato.delay = 3;
    song->disabled_fm_columns[4][27] = 1;
    song->order_list[127] = 0xFF;
    EXPECT_EQ(a2::InstrumentRecord(*song, 1).reserved, 0x11);
    EXPECT_EQ(a2::InstrumentRecord(*song, 255).fine_tune, -1);
    EXPECT_EQ(a2::FmMacroTable(*song, 255).keyoff_pos, 7);
    EXPECT_EQ(a2::ArpVibTable(*song, 1).vibrato.delay, 3);
    EXPECT_TRUE(a2::IsColumnDisabled(*song, 5, 27));
    EXPECT_FALSE(a2::IsColumnDisabled(*song, 5, 26));
    // Instrument 5 owns index 4. Asking for instrument 4 as well catches a lookup that forgets to
    // subtract 1.
    EXPECT_FALSE(a2::IsColumnDisabled(*song, 4, 27));
    EXPECT_EQ(a2::OrderEntry(*song, 127), 0xFF);
}

TEST(SongLookups, JumpMarkers)
{
    struct Case {
        uint8_t entry;
        bool marker;
        uint8_t target;
    };
    // An entry of 0x80 or more is a marker and its low seven bits are the target, so 0x85 jumps to
    // 5.
    const Case cases[] = {{0x00, false, 0}, {0x7F, false, 0}, {0x80, true, 0}, {0x85, true, 5}, {0xFF, true, 127}};
    for (const Case& c : cases) {
        EXPECT_EQ(a2::IsJumpMarker(c.entry), c.marker) << int{c.entry};
        if (c.marker) {
            EXPECT_EQ(a2::JumpMarkerTarget(c.entry), c.target) << int{c.entry};
        }
    }
}

}  // namespace
