// The interpreter's MT19937 stream, made 624 outputs at a time and reduced to
// the spins of randint(0, 36): which outputs the rejection rule accepts, and
// whether each accepted number is covered. Plain C++; the kernels that twist
// and reduce a block are chosen at run time for the CPU.
#pragma once

#include <array>
#include <cstdint>

#include "rules/mersenne.hpp"
#include "rules/simd.hpp"

namespace zellmar::engine {

using simd::Kernel;

bool kernel_available(Kernel kernel);
// The fastest kernel this CPU runs; detected once.
Kernel best_kernel();

// Blocks made so far by each kernel, in this process: lets a test see that a
// forced kernel really ran.
std::uint64_t blocks_made(Kernel kernel);

// One way of making a block: its twist and reduction (listed in engine_spins.cpp).
struct BlockKernel;

class SpinStream {
public:
    static constexpr int n = mt19937::n;
    static constexpr int mask_words = (n + 63) / 64;

    // A kernel this CPU cannot run gives the plain one.
    explicit SpinStream(Kernel kernel = best_kernel());

    Kernel kernel() const { return kernel_; }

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

    const BlockKernel* entry_;  // its twist and reduction
    Kernel kernel_;
    int count_ = 0;  // spins in the current block
    int first_ = n;  // first output of the block that a spin may use
    // Room after the 624 words for the twist's mirror of the first new ones.
    alignas(32) std::array<std::uint32_t, n + 408> words_{};
    std::array<std::uint64_t, mask_words> accepted_{};  // outputs the rejection rule accepts
    std::array<std::uint64_t, mask_words + 1> bits_{};  // covered bit per spin, packed
};

}  // namespace zellmar::engine
