// Fuzz target of the batched 1-D kernel: a batch of 1 to 16 lines of any
// lengths (some <= 0, which are skipped), any weight, any data, solved on
// every instruction set this machine runs and compared with the scalar kernel
// bit for bit. Built with AddressSanitizer, and every line is an exactly sized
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

namespace {

const uint64_t unwritten = 0x7ff0dead0000beefull;

// Beyond this magnitude sums may overflow, and infinity minus infinity makes
// the processor's default NaN.
const double largestFinite = 1e300;

uint64_t bitsOf(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// True when two NaNs of different bit patterns can meet in one addition on
// this line: NaNs of several patterns in it, a NaN next to a source of the
// default NaN (infinities, overflow), or a NaN weight (whose negation flips
// its sign). Which of the two an addition returns is the compiler's choice of
// operand order, in the scalar kernel as in the batched one.
bool nanPatternsMayMix(const std::vector<double>& line, double lambda)
{
    if (std::isnan(lambda)) {
        return true;
    }
    bool haveNan = false, mayMakeNan = !(std::fabs(lambda) <= largestFinite);
    uint64_t pattern = 0;
    for (double v : line) {
        if (std::isnan(v)) {
            if (haveNan && bitsOf(v) != pattern) {
                return true;
            }
            haveNan = true;
            pattern = bitsOf(v);
        } else if (!(std::fabs(v) <= largestFinite)) {
            mayMakeNan = true;
        }
    }
    return haveNan && mayMakeNan;
}

[[noreturn]] void fail(const char* isa, const char* what, int line, int n, double lambda, int j, double got,
                       double want)
{
    std::fprintf(stderr,
                 "tvProx1d batch fuzz (%s): %s (line %d, n = %d, lambda = %.17g, j = %d, got %.17g = 0x%016llx, "
                 "scalar %.17g = 0x%016llx)\n",
                 isa, what, line, n, lambda, j, got, static_cast<unsigned long long>(bitsOf(got)), want,
                 static_cast<unsigned long long>(bitsOf(want)));
    std::abort();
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

    // The scalar kernel's results first.
    std::vector<std::vector<double>> want(static_cast<size_t>(count));
    for (int l = 0; l < count; ++l) {
        want[static_cast<size_t>(l)].resize(lines[static_cast<size_t>(l)].size());
        tvProx1d(lines[static_cast<size_t>(l)].data(), want[static_cast<size_t>(l)].data(), n[static_cast<size_t>(l)],
                 lambda);
    }

    const KernelIsa isas[] = {KernelIsa::scalar, KernelIsa::avx2, KernelIsa::avx512};
    for (KernelIsa isa : isas) {
        if (!kernelIsaAvailable(isa)) {
            continue;
        }
        // Exactly sized blocks (none for an empty line: any access is a report).
        std::vector<const double*> in(static_cast<size_t>(count), nullptr);
        std::vector<double*> out(static_cast<size_t>(count), nullptr);
        for (int l = 0; l < count; ++l) {
            const std::vector<double>& v = lines[static_cast<size_t>(l)];
            if (!v.empty()) {
                double* block = static_cast<double*>(std::malloc(v.size() * sizeof(double)));
                std::memcpy(block, v.data(), v.size() * sizeof(double));
                in[static_cast<size_t>(l)] = block;
                out[static_cast<size_t>(l)] = static_cast<double*>(std::malloc(v.size() * sizeof(double)));
                for (size_t j = 0; j < v.size(); ++j) {
                    std::memcpy(out[static_cast<size_t>(l)] + j, &unwritten, sizeof unwritten);
                }
            }
        }
        tvProx1dLineList(isa, in.data(), out.data(), n.data(), count, lambda);
        for (int l = 0; l < count; ++l) {
            const std::vector<double>& v = lines[static_cast<size_t>(l)];
            const bool loose = nanPatternsMayMix(v, lambda);
            for (size_t j = 0; j < v.size(); ++j) {
                const double got = out[static_cast<size_t>(l)][j];
                const double w = want[static_cast<size_t>(l)][j];
                if (bitsOf(got) == unwritten) {
                    fail(kernelIsaName(isa), "output not written", l, n[static_cast<size_t>(l)], lambda,
                         static_cast<int>(j), got, w);
                }
                if (bitsOf(got) != bitsOf(w) && !(loose && std::isnan(got) && std::isnan(w))) {
                    fail(kernelIsaName(isa), "differs from the scalar kernel", l, n[static_cast<size_t>(l)], lambda,
                         static_cast<int>(j), got, w);
                }
                if (bitsOf(in[static_cast<size_t>(l)][j]) != bitsOf(v[j])) {
                    fail(kernelIsaName(isa), "input changed", l, n[static_cast<size_t>(l)], lambda,
                         static_cast<int>(j), in[static_cast<size_t>(l)][j], v[j]);
                }
            }
            std::free(const_cast<double*>(in[static_cast<size_t>(l)]));
            std::free(out[static_cast<size_t>(l)]);
        }
    }
    return 0;
}
