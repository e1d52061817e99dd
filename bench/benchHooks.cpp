// The wrapped allocation functions and the wrapped kernel of the benchmark
// binary (linked with -Wl,--wrap=malloc,--wrap=calloc,--wrap=free and
// --wrap on the mangled name of tvProx1d).
#include "benchHooks.h"

#include <cstddef>
#include <cstring>
#include <mutex>

#include "kernel/lineStop.h"

extern "C" {
// With --wrap, calls to malloc from other objects land in __wrap_malloc, and __real_malloc names
// the allocator itself. The wrappers must use the __real_ names, or they would call themselves.
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void __real_free(void* p);
// tvprox::kernel::tvProx1d<double>(const double*, double*, int32_t, double, tvprox::kernel::LineStop*)
void __real__ZN6tvprox6kernel8tvProx1dIdEEvPKT_PS2_iNS0_10LineWeightIS2_E4typeEPNS0_8LineStopE(
    const double* in, double* out, int32_t n, double lambda, tvprox::kernel::LineStop* stop);
// tvprox::kernel::tvProx1d<float>(const float*, float*, int32_t, float, tvprox::kernel::LineStop*)
void __real__ZN6tvprox6kernel8tvProx1dIfEEvPKT_PS2_iNS0_10LineWeightIS2_E4typeEPNS0_8LineStopE(
    const float* in, float* out, int32_t n, float lambda, tvprox::kernel::LineStop* stop);
}

namespace {

// A solver holds a handful of blocks at a time; a small table is enough and
// needs no allocation of its own inside the allocator.
constexpr int maxTracked = 64;
struct Block {
    void* p;
    uint64_t bytes;
};
// Held for every access to the counting state from here down to result, since blocks may come and
// go on several threads.
std::mutex countLock;
bool counting = false;
Block tracked[maxTracked];
int trackedCount = 0;
uint64_t liveBytes = 0;
benchhooks::AllocationCount result{0, 0};

// Returns p unchanged in every case, so a wrapper can pass the allocator's result straight
// through. Blocks of 100 and 50 bytes, a free of the 100 and a new block of 30 give live sums 100,
// 150, 50, 80: peakBytes 150, blocks 3.
void* track(void* p, uint64_t bytes)
{
    if (!p) {
        return p;
    }
    std::lock_guard<std::mutex> hold(countLock);
    // With the table full, a block goes uncounted altogether, so bytes are never added without an
    // entry to subtract them later.
    if (!counting || trackedCount == maxTracked) {
        return p;
    }
    tracked[trackedCount++] = Block{p, bytes};
    liveBytes += bytes;
    ++result.blocks;
    if (liveBytes > result.peakBytes) {
        result.peakBytes = liveBytes;
    }
    return p;
}

// A block obtained before startCounting has no entry, so freeing it leaves liveBytes alone and the
// unsigned sum cannot wrap.
void untrack(void* p)
{
    std::lock_guard<std::mutex> hold(countLock);
    for (int i = 0; i < trackedCount; ++i) {
        if (tracked[i].p == p) {
            liveBytes -= tracked[i].bytes;
            // The last entry fills the hole; order in the table does not matter.
            tracked[i] = tracked[--trackedCount];
            return;
        }
    }
}

bool copyOnly = false;
bool recording = false;
uint64_t recordFrom = 0;
benchhooks::RecordedLines* recorder = nullptr;

} // namespace

extern "C" {

void* __wrap_malloc(size_t size)
{
    return track(__real_malloc(size), size);
}

void* __wrap_calloc(size_t count, size_t size)
{
    return track(__real_calloc(count, size), static_cast<uint64_t>(count) * size);
}

void __wrap_free(void* p)
{
    if (p) {
        // Must come before the real free: afterwards another thread could be given the same
        // address, and its new entry would be the one removed.
        untrack(p);
    }
    __real_free(p);
}

void __wrap__ZN6tvprox6kernel8tvProx1dIdEEvPKT_PS2_iNS0_10LineWeightIS2_E4typeEPNS0_8LineStopE(
    const double* in, double* out, int32_t n, double lambda, tvprox::kernel::LineStop* stop)
{
    // Tested before recording, so calls that only copy are neither stored nor numbered.
    if (copyOnly) {
        if (n > 0) {
            std::memcpy(out, in, static_cast<size_t>(n) * sizeof(double));
        }
        return;
    }
    if (recording) {
        // With recordFrom 2, calls 0 and 1 are only counted and call 2 is the first stored. An
        // empty line takes a number but leaves no entry. Copying before the kernel runs keeps the
        // input even if out overlaps it.
        if (recorder->calls >= recordFrom && n > 0) {
            recorder->samples.insert(recorder->samples.end(), in, in + n);
            recorder->lengths.push_back(n);
            recorder->weights.push_back(lambda);
        }
        ++recorder->calls;
    }
    __real__ZN6tvprox6kernel8tvProx1dIdEEvPKT_PS2_iNS0_10LineWeightIS2_E4typeEPNS0_8LineStopE(in, out, n, lambda, stop);
}

// The float kernel, for the copy only (the recorder keeps double lines).
void __wrap__ZN6tvprox6kernel8tvProx1dIfEEvPKT_PS2_iNS0_10LineWeightIS2_E4typeEPNS0_8LineStopE(
    const float* in, float* out, int32_t n, float lambda, tvprox::kernel::LineStop* stop)
{
    if (copyOnly) {
        if (n > 0) {
            std::memcpy(out, in, static_cast<size_t>(n) * sizeof(float));
        }
        return;
    }
    __real__ZN6tvprox6kernel8tvProx1dIfEEvPKT_PS2_iNS0_10LineWeightIS2_E4typeEPNS0_8LineStopE(in, out, n, lambda, stop);
}

} // extern "C"

namespace benchhooks {

void startCounting()
{
    std::lock_guard<std::mutex> hold(countLock);
    counting = true;
    trackedCount = 0;
    liveBytes = 0;
    result = AllocationCount{0, 0};
}

AllocationCount stopCounting()
{
    std::lock_guard<std::mutex> hold(countLock);
    counting = false;
    // Blocks still live are forgotten here, so their later frees change nothing.
    trackedCount = 0;
    return result;
}

void startRecording(uint64_t first, RecordedLines* into)
{
    // The recorder must outlive the recording. Its calls field is not reset, so numbering
    // continues from the value it holds.
    recorder = into;
    recordFrom = first;
    recording = true;
}

void stopRecording()
{
    recording = false;
    recorder = nullptr;
}

void replaceKernelByCopy(bool on)
{
    copyOnly = on;
}

void realKernel(const double* in, double* out, int32_t n, double lambda)
{
    // Calls past the wrapper, so copyOnly has no effect here either.
    __real__ZN6tvprox6kernel8tvProx1dIdEEvPKT_PS2_iNS0_10LineWeightIS2_E4typeEPNS0_8LineStopE(in, out, n, lambda, nullptr);
}

} // namespace benchhooks
