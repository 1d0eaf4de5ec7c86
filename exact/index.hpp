// Index arithmetic the chain's parts share: balances as indices on a lattice,
// and what a buffer holds in memory.
#pragma once

#include <cstddef>

namespace zellmar::exact {

// What a vector holds in memory.
template <class V>
long long capacity_bytes(const V& v) {
    return static_cast<long long>(v.capacity() * sizeof(typename V::value_type));
}

// Beyond any index; small enough that sums of two stay in range.
inline constexpr long long never = 1LL << 60;

// ceil(a / b) and a mod b in [0, b), for b > 0.
inline long long ceil_div(long long a, long long b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }
inline long long floor_mod(long long a, long long b) { return ((a % b) + b) % b; }
// The largest anchor + k * step that is <= x (step > 0).
inline long long align_down(long long x, long long anchor, long long step) { return x - floor_mod(x - anchor, step); }

}  // namespace zellmar::exact
