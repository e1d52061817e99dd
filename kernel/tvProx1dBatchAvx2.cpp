// The batched kernel on AVX2: four lanes of doubles, masks as all-ones lanes.
// Compiled with a target attribute, not a compiler flag, so that every build
// compiles the same list of files with the same flags; the dispatcher calls
// it only on CPUs that have AVX2.
#include "kernel/lineBatch.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#define TVPROX_LANES_TARGET __attribute__((target("avx2")))
#define TVPROX_LANE_OP __attribute__((target("avx2"), always_inline)) static inline

#include "kernel/tvProx1dLanes.h"

namespace tvlanes {
namespace {

// One IEEE operation per lane for each operation of the scalar kernel.
// Comparisons are the ordered, quiet ones of C's <, >, <=, >= (false on NaN).
// Addresses are compared as signed 64-bit integers, which user-space
// addresses on x86-64 are.
struct Avx2 {
    static constexpr int width = 4;
    static constexpr int chunk = 8;
    static constexpr bool exactRuns = false;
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
    TVPROX_LANE_OP Mask greater(Real a, Real b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    TVPROX_LANE_OP Mask lessEqual(Real a, Real b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    TVPROX_LANE_OP Mask greaterEqual(Real a, Real b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    TVPROX_LANE_OP Real pick(Mask m, Real yes, Real no) { return _mm256_blendv_pd(no, yes, m); }

    TVPROX_LANE_OP Addr plus(Addr a, int64_t k) { return _mm256_add_epi64(a, _mm256_set1_epi64x(k)); }
    TVPROX_LANE_OP Addr plusAddr(Addr a, Addr b) { return _mm256_add_epi64(a, b); }
    TVPROX_LANE_OP Addr minusAddr(Addr a, Addr b) { return _mm256_sub_epi64(a, b); }
    TVPROX_LANE_OP Addr eighth(Addr a) { return _mm256_srli_epi64(a, 3); }
    TVPROX_LANE_OP Addr noAddr() { return _mm256_setzero_si256(); }
    TVPROX_LANE_OP Mask lessAddr(Addr a, Addr b) { return _mm256_castsi256_pd(_mm256_cmpgt_epi64(b, a)); }
    TVPROX_LANE_OP Mask equalAddr(Addr a, Addr b) { return _mm256_castsi256_pd(_mm256_cmpeq_epi64(a, b)); }
    TVPROX_LANE_OP Addr pick(Mask m, Addr yes, Addr no)
    {
        return _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(no), _mm256_castsi256_pd(yes), m));
    }
    TVPROX_LANE_OP Addr maxAddr(Addr a, Addr b) { return pick(lessAddr(a, b), b, a); }

    // The sample at each address of the lanes in m; the others read `spare`.
    TVPROX_LANE_OP Real gather(Mask m, Addr at, const double* spare)
    {
        alignas(32) int64_t a[4];
        store(a, pick(m, at, _mm256_set1_epi64x(reinterpret_cast<int64_t>(spare))));
        const __m128d v01 = _mm_loadh_pd(_mm_load_sd(reinterpret_cast<const double*>(a[0])), reinterpret_cast<const double*>(a[1]));
        const __m128d v23 = _mm_loadh_pd(_mm_load_sd(reinterpret_cast<const double*>(a[2])), reinterpret_cast<const double*>(a[3]));
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(v01), v23, 1);
    }

    TVPROX_LANE_OP Mask both(Mask a, Mask b) { return _mm256_and_pd(a, b); }
    TVPROX_LANE_OP Mask either(Mask a, Mask b) { return _mm256_or_pd(a, b); }
    TVPROX_LANE_OP Mask without(Mask a, Mask b) { return _mm256_andnot_pd(b, a); }
    TVPROX_LANE_OP bool any(Mask m) { return !_mm256_testz_pd(m, m); }
    TVPROX_LANE_OP unsigned bitsOf(Mask m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
    TVPROX_LANE_OP Mask maskOf(unsigned bits)
    {
        const __m256i lane = _mm256_set_epi64x(8, 4, 2, 1);
        const __m256i set = _mm256_and_si256(_mm256_set1_epi64x(bits), lane);
        return _mm256_castsi256_pd(_mm256_cmpeq_epi64(set, lane));
    }

    TVPROX_LANE_OP void storeRun(double*, double, int64_t) {}
    // chunk copies of v at p[0..chunk-1].
    TVPROX_LANE_OP void fillChunk(double* p, double v)
    {
        const __m256d copies = _mm256_set1_pd(v);
        _mm256_storeu_pd(p, copies);
        _mm256_storeu_pd(p + 4, copies);
    }
};

} // namespace

TVPROX_LANES_TARGET void solveLinesAvx2(const LineBatch& batch, double lambda)
{
    solveLanes<Lanes<Avx2, 1>>(batch, lambda);
}

} // namespace tvlanes

#endif
