// The interpreter's Mersenne Twister (MT19937, 32-bit outputs): its state in
// the interpreter's layout, the twist and the tempering, with their constants
// written once for the one-output generator here and the block kernels of
// rules/engine_spins.cpp. Plain C++.
#pragma once

#include <array>
#include <cstdint>

namespace zellmar::mt19937 {

inline constexpr int n = 624;  // state words
inline constexpr int m = 397;  // the twist's far word: k + m
inline constexpr std::uint32_t upper = 0x80000000u, lower = 0x7fffffffu, matrix = 0x9908b0dfu;
inline constexpr std::uint32_t temper_b = 0x9d2c5680u, temper_c = 0xefc60000u;

// The new word k from words k, k + 1 and k + m (all taken modulo n), without
// a branch on the odd bit.
constexpr std::uint32_t twisted(std::uint32_t here, std::uint32_t next, std::uint32_t far) {
    const std::uint32_t y = (here & upper) | (next & lower);
    return far ^ (y >> 1) ^ ((0u - (y & 1u)) & matrix);
}

// All n words, in order, as the interpreter twists them.
inline void twist(std::uint32_t* w) {
    int k = 0;
    for (; k < n - m; ++k) w[k] = twisted(w[k], w[k + 1], w[k + m]);
    for (; k < n - 1; ++k) w[k] = twisted(w[k], w[k + 1], w[k + m - n]);
    w[n - 1] = twisted(w[n - 1], w[0], w[m - 1]);
}

// The tempering up to its last step, which (y ^= y >> 18) cannot reach the
// top 14 bits: enough for getrandbits(6).
constexpr std::uint32_t temper_top(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & temper_b;
    y ^= (y << 15) & temper_c;
    return y;
}

constexpr std::uint32_t temper(std::uint32_t y) {
    y = temper_top(y);
    return y ^ (y >> 18);
}

// randint(0, 36) draws getrandbits(6), the top six bits of one output, again
// while they are not below the count of pockets.
inline constexpr std::uint32_t pockets = 37;
constexpr bool rejected(std::uint32_t top_six) { return top_six >= pockets; }

}  // namespace zellmar::mt19937

namespace zellmar {

// random.getstate()[1]: the 624 words and the index of the next output
// (624: twist first), and the generator that draws from it one output at a
// time; the engine's block streams load and store the same state.
struct Mersenne {
    std::array<std::uint32_t, mt19937::n> words{};
    int position = mt19937::n;

    std::uint32_t next() {
        if (position >= mt19937::n) {
            mt19937::twist(words.data());
            position = 0;
        }
        return mt19937::temper(words[static_cast<std::size_t>(position++)]);
    }

    // randint(0, 36): getrandbits(6), the top six bits of one output, drawn
    // again while it is rejected.
    int roulette() {
        for (;;) {
            const auto r = next() >> 26;
            if (!mt19937::rejected(r)) return static_cast<int>(r);
        }
    }
};

}  // namespace zellmar
