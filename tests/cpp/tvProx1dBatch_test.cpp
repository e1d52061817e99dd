// The batched kernel against the scalar one, line by line and bit for bit, on
// every instruction set this machine runs: a table of line families (ties,
// NaN, infinities, zero and negative weights, one-sample lines, lines of very
// unequal lengths in one batch, fewer lines than lanes, ...), guard elements
// around every line, and lines placed against unmapped pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "kernel/tvProx1d.h"
#include "kernel/tvProx1dBatch.h"
#include "tvReference.h"

using tvprox::kernel::tvProx1dLineList;
using tvprox::kernel::tvProx1dLines;
using tvprox::kernel::tvProx1d;
using tvprox::kernel::KernelIsa;
using tvprox::kernel::kernelIsas;
using tvprox::kernel::kernelIsaCount;
using tvprox::kernel::kernelIsaDefault;
using tvprox::kernel::setKernelIsaDefault;
using tvprox::kernel::resetKernelIsaDefault;
using tvprox::kernel::kernelIsaAvailable;
using tvprox::kernel::kernelIsaName;
using tvprox::kernel::kernelIsaLanes;

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double quietNan = std::numeric_limits<double>::quiet_NaN();

double fromBits(uint64_t b)
{
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// A batch of lines and its weight. Where two NaNs of different bit patterns
// (payload or sign) can meet in one addition -- NaNs of several patterns in
// a line, a NaN next to infinities or overflowing sums (whose NaN is the
// processor's default one), or a NaN weight (-lambda flips its sign) -- the
// scalar kernel's own result depends on which operand its compiler put
// first, which neither IEEE 754 nor C++ fixes. Such a family only asks for
// NaN in the same elements; every other one asks for the same bits.
struct Batch {
    std::vector<std::vector<double>> lines;
    double lambda;
    bool anyNanPattern = false;
    std::vector<int32_t> skipped;  // lines (empty) handed over with a negative length
};

struct Family {
    const char* name;
    std::function<Batch(tvref::Random&)> make;
};

std::vector<double> noise(tvref::Random& rng, int n, double sigma)
{
    std::vector<double> v(static_cast<size_t>(n));
    for (double& x : v) {
        x = sigma * rng.normal();
    }
    return v;
}

// Levels in [0, 1) held for 1 to maxRun samples, plus noise.
std::vector<double> piecewiseConstant(tvref::Random& rng, int n, int maxRun, double sigma)
{
    std::vector<double> v(static_cast<size_t>(n));
    double level = 0.0;
    int left = 0;
    for (double& x : v) {
        if (left == 0) {
            level = rng.uniform();
            left = 1 + static_cast<int>(rng.uniform() * maxRun);
        }
        --left;
        x = level + sigma * rng.normal();
    }
    return v;
}

// Integers in -range..range: cumulative sums land exactly on +-lambda.
std::vector<double> smallIntegers(tvref::Random& rng, int n, int range, double step)
{
    std::vector<double> v(static_cast<size_t>(n));
    for (double& x : v) {
        x = step * (static_cast<int>(rng.uniform() * (2 * range + 1)) - range);
    }
    return v;
}

Batch lines(int count, double lambda, const std::function<std::vector<double>(int)>& line)
{
    Batch b;
    b.lambda = lambda;
    for (int l = 0; l < count; ++l) {
        b.lines.push_back(line(l));
    }
    return b;
}

const std::vector<Family>& families()
{
    static const std::vector<Family> table = {
        {"phantomColumns", [](tvref::Random& r) {
             return lines(40, 0.1, [&](int) { return piecewiseConstant(r, 700, 200, 0.1); });
         }},
        {"noise", [](tvref::Random& r) { return lines(37, 0.5, [&](int) { return noise(r, 300, 1.0); }); }},
        {"randomWalk", [](tvref::Random& r) {
             return lines(20, 2.0, [&](int) {
                 std::vector<double> v = noise(r, 500, 1.0);
                 for (size_t j = 1; j < v.size(); ++j) {
                     v[j] += v[j - 1];
                 }
                 return v;
             });
         }},
        {"integerTies", [](tvref::Random& r) {
             return lines(50, 1.0, [&](int) { return smallIntegers(r, 60, 3, 1.0); });
         }},
        {"quarterTies", [](tvref::Random& r) {
             return lines(50, 0.5, [&](int) { return smallIntegers(r, 45, 4, 0.25); });
         }},
        {"constantLines", [](tvref::Random& r) {
             return lines(17, 0.3, [&](int l) {
                 return std::vector<double>(static_cast<size_t>(1 + l * 13), l % 3 == 0 ? 0.0 : 1.5 * r.uniform());
             });
         }},
        {"zeroWeight", [](tvref::Random& r) {
             return lines(19, 0.0, [&](int l) {
                 std::vector<double> v = noise(r, 90, 1.0);
                 v[static_cast<size_t>(l) % v.size()] = -0.0;
                 return v;
             });
         }},
        {"negativeWeight", [](tvref::Random& r) {
             return lines(30, -0.7, [&](int l) {
                 return l % 2 ? noise(r, 80, 1.0) : smallIntegers(r, 40, 2, 1.0);
             });
         }},
        {"oneSample", [](tvref::Random& r) {
             // (0.1 - 1e20) + 1e20 rounds to 0.
             return lines(11, 1e20, [&](int l) { return std::vector<double>{l == 0 ? 0.1 : r.normal()}; });
         }},
        {"twoSamples", [](tvref::Random& r) {
             const std::vector<std::vector<double>> known = {{5, -5}, {0, 2}, {0, 1}, {-1, 0}};
             return lines(24, 0.5, [&](int l) {
                 return l < 4 ? known[static_cast<size_t>(l)] : smallIntegers(r, 2, 2, 1.0);
             });
         }},
        {"endStepJumps", [](tvref::Random& r) {
             // Jumps found at the end of the line, restarting at or before
             // its last sample, then scanning again.
             const std::vector<std::vector<double>> known = {{0, 0, 1}, {0, 2, 0}, {0, 1, 1}, {1, 0, 0}};
             return lines(64, 0.5, [&](int l) {
                 return l < 4 ? known[static_cast<size_t>(l)] : smallIntegers(r, 3 + l % 5, 2, 1.0);
             });
         }},
        {"unequalLengths", [](tvref::Random& r) {
             // Also lengths 0 and negative: those lines are skipped.
             const int lengths[] = {1, 5000, 2, 0, 3, 17, 1000, -4, 1, 2600, 8, 9, 7, 16, 15, 1, 4000, 2};
             Batch b = lines(18, 0.2, [&](int l) { return piecewiseConstant(r, std::max(lengths[l], 0), 30, 0.2); });
             for (int l = 0; l < 18; ++l) {
                 if (lengths[l] < 0) {
                     b.skipped.push_back(l);
                 }
             }
             return b;
         }},
        // Fewer lines than lanes.
        {"twoLines", [](tvref::Random& r) {
             return lines(2, 0.1, [&](int) { return piecewiseConstant(r, 333, 50, 0.1); });
         }},
        {"threeLines", [](tvref::Random& r) {
             return lines(3, 0.3, [&](int l) { return noise(r, 10 + 400 * l, 1.0); });
         }},
        {"rescans", [](tvref::Random&) {
             // A falling ramp: every sample is its own segment, each jump found
             // far after its breakpoint, so the scan goes back again and again.
             return lines(9, 1.0, [&](int l) {
                 const int n = 100 + 40 * l;
                 std::vector<double> v(static_cast<size_t>(n));
                 for (int j = 0; j < n; ++j) {
                     v[static_cast<size_t>(j)] = -j * (20.0 / (static_cast<double>(n) * n));
                 }
                 return v;
             });
         }},
        {"overdueLines", [](tvref::Random& r) {
             // Long ramps, rising and falling, plain and with every other
             // sample nudged, among noise: their scans take far more steps
             // than the lanes allow a line, so tvProx1d solves them again
             // while the other lanes go on.
             return lines(12, 1.0, [&](int l) {
                 if (l % 3 == 2) {
                     return noise(r, 700, 1.0);
                 }
                 const int n = 12000 + 500 * l;
                 std::vector<double> v(static_cast<size_t>(n));
                 for (int j = 0; j < n; ++j) {
                     const double nudge = l % 4 == 1 && j % 2 ? 1.5 : 0.0;
                     v[static_cast<size_t>(j)] = (l % 2 ? -1.0 : 1.0) * (j + nudge) / n;
                 }
                 return v;
             });
         }},
        {"longRuns", [](tvref::Random& r) {
             return lines(12, 0.5, [&](int) { return piecewiseConstant(r, 3000, 600, 0.01); });
         }},
        {"allLanesJumpAtOnce", [](tvref::Random& r) {
             // Equal lines (and lines equal but for a few samples) step
             // alike, so every lane jumps in the same step: the runs of more
             // lanes than a store takes without a loop, long and short.
             const std::vector<double> base = piecewiseConstant(r, 700, 12, 0.01);
             return lines(40, 0.05, [&](int l) {
                 std::vector<double> v = base;
                 if (l % 5 == 4) {
                     v[static_cast<size_t>(l * 13) % v.size()] += 0.5;
                 }
                 return v;
             });
         }},
        {"nearChunkLengths", [](tvref::Random& r) {
             // Runs and line ends around the 8 outputs that one vector store writes.
             return lines(40, 0.05, [&](int l) { return piecewiseConstant(r, 4 + l % 20, 10, 0.01); });
         }},
        {"oneNanPerLine", [](tvref::Random& r) {
             return lines(25, 0.2, [&](int l) {
                 std::vector<double> v = noise(r, 120, 1.0);
                 v[static_cast<size_t>(l * 7) % v.size()] = quietNan;
                 return v;
             });
         }},
        {"infinities", [](tvref::Random& r) {
             return lines(25, 0.2, [&](int l) {
                 std::vector<double> v = noise(r, 60, 1.0);
                 v[static_cast<size_t>(l * 5) % v.size()] = (l % 2 ? inf : -inf);
                 if (l % 3 == 0) {
                     v[static_cast<size_t>(l * 11 + 3) % v.size()] = (l % 2 ? -inf : inf);
                 }
                 return v;
             });
         }},
        {"infiniteWeight", [](tvref::Random& r) { return lines(9, inf, [&](int) { return noise(r, 33, 1.0); }); }},
        {"hugeMagnitudes", [](tvref::Random& r) {
             // Sums overflow to infinity, and infinity minus infinity is NaN.
             return lines(20, 1e300, [&](int) { return noise(r, 50, 1e307); });
         }},
        {"tinyMagnitudes", [](tvref::Random& r) {
             // Subnormal data and weight.
             return lines(20, 3e-310, [&](int) { return noise(r, 70, 1e-309); });
         }},
        {"manyNanPatterns", [](tvref::Random& r) {
             Batch b = lines(30, 0.4, [&](int) {
                 std::vector<double> v = smallIntegers(r, 40, 3, 1.0);
                 for (double& x : v) {
                     const double u = r.uniform();
                     if (u < 0.08) {
                         const uint64_t payload = static_cast<uint64_t>(r.uniform() * 4503599627370496.0);
                         x = fromBits(0x7ff8000000000000ull | payload | (u < 0.04 ? 0x8000000000000000ull : 0));
                     } else if (u < 0.12) {
                         x = u < 0.1 ? inf : -inf;
                     }
                 }
                 return v;
             });
             b.anyNanPattern = true;
             return b;
         }},
        {"nanWeight", [](tvref::Random& r) {
             Batch b = lines(9, quietNan, [&](int) { return noise(r, 30, 1.0); });
             b.anyNanPattern = true;
             return b;
         }},
    };
    return table;
}

// The paths to test: every instruction set of the kernel's list, in its
// order, and then the entry points without one ("default").
struct Path {
    int32_t index;  // into kernelIsas; kernelIsaCount for the default
    bool isDefault() const { return index == kernelIsaCount; }
    KernelIsa isa() const { return isDefault() ? kernelIsaDefault() : kernelIsas[index]; }
};

std::vector<Path> allPaths()
{
    std::vector<Path> paths;
    for (int32_t i = 0; i <= kernelIsaCount; ++i) {
        paths.push_back({i});
    }
    return paths;
}

std::string pathName(Path p)
{
    return p.isDefault() ? "default" : kernelIsaName(p.isa());
}

bool runs(Path p)
{
    return kernelIsaAvailable(p.isa());
}

// The element types: the kernels in double and in float.
template <class T>
struct Bits;
template <>
struct Bits<double> {
    using Word = uint64_t;
    // Signalling NaNs: arithmetic never makes them.
    static constexpr Word guard = 0x7ff4deadbeef0001ull;
    static constexpr Word unwritten = 0x7ff4feedface0002ull;
};
template <>
struct Bits<float> {
    using Word = uint32_t;
    static constexpr Word guard = 0x7fa0be01u;
    static constexpr Word unwritten = 0x7f8fac02u;
};

template <class T>
typename Bits<T>::Word wordOf(T v)
{
    typename Bits<T>::Word b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

template <class T>
T fromWord(typename Bits<T>::Word b)
{
    T v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// A family's batch in T: for float every value and the weight rounded to
// float (overflowing to infinity, underflowing to zero, NaN payloads cut).
template <class T>
struct Lines {
    std::vector<std::vector<T>> lines;
    T lambda;
    bool anyNanPattern;
    std::vector<int32_t> skipped;
};

template <class T>
Lines<T> inPrecision(const Batch& b)
{
    Lines<T> l{{}, static_cast<T>(b.lambda), b.anyNanPattern, b.skipped};
    for (const std::vector<double>& line : b.lines) {
        l.lines.emplace_back(line.begin(), line.end());
    }
    return l;
}

constexpr int guard = 9;

// Each line in a block of its own with guard elements on both sides.
template <class T>
struct GuardedLines {
    GuardedLines(const Lines<T>& b, bool unwritten)
    {
        for (const std::vector<T>& line : b.lines) {
            std::vector<T> block(line.size() + 2 * guard, fromWord<T>(Bits<T>::guard));
            for (size_t j = 0; j < line.size(); ++j) {
                block[guard + j] = unwritten ? fromWord<T>(Bits<T>::unwritten) : line[j];
            }
            blocks.push_back(block);
        }
    }
    std::vector<T*> pointers()
    {
        std::vector<T*> p;
        for (std::vector<T>& block : blocks) {
            p.push_back(block.data() + guard);
        }
        return p;
    }
    std::vector<std::vector<T>> blocks;
};

template <class T>
std::string describe(const Lines<T>& b, size_t line, size_t j, T got, T want)
{
    std::ostringstream os;
    os << "line " << line << " (n = " << b.lines[line].size() << "), lambda = " << b.lambda << ", element " << j
       << ": got " << got << " (0x" << std::hex << wordOf(got) << "), scalar kernel " << want << " (0x"
       << wordOf(want) << ")";
    return os.str();
}

// Compares one batched run (output line l at out(l)) with the scalar kernel
// of the same precision.
template <class T>
void expectSameAsScalar(const Lines<T>& b, const std::function<const T*(size_t)>& out)
{
    for (size_t l = 0; l < b.lines.size(); ++l) {
        const std::vector<T>& line = b.lines[l];
        std::vector<T> want(line.size());
        tvProx1d(line.data(), want.data(), static_cast<int32_t>(line.size()), b.lambda);
        const T* got = out(l);
        for (size_t j = 0; j < line.size(); ++j) {
            const bool same = wordOf(got[j]) == wordOf(want[j]);
            const bool bothNan =
                std::isnan(got[j]) && std::isnan(want[j]) && wordOf(got[j]) != Bits<T>::unwritten;
            ASSERT_TRUE(same || (b.anyNanPattern && bothNan)) << describe(b, l, j, got[j], want[j]);
        }
    }
}

// Nothing written outside the lines, no input changed.
template <class T>
void expectUntouched(const Lines<T>& b, const GuardedLines<T>& in, const GuardedLines<T>& out)
{
    for (size_t l = 0; l < b.lines.size(); ++l) {
        const size_t n = b.lines[l].size();
        for (size_t j = 0; j < n; ++j) {
            ASSERT_EQ(wordOf(in.blocks[l][guard + j]), wordOf(b.lines[l][j])) << "input changed, line " << l;
        }
        for (int j = 0; j < guard; ++j) {
            ASSERT_EQ(wordOf(out.blocks[l][j]), Bits<T>::guard) << "written before line " << l;
            ASSERT_EQ(wordOf(out.blocks[l][guard + n + j]), Bits<T>::guard) << "written after line " << l;
        }
    }
}

template <class T>
void solveList(Path p, const std::vector<const T*>& in, const std::vector<T*>& out, const std::vector<int32_t>& n,
               T lambda)
{
    const int32_t count = static_cast<int32_t>(n.size());
    if (p.isDefault()) {
        tvProx1dLineList(in.data(), out.data(), n.data(), count, lambda);
    } else {
        tvProx1dLineList(p.isa(), in.data(), out.data(), n.data(), count, lambda);
    }
}

template <class T>
void solveEqual(Path p, const T* in, T* out, int32_t n, int32_t count, T lambda)
{
    if (p.isDefault()) {
        tvProx1dLines(in, out, n, count, lambda);
    } else {
        tvProx1dLines(p.isa(), in, out, n, count, lambda);
    }
}

// One family's batch on one path, as a list of guarded lines and, when the
// lines have one length, one after another.
template <class T>
void expectIdentity(Path path, const Lines<T>& b)
{
    GuardedLines<T> in(b, false), out(b, true);
    std::vector<T*> inPointers = in.pointers();
    const std::vector<const T*> inList(inPointers.begin(), inPointers.end());
    const std::vector<T*> outList = out.pointers();
    std::vector<int32_t> n;
    for (const std::vector<T>& line : b.lines) {
        n.push_back(static_cast<int32_t>(line.size()));
    }
    for (int32_t l : b.skipped) {
        n[static_cast<size_t>(l)] = -4;
    }
    solveList(path, inList, outList, n, b.lambda);
    expectSameAsScalar<T>(b, [&](size_t l) { return outList[l]; });
    expectUntouched(b, in, out);

    const size_t len = b.lines[0].size();
    bool equal = b.skipped.empty();
    for (const std::vector<T>& line : b.lines) {
        equal = equal && line.size() == len;
    }
    if (!equal) {
        return;
    }
    const size_t total = b.lines.size() * len;
    std::vector<T> flatIn, flatOut(total + 2 * guard, fromWord<T>(Bits<T>::guard));
    for (const std::vector<T>& line : b.lines) {
        flatIn.insert(flatIn.end(), line.begin(), line.end());
    }
    const std::vector<T> flatCopy = flatIn;
    std::fill(flatOut.begin() + guard, flatOut.begin() + guard + total, fromWord<T>(Bits<T>::unwritten));
    solveEqual(path, flatIn.data(), flatOut.data() + guard, static_cast<int32_t>(len),
               static_cast<int32_t>(b.lines.size()), b.lambda);
    expectSameAsScalar<T>(b, [&](size_t l) { return flatOut.data() + guard + l * len; });
    ASSERT_EQ(std::memcmp(flatIn.data(), flatCopy.data(), total * sizeof(T)), 0) << "input changed";
    for (int j = 0; j < guard; ++j) {
        ASSERT_EQ(wordOf(flatOut[j]), Bits<T>::guard) << "written before the lines";
        ASSERT_EQ(wordOf(flatOut[guard + total + j]), Bits<T>::guard) << "written after the lines";
    }
}

enum class Precision { float64, float32 };

class BatchIdentity : public ::testing::TestWithParam<std::tuple<Path, size_t, Precision>> {};

TEST_P(BatchIdentity, EqualsTheScalarKernelLineByLine)
{
    const Path path = std::get<0>(GetParam());
    const Family& family = families()[std::get<1>(GetParam())];
    if (!runs(path)) {
        GTEST_SKIP() << "this CPU has no " << pathName(path);
    }
    for (uint64_t seed = 1; seed <= 3; ++seed) {
        tvref::Random rng(seed * 7919 + std::get<1>(GetParam()));
        const Batch b = family.make(rng);
        SCOPED_TRACE(std::string(family.name) + ", seed " + std::to_string(seed));
        if (std::get<2>(GetParam()) == Precision::float64) {
            expectIdentity(path, inPrecision<double>(b));
        } else {
            expectIdentity(path, inPrecision<float>(b));
        }
    }
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Path, size_t, Precision>>& info)
{
    return pathName(std::get<0>(info.param)) + "_" + families()[std::get<1>(info.param)].name
           + (std::get<2>(info.param) == Precision::float64 ? "_double" : "_float");
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, BatchIdentity,
                         ::testing::Combine(::testing::ValuesIn(allPaths()),
                                            ::testing::Range<size_t>(0, families().size()),
                                            ::testing::Values(Precision::float64, Precision::float32)),
                         caseName);

class BatchBounds : public ::testing::TestWithParam<Path> {};

#if defined(__unix__)
// Lines flush against unmapped pages, at their start and at their end: a
// read or write of one element outside a line ends the test with a fault,
// whatever the build (the sanitizer build checks the same for heap blocks).
template <class T>
void expectInBounds(Path path)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    struct Mapping {
        char* base;
        size_t bytes;
    };
    std::vector<Mapping> maps;
    // Room for `n` samples between two inaccessible pages; the line sits at
    // the start or at the end of the room.
    auto place = [&](int32_t n, bool atEnd) {
        const size_t room = (static_cast<size_t>(n) * sizeof(T) + page - 1) / page * page;
        const size_t bytes = room + 2 * page;
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        char* base = static_cast<char*>(p);
        mprotect(base, page, PROT_NONE);
        mprotect(base + page + room, page, PROT_NONE);
        maps.push_back({base, bytes});
        char* room0 = base + page;
        return reinterpret_cast<T*>(atEnd ? room0 + room - static_cast<size_t>(n) * sizeof(T) : room0);
    };
    tvref::Random rng(99);
    std::vector<int32_t> n;
    std::vector<const T*> in;
    std::vector<T*> out;
    std::vector<std::vector<T>> copies;
    const int32_t lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 513, 1024};
    for (int32_t len : lengths) {
        for (int placement = 0; placement < 4; ++placement) {
            const std::vector<double> line = len > 3 && placement % 2 ? piecewiseConstant(rng, len, 6, 0.05)
                                                                      : smallIntegers(rng, len, 2, 1.0);
            T* src = place(len, placement & 1);
            for (int32_t j = 0; j < len; ++j) {
                src[j] = static_cast<T>(line[static_cast<size_t>(j)]);
            }
            in.push_back(src);
            out.push_back(place(len, (placement >> 1) & 1));
            n.push_back(len);
            copies.emplace_back(src, src + len);
        }
    }
    for (T lambda : {T(0.3), T(1.0), T(-0.5)}) {
        solveList(path, in, out, n, lambda);
        for (size_t l = 0; l < n.size(); ++l) {
            std::vector<T> want(static_cast<size_t>(n[l]));
            tvProx1d(copies[l].data(), want.data(), n[l], lambda);
            ASSERT_EQ(std::memcmp(want.data(), out[l], want.size() * sizeof(T)), 0)
                << "line " << l << ", n = " << n[l];
        }
    }
    for (const Mapping& m : maps) {
        munmap(m.base, m.bytes);
    }
}

// Lines whose inputs and outputs lie gigabytes apart in one call: the float
// lanes count positions from one base in 32 bits, so such a batch is solved
// in spans of nearby lines. An address range of 3 GB is reserved without
// memory, and the lines sit in small readable pieces at its two ends.
template <class T>
void expectFarLinesSolved(Path path)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t span = size_t(3) << 30;
    const size_t piece = 16 * page;
    void* p = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        GTEST_SKIP() << "cannot reserve 3 GB of addresses";
    }
    char* base = static_cast<char*>(p);
    char* low = base;
    char* high = base + span - piece;
    ASSERT_EQ(mprotect(low, piece, PROT_READ | PROT_WRITE), 0);
    ASSERT_EQ(mprotect(high, piece, PROT_READ | PROT_WRITE), 0);
    // Inputs and outputs in the four quarters of the two pieces; line l
    // alternates between the ends, for its input and, differently, its output.
    tvref::Random rng(17);
    const int32_t lines = 12;
    std::vector<const T*> in;
    std::vector<T*> out;
    std::vector<int32_t> n;
    std::vector<std::vector<T>> copies;
    size_t used[4] = {0, 0, 0, 0};
    auto take = [&](int which, int32_t len) {
        char* region = (which < 2 ? low : high) + (which % 2) * (piece / 2);
        T* at = reinterpret_cast<T*>(region) + used[which];
        used[which] += static_cast<size_t>(len);
        return at;
    };
    for (int32_t l = 0; l < lines; ++l) {
        const int32_t len = 2 + (l * 37) % 90;
        const std::vector<double> v = piecewiseConstant(rng, len, 8, 0.05);
        T* src = take(l % 2 == 0 ? 0 : 2, len);
        for (int32_t j = 0; j < len; ++j) {
            src[j] = static_cast<T>(v[static_cast<size_t>(j)]);
        }
        in.push_back(src);
        out.push_back(take(l % 3 == 0 ? 1 : 3, len));
        n.push_back(len);
        copies.emplace_back(src, src + len);
    }
    const T lambda = T(0.1);
    solveList(path, in, out, n, lambda);
    for (int32_t l = 0; l < lines; ++l) {
        std::vector<T> want(static_cast<size_t>(n[l]));
        tvProx1d(copies[l].data(), want.data(), n[l], lambda);
        EXPECT_EQ(std::memcmp(want.data(), out[l], want.size() * sizeof(T)), 0) << "line " << l;
    }
    munmap(p, span);
}

