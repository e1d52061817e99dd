// The batched kernel on AVX2: four lanes of doubles or eight of floats, masks
// as all-ones lanes, each in two lane groups stepped in turn (eight double
// lines or sixteen float lines in flight).
// Compiled with a target attribute, not a compiler flag, so that every build
// compiles the same list of files with the same flags; the dispatcher calls
// it only on CPUs that have AVX2.
#include "kernel/lineBatch.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#define TVPROX_LANES_TARGET __attribute__((target("avx2")))
#define TVPROX_LANE_OP __attribute__((target("avx2"), always_inline)) static inline

#include "kernel/tvProx1dLanes.h"

namespace tvprox::kernel::lanes {
namespace {

// One IEEE operation per lane for each operation of the scalar kernel.
// Comparisons are the ordered, quiet ones of C's <, >, <=, >= (false on NaN).
// Addresses are compared as signed 64-bit integers, which user-space
// addresses on x86-64 are.
struct Avx2 : LaneOps<Avx2> {
    using Scalar = double;
    using Index = int64_t;
    static constexpr bool relative = false;
    static constexpr bool skipQuietSteps = true;
    static constexpr int groups = 2;
    static constexpr int width = 4;
    static constexpr int chunk = 8;
    using Real = __m256d;
    using Addr = __m256i;
    using Mask = __m256d;

    TVPROX_LANE_OP Real real(double v) { return _mm256_set1_pd(v); }
    TVPROX_LANE_OP Real load(const double* p) { return _mm256_load_pd(p); }
    TVPROX_LANE_OP Addr load(const int64_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
    TVPROX_LANE_OP void store(double* p, Real v) { _mm256_store_pd(p, v); }
    TVPROX_LANE_OP void store(int64_t* p, Addr v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }

    TVPROX_LANE_OP Real add(Real a, Real b) { return _mm256_add_pd(a, b); }
    TVPROX_LANE_OP Real sub(Real a, Real b) { return _mm256_sub_pd(a, b); }
    TVPROX_LANE_OP Real div(Real a, Real b) { return _mm256_div_pd(a, b); }
    TVPROX_LANE_OP Mask less(Real a, Real b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    TVPROX_LANE_OP Mask notLess(Real a, Real b) { return _mm256_cmp_pd(a, b, _CMP_NLT_UQ); }
    TVPROX_LANE_OP Mask greater(Real a, Real b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    TVPROX_LANE_OP Mask notGreater(Real a, Real b) { return _mm256_cmp_pd(a, b, _CMP_NGT_UQ); }
    TVPROX_LANE_OP Mask greaterEqual(Real a, Real b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    TVPROX_LANE_OP Mask lessEqual(Real a, Real b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    TVPROX_LANE_OP Real pick(Mask m, Real yes, Real no) { return _mm256_blendv_pd(no, yes, m); }

    TVPROX_LANE_OP Addr plus(Addr a, int64_t k) { return _mm256_add_epi64(a, _mm256_set1_epi64x(k)); }
    TVPROX_LANE_OP Addr plusAddr(Addr a, Addr b) { return _mm256_add_epi64(a, b); }
    TVPROX_LANE_OP Addr minusAddr(Addr a, Addr b) { return _mm256_sub_epi64(a, b); }
    TVPROX_LANE_OP Addr samplesOf(Addr a) { return _mm256_srli_epi64(a, 3); }
    TVPROX_LANE_OP Mask lessAddr(Addr a, Addr b) { return _mm256_castsi256_pd(_mm256_cmpgt_epi64(b, a)); }
    TVPROX_LANE_OP Mask equalAddr(Addr a, Addr b) { return _mm256_castsi256_pd(_mm256_cmpeq_epi64(a, b)); }
    TVPROX_LANE_OP Addr addrOf(const double* p) { return _mm256_set1_epi64x(reinterpret_cast<int64_t>(p)); }
    TVPROX_LANE_OP Addr pick(Mask m, Addr yes, Addr no)
    {
        return _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(no), _mm256_castsi256_pd(yes), m));
    }

    // The two samples from each address of the lanes in m, first in `low`,
    // second in `high`; the other lanes read `spare`. Four loads and their
    // shuffles: a gather instruction costs more on the processors measured.
    TVPROX_LANE_OP void gatherPairs(Mask m, Addr at, const double* spare, const int64_t*, Real& low, Real& high)
    {
        alignas(32) int64_t a[4];
        store(a, pick(m, at, addrOf(spare)));
        const __m256d even = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(sample(a[0]))),
                                                  _mm_loadu_pd(sample(a[2])), 1);
        const __m256d odd = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(sample(a[1]))),
                                                 _mm_loadu_pd(sample(a[3])), 1);
        low = _mm256_unpacklo_pd(even, odd);
        high = _mm256_unpackhi_pd(even, odd);
    }

