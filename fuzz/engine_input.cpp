/*
 * Turns arbitrary bytes into a song and back, packs the song into a module image, and plays that
 * image for a bounded time. The decoder fills a case, the image is built from its song and pattern
 * count, and its chip writes bypass the image and go straight to the playing step. Encoder and
 * decoder mirror each other, so field order, record kinds and the numbering from 0 must change in
 * both together. Records are carried as their raw memory bytes, so the input format also depends
 * on the layout of the song structures.
 */
#include "fuzz/engine_input.h"

#include <algorithm>
#include <cstring>

#include "A2replay/loading/a2t_format.h"
#include "A2replay/sequencer/song_clock.h"
#include "tools/modbuilder/a2t_writer.h"
#include "tools/modbuilder/pack.h"

namespace brindlecast::fuzz {
namespace {

// The fuzz bytes in order; zeros once they run out.
class TByteReader {
public:
    // The reader only views the bytes; they must outlive it.
    explicit TByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool AtEnd() const { return at_ >= bytes_.size(); }
    uint8_t Byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
    uint16_t Le16() {
        // The low byte is read in a statement of its own because C++ leaves the order of the
        // operands of | open. Bytes 34 12 give 0x1234.
        const uint8_t low = Byte();
        return static_cast<uint16_t>(low | Byte() << 8);
    }
    void Bytes(uint8_t* into, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) into[i] = Byte();
    }

private:
    std::span<const uint8_t> bytes_;
    std::size_t at_ = 0;
};

class TByteWriter {
public:
    void Byte(uint8_t b) { bytes.push_back(b); }
    void Le16(uint16_t v) {
        Byte(static_cast<uint8_t>(v));
        Byte(static_cast<uint8_t>(v >> 8));
    }
    void Bytes(const uint8_t* from, std::size_t count) { bytes.insert(bytes.end(), from, from + count); }
    std::vector<uint8_t> bytes;
};

// Numbers 1..255 of instruments and tables travel as 0..254.
uint8_t Numbered(uint8_t byte) { return static_cast<uint8_t>(byte % a2::kInstruments + 1); }

// Gives a record's raw memory for byte-wise reading or filling. T can also be a whole array, so a
// table of records is handled as one stretch.
template <typename T>
uint8_t* BytesOf(T& record) {
    return reinterpret_cast<uint8_t*>(&record);
}

template <typename T>
const uint8_t* BytesOf(const T& record) {
    return reinterpret_cast<const uint8_t*>(&record);
}

// Fills `size` bytes of a record from a slice record: offset, count, bytes.
void ReadSlice(TByteReader& in, uint8_t* record, uint16_t size) {
    // The modulo keeps the start inside the record: an offset of 4,000 in a record of 3,831 bytes
    // becomes 169.
    const uint16_t offset = static_cast<uint16_t>(in.Le16() % size);
    const uint8_t count = in.Byte();
    for (int i = 0; i < count; ++i) {
        // The byte is read even when it falls past the record's end and is dropped, so that the
        // next record starts after all `count` bytes.
        const uint8_t b = in.Byte();
        if (offset + i < size) record[offset + i] = b;
    }
}

// Slice records that write the non-zero stretch of `record`.
void WriteSlices(TByteWriter& out, TRecordKind kind, int n, const uint8_t* record, uint16_t size) {
    // In a record of zeros `first` ends at `size` and `last` stays at `size` - 1, so the loop
    // below does not run and nothing is written. The decoder's cleared song already has those
    // zeros.
    int first = 0;
    while (first < size && record[first] == 0) ++first;
    int last = size - 1;
    while (last >= first && record[last] == 0) --last;
    // The count is a single byte, so a longer stretch is split. Bytes 10 to 609 become slices at
    // 10, 265 and 520 with 255, 255 and 90 bytes. Zeros inside the stretch are written as they
    // are.
    for (int at = first; at <= last; at += 255) {
        const int count = std::min(255, last + 1 - at);
        out.Byte(kind);
        out.Byte(static_cast<uint8_t>(n - 1));
        out.Le16(static_cast<uint16_t>(at));
        out.Byte(static_cast<uint8_t>(count));
        out.Bytes(record + at, static_cast<std::size_t>(count));
    }
}

bool IsEmpty(const a2::TPatternEvent& cell) {
    static constexpr a2::TPatternEvent kEmpty{};
    return std::memcmp(&cell, &kEmpty, sizeof cell) == 0;
}

// A block stream that copies every run of four or more equal bytes from
// offset 1 and spells out the rest as literals.
std::vector<uint8_t> PackRuns(std::span<const uint8_t> data) {
    // The first byte opens the stream and has no token, so `data` must not be empty. PackUsed sees
    // to that by keeping at least one byte of a destination.
    modbuilder::TokenWriter out(data[0]);
    std::size_t i = 1;
    while (i < data.size()) {
        // Counts the bytes that repeat the one before them, which the unpacker will already have
        // written, so a copy from offset 1 can overlap itself. For 5 5 5 5 5 7 the first 5 opens
        // the stream, a copy of four follows, then the literal 7. Four equal bytes at the start
        // leave a run of only three and become literals.
        std::size_t run = 0;
        while (i + run < data.size() && data[i + run] == data[i - 1]) ++run;
        if (run >= 4) {
            out.CodePair(1, static_cast<uint32_t>(run));
            i += run;
        } else {
            out.Literal(data[i]);
            ++i;
        }
    }
    out.End();
    return out.Take();
}

// The block of a destination, up to its last byte that is not 0: a stream
// may end early, and the loader leaves the rest of the destination as the
// empty song has it (all 0). Most fuzz songs then unpack a few kilobytes
// instead of the whole song record.
std::vector<uint8_t> PackUsed(std::span<const uint8_t> destination) {
    // Stops at 1 so that a destination of zeros still yields a stream with its opening byte.
    std::size_t used = destination.size();
    while (used > 1 && destination[used - 1] == 0) --used;
    return PackRuns(destination.first(used));
}

template <typename T>
std::vector<uint8_t> PackRecord(const T& record) {
    return PackUsed({BytesOf(record), sizeof record});
}

}  // namespace

