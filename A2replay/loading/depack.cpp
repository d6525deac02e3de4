#include "A2replay/loading/depack.h"

namespace a2 {
namespace {

// A gamma value this large cannot be a length or an offset's high part in any
// destination (the largest holds 245,760 bytes); stopping there keeps the
// value far from overflow on hostile input.
constexpr uint32_t kGammaLimit = 1u << 24;

// The stream as the decoder consumes it: data bytes in order, control bits
// from tag bytes fetched at the moment their first bit is needed.
struct TBlockStream {
    const uint8_t* next;
    const uint8_t* end;
    uint32_t tag = 0;
    int tag_bits = 0;

    // The next data byte, or -1 at the end of the image.
    int Byte()
    {
        if (next >= end)
            return -1;
        return *next++;
    }

    // The next control bit, or -1 at the end of the image.
    int Bit()
    {
        if (tag_bits == 0) {
            int byte = Byte();
            if (byte < 0)
                return -1;
            tag = static_cast<uint32_t>(byte);
            tag_bits = 8;
        }
        --tag_bits;
        return static_cast<int>((tag >> tag_bits) & 1);
    }

    // A gamma value (2 or more), or 0 at the end of the image or past kGammaLimit.
    uint32_t Gamma()
    {
        uint32_t value = 1;
        int more;
        do {
            int bit = Bit();
            if (bit < 0 || value >= kGammaLimit)
                return 0;
            value = 2 * value + static_cast<uint32_t>(bit);
            more = Bit();
            if (more < 0)
                return 0;
        } while (more);
        return value;
    }
};

}  // namespace

uint32_t DepackBlock(const uint8_t* source, const uint8_t* source_end, uint8_t* destination,
                     uint32_t destination_size)
{
    TBlockStream in{source, source_end};
    uint32_t written = 0;
    uint32_t last_offset = 0;
    bool offset_set = false;

    // Copies byte by byte from the lowest up, so that a length beyond the
    // offset repeats what it has just written.
    auto copy = [&](uint32_t offset, uint32_t length) {
        if (offset > written || length > destination_size - written)
            return false;
        uint8_t* out = destination + written;
        const uint8_t* from = out - offset;
        for (uint32_t i = 0; i < length; ++i)
            out[i] = from[i];
        written += length;
        return true;
    };
    auto put = [&](uint8_t byte) {
        if (written >= destination_size)
            return false;
        destination[written++] = byte;
        return true;
    };

    int first = in.Byte();
    if (first < 0 || !put(static_cast<uint8_t>(first)))
        return 0;

    for (;;) {
        int bit = in.Bit();
        if (bit < 0)
            return 0;
        if (bit == 0) {
            int literal = in.Byte();
            if (literal < 0 || !put(static_cast<uint8_t>(literal)))
                return 0;
            continue;
        }

        bit = in.Bit();
        if (bit < 0)
            return 0;
        if (bit == 0) {
            uint32_t g = in.Gamma();
            if (g == 0)
                return 0;
            if (g == 2) {
                uint32_t length = in.Gamma();
                if (length == 0 || !offset_set || !copy(last_offset, length))
                    return 0;
                continue;
            }
            uint32_t high = g - 3;
            int low = in.Byte();
            if (low < 0 || high > (written >> 8))
                return 0;
            uint32_t offset = high * 256 + static_cast<uint32_t>(low);
            uint32_t length = in.Gamma();
            if (length == 0)
                return 0;
            if (offset >= 32000)
                length += 2;
            else if (offset >= 1280)
                length += 1;
            else if (offset < 128)
                length += 2;
            if (!copy(offset, length))
                return 0;
            last_offset = offset;
            offset_set = true;
            continue;
        }

        bit = in.Bit();
        if (bit < 0)
            return 0;
        if (bit == 0) {
            int b = in.Byte();
            if (b < 0)
                return 0;
            uint32_t offset = static_cast<uint32_t>(b) >> 1;
            if (offset == 0)
                return written;
            if (!copy(offset, 2 + (static_cast<uint32_t>(b) & 1)))
                return 0;
            last_offset = offset;
            offset_set = true;
            continue;
        }

        uint32_t d = 0;
        for (int i = 0; i < 4; ++i) {
            bit = in.Bit();
            if (bit < 0)
                return 0;
            d = 2 * d + static_cast<uint32_t>(bit);
        }
        if (d == 0 ? !put(0) : !copy(d, 1))
            return 0;
    }
}

}  // namespace a2
