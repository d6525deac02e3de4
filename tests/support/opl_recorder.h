// A register-write hook target for tests: records every register write of a
// player, 0x000-0x1FF, in order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <vector>

#include "ymf262/ymf262.h"

namespace a2test {

// One register write as the hook saw it.
struct TRegWrite {
    uint16_t reg;  // 0x000-0x0FF low bank, 0x100-0x1FF high bank
    uint16_t value;
    bool operator==(const TRegWrite&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TRegWrite& w);

class TOplRecorder {
public:
    // The hook to install as a player's OplWrite; valid while the recorder lives.
    TOplWrite Hook();

    const std::vector<TRegWrite>& writes() const { return writes_; }

    // The writes to any of `regs`, in order.
    std::vector<TRegWrite> Only(std::initializer_list<uint16_t> regs) const;
    // The writes to registers first..last, in order.
    std::vector<TRegWrite> InRange(uint16_t first, uint16_t last) const;
    // The values written to `reg`, in order.
    std::vector<uint16_t> ValuesOf(uint16_t reg) const;
    // The last value written to `reg`, if any.
    std::optional<uint16_t> Last(uint16_t reg) const;

    void Clear();

private:
    static void Record(void* target, uint16_t reg, uint8_t value);

    std::vector<TRegWrite> writes_;
};

}  // namespace a2test
