#include "A2replay/loading/depack.h"

#include <cstddef>

namespace a2 {
namespace {

// A gamma value this large cannot be a length or an offset's high part in any
// destination (the largest holds 245,760 bytes); stopping there keeps the
// value far from overflow on hostile input.
constexpr uint32_t kGammaLimit = 1u << 24;

// More stream bytes than one token can take with gamma values held below the
// limit: 3 prefix bits, two gamma values of at most 48 bits (15 tag bytes at
// most) and one data byte. With this much stream left, a token is read
// without looking for the image end.
constexpr std::ptrdiff_t kLongestToken = 32;

// Where the stream stands: data bytes are read in order, control bits come
// from tag bytes fetched at the moment their first bit is needed.
struct TStreamState {
    const uint8_t* next;
    const uint8_t* end;
    uint32_t tag = 0;
    int tag_bits = 0;
    bool failed = false;  // read past the image end or past kGammaLimit
};

// Reads the parts of tokens; kChecked looks for the image end at every byte.
// Once failed it reads zeros, which end every loop; the caller looks at
// `failed` before it writes anything.
template <bool kChecked>
struct TStreamReader {
    TStreamState& s;

    uint32_t Byte()
    {
        if constexpr (kChecked) {
            if (s.next >= s.end) {
                s.failed = true;
                return 0;
            }
        }
        return *s.next++;
    }

    uint32_t Bit()
    {
        if (s.tag_bits == 0) {
            s.tag = Byte();
            s.tag_bits = 8;
        }
        --s.tag_bits;
        return (s.tag >> s.tag_bits) & 1;
    }

    // A gamma value, 2 or more.
    uint32_t Gamma()
    {
        uint32_t value = 1;
        do {
            if (value >= kGammaLimit) {
                s.failed = true;
                return 2;
            }
            value = 2 * value + Bit();
        } while (Bit());
        return value;
    }
};

enum class TTokenKind { kLiteral, kCopy, kReuse, kEnd };

struct TToken {
    TTokenKind kind;
    uint32_t value;   // literal byte, or the copy's offset
    uint32_t length;  // bytes to copy
    bool sets_offset;
};

// Reads the token after the first literal.
template <bool kChecked>
TToken ReadToken(TStreamState& state)
{
    TStreamReader<kChecked> in{state};
    if (!in.Bit())
        return {TTokenKind::kLiteral, in.Byte(), 1, false};
    if (!in.Bit()) {
        const uint32_t g = in.Gamma();
        if (g == 2)
            return {TTokenKind::kReuse, 0, in.Gamma(), false};
        // g is below kGammaLimit, so the offset fits in 32 bits.
        const uint32_t offset = (g - 3) * 256 + in.Byte();
        uint32_t length = in.Gamma();
        if (offset >= 32000)
            length += 2;
        else if (offset >= 1280)
            length += 1;
        else if (offset < 128)
            length += 2;
        return {TTokenKind::kCopy, offset, length, true};
    }
    if (!in.Bit()) {
        const uint32_t b = in.Byte();
        if (b >> 1 == 0)
            return {TTokenKind::kEnd, 0, 0, false};
        return {TTokenKind::kCopy, b >> 1, 2 + (b & 1), true};
    }
    uint32_t d = in.Bit();
    d = 2 * d + in.Bit();
    d = 2 * d + in.Bit();
    d = 2 * d + in.Bit();
    if (d == 0)
        return {TTokenKind::kLiteral, 0, 1, false};
    return {TTokenKind::kCopy, d, 1, false};
}

// Writes `length` bytes at `out`, each the byte `offset` before it, one at a
// time from the lowest up, so that a length beyond the offset repeats what
// the copy has just written. Such a copy repeats a period of `offset` bytes;
// past its first bytes it reads from a whole number of periods back, at least
// kSpread bytes, which gives the same bytes without waiting for the byte just
// written (a run of one byte would otherwise cost a store-to-load round trip
// per byte).
void CopyBytes(uint8_t* out, uint32_t offset, uint32_t length)
{
    constexpr uint32_t kSpread = 32;
    const uint32_t distance =
        offset == 0 || offset >= kSpread ? offset : offset * ((kSpread + offset - 1) / offset);
    const uint32_t head = length < distance ? length : distance;
    const uint8_t* from = out - offset;
    const uint8_t* period_back = out - distance;
    uint32_t i = 0;
    for (; i < head; ++i)
        out[i] = from[i];
    for (; i < length; ++i)
        out[i] = period_back[i];
}

}  // namespace

uint32_t DepackBlock(const uint8_t* source, const uint8_t* source_end, uint8_t* destination,
                     uint32_t destination_size)
{
    TStreamState state{source, source_end};
    if (source >= source_end || destination_size == 0)
        return 0;
    destination[0] = *state.next++;
    uint32_t written = 1;
    uint32_t last_offset = 0;
    bool offset_set = false;

    for (;;) {
        const TToken token =
            state.end - state.next >= kLongestToken ? ReadToken<false>(state) : ReadToken<true>(state);
        if (state.failed)
            return 0;
        switch (token.kind) {
        case TTokenKind::kEnd:
            return written;
        case TTokenKind::kLiteral:
            if (written >= destination_size)
                return 0;
            destination[written++] = static_cast<uint8_t>(token.value);
            continue;
        case TTokenKind::kReuse:
        case TTokenKind::kCopy:
            break;
        }
        uint32_t offset = token.value;
        if (token.kind == TTokenKind::kReuse) {
            if (!offset_set)
                return 0;
            offset = last_offset;
        }
        // A copy reads bytes already written: offset 0 would read the byte
        // about to be written, whatever the destination held before.
        if (offset == 0 || offset > written || token.length > destination_size - written)
            return 0;
        CopyBytes(destination + written, offset, token.length);
        written += token.length;
        if (token.sets_offset) {
            last_offset = offset;
            offset_set = true;
        }
    }
}

}  // namespace a2
