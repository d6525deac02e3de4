#include "A2replay/loading/crc32.h"

namespace a2 {
namespace {

// Slice k, entry i: the CRC of byte i followed by k zero bytes, so that eight
// bytes are folded in with one lookup each and no chain from byte to byte.
// Slice 0 is CrcTable.
constexpr std::array<std::array<uint32_t, 256>, 8> BuildCrcSlices()
{
    std::array<std::array<uint32_t, 256>, 8> slices{};
    slices[0] = CrcTable;
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i)
            slices[k][i] = (slices[k - 1][i] >> 8) ^ CrcTable[slices[k - 1][i] & 0xFF];
    return slices;
}

constexpr auto kCrcSlices = BuildCrcSlices();

uint32_t Le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

uint32_t CrcUpdate(const uint8_t* data, uint32_t count, uint32_t value)
{
    const auto& t = kCrcSlices;
    for (; count >= 8; count -= 8, data += 8) {
        const uint32_t low = value ^ Le32(data);
        const uint32_t high = Le32(data + 4);
        value = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
                t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    for (; count > 0; --count, ++data)
        value = CrcTable[(value ^ *data) & 0xFF] ^ (value >> 8);
    return value;
}

}  // namespace a2
