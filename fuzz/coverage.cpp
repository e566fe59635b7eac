// Turns GCC's coverage calls into AFL++'s edge map. The fuzz build compiles every other
// object with -fsanitize-coverage=trace-pc,trace-cmp: GCC then calls
// __sanitizer_cov_trace_pc at the head of each basic block, and the comparison hooks, which
// AFL++'s runtime (afl-compiler-rt) supplies, at each comparison. This file must not get
// those flags itself. Each block's address is hashed into the map, and an edge is the pair
// of the previous and the current block, as AFL++'s own instrumentation counts them.
#include <cstdint>

extern "C" {

extern std::uint8_t *__afl_area_ptr;  // the shared map, set up by AFL++'s runtime

namespace {
constexpr std::uintptr_t kMapMask = (1u << 16) - 1;  // AFL++'s default map of 64 KiB
constexpr unsigned kLowBits = 4;
constexpr unsigned kHighBits = 8;
thread_local std::uintptr_t previous_block = 0;
}  // namespace

void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    const std::uintptr_t block = ((pc >> kLowBits) ^ (pc << kHighBits)) & kMapMask;
    ++__afl_area_ptr[block ^ previous_block];
    previous_block = block >> 1;  // so that A->B and B->A count apart
}

// Floating-point comparisons give AFL++ nothing to solve.
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}

}  // extern "C"
