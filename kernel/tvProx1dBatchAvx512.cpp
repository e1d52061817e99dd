// The batched kernel on AVX-512 (F and DQ): eight lanes of doubles, masks in
// mask registers. Compiled with a target attribute, not a compiler flag, so
// that every build compiles the same list of files with the same flags; the
// dispatcher calls it only on CPUs that have both subsets.
#include "kernel/lineBatch.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#define TVPROX_LANES_TARGET __attribute__((target("avx512f,avx512dq")))
#define TVPROX_LANE_OP __attribute__((target("avx512f,avx512dq"), always_inline)) static inline

#include "kernel/tvProx1dLanes.h"

namespace tvprox::kernel::lanes {
namespace {

// One IEEE operation per lane for each operation of the scalar kernel.
// Comparisons are the ordered, quiet ones of C's <, >, <=, >= (false on NaN);
// their negations (notLess, notGreater) are true on NaN. `...In` forms are
// false outside their first argument's lanes. Addresses are compared as
// signed 64-bit integers, which user-space addresses on x86-64 are.
struct Avx512 : LaneOps<Avx512> {
    using Scalar = double;
    using Index = int64_t;
    static constexpr bool relative = false;
    static constexpr bool skipQuietSteps = true;
    static constexpr int groups = 1;
    static constexpr int width = 8;
    static constexpr int chunk = 16;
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
    TVPROX_LANE_OP Mask lessIn(Mask m, Real a, Real b) { return _mm512_mask_cmp_pd_mask(m, a, b, _CMP_LT_OQ); }
    TVPROX_LANE_OP Mask notLessIn(Mask m, Real a, Real b) { return _mm512_mask_cmp_pd_mask(m, a, b, _CMP_NLT_UQ); }
    TVPROX_LANE_OP Mask greaterIn(Mask m, Real a, Real b) { return _mm512_mask_cmp_pd_mask(m, a, b, _CMP_GT_OQ); }
    TVPROX_LANE_OP Mask notGreaterIn(Mask m, Real a, Real b) { return _mm512_mask_cmp_pd_mask(m, a, b, _CMP_NGT_UQ); }
    TVPROX_LANE_OP Mask greaterEqualIn(Mask m, Real a, Real b) { return _mm512_mask_cmp_pd_mask(m, a, b, _CMP_GE_OQ); }
    TVPROX_LANE_OP Mask lessEqualIn(Mask m, Real a, Real b) { return _mm512_mask_cmp_pd_mask(m, a, b, _CMP_LE_OQ); }
    TVPROX_LANE_OP Real pick(Mask m, Real yes, Real no) { return _mm512_mask_blend_pd(m, no, yes); }
    TVPROX_LANE_OP Real addIn(Mask m, Real other, Real a, Real b) { return _mm512_mask_add_pd(other, m, a, b); }

    TVPROX_LANE_OP Addr addrOf(const double* p) { return _mm512_set1_epi64(reinterpret_cast<int64_t>(p)); }
    TVPROX_LANE_OP Addr plus(Addr a, int64_t k) { return _mm512_add_epi64(a, _mm512_set1_epi64(k)); }
    TVPROX_LANE_OP Addr plusAddr(Addr a, Addr b) { return _mm512_add_epi64(a, b); }
    TVPROX_LANE_OP Addr minusAddr(Addr a, Addr b) { return _mm512_sub_epi64(a, b); }
    TVPROX_LANE_OP Addr samplesOf(Addr a) { return _mm512_srai_epi64(a, 3); }
    TVPROX_LANE_OP Addr maxAddr(Addr a, Addr b) { return _mm512_max_epi64(a, b); }
    TVPROX_LANE_OP Mask lessEqualAddr(Addr a, Addr b) { return _mm512_cmple_epi64_mask(a, b); }
    TVPROX_LANE_OP Mask lessEqualAddrIn(Mask m, Addr a, Addr b) { return _mm512_mask_cmple_epi64_mask(m, a, b); }
    TVPROX_LANE_OP Mask lessAddr(Addr a, Addr b) { return _mm512_cmplt_epi64_mask(a, b); }
    TVPROX_LANE_OP Mask lessAddrIn(Mask m, Addr a, Addr b) { return _mm512_mask_cmplt_epi64_mask(m, a, b); }
    TVPROX_LANE_OP Mask equalAddr(Addr a, Addr b) { return _mm512_cmpeq_epi64_mask(a, b); }
    TVPROX_LANE_OP Mask equalAddrIn(Mask m, Addr a, Addr b) { return _mm512_mask_cmpeq_epi64_mask(m, a, b); }
    TVPROX_LANE_OP Mask notEqualAddrIn(Mask m, Addr a, Addr b) { return _mm512_mask_cmpneq_epi64_mask(m, a, b); }
    TVPROX_LANE_OP Addr pick(Mask m, Addr yes, Addr no) { return _mm512_mask_blend_epi64(m, no, yes); }

