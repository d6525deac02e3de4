#include "A2replay/loading/crc32.h"

namespace a2 {

uint32_t CrcUpdate(const uint8_t* data, uint32_t count, uint32_t value)
{
    for (uint32_t i = 0; i < count; ++i)
        value = CrcTable[(value ^ data[i]) & 0xFF] ^ (value >> 8);
    return value;
}

}  // namespace a2
