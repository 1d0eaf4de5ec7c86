// The interpreter's Mersenne Twister (MT19937, 32-bit outputs) and its draw of
// randint(0, 36), so a native loop can continue the shared generator's
// sequence exactly: the same twist, tempering and position as its state.
#pragma once

#include <array>
#include <cstdint>

namespace zellmar {

class Mersenne {
public:
    static constexpr int n = 624;

    std::array<std::uint32_t, n> words{};
    int position = n;  // n: twist before the next output

    std::uint32_t next() {
        if (position >= n) twist();
        std::uint32_t y = words[position++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }

    // randint(0, 36): getrandbits(6), the top six bits of one output, drawn
    // again while it is 37 or more.
    int roulette() {
        for (;;) {
            const auto r = static_cast<int>(next() >> 26);
            if (r < 37) return r;
        }
    }

private:
    void twist() {
        constexpr std::uint32_t upper = 0x80000000u, lower = 0x7fffffffu, matrix = 0x9908b0dfu;
        int k = 0;
        for (; k < n - 397; ++k) {
            const std::uint32_t y = (words[k] & upper) | (words[k + 1] & lower);
            words[k] = words[k + 397] ^ (y >> 1) ^ ((y & 1u) ? matrix : 0u);
        }
        for (; k < n - 1; ++k) {
            const std::uint32_t y = (words[k] & upper) | (words[k + 1] & lower);
            words[k] = words[k + (397 - n)] ^ (y >> 1) ^ ((y & 1u) ? matrix : 0u);
        }
        const std::uint32_t y = (words[n - 1] & upper) | (words[0] & lower);
        words[n - 1] = words[396] ^ (y >> 1) ^ ((y & 1u) ? matrix : 0u);
        position = 0;
    }
};

}  // namespace zellmar
