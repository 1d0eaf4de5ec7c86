// The strategy's fixed table model: six corners of the single-zero layout.
// Plain C++, shared by the live session, the simulator, the engine and the
// exact analysis.
#pragma once

#include <array>

namespace zellmar {

// The six corners, always clicked in this order; a corner anchored at n
// covers n, n+1, n+3 and n+4 and pays 8 to 1.
inline constexpr std::array<int, 6> corner_anchors = {2, 7, 14, 20, 26, 31};

// The 24 numbers the corners cover, corner by corner, as the host's list has them.
inline constexpr std::array<int, 24> winning_numbers = [] {
    std::array<int, 24> numbers{};
    std::size_t i = 0;
    for (int anchor : corner_anchors)
        for (int offset : {0, 1, 3, 4}) numbers[i++] = anchor + offset;
    return numbers;
}();

static_assert(winning_numbers == std::array<int, 24>{2,  3,  5,  6,  7,  8,  10, 11, 14, 15, 17, 18,
                                                     20, 21, 23, 24, 26, 27, 29, 30, 31, 32, 34, 35});

inline constexpr std::array<bool, 37> covered_table = [] {
    std::array<bool, 37> t{};
    for (int n : winning_numbers) t[static_cast<std::size_t>(n)] = true;
    return t;
}();

constexpr bool is_covered(long long number) {
    return number >= 0 && number <= 36 && covered_table[static_cast<std::size_t>(number)];
}

}  // namespace zellmar
