// SongBuilder: describe a small song in C++ and get its A2T module image.
//
//   using namespace modbuilder;
//   SongBuilder b;                                   // an empty song, see below
//   b.Tempo(70).Speed(3).PatternLength(16).Tracks(2)
//    .Flag(kPercussionMode)
//    .Lock(3, LockFlags(kPanRight, 1))
//    .Instrument(1, kSimpleInstrument)
//    .FmMacro(1, {.loop_start = 1, .loop_length = 2,
//                 .rows = {{.mod_reg20 = 0x01, .duration = 4}, {.duration = 4}}})
//    .Arpeggio(2, {.speed = 1, .steps = {0, 4, 7}})
//    .Vibrato(2, {.speed = 1, .delay = 2, .steps = {2, 0, -2}})
//    .DisableColumns(1, {5, 17})
//    .Order({0, 1, Jump(0)})
//    .Cell(0, 1, 0, {Note("C-4"), 1, 0x0A, 0x10})   // pattern 0, track 1, row 0
//    .Row(1, 4, {{Note("E-4"), 1}, {kKeyOff}});      // pattern 1, row 4, tracks 1 and 2
//   std::vector<uint8_t> image = b.Build();
//
// An empty song is the player's default song with a few differences: tempo
// 50, speed 6, 64 rows per pattern, 18 tracks, macro speed-up 1, no flags,
// every order entry a jump to position 0 (so Order({0}) plays pattern 0 and
// ends), no instruments, tables or notes. Numbers follow the song: instruments
// and tables 1..255, tracks 1..20, patterns 0..127, rows 0..255, order
// positions 0..127; a number outside its range throws std::out_of_range.
//
// The pattern count written to the header decides how many chunks of 8
// patterns the loader unpacks. Unless PatternCount sets it, it is the highest
// pattern that has a non-empty cell or is named in the order list, plus 1
// (0 for a song without any).
//
// song() and patterns() give direct access to the records the image is made
// from, for anything the methods do not cover.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "A2replay/song/song_data.h"

namespace modbuilder {

// Note byte of a note name: a letter C D E F G A B, '-' or '#', and an octave
// 0..8 that is the OPL block: "C-0" is note 1, "C#4" note 50, "B-7" note 96,
// "C-8" note 97, the highest. Lower-case letters are accepted.
constexpr uint8_t Note(std::string_view name)
{
    if (name.size() != 3)
        throw std::invalid_argument("note name is three characters, like C-4 or C#4");
    constexpr std::string_view kLetters = "CDEFGAB";
    constexpr int kSemitone[7] = {0, 2, 4, 5, 7, 9, 11};
    char letter = name[0] >= 'a' && name[0] <= 'z' ? static_cast<char>(name[0] - 'a' + 'A') : name[0];
    std::size_t index = kLetters.find(letter);
    if (index == std::string_view::npos || (name[1] != '-' && name[1] != '#') || name[2] < '0' ||
        name[2] > '8')
        throw std::invalid_argument("bad note name");
    int semitone = kSemitone[index] + (name[1] == '#' ? 1 : 0);
    if (name[1] == '#' && (letter == 'E' || letter == 'B'))
        throw std::invalid_argument("no sharp of E or B");
    int note = (name[2] - '0') * 12 + semitone + 1;
    if (note > 97)
        throw std::invalid_argument("notes end at C-8");
    return static_cast<uint8_t>(note);
}

constexpr uint8_t kNoNote = 0x00;
constexpr uint8_t kKeyOff = 0xFF;

// The order entry that jumps to order position `position` (0..127).
constexpr uint8_t Jump(int position)
{
    if (position < 0 || position > 127)
        throw std::out_of_range("order position");
    return static_cast<uint8_t>(0x80 + position);
}

// Bits of the song's common flags.
enum SongFlag : uint8_t {
    kTempoOnRestart = 0x01,
    kVolumeLockFromTracks = 0x02,
    kPeakLockFromTracks = 0x04,
    kTremoloDepth = 0x08,
    kVibratoDepth = 0x10,
    kPanLockFromTracks = 0x20,
    kPercussionMode = 0x40,
    kVolumeScaling = 0x80,
};

enum Panning : uint8_t { kPanCentre = 0, kPanLeft = 1, kPanRight = 2 };

// A track's lock flags byte: panning (bits 0-1), volume-slide mode 0..3
// (bits 2-3), volume lock (bit 4), peak lock (bit 5).
constexpr uint8_t LockFlags(Panning pan, int volslide_type = 0, bool volume_lock = false,
                            bool peak_lock = false)
{
    return static_cast<uint8_t>(pan | (volslide_type & 3) << 2 | (volume_lock ? 0x10 : 0) |
                                (peak_lock ? 0x20 : 0));
}

// An audible two-operator instrument: sine waves, quick attack, moderate
// release, additive connection off (frequency modulation), centred.
constexpr a2::TInstrument kSimpleInstrument{
    .mod_reg20 = 0x01, .car_reg20 = 0x01, .mod_reg40 = 0x10, .car_reg40 = 0x00,
    .mod_reg60 = 0xF2, .car_reg60 = 0xF2, .mod_reg80 = 0x54, .car_reg80 = 0x54,
    .mod_rege0 = 0x00, .car_rege0 = 0x00, .reg_c0 = 0x06,    .panning = 0,
    .fine_tune = 0,    .reserved = 0};

// One pattern cell for Cell and Row: Event{Note("C-4"), 1, 0x0A, 0x10}, or
// just {Note("C-4"), 1} or {kKeyOff}; the parts left off are 0.
struct Event {
    constexpr Event(uint8_t note = 0, uint8_t instrument = 0, uint8_t effect1 = 0, uint8_t param1 = 0,
                    uint8_t effect2 = 0, uint8_t param2 = 0)
        : cell{note, instrument, effect1, param1, effect2, param2}
    {
    }
    constexpr Event(const a2::TPatternEvent& event) : cell(event) {}