    TVPROX_LANE_OP const double* sample(int64_t address) { return reinterpret_cast<const double*>(address); }

    TVPROX_LANE_OP Mask both(Mask a, Mask b) { return _mm256_and_pd(a, b); }
    TVPROX_LANE_OP Mask either(Mask a, Mask b) { return _mm256_or_pd(a, b); }
    TVPROX_LANE_OP Mask without(Mask a, Mask b) { return _mm256_andnot_pd(b, a); }
    TVPROX_LANE_OP Mask all() { return _mm256_castsi256_pd(_mm256_set1_epi64x(-1)); }
    TVPROX_LANE_OP bool any(Mask m) { return !_mm256_testz_pd(m, m); }
    TVPROX_LANE_OP unsigned bitsOf(Mask m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
    TVPROX_LANE_OP Mask maskOf(unsigned bits)
    {
        const __m256i lane = _mm256_set_epi64x(8, 4, 2, 1);
        const __m256i set = _mm256_and_si256(_mm256_set1_epi64x(bits), lane);
        return _mm256_castsi256_pd(_mm256_cmpeq_epi64(set, lane));
    }

    // count[i] copies of value[i] from at[i] on, for the lanes in m; counts
    // are 1..chunk. Without masked stores (slow on the processors measured)
    // each run is a whole chunk of copies: the elements after the run are
    // still open and are written again later. Lanes in m whose chunk would
    // pass the end of their line (`near`) need an exact loop, so when there
    // are any every run takes one.
    TVPROX_LANE_OP void storeRuns(Mask m, Mask near, Addr at, Addr count, Real value, double* spare,
                                 const int64_t*)
    {
        alignas(32) int64_t a[4];
        alignas(32) double v[4];
        store(a, pick(m, at, addrOf(spare)));
        store(v, value);
        if (!any(near)) {
            for (int i = 0; i < 4; ++i) {
                const __m256d copies = _mm256_set1_pd(v[i]);
                double* p = reinterpret_cast<double*>(a[i]);
                _mm256_storeu_pd(p, copies);
                _mm256_storeu_pd(p + 4, copies);
            }
            return;
        }
        alignas(32) int64_t c[4];
        store(c, count);
        for (unsigned bits = bitsOf(m); bits != 0; bits &= bits - 1) {
            const int i = __builtin_ctz(bits);
            double* p = reinterpret_cast<double*>(a[i]);
            for (int64_t j = 0; j < c[i]; ++j) {
                p[j] = v[i];
            }
        }
    }
};

// Eight lanes of floats. Positions are 32-bit byte offsets from the bases
// the lanes share (base[i], equal in every lane).
struct Avx2Float : LaneOps<Avx2Float> {
    using Scalar = float;
    using Index = int32_t;
    static constexpr bool relative = true;
    static constexpr bool skipQuietSteps = true;
    static constexpr int groups = 2;
    static constexpr int width = 8;
    static constexpr int chunk = 16;
    using Real = __m256;
    using Addr = __m256i;
    using Mask = __m256;

