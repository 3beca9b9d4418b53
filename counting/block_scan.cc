// Kernel selection: the list of kernels and the choice of the fastest that this CPU runs.
#include "counting/block_scan.h"

namespace counting {
namespace {

bool always() noexcept { return true; }

#if defined(__x86_64__)
// __builtin_cpu_supports also checks that the OS saves the wide registers (XGETBV), so a kernel
// is never picked where its instructions would fault.
bool has_avx2() noexcept {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}
bool has_avx512bw() noexcept {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("popcnt");
}
#endif

constexpr ScanKernel kernels[] = {
#if defined(__x86_64__)
    {"avx512bw", scan_avx512bw, has_avx512bw},
    {"avx2", scan_avx2, has_avx2},
#endif
    {"portable", scan_portable, always},
};

}  // namespace

std::span<const ScanKernel> all_scan_kernels() noexcept { return kernels; }

const ScanKernel& fastest_scan_kernel() noexcept {
  static const ScanKernel& chosen = []() -> const ScanKernel& {
    for (const ScanKernel& kernel : kernels) {
      if (kernel.runs_here()) return kernel;
    }
    return kernels[std::size(kernels) - 1];
  }();
  return chosen;
}

}  // namespace counting
