// The tick driver: row timing, pattern lengths, the order list with its jump
// markers, row breaks, position jumps, pattern loops, pattern delays and the
// restart rule, on songs built with the module builder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "A2replay/effects/effect_codes.h"
#include "tests/support/player_helpers.h"
#include "tools/modbuilder/song_builder.h"

namespace a2 {
namespace {

using a2test::TOplRecorder;
using a2test::TPlayedRow;
using modbuilder::Jump;
using modbuilder::SongBuilder;
using ::testing::ElementsAreArray;

using TPosition = std::pair<int, int>;  // (order, row)
using TPositions = std::vector<TPosition>;

// A song of `orders` positions, pattern p at position p, one row tick per call.
SongBuilder PlainSong(int orders, int pattern_length) {
    SongBuilder b;
    // Speed 1 turns each tick into a row, so a test counts rows and ticks alike unless it sets
    // another speed. PatternLength applies to the whole song, which lets later tests place
    // patterns outside the range given here.
    b.Speed(1).PatternLength(static_cast<uint16_t>(pattern_length)).Tracks(1);
    // Position and pattern numbers agree until a test overrides an entry with a later OrderAt, as
    // the jump marker tests do.
    for (int pos = 0; pos < orders; ++pos) b.OrderAt(pos, static_cast<uint8_t>(pos));
    return b;
}

// Both ends are included: Rows(0, 4, 8) gives the five rows 4 to 8 of position 0.
TPositions Rows(int order, int first, int last) {
    TPositions rows;
    for (int r = first; r <= last; ++r) rows.emplace_back(order, r);
    return rows;
}

// Repeated stretches are simply listed again, so a loop played twice appears as two equal parts in
// playing order.
TPositions Join(std::initializer_list<TPositions> parts) {
    TPositions all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The recorder is declared before the player and so outlives it, because members are destroyed in
// reverse order. Tests call Start once per case, and each call replaces the player, so no row,
// tempo or loop state carries over from the case before.
class Sequencer : public ::testing::Test {
protected:
    // Starts the song; the player must come out playing.
    void Start(const SongBuilder& b) {
        // The recorder is shared by the cases of a loop; clearing it keeps writes of the previous
        // song out of checks such as rec.Last.
        rec.Clear();
        player = a2test::NewPlayer(rec);
        // A failed ASSERT returns from Start only; the test that called it goes on.
        ASSERT_EQ(a2test::StartSong(*player, b.Build()), 0);
        ASSERT_EQ(player->play_status, 0);
    }
    TPositions Play(int rows) { return a2test::PlayedPositions(*player, rows); }

    TOplRecorder rec;
    std::unique_ptr<TPlayer> player;
};

// A row tick is recognised from outside by tick_counter: the call that plays a row leaves it
// unchanged, while the waiting calls move it. The first row comes after a full wait, so speed 6
// plays on calls 6 and 12, not on call 1. Speed 0 behaves as speed 1.
TEST_F(Sequencer, RowsComeEverySpeedTicks) {
    const struct {
        uint8_t speed;
        std::vector<int> row_ticks;  // of the first 12 calls
    } cases[] = {
        {6, {6, 12}},
        {3, {3, 6, 9, 12}},
        {1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const auto& c : cases) {
        SongBuilder b = PlainSong(2, 64);
        b.Speed(c.speed);
        Start(b);
        std::vector<int> row_ticks;
        for (int call = 1; call <= 12; ++call) {
            const int32_t before = player->tick_counter;
            player->PlayerTick();
            if (player->tick_counter == before) row_ticks.push_back(call);
            // This counter runs with the calls and not with the rows: it goes 1, 2, 3, 0 at every
            // speed in the table.
            EXPECT_EQ(player->tick4_counter, call % 4) << "speed " << int(c.speed) << ", call " << call;
        }
        EXPECT_THAT(row_ticks, ElementsAreArray(c.row_ticks)) << "speed " << int(c.speed);
        if (c.speed <= 1) {
            EXPECT_EQ(player->tick_counter, 0);
        }
        // current_row names the row to play next. At speed 3 the twelve calls play rows 0 to 3 and
        // leave it at 4. With 64 rows in the pattern it cannot wrap here.
        EXPECT_EQ(player->current_row, c.row_ticks.size()) << "speed " << int(c.speed);
    }
}

// The expected lists run on into position 2, so a pattern that is one row too long or too short
// shifts the tail and fails. Length 64 gives 64 + 64 + 1 = 129 rows.
TEST_F(Sequencer, PatternLengthDecidesTheRowsPlayed) {
    const struct {
        int pattern_length;
        TPositions rows;
    } cases[] = {
        {0, {{0, 0}, {1, 0}, {2, 0}}},  // 0 counts as 1
        {1, {{0, 0}, {1, 0}, {2, 0}}},
        {64, Join({Rows(0, 0, 63), Rows(1, 0, 63), {{2, 0}}})},
        {256, Join({Rows(0, 0, 255), Rows(1, 0, 255), {{2, 0}}})},
        {300, Join({Rows(0, 0, 255), Rows(1, 0, 255), {{2, 0}}})},  // a pattern holds 256 rows
    };
    for (const auto& c : cases) {
        Start(PlainSong(3, c.pattern_length));
        EXPECT_THAT(Play(static_cast<int>(c.rows.size())), ElementsAreArray(c.rows)) << c.pattern_length;
    }
}

// Position 127 holds a playable pattern here, yet running on from 126 goes to 0. The expected list
// has 127 + 2 = 129 entries, the last two showing that the song carries on normally after the
// wrap.
TEST_F(Sequencer, OrderListWrapsAfterPosition126) {
    Start(PlainSong(128, 1));
    TPositions expected;
    for (int pos = 0; pos <= 126; ++pos) expected.emplace_back(pos, 0);
    expected.insert(expected.end(), {{0, 0}, {1, 0}});
    EXPECT_THAT(Play(static_cast<int>(expected.size())), ElementsAreArray(expected));
}

// With patterns of one row, the played rows spell out the order of positions. A marker takes no
// row of its own: the position reported is the one it leads to. In the chain case, position 1 is
// followed by 2, which sends the song to 4, which sends it back to 1, so position 1 repeats.
TEST_F(Sequencer, JumpMarkers) {
    const struct {
        const char* name;
        std::vector<std::pair<int, uint8_t>> order;  // (position, entry) over PlainSong(6, 1)
        TPositions rows;
    } cases[] = {
        {"a marker sends the song back", {{5, Jump(2)}},
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {2, 0}, {3, 0}, {4, 0}, {2, 0}}},
        {"chains of markers are followed", {{2, Jump(4)}, {4, Jump(1)}}, {{0, 0}, {1, 0}, {1, 0}, {1, 0}}},
        {"a marker leads to position 127, which wraps to 0", {{1, Jump(127)}, {127, 7}},
         {{0, 0}, {127, 0}, {0, 0}, {127, 0}}},
    };
    for (const auto& c : cases) {
        SongBuilder b = PlainSong(6, 1);
        // These entries replace those of PlainSong or add positions beyond its six, such as 127.
        for (const auto& [pos, entry] : c.order) b.OrderAt(pos, entry);
        Start(b);
        EXPECT_THAT(Play(static_cast<int>(c.rows.size())), ElementsAreArray(c.rows)) << c.name;
    }
}

TEST_F(Sequencer, StartGoesToTheFirstPlayablePosition) {
    SongBuilder b = PlainSong(6, 1);
    // Position 5 holds pattern 3, so the checks can tell the position from the pattern. They run
    // before the first tick: the marker is resolved while the song starts.
    b.OrderAt(0, Jump(5)).OrderAt(5, 3);
    Start(b);
    EXPECT_EQ(player->current_order, 5);
    EXPECT_EQ(player->current_pattern, 3);
    EXPECT_EQ(player->current_row, 0);
}

TEST_F(Sequencer, EndlessChainsStopThePlayer) {
    // At the start: 0 -> 1 -> 0 -> ...
    SongBuilder b = PlainSong(2, 1);
    b.OrderAt(0, Jump(1)).OrderAt(1, Jump(0));
    // The fixture's Start would fail here, since it demands play_status 0. StartSong still returns
    // 0 for this song; the endless chain shows only in play_status 2.
    player = a2test::NewPlayer(rec);
    EXPECT_EQ(a2test::StartSong(*player, b.Build()), 0);
    EXPECT_EQ(player->play_status, 2);
    EXPECT_EQ(player->current_order, 0);

    // Within the song: after position 0 comes 1 -> 2 -> 1 -> ...
    b = PlainSong(3, 4);
    b.OrderAt(1, Jump(2)).OrderAt(2, Jump(1));
    Start(b);
    // The fourth call plays row 3, the last of position 0, and already looks for the next
    // position. It meets the endless chain there, so the player stops within this call and goes
    // back to position 0, row 0.
    for (int call = 1; call <= 4; ++call) player->PlayerTick();
    EXPECT_EQ(player->play_status, 2);
    EXPECT_EQ(player->current_order, 0);
    EXPECT_EQ(player->current_row, 0);
    EXPECT_EQ(rec.Last(0x105), 0);  // the stop silenced the chip
    // A later tick plays position 0 again.
    EXPECT_THAT(a2test::TraceRows(*player, 1), ElementsAreArray<TPlayedRow>({{1, 0, 0}}));
}

// An event ends with effect and parameter of column 1, then those of column 2. A break to 0x40 in
// a pattern of 32 rows is held to row 31 in column 1, but plays row 64 from column 2. A break
// counts from the position being played: after a jump to 3 in the same row it still leads to
// position 1, not 4.
TEST_F(Sequencer, RowBreaksAndPositionJumps) {
    const struct {
        const char* name;
        int pattern_length;
        std::vector<std::pair<int, TPatternEvent>> cells;  // (track, event) of pattern 0, row 1
        TPositions rows;
    } cases[] = {
        {"row break in column 1 stays inside the pattern", 32, {{1, {0, 0, efPatternBreak, 0x40, 0, 0}}},
         {{0, 0}, {0, 1}, {1, 31}, {2, 0}}},
        {"row break in column 2 may go past the pattern", 32, {{1, {0, 0, 0, 0, efPatternBreak, 0x40}}},
         {{0, 0}, {0, 1}, {1, 64}, {2, 0}}},
        {"position jump", 8, {{1, {0, 0, efPositionJump, 3, 0, 0}}}, {{0, 0}, {0, 1}, {3, 0}, {3, 1}}},
        {"position jump past 127 goes to position p - 128", 8, {{1, {0, 0, efPositionJump, 0x84, 0, 0}}},
         {{0, 0}, {0, 1}, {4, 0}}},
        {"the last request of the row wins", 8,
         {{2, {0, 0, efPatternBreak, 5, 0, 0}}, {5, {0, 0, efPositionJump, 3, 0, 0}}},
         {{0, 0}, {0, 1}, {3, 0}}},
        {"a row break after a jump in the same row", 8,
         {{1, {0, 0, efPositionJump, 3, efPatternBreak, 5}}}, {{0, 0}, {0, 1}, {1, 5}}},
    };
    for (const auto& c : cases) {
        SongBuilder b = PlainSong(6, c.pattern_length);
        // PlainSong has one track; the cells below reach up to track 5.
        b.Tracks(5);
        for (const auto& [track, event] : c.cells) b.Cell(0, track, 1, event);
        Start(b);
        EXPECT_THAT(Play(static_cast<int>(c.rows.size())), ElementsAreArray(c.rows)) << c.name;
    }
}

TEST_F(Sequencer, RowBreakOnPosition126ContinuesAtPosition0) {
    SongBuilder b = PlainSong(128, 2);
    b.Cell(126, 1, 0, {0, 0, efPatternBreak, 1, 0, 0});
    Start(b);
    // Positions 0 to 125 play two rows each, which makes 252. The other two are row 0 of position
    // 126 and the row after the break, which keeps its target row 1 across the wrap.
    const TPositions played = Play(126 * 2 + 2);
    EXPECT_THAT(TPositions(played.end() - 3, played.end()), ElementsAreArray<TPosition>({{125, 1}, {126, 0}, {0, 1}}));
}

TEST_F(Sequencer, PatternLoops) {
    // Parameter 0xC0 marks the start row for its own track, and 0xCn with n above 0 sends the song
    // back n times, so 0xC3 plays the stretch four times in all. 0xDn counts in the same way but
    // can be used again once spent.
    constexpr uint8_t efX = efExtended;
    const struct {
        const char* name;
        std::vector<std::tuple<int, int, TPatternEvent>> cells;  // track, row, event of pattern 0
        TPositions rows;
    } cases[] = {
        {"rows 4 to 8 four times",
         {{1, 4, {0, 0, efX, 0xC0, 0, 0}}, {1, 8, {0, 0, efX, 0xC3, 0, 0}}},
         Join({Rows(0, 0, 8), Rows(0, 4, 8), Rows(0, 4, 8), Rows(0, 4, 8), Rows(0, 9, 11)})},
        {"a loop without its start row does nothing", {{1, 8, {0, 0, efX, 0xC3, 0, 0}}}, Rows(0, 0, 11)},
        {"track 3, start row 4, counter 2: three times in all",
         {{3, 4, {0, 0, efX, 0xC0, 0, 0}}, {3, 6, {0, 0, 0, 0, efX, 0xC2}}},
         Join({Rows(0, 0, 6), Rows(0, 4, 6), Rows(0, 4, 6), Rows(0, 7, 11)})},
        // Track 2 sends the song back over track 1's spent loop: 0xC repeats
        // nothing the second time, 0xD re-arms and repeats again.
        {"a spent loop stays spent in its order position",
         {{1, 2, {0, 0, efX, 0xC0, 0, 0}}, {1, 3, {0, 0, efX, 0xC1, 0, 0}}, {2, 0, {0, 0, efX, 0xC0, 0, 0}},
          {2, 5, {0, 0, efX, 0xC1, 0, 0}}},
         Join({Rows(0, 0, 3), Rows(0, 2, 5), Rows(0, 0, 11)})},
        {"a re-arming loop repeats inside an outer loop",
         {{1, 2, {0, 0, efX, 0xC0, 0, 0}}, {1, 3, {0, 0, efX, 0xD1, 0, 0}}, {2, 0, {0, 0, efX, 0xC0, 0, 0}},
          {2, 5, {0, 0, efX, 0xC1, 0, 0}}},
         Join({Rows(0, 0, 3), Rows(0, 2, 5), Rows(0, 0, 3), Rows(0, 2, 11)})},
        // A pattern break of a later track waits while track 2 counts repeats.
        {"no break while an earlier track loops",
         {{2, 0, {0, 0, efX, 0xC0, 0, 0}}, {2, 1, {0, 0, efX, 0xC3, 0, 0}},
          {4, 1, {0, 0, efPatternBreak, 0, 0, 0}}},
         Join({Rows(0, 0, 1), Rows(0, 0, 1), Rows(0, 0, 1), Rows(0, 0, 1), {{1, 0}}})},
    };
    for (const auto& c : cases) {
        // Twelve rows leave room after the loops, so lists ending at row 11 also show that play
        // continues normally. In the break case, position 1 follows row 1 directly and so can only
        // come from the break.
        SongBuilder b = PlainSong(2, 12);
        b.Tracks(4);
        for (const auto& [track, row, event] : c.cells) b.Cell(0, track, row, event);
        Start(b);
        EXPECT_THAT(Play(static_cast<int>(c.rows.size())), ElementsAreArray(c.rows)) << c.name;
    }
}

TEST_F(Sequencer, LoopTablesAreForgottenOnANewOrderPosition) {
    // The same pattern at positions 0 and 1: its loop runs again at position 1.
    SongBuilder b = PlainSong(2, 4);
    // Both positions now share pattern 0 and with it the loop cells. If the spent count survived
    // the change of position, position 1 would play rows 0, 1, 2, 3 without a repeat.
    b.OrderAt(1, 0);
    b.Cell(0, 1, 1, {0, 0, efExtended, 0xC0, 0, 0}).Cell(0, 1, 2, {0, 0, efExtended, 0xC1, 0, 0});
    Start(b);
    EXPECT_THAT(Play(12), ElementsAreArray<TPosition>({{0, 0}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 3},
                                                                 {1, 0}, {1, 1}, {1, 2}, {1, 1}, {1, 2}, {1, 3}}));
}

// For parameters 0x00 to 0x03, d is the low digit in ticks. With high digit 1, d is the low digit
// times the speed: 0x12 at speed 6 waits 2 * 6 = 12 ticks more, 18 in all. A d of 0 still adds one
// tick, as 0x10 at speed 3 shows with 3 + 1 = 4.
TEST_F(Sequencer, PatternDelayHoldsTheRow) {
    const struct {
        uint8_t speed, param;
        int delayed_row_ticks;  // max(speed, 1) + max(d, 1)
    } cases[] = {
        {6, 0x00, 7}, {6, 0x01, 7}, {6, 0x03, 9}, {6, 0x12, 18}, {1, 0x02, 3}, {0, 0x02, 3}, {3, 0x10, 4},
    };
    for (const auto& c : cases) {
        SongBuilder b = PlainSong(2, 8);
        b.Speed(c.speed).Cell(0, 1, 1, {0, 0, efExtended2, c.param, 0, 0});
        Start(b);
        const std::vector<TPlayedRow> rows = a2test::TraceRows(*player, 60);
        // The checks below index up to rows[3]. In the slowest case, speed 6 with 0x12, the first
        // four rows come at ticks 6, 12, 30 and 36.
        ASSERT_GE(rows.size(), 4u);
        const int step = std::max<int>(c.speed, 1);
        EXPECT_EQ(rows[1].tick - rows[0].tick, step) << int(c.speed) << "/" << std::hex << int(c.param);
        EXPECT_EQ(rows[1].row, 1);
        EXPECT_EQ(rows[2].tick - rows[1].tick, c.delayed_row_ticks) << int(c.speed) << "/" << std::hex << int(c.param);
        EXPECT_EQ(rows[2].row, 2);
        // The delay belongs to its row alone; the next gap is back to the plain speed.
        EXPECT_EQ(rows[3].tick - rows[2].tick, step);
    }
}

TEST_F(Sequencer, RestartRuleResetsTempoAndSpeedWhenTheSongWraps) {
    for (bool restart : {true, false}) {
        SongBuilder b = PlainSong(2, 2);
        b.Tempo(50).Speed(3).Flag(modbuilder::kTempoOnRestart, restart);
        // The effects sit at position 1, and nothing at position 0 sets tempo or speed. What is
        // read after the wrap therefore comes from the restart rule or from these effects, not
        // from a replayed row.
        b.Cell(1, 1, 0, {0, 0, efSetTempo, 100, efSetSpeed, 2});
        Start(b);
        EXPECT_EQ(player->song_tempo_on_restart, restart);
        Play(3);  // (0,0), (0,1), (1,0): the effects act
        EXPECT_EQ(player->tempo, 100);
        EXPECT_EQ(player->speed, 2);
        // The rule acts as the position wraps, in the tick that plays (1,1), so the values are
        // already reset before row (0,0) plays again.
        Play(1);  // (1,1): the position wraps to (0,0)
        ASSERT_EQ(player->current_order, 0);
        ASSERT_EQ(player->current_row, 0);
        EXPECT_EQ(player->tempo, restart ? 50 : 100) << restart;
        EXPECT_EQ(player->speed, restart ? 3 : 2) << restart;
    }
}

}  // namespace
}  // namespace a2
