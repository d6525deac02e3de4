/*
 * Compresses a block in one forward pass. PackBlock checks the size and hands the data to a
 * Packer, which at each position prices the possible tokens in bits, has TokenWriter emit the one
 * that saves most against literals, then enters the covered positions in its search tables. The
 * Packer's last offset must follow the decoder's token by token, since a reuse token names no
 * offset. The bit costs in Token must match what TokenWriter writes, or the choice is no longer
 * the cheapest.
 */
#include "tools/modbuilder/pack.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace modbuilder {

TokenWriter::TokenWriter(uint8_t first_literal)
{
    bytes_.push_back(first_literal);
}

void TokenWriter::Bit(bool bit)
{
    // A tag byte takes its place in the stream when its first bit is needed,
    // which is when the decoder fetches it.
    if (tag_bits_left_ == 0) {
        bytes_.push_back(0);
        // Data bytes may follow before the tag is full, so its position is kept for filling in
        // later bits.
        tag_index_ = bytes_.size() - 1;
        tag_bits_left_ = 8;
    }
    // Counting down first puts the first bit at bit 7: bits 1, 0, 1 give 0xA0.
    --tag_bits_left_;
    if (bit)
        bytes_[tag_index_] |= static_cast<uint8_t>(1u << tag_bits_left_);
}

void TokenWriter::Gamma(uint64_t value)
{
    if (value < 2)
        throw std::invalid_argument("gamma values start at 2");
    // For 6 (binary 110) top is 2, and the loop writes 1 1 0 0: bit 1, more follow, bit 0, stop.
    int top = std::bit_width(value) - 1;
    for (int i = top - 1; i >= 0; --i) {
        Bit((value >> i) & 1);
        Bit(i > 0);
    }
}

void TokenWriter::Byte(uint8_t byte)
{
    bytes_.push_back(byte);
}

void TokenWriter::Literal(uint8_t byte)
{
    Bit(false);
    Byte(byte);
}

void TokenWriter::CodePair(uint32_t offset, uint32_t length)
{
    if (offset == 0)
        throw std::invalid_argument("codepair offset 0");
    uint32_t bonus = CodePairBonus(offset);
    if (length < 2 + bonus)
        throw std::invalid_argument("codepair too short for its offset");
    Bit(true);
    Bit(false);
    // The added 3 keeps gamma 2 free for offset reuse. Offset 300 with length 5 gives gamma 4,
    // byte 44, gamma 5.
    Gamma(uint64_t{offset >> 8} + 3);
    Byte(static_cast<uint8_t>(offset & 0xFF));
    Gamma(length - bonus);
}

void TokenWriter::ReuseOffset(uint32_t length)
{
    if (length < 2)
        throw std::invalid_argument("offset reuse copies at least 2 bytes");
    Bit(true);
    Bit(false);
    Gamma(2);
    Gamma(length);
}

void TokenWriter::ShortMatch(uint32_t offset, uint32_t length)
{
    // Offset 0 would produce byte 0 or 1, which ends the stream.
    if (offset < 1 || offset > 127 || length < 2 || length > 3)
        throw std::invalid_argument("short match: offset 1..127, length 2..3");
    Bit(true);
    Bit(true);
    Bit(false);
    // Offset 5 with length 3 becomes 5 * 2 + 1 = 11.
    Byte(static_cast<uint8_t>(offset << 1 | (length - 2)));
}

void TokenWriter::Nibble(uint32_t d)
{
    if (d > 15)
        throw std::invalid_argument("4-bit token: 0..15");
    Bit(true);
    Bit(true);
    Bit(true);
    for (int i = 3; i >= 0; --i)
        Bit((d >> i) & 1);
}

void TokenWriter::End(uint8_t marker)
{
    if (marker > 1)
        throw std::invalid_argument("end marker is 0 or 1");
    Bit(true);
    Bit(true);
    Bit(false);
    Byte(marker);
}

namespace {

constexpr int kHashBits = 16;
constexpr int kMaxChain = 32;        // candidates tried per position
constexpr uint32_t kGoodMatch = 1024;  // a match this long ends the search

int GammaBits(uint64_t value)
{
    return 2 * (std::bit_width(value) - 1);
}

uint32_t Hash3(const uint8_t* p)
{
    uint32_t v = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    // Keeps the top 16 bits of the product. Different triples can share a value, so a candidate
    // still has to be compared byte by byte.
    return (v * 2654435761u) >> (32 - kHashBits);
}

// Bits saved against writing the bytes as literals (9 bits each).
int Saving(uint32_t bytes, int token_bits)
{
    return static_cast<int>(bytes) * 9 - token_bits;
}

// Serves one Run: the constructor writes the first byte, and Run moves the stream out at the end.
class Packer {
public:
    explicit Packer(std::span<const uint8_t> data)
        : data_(data), n_(static_cast<uint32_t>(data.size())), head_(1u << kHashBits, -1),
          prev_(data.size(), -1),
          last_pair_(1u << 16, -1), writer_(data[0])
    {
        ++stats_.literals;
    }

    std::vector<uint8_t> Run(PackStats* stats)
    {
        uint32_t pos = 1;
        Insert(0);
        while (pos < n_) {
            uint32_t step = Token(pos);
            // Positions are entered only after their token is chosen, so none can match itself at
            // offset 0; entering the inner ones lets later matches start there.
            for (uint32_t i = 0; i < step; ++i)
                Insert(pos + i);
            pos += step;
        }
        writer_.End();
        if (stats)
            *stats = stats_;
        return writer_.Take();
    }

private:
    uint32_t MatchLength(uint32_t pos, uint32_t offset) const
    {
        uint32_t length = 0;
        const uint8_t* a = data_.data() + pos;
        const uint8_t* b = a - offset;
        uint32_t limit = n_ - pos;
        // The source may run into the bytes being matched: in six equal bytes, position 1 matches
        // at offset 1 for length 5.
        while (length < limit && a[length] == b[length])
            ++length;
        return length;
    }

