/*
 * Moves the probability mass of one span of slots through a single bet, and folds exit rows into
 * the rows of pending highs. sweep_span turns its run-time choices into one of four template
 * instances, vector or plain; add_scaled and add_merged choose between the same two paths. A sweep
 * runs from the top slot down and empties each slot it visits, since a loss may feed a lower slot
 * of the same array. The vector sweep hands its leftover slots to the plain loop, so both must
 * share one layout for places, partial sums and the `lo` bound.
 */
#include "exact/kernels.hpp"

#include <algorithm>
#include <bit>

#include "rules/engine_spins.hpp"

// ZELLMAR_PORTABLE_ENGINE builds the chain as a non-x86 machine gets it: the
// plain loops alone.
#if !defined(ZELLMAR_PORTABLE_ENGINE) && (defined(__x86_64__) || (defined(_M_X64) && !defined(_M_ARM64EC)))
#define ZELLMAR_CHAIN_AVX2 1
#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
// MSVC compiles intrinsics for any target without flags.
#define ZELLMAR_AVX2_FUNCTION
#else
// Enables the instructions for the marked functions alone, leaving the rest of the file runnable
// on any x86-64 CPU. Such a function may therefore be called only once kernel_available has
// confirmed the CPU.
#define ZELLMAR_AVX2_FUNCTION __attribute__((target("avx2,popcnt")))
#endif
#endif

