/*
 * Builds song images in memory, hands them to TPlayer::ParseModule and compares what the player
 * then holds with the SongBuilder the image came from. Undamaged images come first: tables,
 * patterns, flags and header fields must survive the trip. Then SongB's image is damaged and
 * parsed into a player that already holds SongA, whose tempo, instrument and note tell whether the
 * old song was kept, replaced or followed by a full load. LoadStatus carries the verdict, 0 for a
 * load and -1 for a failure, and the song contents are checked along with it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "A2replay/loading/a2t_format.h"
#include "A2replay/song/player.h"
#include "A2replay/song/song_lookups.h"
#include "tools/modbuilder/a2t_writer.h"
#include "tools/modbuilder/pack.h"
#include "tools/modbuilder/song_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace modbuilder;

// Returns the player whatever the parse led to, so a caller has to look at LoadStatus before it
// relies on the song.
std::unique_ptr<a2::TPlayer> Load(const Bytes& image)
{
    auto player = std::make_unique<a2::TPlayer>();
    player->ParseModule(image.data(), static_cast<uint32_t>(image.size()));
    return player;
}

// T is deduced from a reference, so an array argument keeps its full type and sizeof covers the
// whole table, not a pointer. The comparison is bytewise and includes any padding, which suits
// plain records only.
template <typename T>
bool SameBytes(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Compares with a value-initialised pattern, so one nonzero byte in any cell of pattern p makes it
// false. p counts from 0.
bool PatternEmpty(const a2::TPatternData& patterns, int p)
{
    const a2::TPattern empty{};
    return SameBytes(patterns.patterns[p], empty);
}

// A song with every table, the order list and all 128 patterns filled from `seed`.
SongBuilder VariedSong(uint32_t seed)
{
    // A fixed seed makes the run repeatable. The tests compare the player with this same builder
    // and not with stored numbers, so the drawn values themselves don't matter.
    std::mt19937 rng(seed);
    auto byte = [&] { return static_cast<uint8_t>(rng()); };
    SongBuilder b;
    // The pattern length is 1 to 256 and thus needs more than a byte: 1 + 255 gives 256.
    b.Tempo(byte()).Speed(byte()).PatternLength(static_cast<uint16_t>(1 + rng() % 256)).Tracks(byte())
        .MacroSpeedup(static_cast<uint16_t>(rng())).FourOpFlags(byte()).Flags(byte());
    for (int t = 1; t <= 20; ++t)
        b.Lock(t, byte());
    a2::TSongData& song = b.song();
    // n is 0 to 254, a zero-based index into the 255 instrument slots. The same n may be drawn
    // twice, and the later bytes then overwrite the earlier ones.
    for (int i = 0; i < 40; ++i) {
        const int n = static_cast<int>(rng() % 255);
        for (std::size_t k = 0; k < sizeof(a2::TInstrument); ++k)
            reinterpret_cast<uint8_t*>(&song.instruments[n])[k] = byte();
        auto* macro = reinterpret_cast<uint8_t*>(&song.fm_macro_tables[n]);
        // The limit is drawn anew for each check, so at least 6 bytes are filled and at most 6 +
        // 15 * 39 = 591, and the rest of the table keeps its zeros.
        for (std::size_t k = 0; k < 6 + 15 * (rng() % 40); ++k)
            macro[k] = byte();
        auto* table = reinterpret_cast<uint8_t*>(&song.arpvib_tables[n]);
        // Steps of 1 to 8 bytes leave zeros between the random bytes, so the packer meets mixed
        // data instead of pure noise.
        for (std::size_t k = 0; k < sizeof(a2::TArpVibTable); k += 1 + rng() % 8)
            table[k] = byte();
        song.disabled_fm_columns[n][rng() % 28] = 1;
    }
    for (uint8_t& entry : song.order_list)
        entry = byte();
    // Patterns beyond a case's pattern count are filled as well. Without data there, a chunk that
    // was unpacked by mistake would look the same as one that was skipped.
    for (int p = 0; p < a2::kMaxPatterns; ++p)
        for (int i = 0; i < 60; ++i)
            b.Cell(p, static_cast<int>(1 + rng() % 20), static_cast<int>(rng() % 256),
                   {byte(), byte(), byte(), byte(), byte(), byte()});
    return b;
}

// `chunks` is the number of pattern chunks the loader should have unpacked. Patterns in those
// chunks must match the builder, and patterns after them must be empty even though the builder has
// data for them.
void ExpectSongEquals(const a2::TPlayer& player, const SongBuilder& b, int chunks)
{
    const a2::TSongData& got = player.song;
    const a2::TSongData& want = b.song();
    EXPECT_TRUE(SameBytes(got.instruments, want.instruments));
    EXPECT_TRUE(SameBytes(got.fm_macro_tables, want.fm_macro_tables));
    EXPECT_TRUE(SameBytes(got.arpvib_tables, want.arpvib_tables));
    EXPECT_TRUE(SameBytes(got.disabled_fm_columns, want.disabled_fm_columns));
    EXPECT_TRUE(SameBytes(got.order_list, want.order_list));
    EXPECT_TRUE(SameBytes(got.lock_flags, want.lock_flags));
    EXPECT_EQ(got.initial_tempo, want.initial_tempo);
    EXPECT_EQ(got.initial_speed, want.initial_speed);
    EXPECT_EQ(got.common_flags, want.common_flags);
    EXPECT_EQ(got.pattern_length, want.pattern_length);
    EXPECT_EQ(got.track_count, want.track_count);
    EXPECT_EQ(got.initial_macro_speedup, want.initial_macro_speedup);
    EXPECT_EQ(got.four_op_flags, want.four_op_flags);
    for (int p = 0; p < a2::kMaxPatterns; ++p) {
        // With 8 patterns to a chunk and chunks = 2, pattern 15 gives 15 / 8 = 1 and is compared,
        // while pattern 16 gives 2 and must be empty.
        if (p / a2::kPatternsPerChunk < chunks)
            EXPECT_TRUE(SameBytes(player.pattern_data->patterns[p], b.patterns().patterns[p])) << "pattern " << p;
        else
            EXPECT_TRUE(PatternEmpty(*player.pattern_data, p)) << "pattern " << p;
    }
}

// Parses two images for each pattern count: one that stores all the chunks and one as WriteA2t
// makes it. Both must give the same song, so the pattern count decides what is unpacked, not the
// presence of a chunk.
TEST(ParseModule, RoundTripsAndUnpacksChunksByPatternCount)
{
    const SongBuilder b = VariedSong(1);
    // Every chunk is stored, so that chunks the loader must skip would show if it took them.
    const BlockStreams all_chunks = PackSongBlocks(b.song(), b.patterns(), 255);
    struct Case {
        uint8_t pattern_count;
        int chunks;
    };
    // The chunk count is the pattern count divided by 8 and rounded up, held between 1 and 16: 0
    // still unpacks one chunk, 9 needs two, 121 needs 16, and 255 stays at 16 because 16 * 8 = 128
    // is all of pattern memory.
    const Case cases[] = {{0, 1}, {8, 1}, {9, 2}, {120, 15}, {121, 16}, {255, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern count " << int{c.pattern_count});
        auto all = Load(AssembleA2t(b.song(), c.pattern_count, all_chunks));
        ASSERT_EQ(all->LoadStatus, 0);
        ExpectSongEquals(*all, b, c.chunks);

        // As the writer stores it: skipped chunks with length 0.
        auto written = Load(WriteA2t(b.song(), b.patterns(), c.pattern_count));
        ASSERT_EQ(written->LoadStatus, 0);
        ExpectSongEquals(*written, b, c.chunks);
    }
}

TEST(ParseModule, SetsTempoSpeedAndSongFlags)
{
    // Each pass sets a single flag bit and its own tempo and speed, so a value left at a default
    // or taken from the wrong field shows up.
    for (int bit = 0; bit < 8; ++bit) {
        SongBuilder b;
        b.Tempo(static_cast<uint8_t>(20 + bit)).Speed(static_cast<uint8_t>(1 + bit)).Flags(static_cast<uint8_t>(1 << bit));
        auto player = Load(b.Build());
        ASSERT_EQ(player->LoadStatus, 0);
        EXPECT_EQ(player->tempo, 20 + bit);
        EXPECT_EQ(player->speed, 1 + bit);
        // The array is in bit order: entry i is the player field that bit i of the common flags
        // must switch on.
        const uint8_t flags[8] = {player->song_tempo_on_restart, player->volume_lock_from_tracks,
                                  player->peak_lock_from_tracks, player->song_tremolo_depth,
                                  player->song_vibrato_depth,    player->pan_lock_from_tracks,
                                  player->percussion_mode,       player->volume_scaling};
        // The other seven fields must be 0, which catches two flags that were swapped or one bit
        // that sets two fields.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(flags[i], i == bit ? 1 : 0) << "common flags bit " << bit << ", flag " << i;
    }
}

TEST(ParseModule, ReadsTheHeaderLittleEndian)
{
    SongBuilder b;
    // The two bytes of each 16-bit value differ, so a swapped order is visible: 0x0100 would come
    // out as 0x0001 and 0x0203 as 0x0302.
    b.PatternLength(0x0100).MacroSpeedup(0x0203).Tracks(20).FourOpFlags(0x3F).Lock(1, 0x06).Lock(20, 0x31);
    auto player = Load(b.Build());
    ASSERT_EQ(player->LoadStatus, 0);
    EXPECT_EQ(player->song.pattern_length, 0x0100);
    EXPECT_EQ(player->song.initial_macro_speedup, 0x0203);
    EXPECT_EQ(player->song.track_count, 20);
    EXPECT_EQ(player->song.four_op_flags, 0x3F);
    // Lock numbers its tracks from 1 while lock_flags counts from 0, so track 1 is entry 0 and
    // track 20 is entry 19.
    EXPECT_EQ(player->song.lock_flags[0], 0x06);
    EXPECT_EQ(player->song.lock_flags[19], 0x31);
}

// ---- broken images ----

constexpr uint8_t kTempoA = 77;
// Differs from kTempoA so that initial_tempo alone tells whose header the player holds.
constexpr uint8_t kTempoB = 99;

// The song a player holds before a damaged image arrives. Instrument 1 and the note in pattern 0
// are its marks, since SongB leaves both places empty.
SongBuilder SongA()
{
    SongBuilder a;
    a.Tempo(kTempoA).Instrument(1, kSimpleInstrument).Order({0}).Cell(0, 1, 0, {Note("C-4"), 1});
    return a;
}

// Two pattern chunks (pattern count 9), every flag set, no instrument 1 and an empty pattern 0.
SongBuilder SongB()
{
    SongBuilder b;
    // Pattern 1 lies in chunk 0 and pattern 8 in chunk 1, so each chunk has a note of its own to
    // look for.
    b.Tempo(kTempoB).Speed(3).Flags(0xFF).Instrument(2, kSimpleInstrument).Order({1, 8})
        .Cell(1, 2, 5, {Note("E-4"), 2}).Cell(8, 3, 7, {Note("G-4"), 2}).PatternCount(9);
    return b;
}

// The stages at which a parse can end. A failed check before the song is touched gives kKept, a
// failure while blocks are being unpacked gives kReplaced, and kLoaded means nothing failed.
enum class Outcome { kLoaded, kKept, kReplaced };

// Looks at a few marks for each outcome instead of the whole song. It expects SongA to have been
// loaded before the image under test, which was made from SongB.
void ExpectOutcome(const a2::TPlayer& p, Outcome outcome)
{
    const a2::TSongData& s = p.song;
    switch (outcome) {
    case Outcome::kLoaded:
        EXPECT_EQ(p.LoadStatus, 0);
        EXPECT_EQ(p.tempo, kTempoB);
        EXPECT_EQ(p.percussion_mode, 1);
        EXPECT_EQ(a2::PatternCell(*p.pattern_data, 8, 3, 7).note, Note("G-4"));
        break;
    case Outcome::kKept:
        EXPECT_EQ(p.LoadStatus, -1);
        EXPECT_EQ(s.initial_tempo, kTempoA);
        EXPECT_TRUE(SameBytes(s.instruments[0], kSimpleInstrument));
        EXPECT_EQ(a2::PatternCell(*p.pattern_data, 0, 1, 0).note, Note("C-4"));
        break;
    case Outcome::kReplaced:
        // The default song with the new header and whatever unpacked before the failure.
        EXPECT_EQ(p.LoadStatus, -1);
        // The header is already the new one, yet percussion_mode stays 0 although the flags are
        // 0xFF: the player's own switches are set only by a load that succeeds.
        EXPECT_EQ(s.initial_tempo, kTempoB);
        EXPECT_EQ(s.common_flags, 0xFF);
        EXPECT_EQ(p.percussion_mode, 0);
        EXPECT_EQ(s.instruments[0].mod_reg20, 0);
        EXPECT_EQ(a2::PatternCell(*p.pattern_data, 0, 1, 0).note, 0);
        break;
    }
}


// Each case damages a fresh copy of one good image and parses it over SongA. Cases that call
// SealA2t give the changed image a matching checksum, so it is the named check that must decide
// and not the checksum.
TEST(ParseModule, BrokenImages)
{
    const SongBuilder b = SongB();
    const BlockStreams blocks = PackSongBlocks(b.song(), b.patterns(), 9);
    const Bytes good = AssembleA2t(b.song(), 9, blocks);
    // Gives the byte offset of the length field of block k. The fields are 4 bytes each, so that
    // of block 20 starts 80 bytes after the first.
    auto length_field = [](int k) { return a2::kA2tBlockLengthsOffset + 4 * static_cast<uint32_t>(k); };
    // Rebuilds the image from changed block streams instead of editing its bytes. The header then
    // agrees with the streams, and the fault is met only during unpacking.
    auto assemble = [&](const std::function<void(BlockStreams&)>& change) {
        BlockStreams changed = blocks;
        change(changed);
        return AssembleA2t(b.song(), 9, changed);
    };
    // The end of the first five blocks, which hold the song's tables, and so the place where the
    // pattern chunks begin. An image one byte shorter than this has to be refused before the old
    // song is touched.
    uint32_t song_blocks_end = a2::kA2tHeaderBytes;
    for (int k = 0; k < 5; ++k)
        song_blocks_end += static_cast<uint32_t>(blocks[k].size());

    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        Outcome outcome;
    };
    const Case cases[] = {
        {"unchanged", [](Bytes&) {}, Outcome::kLoaded},
        {"empty", [](Bytes& i) { i.clear(); }, Outcome::kKept},
        {"shorter than the header", [](Bytes& i) { i.resize(133); }, Outcome::kKept},
        {"ends inside the first five blocks",
         [&](Bytes& i) { i.resize(song_blocks_end - 1); SealA2t(i); }, Outcome::kKept},
        {"wrong magic", [](Bytes& i) { i[3] = 'T'; SealA2t(i); }, Outcome::kKept},
        {"version 10", [](Bytes& i) { i[19] = 10; SealA2t(i); }, Outcome::kKept},
        {"version 12", [](Bytes& i) { i[19] = 12; SealA2t(i); }, Outcome::kKept},
        {"checksum off by one bit", [](Bytes& i) { i[15] ^= 1; }, Outcome::kKept},
        {"a block byte changed", [](Bytes& i) { i[a2::kA2tHeaderBytes + 1] ^= 0x40; }, Outcome::kKept},
        {"garbage after the last block", [](Bytes& i) { i.push_back(0x55); }, Outcome::kKept},
        {"garbage after the last block, checksum over it",
         [](Bytes& i) { i.push_back(0x55); SealA2t(i); }, Outcome::kLoaded},
        {"low bytes of a skipped chunk's length changed",
         [&](Bytes& i) { i[length_field(20)] = 1; }, Outcome::kKept},
        {"high bytes of a skipped chunk's length changed (not checksummed)",
         [&](Bytes& i) { i[length_field(20) + 2] = 0x12; i[length_field(20) + 3] = 0x34; }, Outcome::kLoaded},
        {"high bytes of B1's length changed (not checksummed)",
         [&](Bytes& i) { i[length_field(1) + 2] = 0x01; }, Outcome::kKept},
        {"lengths whose sum wraps around 32 bits back to the true size",
         [&](Bytes& i) {
             // Adding 0x80000000 to two lengths adds 2^32 in total, which is 0 in 32-bit
             // arithmetic. The sum still looks right, so the lengths can't be checked by their
             // 32-bit sum alone.
             WriteLe32(i, length_field(0), ReadLe32(i, length_field(0)) + 0x80000000u);
             WriteLe32(i, length_field(1), ReadLe32(i, length_field(1)) + 0x80000000u);
         },
         Outcome::kKept},
        {"chunk 0 starts at the image end",
         [&](Bytes& i) { i = assemble([](BlockStreams& s) { s[5].clear(); s[6].clear(); }); }, Outcome::kReplaced},
        {"chunk 1 starts at the image end",
         [&](Bytes& i) { i = assemble([](BlockStreams& s) { s[6].clear(); }); }, Outcome::kReplaced},
        {"chunk 1 reads past the image end",
         [&](Bytes& i) { i = assemble([](BlockStreams& s) { s[6].pop_back(); }); }, Outcome::kReplaced},
        {"instruments overrun their place",
         [&](Bytes& i) {
             i = assemble([&](BlockStreams& s) {
                 // One byte more than the instrument table holds, the smallest overrun there can
                 // be.
                 Bytes instruments(sizeof(a2::TSongData::instruments) + 1, 0);
                 s[0] = PackBlock(instruments);
             });
         },
         Outcome::kReplaced},
        {"chunk 1 overruns its place",
         [&](Bytes& i) { i = assemble([](BlockStreams& s) { s[6] = PackBlock(Bytes(a2::kPatternChunkBytes + 6, 1)); }); },
         Outcome::kReplaced},
        {"order list copies from before its start",
         [&](Bytes& i) {
             i = assemble([](BlockStreams& s) {
                 // Only two bytes, 1 and 8, have been written when the pair asks to copy from 3
                 // back, which is one byte before the start of the output.
                 TokenWriter w(1);
                 w.Literal(8);
                 w.CodePair(3, 4);
                 w.End();
                 s[4] = w.Take();
             });
         },
         Outcome::kReplaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new player holding SongA for each case, so that no case sees what an earlier one left
        // behind.
        auto player = Load(SongA().Build());
        ASSERT_EQ(player->LoadStatus, 0);
        Bytes image = good;
        c.change(image);
        // The empty image is passed as a null pointer with size 0, so the size has to be checked
        // before the data is read.
        player->ParseModule(image.empty() ? nullptr : image.data(), static_cast<uint32_t>(image.size()));
        ExpectOutcome(*player, c.outcome);
    }
}

TEST(ParseModule, ReplacedSongKeepsWhatUnpackedBeforeTheFailure)
{
    const SongBuilder b = SongB();
    // Streams 0 to 4 are the song's tables and stream 5 + n is pattern chunk n, so stream 6 is
    // chunk 1.
    BlockStreams blocks = PackSongBlocks(b.song(), b.patterns(), 9);
    blocks[6].clear();  // chunk 1 is missing
    auto player = Load(SongA().Build());
    const Bytes image = AssembleA2t(b.song(), 9, blocks);
    player->ParseModule(image.data(), static_cast<uint32_t>(image.size()));
    EXPECT_EQ(player->LoadStatus, -1);
    EXPECT_TRUE(SameBytes(player->song.instruments[1], kSimpleInstrument));
    EXPECT_EQ(player->song.order_list[1], 8);
    EXPECT_EQ(a2::PatternCell(*player->pattern_data, 1, 2, 5).note, Note("E-4"));
    // The order list already names pattern 8, but its chunk never arrived, so the pattern has to
    // be empty and must not hold older data.
    EXPECT_TRUE(PatternEmpty(*player->pattern_data, 8));
}

// Flips bytes in the packed blocks and expects a plain success or failure from each parse. One
// player takes all 300 images in turn, so a load also has to cope with the state the one before it
// left.
TEST(ParseModule, DamagedBlocksFailCleanly)
{
    const SongBuilder b = SongB();
    const Bytes good = b.Build();
    auto player = std::make_unique<a2::TPlayer>();
    std::mt19937 rng(7);
    int loaded = 0;
    for (int i = 0; i < 300; ++i) {
        Bytes image = good;
        for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; --flips)
            image[a2::kA2tHeaderBytes + rng() % (image.size() - a2::kA2tHeaderBytes)] ^= static_cast<uint8_t>(1 + rng() % 255);
        // The checksum is renewed so that the damage gets past it and reaches the unpacking code.
        SealA2t(image);
        player->ParseModule(image.data(), static_cast<uint32_t>(image.size()));
        ASSERT_TRUE(player->LoadStatus == 0 || player->LoadStatus == -1) << player->LoadStatus;
        // Some damage still unpacks, for instance a changed literal, which alters only the data.
        // Such loads are counted, and the check below asks that at least one of the 300 images
        // fails.
        loaded += player->LoadStatus == 0;
    }
    EXPECT_LT(loaded, 300);  // most damage is caught
}

TEST(ParseModule, NoLoadWithoutPatternMemory)
{
    auto player = Load(SongA().Build());
    // The status is set by hand. ParseModule must see it on entry and return without touching the
    // status or the song.
    player->LoadStatus = -2;
    const Bytes image = SongB().Build();
    player->ParseModule(image.data(), static_cast<uint32_t>(image.size()));
    EXPECT_EQ(player->LoadStatus, -2);
    EXPECT_EQ(player->song.initial_tempo, kTempoA);
}

}  // namespace
