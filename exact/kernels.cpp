#include "exact/kernels.hpp"

#include <algorithm>
#include <array>
#include <bit>

#ifdef ZELLMAR_X86_64
#include <immintrin.h>
#endif

namespace zellmar::exact {
namespace {

// ---- Plain loops ---------------------------------------------------------------

// Slot by slot, as the rest of the sweep visits them.
template <Loss loss, Win win>
inline long long span_scalar(const Span& sp, long long& lo, SpanSums& sums) {
    long long s = sp.top;
    for (; s >= sp.bottom && s >= lo; --s) {
        const long long place = -(sp.top - s) * sp.stride;
        const double m = sp.cur[s];
        sp.cur[s] = 0;
        if (!(m >= sp.threshold)) {
            sums.pruned += m;
            continue;
        }
        sums.mass += m;
        ++sums.states;
        sums.highest = std::max(sums.highest, s);
        sums.lowest = s;
        const double lost = m * p_loss;
        if constexpr (loss == Loss::stay) {
            sp.cur[s - sp.down] += lost;
            lo = std::min(lo, s - sp.down);
        } else {
            sp.ends[place] += lost;
            sums.ended[s & 3] += lost;
        }
        const double won = m * p_win;
        if constexpr (win == Win::climb)
            sp.next[s + sp.shift] = won;
        else
            sp.exits[-(sp.top - s) * sp.exit_stride] = won;
    }
    return s;
}

void scaled_scalar(double* p, const double* e, long long n, double v) {
    for (long long j = 0; j < n; ++j) p[j] += v * e[j];
}

void merged_scalar(double* p, double* e, const double* x, long long n, double v, double below) {
    for (long long j = 0; j < n; ++j) {
        e[j] += x[j];
        p[j] += v * e[j] + x[j] * below;
    }
}

// ---- AVX2: four slots per step ---------------------------------------------------

#ifdef ZELLMAR_X86_64

// The rest of a span from slot s down.
Span from_slot(const Span& sp, long long s) {
    Span rest = sp;
    rest.top = s;
    if (rest.ends) rest.ends -= (sp.top - s) * sp.stride;
    if (rest.exits) rest.exits -= (sp.top - s) * sp.exit_stride;
    return rest;
}

inline double lane(__m128d pair, int high) {
    return high ? _mm_cvtsd_f64(_mm_unpackhi_pd(pair, pair)) : _mm_cvtsd_f64(pair);
}

ZELLMAR_TARGET(ZELLMAR_AVX2) inline double sum_of(__m256d four) {
    alignas(32) double sum[4];
    _mm256_store_pd(sum, four);
    return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

// Four slots' losses that end, added to their places from slot s - 3's at `e`
// up, `stride` places apart.
ZELLMAR_TARGET(ZELLMAR_AVX2) inline void add_ends(double* e, long long stride, __m256d lost) {
    const __m256d zero = _mm256_setzero_pd();
    if (stride == 1) {
        _mm256_storeu_pd(e, _mm256_add_pd(_mm256_loadu_pd(e), lost));
    } else if (stride == 2) {
        // Every other place; those between gain nothing.
        const __m256d spread = _mm256_permute4x64_pd(lost, 0xd8);  // l0 l2 l1 l3
        const __m256d first = _mm256_unpacklo_pd(spread, zero);    // l0 0 l1 0
        const __m256d second = _mm256_unpackhi_pd(spread, zero);   // l2 0 l3 0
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

// Four slots' wins that leave, written from the top slot's place at `x` down,
// as the plain loop writes them.
ZELLMAR_TARGET(ZELLMAR_AVX2) inline void put_exits(double* x, long long stride, __m256d won) {
    if (stride == 1) {
        _mm256_storeu_pd(x - 3, won);
        return;
    }
    const __m128d low = _mm256_castpd256_pd128(won), high = _mm256_extractf128_pd(won, 1);
    x[0] = lane(high, 1);
    x[-stride] = lane(high, 0);
    x[-2 * stride] = lane(low, 1);
    x[-3 * stride] = lane(low, 0);
}

// Four slots per step: lane i is slot s - 3 + i. A loss that stays lands
// `down` >= 4 slots lower, so no lane reads what another lane of the same step
// writes. Ends and exits go out lane by lane from the top slot down, as the
// plain loop writes them.
template <Loss loss, Win win>
ZELLMAR_TARGET(ZELLMAR_AVX2 "," ZELLMAR_POPCNT)
long long span_avx2(const Span& sp, long long& lo, SpanSums& sums) {
    const __m256d threshold = _mm256_set1_pd(sp.threshold);
    const __m256d lose = _mm256_set1_pd(p_loss), gain = _mm256_set1_pd(p_win);
    const __m256d zero = _mm256_setzero_pd();
    __m256d mass = zero, pruned = zero;
    long long s = sp.top;
    if constexpr (loss == Loss::end) {
        // Lane i takes the ends of the slots s with s % 4 == i: the first step starts at such a slot.
        while (s % 4 != 3 && s >= sp.bottom && s >= lo) {
            const long long left = s - 1;
            Span one = from_slot(sp, s);
            one.bottom = s;
            span_scalar<loss, win>(one, lo, sums);
            s = left;
        }
    }
    __m256d ended = _mm256_loadu_pd(sums.ended);
    while (s - 3 >= sp.bottom && s >= lo) {
        double* at = sp.cur + (s - 3);
        const __m256d m = _mm256_loadu_pd(at);
        _mm256_storeu_pd(at, zero);
        const __m256d keep = _mm256_cmp_pd(m, threshold, _CMP_GE_OQ);
        const __m256d kept = _mm256_and_pd(m, keep);
        mass = _mm256_add_pd(mass, kept);
        pruned = _mm256_add_pd(pruned, _mm256_andnot_pd(keep, m));
        const __m256d lost = _mm256_mul_pd(kept, lose), won = _mm256_mul_pd(kept, gain);
        const long long place = -(sp.top - s) * sp.stride;
        if constexpr (loss == Loss::stay) {
            double* to = at - sp.down;
            _mm256_storeu_pd(to, _mm256_add_pd(_mm256_loadu_pd(to), lost));
        } else {
            ended = _mm256_add_pd(ended, lost);
            add_ends(sp.ends + place - 3 * sp.stride, sp.stride, lost);  // from slot s - 3's place
        }
        if constexpr (win == Win::climb)
            _mm256_storeu_pd(sp.next + (s - 3 + sp.shift), won);
        else
            put_exits(sp.exits - (sp.top - s) * sp.exit_stride, sp.exit_stride, won);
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
    sums.mass += sum_of(mass);
    sums.pruned += sum_of(pruned);
    return span_scalar<loss, win>(from_slot(sp, s), lo, sums);
}

// A few slots go faster one by one than through the vector loop's set-up.
template <Loss loss, Win win>
ZELLMAR_TARGET(ZELLMAR_AVX2 "," ZELLMAR_POPCNT)
long long span_vector(const Span& sp, long long& lo, SpanSums& sums) {
    if ((loss == Loss::stay && sp.down < 4) || sp.top - sp.bottom < 16) return span_scalar<loss, win>(sp, lo, sums);
    return span_avx2<loss, win>(sp, lo, sums);
}

ZELLMAR_TARGET(ZELLMAR_AVX2) void scaled_avx2(double* p, const double* e, long long n, double v) {
    const __m256d vv = _mm256_set1_pd(v);
    long long j = 0;
    for (; j + 4 <= n; j += 4)
        _mm256_storeu_pd(p + j, _mm256_add_pd(_mm256_loadu_pd(p + j), _mm256_mul_pd(vv, _mm256_loadu_pd(e + j))));
    for (; j < n; ++j) p[j] += v * e[j];
}

ZELLMAR_TARGET(ZELLMAR_AVX2)
void merged_avx2(double* p, double* e, const double* x, long long n, double v, double below) {
    const __m256d vv = _mm256_set1_pd(v), bb = _mm256_set1_pd(below);
    long long j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m256d xx = _mm256_loadu_pd(x + j);
        const __m256d ee = _mm256_add_pd(_mm256_loadu_pd(e + j), xx);
        _mm256_storeu_pd(e + j, ee);
        const __m256d add = _mm256_add_pd(_mm256_mul_pd(vv, ee), _mm256_mul_pd(xx, bb));
        _mm256_storeu_pd(p + j, _mm256_add_pd(_mm256_loadu_pd(p + j), add));
    }
    for (; j < n; ++j) {
        e[j] += x[j];
        p[j] += v * e[j] + x[j] * below;
    }
}

#endif  // ZELLMAR_X86_64

// ---- The kernels, fastest first ---------------------------------------------------

using SpanLoop = long long (*)(const Span&, long long&, SpanSums&);

struct ChainKernel {
    Kernel kernel;
    unsigned needs;        // simd::Sets
    SpanLoop spans[2][2];  // by Loss, then Win
    void (*scaled)(double* p, const double* e, long long n, double v);
    void (*merged)(double* p, double* e, const double* x, long long n, double v, double below);
};

constexpr ChainKernel chain_kernels[] = {
#ifdef ZELLMAR_X86_64
    {Kernel::avx2,
     simd::avx2 | simd::popcnt,
     {{span_vector<Loss::stay, Win::climb>, span_vector<Loss::stay, Win::leave>},
      {span_vector<Loss::end, Win::climb>, span_vector<Loss::end, Win::leave>}},
     scaled_avx2,
     merged_avx2},
#endif
    {Kernel::scalar,
     simd::none,
     {{span_scalar<Loss::stay, Win::climb>, span_scalar<Loss::stay, Win::leave>},
      {span_scalar<Loss::end, Win::climb>, span_scalar<Loss::end, Win::leave>}},
     scaled_scalar,
     merged_scalar},
};

// Resolved once: the entry that runs for each kernel asked for.
const ChainKernel& entry_for(Kernel kernel) {
    static const auto resolved = [] {
        std::array<const ChainKernel*, simd::kernel_count> by_kernel{};
        for (int k = 0; k < simd::kernel_count; ++k)
            by_kernel[k] = &simd::entry_or_plain(chain_kernels, static_cast<Kernel>(k));
        return by_kernel;
    }();
    return *resolved[static_cast<int>(kernel)];
}

}  // namespace

bool kernel_available(Kernel kernel) { return simd::runnable(chain_kernels, kernel) != nullptr; }

Kernel best_kernel() { return simd::fastest(chain_kernels).kernel; }

std::vector<Kernel> runnable_kernels() {
    std::vector<Kernel> kernels;
    for (const ChainKernel& entry : chain_kernels)
        if (simd::cpu_runs(entry.needs)) kernels.push_back(entry.kernel);
    return kernels;
}

long long sweep_span(Kernel kernel, Loss loss, Win win, const Span& span, long long& lo, SpanSums& sums) {
    return entry_for(kernel).spans[static_cast<int>(loss)][static_cast<int>(win)](span, lo, sums);
}

void add_scaled(Kernel kernel, double* p, const double* e, long long n, double v) {
    entry_for(kernel).scaled(p, e, n, v);
}

void add_merged(Kernel kernel, double* p, double* e, const double* x, long long n, double v, double below) {
    entry_for(kernel).merged(p, e, x, n, v, below);
}

}  // namespace zellmar::exact