namespace zellmar::exact {
namespace {

// ---- Plain loops ---------------------------------------------------------------

// Slot by slot, as the rest of the sweep visits them.
template <Loss loss, Win win>
long long span_scalar(const Span& sp, long long& lo, SpanSums& sums) {
    // The bound `lo` moves while the loop runs: with top 20, down 5 and lo 20, keeping slot 20
    // lowers lo to 15, so the walk goes on to the slot that the loss has just filled.
    long long s = sp.top;
    for (; s >= sp.bottom && s >= lo; --s) {
        const long long place = -(sp.top - s) * sp.stride;
        const double m = sp.cur[s];
        sp.cur[s] = 0;
        // Written as a negation so that a NaN mass also counts as pruned, matching the ordered
        // comparison of the vector path.
        if (!(m >= sp.threshold)) {
            sums.pruned += m;
            continue;
        }
        sums.mass += m;
        ++sums.states;
        sums.highest = std::max(sums.highest, s);
        // Slots are visited in falling order, so the latest one kept is the lowest and needs no
        // min.
        sums.lowest = s;
        const double lost = m * p_loss;
        if constexpr (loss == Loss::stay) {
            sp.cur[s - sp.down] += lost;
            lo = std::min(lo, s - sp.down);
        } else {
            sp.ends[place] += lost;
            // Four partial sums by slot modulo 4, the same split as the vector lanes, so each sum
            // gathers the same terms in the same order on either path.
            sums.ended[s & 3] += lost;
        }
        // Wins are assigned, not added: within a span each target has a single source slot. A
        // pruned slot writes nothing here, whereas the vector path stores zero for it, so the two
        // agree only where the target already held zero.
        const double won = m * p_win;
        if constexpr (win == Win::climb)
            sp.next[s + sp.shift] = won;
        else
            sp.exits[place] = won;
    }
    return s;
}

// The rest of a span from slot s down.
Span from_slot(const Span& sp, long long s) {
    // `cur` and `next` are indexed by slot and stay as they are; `ends` and `exits` point at the
    // top slot's place and must move with it. From top 20 to slot 17 at stride 2, they move back
    // 6. Either may be null when its mode is not in use.
    Span rest = sp;
    rest.top = s;
    const long long moved = (sp.top - s) * sp.stride;
    if (rest.ends) rest.ends -= moved;
    if (rest.exits) rest.exits -= moved;
    return rest;
}

void scaled_scalar(double* p, const double* e, long long n, double v) {
    for (long long j = 0; j < n; ++j) p[j] += v * e[j];
}

// `e` takes in this level's exits before it is multiplied by `v`, so ties between the two maxima
// count once, and `below` covers strictly lower visits. With e 0.2, x 0.1, v 0.5 and below 0.4, e
// becomes 0.3 and p gains 0.15 + 0.04 = 0.19.
void merged_scalar(double* p, double* e, const double* x, long long n, double v, double below) {
    for (long long j = 0; j < n; ++j) {
        e[j] += x[j];
        p[j] += v * e[j] + x[j] * below;
    }
}

// ---- AVX2: four slots per step ---------------------------------------------------

#ifdef ZELLMAR_CHAIN_AVX2

inline double lane(__m128d pair, int high) { return high ? _mm_cvtsd_f64(_mm_unpackhi_pd(pair, pair)) : _mm_cvtsd_f64(pair); }

// Four slots per step: lane i is slot s - 3 + i. A loss that stays lands
// `down` >= 4 slots lower, so no lane reads what another lane of the same step
// writes. Ends and exits go out lane by lane from the top slot down, as the
// plain loop writes them.
template <Loss loss, Win win>
ZELLMAR_AVX2_FUNCTION long long span_avx2(const Span& sp, long long& lo, SpanSums& sums) {
    const __m256d threshold = _mm256_set1_pd(sp.threshold);
    const __m256d lose = _mm256_set1_pd(p_loss), gain = _mm256_set1_pd(p_win);
    const __m256d zero = _mm256_setzero_pd();
    __m256d mass = zero, pruned = zero;
    long long s = sp.top;
    if constexpr (loss == Loss::end) {
        // Lane i takes the ends of the slots s with s % 4 == i: the first step starts at such a slot.
        while (s % 4 != 3 && s >= sp.bottom && s >= lo) {
            // From top 22, slots 22, 21 and 20 go singly and the vector loop begins at 19.
            const long long left = s - 1;
            Span one = from_slot(sp, s);
            one.bottom = s;
            span_scalar<loss, win>(one, lo, sums);
            s = left;
        }
    }
    // Loaded only now because the single slots above have already added to these sums; they are
    // stored back before the plain loop finishes the span, for the same reason.
    __m256d ended = _mm256_loadu_pd(sums.ended);
    // All four slots must lie at or above `bottom`, but only the highest must reach `lo`. A step
    // may thus run up to three slots below `lo`, and the returned slot can be lower than the plain
    // loop's.
    while (s - 3 >= sp.bottom && s >= lo) {
        double* at = sp.cur + (s - 3);
        const __m256d m = _mm256_loadu_pd(at);
        // Cleared before the losses are added, as in the plain loop.
        _mm256_storeu_pd(at, zero);
        const __m256d keep = _mm256_cmp_pd(m, threshold, _CMP_GE_OQ);
        const __m256d kept = _mm256_and_pd(m, keep);
        mass = _mm256_add_pd(mass, kept);
        pruned = _mm256_add_pd(pruned, _mm256_andnot_pd(keep, m));
        const __m256d lost = _mm256_mul_pd(kept, lose), won = _mm256_mul_pd(kept, gain);
        const long long place = -(sp.top - s) * sp.stride, stride = sp.stride;
        if constexpr (loss == Loss::stay) {
            double* to = at - sp.down;
            _mm256_storeu_pd(to, _mm256_add_pd(_mm256_loadu_pd(to), lost));
        } else {
            ended = _mm256_add_pd(ended, lost);
            double* e = sp.ends + place - 3 * stride;  // slot s - 3's place
            if (stride == 1) {
                _mm256_storeu_pd(e, _mm256_add_pd(_mm256_loadu_pd(e), lost));
            } else if (stride == 2) {
                // Every other place; those between gain nothing.
                const __m256d spread = _mm256_permute4x64_pd(lost, 0xd8);  // l0 l2 l1 l3
                const __m256d first = _mm256_unpacklo_pd(spread, zero);    // l0 0 l1 0
                const __m256d second = _mm256_unpackhi_pd(spread, zero);   // l2 0 l3 0
                // These two stores span eight places, from slot s - 3's to one past slot s's. On a
                // step at the top slot that is ends[1], which must exist although it gains only
                // zero.
                _mm256_storeu_pd(e, _mm256_add_pd(_mm256_loadu_pd(e), first));
                _mm256_storeu_pd(e + 4, _mm256_add_pd(_mm256_loadu_pd(e + 4), second));
            } else {
                const __m128d low = _mm256_castpd256_pd128(lost), high = _mm256_extractf128_pd(lost, 1);
                e[3 * stride] += lane(high, 1);
                e[2 * stride] += lane(high, 0);
                e[stride] += lane(low, 1);
                e[0] += lane(low, 0);
            }
        }
        if constexpr (win == Win::climb) {
            _mm256_storeu_pd(sp.next + (s - 3 + sp.shift), won);
        } else {
            const __m128d low = _mm256_castpd256_pd128(won), high = _mm256_extractf128_pd(won, 1);
            double* x = sp.exits + place;
            x[0] = lane(high, 1);
            x[-stride] = lane(high, 0);
            x[-2 * stride] = lane(low, 1);
            x[-3 * stride] = lane(low, 0);
        }
        // Bit i is set when lane i was kept. With s = 19 and lanes 0110, two states are counted,
        // the highest being 16 + 2 = 18 and the lowest 16 + 1 = 17.
        const unsigned lanes = static_cast<unsigned>(_mm256_movemask_pd(keep));
        if (lanes) {
            sums.states += std::popcount(lanes);
            const long long highest = s - 3 + (31 - std::countl_zero(lanes));
            const long long lowest = s - 3 + std::countr_zero(lanes);
            sums.highest = std::max(sums.highest, highest);
            sums.lowest = lowest;
            if constexpr (loss == Loss::stay) lo = std::min(lo, lowest - sp.down);
        }
        s -= 4;
    }
    _mm256_storeu_pd(sums.ended, ended);
    // Mass and pruned mass are added up lane by lane, an order unlike the plain loop's, so their
    // last bits may differ between kernels.
    alignas(32) double sum[4];
    _mm256_store_pd(sum, mass);
    sums.mass += (sum[0] + sum[1]) + (sum[2] + sum[3]);
    _mm256_store_pd(sum, pruned);
    sums.pruned += (sum[0] + sum[1]) + (sum[2] + sum[3]);
    // Takes the slots too few for a full step, and returns at once if the walk has already passed
    // `lo` or `bottom`.
    return span_scalar<loss, win>(from_slot(sp, s), lo, sums);
}

ZELLMAR_AVX2_FUNCTION void scaled_avx2(double* p, const double* e, long long n, double v) {
    const __m256d vv = _mm256_set1_pd(v);
    long long j = 0;
    for (; j + 4 <= n; j += 4)
        _mm256_storeu_pd(p + j, _mm256_add_pd(_mm256_loadu_pd(p + j), _mm256_mul_pd(vv, _mm256_loadu_pd(e + j))));
    // The last n % 4 entries: for n = 10, entries 8 and 9.
    for (; j < n; ++j) p[j] += v * e[j];
}

ZELLMAR_AVX2_FUNCTION void merged_avx2(double* p, double* e, const double* x, long long n, double v, double below) {
    const __m256d vv = _mm256_set1_pd(v), bb = _mm256_set1_pd(below);
    long long j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m256d xx = _mm256_loadu_pd(x + j);
        const __m256d ee = _mm256_add_pd(_mm256_loadu_pd(e + j), xx);
        // The updated sum is both stored and used below, keeping the plain loop's order of update,
        // then multiply.
        _mm256_storeu_pd(e + j, ee);
        const __m256d add = _mm256_add_pd(_mm256_mul_pd(vv, ee), _mm256_mul_pd(xx, bb));
        _mm256_storeu_pd(p + j, _mm256_add_pd(_mm256_loadu_pd(p + j), add));
    }
    for (; j < n; ++j) {
        e[j] += x[j];
        p[j] += v * e[j] + x[j] * below;
    }
}

#endif  // ZELLMAR_CHAIN_AVX2

// Asking for AVX2 is not enough: without CPU support, or in a build without the vector code, the
// request quietly falls back to the plain loops.
bool use_avx2(Kernel kernel) {
#ifdef ZELLMAR_CHAIN_AVX2
    return kernel == Kernel::avx2 && kernel_available(Kernel::avx2);
#else
    (void)kernel;
    return false;
#endif
}

}  // namespace

