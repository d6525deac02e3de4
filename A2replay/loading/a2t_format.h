// The A2T module file: a 134-byte header followed by 21 compressed blocks.
// All multi-byte numbers are little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace a2 {

constexpr std::string_view kA2tMagic = "_A2tiny_module_";
constexpr uint8_t kA2tVersion = 11;

// Header byte offsets.
constexpr uint32_t kA2tMagicOffset = 0;
constexpr uint32_t kA2tChecksumOffset = 15;
constexpr uint32_t kA2tVersionOffset = 19;
constexpr uint32_t kA2tPatternCountOffset = 20;
constexpr uint32_t kA2tTempoOffset = 21;
constexpr uint32_t kA2tSpeedOffset = 22;
constexpr uint32_t kA2tCommonFlagsOffset = 23;
constexpr uint32_t kA2tPatternLengthOffset = 24;
constexpr uint32_t kA2tTrackCountOffset = 26;
constexpr uint32_t kA2tMacroSpeedupOffset = 27;
constexpr uint32_t kA2tFourOpFlagsOffset = 29;
constexpr uint32_t kA2tLockFlagsOffset = 30;
constexpr uint32_t kA2tBlockLengthsOffset = 50;  // L0..L20, 4 bytes each
constexpr uint32_t kA2tHeaderBytes = 134;        // block B0 starts here

constexpr int kA2tBlocks = 21;
constexpr int kA2tFirstChunkBlock = 5;  // B5 + k holds patterns 8k..8k+7
constexpr int kA2tPatternChunks = 16;
constexpr int kPatternsPerChunk = 8;

static_assert(kA2tMagic.size() == kA2tChecksumOffset);
static_assert(kA2tBlockLengthsOffset + 4 * kA2tBlocks == kA2tHeaderBytes);

// Number of pattern chunks a module with pattern count n unpacks: chunk 0
// always, chunk k of 1..15 when k <= (n - 1) / 8 (so 1..16 chunks).
constexpr int PatternChunksUnpacked(uint8_t n)
{
    const int last = n == 0 ? 0 : (n - 1) / kPatternsPerChunk;
    return (last < kA2tPatternChunks - 1 ? last : kA2tPatternChunks - 1) + 1;
}
static_assert(PatternChunksUnpacked(0) == 1 && PatternChunksUnpacked(8) == 1 && PatternChunksUnpacked(9) == 2);
static_assert(PatternChunksUnpacked(121) == 16 && PatternChunksUnpacked(255) == 16);

}  // namespace a2