TEST_P(BatchBounds, SolvesLinesFarApartInOneCall)
{
    const Path path = GetParam();
    if (!runs(path)) {
        GTEST_SKIP() << "this CPU has no " << pathName(path);
    }
    expectFarLinesSolved<double>(path);
    expectFarLinesSolved<float>(path);
}

TEST_P(BatchBounds, TouchesNothingOutsideItsLines)
{
    const Path path = GetParam();
    if (!runs(path)) {
        GTEST_SKIP() << "this CPU has no " << pathName(path);
    }
    expectInBounds<double>(path);
    expectInBounds<float>(path);
}
#endif

// A float line longer than 2^24 samples, beside short ones: a float counts
// a segment's length exactly only up to 2^24, so the lanes hand such a line
// to the scalar scan. With a weight far above the data the whole line is one
// segment, whose value divides by its length: counted on in the lanes, the
// length would stop at 2^24 and the value would differ.
TEST_P(BatchBounds, LongFloatLinesAreSolvedAsTheScalarScanSolvesThem)
{
    const Path path = GetParam();
    if (!runs(path)) {
        GTEST_SKIP() << "this CPU has no " << pathName(path);
    }
    const int32_t longN = (1 << 24) + 3;
    std::vector<float> longLine(static_cast<size_t>(longN));
    for (int32_t j = 0; j < longN; ++j) {
        longLine[static_cast<size_t>(j)] = static_cast<float>(j % 7) * 0.25f;
    }
    tvref::Random rng(5);
    std::vector<std::vector<float>> lines = {longLine};
    for (int l = 0; l < 3; ++l) {
        const std::vector<double> v = noise(rng, 50, 1.0);
        lines.emplace_back(v.begin(), v.end());
    }
    std::vector<const float*> in;
    std::vector<float*> out;
    std::vector<int32_t> n;
    std::vector<std::vector<float>> got(lines.size());
    for (size_t l = 0; l < lines.size(); ++l) {
        got[l].assign(lines[l].size(), -1.0f);
        in.push_back(lines[l].data());
        out.push_back(got[l].data());
        n.push_back(static_cast<int32_t>(lines[l].size()));
    }
    const float lambda = 1e7f;
    solveList(path, in, out, n, lambda);
    for (size_t l = 0; l < lines.size(); ++l) {
        std::vector<float> want(lines[l].size());
        tvProx1d(lines[l].data(), want.data(), n[l], lambda);
        ASSERT_EQ(std::memcmp(want.data(), got[l].data(), want.size() * sizeof(float)), 0) << "line " << l;
    }
}

