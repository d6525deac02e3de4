// The song in memory: instruments, macro tables, order list, song parameters
// and the pattern memory. The structures that receive the module's unpacked
// blocks have exactly the byte layout of those blocks, so the loader can
// expand a block straight into its place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace a2 {

constexpr int kInstruments = 255;     // instruments and tables are numbered 1..255
constexpr int kChannels = 20;         // logical channels 1..20
constexpr int kOrderPositions = 128;  // order positions 0..127
constexpr int kMaxPatterns = 128;     // patterns the pattern memory holds
constexpr int kPatternRows = 256;     // rows per pattern, whatever pattern_length says
constexpr int kMacroRows = 255;       // rows of an FM-register macro
constexpr int kTableSteps = 255;      // data steps of an arpeggio or vibrato table
constexpr int kFmColumns = 28;        // switchable columns of an FM-register macro

// One instrument: eleven OPL register values for the modulator (first
// operator) and the carrier (second operator), panning and fine-tune.
struct TInstrument {
    uint8_t mod_reg20;  // AM, VIB, EG type, KSR, MULT
    uint8_t car_reg20;
    uint8_t mod_reg40;  // KSL (bits 6-7), attenuation (bits 0-5)
    uint8_t car_reg40;
    uint8_t mod_reg60;  // attack (bits 4-7), decay (bits 0-3)
    uint8_t car_reg60;
    uint8_t mod_reg80;  // sustain level (bits 4-7), release (bits 0-3)
    uint8_t car_reg80;
    uint8_t mod_rege0;  // wave select (bits 0-2)
    uint8_t car_rege0;
    uint8_t reg_c0;     // feedback (bits 1-3), connection (bit 0)
    uint8_t panning;    // 0 centre, 1 left, 2 right
    int8_t fine_tune;   // added to the frequency word of every note
    uint8_t reserved;
};

// One row of an FM-register macro: a full set of operator settings, a
// frequency slide, panning and how many macro ticks the row lasts.
struct TFmMacroRow {
    uint8_t mod_reg20;
    uint8_t car_reg20;
    uint8_t mod_reg40;     // KSL (bits 6-7), volume (bits 0-5, 63 loudest)
    uint8_t car_reg40;
    uint8_t mod_reg60;
    uint8_t car_reg60;
    uint8_t mod_reg80;
    uint8_t car_reg80;
    uint8_t mod_rege0;
    uint8_t car_rege0;
    uint8_t reg_c0;        // connection, feedback; bit 7 strikes the note again
    uint8_t freq_slide[2]; // signed 16-bit, little-endian (stored unaligned)
    uint8_t panning;
    uint8_t duration;      // macro ticks the row lasts; 0 = passed over

    int16_t FreqSlide() const {
        return static_cast<int16_t>(static_cast<uint16_t>(freq_slide[0] | (freq_slide[1] << 8)));
    }
};

// FM-register macro of one instrument: head and 255 rows (positions 1..255).
struct TFmMacroTable {
    uint8_t length;
    uint8_t loop_start;
    uint8_t loop_length;
    uint8_t keyoff_pos;
    uint8_t arpeggio_table;  // arpeggio/vibrato table started with each note; 0 none
    uint8_t vibrato_table;
    TFmMacroRow rows[kMacroRows];  // row p is rows[p - 1]
};

// Arpeggio half of an arpeggio/vibrato table.
struct TArpeggioTable {
    uint8_t length;
    uint8_t speed;  // macro ticks per step; 0 = never runs
    uint8_t loop_start;
    uint8_t loop_length;
    uint8_t keyoff_pos;
    uint8_t data[kTableSteps];  // step p is data[p - 1]
};

// Vibrato half of an arpeggio/vibrato table.
struct TVibratoTable {
    uint8_t length;
    uint8_t speed;
    uint8_t delay;  // macro ticks before the first step
    uint8_t loop_start;
    uint8_t loop_length;
    uint8_t keyoff_pos;
    int8_t data[kTableSteps];  // step p is data[p - 1], a signed frequency offset
};

struct TArpVibTable {
    TArpeggioTable arpeggio;
    TVibratoTable vibrato;
};

// One pattern cell, and each channel's copy of its current event.
struct TPatternEvent {
    uint8_t note;        // 0 none, 1..97 note, 0xFF key off, see the row interpreter
    uint8_t instrument;  // 0 no change, 1..255
    uint8_t effect1;
    uint8_t param1;
    uint8_t effect2;
    uint8_t param2;
};

// The song record: tables unpacked from the module's blocks and the song
// parameters copied from its header.
struct TSongData {
    TInstrument instruments[kInstruments];          // instrument n is element n - 1
    TFmMacroTable fm_macro_tables[kInstruments];    // macro of instrument n is element n - 1
    TArpVibTable arpvib_tables[kInstruments];       // table n is element n - 1
    uint8_t order_list[kOrderPositions];
    uint8_t initial_tempo;
    uint8_t initial_speed;
    uint8_t common_flags;
    uint16_t pattern_length;
    uint8_t track_count;
    uint16_t initial_macro_speedup;
    uint8_t four_op_flags;
    uint8_t lock_flags[kChannels];                     // track t is element t - 1
    uint8_t disabled_fm_columns[kInstruments][kFmColumns];  // instrument n is row n - 1
};

// A pattern: 20 tracks of 256 rows, track by track.
struct TPattern {
    TPatternEvent cells[kChannels][kPatternRows];  // track t, row r is cells[t - 1][r]
};

// The pattern memory: 128 patterns back to back.
struct TPatternData {
    TPattern patterns[kMaxPatterns];
};

constexpr std::size_t kPatternBytes = sizeof(TPattern);
constexpr std::size_t kPatternChunkBytes = 8 * kPatternBytes;  // one file block: 8 patterns
constexpr std::size_t kPatternDataBytes = sizeof(TPatternData);

static_assert(sizeof(TInstrument) == 14);
static_assert(sizeof(TFmMacroRow) == 15);
static_assert(sizeof(TFmMacroTable) == 3831);
static_assert(offsetof(TFmMacroTable, rows) == 6);
static_assert(sizeof(TArpeggioTable) == 260);
static_assert(sizeof(TVibratoTable) == 261);
static_assert(sizeof(TArpVibTable) == 521);
static_assert(offsetof(TArpVibTable, vibrato) == 260);
static_assert(sizeof(TPatternEvent) == 6);
static_assert(kPatternBytes == 30720);
static_assert(kPatternChunkBytes == 245760);
static_assert(kPatternDataBytes == 3932160);
static_assert(sizeof(TSongData::disabled_fm_columns) == 7140);
static_assert(sizeof(TSongData::instruments) == 3570);
static_assert(offsetof(TInstrument, fine_tune) == 12);
static_assert(offsetof(TFmMacroRow, reg_c0) == 10);
static_assert(offsetof(TFmMacroRow, freq_slide) == 11);
static_assert(offsetof(TFmMacroRow, duration) == 14);
static_assert(offsetof(TArpeggioTable, data) == 5);
static_assert(offsetof(TVibratoTable, data) == 6);
static_assert(sizeof(TSongData::fm_macro_tables) == 255 * 3831);
static_assert(sizeof(TSongData::arpvib_tables) == 255 * 521);
static_assert(sizeof(TSongData::order_list) == 128);
// The loader expands blocks straight into these records as plain bytes.
static_assert(std::is_trivially_copyable_v<TSongData> && std::is_standard_layout_v<TSongData>);
static_assert(std::is_trivially_copyable_v<TPatternData> && std::is_standard_layout_v<TPatternData>);

}  // namespace a2
