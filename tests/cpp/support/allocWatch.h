// Injected allocation failures for tests linked with
// -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=free: the code under test
// calls the wrappers, which can be made to fail and which track every block.
#pragma once

#include <cstddef>

namespace allocwatch {

// While a Watch lives, its failAt-th allocation fails (0: none fails), zero-
// byte requests are answered with a null pointer when zeroNull is set, and
// every block obtained and not yet released is tracked. One at a time.
struct Watch {
    Watch(int failAt, bool zeroNull);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    // Stops watching; allocations after this are neither counted nor failed.
    void stop();
    int allocations() const;   // requests seen while watching
    size_t outstanding() const;  // blocks obtained while watching and not yet released
    size_t bytes() const;        // bytes of the blocks obtained while watching
};

} // namespace allocwatch
