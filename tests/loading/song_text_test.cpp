/*
 * Checks the two ways of writing a song by hand against each other: the text form read by
 * ParseSongText and the chained calls of SongBuilder. One song that uses many kinds of section is
 * written in both forms and must give identical bytes. Faulty texts must be refused with the line
 * of the mistake. The remaining tests cover the builder's own rules for note names, track copies,
 * pattern counts and ranges.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "A2replay/song/song_lookups.h"
#include "tools/modbuilder/song_builder.h"
#include "tools/modbuilder/song_text.h"

namespace {

using namespace modbuilder;

// LOADING_TEST_SONGS is a directory set by the build. A file that can't be opened gives an empty
// string, so the caller checks for that first.
std::string ReadSong(const std::string& name)
{
    std::ifstream in(std::string(LOADING_TEST_SONGS) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Compares the whole object bytewise, padding included, so both sides must have started from
// equally cleared memory.
template <typename T>
bool SameBytes(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(SongText, EverySectionMeansWhatTheBuilderCallsMean)
{
    const std::string text = ReadSong("all_sections.txt");
    ASSERT_FALSE(text.empty());
    const SongBuilder parsed = ParseSongText(text, "all_sections.txt");

    // The order of the calls matters. CopyTracks takes tracks 2 and 3 of pattern 0 into pattern 1
    // as they are at that moment, so it has to follow the cells of pattern 0 and precede the row
    // of pattern 1 that is written on top.
    SongBuilder e;
    e.Tempo(70).Speed(3).PatternLength(16).Tracks(4).MacroSpeedup(2).FourOpFlags(3)
        .Flags(kPercussionMode | kTremoloDepth).Lock(3, LockFlags(kPanRight, 1, true)).Lock(4, 0x21)
        .PatternCount(9).Order({0, 1, 8, Jump(1)})
        .Instrument(1, {.mod_reg20 = 0x01, .car_reg20 = 0x01, .mod_reg40 = 0x10, .car_reg40 = 0x00,
                        .mod_reg60 = 0xF2, .car_reg60 = 0xF2, .mod_reg80 = 0x54, .car_reg80 = 0x54,
                        .mod_rege0 = 0x00, .car_rege0 = 0x00, .reg_c0 = 0x06, .panning = 1,
                        .fine_tune = -2, .reserved = 0})
        .DisableColumns(1, {5, 17})
        .Instrument(2, {0x01, 0x01, 0x10, 0x00, 0xF2, 0xF2, 0x54, 0x54, 0x00, 0x00, 0x06, 0x02, 0x05, 0x0A})
        .FmMacro(1, {.loop_start = 2, .loop_length = 1, .keyoff_pos = 2, .arpeggio_table = 1, .vibrato_table = 2,
                     .rows = {{0x01, 0x01, 0x3F, 0x3F, 0xF2, 0xF2, 0x54, 0x54, 0x00, 0x00, 0x06, {0x00, 0x00}, 0, 4},
                              {0x01, 0x01, 0x30, 0x30, 0xF2, 0xF2, 0x54, 0x54, 0x00, 0x00, 0x86, {0xFD, 0xFF}, 1, 2}}})
        .Arpeggio(1, {.speed = 2, .loop_start = 1, .loop_length = 3,
                      .steps = {0, 4, 7, static_cast<uint8_t>(0x80 + Note("C-5")), 0xFF}})
        .Vibrato(2, {.speed = 1, .delay = 4, .loop_start = 1, .loop_length = 8, .keyoff_pos = 9,
                     .steps = {0, 2, 4, 2, 0, -2, -4, -2}})
        .Row(0, 0, {{Note("C-4"), 0x01, 0x0A, 0x10}, {Note("E-4"), 0x02}})
        .Row(0, 2, {{kKeyOff}, {kKeyOff}})
        .Cell(0, 1, 8, {Note("C-5"), 0x01})
        .Cell(0, 1, 9, {0x91, 0x01, 0, 0, 0x0F, 0x03})
        .Cell(0, 3, 0, {Note("G#4"), 0x02})
        .CopyTracks(0, 1, 2, 3)
        .Row(1, 2, {{Note("D-4")}, {}})
        .Row(8, 15, {{Note("B-7"), 0x02, 0x00, 0x00, 0x12, 0x34}, {Note("C-8")}});

    // Comparing whole structures also catches a section that sets something beyond what the
    // builder calls set.
    EXPECT_TRUE(SameBytes(parsed.song(), e.song()));
    EXPECT_TRUE(SameBytes(parsed.patterns(), e.patterns()));
    EXPECT_EQ(parsed.pattern_count(), 9);
}

TEST(SongText, MistakesNameTheirLine)
{
    struct Case {
        const char* text;
        int line;
    };
    const Case cases[] = {
        {"tempo 50\nfoo 3\n", 2},
        {"tempo 256\n", 1},
        {"  C-4 01\n", 1},  // a row outside a pattern
        {"flags loud\n", 1},
        {"lock 21 0\n", 1},
        {"order 128\n", 1},
        {"order >128\n", 1},
        {"instrument 0\n", 1},
        {"instrument 1\n  mod20=1FF\n", 2},
        {"instrument 1\n  volume=3\n", 2},
        {"fm_macro 1\n  01 02\n", 2},
        {"arpeggio 1 delay 3\n", 1},
        {"vibrato 1\n  0 128\n", 2},
        {"pattern 0\n  H-4 01\n", 2},
        {"pattern 0\n  E#4\n", 2},
        {"pattern 0\n  C-4 01 0A1\n", 2},
        {"pattern 0\n  C-4 01 .... .... 00\n", 2},
        {"pattern 0\n256: C-4\n", 2},
        {"pattern 128\n", 1},
        {"pattern 0 track 21\n", 1},
        {"pattern 0\n; comment\n C-4 | | | | | | | | | | | | | | | | | | | | C-4\n", 3},
        {"pattern 0\n  copy\n", 2},
        {"pattern 0\n  copy 128\n", 2},
        {"pattern 0\n  copy 1 tracks 5-3\n", 2},
        {"pattern 0\n  copy 1 tracks 21\n", 2},
        {"pattern 0\n  copy 1 rows 2\n", 2},
    };
    for (const Case& c : cases) {
        try {
            ParseSongText(c.text, "t.txt");
            // Reached only if the parser accepted the text. An exception of another type isn't
            // caught here and fails the test by itself.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const SongTextError& error) {
            EXPECT_EQ(error.line(), c.line) << c.text << " -> " << error.what();
            // Calling rfind with start position 0 can match only at the front, so this asks that
            // the message begin with a prefix such as "t.txt:2: ".
            EXPECT_EQ(std::string(error.what()).rfind("t.txt:" + std::to_string(c.line) + ": ", 0), 0u);
        }
    }
}

TEST(SongBuilder, NoteNames)
{
    struct Case {
        const char* name;
        int note;
    };
    // The number is octave * 12 + semitone + 1, so C#4 is 48 + 1 + 1 = 50. C-8 is the top note at
    // 97, and 0 stays free for no note.
    const Case cases[] = {{"C-0", 1}, {"c#0", 2}, {"B-0", 12}, {"C-1", 13}, {"C#4", 50}, {"B-7", 96}, {"C-8", 97}};
    for (const Case& c : cases)
        EXPECT_EQ(Note(c.name), c.note) << c.name;
    // C#8 lies just above the top note, B#3 has no such sharp, and the others have a wrong letter,
    // octave or separator.
    for (const char* bad : {"C#8", "H-4", "C-9", "B#3", "C4", "C--4", "C_4"})
        EXPECT_THROW(Note(bad), std::invalid_argument) << bad;
}

TEST(SongBuilder, CopyTracksTakesEveryRowOfTheNamedTracksOnly)
{
    SongBuilder b;
    // Each cell holds its own track and row, so a copy from the wrong place can't pass for the
    // right one.
    for (int track : {1, 2, 3, 20})
        for (int row : {0, 17, 255})
            b.Cell(4, track, row, {static_cast<uint8_t>(track), static_cast<uint8_t>(row)});
    // Pattern 7 gets a note in a track that must survive and one in a track that the copy must
    // overwrite.
    b.Cell(7, 1, 17, {Note("C-4")}).Cell(7, 2, 17, {Note("D-4")});
    b.CopyTracks(4, 7, 2, 3);
    for (int row : {0, 17, 255}) {
        SCOPED_TRACE(row);
        for (int track : {2, 3})
            EXPECT_TRUE(SameBytes(a2::PatternCell(b.patterns(), 7, track, static_cast<uint8_t>(row)),
                                  a2::PatternCell(b.patterns(), 4, track, static_cast<uint8_t>(row))));
        EXPECT_EQ(a2::PatternCell(b.patterns(), 7, 20, static_cast<uint8_t>(row)).note, 0);
    }
    EXPECT_EQ(a2::PatternCell(b.patterns(), 7, 1, 17).note, Note("C-4")) << "track 1 was not copied";
    // Without a track range the call copies the whole pattern, so track 20 arrives now, with its
    // track number as the note.
    b.CopyTracks(4, 7);
    EXPECT_EQ(a2::PatternCell(b.patterns(), 7, 20, 255).note, 20);
    // A range whose first track is above its last is refused.
    EXPECT_THROW(b.CopyTracks(4, 7, 3, 2), std::out_of_range);
}

TEST(SongBuilder, PatternCountFollowsTheSong)
{
    EXPECT_EQ(SongBuilder().pattern_count(), 0);
    // The count is the highest pattern used plus 1. The order list names patterns 0 and 3, which
    // gives 4; the jump entry is not a pattern and doesn't count.
    EXPECT_EQ(SongBuilder().Order({0, 3, Jump(0)}).pattern_count(), 4);
    // A cell counts even when it holds only an effect, and here pattern 10 outweighs the order
    // list.
    EXPECT_EQ(SongBuilder().Order({0}).Cell(10, 1, 0, {0, 0, 0x0F, 1}).pattern_count(), 11);
    EXPECT_EQ(SongBuilder().Cell(127, 20, 255, {1}).pattern_count(), 128);
    // A count set by hand wins over the 128 that the cell in pattern 127 would give.
    EXPECT_EQ(SongBuilder().Cell(127, 20, 255, {1}).PatternCount(8).pattern_count(), 8);
    EXPECT_THROW(SongBuilder().Cell(128, 1, 0, {1}), std::out_of_range);
    EXPECT_THROW(SongBuilder().Cell(0, 21, 0, {1}), std::out_of_range);
    EXPECT_THROW(SongBuilder().Instrument(256, {}), std::out_of_range);
}

}  // namespace
