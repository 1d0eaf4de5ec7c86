// The one seam between the kernels and the CPU: the platform test, the target
// of each instruction set, the one question to the CPU, and the kernel names.
// The estimate's engine and the exact chain each list their kernels once, in
// priority order, as a table of entries; each entry names the instruction sets
// its loops use, so each asks the CPU only for what it needs. Plain C++.
#pragma once

#include <cstddef>

// ZELLMAR_PORTABLE_ENGINE builds as a non-x86 machine gets it: the plain
// kernels alone.
#if !defined(ZELLMAR_PORTABLE_ENGINE) && (defined(__x86_64__) || (defined(_M_X64) && !defined(_M_ARM64EC)))
#define ZELLMAR_X86_64 1
// The instruction sets a kernel may use, joined with "," inside ZELLMAR_TARGET(...).
#define ZELLMAR_AVX2 "avx2"
#define ZELLMAR_BMI2 "bmi2"
#define ZELLMAR_POPCNT "popcnt"
#if defined(_MSC_VER) && !defined(__clang__)
// MSVC compiles intrinsics for any target without flags.
#define ZELLMAR_TARGET(sets)
#else
#define ZELLMAR_TARGET(sets) __attribute__((target(sets)))
#endif
#endif

namespace zellmar::simd {

// Every kernel, plain first; an index into per-kernel arrays.
enum class Kernel : int { scalar = 0, avx2 = 1 };
inline constexpr int kernel_count = 2;

const char* kernel_name(Kernel kernel);

// Instruction sets, as a mask of what a kernel needs.
enum Sets : unsigned { none = 0, avx2 = 1u << 0, bmi2 = 1u << 1, popcnt = 1u << 2 };

// Whether this CPU (and its OS, which must save the vector registers) runs
// every set of `sets`; the CPU is asked once.
bool cpu_runs(unsigned sets);

// A table's entries carry `kernel` and `needs` (a mask of Sets), fastest
// first, the plain kernel (needing none) last.

// The entry of `kernel` if this CPU runs it, else null.
template <class Entry, std::size_t n>
const Entry* runnable(const Entry (&table)[n], Kernel kernel) {
    for (const Entry& entry : table)
        if (entry.kernel == kernel) return cpu_runs(entry.needs) ? &entry : nullptr;
    return nullptr;
}

// The fastest entry this CPU runs.
template <class Entry, std::size_t n>
const Entry& fastest(const Entry (&table)[n]) {
    for (const Entry& entry : table)
        if (cpu_runs(entry.needs)) return entry;
    return table[n - 1];
}

// The entry of `kernel`, or the plain one where this CPU cannot run it.
template <class Entry, std::size_t n>
const Entry& entry_or_plain(const Entry (&table)[n], Kernel kernel) {
    const Entry* entry = runnable(table, kernel);
    return entry ? *entry : table[n - 1];
}

}  // namespace zellmar::simd
