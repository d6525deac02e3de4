// ParseModule: checks an A2T image and unpacks it into the song record and
// the pattern memory.
#include <cstring>

#include "A2replay/loading/a2t_format.h"
#include "A2replay/loading/crc32.h"
#include "A2replay/loading/depack.h"
#include "A2replay/song/player.h"

namespace a2 {
namespace {

uint16_t ReadLe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t ReadLe32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint32_t BlockLength(const uint8_t* image, int k)
{
    return ReadLe32(image + kA2tBlockLengthsOffset + 4 * k);
}

// Where block k unpacks to.
struct TBlockPlace {
    uint8_t* bytes;
    uint32_t size;
};

}  // namespace

void TPlayer::ParseModule(const uint8_t* image, uint32_t size)
{
    if (LoadStatus == -2)
        return;
    LoadStatus = -1;
    load_failure = TLoadFailure::NotAModule;

    // Only the header and the first five blocks must lie inside the image;
    // the pattern blocks are looked for when they are unpacked. The lengths
    // are 32-bit each, so their sum is taken in 64 bits.
    if (image == nullptr || size < kA2tHeaderBytes)
        return;
    uint64_t song_blocks_end = kA2tHeaderBytes;
    for (int k = 0; k < kA2tFirstChunkBlock; ++k)
        song_blocks_end += BlockLength(image, k);
    if (song_blocks_end > size)
        return;

    if (std::memcmp(image + kA2tMagicOffset, kA2tMagic.data(), kA2tMagic.size()) != 0)
        return;
    if (image[kA2tVersionOffset] != kA2tVersion)
        return;

    // The checksum covers everything after the header, whatever the lengths
    // say, and then only the low halves of the length fields.
    uint32_t crc = CrcUpdate(image + kA2tHeaderBytes, size - kA2tHeaderBytes, 0xFFFFFFFFu);
    for (int k = 0; k < kA2tBlocks; ++k)
        crc = CrcUpdate(image + kA2tBlockLengthsOffset + 4 * k, 2, crc);
    load_failure = TLoadFailure::Checksum;
    if (crc != ReadLe32(image + kA2tChecksumOffset))
        return;
    load_failure = TLoadFailure::DamagedBlock;
    if (!pattern_data)
        return;

    InitDefaultSong();

    song.initial_tempo = image[kA2tTempoOffset];
    song.initial_speed = image[kA2tSpeedOffset];
    song.common_flags = image[kA2tCommonFlagsOffset];
    song.pattern_length = ReadLe16(image + kA2tPatternLengthOffset);
    song.track_count = image[kA2tTrackCountOffset];
    song.initial_macro_speedup = ReadLe16(image + kA2tMacroSpeedupOffset);
    song.four_op_flags = image[kA2tFourOpFlagsOffset];
    std::memcpy(song.lock_flags, image + kA2tLockFlagsOffset, sizeof song.lock_flags);

    auto place = [](auto& record) {
        return TBlockPlace{reinterpret_cast<uint8_t*>(&record), static_cast<uint32_t>(sizeof record)};
    };
    const TBlockPlace song_places[kA2tFirstChunkBlock] = {
        place(song.instruments), place(song.fm_macro_tables), place(song.arpvib_tables),
        place(song.disabled_fm_columns), place(song.order_list)};

    const uint8_t* image_end = image + size;
    uint64_t start = kA2tHeaderBytes;
    auto unpack = [&](TBlockPlace to) {
        return start < size && DepackBlock(image + start, image_end, to.bytes, to.size) != 0;
    };

    for (int k = 0; k < kA2tFirstChunkBlock; ++k) {
        if (!unpack(song_places[k]))
            return;
        start += BlockLength(image, k);
    }
    const int chunks = PatternChunksUnpacked(image[kA2tPatternCountOffset]);
    for (int chunk = 0; chunk < chunks; ++chunk) {
        const TBlockPlace to{reinterpret_cast<uint8_t*>(&pattern_data->patterns[chunk * kPatternsPerChunk]),
                             static_cast<uint32_t>(kPatternChunkBytes)};
        if (!unpack(to))
            return;
        start += BlockLength(image, kA2tFirstChunkBlock + chunk);
    }

    LoadStatus = 0;
    load_failure = TLoadFailure::None;
    tempo = song.initial_tempo;
    speed = song.initial_speed;
    const uint8_t flags = song.common_flags;
    song_tempo_on_restart = flags & 1;
    volume_lock_from_tracks = (flags >> 1) & 1;
    peak_lock_from_tracks = (flags >> 2) & 1;
    song_tremolo_depth = (flags >> 3) & 1;
    song_vibrato_depth = (flags >> 4) & 1;
    pan_lock_from_tracks = (flags >> 5) & 1;
    percussion_mode = (flags >> 6) & 1;
    volume_scaling = (flags >> 7) & 1;
}

}  // namespace a2
