// What the model-file reader and writer share: the names of the data types
// in the file, how a message names the file, and the nesting limit.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/core/GBKText.h"
#include "host/dqe/DQE.h"

namespace vorn::dqe::modelfile {

// Detail tables inside detail tables: deeper than this is a mistake in the
// file, and it bounds the recursion of reading and writing.
inline constexpr int kMaxDetailDepth = 32;

using text::Quoted;

// How a message begins: the file's name, or "Model" when there is none.
inline std::string Prefix(const std::string& sourceName) {
    return sourceName.empty() ? std::string("Model") : "Model file " + Quoted(sourceName);
}

// The length of the run at the start of `s` of bytes that a JSON string holds
// as they are: no quote, backslash or control character and, when
// `asciiOnly`, no byte from 0x80 either. Many bytes at a time, since nearly
// every text is one such run; the writer and the lexer both ask, the lexer
// for every key and value of a file (`s` is then the rest of the file).
template <bool asciiOnly>
std::size_t PlainRun(std::string_view s) {
    static_assert(std::endian::native == std::endian::little, "the byte order the masks assume");
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes a step: a bit per byte that ends the run, the lowest first.
    const auto ends = [](const char* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // Signed, a byte from 0x80 is below 0x20 too: both end an ASCII run.
        // Otherwise a control character is one that max(v, 0x1F) leaves 0x1F.
        const __m128i low = _mm_set1_epi8(0x1F);
        const __m128i control = asciiOnly ? _mm_cmplt_epi8(v, _mm_set1_epi8(0x20))
                                          : _mm_cmpeq_epi8(_mm_max_epu8(v, low), low);
        const __m128i stops =
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
        return unsigned(_mm_movemask_epi8(_mm_or_si128(control, stops)));
    };
    for (; i + 16 <= s.size(); i += 16)
        if (const unsigned mask = ends(s.data() + i)) return i + std::size_t(__builtin_ctz(mask));
#endif
    // Eight bytes a step, for the last bytes and where there is no SSE2 (a
    // 32-bit build for older processors).
    constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    // The high bit of each byte below n (n <= 0x80) that is not itself from
    // 0x80 (the usual test for a zero byte). It may also flag bytes above a
    // flagged one, never below it: the lowest flag is the first such byte.
    const auto below = [](uint64_t w, uint64_t n) { return (w - kOnes * n) & ~w & kHigh; };
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        uint64_t special = below(w, 0x20) | below(w ^ (kOnes * '"'), 1) | below(w ^ (kOnes * '\\'), 1);
        if (asciiOnly) special |= w & kHigh;
        if (special) return i + (std::size_t(__builtin_ctzll(special)) >> 3);
    }
    for (; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == '"' || c == '\\' || (asciiOnly && c >= 0x80)) break;
    }
    return i;
}

// Appends the JSON escape of a byte below 0x80 that PlainRun stops at (a
// quote, a backslash or a control character): its short form where it has
// one, else \u00 and two lowercase hex digits (the forms nlohmann's dump
// writes too).
// `out` is a std::string, or any text that takes += of a char and of a C string.
template <class TText>
void AppendEscapedByte(TText& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        default: break;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

inline bool IsAscii(std::string_view s) {
    std::size_t i = 0;
    // Eight bytes at a time: a byte from 0x80 has its high bit set.
    for (uint64_t w; i + 8 <= s.size(); i += 8) {
        std::memcpy(&w, s.data() + i, sizeof w);
        if (w & 0x8080808080808080u) return false;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

struct TypeName {
    const char* name;
    int32_t code;
};

inline constexpr TypeName kTypeNames[] = {
    {"string", dtString},         {"reference", dtReference}, {"integer", dtInteger},
    {"float", dtFloat},           {"expression", dtExpression}, {"calculated", dtCalculated},
    {"boolean", dtBoolean},       {"detail", dtDetail},
};

// The file's name of a data type; nullptr for a code without one.
inline const char* TypeNameOf(int32_t code) {
    for (const TypeName& t : kTypeNames)
        if (t.code == code) return t.name;
    return nullptr;
}

// The names of every data type, for messages.
inline std::string TypeNameList() {
    std::string list;
    for (const TypeName& t : kTypeNames) {
        if (!list.empty()) list += ", ";
        list += t.name;
    }
    return list;
}

}  // namespace vorn::dqe::modelfile
