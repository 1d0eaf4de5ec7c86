#include "rules/engine_spins.hpp"

#include <atomic>
#include <bit>

#include "rules/corners.hpp"
#include "rules/mersenne.hpp"
#include "rules/simd.hpp"

#ifdef ZELLMAR_X86_64
#include <immintrin.h>
#endif

namespace zellmar::engine {
namespace {

using namespace mt19937;

// Bit k set for every covered number k (all below the count of pockets).
constexpr std::uint64_t covered_bits = [] {
    std::uint64_t bits = 0;
    for (int k : winning_numbers) bits |= std::uint64_t{1} << k;
    return bits;
}();

// The top six bits of the tempered output, all getrandbits(6) reads.
inline std::uint32_t top_six(std::uint32_t y) { return temper_top(y) >> 26; }

std::atomic<std::uint64_t> blocks[simd::kernel_count];

void count_block(Kernel kernel) { blocks[static_cast<int>(kernel)].fetch_add(1, std::memory_order_relaxed); }

// Appends the low `k` bits of `packed` to the stream at bit `pos` of `out`.
inline void append(std::uint64_t*& out, int& pos, std::uint64_t packed, int k) {
    *out |= packed << pos;
    if (pos + k >= 64) {
        *++out = pos ? packed >> (64 - pos) : 0;
        pos += k - 64;
    } else {
        pos += k;
    }
}

// ---- Scalar: one output at a time, without branches on the outputs -------------

int reduce_scalar(const std::uint32_t* w, int first, std::uint64_t* accepted, std::uint64_t* bits) {
    std::uint64_t* out = bits;
    *out = 0;
    int pos = 0;
    for (int word = 0; word < SpinStream::mask_words; ++word) {
        const int base = word * 64, end = base + 64 < n ? base + 64 : n;
        std::uint64_t a = 0, packed = 0;
        int k = 0;  // accepted outputs of this word so far
        for (int j = base < first ? first : base; j < end; ++j) {
            const std::uint32_t t = top_six(w[j]);
            const std::uint64_t ok = !rejected(t);
            a |= ok << (j - base);
            packed |= ((covered_bits >> t) & 1u) << k;
            k += static_cast<int>(ok);
        }
        accepted[word] = a;
        append(out, pos, packed, k);
    }
    return static_cast<int>(out - bits) * 64 + pos;
}

// ---- AVX2: eight outputs per step ------------------------------------------------

#ifdef ZELLMAR_X86_64

// All n words in one vector loop. Lane k reads w[k + 1] and w[k + m]; the
// first 400 new words are mirrored after the array, so from k = n - m on those
// reads see the already-updated words, as the sequential twist does.
ZELLMAR_TARGET(ZELLMAR_AVX2) void twist_avx2(std::uint32_t* w) {
    const __m256i up = _mm256_set1_epi32(static_cast<int>(upper));
    const __m256i low = _mm256_set1_epi32(static_cast<int>(lower));
    const __m256i mat = _mm256_set1_epi32(static_cast<int>(matrix));
    const __m256i one = _mm256_set1_epi32(1);
    for (int k = 0; k < n; k += 8) {
        const __m256i here = _mm256_load_si256(reinterpret_cast<const __m256i*>(w + k));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k + 1));
        const __m256i far = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k + m));
        const __m256i y = _mm256_or_si256(_mm256_and_si256(here, up), _mm256_and_si256(next, low));
        const __m256i odd = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_and_si256(y, one), one), mat);
        const __m256i fresh = _mm256_xor_si256(_mm256_xor_si256(far, _mm256_srli_epi32(y, 1)), odd);
        _mm256_store_si256(reinterpret_cast<__m256i*>(w + k), fresh);
        if (k < 400) _mm256_store_si256(reinterpret_cast<__m256i*>(w + k + n), fresh);
    }
}