template <class T>
void expectEmptyBatchesIgnored(KernelIsa isa)
{
    // Null pointers would crash on any access.
    const T* noInput = nullptr;
    T* noOutput = nullptr;
    tvProx1dLines(isa, noInput, noOutput, 0, 5, T(1));
    tvProx1dLines(isa, noInput, noOutput, -3, 5, T(1));
    tvProx1dLines(isa, noInput, noOutput, 10, 0, T(1));
    tvProx1dLines(isa, noInput, noOutput, 10, -2, T(1));
    const T* const* noInputs = nullptr;
    T* const* noOutputs = nullptr;
    tvProx1dLineList(isa, noInputs, noOutputs, nullptr, 0, T(1));
    const std::vector<const T*> noIn(6, nullptr);
    const std::vector<T*> noOut(6, nullptr);
    const std::vector<int32_t> nothing = {0, -1, 0, -7, 0, 0};
    tvProx1dLineList(isa, noIn.data(), noOut.data(), nothing.data(), 6, T(1));
}

TEST_P(BatchBounds, EmptyBatchesTouchNothing)
{
    const Path path = GetParam();
    if (!runs(path)) {
        GTEST_SKIP() << "this CPU has no " << pathName(path);
    }
    expectEmptyBatchesIgnored<double>(path.isa());
    expectEmptyBatchesIgnored<float>(path.isa());
}