void DecodeEngineCase(std::span<const uint8_t> bytes, TEngineCase& c) {
    a2::TSongData& song = c.song.song();
    a2::TPatternData& patterns = c.song.patterns();
    // The case is reused from input to input, and the encoder leaves out what is zero, so anything
    // left from an earlier song would show up in this one.
    std::memset(&song, 0, sizeof song);
    std::memset(&patterns, 0, sizeof patterns);
    c.chip_writes.clear();
    TByteReader in(bytes);

    // These reads must keep the order in which EncodeEngineCase writes the header. An input that
    // ends here still gives a song, with zeros in the remaining fields.
    c.pattern_count = in.Byte();
    song.initial_tempo = in.Byte();
    song.initial_speed = in.Byte();
    song.common_flags = in.Byte();
    song.pattern_length = in.Le16();
    song.track_count = in.Byte();
    song.initial_macro_speedup = in.Le16();
    song.four_op_flags = in.Byte();
    in.Bytes(song.lock_flags, sizeof song.lock_flags);
    std::fill(std::begin(song.order_list), std::end(song.order_list), 0);

    while (!in.AtEnd()) {
        // The modulo gives every byte a meaning: with seven kinds, 9 is read as kInstrument. Each
        // turn takes at least this one byte, so the loop ends.
        switch (in.Byte() % kRecordKinds) {
        case kCells: {
            const uint8_t pattern = in.Byte() & 0x7F;
            const int track = in.Byte() % a2::kChannels + 1;
            const int row = in.Byte();
            const int count = in.Byte();
            for (int i = 0; i < count; ++i) {
                a2::TPatternEvent cell;
                // Cells past the last row are read and then dropped, which keeps the reader in
                // step with the next record.
                in.Bytes(BytesOf(cell), sizeof cell);
                if (row + i < a2::kPatternRows) patterns.patterns[pattern].cells[track - 1][row + i] = cell;
            }
            break;
        }
        case kOrder: {
            const uint8_t position = in.Byte() & 0x7F;
            song.order_list[position] = in.Byte();
            break;
        }
        case kInstrument:
            // The number is read before the instrument's bytes, since arguments are evaluated
            // before the call runs. Bytes 0 and 255 both select the first instrument.
            in.Bytes(BytesOf(song.instruments[Numbered(in.Byte()) - 1]), sizeof(a2::TInstrument));
            break;
        case kFmMacro: {
            a2::TFmMacroTable& table = song.fm_macro_tables[Numbered(in.Byte()) - 1];
            ReadSlice(in, BytesOf(table), sizeof table);
            break;
        }
        case kArpVib: {
            a2::TArpVibTable& table = song.arpvib_tables[Numbered(in.Byte()) - 1];
            ReadSlice(in, BytesOf(table), sizeof table);
            break;
        }
        case kDisabled: {
            const uint8_t n = Numbered(in.Byte());
            const int column = in.Byte() % a2::kFmColumns;
            song.disabled_fm_columns[n - 1][column] = in.Byte();
            break;
        }
        case kChipWrite: {
            TChipWrite write{};
            write.tick = in.Le16();
            write.port = in.Byte() & 3;
            write.value = in.Byte();
            // Writes are kept in input order here; PlayEngineCase sorts them by tick.
            c.chip_writes.push_back(write);
            break;
        }
        }
    }
}

