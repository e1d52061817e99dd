// The malloc, calloc and free wrappers behind allocwatch::Watch.
#include "allocWatch.h"

#include <set>

extern "C" {
// With the --wrap options the linker sends calls to malloc to __wrap_malloc and binds
// __real_malloc to the library's own. The wrappers must call the __real_ names, or they would call
// themselves.
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void __real_free(void* p);
}

namespace {

bool watching = false;
int failAt = 0;
int allocationCount = 0;
size_t bytesObtained = 0;
bool nullForZeroBytes = false;
std::set<void*>* live = nullptr;

void* track(void* p, size_t bytes)
{
    if (p) {
        live->insert(p);
        bytesObtained += bytes;
    }
    return p;
}

// The count goes up before the comparison, so failAt is 1-based and 0 never matches. With failAt =
// 2 the first request succeeds, the second fails and the third succeeds again.
bool shouldFail(size_t bytes)
{
    ++allocationCount;
    return allocationCount == failAt || (nullForZeroBytes && bytes == 0);
}

} // namespace

extern "C" {

void* __wrap_malloc(size_t size)
{
    if (!watching) {
        return __real_malloc(size);
    }
    return shouldFail(size) ? nullptr : track(__real_malloc(size), size);
}

void* __wrap_calloc(size_t count, size_t size)
{
    if (!watching) {
        return __real_calloc(count, size);
    }
    return shouldFail(count * size) ? nullptr : track(__real_calloc(count, size), count * size);
}

void __wrap_free(void* p)
{
    if (watching && p) {
        // Erasing a block that was obtained before watching began finds nothing and changes
        // nothing.
        live->erase(p);
    }
    __real_free(p);
}

} // extern "C"

namespace allocwatch {

Watch::Watch(int fail, bool zeroNull)
{
    // The tracking set is built before watching starts, so that its own
    // allocations are never counted.
    live = new std::set<void*>;
    failAt = fail;
    nullForZeroBytes = zeroNull;
    allocationCount = 0;
    bytesObtained = 0;
    watching = true;
}

Watch::~Watch()
{
    // Cleared first, so that freeing the set's own nodes cannot reach back into the set while it
    // is being destroyed.
    watching = false;
    delete live;
    live = nullptr;
}

void Watch::stop()
{
    // The set and the counters stay readable, but a block released after this still counts as
    // outstanding.
    watching = false;
}

int Watch::allocations() const
{
    return allocationCount;
}

size_t Watch::outstanding() const
{
    return live->size();
}

size_t Watch::bytes() const
{
    return bytesObtained;
}

} // namespace allocwatch