    TVPROX_LANE_OP Real real(float v) { return _mm256_set1_ps(v); }
    TVPROX_LANE_OP Real load(const float* p) { return _mm256_load_ps(p); }
    TVPROX_LANE_OP Addr load(const int32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
    TVPROX_LANE_OP void store(float* p, Real v) { _mm256_store_ps(p, v); }
    TVPROX_LANE_OP void store(int32_t* p, Addr v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }

    TVPROX_LANE_OP Real add(Real a, Real b) { return _mm256_add_ps(a, b); }
    TVPROX_LANE_OP Real sub(Real a, Real b) { return _mm256_sub_ps(a, b); }
    TVPROX_LANE_OP Real div(Real a, Real b) { return _mm256_div_ps(a, b); }
    TVPROX_LANE_OP Mask less(Real a, Real b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    TVPROX_LANE_OP Mask notLess(Real a, Real b) { return _mm256_cmp_ps(a, b, _CMP_NLT_UQ); }
    TVPROX_LANE_OP Mask greater(Real a, Real b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    TVPROX_LANE_OP Mask notGreater(Real a, Real b) { return _mm256_cmp_ps(a, b, _CMP_NGT_UQ); }
    TVPROX_LANE_OP Mask greaterEqual(Real a, Real b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    TVPROX_LANE_OP Mask lessEqual(Real a, Real b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
    TVPROX_LANE_OP Real pick(Mask m, Real yes, Real no) { return _mm256_blendv_ps(no, yes, m); }

    TVPROX_LANE_OP Addr plus(Addr a, int32_t k) { return _mm256_add_epi32(a, _mm256_set1_epi32(k)); }
    TVPROX_LANE_OP Addr plusAddr(Addr a, Addr b) { return _mm256_add_epi32(a, b); }
    TVPROX_LANE_OP Addr minusAddr(Addr a, Addr b) { return _mm256_sub_epi32(a, b); }
    TVPROX_LANE_OP Addr samplesOf(Addr a) { return _mm256_srli_epi32(a, 2); }
    TVPROX_LANE_OP Addr maxAddr(Addr a, Addr b) { return _mm256_max_epi32(a, b); }
    TVPROX_LANE_OP Mask lessAddr(Addr a, Addr b) { return _mm256_castsi256_ps(_mm256_cmpgt_epi32(b, a)); }
    TVPROX_LANE_OP Mask equalAddr(Addr a, Addr b) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)); }
    TVPROX_LANE_OP Addr pick(Mask m, Addr yes, Addr no)
    {
        return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(no), _mm256_castsi256_ps(yes), m));
    }

    TVPROX_LANE_OP Mask both(Mask a, Mask b) { return _mm256_and_ps(a, b); }
    TVPROX_LANE_OP Mask either(Mask a, Mask b) { return _mm256_or_ps(a, b); }
    TVPROX_LANE_OP Mask without(Mask a, Mask b) { return _mm256_andnot_ps(b, a); }
    TVPROX_LANE_OP Mask all() { return _mm256_castsi256_ps(_mm256_set1_epi32(-1)); }
    TVPROX_LANE_OP bool any(Mask m) { return !_mm256_testz_ps(m, m); }
    TVPROX_LANE_OP unsigned bitsOf(Mask m) { return static_cast<unsigned>(_mm256_movemask_ps(m)); }
    TVPROX_LANE_OP Mask maskOf(unsigned bits)
    {
        const __m256i lane = _mm256_set_epi32(128, 64, 32, 16, 8, 4, 2, 1);
        const __m256i set = _mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(bits)), lane);
        return _mm256_castsi256_ps(_mm256_cmpeq_epi32(set, lane));
    }

