// Fuzz target of the batched 1-D kernel: a batch of 1 to 16 lines of any
// lengths (some <= 0, which are skipped), any weight, any data, solved on
// every instruction set of the kernel's list that this machine runs, in
// double and rounded to float, and compared with the scalar kernel of the
// same precision bit for bit. Built with AddressSanitizer, and every line is an exactly sized
// heap block, so a read or write outside a line is a report; outputs start
// as a signalling NaN that no arithmetic produces, so an output left unwritten
// shows. Where the scalar result itself depends on which of two different
// NaNs the compiler's operand order lets through (see below), only NaN in the
// same elements is asked for.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzzInput.h"
#include "kernel/tvProx1d.h"
#include "kernel/tvProx1dBatch.h"

using tvprox::kernel::tvProx1dLineList;
using tvprox::kernel::tvProx1d;
using tvprox::kernel::KernelIsa;
using tvprox::kernel::kernelIsas;
using tvprox::kernel::kernelIsaAvailable;
using tvprox::kernel::kernelIsaName;

namespace {

template <class T>
struct Bits;
template <>
struct Bits<double> {
    using Word = uint64_t;
    static constexpr Word unwritten = 0x7ff0dead0000beefull;  // a signalling NaN
    // Beyond this magnitude sums may overflow, and infinity minus infinity
    // makes the processor's default NaN.
    static constexpr double largestFinite = 1e300;
};
template <>
struct Bits<float> {
    using Word = uint32_t;
    static constexpr Word unwritten = 0x7f80beefu;
    static constexpr double largestFinite = 1e36;
};

template <class T>
unsigned long long bitsOf(T v)
{
    typename Bits<T>::Word b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// True when two NaNs of different bit patterns can meet in one addition on
// this line: NaNs of several patterns in it, a NaN next to a source of the
// default NaN (infinities, overflow), or a NaN weight (whose negation flips
// its sign). Which of the two an addition returns is the compiler's choice of
// operand order, in the scalar kernel as in the batched one.
template <class T>
bool nanPatternsMayMix(const std::vector<T>& line, T lambda)
{
    if (std::isnan(lambda)) {
        return true;
    }
    bool haveNan = false, mayMakeNan = !(std::fabs(lambda) <= Bits<T>::largestFinite);
    unsigned long long pattern = 0;
    for (T v : line) {
        if (std::isnan(v)) {
            if (haveNan && bitsOf(v) != pattern) {
                return true;
            }
            haveNan = true;
            pattern = bitsOf(v);
        } else if (!(std::fabs(v) <= Bits<T>::largestFinite)) {
            mayMakeNan = true;
        }
    }
    return haveNan && mayMakeNan;
}

[[noreturn]] void fail(const char* isa, const char* type, const char* what, int line, int n, double lambda, int j,
                       double got, unsigned long long gotBits, double want, unsigned long long wantBits)
{
    std::fprintf(stderr,
                 "tvProx1d batch fuzz (%s, %s): %s (line %d, n = %d, lambda = %.17g, j = %d, got %.17g = 0x%llx, "
                 "scalar %.17g = 0x%llx)\n",
                 isa, type, what, line, n, lambda, j, got, gotBits, want, wantBits);
    std::abort();
}

// The lines in T on every instruction set against tvProx1d in T.
template <class T>
void check(const std::vector<std::vector<double>>& lines64, const std::vector<int32_t>& n, double lambda64)
{
    const char* type = sizeof(T) == sizeof(double) ? "double" : "float";
    const int count = static_cast<int>(n.size());
    const T lambda = static_cast<T>(lambda64);
    std::vector<std::vector<T>> lines;
    for (const std::vector<double>& v : lines64) {
        lines.emplace_back(v.begin(), v.end());
    }
    std::vector<std::vector<T>> want(static_cast<size_t>(count));
    for (int l = 0; l < count; ++l) {
        want[static_cast<size_t>(l)].resize(lines[static_cast<size_t>(l)].size());
        tvProx1d(lines[static_cast<size_t>(l)].data(), want[static_cast<size_t>(l)].data(), n[static_cast<size_t>(l)],
                 lambda);
    }

    for (KernelIsa isa : kernelIsas) {
        if (!kernelIsaAvailable(isa)) {
            continue;
        }
        // Exactly sized blocks (none for an empty line: any access is a report).
        std::vector<const T*> in(static_cast<size_t>(count), nullptr);
        std::vector<T*> out(static_cast<size_t>(count), nullptr);
        for (int l = 0; l < count; ++l) {
            const std::vector<T>& v = lines[static_cast<size_t>(l)];
            if (!v.empty()) {
                T* block = static_cast<T*>(std::malloc(v.size() * sizeof(T)));
                std::memcpy(block, v.data(), v.size() * sizeof(T));
                in[static_cast<size_t>(l)] = block;
                out[static_cast<size_t>(l)] = static_cast<T*>(std::malloc(v.size() * sizeof(T)));
                for (size_t j = 0; j < v.size(); ++j) {
                    std::memcpy(out[static_cast<size_t>(l)] + j, &Bits<T>::unwritten, sizeof(T));
                }
            }
        }
        tvProx1dLineList(isa, in.data(), out.data(), n.data(), count, lambda);
        for (int l = 0; l < count; ++l) {
            const std::vector<T>& v = lines[static_cast<size_t>(l)];
            const bool loose = nanPatternsMayMix(v, lambda);
            for (size_t j = 0; j < v.size(); ++j) {
                const T got = out[static_cast<size_t>(l)][j];
                const T w = want[static_cast<size_t>(l)][j];
                const int len = n[static_cast<size_t>(l)];
                if (bitsOf(got) == Bits<T>::unwritten) {
                    fail(kernelIsaName(isa), type, "output not written", l, len, lambda, static_cast<int>(j), got,
                         bitsOf(got), w, bitsOf(w));
                }
                if (bitsOf(got) != bitsOf(w) && !(loose && std::isnan(got) && std::isnan(w))) {
                    fail(kernelIsaName(isa), type, "differs from the scalar kernel", l, len, lambda,
                         static_cast<int>(j), got, bitsOf(got), w, bitsOf(w));
                }
                const T given = in[static_cast<size_t>(l)][j];
                if (bitsOf(given) != bitsOf(v[j])) {
                    fail(kernelIsaName(isa), type, "input changed", l, len, lambda, static_cast<int>(j), given,
                         bitsOf(given), v[j], bitsOf(v[j]));
                }
            }
            std::free(const_cast<T*>(in[static_cast<size_t>(l)]));
            std::free(out[static_cast<size_t>(l)]);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::Reader reader(data, size);
    const int count = 1 + reader.byte() % 16;
    const unsigned lambdaMask = reader.byte();
    const bool absoluteWeight = reader.byte() & 1;
    double lambda = reader.value(lambdaMask);
    if (absoluteWeight) {
        lambda = std::fabs(lambda);
    }
    const unsigned sampleMask = reader.byte();

    // Lengths: now and then 0 or negative, mostly up to a few hundred, some
    // long; at most 40000 samples in all.
    std::vector<int32_t> n(static_cast<size_t>(count));
    std::vector<std::vector<double>> lines(static_cast<size_t>(count));
    int64_t total = 0;
    for (int l = 0; l < count; ++l) {
        const unsigned code = reader.byte();
        int32_t len = code < 16 ? static_cast<int32_t>(code % 8) - 3
                                : static_cast<int32_t>(reader.u16() % (code < 220 ? 700 : 5000));
        if (total + std::max(len, 0) > 40000) {
            len = 0;
        }
        n[static_cast<size_t>(l)] = len;
        total += std::max(len, 0);
        // Plain values, values held for runs (ties), or a walk of them.
        const unsigned shape = reader.byte() % 3;
        const int hold = 1 + reader.byte() % 9;
        std::vector<double>& v = lines[static_cast<size_t>(l)];
        for (int32_t j = 0; j < len; ++j) {
            if (shape == 1 && j % hold != 0) {
                v.push_back(v.back());
            } else {
                const double x = reader.value(sampleMask);
                v.push_back(shape == 2 && j > 0 ? v.back() + x : x);
            }
        }
    }

    check<double>(lines, n, lambda);
    check<float>(lines, n, lambda);
    return 0;
}
