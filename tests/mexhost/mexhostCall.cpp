// Calling a gateway as a host would. Kept apart from the array model so that
// tests of host-free code link without a mexFunction.
#include "mexhost.h"

#include <set>

namespace mexhost::detail {
extern std::set<mxArray*> created;  // arrays created by the gateway during a call
extern bool inCall;
} // namespace mexhost::detail

namespace mexhost {

using detail::created;
using detail::inCall;

Call::Call(Call&& other) noexcept
    : raised(other.raised), errorId(std::move(other.errorId)),
      errorMessage(std::move(other.errorMessage)), console(std::move(other.console)),
      outputs(std::move(other.outputs)), leftOver(other.leftOver)
{
    other.outputs.clear();
}

Call::~Call()
{
    for (mxArray* a : outputs) {
        if (a) {
            mxDestroyArray(a);
        }
    }
}

Call invoke(int nlhs, const std::vector<const mxArray*>& inputs)
{
    Call call;
    call.outputs.assign(nlhs > 0 ? static_cast<size_t>(nlhs) : 1, nullptr);
    takeConsole();
    created.clear();
    inCall = true;
    try {
        mexFunction(nlhs, call.outputs.data(), static_cast<int>(inputs.size()),
                    const_cast<const mxArray**>(inputs.data()));
    } catch (const MexError& e) {
        call.raised = true;
        call.errorId = e.id;
        call.errorMessage = e.what();
    }
    inCall = false;
    // A host drops the outputs of a call that raised an error, and frees
    // anything the gateway created but did not hand back.
    if (call.raised) {
        for (mxArray*& a : call.outputs) {
            a = nullptr;
        }
    }
    for (mxArray* a : call.outputs) {
        created.erase(a);
    }
    call.leftOver = static_cast<int>(created.size());
    for (mxArray* a : std::set<mxArray*>(created)) {
        mxDestroyArray(a);
    }
    call.console = takeConsole();
    return call;
}

} // namespace mexhost