    // The addresses of the lanes' positions `at` (base + offset), `spare`
    // outside m, in a[0..7] (for input positions the base of the inputs, for
    // output positions that of the outputs).
    TVPROX_LANE_OP void addresses(Mask m, Addr at, const float* spare, const int64_t* base, int64_t* a)
    {
        const __m256i none = _mm256_set1_epi64x(static_cast<int64_t>(reinterpret_cast<uintptr_t>(spare)));
        const __m256i mi = _mm256_castps_si256(m);
        const __m256i lo = _mm256_add_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(base)),
                                            _mm256_cvtepi32_epi64(_mm256_castsi256_si128(at)));
        const __m256i hi = _mm256_add_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(base + 4)),
                                            _mm256_cvtepi32_epi64(_mm256_extracti128_si256(at, 1)));
        const __m256i mlo = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(mi));
        const __m256i mhi = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(mi, 1));
        _mm256_store_si256(reinterpret_cast<__m256i*>(a), _mm256_blendv_epi8(none, lo, mlo));
        _mm256_store_si256(reinterpret_cast<__m256i*>(a + 4), _mm256_blendv_epi8(none, hi, mhi));
    }

    // The two samples from each position of the lanes in m, first in `low`,
    // second in `high`; the other lanes read the first two samples at the
    // lanes' common base. Eight 8-byte loads, two to a 16-byte register,
    // then the firsts and the seconds are separated.
    TVPROX_LANE_OP void gatherPairs(Mask m, Addr at, const float*, const int64_t* base, Real& low, Real& high)
    {
        alignas(32) int32_t a[8];
        store(a, _mm256_and_si256(at, _mm256_castps_si256(m)));
        const char* b = reinterpret_cast<const char*>(static_cast<uintptr_t>(base[0]));
        __m128d q[4];
        for (int j = 0; j < 4; ++j) {
            const __m128d lo = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + a[2 * j])));
            q[j] = _mm_loadh_pd(lo, reinterpret_cast<const double*>(b + a[2 * j + 1]));
        }
        // q[j] holds lanes 2j and 2j+1 as (first, second, first, second).
        const __m128 firsts01 = _mm_shuffle_ps(_mm_castpd_ps(q[0]), _mm_castpd_ps(q[1]), _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 firsts23 = _mm_shuffle_ps(_mm_castpd_ps(q[2]), _mm_castpd_ps(q[3]), _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 seconds01 = _mm_shuffle_ps(_mm_castpd_ps(q[0]), _mm_castpd_ps(q[1]), _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 seconds23 = _mm_shuffle_ps(_mm_castpd_ps(q[2]), _mm_castpd_ps(q[3]), _MM_SHUFFLE(3, 1, 3, 1));
        low = _mm256_insertf128_ps(_mm256_castps128_ps256(firsts01), firsts23, 1);
        high = _mm256_insertf128_ps(_mm256_castps128_ps256(seconds01), seconds23, 1);
    }

    // count[i] copies of value[i] from at[i] on, for the lanes in m; counts
    // are 1..chunk. Without masked stores each run is a whole chunk of copies
    // (the elements after the run are still open and are written again
    // later) unless some lane's chunk would pass the end of its line
    // (`near`): then every run takes an exact loop.
    TVPROX_LANE_OP void storeRuns(Mask m, Mask near, Addr at, Addr count, Real value, float* spare,
                                  const int64_t* base)
    {
        alignas(32) int64_t a[8];
        alignas(32) float v[8];
        addresses(m, at, spare, base, a);
        store(v, value);
        if (!any(near)) {
            // Every lane stores, the ones outside m into `spare`: no branch
            // on which lanes jumped.
            for (int i = 0; i < 8; ++i) {
                float* p = reinterpret_cast<float*>(static_cast<uintptr_t>(a[i]));
                const __m256 copies = _mm256_broadcast_ss(&v[i]);
                for (int j = 0; j < chunk; j += 8) {
                    _mm256_storeu_ps(p + j, copies);
                }
            }
            return;
        }
        alignas(32) int32_t c[8];
        store(c, count);
        for (unsigned bits = bitsOf(m); bits != 0; bits &= bits - 1) {
            const int i = __builtin_ctz(bits);
            float* p = reinterpret_cast<float*>(static_cast<uintptr_t>(a[i]));
            for (int32_t j = 0; j < c[i]; ++j) {
                p[j] = v[i];
            }
        }
    }
};

} // namespace

// The CPU's feature bits, read once by the compiler's runtime; an instruction
// set counts only when the operating system saves its registers, which the
// runtime checks as well.
bool cpuHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

int32_t lanesAvx2()
{
    return Avx2::width;
}

TVPROX_LANES_TARGET void solveLinesAvx2(const LineBatch<double>& batch, double lambda)
{
    solveLanes<Avx2>(batch, lambda);
}

TVPROX_LANES_TARGET void solveLinesAvx2(const LineBatch<float>& batch, float lambda)
{
    solveLanes<Avx2Float>(batch, lambda);
}

} // namespace tvprox::kernel::lanes

#else

// A build that cannot compile the unit: never available, so never called.
namespace tvprox::kernel::lanes {
bool cpuHasAvx2() { return false; }
int32_t lanesAvx2() { return 0; }
void solveLinesAvx2(const LineBatch<double>&, double) {}
void solveLinesAvx2(const LineBatch<float>&, float) {}
} // namespace tvprox::kernel::lanes

#endif
