/*
 * Fills in a song record and a pattern record through chainable setters and turns them into an A2T
 * image. The setters write straight into the two heap-allocated records and return the builder, so
 * a later call overwrites what an earlier one set. Numbers that serve as an index are
 * range-checked first and throw std::out_of_range. Build only reads the records, so it can be
 * called repeatedly and between further changes.
 */
#include "tools/modbuilder/song_builder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "A2replay/song/song_lookups.h"
#include "tools/modbuilder/a2t_writer.h"

namespace modbuilder {
namespace {

// Both bounds are inclusive. The value is handed back so that the check can sit inside an index
// expression, ahead of the access it guards.
int Checked(int value, int low, int high, const char* what)
{
    if (value < low || value > high)
        throw std::out_of_range(std::string(what) + " " + std::to_string(value) + " outside " +
                                std::to_string(low) + ".." + std::to_string(high));
    return value;
}

// A negative length means "use the number of steps": 3 steps with length -1 give 3, while length 8
// gives 8 and leaves the other five steps cleared. The step count is tested even when a length is
// given, because the callers copy all the steps into a fixed array afterwards.
uint8_t StepCount(int length, std::size_t steps, const char* what)
{
    if (steps > 255)
        throw std::out_of_range(std::string(what) + ": at most 255 steps");
    return static_cast<uint8_t>(length < 0 ? static_cast<int>(steps) : Checked(length, 0, 255, what));
}

}  // namespace

SongBuilder::SongBuilder()
    : song_(std::make_unique<a2::TSongData>()), patterns_(std::make_unique<a2::TPatternData>())
{
    song_->initial_tempo = 50;
    song_->initial_speed = 6;
    song_->pattern_length = 64;
    song_->track_count = 18;
    song_->initial_macro_speedup = 1;
    // Positions that Order does not fill keep this jump, so a short order list runs into a jump to
    // position 0. The automatic pattern count skips these entries.
    std::fill(std::begin(song_->order_list), std::end(song_->order_list), Jump(0));
}

// The records are held by unique_ptr, so a copy has to clone them; afterwards the two builders
// share nothing.
SongBuilder::SongBuilder(const SongBuilder& other)
    : song_(std::make_unique<a2::TSongData>(*other.song_)),
      patterns_(std::make_unique<a2::TPatternData>(*other.patterns_)), pattern_count_(other.pattern_count_)
{
}

SongBuilder& SongBuilder::operator=(const SongBuilder& other)
{
    // The contents are copied into the records already held, so references obtained from song() or
    // patterns() stay valid. Both builders must still own their records.
    if (this != &other) {
        *song_ = *other.song_;
        *patterns_ = *other.patterns_;
        pattern_count_ = other.pattern_count_;
    }
    return *this;
}

// A move hands over the pointers and leaves the source with null ones. After that the source may
// only be destroyed or assigned a new builder by move.
SongBuilder::SongBuilder(SongBuilder&&) noexcept = default;
SongBuilder& SongBuilder::operator=(SongBuilder&&) noexcept = default;
SongBuilder::~SongBuilder() = default;

SongBuilder& SongBuilder::Tempo(uint8_t ticks_per_second)
{
    song_->initial_tempo = ticks_per_second;
    return *this;
}

SongBuilder& SongBuilder::Speed(uint8_t ticks_per_row)
{
    song_->initial_speed = ticks_per_row;
    return *this;
}

SongBuilder& SongBuilder::PatternLength(uint16_t rows)
{
    song_->pattern_length = rows;
    return *this;
}

SongBuilder& SongBuilder::Tracks(uint8_t count)
{
    song_->track_count = count;
    return *this;
}

SongBuilder& SongBuilder::MacroSpeedup(uint16_t macro_ticks_per_tick)
{
    song_->initial_macro_speedup = macro_ticks_per_tick;
    return *this;
}

SongBuilder& SongBuilder::FourOpFlags(uint8_t value)
{
    song_->four_op_flags = value;
    return *this;
}

SongBuilder& SongBuilder::Flags(uint8_t common_flags)
{
    song_->common_flags = common_flags;
    return *this;
}

// Changes one bit and keeps the others: with flags 0x41, turning kPercussionMode (0x40) off leaves
// 0x01. Flags replaces the whole byte instead.
SongBuilder& SongBuilder::Flag(SongFlag flag, bool on)
{
    song_->common_flags = static_cast<uint8_t>(on ? song_->common_flags | flag : song_->common_flags & ~flag);
    return *this;
}

SongBuilder& SongBuilder::Lock(int track, uint8_t lock_flags)
{
    song_->lock_flags[Checked(track, 1, a2::kChannels, "track") - 1] = lock_flags;
    return *this;
}

// Passing -1 returns to the automatic count after a fixed one was set.
SongBuilder& SongBuilder::PatternCount(int count)
{
    pattern_count_ = Checked(count, -1, 255, "pattern count");
    return *this;
}

SongBuilder& SongBuilder::Instrument(int n, const a2::TInstrument& instrument)
{
    song_->instruments[Checked(n, 1, a2::kInstruments, "instrument") - 1] = instrument;
    return *this;
}

// The parameter type is qualified because the method of the same name hides it inside the class.
SongBuilder& SongBuilder::FmMacro(int n, const modbuilder::FmMacro& macro)
{
    a2::TFmMacroTable& table = song_->fm_macro_tables[Checked(n, 1, a2::kInstruments, "FM macro") - 1];
    // Clearing first keeps rows of an earlier, longer macro from surviving behind the new ones.
    table = {};
    table.length = StepCount(macro.length, macro.rows.size(), "FM macro rows");
    table.loop_start = macro.loop_start;
    table.loop_length = macro.loop_length;
    table.keyoff_pos = macro.keyoff_pos;
    table.arpeggio_table = macro.arpeggio_table;
    table.vibrato_table = macro.vibrato_table;
    std::copy(macro.rows.begin(), macro.rows.end(), table.rows);
    return *this;
}

// Replaces only the arpeggio half of table n; a vibrato stored under the same number stays.
SongBuilder& SongBuilder::Arpeggio(int n, const modbuilder::Arpeggio& arpeggio)
{
    a2::TArpeggioTable& table =
        song_->arpvib_tables[Checked(n, 1, a2::kInstruments, "arpeggio table") - 1].arpeggio;
    table = {};
    table.length = StepCount(arpeggio.length, arpeggio.steps.size(), "arpeggio steps");
    table.speed = arpeggio.speed;
    table.loop_start = arpeggio.loop_start;
    table.loop_length = arpeggio.loop_length;
    table.keyoff_pos = arpeggio.keyoff_pos;
    std::copy(arpeggio.steps.begin(), arpeggio.steps.end(), table.data);
    return *this;
}

SongBuilder& SongBuilder::Vibrato(int n, const modbuilder::Vibrato& vibrato)
{
    a2::TVibratoTable& table =
        song_->arpvib_tables[Checked(n, 1, a2::kInstruments, "vibrato table") - 1].vibrato;
    table = {};
    table.length = StepCount(vibrato.length, vibrato.steps.size(), "vibrato steps");
    table.speed = vibrato.speed;
    table.delay = vibrato.delay;
    table.loop_start = vibrato.loop_start;
    table.loop_length = vibrato.loop_length;
    table.keyoff_pos = vibrato.keyoff_pos;
    std::copy(vibrato.steps.begin(), vibrato.steps.end(), table.data);
    return *this;
}

SongBuilder& SongBuilder::DisableColumns(int instrument, std::initializer_list<int> columns)
{
    uint8_t* row = song_->disabled_fm_columns[Checked(instrument, 1, a2::kInstruments, "instrument") - 1];
    for (int column : columns)
        row[Checked(column, 0, a2::kFmColumns - 1, "FM macro column")] = 1;
    return *this;
}

SongBuilder& SongBuilder::Order(std::initializer_list<uint8_t> entries)
{
    // The size must be checked before the copy, which has no bound of its own. Entries beyond the
    // new list keep their earlier values.
    Checked(static_cast<int>(entries.size()), 0, a2::kOrderPositions, "order list length");
    std::copy(entries.begin(), entries.end(), song_->order_list);
    return *this;
}

SongBuilder& SongBuilder::OrderAt(int position, uint8_t entry)
{
    song_->order_list[Checked(position, 0, a2::kOrderPositions - 1, "order position")] = entry;
    return *this;
}

// Replaces the whole cell, so parts left off the event become 0 rather than keeping their old
// values.
SongBuilder& SongBuilder::Cell(int pattern, int track, int row, const Event& event)
{
    a2::PatternCell(*patterns_, static_cast<uint8_t>(Checked(pattern, 0, a2::kMaxPatterns - 1, "pattern")),
                    Checked(track, 1, a2::kChannels, "track"),
                    static_cast<uint8_t>(Checked(row, 0, a2::kPatternRows - 1, "row"))) = event.cell;
    return *this;
}

SongBuilder& SongBuilder::Row(int pattern, int row, std::initializer_list<Event> events)
{
    // Checked up front so that a list that is too long throws before any cell has changed.
    Checked(static_cast<int>(events.size()), 0, a2::kChannels, "cells in a row");
    int track = 1;
    for (const Event& event : events)
        Cell(pattern, track++, row, event);
    return *this;
}

// Copies all rows the pattern can hold, whatever the song's pattern length, and blank source cells
// overwrite filled target cells.
SongBuilder& SongBuilder::CopyTracks(int from, int to, int first_track, int last_track)
{
    const auto source = static_cast<uint8_t>(Checked(from, 0, a2::kMaxPatterns - 1, "pattern"));
    const auto target = static_cast<uint8_t>(Checked(to, 0, a2::kMaxPatterns - 1, "pattern"));
    Checked(first_track, 1, a2::kChannels, "track");
    Checked(last_track, first_track, a2::kChannels, "track");
    for (int track = first_track; track <= last_track; ++track)
        for (int row = 0; row < a2::kPatternRows; ++row)
            a2::PatternCell(*patterns_, target, track, static_cast<uint8_t>(row)) =
                a2::PatternCell(*patterns_, source, track, static_cast<uint8_t>(row));
    return *this;
}

uint8_t SongBuilder::pattern_count() const
{
    if (pattern_count_ >= 0)
        return static_cast<uint8_t>(pattern_count_);
    // Starting at -1 makes a song without pattern entries or notes come out as 0.
    int highest = -1;
    for (uint8_t entry : song_->order_list)
        if (!a2::IsJumpMarker(entry))
            highest = std::max<int>(highest, entry);
    // Scans down from the last pattern and stops at the first with a nonzero byte. Patterns up to
    // `highest` cannot raise the result, so they are not read. With order entries 0 and 1 and a
    // note in pattern 5, the scan stops at 5 and the count is 6.
    for (int p = a2::kMaxPatterns - 1; p > highest; --p) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&patterns_->patterns[p]);
        if (std::any_of(bytes, bytes + a2::kPatternBytes, [](uint8_t b) { return b != 0; })) {
            highest = p;
            break;
        }
    }
    return static_cast<uint8_t>(highest + 1);
}

std::vector<uint8_t> SongBuilder::Build() const
{
    return WriteA2t(*song_, *patterns_, pattern_count());
}

}  // namespace modbuilder
