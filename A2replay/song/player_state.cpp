// Start-up, the empty default song, the player resets, song start and stop.
#include <algorithm>
#include <cstring>
#include <new>

#include "A2replay/song/bounds.h"
#include "A2replay/song/player.h"
#include "A2replay/song/song_lookups.h"

namespace a2 {

// Takes the player from an empty song through start to stop, with play_status 2 meaning stopped
// and 0 playing. StartPlaying stops first, then loads the module, prepares the chip and sets
// play_status to 0 once the order list gives a playable position. ResetChannelState is the shared
// step that idles the channels, using the lock flags of the song then in memory.
TPlayer::TPlayer() {
    LoadStatus = 0;
    max_patterns = kMaxPatterns;
    // A failed allocation becomes LoadStatus -2 instead of an exception, and the default song is
    // still built without pattern memory.
    pattern_data.reset(new (std::nothrow) TPatternData);
    if (!pattern_data) {
        LoadStatus = -2;
        load_failure = TLoadFailure::NoMemory;
    }
    play_status = 2;
    InitDefaultSong();
}

// Releases the pattern memory. Writes no registers: the hook's target may
// already be gone; PlayerExit is the orderly stop.
TPlayer::~TPlayer() = default;

// k is a byte offset, 0..13, into the 14-byte record. Bytes come back unsigned, so a fine_tune of
// -1 (k = 12) reads as 255.
uint8_t TPlayer::InstrumentByte(uint8_t i, int k) const {
    return reinterpret_cast<const uint8_t*>(&InstrumentOrEmpty(song, i))[k];
}

void TPlayer::InitDefaultSong() {
    // The stopped branch writes no registers, which keeps construction silent.
    if (play_status == 2) {
        ResetChannelState();
    } else {
        StopPlaying();
    }
    std::memset(&song, 0, sizeof song);
    // 0x80 is a jump to position 0, so the empty list names no pattern.
    std::fill(std::begin(song.order_list), std::end(song.order_list), 0x80);
    if (pattern_data) std::memset(pattern_data.get(), 0, static_cast<std::size_t>(max_patterns) * kPatternBytes);
    song.pattern_length = 64;
    song.track_count = 18;
    song.initial_tempo = tempo;
    song.initial_speed = speed;
    song.initial_macro_speedup = 1;
    song_tempo_on_restart = 0;
    volume_lock_from_tracks = 0;
    peak_lock_from_tracks = 0;
    song_tremolo_depth = 0;
    song_vibrato_depth = 0;
    pan_lock_from_tracks = 0;
    percussion_mode = 0;
    volume_scaling = 0;
    InstallMelodicSet();
}

void TPlayer::ResetChannelState() {
    for (int ch = 1; ch <= kChannels; ++ch) {
        TChannelState& c = channels[ch];
        c = TChannelState{};
        // Zero would be a real row or count, so the idle marks are set after the clearing.
        c.note_delay = 255;
        c.note_cut = 255;
        c.loop_start_row = 255;
        c.loop_counter.fill(255);
        c.pan_lock = pan_lock_from_tracks;
        // For example, 0x36 gives panning 2, slide type 1, volume lock 1 and peak lock 1; all but
        // the slide type also need their song-wide switch.
        const uint8_t f = song.lock_flags[ch - 1];
        if (volume_lock_from_tracks == 1) c.volume_lock = (f >> 4) & 1;
        if (pan_lock_from_tracks == 1) c.panning = f & 3;
        if (peak_lock_from_tracks == 1) c.peak_lock = (f >> 5) & 1;
        c.volslide_type = (f >> 2) & 3;
    }
}

void TPlayer::InitPlayer() {
    OplOut(0x01, 0x00);
    // Key off all 18 chip channels through the maps as they stand, which is
    // the melodic set the song's loading installed.
    for (int ch = 1; ch <= 18; ++ch) OplOut(0xB0 + channel_regs[ch], 0);
    for (uint16_t reg = 0x80; reg <= 0x8D; ++reg) OplOut(reg, 0xFF);
    for (uint16_t reg = 0x90; reg <= 0x95; ++reg) OplOut(reg, 0xFF);
    // Tremolo 1, vibrato 0 and percussion 1 give 128 + 32 = 0xA0.
    depth_rhythm_value = static_cast<uint8_t>(128 * song_tremolo_depth + 64 * song_vibrato_depth + 32 * percussion_mode);
    OplOut(0x01, 0x20);
    OplOut(0x08, 0x40);
    // OPL3 mode goes on before the four-operator flags that depend on it.
    OplOut(0x105, 0x01);
    OplOut(0x104, song.four_op_flags);
    KeyOff(17);
    KeyOff(18);
    OplOut(0xBD, depth_rhythm_value);
    ResetChannelState();
    if (percussion_mode == 1) {
        InstallPercussionSet();
    } else {
        InstallMelodicSet();
    }
    global_volume = 63;
    // Must follow ResetChannelState, which would clear these values.
    for (int ch = 1; ch <= kChannels; ++ch) {
        channels[ch].columns[0].arpeggio_state.state = 1;
        channels[ch].channel_instrument = static_cast<uint8_t>(ch);
    }
}

void TPlayer::StartPlaying(const uint8_t* image, uint32_t size) {
    StopPlaying();
    ParseModule(image, size);
    if (LoadStatus != 0) return;
    InitPlayer();
    current_order = 0;
    // Returning here leaves LoadStatus 0 but play_status 2, so callers have to test both.
    if (IsJumpMarker(song.order_list[0]) && !FollowOrderJumps()) return;
    current_pattern = song.order_list[current_order];
    current_row = 0;
    pattern_break = 0;
    pattern_delay = 0;
    tick4_counter = 0;
    tick_counter = 0;
    ticks_at_last_row = 0;
    jump_target = TJumpTarget{TJumpKind::RowBreak, 0};
    play_status = 0;
    speed = song.initial_speed;
    macro_speedup = song.initial_macro_speedup;
    SetTempo(song.initial_tempo);
}

void TPlayer::StopPlaying() {
    play_status = 2;
    global_volume = 63;
    pattern_break = 0;
    current_order = 0;
    current_pattern = 0;
    current_row = 0;
    for (int ch = 1; ch <= kChannels; ++ch) ResetChannel(ch);
    OplOut(0xBD, 0);
    OplOut(0x104, 0);
    OplOut(0x105, 0);
    ResetChannelState();
    speed = song.initial_speed;
    SetTempo(song.initial_tempo);
}

void TPlayer::PlayerExit() {
    StopPlaying();
    pattern_data.reset();
}

}  // namespace a2
