// The five entry points and the register-write hooks.
#include "ymf262/ymf262.h"

#include <memory>
#include <vector>

#include "ymf262/chip.h"

namespace {

// Every chip created by YMF262Init and not yet released. Never destroyed
// itself, so that YMF262Shutdown may come from another exit routine.
std::vector<std::unique_ptr<opl3::Ymf262>>& Chips() {
    static auto* chips = new std::vector<std::unique_ptr<opl3::Ymf262>>();
    return *chips;
}

// The chip behind a handle, or nullptr for one YMF262Init did not give out
// (or that YMF262Shutdown has released).
opl3::Ymf262* Find(YMF262Handle handle) {
    if (!handle) return nullptr;
    for (const auto& chip : Chips())
        if (chip.get() == handle) return handle;
    return nullptr;
}

void ChipWriteRoutine(void* target, uint16_t reg, uint8_t value) {
    const auto chip = static_cast<YMF262Handle>(target);
    const uint32_t bank_port = reg >= 0x100 ? 2 : 0;
    YMF262Write(chip, bank_port, reg & 0xFF);
    YMF262Write(chip, bank_port + 1, value);
}

}  // namespace

YMF262Handle YMF262Init(int chips, uint32_t clock, uint32_t rate) {
    if (chips != 1 || !opl3::Ymf262::Supports(clock, rate)) return nullptr;
    Chips().push_back(std::make_unique<opl3::Ymf262>(clock, rate));
    return Chips().back().get();
}

void YMF262ResetChip(YMF262Handle chip) {
    if (opl3::Ymf262* c = Find(chip)) c->Reset();
}

void YMF262Write(YMF262Handle chip, uint32_t port, uint32_t value) {
    if (opl3::Ymf262* c = Find(chip)) c->WritePort(port, value);
}

void YMF262UpdateOne(YMF262Handle chip, int16_t* buffer, int count) {
    opl3::Ymf262* c = Find(chip);
    if (c && buffer && count > 0) c->Render(buffer, count);
}

void YMF262Shutdown() { Chips().clear(); }

TOplWrite ChipWrite(YMF262Handle chip) { return TOplWrite{&ChipWriteRoutine, chip}; }
