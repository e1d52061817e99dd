// The batched kernel's entry points: the choice of instruction set at run
// time, and the scalar path, which is tvProx1d line after line.
#include "kernel/tvProx1dBatch.h"

#include <atomic>

#include "kernel/lineBatch.h"
#include "kernel/tvProx1d.h"

// The vector units are written with GCC/clang intrinsics and target
// attributes; other compilers and other architectures build the scalar path.
#if defined(__x86_64__) && defined(__GNUC__)
#define TVPROX_X86_LANES 1
#else
#define TVPROX_X86_LANES 0
#endif

namespace {

template <class T>
void solveScalar(const tvlanes::LineBatch<T>& batch, T lambda)
{
    for (int32_t l = 0; l < batch.count; ++l) {
        const T* in;
        T* out;
        const int32_t n = tvlanes::lineAt(batch, l, &in, &out);
        tvProx1d(in, out, n, lambda);
    }
}

void solve(KernelIsa isa, const tvlanes::LineBatch<double>& batch, double lambda)
{
    if (batch.count <= 0) {
        return;
    }
#if TVPROX_X86_LANES
    // One line gains nothing from lanes.
    if (batch.count > 1 && kernelIsaAvailable(isa)) {
        if (isa == KernelIsa::avx512) {
            tvlanes::solveLinesAvx512(batch, lambda);
            return;
        }
        if (isa == KernelIsa::avx2) {
            tvlanes::solveLinesAvx2(batch, lambda);
            return;
        }
    }
#else
    (void)isa;
#endif
    solveScalar(batch, lambda);
}

// Single precision has no lanes yet: tvProx1d's float scan line by line.
void solve(KernelIsa, const tvlanes::LineBatch<float>& batch, float lambda)
{
    if (batch.count > 0) {
        solveScalar(batch, lambda);
    }
}

template <class T>
tvlanes::LineBatch<T> equalLines(const T* in, T* out, int32_t n, int32_t lineCount)
{
    return tvlanes::LineBatch<T>{in, out, n, nullptr, nullptr, nullptr, n > 0 ? lineCount : 0};
}

template <class T>
tvlanes::LineBatch<T> listedLines(const T* const* in, T* const* out, const int32_t* n, int32_t lineCount)
{
    return tvlanes::LineBatch<T>{nullptr, nullptr, 0, in, out, n, lineCount};
}

} // namespace

bool kernelIsaAvailable(KernelIsa isa)
{
    switch (isa) {
    case KernelIsa::scalar:
        return true;
#if TVPROX_X86_LANES
    // The CPU's feature bits, read once by the compiler's runtime; an
    // instruction set counts only when the operating system saves its
    // registers, which the runtime checks as well.
    case KernelIsa::avx2:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
    case KernelIsa::avx512:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
#endif
    default:
        return false;
    }
}

namespace {

// -1: no choice made by setKernelIsaDefault.
std::atomic<int32_t> chosenIsa{-1};

} // namespace

void setKernelIsaDefault(KernelIsa isa)
{
    chosenIsa.store(static_cast<int32_t>(isa), std::memory_order_relaxed);
}

void resetKernelIsaDefault()
{
    chosenIsa.store(-1, std::memory_order_relaxed);
}

KernelIsa kernelIsaDefault()
{
    const int32_t chosen = chosenIsa.load(std::memory_order_relaxed);
    if (chosen >= 0 && kernelIsaAvailable(static_cast<KernelIsa>(chosen))) {
        return static_cast<KernelIsa>(chosen);
    }
    if (kernelIsaAvailable(KernelIsa::avx512)) {
        return KernelIsa::avx512;
    }
    if (kernelIsaAvailable(KernelIsa::avx2)) {
        return KernelIsa::avx2;
    }
    return KernelIsa::scalar;
}

const char* kernelIsaName(KernelIsa isa)
{
    switch (isa) {
    case KernelIsa::scalar: return "scalar";
    case KernelIsa::avx2: return "avx2";
    case KernelIsa::avx512: return "avx512";
    }
    return "?";
}

void tvProx1dLines(KernelIsa isa, const double* in, double* out, int32_t n, int32_t lineCount, double lambda)
{
    solve(isa, equalLines(in, out, n, lineCount), lambda);
}

void tvProx1dLines(const double* in, double* out, int32_t n, int32_t lineCount, double lambda)
{
    solve(kernelIsaDefault(), equalLines(in, out, n, lineCount), lambda);
}

void tvProx1dLineList(KernelIsa isa, const double* const* in, double* const* out, const int32_t* n,
                      int32_t lineCount, double lambda)
{
    solve(isa, listedLines(in, out, n, lineCount), lambda);
}

void tvProx1dLineList(const double* const* in, double* const* out, const int32_t* n, int32_t lineCount,
                      double lambda)
{
    solve(kernelIsaDefault(), listedLines(in, out, n, lineCount), lambda);
}

void tvProx1dLines(KernelIsa isa, const float* in, float* out, int32_t n, int32_t lineCount, float lambda)
{
    solve(isa, equalLines(in, out, n, lineCount), lambda);
}

void tvProx1dLines(const float* in, float* out, int32_t n, int32_t lineCount, float lambda)
{
    solve(kernelIsaDefault(), equalLines(in, out, n, lineCount), lambda);
}

void tvProx1dLineList(KernelIsa isa, const float* const* in, float* const* out, const int32_t* n,
                      int32_t lineCount, float lambda)
{
    solve(isa, listedLines(in, out, n, lineCount), lambda);
}

void tvProx1dLineList(const float* const* in, float* const* out, const int32_t* n, int32_t lineCount,
                      float lambda)
{
    solve(kernelIsaDefault(), listedLines(in, out, n, lineCount), lambda);
}
