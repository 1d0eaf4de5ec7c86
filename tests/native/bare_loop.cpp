// The yardstick of the benchmarks: a bare std::mt19937 with the rejection
// rule of randint(0, 36). Built with -O2 and no -march, whatever the rest
// of the tree uses, so the figure compares with other machines' runs.
#include "tests/native/bare_loop.hpp"

#include <chrono>
#include <random>

#include "rules/corners.hpp"

double bare_mt19937_seconds_per_draw(long long count, long long& covered) {
    std::mt19937 generator(20250201u);
    const auto start = std::chrono::steady_clock::now();
    long long sum = 0;
    for (long long i = 0; i < count; ++i) {
        std::uint32_t r;
        do r = generator() >> 26;
        while (r >= 37);
        sum += zellmar::covered_table[r];
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    covered = sum;
    return took.count() / static_cast<double>(count);
}
