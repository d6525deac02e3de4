// A register-write hook target for tests: records every port access of a
// player and decodes select/data pairs into register writes 0x000-0x1FF.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <vector>

#include "ymf262/ymf262.h"

namespace a2test {

// One port access as the hook saw it.
struct TPortAccess {
    uint16_t port;
    uint16_t value;
    bool operator==(const TPortAccess&) const = default;
};

// One register write: a data access decoded with the register its select named.
struct TRegWrite {
    uint16_t reg;  // 0x000-0x0FF low bank, 0x100-0x1FF high bank
    uint16_t value;
    bool operator==(const TRegWrite&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TRegWrite& w);
std::ostream& operator<<(std::ostream& out, const TPortAccess& a);

class TOplRecorder {
public:
    // The hook to install as a player's OplWrite; valid while the recorder lives.
    TOplWrite Hook();

    const std::vector<TRegWrite>& writes() const { return writes_; }
    const std::vector<TPortAccess>& accesses() const { return accesses_; }

    // Data accesses that did not directly follow a select of the same bank
    // (port 0 before 1, port 2 before 3), and accesses to ports above 3.
    int stray_accesses() const { return stray_; }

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
    static void Record(void* target, uint16_t port, uint16_t value);
    void Access(uint16_t port, uint16_t value);

    std::vector<TPortAccess> accesses_;
    std::vector<TRegWrite> writes_;
    std::optional<uint16_t> selected_;  // register named by the select just before
    int stray_ = 0;
};

}  // namespace a2test
