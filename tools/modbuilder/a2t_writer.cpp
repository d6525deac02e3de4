/*
 * Turns a song in memory into one byte image. WriteA2t compresses the tables and pattern chunks
 * with PackBlock, then AssembleA2t fills a fixed header, appends the streams and calls SealA2t.
 * Sealing comes last because the checksum covers the length fields and everything behind the
 * header; after an edit there the image must be sealed again. Callers with their own streams can
 * enter at AssembleA2t.
 */
#include "tools/modbuilder/a2t_writer.h"

#include <stdexcept>

#include "A2replay/loading/crc32.h"
#include "tools/modbuilder/pack.h"

namespace modbuilder {
namespace {

// The view covers the record's memory as it stands, padding and host byte order included, and is
// valid only while the record lives.
std::span<const uint8_t> BytesOf(const auto& record)
{
    return {reinterpret_cast<const uint8_t*>(&record), sizeof(record)};
}

void WriteLe16(std::vector<uint8_t>& bytes, std::size_t offset, uint16_t value)
{
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

uint32_t ReadLe32(std::span<const uint8_t> bytes, std::size_t offset)
{
    // Each byte is widened before its shift; as a plain int, 0x80 << 24 would not fit.
    return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 | uint32_t{bytes[offset + 2]} << 16 |
           uint32_t{bytes[offset + 3]} << 24;
}

void WriteLe32(std::span<uint8_t> bytes, std::size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

BlockStreams PackSongBlocks(const a2::TSongData& song, const a2::TPatternData& patterns,
                            uint8_t pattern_count)
{
    // Streams start empty, and blocks past the last chunk stay so, which gives them length 0 in
    // the header.
    BlockStreams blocks;
    blocks[0] = PackBlock(BytesOf(song.instruments));
    blocks[1] = PackBlock(BytesOf(song.fm_macro_tables));
    blocks[2] = PackBlock(BytesOf(song.arpvib_tables));
    blocks[3] = PackBlock(BytesOf(song.disabled_fm_columns));
    blocks[4] = PackBlock(BytesOf(song.order_list));
    int chunks = a2::PatternChunksUnpacked(pattern_count);
    for (int k = 0; k < chunks; ++k) {
        // A chunk has the same size whatever the count, so the last one can carry patterns beyond
        // pattern_count.
        std::span<const uint8_t> chunk{
            reinterpret_cast<const uint8_t*>(&patterns.patterns[k * a2::kPatternsPerChunk]),
            a2::kPatternChunkBytes};
        blocks[a2::kA2tFirstChunkBlock + k] = PackBlock(chunk);
    }
    return blocks;
}

std::vector<uint8_t> AssembleA2t(const a2::TSongData& song, uint8_t pattern_count,
                                 const BlockStreams& blocks, std::span<const uint8_t> trailer)
{
    std::vector<uint8_t> image(a2::kA2tHeaderBytes, 0);
    std::copy(a2::kA2tMagic.begin(), a2::kA2tMagic.end(), image.begin() + a2::kA2tMagicOffset);
    image[a2::kA2tVersionOffset] = a2::kA2tVersion;
    image[a2::kA2tPatternCountOffset] = pattern_count;
    image[a2::kA2tTempoOffset] = song.initial_tempo;
    image[a2::kA2tSpeedOffset] = song.initial_speed;
    image[a2::kA2tCommonFlagsOffset] = song.common_flags;
    WriteLe16(image, a2::kA2tPatternLengthOffset, song.pattern_length);
    image[a2::kA2tTrackCountOffset] = song.track_count;
    WriteLe16(image, a2::kA2tMacroSpeedupOffset, song.initial_macro_speedup);
    image[a2::kA2tFourOpFlagsOffset] = song.four_op_flags;
    std::copy(std::begin(song.lock_flags), std::end(song.lock_flags), image.begin() + a2::kA2tLockFlagsOffset);
    for (int k = 0; k < a2::kA2tBlocks; ++k) {
        // Checked before the cast, which would store a size of 0x100000001 as 1.
        if (blocks[k].size() > 0xFFFFFFFFu)
            throw std::invalid_argument("block too large for its length field");
        WriteLe32(image, a2::kA2tBlockLengthsOffset + 4 * k, static_cast<uint32_t>(blocks[k].size()));
        image.insert(image.end(), blocks[k].begin(), blocks[k].end());
    }
    image.insert(image.end(), trailer.begin(), trailer.end());
    SealA2t(image);
    return image;
}

std::vector<uint8_t> WriteA2t(const a2::TSongData& song, const a2::TPatternData& patterns,
                              uint8_t pattern_count)
{
    return AssembleA2t(song, pattern_count, PackSongBlocks(song, patterns, pattern_count));
}

uint32_t A2tChecksum(std::span<const uint8_t> image)
{
    // Without this test the subtraction below would wrap for a short image.
    if (image.size() < a2::kA2tHeaderBytes)
        throw std::invalid_argument("an A2T image holds at least its 134-byte header");
    uint32_t crc = a2::CrcUpdate(image.data() + a2::kA2tHeaderBytes,
                                 static_cast<uint32_t>(image.size() - a2::kA2tHeaderBytes), 0xFFFFFFFFu);
    // This pass continues from the CRC of the data. A length of 0x12345 adds only the bytes 45 23.
    for (int k = 0; k < a2::kA2tBlocks; ++k)
        crc = a2::CrcUpdate(image.data() + a2::kA2tBlockLengthsOffset + 4 * k, 2, crc);
    return crc;
}

void SealA2t(std::vector<uint8_t>& image)
{
    // The checksum is computed before the store, so an image that is too short throws and stays
    // unchanged.
    WriteLe32(image, a2::kA2tChecksumOffset, A2tChecksum(image));
}

}  // namespace modbuilder
