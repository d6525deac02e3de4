// A listener for the chip's port accesses during a conversion, told which
// output frame each one precedes (the VGM log of the command line is one).
#pragma once

#include <cstdint>

namespace brindlecast {

class TRegisterLog {
public:
    virtual ~TRegisterLog() = default;

    // The accesses that follow precede output frame `frame` (counted from 0).
    virtual void SetFrame(uint64_t frame) = 0;
    // One access to port 0..3, in the order the chip receives them.
    virtual void Write(uint16_t port, uint16_t value) = 0;
    // The WAV now holds `frames` frames for good: accesses before frame
    // `frames` stay, those after it are dropped.
    virtual void Keep(uint64_t frames) = 0;
    // The run has finished with `frames` frames; the accesses since the last
    // SetFrame (those of the final stop) close the log.
    virtual void Finish(uint64_t frames) = 0;
};

}  // namespace brindlecast