std::vector<uint8_t> EncodeEngineCase(const modbuilder::SongBuilder& builder,
                                      const std::vector<TChipWrite>& chip_writes) {
    const a2::TSongData& song = builder.song();
    const a2::TPatternData& patterns = builder.patterns();
    TByteWriter out;
    out.Byte(builder.pattern_count());
    out.Byte(song.initial_tempo);
    out.Byte(song.initial_speed);
    out.Byte(song.common_flags);
    out.Le16(song.pattern_length);
    out.Byte(song.track_count);
    out.Le16(song.initial_macro_speedup);
    out.Byte(song.four_op_flags);
    out.Bytes(song.lock_flags, sizeof song.lock_flags);

    for (int position = 0; position < a2::kOrderPositions; ++position) {
        // The decoder starts with an order list of zeros, so entries of 0 need no record.
        if (song.order_list[position] == 0) continue;
        out.Byte(kOrder);
        out.Byte(static_cast<uint8_t>(position));
        out.Byte(song.order_list[position]);
    }
    for (int n = 1; n <= a2::kInstruments; ++n) {
        const a2::TInstrument& instrument = song.instruments[n - 1];
        const uint8_t* bytes = BytesOf(instrument);
        if (std::all_of(bytes, bytes + sizeof instrument, [](uint8_t b) { return b == 0; })) continue;
        out.Byte(kInstrument);
        out.Byte(static_cast<uint8_t>(n - 1));
        out.Bytes(bytes, sizeof instrument);
    }
    for (int n = 1; n <= a2::kInstruments; ++n) {
        WriteSlices(out, kFmMacro, n, BytesOf(song.fm_macro_tables[n - 1]), sizeof(a2::TFmMacroTable));
        WriteSlices(out, kArpVib, n, BytesOf(song.arpvib_tables[n - 1]), sizeof(a2::TArpVibTable));
        for (int column = 0; column < a2::kFmColumns; ++column) {
            if (song.disabled_fm_columns[n - 1][column] == 0) continue;
            out.Byte(kDisabled);
            out.Byte(static_cast<uint8_t>(n - 1));
            out.Byte(static_cast<uint8_t>(column));
            out.Byte(song.disabled_fm_columns[n - 1][column]);
        }
    }
    for (int pattern = 0; pattern < a2::kMaxPatterns; ++pattern) {
        for (int track = 1; track <= a2::kChannels; ++track) {
            const auto& cells = patterns.patterns[pattern].cells[track - 1];
            // The row moves on in the body, by one over an empty cell or by the length of a
            // stretch. Filled rows 0 to 2 and 5 give two records: row 0 with count 3, and row 5
            // with count 1.
            for (int row = 0; row < a2::kPatternRows;) {
                if (IsEmpty(cells[row])) {
                    ++row;
                    continue;
                }
                // The current cell is not empty, so the count reaches at least 1 and the loop
                // advances. It stops at 255, the most its byte can hold, and a longer stretch goes
                // on in another record.
                int count = 0;
                while (row + count < a2::kPatternRows && count < 255 && !IsEmpty(cells[row + count])) ++count;
                out.Byte(kCells);
                out.Byte(static_cast<uint8_t>(pattern));
                out.Byte(static_cast<uint8_t>(track - 1));
                out.Byte(static_cast<uint8_t>(row));
                out.Byte(static_cast<uint8_t>(count));
                for (int i = 0; i < count; ++i) out.Bytes(BytesOf(cells[row + i]), sizeof(a2::TPatternEvent));
                row += count;
            }
        }
    }
    for (const TChipWrite& write : chip_writes) {
        out.Byte(kChipWrite);
        out.Le16(write.tick);
        out.Byte(write.port);
        out.Byte(write.value);
    }
    return out.bytes;
}

