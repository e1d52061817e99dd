// Stand-in host: a small in-memory model of the MEX arrays and console, strict
// enough that a gateway that misuses the interface fails its tests loudly.
#include "mexhost.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>

// Models the host's arrays as heap objects and keeps track of those a gateway makes while it is
// being called. Creation through the mx functions while inCall is set enters an array in created;
// mxDestroyArray and mxSetField take it out again, so what remains after a call is either a
// returned output or a leftover. Values sit in data or singles according to cls, while dims holds
// the shape separately. Misuse throws std::logic_error, which invoke() does not catch, so it
// reaches the test instead of passing for a gateway error.
struct mxArray_tag {
    mxClassID cls = mxDOUBLE_CLASS;
    bool complex = false;
    bool sparse = false;
    // mxGetM reads the first extent unchecked, so there must be at least one entry.
    std::vector<mwSize> dims;
    std::vector<double> data;     // the values of every class but single
    std::vector<float> singles;   // a single array's values, its only storage
    // A struct's fields (one element), each value owned by the struct.
    std::vector<std::pair<std::string, mxArray*>> fields;
    bool ownsFields = true;  // false: a test's view of arrays it owns itself

    // Counts the values actually held, which can differ from the product of dims: a struct has
    // extents 1 by 1 but stores 0 values here.
    size_t stored() const { return cls == mxSINGLE_CLASS ? singles.size() : data.size(); }
};

namespace mexhost::detail {
std::set<mxArray*> created;
// While false, arrays that a test makes through the mx functions stay out of created and are not
// taken for the gateway's.
bool inCall = false;
} // namespace mexhost::detail

using mexhost::detail::created;
using mexhost::detail::inCall;

namespace {

std::string console;
int interruptPoll = 0;  // the poll that reports Ctrl-C, 0: none
int pollCount = 0;

// A zero extent makes the count 0 and an empty list gives 1; {3, 4, 2} gives 24.
size_t elementCount(const std::vector<mwSize>& dims)
{
    size_t n = 1;
    for (mwSize d : dims) {
        n *= static_cast<size_t>(d);
    }
    return n;
}

[[noreturn]] void misuse(const char* what)
{
    throw std::logic_error(std::string("stand-in host: ") + what);
}

// Formats in two passes, first measuring and then writing. Measuring uses up an argument list,
// hence the copy. For "%d" with 42, n is 2 and the second pass writes 3 bytes, the last being the
// terminator the string already has room for. A formatting failure (negative n) gives an empty
// string.
std::string vformat(const char* fmt, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) {
        std::vsnprintf(&s[0], s.size() + 1, fmt, args);
    }
    return s;
}

bool isNumericClass(mxClassID c)
{
    // The range test relies on the enum's order: the eight integer classes are consecutive, with
    // logical and char before them and function after.
    return c == mxDOUBLE_CLASS || c == mxSINGLE_CLASS || (c >= mxINT8_CLASS && c <= mxUINT64_CLASS);
}

} // namespace

extern "C" {

double* mxGetPr(const mxArray* a)
{
    if (a->cls != mxDOUBLE_CLASS) {
        misuse("mxGetPr on an array that is not double");
    }
    return const_cast<double*>(a->data.data());
}

size_t mxGetM(const mxArray* a)
{
    return static_cast<size_t>(a->dims[0]);
}

// Folds all extents after the first into one, so a 4 by 5 by 6 array has M = 4 and N = 30.
size_t mxGetN(const mxArray* a)
{
    size_t n = 1;
    for (size_t i = 1; i < a->dims.size(); ++i) {
        n *= static_cast<size_t>(a->dims[i]);
    }
    return n;
}

double mxGetScalar(const mxArray* a)
{
    if (!(isNumericClass(a->cls) || a->cls == mxLOGICAL_CLASS)) {
        misuse("mxGetScalar on an array that is neither numeric nor logical");
    }
    if (a->stored() == 0) {
        misuse("mxGetScalar on an empty array");
    }
    return a->cls == mxSINGLE_CLASS ? static_cast<double>(a->singles[0]) : a->data[0];
}

mwSize mxGetNumberOfDimensions(const mxArray* a)
{
    return static_cast<mwSize>(a->dims.size());
}

const mwSize* mxGetDimensions(const mxArray* a)
{
    return a->dims.data();
}

size_t mxGetNumberOfElements(const mxArray* a)
{
    // Taken from the shape and not from storage, so an array passed through reshapeWithoutData
    // reports its claimed size.
    return elementCount(a->dims);
}

int mxSetDimensions(mxArray* a, const mwSize* dims, mwSize ndim)
{
    std::vector<mwSize> d(dims, dims + ndim);
    // Only the shape changes and values stay in place: 12 stored values may go from 2 by 6 to 3 by
    // 4, but not to 3 by 5.
    if (elementCount(d) != a->stored()) {
        misuse("mxSetDimensions with a different element count");
    }
    a->dims = d;
    return 0;
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag)
{
    if (flag != mxREAL) {
        misuse("complex output requested");
    }
    auto* a = new mxArray;
    a->dims = {m, n};
    // Filled with NaN, not zero, so that output the gateway forgets to write
    // shows up in the tests.
    a->data.assign(elementCount(a->dims), std::numeric_limits<double>::quiet_NaN());
    if (inCall) {
        created.insert(a);
    }
    return a;
}

void* mxGetData(const mxArray* a)
{
    // The gateways read only double and single arrays' data.
    if (a->cls == mxSINGLE_CLASS) {
        // The pointer is to float here and to double below, so the caller must cast according to
        // the class.
        return const_cast<float*>(a->singles.data());
    }
    if (a->cls != mxDOUBLE_CLASS) {
        misuse("mxGetData on an array that is neither double nor single");
    }
    return const_cast<double*>(a->data.data());
}

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls, mxComplexity flag)
{
    if (flag != mxREAL) {
        misuse("complex output requested");
    }
    if (cls != mxDOUBLE_CLASS && cls != mxSINGLE_CLASS) {
        misuse("mxCreateNumericArray of a class the gateways do not return");
    }
    auto* a = new mxArray;
    a->cls = cls;
    a->dims.assign(dims, dims + ndim);
    // NaN-filled, as mxCreateDoubleMatrix's.
    if (cls == mxSINGLE_CLASS) {
        a->singles.assign(elementCount(a->dims), std::numeric_limits<float>::quiet_NaN());
    } else {
        a->data.assign(elementCount(a->dims), std::numeric_limits<double>::quiet_NaN());
    }
    if (inCall) {
        created.insert(a);
    }
    return a;
}

mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID cls, mxComplexity flag)
{
    const mwSize dims[2] = {m, n};
    // Registration in created happens in the called function, so it is not repeated here.
    return mxCreateNumericArray(2, dims, cls, flag);
}

// Frees a struct's values recursively before the struct itself. Fields never set are null and
// skipped. The array itself must not be null; destroy() and Call's destructor test for that first.
void mxDestroyArray(mxArray* a)
{
    created.erase(a);
    for (auto& field : a->fields) {
        if (field.second != nullptr && a->ownsFields) {
            mxDestroyArray(field.second);
        }
    }
    delete a;
}

mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** fieldnames)
{
    if (m != 1 || n != 1) {
        misuse("mxCreateStructMatrix of other than one element");
    }
    auto* a = new mxArray;
    a->cls = mxSTRUCT_CLASS;
    a->dims = {1, 1};
    for (int i = 0; i < nfields; ++i) {
        // Fields start as null, which lets mxSetField tell a first assignment from a second.
        a->fields.emplace_back(fieldnames[i], nullptr);
    }
    if (inCall) {
        created.insert(a);
    }
    return a;
}

bool mxIsStruct(const mxArray* a) { return a->cls == mxSTRUCT_CLASS; }

int mxGetNumberOfFields(const mxArray* a)
{
    if (a->cls != mxSTRUCT_CLASS) {
        misuse("mxGetNumberOfFields on an array that is not a struct");
    }
    return static_cast<int>(a->fields.size());
}

const char* mxGetFieldNameByNumber(const mxArray* a, int n)
{
    if (a->cls != mxSTRUCT_CLASS || n < 0 || n >= static_cast<int>(a->fields.size())) {
        misuse("mxGetFieldNameByNumber beyond the struct's fields");
    }
    // The text belongs to the struct, so the pointer must not be used after the struct is
    // destroyed.
    return a->fields[static_cast<size_t>(n)].first.c_str();
}

// A null result means either that no field has this name or that the field was never set.
mxArray* mxGetField(const mxArray* a, size_t index, const char* name)
{
    if (a->cls != mxSTRUCT_CLASS || index != 0) {
        misuse("mxGetField on an array that is not a struct, or beyond its element");
    }
    for (const auto& field : a->fields) {
        if (field.first == name) {
            return field.second;
        }
    }
    return nullptr;
}

void mxSetField(mxArray* a, size_t index, const char* name, mxArray* value)
{
    if (a->cls != mxSTRUCT_CLASS || index != 0) {
        misuse("mxSetField on an array that is not a struct, or beyond its element");
    }
    for (auto& field : a->fields) {
        if (field.first == name) {
            if (field.second != nullptr) {
                misuse("mxSetField over a field already set (the old value would leak)");
            }
            // The struct owns the value from now on.
            created.erase(value);
            field.second = value;
            return;
        }
    }
    misuse("mxSetField of a field the struct does not have");
}

mxClassID mxGetClassID(const mxArray* a) { return a->cls; }
bool mxIsDouble(const mxArray* a) { return a->cls == mxDOUBLE_CLASS; }
bool mxIsSingle(const mxArray* a) { return a->cls == mxSINGLE_CLASS; }
bool mxIsNumeric(const mxArray* a) { return isNumericClass(a->cls); }
bool mxIsLogical(const mxArray* a) { return a->cls == mxLOGICAL_CLASS; }
bool mxIsComplex(const mxArray* a) { return a->complex; }
bool mxIsSparse(const mxArray* a) { return a->sparse; }