    // The two samples from each address of the lanes in m, first in `low`,
    // second in `high`; the other lanes read `spare`. Eight loads and their
    // shuffles: a gather instruction costs more on the processors measured.
    TVPROX_LANE_OP void gatherPairs(Mask m, Addr at, const double* spare, const int64_t*, Real& low, Real& high)
    {
        alignas(64) int64_t a[8];
        store(a, pick(m, at, addrOf(spare)));
        __m512d even = _mm512_castpd128_pd512(_mm_loadu_pd(sample(a[0])));
        even = _mm512_insertf64x2(even, _mm_loadu_pd(sample(a[2])), 1);
        even = _mm512_insertf64x2(even, _mm_loadu_pd(sample(a[4])), 2);
        even = _mm512_insertf64x2(even, _mm_loadu_pd(sample(a[6])), 3);
        __m512d odd = _mm512_castpd128_pd512(_mm_loadu_pd(sample(a[1])));
        odd = _mm512_insertf64x2(odd, _mm_loadu_pd(sample(a[3])), 1);
        odd = _mm512_insertf64x2(odd, _mm_loadu_pd(sample(a[5])), 2);
        odd = _mm512_insertf64x2(odd, _mm_loadu_pd(sample(a[7])), 3);
        low = _mm512_unpacklo_pd(even, odd);
        high = _mm512_unpackhi_pd(even, odd);
    }

    // count[i] copies of value[i] from at[i] on, for the lanes in m; counts
    // are 1..chunk. Each run is a masked store that touches no other element
    // (two, for a run longer than 8). Few lanes jump in a step: their runs
    // are packed into the first lanes, and the first `slots` of them stored
    // without a loop (the others, when there are more, with one).
    static constexpr int slots = 2;
    TVPROX_LANE_OP void storeRuns(Mask m, Mask, Addr at, Addr count, Real value, double* spare, const int64_t*)
    {
        const unsigned lanes = bitsOf(m);
        const __m512i where = _mm512_mask_compress_epi64(addrOf(spare), m, at);
        const __m512i many = _mm512_maskz_compress_epi64(m, count);
        const __m512d what = _mm512_maskz_compress_pd(m, value);
        const __m128i where01 = _mm512_castsi512_si128(where);
        const __m128i many01 = _mm512_castsi512_si128(many);
        storeRun(sample(_mm_cvtsi128_si64(where01)), _mm512_broadcastsd_pd(_mm512_castpd512_pd128(what)),
                 _mm_cvtsi128_si64(many01));
        storeRun(sample(_mm_extract_epi64(where01, 1)), _mm512_permutexvar_pd(_mm512_set1_epi64(1), what),
                 _mm_extract_epi64(many01, 1));
        if (__builtin_popcount(lanes) > slots) {
            alignas(64) int64_t a[8], c[8];
            alignas(64) double v[8];
            store(a, where);
            store(c, many);
            store(v, what);
            for (int i = slots; i < __builtin_popcount(lanes); ++i) {
                storeRun(sample(a[i]), _mm512_set1_pd(v[i]), c[i]);
            }
        }
    }