INSTANTIATE_TEST_SUITE_P(AllPaths, BatchBounds, ::testing::ValuesIn(allPaths()),
                         [](const ::testing::TestParamInfo<Path>& info) { return pathName(info.param); });

TEST(BatchDispatch, DefaultIsTheWidestAvailable)
{
    // The list runs narrowest first: the default is its last available entry.
    KernelIsa widest = KernelIsa::scalar;
    for (KernelIsa isa : kernelIsas) {
        if (kernelIsaAvailable(isa)) {
            widest = isa;
        }
    }
    EXPECT_EQ(kernelIsaDefault(), widest);
    EXPECT_EQ(kernelIsas[0], KernelIsa::scalar);
    EXPECT_TRUE(kernelIsaAvailable(KernelIsa::scalar));
    std::printf("batched kernel: %s by default\n", kernelIsaName(kernelIsaDefault()));
}

TEST(BatchDispatch, ListNamesEverySetOnceAndNothingElse)
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < kernelIsaCount; ++i) {
        EXPECT_EQ(static_cast<int32_t>(kernelIsas[i]), i);
        names.push_back(kernelIsaName(kernelIsas[i]));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"scalar", "avx2", "avx512"}));
    for (int32_t outside : {-1, kernelIsaCount, 1000}) {
        EXPECT_STREQ(kernelIsaName(static_cast<KernelIsa>(outside)), "?");
        EXPECT_FALSE(kernelIsaAvailable(static_cast<KernelIsa>(outside)));
    }
}

