// The lane kernel for every processor: table lookups, with whole-chip passes
// in 128-bit vectors of the baseline instruction set (SSE2 on x86-64,
// SIMD128 in the WebAssembly build).
#include "ymf262/lanes_common.h"

namespace opl3 {

namespace {

// Up to this many operators computed one by one, scalar code for each costs
// less than the passes over every lane.
constexpr int kFew = 12;
// From this many on, every operator lane by a fixed order costs less than
// those in `order` one by one.
constexpr int kEvery = 24;

// Whether Engine renders ahead with this kernel. Natively a call per sample
// costs about what rendering ahead does (the copy of the core and the
// samples rendered in vain before a write); compiled to WebAssembly the call
// per sample costs more, and spans pay.
#if defined(__wasm__)
constexpr bool kSpansPay = true;
#else
constexpr bool kSpansPay = false;
#endif

void Span(Lanes& lanes, int16_t* ab, int count, EnvelopeStepper stepper, PartsOut parts) {
    SpanByTables<kOperatorLanes>(lanes, ab, count, stepper, kFew, kEvery, parts);
}

}  // namespace

// Where a 4-operator pair sounds it computes the lanes one by one at every
// count, leaving out the silent ones: finding them always pays.
const LaneKernel kGenericKernel = {"generic", kSpansPay, kLanes, Span};

}  // namespace opl3
