// Asking the system to back large work arrays with huge pages.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tvprox {

// Advises the kernel to back the whole 2 MiB pages inside [p, p + bytes) with
// huge pages when they are first touched. The line passes read and write the
// arrays across their lines, a page per element with 4 KiB pages; with 2 MiB
// pages the TLB covers a whole image and first touch takes 512 times fewer
// faults. Call it before the block is first written. Only advice: nothing
// changes where it is not available or refused, and no value depends on it.
inline void adviseHugePages(void* p, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t huge = uintptr_t(1) << 21;
    if (p == nullptr || bytes < 2 * huge) {
        return;
    }
    const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + huge - 1) & ~(huge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(huge - 1);
    if (end > first) {
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
#else
    (void)p;
    (void)bytes;
#endif
}

} // namespace tvprox
