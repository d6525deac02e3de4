// The recording hook target of the engine tests.
#include "tests/support/opl_recorder.h"

#include <algorithm>
#include <iomanip>
#include <ostream>

namespace a2test {

// The caller's format flags are saved and put back, so hex does not leak into later output. The
// width holds for one number only and is set twice; register 0x20 with value 1 prints as {0x020,
// 0x01}.
std::ostream& operator<<(std::ostream& out, const TRegWrite& w) {
    const auto flags = out.flags();
    out << "{0x" << std::hex << std::uppercase << std::setw(3) << std::setfill('0') << w.reg << ", 0x"
        << std::setw(2) << w.value << "}";
    out.flags(flags);
    return out;
}

// The hook carries this object's address, so a copy of the recorder is not fed by it.
TOplWrite TOplRecorder::Hook() { return TOplWrite{&TOplRecorder::Record, this}; }

void TOplRecorder::Record(void* target, uint16_t reg, uint8_t value) {
    static_cast<TOplRecorder*>(target)->writes_.push_back({reg, value});
}

std::vector<TRegWrite> TOplRecorder::Only(std::initializer_list<uint16_t> regs) const {
    std::vector<TRegWrite> out;
    for (const TRegWrite& w : writes_) {
        if (std::find(regs.begin(), regs.end(), w.reg) != regs.end()) out.push_back(w);
    }
    return out;
}

std::vector<TRegWrite> TOplRecorder::InRange(uint16_t first, uint16_t last) const {
    std::vector<TRegWrite> out;
    for (const TRegWrite& w : writes_) {
        if (w.reg >= first && w.reg <= last) out.push_back(w);
    }
    return out;
}

std::vector<uint16_t> TOplRecorder::ValuesOf(uint16_t reg) const {
    std::vector<uint16_t> out;
    for (const TRegWrite& w : writes_) {
        if (w.reg == reg) out.push_back(w.value);
    }
    return out;
}

// Searching from the newest write backwards makes the first match the answer. An empty result
// means the register was never written, which differs from a written 0.
std::optional<uint16_t> TOplRecorder::Last(uint16_t reg) const {
    for (auto it = writes_.rbegin(); it != writes_.rend(); ++it) {
        if (it->reg == reg) return it->value;
    }
    return std::nullopt;
}

void TOplRecorder::Clear() {
    writes_.clear();
}

}  // namespace a2test
