// The replay engine's state and routines: one TPlayer is one player with its
// song, its position, its channels and the hook its register writes go to.
// The routines are defined in one file per concern:
//   song/player_state.cpp        start-up, default song, resets, start and stop
//   loading/a2t_loader.cpp       ParseModule
//   sequencer/tick_driver.cpp    PlayerTick, song position, tempo
//   effects/row_interpreter.cpp  PlayRow
//   effects/effect_setup.cpp     row-time set-up of the effect codes
//   effects/extended_effects.cpp sub-commands of the three extended codes
//   effects/tick_effects.cpp     per-tick effects and the shared step routines
//   effects/fine_effects.cpp     once-per-row and every-fourth-tick effects
//   opl/register_map.cpp         OplOut, channel maps, frequency registers
//   opl/note_output.cpp          instruments, notes, key-off, channel reset
//   opl/volume_output.cpp        operator levels
//   opl/macros.cpp               instrument macros
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "A2replay/song/song_data.h"
#include "ymf262/opl_write.h"

namespace a2 {

// Decoded operator and channel settings of a channel, from which the 0x20,
// 0x60, 0x80, 0xE0 and 0xC0 registers are rebuilt. Each field holds the bare
// value of its register bits (effects may store wider values).
struct TFmParams {
    uint8_t car_attack;
    uint8_t car_decay;
    uint8_t car_sustain;
    uint8_t car_release;
    uint8_t car_wave;
    uint8_t mod_attack;
    uint8_t mod_decay;
    uint8_t mod_sustain;
    uint8_t mod_release;
    uint8_t mod_wave;
    uint8_t connection;
    uint8_t feedback;
    uint8_t mod_multiple;
    uint8_t mod_ksl;
    uint8_t mod_tremolo;
    uint8_t mod_vibrato;
    uint8_t mod_ksr;
    uint8_t mod_sustain_keep;
    uint8_t car_multiple;
    uint8_t car_ksl;
    uint8_t car_tremolo;
    uint8_t car_vibrato;
    uint8_t car_ksr;
    uint8_t car_sustain_keep;
};
static_assert(sizeof(TFmParams) == 24);

// Positions, tables and counters of a channel's three instrument macros.
struct TChannelMacro {
    uint16_t fm_pos;   // 0 not started, 1..255 a row, 4095 halted, 65535 finished
    uint16_t arp_pos;
    uint16_t vib_pos;
    uint8_t fm_duration;
    uint8_t arp_count;
    uint8_t vib_count;
    uint8_t vib_delay;
    uint8_t fm_table;   // the instrument's number; 0 none
    uint8_t arp_table;  // arpeggio/vibrato table whose arpeggio part runs; 0 none
    uint8_t vib_table;
    uint8_t note;       // note the arpeggio is built on; 0 none
    uint16_t base_freq; // frequency word the vibrato works around
};

constexpr uint16_t kMacroHalted = 4095;
constexpr uint16_t kMacroFinished = 65535;

struct TPortaTable {
    uint16_t target;  // frequency word the portamento slides to
    uint8_t speed;
};

struct TArpeggioState {
    uint8_t state;  // 0, 1 or 2; 1 = on the base note
    uint8_t note;
    uint8_t offset1;
    uint8_t offset2;
};

// Vibrato and tremolo of one column.
struct TVibratoState {
    uint8_t position;
    uint8_t speed;
    uint8_t depth;
    uint8_t fine;  // 1: steps once per row instead of per tick
};

struct TTremorState {
    int32_t counter;  // phase: >= 0 sounding, < 0 silent
    uint16_t saved_volume;
};

// The state of one effect column of a channel; columns[1] holds what the
// second column keeps (its running word is effect_table2, and so on).
struct TColumnState {
    uint16_t effect_table;  // running word: code in the low byte, parameter in the high byte
    uint16_t last_effect;   // previous non-zero running word
    uint8_t porta_param;
    TPortaTable porta_table;
    TArpeggioState arpeggio_state;
    TVibratoState vibrato_state;
    TVibratoState tremolo_state;
    uint8_t retrig_count;
    TTremorState tremor_state;
};

// Everything the player keeps per channel.
struct TChannelState {
    TFmParams fm_params;
    uint16_t fm_volume;  // requested attenuation: modulator low byte, carrier high byte
    uint16_t ksl_bits;   // KSL bits of modulator (low byte) and carrier (high byte)
    uint8_t modulator_output_level;
    uint8_t carrier_output_level;
    TPatternEvent event_table;  // current note (bit 7 = keyed off), instrument, effects
    uint8_t channel_instrument;
    uint16_t freq_table;  // frequency word last sent, key-on bit included
    std::array<TColumnState, 2> columns;
    uint8_t note_delay;  // 255 idle
    uint8_t note_cut;    // 255 idle
    int8_t row_fine_tune;
    uint8_t panning;
    uint8_t pan_lock;
    uint8_t volume_lock;
    uint8_t peak_lock;
    uint8_t volslide_type;
    uint8_t macro_keyoff_loop;
    TChannelMacro macro_table;
    uint8_t channel_reset;
    uint8_t loop_start_row;                 // 255 none
    std::array<uint8_t, kPatternRows> loop_counter;  // per row; 255 not started
};

enum class TJumpKind : uint8_t { RowBreak, PositionJump, PatternLoop };

// A jump request waiting for the next advance of the song position.
struct TJumpTarget {
    TJumpKind kind;
    uint8_t value;  // row, order position or track, by kind
};

// Why the last module did not load (LoadStatus -1 or -2).
enum class TLoadFailure : uint8_t {
    None,
    NotAModule,    // too short for its blocks, another magic or version
    Checksum,      // the checksum does not match
    DamagedBlock,  // a block does not unpack into its place
    NoMemory,      // the pattern memory could not be had
};

// What one PlayerTick did: whether it played a row, and which.
struct TTickReport {
    bool row_played = false;
    uint8_t order = 0;    // the order position of the row played
    uint8_t pattern = 0;
    uint8_t row = 0;
};

// Register offsets of each channel and its two operators; 255 = none.
using TChannelMap = std::array<uint16_t, kChannels + 1>;  // index 1..20

class TPlayer {
public:
    // Module initialisation: obtains the pattern memory, builds the default
    // song; writes no registers.
    TPlayer();
    ~TPlayer();
    TPlayer(const TPlayer&) = delete;
    TPlayer& operator=(const TPlayer&) = delete;