TEST(BatchDispatch, LanesGrowAlongTheList)
{
    // Scalar solves one line at a time; every set this build compiles is
    // wider than the one before it (the list runs narrowest first); a set
    // the CPU has is one this build compiles.
    EXPECT_EQ(kernelIsaLanes(KernelIsa::scalar), 1);
    int32_t widest = 1;
    for (int32_t i = 1; i < kernelIsaCount; ++i) {
        const int32_t lanes = kernelIsaLanes(kernelIsas[i]);
        if (kernelIsaAvailable(kernelIsas[i])) {
            EXPECT_GE(lanes, 2) << kernelIsaName(kernelIsas[i]);
        }
        if (lanes != 0) {
            EXPECT_GT(lanes, widest) << kernelIsaName(kernelIsas[i]);
            widest = lanes;
        }
    }
    for (int32_t outside : {-1, kernelIsaCount, 1000}) {
        EXPECT_EQ(kernelIsaLanes(static_cast<KernelIsa>(outside)), 0);
    }
}

TEST(BatchDispatch, ChosenDefaultHoldsUntilReset)
{
    const KernelIsa widest = kernelIsaDefault();
    for (KernelIsa isa : kernelIsas) {
        setKernelIsaDefault(isa);
        // An unavailable choice leaves the widest.
        EXPECT_EQ(kernelIsaDefault(), kernelIsaAvailable(isa) ? isa : widest) << kernelIsaName(isa);
    }
    setKernelIsaDefault(static_cast<KernelIsa>(kernelIsaCount));
    EXPECT_EQ(kernelIsaDefault(), widest);
    resetKernelIsaDefault();
    EXPECT_EQ(kernelIsaDefault(), widest);
}

} // namespace