// Eight outputs' acceptance (bit 0..7) and covered flags.
ZELLMAR_TARGET(ZELLMAR_AVX2) inline void masks8(const std::uint32_t* w, unsigned& accept, unsigned& cover) {
    __m256i y = _mm256_load_si256(reinterpret_cast<const __m256i*>(w));
    y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 11));
    y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 7), _mm256_set1_epi32(static_cast<int>(temper_b))));
    y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 15), _mm256_set1_epi32(static_cast<int>(temper_c))));
    const __m256i t = _mm256_srli_epi32(y, 26);
    const __m256i ok = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(pockets)), t);  // not rejected
    // Move bit t of the covered set to bit 31 (a shift of 32 or more gives 0).
    const __m256i lo = _mm256_sllv_epi32(_mm256_set1_epi32(static_cast<int>(covered_bits & 0xffffffffu)),
                                         _mm256_sub_epi32(_mm256_set1_epi32(31), t));
    const __m256i hi = _mm256_sllv_epi32(_mm256_set1_epi32(static_cast<int>(covered_bits >> 32)),
                                         _mm256_sub_epi32(_mm256_set1_epi32(63), t));
    accept = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(ok)));
    cover = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(lo, hi))));
}

ZELLMAR_TARGET(ZELLMAR_AVX2 "," ZELLMAR_BMI2 "," ZELLMAR_POPCNT)
int reduce_avx2(const std::uint32_t* w, int first, std::uint64_t* accepted, std::uint64_t* bits) {
    std::uint64_t* out = bits;
    *out = 0;
    int pos = 0;
    for (int word = 0; word < SpinStream::mask_words; ++word) {
        const int base = word * 64;
        const int groups = (n - base) >= 64 ? 8 : (n - base) / 8;
        std::uint64_t a = 0, c = 0;
        for (int g = 0; g < groups; ++g) {
            unsigned accept, cover;
            masks8(w + base + 8 * g, accept, cover);
            a |= static_cast<std::uint64_t>(accept) << (8 * g);
            c |= static_cast<std::uint64_t>(cover) << (8 * g);
        }
        if (first > base) {
            const std::uint64_t keep = first - base >= 64 ? 0 : ~std::uint64_t{0} << (first - base);
            a &= keep;
            c &= keep;
        }
        accepted[word] = a;
        append(out, pos, _pext_u64(c, a), std::popcount(a));
    }
    return static_cast<int>(out - bits) * 64 + pos;
}

#endif  // ZELLMAR_X86_64

}  // namespace

// The ways a block is made, fastest first: twist the words, then reduce them to spins.
struct BlockKernel {
    Kernel kernel;
    unsigned needs;  // simd::Sets
    void (*twist)(std::uint32_t* words);
    int (*reduce)(const std::uint32_t* words, int first, std::uint64_t* accepted, std::uint64_t* bits);
};

namespace {

constexpr BlockKernel block_kernels[] = {
#ifdef ZELLMAR_X86_64
    {Kernel::avx2, simd::avx2 | simd::bmi2 | simd::popcnt, twist_avx2, reduce_avx2},
#endif
    {Kernel::scalar, simd::none, mt19937::twist, reduce_scalar},
};

}  // namespace

bool kernel_available(Kernel kernel) { return simd::runnable(block_kernels, kernel) != nullptr; }

Kernel best_kernel() { return simd::fastest(block_kernels).kernel; }

std::uint64_t blocks_made(Kernel kernel) { return blocks[static_cast<int>(kernel)].load(std::memory_order_relaxed); }

SpinStream::SpinStream(Kernel kernel) {
    entry_ = &simd::entry_or_plain(block_kernels, kernel);
    kernel_ = entry_->kernel;
}

void SpinStream::reduce(int first) {
    first_ = first;
    next_ = 0;
    count_ = entry_->reduce(words_.data(), first, accepted_.data(), bits_.data());
    count_block(kernel_);
}

void SpinStream::load(const Mersenne& state) {
    for (int i = 0; i < n; ++i) words_[i] = state.words[i];
    reduce(state.position);
}

void SpinStream::refill() {
    entry_->twist(words_.data());
    reduce(0);
}

void SpinStream::store(Mersenne& state) const {
    for (int i = 0; i < n; ++i) state.words[i] = words_[i];
    if (next_ == 0) {
        state.position = first_;
        return;
    }
    // The output of the last consumed spin: the next_-th accepted one.
    int remaining = next_;
    for (int word = 0; word < mask_words; ++word) {
        std::uint64_t a = accepted_[word];
        const int here = std::popcount(a);
        if (remaining > here) {
            remaining -= here;
            continue;
        }
        while (--remaining > 0) a &= a - 1;
        state.position = word * 64 + std::countr_zero(a) + 1;
        return;
    }
    state.position = n;  // not reached: next_ never exceeds the block's spins
}

}  // namespace zellmar::engine