    // ---- lifecycle ----
    void StartPlaying(const uint8_t* image, uint32_t size);
    void StopPlaying();
    void PlayerExit();
    void InitDefaultSong();
    void ResetChannelState();
    void InitPlayer();

    // ---- loading ----
    void ParseModule(const uint8_t* image, uint32_t size);

    // ---- sequencer ----
    TTickReport PlayerTick();
    void AdvanceSongPosition();
    bool FollowOrderJumps();
    int FollowingOrder(int start) const;  // -1 when no playable position is reached
    void SetTempo(uint8_t t);

    // ---- row interpreter and effects ----
    void PlayRow();
    bool NoLoopOnEarlierTracks(int track, int row) const;
    void SetupEffectColumn(int column, int ch, uint8_t code, uint8_t p, uint16_t prev, uint8_t note,
                           uint8_t other_code, uint8_t other_p);
    void ExtendedEffect(int column, int ch, uint8_t p, uint8_t other_code, uint8_t other_p);
    void Extended2Effect(int column, int ch, uint8_t p);
    void Extended3Effect(int ch, uint8_t p);
    void TickEffects();
    void FineEffects(int ch);
    void ExtraFineEffects();
    void SlideFrequencyUp(int ch, uint16_t amount, uint16_t limit);
    void SlideFrequencyDown(int ch, uint16_t amount, uint16_t limit);
    void TonePortamento(int column, int ch);
    void ArpeggioStep(int column, int ch);
    void VibratoStep(int column, int ch);
    void TremoloStep(int column, int ch);
    void RetrigNote(int column, int ch, uint8_t period, uint8_t volume_change);
    void Tremor(int column, int ch);
    void NoteDelay(int ch);
    void NoteCut(int ch);
    void VolumeSlideUp(int ch, uint8_t amount);
    void VolumeSlideDown(int ch, uint8_t amount);
    void VolumeSlide(int ch, uint8_t up, uint8_t down);
    void GlobalVolumeSlide(uint8_t up, uint8_t down);
    uint8_t CurrentLoudness(int ch) const;

