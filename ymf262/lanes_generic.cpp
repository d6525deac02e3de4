// The lane kernel for every x86-64 processor: table lookups, with passes
// the compiler vectorises for the baseline instruction set (SSE2).
#include "ymf262/lanes_common.h"

namespace opl3 {

namespace {

// Up to this many operators computed one by one, scalar code for each costs
// less than the passes over every lane.
constexpr int kFew = 12;

void Span(Lanes& lanes, int16_t* ab, int count, EnvelopeStepper stepper, PartsOut parts) {
    SpanByTables<kOperatorLanes>(lanes, ab, count, stepper, kFew, parts);
}

}  // namespace

const LaneKernel kGenericKernel = {"generic", false, Span};

}  // namespace opl3
