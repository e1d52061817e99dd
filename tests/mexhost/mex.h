/* Stand-in of the host's MEX interface, for building and testing the gateways
 * without MATLAB or Octave. It declares only what the gateways and tests use.
 * mwSize is signed 64-bit by default (as in Octave); define
 * MEXHOST_UNSIGNED_MWSIZE to make it an unsigned size_t (as in MATLAB), so the
 * same gateway source is compiled against both kinds. */
#ifndef MEXHOST_MEX_H
#define MEXHOST_MEX_H

#include <cstddef>
#include <cstdint>

#ifdef MEXHOST_UNSIGNED_MWSIZE
typedef size_t mwSize;
#else
typedef int64_t mwSize;
#endif

typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

struct mxArray_tag;
typedef struct mxArray_tag mxArray;

extern "C" {

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

double* mxGetPr(const mxArray* a);
size_t mxGetM(const mxArray* a);
size_t mxGetN(const mxArray* a);
double mxGetScalar(const mxArray* a);
mwSize mxGetNumberOfDimensions(const mxArray* a);
const mwSize* mxGetDimensions(const mxArray* a);
size_t mxGetNumberOfElements(const mxArray* a);
int mxSetDimensions(mxArray* a, const mwSize* dims, mwSize ndim);
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag);
/* Double or single arrays (other classes are a misuse in the stand-in). */
mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classid, mxComplexity flag);
mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classid, mxComplexity flag);
/* The data of a double or a single array. */
void* mxGetData(const mxArray* a);
void mxDestroyArray(mxArray* a);

mxClassID mxGetClassID(const mxArray* a);
bool mxIsDouble(const mxArray* a);
bool mxIsSingle(const mxArray* a);
bool mxIsNumeric(const mxArray* a);
bool mxIsLogical(const mxArray* a);
bool mxIsComplex(const mxArray* a);
bool mxIsSparse(const mxArray* a);

/* Structs of one element (index 0), which is all the gateways use. */
mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** fieldnames);
bool mxIsStruct(const mxArray* a);
int mxGetNumberOfFields(const mxArray* a);
const char* mxGetFieldNameByNumber(const mxArray* a, int n);
mxArray* mxGetField(const mxArray* a, size_t index, const char* name);
void mxSetField(mxArray* a, size_t index, const char* name, mxArray* value);

int mexPrintf(const char* fmt, ...);
void mexErrMsgIdAndTxt(const char* id, const char* fmt, ...);

/* The host's pending Ctrl-C, as one host names it; the tests schedule it with
 * mexhost::interruptAtPoll. */
bool utIsInterruptPending(void);

} /* extern "C" */

#endif
