#include "rules/simd.hpp"

#if defined(ZELLMAR_X86_64) && defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace zellmar::simd {
namespace {

unsigned sets_of_this_cpu() {
#if !defined(ZELLMAR_X86_64)
    return none;
#elif defined(_MSC_VER) && !defined(__clang__)
    int r[4];
    __cpuid(r, 0);
    const int leaves = r[0];
    __cpuid(r, 1);
    unsigned found = ((r[2] >> 23) & 1) ? popcnt : none;
    const bool osxsave = (r[2] >> 27) & 1, avx = (r[2] >> 28) & 1;
    if (leaves < 7) return found;
    __cpuidex(r, 7, 0);
    if ((r[1] >> 8) & 1) found |= bmi2;
    // AVX2 only where the OS saves the YMM registers.
    if (osxsave && avx && (_xgetbv(0) & 6) == 6 && ((r[1] >> 5) & 1)) found |= avx2;
    return found;
#else
    // Also needed when called from a static initialiser (libgcc fills the
    // table in its own constructor, which may not have run yet). Its AVX2
    // bit includes the OS saving the YMM registers.
    __builtin_cpu_init();
    unsigned found = none;
    if (__builtin_cpu_supports("avx2")) found |= avx2;
    if (__builtin_cpu_supports("bmi2")) found |= bmi2;
    if (__builtin_cpu_supports("popcnt")) found |= popcnt;
    return found;
#endif
}

}  // namespace

const char* kernel_name(Kernel kernel) { return kernel == Kernel::avx2 ? "avx2" : "scalar"; }

bool cpu_runs(unsigned sets) {
    static const unsigned found = sets_of_this_cpu();
    return (found & sets) == sets;
}

}  // namespace zellmar::simd
