// The interpreter's MT19937 stream, made 624 outputs at a time and reduced to
// the spins of randint(0, 36): which outputs the rejection rule accepts, and
// whether each accepted number is covered. Plain C++; the kernels that twist
// and reduce a block are chosen at run time for the CPU.
#pragma once

#include <array>
#include <cstdint>

#include "rules/mersenne.hpp"

namespace zellmar::engine {

// The ways a block can be made. `fallback` is no kernel: it names the
// one-draw loop (Mersenne::roulette() per spin), which the tests keep as the
// oracle of the kernels.
enum class Path : int { fallback = 0, scalar = 1, avx2 = 2 };
inline constexpr int path_count = 3;

const char* path_name(Path path);
bool path_available(Path path);
// The fastest kernel this CPU runs; detected once.
Path best_path();

// Blocks made so far by each kernel, in this process: lets a test see that a
// forced path really ran.
std::uint64_t blocks_made(Path path);

class SpinStream {
public:
    static constexpr int n = mt19937::n;
    static constexpr int mask_words = (n + 63) / 64;

    explicit SpinStream(Path path = best_path());

    Path path() const { return path_; }

    // Takes the state; the outputs from its position on form the first block.
    void load(const Mersenne& state);
    // The exact state after the spins consumed so far: rejected outputs
    // before a consumed spin count, those after the last one do not.
    void store(Mersenne& state) const;

    // Spins of the current block not consumed yet.
    int left() const { return count_ - next_; }
    // Twists and reduces the next block; only once the current one is used up.
    void refill();

    // One spin, covered or not.
    bool draw() {
        while (next_ == count_) refill();
        return covered(next_++);
    }

    bool covered(int spin) const { return (bits_[spin >> 6] >> (spin & 63)) & 1u; }

    // For the session loop: the covered bits of the block's spins in order,
    // and the index of the next spin, which the loop advances.
    const std::uint64_t* bits() const { return bits_.data(); }
    int next_ = 0;

private:
    void reduce(int first);

    Path path_;
    int count_ = 0;  // spins in the current block
    int first_ = n;  // first output of the block that a spin may use
    // Room after the 624 words for the twist's mirror of the first new ones.
    alignas(32) std::array<std::uint32_t, n + 408> words_{};
    std::array<std::uint64_t, mask_words> accepted_{};  // outputs the rejection rule accepts
    std::array<std::uint64_t, mask_words + 1> bits_{};   // covered bit per spin, packed
};

}  // namespace zellmar::engine
