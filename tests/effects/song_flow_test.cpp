// The extended codes that steer the song: pattern loops and pattern delays,
// from either effect column.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/player_helpers.h"
#include "tools/modbuilder/song_builder.h"

namespace a2test {
namespace {

using modbuilder::Event;
using modbuilder::SongBuilder;
using ::testing::ElementsAreArray;
using TPositions = std::vector<std::pair<int, int>>;

// Rows first..last of order position 0.
TPositions Rows(int first, int last) {
    TPositions rows;
    for (int r = first; r <= last; ++r) rows.emplace_back(0, r);
    return rows;
}

TPositions Join(std::initializer_list<TPositions> parts) {
    TPositions all;
    for (const TPositions& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// An event holding code and parameter p in the given column (0 or 1).
Event InColumn(int column, uint8_t code, uint8_t p) {
    return column == 0 ? Event{0, 0, code, p} : Event{0, 0, 0, 0, code, p};
}

// Track 1 loops rows 4 to 8 (0xC0 on row 4, 0xC3 or 0xD3 on row 8); track 2
// then sends the song back from row 10 to row 2 once, over track 1's loop.
TEST(SongFlow, PatternLoops) {
    const TPositions inner = Join({Rows(0, 8), Rows(4, 8), Rows(4, 8), Rows(4, 8), Rows(9, 10)});
    const struct {
        const char* name;
        uint8_t loop;
        TPositions rows;
    } cases[] = {
        {"0xC3 is spent when its row comes again", 0xC3, Join({inner, Rows(2, 10), Rows(11, 11), Rows(0, 0)})},
        {"0xD3 repeats again", 0xD3,
         Join({inner, Rows(2, 8), Rows(4, 8), Rows(4, 8), Rows(4, 8), Rows(9, 11), Rows(0, 0)})},
    };
    for (const auto& c : cases) {
        for (int column = 0; column < 2; ++column) {
            SongBuilder b;
            b.Speed(1).PatternLength(12).Tracks(2).Order({0});
            b.Cell(0, 1, 4, InColumn(column, 0x23, 0xC0)).Cell(0, 1, 8, InColumn(column, 0x23, c.loop));
            b.Cell(0, 2, 2, InColumn(1 - column, 0x23, 0xC0)).Cell(0, 2, 10, InColumn(1 - column, 0x23, 0xC1));
            TOplRecorder rec;
            auto player = NewPlayer(rec);
            ASSERT_EQ(StartSong(*player, b.Build()), 0);
            EXPECT_THAT(PlayedPositions(*player, static_cast<int>(c.rows.size())), ElementsAreArray(c.rows))
                << c.name << ", column " << column + 1;
        }
    }
}

// At speed 6 row 1 holds the delay; the delayed row lasts 6 ticks and the delay.
TEST(SongFlow, PatternDelays) {
    const struct {
        uint8_t p;
        int delayed_row_ticks;
    } cases[] = {{0x13, 6 + 18}, {0x03, 6 + 3}, {0x00, 6 + 1}};
    for (const auto& c : cases) {
        for (int column = 0; column < 2; ++column) {
            SongBuilder b;
            b.Speed(6).PatternLength(8).Tracks(1).Order({0}).Cell(0, 1, 1, InColumn(column, 0x24, c.p));
            TOplRecorder rec;
            auto player = NewPlayer(rec);
            ASSERT_EQ(StartSong(*player, b.Build()), 0);
            const std::vector<TPlayedRow> rows = TraceRows(*player, 60);
            ASSERT_GE(rows.size(), 3u);
            EXPECT_EQ(rows[2].tick - rows[1].tick, c.delayed_row_ticks)
                << std::hex << int(c.p) << ", column " << column + 1;
        }
    }
}

}  // namespace
}  // namespace a2test
