// A listener for the chip's register writes during a conversion, told which
// output frame each one precedes (the VGM log of the command line is one).
// It hears only the writes that belong to the WAV: those of pacing ticks at
// frames the WAV holds, the song's start before frame 0 and its final stop
// at the WAV's end; a tick that ends the song, or comes after the end, is not
// passed on.
#pragma once

#include <cstdint>

namespace brindlecast {

class TRegisterLog {
public:
    virtual ~TRegisterLog() = default;

    // One write of `value` to register `reg` (0x000-0x0FF low bank, 0x100-0x1FF
    // high bank) before output frame `frame` (counted from 0, never decreasing).
    virtual void Write(uint64_t frame, uint16_t reg, uint8_t value) = 0;
    // The run has finished with `frames` frames in the WAV.
    virtual void Finish(uint64_t frames) = 0;
};

}  // namespace brindlecast
