// The batched kernel on AVX-512F: eight lanes of doubles, masks in mask
// registers. Compiled with a target attribute, not a compiler flag, so that
// every build compiles the same list of files with the same flags; the
// dispatcher calls it only on CPUs that have AVX-512F.
#include "kernel/lineBatch.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#define TVPROX_LANES_TARGET __attribute__((target("avx512f,avx512dq")))
#define TVPROX_LANE_OP __attribute__((target("avx512f,avx512dq"), always_inline)) static inline

#include "kernel/tvProx1dLanes.h"

namespace tvlanes {
namespace {

// One IEEE operation per lane for each operation of the scalar kernel.
// Comparisons are the ordered, quiet ones of C's <, >, <=, >= (false on NaN).
struct Avx512 {
    static constexpr int width = 8;
    static constexpr int chunk = 8;
    static constexpr bool exactRuns = true;
        using Real = __m512d;
    using Addr = __m512i;
    using Mask = __mmask8;

    TVPROX_LANE_OP Real real(double v) { return _mm512_set1_pd(v); }
    TVPROX_LANE_OP Real load(const double* p) { return _mm512_load_pd(p); }
    TVPROX_LANE_OP Addr load(const int64_t* p) { return _mm512_load_si512(p); }
    TVPROX_LANE_OP void store(double* p, Real v) { _mm512_store_pd(p, v); }
    TVPROX_LANE_OP void store(int64_t* p, Addr v) { _mm512_store_si512(p, v); }

    TVPROX_LANE_OP Real add(Real a, Real b) { return _mm512_add_pd(a, b); }
    TVPROX_LANE_OP Real sub(Real a, Real b) { return _mm512_sub_pd(a, b); }
    TVPROX_LANE_OP Real div(Real a, Real b) { return _mm512_div_pd(a, b); }
    TVPROX_LANE_OP Mask less(Real a, Real b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    TVPROX_LANE_OP Mask greater(Real a, Real b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    TVPROX_LANE_OP Mask lessEqual(Real a, Real b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
    TVPROX_LANE_OP Mask greaterEqual(Real a, Real b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    TVPROX_LANE_OP Real pick(Mask m, Real yes, Real no) { return _mm512_mask_blend_pd(m, no, yes); }

    TVPROX_LANE_OP Addr plus(Addr a, int64_t k) { return _mm512_add_epi64(a, _mm512_set1_epi64(k)); }
    TVPROX_LANE_OP Addr plusAddr(Addr a, Addr b) { return _mm512_add_epi64(a, b); }
    TVPROX_LANE_OP Addr minusAddr(Addr a, Addr b) { return _mm512_sub_epi64(a, b); }
    TVPROX_LANE_OP Addr eighth(Addr a) { return _mm512_srai_epi64(a, 3); }
    TVPROX_LANE_OP Addr noAddr() { return _mm512_setzero_si512(); }
    TVPROX_LANE_OP Addr maxAddr(Addr a, Addr b) { return _mm512_maskz_max_epi64(0xFF, a, b); }
    TVPROX_LANE_OP Mask lessAddr(Addr a, Addr b) { return _mm512_cmplt_epi64_mask(a, b); }
    TVPROX_LANE_OP Mask equalAddr(Addr a, Addr b) { return _mm512_cmpeq_epi64_mask(a, b); }
    TVPROX_LANE_OP Addr pick(Mask m, Addr yes, Addr no) { return _mm512_mask_blend_epi64(m, no, yes); }

    // The sample at each address of the lanes in m; the others read `spare`.
    // Eight loads and three inserts: a hardware gather costs about four times
    // as much on the processors measured.
    TVPROX_LANE_OP Real gather(Mask m, Addr at, const double* spare)
    {
        alignas(64) int64_t a[8];
        _mm512_store_si512(a, _mm512_mask_blend_epi64(m, _mm512_set1_epi64(reinterpret_cast<int64_t>(spare)), at));
        const __m128d v01 = _mm_loadh_pd(_mm_load_sd(reinterpret_cast<const double*>(a[0])), reinterpret_cast<const double*>(a[1]));
        const __m128d v23 = _mm_loadh_pd(_mm_load_sd(reinterpret_cast<const double*>(a[2])), reinterpret_cast<const double*>(a[3]));
        const __m128d v45 = _mm_loadh_pd(_mm_load_sd(reinterpret_cast<const double*>(a[4])), reinterpret_cast<const double*>(a[5]));
        const __m128d v67 = _mm_loadh_pd(_mm_load_sd(reinterpret_cast<const double*>(a[6])), reinterpret_cast<const double*>(a[7]));
        const __m256d lo = _mm256_insertf128_pd(_mm256_castpd128_pd256(v01), v23, 1);
        const __m256d hi = _mm256_insertf128_pd(_mm256_castpd128_pd256(v45), v67, 1);
        return _mm512_insertf64x4(_mm512_castpd256_pd512(lo), hi, 1);
    }

    TVPROX_LANE_OP Mask both(Mask a, Mask b) { return _kand_mask8(a, b); }
    TVPROX_LANE_OP Mask either(Mask a, Mask b) { return _kor_mask8(a, b); }
    TVPROX_LANE_OP Mask without(Mask a, Mask b) { return _kandn_mask8(b, a); }
    TVPROX_LANE_OP bool any(Mask m) { return !_kortestz_mask8_u8(m, m); }
    TVPROX_LANE_OP unsigned bitsOf(Mask m) { return _cvtmask8_u32(m); }
    TVPROX_LANE_OP Mask maskOf(unsigned bits) { return _cvtu32_mask8(bits); }

    // count copies of v at p[0..count-1], 0 <= count <= chunk, by one store
    // that touches no other element.
    TVPROX_LANE_OP void storeRun(double* p, double v, int64_t count)
    {
        _mm512_mask_storeu_pd(p, static_cast<__mmask8>((1u << count) - 1), _mm512_set1_pd(v));
    }
    TVPROX_LANE_OP void fillChunk(double* p, double v) { _mm512_storeu_pd(p, _mm512_set1_pd(v)); }
};

} // namespace

TVPROX_LANES_TARGET void solveLinesAvx512(const LineBatch& batch, double lambda)
{
    solveLanes<Lanes<Avx512, 1>>(batch, lambda);
}

} // namespace tvlanes

#endif
