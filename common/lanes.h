// Vector lanes for the element-wise sweeps, where the compiler has vector
// types (GCC and Clang): 16 bytes of an element type, four floats or two
// doubles, which the target's registers hold or the compiler splits. A
// sweep runs an element formula of common/pixelUpdates.h on a lane group as
// on one element; each lane then holds exactly the value of that element's
// own formula (the same operations, in the same grouping, on each lane; no
// contraction: numeric-flags.txt), so the lanes change no bit.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define TVPROX_HAVE_LANES 1

namespace tvprox {

typedef float FloatLanes __attribute__((vector_size(16)));
typedef double DoubleLanes __attribute__((vector_size(16)));
typedef double WideFloatLanes __attribute__((vector_size(32)));

// type: the lanes of T; wide: as many doubles (the stopping terms are formed
// in double); count: the lanes.
template <class T>
struct LanesOf;

template <>
struct LanesOf<float> {
    typedef FloatLanes type;
    typedef WideFloatLanes wide;
    static constexpr int count = 4;
};

template <>
struct LanesOf<double> {
    typedef DoubleLanes type;
    typedef DoubleLanes wide;
    static constexpr int count = 2;
};

} // namespace tvprox

#endif