    a2::TPatternEvent cell;
};

// An FM-register macro: rows[0] is row 1. `length` is the number of rows in
// use; -1 takes rows.size().
struct FmMacro {
    uint8_t loop_start = 0;
    uint8_t loop_length = 0;
    uint8_t keyoff_pos = 0;
    uint8_t arpeggio_table = 0;
    uint8_t vibrato_table = 0;
    std::vector<a2::TFmMacroRow> rows;
    int length = -1;
};

// The arpeggio part of an arpeggio/vibrato table: steps[0] is step 1
// (0 the note, 1..96 semitones up, 128 + n the fixed note n). `length` -1
// takes steps.size().
struct Arpeggio {
    uint8_t speed = 1;
    uint8_t loop_start = 0;
    uint8_t loop_length = 0;
    uint8_t keyoff_pos = 0;
    std::vector<uint8_t> steps;
    int length = -1;
};

// The vibrato part of an arpeggio/vibrato table: steps[0] is step 1, signed
// frequency offsets. `length` -1 takes steps.size().
struct Vibrato {
    uint8_t speed = 1;
    uint8_t delay = 0;
    uint8_t loop_start = 0;
    uint8_t loop_length = 0;
    uint8_t keyoff_pos = 0;
    std::vector<int8_t> steps;
    int length = -1;
};

class SongBuilder {
public:
    SongBuilder();
    SongBuilder(const SongBuilder& other);
    SongBuilder& operator=(const SongBuilder& other);
    SongBuilder(SongBuilder&&) noexcept;
    SongBuilder& operator=(SongBuilder&&) noexcept;
    ~SongBuilder();

    // ---- song parameters (the header) ----
    SongBuilder& Tempo(uint8_t ticks_per_second);
    SongBuilder& Speed(uint8_t ticks_per_row);
    SongBuilder& PatternLength(uint16_t rows);
    SongBuilder& Tracks(uint8_t count);
    SongBuilder& MacroSpeedup(uint16_t macro_ticks_per_tick);
    SongBuilder& FourOpFlags(uint8_t value);
    SongBuilder& Flags(uint8_t common_flags);         // the whole byte
    SongBuilder& Flag(SongFlag flag, bool on = true);  // one bit
    SongBuilder& Lock(int track, uint8_t lock_flags);
    SongBuilder& PatternCount(int count);  // 0..255; -1 = automatic (the default)

    // ---- instruments and tables ----
    SongBuilder& Instrument(int n, const a2::TInstrument& instrument);
    SongBuilder& FmMacro(int n, const modbuilder::FmMacro& macro);
    SongBuilder& Arpeggio(int n, const modbuilder::Arpeggio& arpeggio);
    SongBuilder& Vibrato(int n, const modbuilder::Vibrato& vibrato);
    SongBuilder& DisableColumns(int instrument, std::initializer_list<int> columns);  // 0..27

    // ---- order list and patterns ----
    SongBuilder& Order(std::initializer_list<uint8_t> entries);  // from position 0 on
    SongBuilder& OrderAt(int position, uint8_t entry);
    SongBuilder& Cell(int pattern, int track, int row, const Event& event);
    SongBuilder& Row(int pattern, int row, std::initializer_list<Event> events);  // tracks 1..
    // Copies every row of tracks first..last of pattern `from` into pattern `to`.
    SongBuilder& CopyTracks(int from, int to, int first_track = 1, int last_track = a2::kChannels);

    // ---- the result ----
    std::vector<uint8_t> Build() const;
    uint8_t pattern_count() const;  // as it will be written

    a2::TSongData& song() { return *song_; }
    const a2::TSongData& song() const { return *song_; }
    a2::TPatternData& patterns() { return *patterns_; }
    const a2::TPatternData& patterns() const { return *patterns_; }

private:
    std::unique_ptr<a2::TSongData> song_;
    std::unique_ptr<a2::TPatternData> patterns_;
    int pattern_count_ = -1;
};

}  // namespace modbuilder