    TVPROX_LANE_OP Mask both(Mask a, Mask b) { return _kand_mask8(a, b); }
    TVPROX_LANE_OP Mask either(Mask a, Mask b) { return _kor_mask8(a, b); }
    TVPROX_LANE_OP Mask without(Mask a, Mask b) { return _kandn_mask8(b, a); }
    TVPROX_LANE_OP bool any(Mask m) { return !_kortestz_mask8_u8(m, m); }
    TVPROX_LANE_OP unsigned bitsOf(Mask m) { return _cvtmask8_u32(m); }
    TVPROX_LANE_OP Mask maskOf(unsigned bits) { return _cvtu32_mask8(bits); }

    // count copies (0..chunk) of the value in every lane of v at p[0..count-1].
    TVPROX_LANE_OP void storeRun(const double* p, Real v, int64_t count)
    {
        const unsigned bits = (1u << count) - 1;
        double* q = const_cast<double*>(p);
        _mm512_mask_storeu_pd(q, _cvtu32_mask8(bits), v);
        if (count > 8) {
            _mm512_mask_storeu_pd(q + 8, _cvtu32_mask8(bits >> 8), v);
        }
    }

    TVPROX_LANE_OP const double* sample(int64_t address) { return reinterpret_cast<const double*>(address); }
};

// Sixteen lanes of floats (mask operations of 16 lanes are in F). Positions
// are 32-bit byte offsets from the bases the lanes share (base[i], equal in
// every lane).
struct Avx512Float : LaneOps<Avx512Float> {
    using Scalar = float;
    using Index = int32_t;
    static constexpr bool relative = true;
    static constexpr bool skipQuietSteps = true;
    static constexpr int groups = 1;
    static constexpr int width = 16;
    static constexpr int chunk = 32;
    using Real = __m512;
    using Addr = __m512i;
    using Mask = __mmask16;

    TVPROX_LANE_OP Real real(float v) { return _mm512_set1_ps(v); }
    TVPROX_LANE_OP Real load(const float* p) { return _mm512_load_ps(p); }
    TVPROX_LANE_OP Addr load(const int32_t* p) { return _mm512_load_si512(p); }
    TVPROX_LANE_OP void store(float* p, Real v) { _mm512_store_ps(p, v); }
    TVPROX_LANE_OP void store(int32_t* p, Addr v) { _mm512_store_si512(p, v); }

    TVPROX_LANE_OP Real add(Real a, Real b) { return _mm512_add_ps(a, b); }
    TVPROX_LANE_OP Real sub(Real a, Real b) { return _mm512_sub_ps(a, b); }
    TVPROX_LANE_OP Real div(Real a, Real b) { return _mm512_div_ps(a, b); }
    TVPROX_LANE_OP Mask lessIn(Mask m, Real a, Real b) { return _mm512_mask_cmp_ps_mask(m, a, b, _CMP_LT_OQ); }
    TVPROX_LANE_OP Mask notLessIn(Mask m, Real a, Real b) { return _mm512_mask_cmp_ps_mask(m, a, b, _CMP_NLT_UQ); }
    TVPROX_LANE_OP Mask greaterIn(Mask m, Real a, Real b) { return _mm512_mask_cmp_ps_mask(m, a, b, _CMP_GT_OQ); }
    TVPROX_LANE_OP Mask notGreaterIn(Mask m, Real a, Real b) { return _mm512_mask_cmp_ps_mask(m, a, b, _CMP_NGT_UQ); }
    TVPROX_LANE_OP Mask greaterEqualIn(Mask m, Real a, Real b) { return _mm512_mask_cmp_ps_mask(m, a, b, _CMP_GE_OQ); }
    TVPROX_LANE_OP Mask lessEqualIn(Mask m, Real a, Real b) { return _mm512_mask_cmp_ps_mask(m, a, b, _CMP_LE_OQ); }
    TVPROX_LANE_OP Real pick(Mask m, Real yes, Real no) { return _mm512_mask_blend_ps(m, no, yes); }
    TVPROX_LANE_OP Real addIn(Mask m, Real other, Real a, Real b) { return _mm512_mask_add_ps(other, m, a, b); }