const char* kernel_name(Kernel kernel) { return kernel == Kernel::avx2 ? "avx2" : "scalar"; }

bool kernel_available(Kernel kernel) {
    if (kernel == Kernel::scalar) return true;
#ifdef ZELLMAR_CHAIN_AVX2
    // The estimate's engine asks the CPU once (AVX2, with BMI2 and POPCNT, and the OS saving its registers).
    return engine::path_available(engine::Path::avx2);
#else
    return false;
#endif
}

Kernel best_kernel() { return kernel_available(Kernel::avx2) ? Kernel::avx2 : Kernel::scalar; }

// `lo` is read and lowered in place, and the result is the first slot not visited, from which a
// caller can resume. The vector path needs at least 17 slots and, when losses stay, a drop of at
// least 4, or a step would overwrite its own input.
long long sweep_span(Kernel kernel, Loss loss, Win win, const Span& span, long long& lo, SpanSums& sums) {
#ifdef ZELLMAR_CHAIN_AVX2
    // A few slots go faster one by one than through the vector loop's set-up.
    if (use_avx2(kernel) && (loss == Loss::end || span.down >= 4) && span.top - span.bottom >= 16) {
        // The modes are settled here, once per span, so the loops themselves carry no branch on
        // them.
        if (loss == Loss::stay && win == Win::climb) return span_avx2<Loss::stay, Win::climb>(span, lo, sums);
        if (loss == Loss::stay) return span_avx2<Loss::stay, Win::leave>(span, lo, sums);
        if (win == Win::climb) return span_avx2<Loss::end, Win::climb>(span, lo, sums);
        return span_avx2<Loss::end, Win::leave>(span, lo, sums);
    }
#endif
    (void)kernel;
    if (loss == Loss::stay && win == Win::climb) return span_scalar<Loss::stay, Win::climb>(span, lo, sums);
    if (loss == Loss::stay) return span_scalar<Loss::stay, Win::leave>(span, lo, sums);
    if (win == Win::climb) return span_scalar<Loss::end, Win::climb>(span, lo, sums);
    return span_scalar<Loss::end, Win::leave>(span, lo, sums);
}

void add_scaled(Kernel kernel, double* p, const double* e, long long n, double v) {
#ifdef ZELLMAR_CHAIN_AVX2
    if (use_avx2(kernel)) return scaled_avx2(p, e, n, v);
#endif
    (void)kernel;
    scaled_scalar(p, e, n, v);
}

void add_merged(Kernel kernel, double* p, double* e, const double* x, long long n, double v, double below) {
#ifdef ZELLMAR_CHAIN_AVX2
    if (use_avx2(kernel)) return merged_avx2(p, e, x, n, v, below);
#endif
    (void)kernel;
    merged_scalar(p, e, x, n, v, below);
}

}  // namespace zellmar::exact
