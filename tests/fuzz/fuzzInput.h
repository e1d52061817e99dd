// Turns a fuzzer's byte string into the numbers of a call: lengths, weights
// and data values of every kind that can reach the solvers (small integers
// that tie, special values, any magnitude, raw bit patterns).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace fuzzinput {

// Families of values that value() may produce; a mask of them selects which.
enum : unsigned {
    SMALL_INTEGER = 1u << 0,  // -8 .. 8: many ties and equal neighbours
    UNIT = 1u << 1,           // uniform in [-1, 1)
    SPECIAL = 1u << 2,        // the table below: zeros, NaN, infinities, denormals, extremes
    ANY_MAGNITUDE = 1u << 3,  // a fraction times a power of two from 2^-1100 to 2^1195
    RAW_BITS = 1u << 4,       // eight bytes taken as a double, NaN payloads included
    ALL = (1u << 5) - 1
};

// Reads the bytes in order; once they run out it goes on with a sequence
// seeded from all of them, so that a short input still describes a long line
// and every byte string decodes to a complete call.
struct Reader {
    Reader(const uint8_t* data, size_t size) : data(data), size(size)
    {
        uint64_t h = 1469598103934665603ull;  // FNV-1a over the whole input
        for (size_t i = 0; i < size; ++i) {
            h = (h ^ data[i]) * 1099511628211ull;
        }
        state = h;
    }

    uint8_t byte()
    {
        if (pos < size) {
            return data[pos++];
        }
        // splitmix64
        state += 0x9e3779b97f4a7c15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return static_cast<uint8_t>(z ^ (z >> 31));
    }

    uint16_t u16()
    {
        const uint16_t lo = byte();
        return static_cast<uint16_t>(lo | (byte() << 8));
    }

    uint64_t u64()
    {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v |= static_cast<uint64_t>(byte()) << (8 * i);
        }
        return v;
    }

    // One value from the families in mask (all of them when mask selects none).
    double value(unsigned mask)
    {
        mask &= ALL;
        if (mask == 0) {
            mask = ALL;
        }
        int families = 0;
        for (unsigned m = mask; m; m &= m - 1) {
            ++families;
        }
        int pick = byte() % families;
        unsigned family = 0;
        for (unsigned bit = 1; bit <= ALL; bit <<= 1) {
            if ((mask & bit) && pick-- == 0) {
                family = bit;
                break;
            }
        }
        switch (family) {
        case SMALL_INTEGER:
            return static_cast<double>(byte() % 17) - 8.0;
        case UNIT:
            return static_cast<double>(u16()) / 32768.0 - 1.0;
        case SPECIAL: {
            static const double specials[] = {
                0.0, -0.0, 1.0, -1.0, 0.5, 0.1, 1e-3, 1e3, 9007199254740993.0,
                std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                std::numeric_limits<double>::min(), -std::numeric_limits<double>::min(),
                std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                1e-310, -1e-310, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                1e300, -1e300, 1e150, -1e150, 1e-150};
            return specials[byte() % (sizeof specials / sizeof specials[0])];
        }
        case ANY_MAGNITUDE: {
            const double fraction = static_cast<double>(u16()) / 32768.0 - 1.0;
            return std::ldexp(fraction, static_cast<int>(byte()) * 9 - 1100);
        }
        default: {
            const uint64_t bits = u64();
            double v;
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
        }
    }

    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint64_t state;
};

} // namespace fuzzinput
