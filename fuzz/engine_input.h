// The whole-engine fuzz input: bytes read as a song (header, order entries,
// pattern cells, instruments, macro and arpeggio/vibrato tables, disabled
// macro columns) plus raw chip writes, made into a valid A2T image by the
// module builder, then played through player, macros and chip.
//
// Layout: 30 header bytes, then records until the bytes run out; a record
// cut short reads zeros for its missing bytes.
//   header   pattern count, tempo, speed, common flags, pattern length (2),
//            track count, macro speed-up (2), 4-op flags, 20 lock flags
//   record   kind byte (taken modulo kRecordKinds), then:
//     kCells          pattern (low 7 bits), track (modulo 20, from 1), row,
//                     count, then count cells of 6 bytes on rows row, row+1, ...
//     kOrder          position (low 7 bits), entry
//     kInstrument     number (modulo 255, from 1), 14 bytes
//     kFmMacro        number, byte offset (2, modulo 3,831), count, bytes
//     kArpVib         number, byte offset (2, modulo 521), count, bytes
//     kDisabled       instrument number, column (modulo 28), value
//     kChipWrite      pacing tick (2), port (low 2 bits), value
// Every order entry the input leaves alone plays pattern 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "A2replay/song/player.h"
#include "tools/modbuilder/song_builder.h"
#include "ymf262/ymf262.h"

namespace brindlecast::fuzz {

enum TRecordKind : uint8_t { kCells, kOrder, kInstrument, kFmMacro, kArpVib, kDisabled, kChipWrite, kRecordKinds };

constexpr std::size_t kHeaderBytes = 30;

// A port access made straight to the chip before the given pacing tick.
struct TChipWrite {
    uint16_t tick;
    uint8_t port;
    uint8_t value;
};

struct TEngineCase {
    modbuilder::SongBuilder song;
    uint8_t pattern_count = 0;
    std::vector<TChipWrite> chip_writes;
};

// Reads fuzz bytes as a song and its chip writes into `c`, which is emptied
// first (and so can serve input after input); every input gives a song.
void DecodeEngineCase(std::span<const uint8_t> bytes, TEngineCase& c);

// The input that DecodeEngineCase reads back as `song` (with the pattern
// count `song` would write) and `chip_writes`; for seed inputs.
std::vector<uint8_t> EncodeEngineCase(const modbuilder::SongBuilder& song,
                                      const std::vector<TChipWrite>& chip_writes = {});

// The A2T image of a case: each block packed with runs of equal bytes as
// copies, and ended after its destination's last byte that is not 0, so
// that a song of mostly empty tables is built and loaded quickly.
std::vector<uint8_t> EngineImage(const TEngineCase& c);

// How long a case plays: player ticks, macro ticks, and chip frames rendered
// after each macro tick.
constexpr int kPlayerTicks = 1000;
constexpr int kMacroTicks = 1500;
constexpr int kFramesPerMacroTick = 2;

// Starts `image` on `player` (its hook already set) and plays it at the
// conversion run's pace: after each PlayerTick, macro_speedup macro ticks,
// each followed by a few frames from `chip`, with the case's chip writes
// made on their pacing ticks. Returns false when the image did not load.
bool PlayEngineCase(a2::TPlayer& player, YMF262Handle chip, std::span<const uint8_t> image,
                    const std::vector<TChipWrite>& chip_writes);

}  // namespace brindlecast::fuzz
