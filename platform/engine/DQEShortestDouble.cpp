#include "platform/engine/DQEShortestDouble.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vorn::dqe {

namespace {

constexpr double kPowersOfTen[] = {1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
constexpr int kMaxDecimals = 7;
// Scaled values stay below this, where a double holds every integer and the
// scaling's rounding error is far below one half.
constexpr double kScaledLimit = 1125899906842624.0;  // 2^50

char* Fallback(char* first, double value) {
    return std::to_chars(first, first + kShortestDoubleRoom, value).ptr;
}

// Whether the scientific form of an integer of `digits` digits, the last
// `trailingZeros` of them zeros, is shorter than its `digits` digits: one
// digit, a point before the others, and "e+NN".
bool ScientificIsShorter(int digits, int trailingZeros) {
    const int significant = digits - trailingZeros;
    return significant + (significant > 1 ? 1 : 0) + 4 < digits;
}

}  // namespace

char* ShortestDouble(char* first, double value) {
    const double magnitude = std::fabs(value);
    // Below 0.1 scientific notation can be the shorter; zero keeps its sign
    // in ways best left to the library.
    if (!(magnitude >= 0.1) || magnitude >= kScaledLimit) return Fallback(first, value);
    for (int decimals = 0; decimals <= kMaxDecimals; ++decimals) {
        const double scaled = magnitude * kPowersOfTen[decimals];
        if (scaled >= kScaledLimit) break;
        const double rounded = std::nearbyint(scaled);
        // The division of two exact values rounds as reading the text does.
        if (rounded / kPowersOfTen[decimals] != magnitude) continue;
        // The fewest decimals that read back: no shorter text exists, and
        // no other of as many digits lies within half a unit of the value.
        char digits[24];
        const char* end = std::to_chars(digits, digits + sizeof digits, uint64_t(rounded)).ptr;
        const int count = int(end - digits);
        char* out = first;
        if (value < 0) *out++ = '-';
        if (decimals == 0) {
            int zeros = 0;
            while (zeros < count - 1 && digits[count - 1 - zeros] == '0') ++zeros;
            if (ScientificIsShorter(count, zeros)) return Fallback(first, value);
            std::memcpy(out, digits, std::size_t(count));
            return out + count;
        }
        // From 0.1 on there are at least as many digits as decimals, and
        // fixed notation is never the longer.
        const int whole = count - decimals;
        if (whole == 0) *out++ = '0';
        std::memcpy(out, digits, std::size_t(whole));
        out += whole;
        *out++ = '.';
        std::memcpy(out, digits + whole, std::size_t(decimals));
        return out + decimals;
    }
    return Fallback(first, value);
}

}  // namespace vorn::dqe
