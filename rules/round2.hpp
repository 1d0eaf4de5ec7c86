// The rounding of amounts, exactly as the host's interpreter rounds them.
// Plain C++: shared by the live session, the simulator and the exact analysis.
#pragma once

#include <cmath>
#include <cstdint>

namespace zellmar {

namespace detail {

// The exact rounding: |x| = m * 2^e; scale 100 * m by 2^e with ties to even.
inline double round2_exact(double x) {
    if (!std::isfinite(x)) return x;
    const double ax = std::fabs(x);
    if (ax >= 4503599627370496.0) return x;  // 2^52 and above: already integral
    int exp2 = 0;
    const double frac = std::frexp(ax, &exp2);  // ax = frac * 2^exp2, frac in [0.5, 1)
    if (ax == 0.0) return x;
    // m = frac * 2^53 is an integer below 2^53; ax = m * 2^(exp2 - 53).
    const auto m = static_cast<std::uint64_t>(std::ldexp(frac, 53));
    const int shift = 53 - exp2;            // > 0 here, since ax < 2^52
    const std::uint64_t scaled = m * 100u;  // below 2^60
    std::uint64_t q = 0;
    // From a shift of 61 on, half of 2^shift exceeds scaled: below half a cent.
    if (shift <= 60) {
        const std::uint64_t whole = scaled >> shift;
        const std::uint64_t rest = scaled - (whole << shift);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        q = whole;
        if (rest > half || (rest == half && (q & 1u))) ++q;
    }
    double r;
    if (q < (std::uint64_t{1} << 53))
        r = static_cast<double>(q) / 100.0;
    else
        r = static_cast<double>(q / 100) + static_cast<double>(q % 100) / 100.0;
    return std::copysign(r, x);
}

}  // namespace detail

// Python's round(x, 2): the double nearest to x's exact value rounded to two
// decimals, an exact half to the even digit. Amounts are nearly always a few
// ulps from a whole cent, where the product x * 100 already decides: its
// rounding error is far below the quarter cent we demand for the shortcut.
inline double round2(double x) {
    const double r = x * 100.0;
    const double q = std::nearbyint(r);
    // Below 2^50 the product's error is at most 1/8, so q is the nearest integer.
    if (std::fabs(r - q) < 0.25 && std::fabs(q) < 1125899906842624.0) return std::copysign(q / 100.0, x);
    return detail::round2_exact(x);
}

}  // namespace zellmar
