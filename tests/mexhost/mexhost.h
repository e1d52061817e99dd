// Test-side controls of the stand-in host: building inputs of any class and
// shape, calling the gateway as the host would, and reading what it printed.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mex.h"

namespace mexhost {

// What mexErrMsgIdAndTxt raises in the stand-in (the hosts unwind the call
// too; here it is a C++ exception that invoke() catches).
struct MexError : std::runtime_error {
    MexError(std::string identifier, const std::string& message)
        : std::runtime_error(message), id(std::move(identifier)) {}
    std::string id;
};

// Arrays for inputs. Numeric data is kept as doubles whatever the class (all
// the gateways read of an integer or logical input is its first value),
// except single arrays, which hold floats (the gateways read their data).
mxArray* makeArray(mxClassID cls, const std::vector<mwSize>& dims,
                   bool complex = false, bool sparse = false);
mxArray* makeMatrix(mwSize m, mwSize n, const std::vector<double>& columnMajor);
mxArray* makeScalar(double v, mxClassID cls = mxDOUBLE_CLASS);
mxArray* makeRow(const std::vector<double>& values);
mxArray* makeSingleArray(const std::vector<mwSize>& dims, const std::vector<float>& columnMajor);
// A struct of one element with these fields, which it owns from now on
// (owns false: a view, whose destruction leaves them to the caller).
mxArray* makeStruct(const std::vector<std::pair<std::string, mxArray*>>& fields, bool owns = true);
// The values of a struct's field (as values() of the field's array).
std::vector<double>& fieldValues(const mxArray* a, const char* name);
// The array's values (double class: its data; other numeric classes: the
// stored values; single arrays: empty, their values are singleValues()).
std::vector<double>& values(mxArray* a);
// A single array's values (any other class: a misuse).
std::vector<float>& singleValues(mxArray* a);
std::vector<mwSize> dimensions(const mxArray* a);
// Gives an array extents without storage behind them, for testing refusals
// of sizes that could never be allocated; its data must not be read.
void reshapeWithoutData(mxArray* a, const std::vector<mwSize>& dims);

// Everything mexPrintf printed since the last call, which it then forgets.
std::string takeConsole();

// Makes the k-th following call of utIsInterruptPending report a pending
// Ctrl-C (k >= 1; 0 cancels), as if the user had pressed it then. Returns
// nothing; polls() tells how many polls were made since.
void interruptAtPoll(int k);
int polls();

// The outcome of one gateway call. Owns the outputs the gateway left in the
// slots it was given.
struct Call {
    bool raised = false;
    std::string errorId;
    std::string errorMessage;
    std::string console;
    std::vector<mxArray*> outputs;  // one slot per requested output (at least one)
    int leftOver = 0;  // arrays created during the call but not handed back
    Call() = default;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    Call(Call&& other) noexcept;
    ~Call();
};

// Calls mexFunction as a host would: nlhs output slots (the host always
// provides at least one), the inputs as given. Arrays that the gateway
// created but did not return are destroyed and counted in leftOver.
Call invoke(int nlhs, const std::vector<const mxArray*>& inputs);

// Destroys input arrays made above.
void destroy(const std::vector<mxArray*>& arrays);

} // namespace mexhost
