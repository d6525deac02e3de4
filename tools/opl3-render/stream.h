// Register streams for the chip: one command a line, "w RRR VV" writes
// register RRR (hex, 000-1FF) with VV (hex), "s N" generates N samples at
// the chip's own rate.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "ymf262/chip.h"

namespace opl3 {

struct StreamCommand {
    uint32_t samples = 0;  // samples to generate; 0: a register write
    uint16_t reg = 0;
    uint8_t value = 0;
};

// Reads a whole stream. On a malformed line returns false and says in
// `error` which line and why; `commands` then holds the lines before it.
bool ReadStream(std::istream& in, std::vector<StreamCommand>& commands, std::string& error);
bool ReadStreamFile(const std::string& path, std::vector<StreamCommand>& commands, std::string& error);

// Plays a stream through the chip's ports at the chip's own rate; calls
// `sample(a, b)` for every sample generated.
template <typename Sink>
void PlayStream(const std::vector<StreamCommand>& commands, Ymf262& chip, Sink&& sample) {
    for (const StreamCommand& c : commands) {
        if (c.samples == 0) {
            chip.WritePort(c.reg >> 8 ? 2 : 0, c.reg & 0xFF);
            chip.WritePort(c.reg >> 8 ? 3 : 1, c.value);
            continue;
        }
        for (uint32_t i = 0; i < c.samples; ++i) {
            int16_t ab[2];
            chip.Generate(ab);
            sample(ab[0], ab[1]);
        }
    }
}

// The number of samples a stream generates.
uint64_t StreamLength(const std::vector<StreamCommand>& commands);

}  // namespace opl3