    uint32_t Pair(uint32_t pos) const
    {
        return uint32_t{data_[pos]} << 8 | data_[pos + 1];
    }

    void Insert(uint32_t pos)
    {
        if (pos + 1 < n_)
            last_pair_[Pair(pos)] = static_cast<int32_t>(pos);
        if (pos + 2 >= n_)
            return;
        uint32_t h = Hash3(data_.data() + pos);
        // The old head is saved before it is replaced, so a chain runs from the newest position to
        // older ones, and -1 ends it.
        prev_[pos] = head_[h];
        head_[h] = static_cast<int32_t>(pos);
    }

    // Writes the cheapest token at `pos` and returns how many bytes it covers.
    uint32_t Token(uint32_t pos)
    {
        enum Kind { kLiteral, kCodePair, kReuse, kShort, kNibble };
        Kind kind = kLiteral;
        uint32_t best_length = 1;
        uint32_t best_offset = 0;
        int best_saving = 0;

        auto consider = [&](Kind k, uint32_t offset, uint32_t length, int bits) {
            int saving = Saving(length, bits);
            // On equal savings the longer token wins; if the lengths are equal too, the one
            // considered first stays.
            if (saving > best_saving || (saving == best_saving && length > best_length)) {
                kind = k;
                best_offset = offset;
                best_length = length;
                best_saving = saving;
            }
        };

        if (have_offset_ && last_offset_ <= pos) {
            uint32_t length = MatchLength(pos, last_offset_);
            if (length >= 2)
                consider(kReuse, last_offset_, length, 4 + GammaBits(length));
        }

        if (pos + 2 < n_) {
            int32_t candidate = head_[Hash3(data_.data() + pos)];
            for (int tries = 0; candidate >= 0 && tries < kMaxChain; ++tries) {
                uint32_t offset = pos - static_cast<uint32_t>(candidate);
                uint32_t length = MatchLength(pos, offset);
                if (length >= 2 && offset <= 127)
                    consider(kShort, offset, std::min<uint32_t>(length, 3), 11);
                uint32_t bonus = CodePairBonus(offset);
                // Offset 300 with length 10 costs 2 + 4 + 8 + 6 = 20 bits and saves 70.
                if (length >= 2 + bonus)
                    consider(kCodePair, offset, length,
                             2 + GammaBits((offset >> 8) + 3) + 8 + GammaBits(length - bonus));
                if (length >= kGoodMatch)
                    break;
                candidate = prev_[candidate];
            }
        }

        // Short repeats the 3-byte hash cannot see.
        if (kind == kLiteral && pos + 1 < n_) {
            // The table is indexed by the pair itself, so a hit matches at least two bytes; at 11
            // bits that saves 7.
            int32_t candidate = last_pair_[Pair(pos)];
            if (candidate >= 0 && pos - static_cast<uint32_t>(candidate) <= 127) {
                uint32_t offset = pos - static_cast<uint32_t>(candidate);
                consider(kShort, offset, std::min<uint32_t>(MatchLength(pos, offset), 3), 11);
            }
        }

        if (data_[pos] == 0) {
            consider(kNibble, 0, 1, 7);
        } else {
            // Each distance costs the same 7 bits, so the nearest equal byte will do; the bound by
            // pos keeps the read inside the data.
            for (uint32_t d = 1; d <= std::min<uint32_t>(pos, 15); ++d) {
                if (data_[pos - d] == data_[pos]) {
                    consider(kNibble, d, 1, 7);
                    break;
                }
            }
        }

        switch (kind) {
        case kLiteral:
            writer_.Literal(data_[pos]);
            ++stats_.literals;
            break;
        case kCodePair:
            writer_.CodePair(best_offset, best_length);
            ++stats_.code_pairs;
            // The decoder takes this as its new last offset; missing it here would make a later
            // reuse copy from the wrong place.
            SetOffset(best_offset);
            break;
        case kReuse:
            writer_.ReuseOffset(best_length);
            ++stats_.offset_reuses;
            break;
        case kShort:
            writer_.ShortMatch(best_offset, best_length);
            ++stats_.short_matches;
            SetOffset(best_offset);
            break;
        case kNibble:
            writer_.Nibble(best_offset);
            ++stats_.nibbles;
            break;
        }
        return best_length;
    }

    void SetOffset(uint32_t offset)
    {
        last_offset_ = offset;
        have_offset_ = true;
    }

    std::span<const uint8_t> data_;
    uint32_t n_;
    std::vector<int32_t> head_;
    std::vector<int32_t> prev_;
    std::vector<int32_t> last_pair_;  // latest position of each two-byte value
    TokenWriter writer_;
    PackStats stats_;
    uint32_t last_offset_ = 0;
    bool have_offset_ = false;
};

}  // namespace

std::vector<uint8_t> PackBlock(std::span<const uint8_t> data, PackStats* stats)
{
    // The Packer reads data[0] while it is being constructed.
    if (data.empty())
        throw std::invalid_argument("a block holds at least one byte");
    // Positions are stored as int32_t with -1 for none, so they must stay below 2^31.
    if (data.size() > 0x7FFFFFFF)
        throw std::invalid_argument("block too large");
    return Packer(data).Run(stats);
}

}  // namespace modbuilder