    TVPROX_LANE_OP Addr plus(Addr a, int32_t k) { return _mm512_add_epi32(a, _mm512_set1_epi32(k)); }
    TVPROX_LANE_OP Addr plusAddr(Addr a, Addr b) { return _mm512_add_epi32(a, b); }
    TVPROX_LANE_OP Addr minusAddr(Addr a, Addr b) { return _mm512_sub_epi32(a, b); }
    TVPROX_LANE_OP Addr samplesOf(Addr a) { return _mm512_srli_epi32(a, 2); }
    TVPROX_LANE_OP Addr maxAddr(Addr a, Addr b) { return _mm512_max_epi32(a, b); }
    TVPROX_LANE_OP Mask lessEqualAddr(Addr a, Addr b) { return _mm512_cmple_epi32_mask(a, b); }
    TVPROX_LANE_OP Mask lessEqualAddrIn(Mask m, Addr a, Addr b) { return _mm512_mask_cmple_epi32_mask(m, a, b); }
    TVPROX_LANE_OP Mask lessAddr(Addr a, Addr b) { return _mm512_cmplt_epi32_mask(a, b); }
    TVPROX_LANE_OP Mask lessAddrIn(Mask m, Addr a, Addr b) { return _mm512_mask_cmplt_epi32_mask(m, a, b); }
    TVPROX_LANE_OP Mask equalAddr(Addr a, Addr b) { return _mm512_cmpeq_epi32_mask(a, b); }
    TVPROX_LANE_OP Mask equalAddrIn(Mask m, Addr a, Addr b) { return _mm512_mask_cmpeq_epi32_mask(m, a, b); }
    TVPROX_LANE_OP Mask notEqualAddrIn(Mask m, Addr a, Addr b) { return _mm512_mask_cmpneq_epi32_mask(m, a, b); }
    TVPROX_LANE_OP Addr pick(Mask m, Addr yes, Addr no) { return _mm512_mask_blend_epi32(m, no, yes); }

    TVPROX_LANE_OP Mask both(Mask a, Mask b) { return _kand_mask16(a, b); }
    TVPROX_LANE_OP Mask either(Mask a, Mask b) { return _kor_mask16(a, b); }
    TVPROX_LANE_OP Mask without(Mask a, Mask b) { return _kandn_mask16(b, a); }
    TVPROX_LANE_OP bool any(Mask m) { return !_kortestz_mask16_u8(m, m); }
    TVPROX_LANE_OP unsigned bitsOf(Mask m) { return _cvtmask16_u32(m); }
    TVPROX_LANE_OP Mask maskOf(unsigned bits) { return _cvtu32_mask16(bits); }

