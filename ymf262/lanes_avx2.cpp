// The table-lookup lane kernel with its passes vectorised for AVX2; built
// with -mavx2 (see CMakeLists.txt) and chosen only where the processor has it.
// (Gathering the lookups with AVX2 measured slower than scalar loads.)
#include "ymf262/lanes_common.h"

namespace opl3 {

namespace {

// Up to this many operators computed one by one, scalar code for each costs
// less than the passes over every lane.
constexpr int kFew = 12;

void Span(Lanes& lanes, int16_t* ab, int count, EnvelopeStepper stepper, PartsOut parts) {
    SpanByTables(lanes, ab, count, stepper, kFew, parts);
}

}  // namespace

const LaneKernel kAvx2Kernel = {"avx2", Span};

}  // namespace opl3