int mexPrintf(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const std::string s = vformat(fmt, args);
    va_end(args);
    console += s;
    return static_cast<int>(s.size());
}

// Equality makes the interrupt show once: with interruptPoll 3, calls 1 and 2 return false, call 3
// true and call 4 false again.
bool utIsInterruptPending(void)
{
    ++pollCount;
    return interruptPoll > 0 && pollCount == interruptPoll;
}

void mexErrMsgIdAndTxt(const char* id, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const std::string s = vformat(fmt, args);
    va_end(args);
    // The message is complete and the argument list closed before the throw, since nothing after
    // it runs.
    throw mexhost::MexError(id, s);
}

} // extern "C"

namespace mexhost {

// Does not register the array in created, so the test must destroy it. Values start at zero,
// unlike the NaN of arrays made by the mx functions.
mxArray* makeArray(mxClassID cls, const std::vector<mwSize>& dims, bool complex, bool sparse)
{
    auto* a = new mxArray;
    a->cls = cls;
    a->complex = complex;
    a->sparse = sparse;
    a->dims = dims;
    if (cls == mxSINGLE_CLASS) {
        a->singles.assign(elementCount(dims), 0.0f);
    } else {
        a->data.assign(elementCount(dims), 0.0);
    }
    return a;
}

// Values run down the columns: for 2 by 2, {1, 2, 3, 4} has 1 and 2 in the first column.
mxArray* makeMatrix(mwSize m, mwSize n, const std::vector<double>& columnMajor)
{
    mxArray* a = makeArray(mxDOUBLE_CLASS, {m, n});
    if (columnMajor.size() != a->data.size()) {
        misuse("makeMatrix: wrong number of values");
    }
    a->data = columnMajor;
    return a;
}

mxArray* makeScalar(double v, mxClassID cls)
{
    mxArray* a = makeArray(cls, {1, 1});
    if (cls == mxSINGLE_CLASS) {
        a->singles[0] = static_cast<float>(v);
    } else {
        // Integer classes are not rounded: 2.5 stored as int32 reads back as 2.5.
        a->data[0] = v;
    }
    return a;
}

mxArray* makeSingleArray(const std::vector<mwSize>& dims, const std::vector<float>& columnMajor)
{
    mxArray* a = makeArray(mxSINGLE_CLASS, dims);
    if (columnMajor.size() != a->singles.size()) {
        misuse("makeSingleArray: wrong number of values");
    }
    a->singles = columnMajor;
    return a;
}

mxArray* makeRow(const std::vector<double>& values)
{
    // An empty list gives a 1 by 0 array.
    return makeMatrix(1, static_cast<mwSize>(values.size()), values);
}

std::vector<double>& values(mxArray* a)
{
    // A single array's are in singleValues(); this one stays empty for it.
    return a->data;
}

std::vector<float>& singleValues(mxArray* a)
{
    if (a->cls != mxSINGLE_CLASS) {
        misuse("singleValues() of an array that is not single");
    }
    return a->singles;
}

std::vector<mwSize> dimensions(const mxArray* a)
{
    return a->dims;
}

// Afterwards stored() is 0, so mxGetScalar and any mxSetDimensions to a nonzero count are reported
// as misuse.
void reshapeWithoutData(mxArray* a, const std::vector<mwSize>& dims)
{
    a->data.clear();
    a->data.shrink_to_fit();
    a->singles.clear();
    a->singles.shrink_to_fit();
    a->dims = dims;
}

std::string takeConsole()
{
    std::string s;
    // The swap empties the console in the same step. invoke() relies on this, calling once before
    // the gateway to discard old text and once after to collect its output.
    s.swap(console);
    return s;
}

void interruptAtPoll(int k)
{
    interruptPoll = k;
    // Restarting the count makes k relative to this call, whatever was polled earlier.
    pollCount = 0;
}

int polls()
{
    return pollCount;
}

// With owns true, the values must not also be passed to destroy(), or they would be freed twice.
mxArray* makeStruct(const std::vector<std::pair<std::string, mxArray*>>& fields, bool owns)
{
    auto* a = new mxArray;
    a->cls = mxSTRUCT_CLASS;
    a->dims = {1, 1};
    a->fields = fields;
    a->ownsFields = owns;
    return a;
}

std::vector<double>& fieldValues(const mxArray* a, const char* name)
{
    mxArray* value = mxGetField(a, 0, name);
    if (value == nullptr) {
        misuse("fieldValues of a field the struct does not have");
    }
    // For a single-class field this is the empty double storage, not its floats.
    return value->data;
}

void destroy(const std::vector<mxArray*>& arrays)
{
    for (mxArray* a : arrays) {
        if (a != nullptr) {
            mxDestroyArray(a);
        }
    }
}

} // namespace mexhost
