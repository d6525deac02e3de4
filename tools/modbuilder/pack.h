// Block compression for A2T modules: a token writer that emits any token of
// the block stream on request, and a greedy compressor built on it whose
// output a2::DepackBlock expands exactly.
//
// The stream, as the decoder reads it: the first byte is a literal; then each
// token starts with prefix bits taken from tag bytes (8 bits each, most
// significant first, a new tag byte placed in the stream at the moment its
// first bit is needed), data bytes following in the order they are read:
//   0            literal: one data byte
//   1 0 g L      codepair: g = gamma >= 3, offset = (g - 3) * 256 + data byte,
//                length = gamma L plus a bonus of 2 (offset < 128), 0 (128..1279),
//                1 (1280..31999) or 2 (32000 and up); sets the last offset
//   1 0 2 L      reuse of the last offset for gamma L bytes, no bonus
//   1 1 0 b      short match: offset b / 2 (1..127), length 2 + (b & 1);
//                sets the last offset; b of 0 or 1 ends the stream
//   1 1 1 dddd   4-bit token: d = 0 writes a zero byte, else copies one byte
//                from offset d; the last offset stays
// A gamma value v >= 2 is written as the bits of v below its leading 1, most
// significant first, each followed by a continuation bit (1: more follow).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace modbuilder {

// Length bonus a codepair gets for a new offset.
constexpr uint32_t CodePairBonus(uint32_t offset)
{
    if (offset >= 32000)
        return 2;
    if (offset >= 1280)
        return 1;
    if (offset >= 128)
        return 0;
    return 2;
}

// Writes a block stream token by token. The checked tokens throw
// std::invalid_argument for a length or offset their token cannot express;
// they do not check the offsets against the data written so far, so a test
// can also describe malformed streams. Bit, Gamma and Byte write raw parts
// of tokens for streams no token describes.
class TokenWriter {
public:
    // Starts the stream with its first literal.
    explicit TokenWriter(uint8_t first_literal);

    void Literal(uint8_t byte);
    // A codepair with a new offset (>= 1) copying `length` bytes, bonus
    // included: at least 2 + CodePairBonus(offset).
    void CodePair(uint32_t offset, uint32_t length);
    // A codepair with gamma 2: `length` (>= 2) bytes from the last offset.
    void ReuseOffset(uint32_t length);
    // offset 1..127, length 2 or 3.
    void ShortMatch(uint32_t offset, uint32_t length);
    // d = 0 writes a zero byte; 1..15 copies one byte from offset d.
    void Nibble(uint32_t d);
    // The end marker: a short-match token with byte 0 or 1.
    void End(uint8_t marker = 0);

    void Bit(bool bit);
    void Gamma(uint64_t value);  // value >= 2
    void Byte(uint8_t byte);

    // Bytes written so far; an open tag byte counts with the bits it has.
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
    std::size_t tag_index_ = 0;
    int tag_bits_left_ = 0;
};

// How often each token kind was used by one PackBlock call.
struct PackStats {
    std::size_t literals = 0;       // the first byte included
    std::size_t code_pairs = 0;
    std::size_t offset_reuses = 0;
    std::size_t short_matches = 0;
    std::size_t nibbles = 0;        // zero bytes and near single-byte copies
};

// Compresses `data` (at least one byte; throws std::invalid_argument when
// empty) into a block stream ending with its end marker. Greedy, with hash
// chains; a chunk of 8 empty patterns packs in about a millisecond.
std::vector<uint8_t> PackBlock(std::span<const uint8_t> data, PackStats* stats = nullptr);

}  // namespace modbuilder
