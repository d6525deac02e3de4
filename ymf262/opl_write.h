// The register-write hook: where a player's register writes go, each a whole
// register (0x000-0x0FF low bank, 0x100-0x1FF high bank) and its value. A
// routine and the target it writes to, so that several players can each
// drive their own chip, or a recorder, or nothing.
#pragma once

#include <cstdint>

struct TOplWrite {
    void (*routine)(void* target, uint16_t reg, uint8_t value);
    void* target;

    void operator()(uint16_t reg, uint8_t value) const { routine(target, reg, value); }
};

// The routine of NullWrite: does nothing.
inline void NullWriteRoutine(void*, uint16_t, uint8_t) {}

// A hook that discards every write.
inline constexpr TOplWrite NullWrite{&NullWriteRoutine, nullptr};