    // The two samples from each position of the lanes in m, first in `low`,
    // second in `high`; the other lanes read the first two samples at the
    // lanes' common base (offset 0: no select per lane; a line of two
    // samples or more starts there). Sixteen
    // 8-byte loads, two to a 16-byte register, then the firsts and the
    // seconds are separated by two permutations (two gather instructions of
    // eight pairs each measured no faster).
    TVPROX_LANE_OP void gatherPairs(Mask m, Addr at, const float*, const int64_t* base, Real& low, Real& high)
    {
        alignas(64) int32_t a[16];
        _mm512_store_si512(a, _mm512_maskz_mov_epi32(m, at));
        const char* c = reinterpret_cast<const char*>(static_cast<uintptr_t>(base[0]));
        __m128d q[8];
        for (int j = 0; j < 8; ++j) {
            const __m128d lo = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + a[2 * j])));
            q[j] = _mm_loadh_pd(lo, reinterpret_cast<const double*>(c + a[2 * j + 1]));
        }
        __m512d p0 = _mm512_castpd128_pd512(q[0]);
        p0 = _mm512_insertf64x2(p0, q[1], 1);
        p0 = _mm512_insertf64x2(p0, q[2], 2);
        p0 = _mm512_insertf64x2(p0, q[3], 3);
        __m512d p1 = _mm512_castpd128_pd512(q[4]);
        p1 = _mm512_insertf64x2(p1, q[5], 1);
        p1 = _mm512_insertf64x2(p1, q[6], 2);
        p1 = _mm512_insertf64x2(p1, q[7], 3);
        // Lanes 0..7 in p0 and 8..15 in p1, each as (first, second) pairs.
        const __m512i firsts = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
        const __m512i seconds = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
        low = _mm512_permutex2var_ps(_mm512_castpd_ps(p0), firsts, _mm512_castpd_ps(p1));
        high = _mm512_permutex2var_ps(_mm512_castpd_ps(p0), seconds, _mm512_castpd_ps(p1));
    }

    // count copies (0..chunk) of v's first lane from byte `offset` of the
    // outputs' base on: one or two masked stores that touch no other element.
    TVPROX_LANE_OP void storeRun(const int64_t* base, int32_t offset, int32_t count, Real v)
    {
        float* p = reinterpret_cast<float*>(static_cast<uintptr_t>(base[0]) + static_cast<uintptr_t>(offset));
        const uint32_t run = static_cast<uint32_t>((uint64_t(1) << count) - 1);
        _mm512_mask_storeu_ps(p, _cvtu32_mask16(run & 0xffffu), v);
        if (count > 16) {
            _mm512_mask_storeu_ps(p + 16, _cvtu32_mask16(run >> 16), v);
        }
    }

    // count[i] copies of value[i] from at[i] on, for the lanes in m; counts
    // are 1..chunk. Few lanes jump in a step: their runs are packed into the
    // first lanes, and the first `slots` of them stored without a loop (an
    // empty slot stores nothing), the others, when there are more, with one.
    static constexpr int slots = 2;
    TVPROX_LANE_OP void storeRuns(Mask m, Mask, Addr at, Addr count, Real value, float*, const int64_t* base)
    {
        alignas(64) int32_t a[16], c[16];
        const __m512 what = _mm512_maskz_compress_ps(m, value);
        _mm512_store_si512(a, _mm512_maskz_compress_epi32(m, at));
        _mm512_store_si512(c, _mm512_maskz_compress_epi32(m, count));
        for (int i = 0; i < slots; ++i) {
            storeRun(base, a[i], c[i], _mm512_permutexvar_ps(_mm512_set1_epi32(i), what));
        }
        const int lanes = __builtin_popcount(bitsOf(m));
        for (int i = slots; i < lanes; ++i) {
            storeRun(base, a[i], c[i], _mm512_permutexvar_ps(_mm512_set1_epi32(i), what));
        }
    }
};

} // namespace

// The CPU's feature bits, read once by the compiler's runtime; an instruction
// set counts only when the operating system saves its registers, which the
// runtime checks as well.
bool cpuHasAvx512()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}

int32_t lanesAvx512()
{
    return Avx512::width;
}

TVPROX_LANES_TARGET void solveLinesAvx512(const LineBatch<double>& batch, double lambda)
{
    solveLanes<Avx512>(batch, lambda);
}

TVPROX_LANES_TARGET void solveLinesAvx512(const LineBatch<float>& batch, float lambda)
{
    solveLanes<Avx512Float>(batch, lambda);
}

} // namespace tvprox::kernel::lanes

#else

// A build that cannot compile the unit: never available, so never called.
namespace tvprox::kernel::lanes {
bool cpuHasAvx512() { return false; }
int32_t lanesAvx512() { return 0; }
void solveLinesAvx512(const LineBatch<double>&, double) {}
void solveLinesAvx512(const LineBatch<float>&, float) {}
} // namespace tvprox::kernel::lanes

#endif
