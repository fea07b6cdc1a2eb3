// Equality of short byte strings (field names, a file's keys) without a call
// to memcmp, which costs more than the compare itself for a few bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vorn::dqe {

// Whether x and y have the same Word at `at`.
template <class Word>
bool SameWordAt(const char* x, const char* y, std::size_t at) {
    Word u, v;
    std::memcpy(&u, x + at, sizeof u);
    std::memcpy(&v, y + at, sizeof v);
    return u == v;
}

// a == b, a word at a time: from four bytes on, the first and the last words
// (which overlap when fewer than twice a word) cover the text.
inline bool SameBytes(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (!SameWordAt<uint64_t>(x, y, i)) return false;
        return SameWordAt<uint64_t>(x, y, n - 8);
    }
    if (n >= 4) return SameWordAt<uint32_t>(x, y, 0) && SameWordAt<uint32_t>(x, y, n - 4);
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

}  // namespace vorn::dqe
