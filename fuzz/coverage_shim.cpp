// GCC instruments code for coverage with __sanitizer_cov_trace_pc() calls
// (one per basic block); the libFuzzer runtime no longer reads that form, but
// it does read "inline 8-bit counters". This maps each calling block's
// address onto one of 64K counters registered with the runtime at start-up.
// Collisions only merge a few blocks' coverage; comparisons are traced by
// GCC's trace-cmp callbacks, which the runtime implements itself.
#include <cstddef>
#include <cstdint>

extern "C" {
void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);
void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end);
void __sanitizer_cov_trace_pc();
}

namespace {

constexpr std::size_t kCounters = std::size_t{1} << 16;
alignas(64) std::uint8_t counters[kCounters];
// The runtime wants a (pc, flags) pair per counter; the slot number stands in.
std::uintptr_t pc_table[kCounters * 2];

struct Registration {
  Registration() {
    for (std::size_t i = 0; i < kCounters; ++i)
      pc_table[2 * i] = i + 1;
    __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
    __sanitizer_cov_pcs_init(pc_table, pc_table + kCounters * 2);
  }
} registration;

}  // namespace

extern "C" __attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  pc *= 0x9E3779B97F4A7C15ull;  // spread neighbouring blocks over the table
  ++counters[pc >> (64 - 16)];
}

// GCC also traces floating-point comparisons, which the runtime has no use
// for; they only need to exist.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
