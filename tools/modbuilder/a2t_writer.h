// Writes A2T module images: header, checksum and the 21 compressed blocks,
// from a song in memory or from block streams prepared by hand.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "A2replay/loading/a2t_format.h"
#include "A2replay/song/song_data.h"

namespace modbuilder {

// The streams of blocks B0..B20, in file order.
using BlockStreams = std::array<std::vector<uint8_t>, a2::kA2tBlocks>;

// Packs the song's tables, order list and the pattern chunks a module with
// `pattern_count` unpacks. The chunks the loader skips get empty streams.
BlockStreams PackSongBlocks(const a2::TSongData& song, const a2::TPatternData& patterns,
                            uint8_t pattern_count);

// Puts an image together: magic, version 11, `pattern_count`, the song
// parameters of `song` (tempo .. lock flags), the lengths of `blocks`, the
// blocks, then `trailer` (bytes after the last block), and seals it.
std::vector<uint8_t> AssembleA2t(const a2::TSongData& song, uint8_t pattern_count,
                                 const BlockStreams& blocks, std::span<const uint8_t> trailer = {});

// The complete image of a song: PackSongBlocks, then AssembleA2t.
std::vector<uint8_t> WriteA2t(const a2::TSongData& song, const a2::TPatternData& patterns,
                              uint8_t pattern_count);

// The checksum an image must carry at offset 15: the CRC from 0xFFFFFFFF over
// every byte from offset 134 to the end, then over the low two bytes of each
// length field. `image` must hold at least the 134-byte header.
uint32_t A2tChecksum(std::span<const uint8_t> image);

// Stores A2tChecksum(image) at offset 15, e.g. after a test has changed a byte.
void SealA2t(std::vector<uint8_t>& image);

// Little-endian helpers for tests that edit headers.
uint32_t ReadLe32(std::span<const uint8_t> bytes, std::size_t offset);
void WriteLe32(std::span<uint8_t> bytes, std::size_t offset, uint32_t value);

}  // namespace modbuilder
