// The lane kernel for every x86-64 processor: table lookups, with passes
// the compiler vectorises for the baseline instruction set (SSE2).
#include "ymf262/lanes_common.h"

namespace opl3 {

namespace {

void Span(Lanes& lanes, int16_t* ab, int count) { SpanByTables(lanes, ab, count); }

void Ahead(Lanes&) {}

}  // namespace

const LaneKernel kGenericKernel = {"generic", Span, Ahead};

}  // namespace opl3
