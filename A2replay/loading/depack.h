// Expands one compressed block of an A2T module.
#pragma once

#include <cstdint>

namespace a2 {

// Expands the block stream that starts at `source` into `destination` and
// returns the number of bytes written. `source_end` is the end of the module
// image and `destination_size` the size of the place the block belongs to: a
// stream that would read at or past `source_end`, write past
// `destination_size` bytes, copy from before the destination's first byte
// (a reuse of the last offset before any was set included) or copy from
// offset 0 (a byte not yet written) is malformed and gives 0. Allocates
// nothing.
uint32_t DepackBlock(const uint8_t* source, const uint8_t* source_end, uint8_t* destination,
                     uint32_t destination_size);

}  // namespace a2
