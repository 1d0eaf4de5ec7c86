// The chain's inner loops, each as a plain loop and as an AVX2 loop chosen at
// run time for the CPU. Both do the same arithmetic on every element, in the
// same order where a sum's order shows in the law, so the law they produce is
// the same; only the sums of mass carried on and dropped (spins, staked,
// pruned) are added in another order.
#pragma once

#include <vector>

#include "rules/simd.hpp"

namespace zellmar::exact {

// 24 of the 37 numbers are covered.
inline constexpr double p_win = 24.0 / 37.0;
inline constexpr double p_loss = 13.0 / 37.0;

using simd::Kernel;
using simd::kernel_name;

bool kernel_available(Kernel kernel);
// The fastest kernel this CPU runs; detected once.
Kernel best_kernel();
// The kernels this CPU runs, the fastest first.
std::vector<Kernel> runnable_kernels();

// Where a loss goes from a run of slots: `down` slots lower at the same
// level, or out of the session. Where a win goes: to the next level, or out of
// the series (to a higher high).
enum class Loss { stay, end };
enum class Win { climb, leave };

// Slots [bottom, top] of one level (one slot per reachable balance), visited
// downwards from top while a slot may hold mass (>= lo). Each slot's mass is
// taken out; below `threshold` it is dropped, else:
//   Loss::stay: cur[s - down] += m * p_loss       Loss::end: *ends += m * p_loss
//   Win::climb: next[s + shift] = m * p_win       Win::leave: *exits = m * p_win
// where `ends` and `exits` point at slot top's place and move lower per slot,
// `ends` by `stride` places and `exits` by `exit_stride`. A loss that ends is also added to ended[s % 4]: the level's
// ends are four sums, each taken slot after slot, whichever loop adds them.
// The vector loops need down >= 4 for a loss that stays.
struct Span {
    double* cur;
    long long top, bottom;
    double threshold;
    long long down = 0;
    double* ends = nullptr;
    double* next = nullptr;
    long long shift = 0;
    double* exits = nullptr;
    long long stride = 1;
    long long exit_stride = 1;
};

struct SpanSums {
    double mass = 0;                 // carried on
    double pruned = 0;               // dropped
    double ended[4] = {0, 0, 0, 0};  // the level's ends so far, by slot % 4
    long long states = 0;
    long long lowest = 0, highest = -1;  // slots that carried mass, when states > 0
};

// Returns the first slot not visited; lo follows the lowest loss that stays.
long long sweep_span(Kernel kernel, Loss loss, Win win, const Span& span, long long& lo, SpanSums& sums);

// The combine's two updates over n consecutive places:
//   p[j] += v * e[j]                                 (add_scaled)
//   e[j] += x[j];  p[j] += v * e[j] + x[j] * below   (add_merged)
void add_scaled(Kernel kernel, double* p, const double* e, long long n, double v);
void add_merged(Kernel kernel, double* p, double* e, const double* x, long long n, double v, double below);

}  // namespace zellmar::exact