    // ---- OPL output ----
    void OplOut(uint16_t reg, uint16_t value);
    void SetFrequencyRegs(int ch, uint16_t word);
    void SetFrequency(int ch, uint16_t word);
    void InstallMelodicSet();
    void InstallPercussionSet();
    void KeyOff(int ch);
    void ResetChannel(int ch);
    void LoadInstrument(uint8_t i, int ch);
    void WriteModulatorEnvelope(int ch);
    void WriteCarrierEnvelope(int ch);
    void WriteVoiceSettings(int ch);
    void NoteOn(uint8_t note, uint8_t i, int ch, bool restart);
    void NoteOnLegato(uint8_t note, uint8_t i, int ch, bool restart);
    void SetVolume(uint8_t a, uint8_t b, int ch);
    void ApplyInstrumentVolume(int ch);
    void RefreshVolumes();
    void StartMacros(int ch, uint8_t note, uint8_t i, uint16_t f);
    void MacroTick();
    void MacroSlideUp(int ch, uint16_t step);
    void MacroSlideDown(int ch, uint16_t step);

    // ---- song lookups ----
    uint8_t InstrumentByte(uint8_t i, int k) const;
    bool IsPercussionChannel(int ch) const { return percussion_mode && ch >= 17; }

    // ---- the register-write hook ----
    TOplWrite OplWrite = NullWrite;

    // ---- song position and timing ----
    int32_t LoadStatus = 0;
    TLoadFailure load_failure = TLoadFailure::None;  // why LoadStatus is not 0
    uint8_t current_order = 0;
    uint8_t current_pattern = 0;
    uint8_t current_row = 0;
    uint8_t tempo = 50;
    uint8_t speed = 6;
    uint16_t macro_speedup = 1;
    uint8_t pattern_break = 0;
    TJumpTarget jump_target{TJumpKind::RowBreak, 0};
    uint8_t pattern_delay = 0;
    int32_t pattern_delay_ticks = 0;
    int32_t tick_counter = 0;
    int32_t ticks_at_last_row = 0;
    int32_t tick4_counter = 0;
    uint8_t play_status = 2;  // 0 playing, 2 stopped
    uint8_t last_order = 0;

    // ---- song memory ----
    TSongData song{};
    std::unique_ptr<TPatternData> pattern_data;  // null when it could not be obtained
    uint8_t max_patterns = kMaxPatterns;

    // ---- song-wide sound state ----
    uint8_t global_volume = 63;
    uint8_t depth_rhythm_value = 0;
    uint8_t song_tempo_on_restart = 0;
    uint8_t volume_lock_from_tracks = 0;
    uint8_t peak_lock_from_tracks = 0;
    uint8_t song_tremolo_depth = 0;
    uint8_t song_vibrato_depth = 0;
    uint8_t pan_lock_from_tracks = 0;
    uint8_t percussion_mode = 0;
    uint8_t volume_scaling = 0;
    TChannelMap channel_regs{};
    TChannelMap modulator_regs{};
    TChannelMap carrier_regs{};

    // ---- per channel, index 1..20 (element 0 is unused) ----
    std::array<TChannelState, kChannels + 1> channels{};
};

}  // namespace a2
