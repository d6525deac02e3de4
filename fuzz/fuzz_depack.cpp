// The block decoder on any stream and any destination size, against a plain
// decoder written straight from the stream rules: both must agree on the
// bytes and on which streams are malformed, and neither may touch memory
// outside the stream or the destination.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "A2replay/loading/depack.h"
#include "A2replay/song/song_data.h"

namespace {

// Decodes with every read, copy and write checked; nullopt for a malformed stream.
std::optional<std::vector<uint8_t>> PlainDepack(const std::vector<uint8_t>& in, uint32_t limit) {
    std::size_t at = 0;
    uint32_t tag = 0;
    int tag_bits = 0;
    bool bad = false;
    auto byte = [&]() -> uint32_t {
        if (at >= in.size()) {
            bad = true;
            return 0;
        }
        return in[at++];
    };
    auto bit = [&]() -> uint32_t {
        if (tag_bits == 0) {
            tag = byte();
            tag_bits = 8;
        }
        --tag_bits;
        return (tag >> tag_bits) & 1;
    };
    // Values past any destination size fail the stream either way; stopping
    // early keeps them from overflowing.
    auto gamma = [&]() -> uint64_t {
        uint64_t v = 1;
        do {
            v = 2 * v + bit();
            if (v > (uint64_t{1} << 40)) bad = true;
        } while (!bad && bit());
        return v;
    };
    std::vector<uint8_t> out;
    auto copy = [&](uint64_t offset, uint64_t length) {
        if (offset == 0 || offset > out.size() || length > limit - out.size()) return false;
        for (uint64_t i = 0; i < length; ++i) out.push_back(out[out.size() - offset]);
        return true;
    };
    if (in.empty() || limit == 0) return std::nullopt;
    out.push_back(in[at++]);
    std::optional<uint64_t> last_offset;
    for (;;) {
        if (!bit()) {
            const uint8_t b = static_cast<uint8_t>(byte());
            if (bad || out.size() >= limit) return std::nullopt;
            out.push_back(b);
        } else if (!bit()) {
            const uint64_t g = gamma();
            if (bad) return std::nullopt;
            if (g == 2) {
                const uint64_t length = gamma();
                if (bad || !last_offset || !copy(*last_offset, length)) return std::nullopt;
            } else {
                const uint64_t offset = (g - 3) * 256 + byte();
                uint64_t length = gamma();
                if (bad) return std::nullopt;
                length += offset >= 32000 ? 2 : offset >= 1280 ? 1 : offset >= 128 ? 0 : 2;
                if (!copy(offset, length)) return std::nullopt;
                last_offset = offset;
            }
        } else if (!bit()) {
            const uint32_t b = byte();
            if (bad) return std::nullopt;
            if (b / 2 == 0) return out;
            if (!copy(b / 2, 2 + (b & 1))) return std::nullopt;
            last_offset = b / 2;
        } else {
            uint32_t d = 0;
            for (int i = 0; i < 4; ++i) d = 2 * d + bit();
            if (bad) return std::nullopt;
            if (d == 0) {
                if (out.size() >= limit) return std::nullopt;
                out.push_back(0);
            } else if (!copy(d, 1)) {
                return std::nullopt;
            }
        }
    }
}

}  // namespace

// Input: three bytes of destination size (little-endian, up to one pattern
// chunk), then the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const uint32_t limit = (data[0] | data[1] << 8 | uint32_t{data[2]} << 16) % (a2::kPatternChunkBytes + 1);
    const std::vector<uint8_t> stream(data + 3, data + size);
    // Sized exactly, so that the sanitizer sees any byte past either end.
    auto* destination = static_cast<uint8_t*>(std::malloc(limit == 0 ? 1 : limit));
    const uint32_t written = a2::DepackBlock(stream.data(), stream.data() + stream.size(), destination, limit);
    const std::optional<std::vector<uint8_t>> expected = PlainDepack(stream, limit);
    if (written != (expected ? expected->size() : 0)) std::abort();
    if (expected && std::memcmp(destination, expected->data(), written) != 0) std::abort();
    std::free(destination);
    return 0;
}