std::vector<uint8_t> EngineImage(const TEngineCase& c) {
    const a2::TSongData& song = c.song.song();
    modbuilder::BlockStreams blocks;
    // The index of each stream is its block's place in the module, so these five must stay in this
    // order, ahead of the pattern chunks.
    blocks[0] = PackRecord(song.instruments);
    blocks[1] = PackRecord(song.fm_macro_tables);
    blocks[2] = PackRecord(song.arpvib_tables);
    blocks[3] = PackRecord(song.disabled_fm_columns);
    blocks[4] = PackRecord(song.order_list);
    // Only the chunks that the pattern count calls for are packed; cells decoded into later chunks
    // do not reach the image.
    const int chunks = a2::PatternChunksUnpacked(c.pattern_count);
    for (int k = 0; k < chunks; ++k) {
        const auto* first = &c.song.patterns().patterns[k * a2::kPatternsPerChunk];
        // The span starts at the chunk's first pattern and runs on through the following ones, so
        // it relies on patterns lying side by side in memory.
        blocks[a2::kA2tFirstChunkBlock + k] = PackUsed({BytesOf(*first), a2::kPatternChunkBytes});
    }
    return modbuilder::AssembleA2t(song, c.pattern_count, blocks);
}

bool PlayEngineCase(a2::TPlayer& player, YMF262Handle chip, std::span<const uint8_t> image,
                    const std::vector<TChipWrite>& chip_writes) {
    player.StartPlaying(image.data(), static_cast<uint32_t>(image.size()));
    if (player.LoadStatus != 0) return false;
    // The run renders nothing of a song without a playable position.
    if (player.play_status != 0) return true;

    std::vector<TChipWrite> writes = chip_writes;
    // The sort must be stable: the chip takes a register address on one port and its data on
    // another, so writes of the same tick have to keep their order.
    std::stable_sort(writes.begin(), writes.end(), [](const TChipWrite& a, const TChipWrite& b) { return a.tick < b.tick; });
    auto next_write = writes.begin();
    int16_t frames[2 * kFramesPerMacroTick];
    int macro_ticks = 0;
    // Whichever limit comes first ends the run. With a speed-up of 1 that is 1,000 player ticks;
    // with 3 it is 1,500 macro ticks, reached after 500 player ticks.
    for (int player_ticks = 0; player_ticks < kPlayerTicks && macro_ticks < kMacroTicks; ++player_ticks) {
        player.PlayerTick();
        // Read after each PlayerTick, so a speed-up changed by that tick already sets how many
        // macro ticks follow it.
        const uint32_t speedup = a2::PaceFactor(player.macro_speedup);
        for (uint32_t m = 0; m < speedup && macro_ticks < kMacroTicks; ++m, ++macro_ticks) {
            // Makes the writes due by this tick before MacroTick runs. Those for tick 0 therefore
            // come after the first PlayerTick, and those for ticks the run does not reach are left
            // out.
            for (; next_write != writes.end() && next_write->tick <= macro_ticks; ++next_write)
                YMF262Write(chip, next_write->port, next_write->value);
            player.MacroTick();
            // The samples are overwritten each time and not looked at; the call is there to run
            // the chip.
            YMF262UpdateOne(chip, frames, kFramesPerMacroTick);
        }
    }
    player.StopPlaying();
    return true;
}

}  // namespace brindlecast::fuzz
