// The module checksum: the reflected CRC-32 of IEEE 802.3 (polynomial
// 0xEDB88320), table-driven, with no inversion at either end.
#pragma once

#include <array>
#include <cstdint>

namespace a2 {

// The 256-entry table: entry i is i run through 8 steps of the reflected
// polynomial division.
constexpr std::array<uint32_t, 256> BuildCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int step = 0; step < 8; ++step)
            value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table[i] = value;
    }
    return table;
}

// Built once, by the compiler.
inline constexpr std::array<uint32_t, 256> CrcTable = BuildCrcTable();

// Runs `count` bytes from `data` through the CRC starting from `value` and
// returns the new value. The caller chooses the start value.
uint32_t CrcUpdate(const uint8_t* data, uint32_t count, uint32_t value);

}  // namespace a2
