// The table-lookup lane kernel with its passes vectorised for AVX2; built
// with -mavx2 (see CMakeLists.txt) and chosen only where the processor has it.
// (Gathering the lookups with AVX2 measured slower than scalar loads.)
#include "ymf262/lanes_common.h"

namespace opl3 {

namespace {

void Span(Lanes& lanes, int16_t* ab, int count) { SpanByTables(lanes, ab, count); }

void Ahead(Lanes&) {}

}  // namespace

const LaneKernel kAvx2Kernel = {"avx2", Span, Ahead};

}  // namespace opl3
