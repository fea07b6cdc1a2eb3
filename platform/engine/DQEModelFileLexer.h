// The JSON lexer the model-file readers parse with: it hands a SAX handler of
// nlohmann::json's interface the very events, in the very order, that
// nlohmann's own sax_parse would, each event as soon as its token is read,
// and reads a file several times faster: a string is copied a run of plain
// bytes at a time instead of byte by byte, and numbers are converted without
// a detour through a buffer.
//
// It takes exactly the JSON that nlohmann's parser takes (the fuzz target
// json_events holds the two to it). What it refuses it does not word: the
// text is then read again by nlohmann's parser with a handler that takes
// every event, which stops at the same first problem and words it, and the
// handler is given that error. Refused texts are rare and short-lived, so the
// second read costs nothing that matters.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/DQEModelFileFormat.h"

namespace vorn::dqe::modelfile {

namespace lexer {

enum class Token : uint8_t {
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
    NameSeparator,
    ValueSeparator,
    True,
    False,
    Null,
    String,
    Integer,   // negative, fits int64
    Unsigned,  // not negative, fits uint64
    Float,     // a fraction, an exponent or an integer too wide
    EndOfInput,
    Refused,
};

// Byte classes of a string's contents: 0 plain (copied as it is), 1 the end
// quote, 2 an escape, 3 a control character, 4 the lead of a UTF-8 sequence
// or a byte that cannot be one.
extern const std::array<uint8_t, 256> kStringClass;
// 1 for the bytes JSON takes as whitespace (space, tab, line feed, carriage
// return): a table, since the lexer asks it before every token.
extern const std::array<uint8_t, 256> kWhitespace;

// The decimal point the C library reads numbers with now, as nlohmann's
// lexer writes it into a number's text.
char DecimalPoint();

// `number` (the text of a JSON number with a fraction or an exponent, or an
// integer too wide for 64 bits) as nlohmann's lexer reads it: strtod's value.
double ReadFloat(const std::string& number);

// A number written [-]digits.digits (no exponent; `whole` and `fraction` the
// digits either side of the point) read without ReadFloat where that is
// exact: its digits make an integer of at most 2^53 and at most 22 of them
// follow the point, so that both are doubles without rounding and their
// quotient is rounded once, to the nearest double, the value ReadFloat
// gives. False for any other number, and on a machine that computes doubles
// at a wider precision (x87), where a second rounding could differ.
bool ReadShortDecimal(std::string_view whole, std::string_view fraction, bool negative, double& value);

// Reads `text` with nlohmann's parser and hands the error it stops at (its
// count of bytes read, its last token, the exception it raised) to
// `handler`, whose answer is returned. Raises std::logic_error when the
// parser takes the text: the lexer refused JSON it should have read.
using ErrorHandler = std::function<bool(std::size_t position, const std::string& lastToken,
                                        const nlohmann::detail::exception& error)>;
bool ForwardParserError(const std::string& text, const ErrorHandler& handler);

// Reads one UTF-8 sequence at `s` (before `end`) as nlohmann's lexer checks
// it (RFC 3629: no overlong form, no surrogate, nothing above U+10FFFF);
// where it ends, or nullptr. Inline: every character of a Chinese name
// comes through here.
[[gnu::always_inline]] inline const char* Utf8SequenceEnd(const char* s, const char* end) {
    const auto at = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(s[i]); };
    const auto tail = [&](std::ptrdiff_t i) { return (at(i) & 0xC0) == 0x80; };
    const unsigned lead = at(0);
    const std::ptrdiff_t left = end - s;
    if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED) {  // most of the BMP, CJK among it
        return left >= 3 && tail(1) && tail(2) ? s + 3 : nullptr;
    }
    if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && tail(1) ? s + 2 : nullptr;
    if (lead == 0xE0) return left >= 3 && at(1) >= 0xA0 && at(1) <= 0xBF && tail(2) ? s + 3 : nullptr;
    if (lead == 0xED) return left >= 3 && at(1) >= 0x80 && at(1) <= 0x9F && tail(2) ? s + 3 : nullptr;
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !tail(2) || !tail(3)) return nullptr;
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
        return at(1) >= low && at(1) <= high ? s + 4 : nullptr;
    }
    return nullptr;
}

}  // namespace lexer

// Parses `text` with `sax` as nlohmann::json::sax_parse(text, &sax) does
// (strict: nothing but blanks after the value); the same result: true when
// the whole text was read, false when a handler stopped it or it is no
// JSON, `sax.parse_error` having been called then with nlohmann's own error.
template <class Sax>
bool ParseJsonEvents(const std::string& text, Sax& sax);

namespace lexer {

template <class Sax>
class TLexer {
public:
    TLexer(const std::string& text, Sax& sax)
        : text_(text), p_(text.data()), end_(text.data() + text.size()), sax_(sax) {}

    bool Run();

private:
    // The value that starts with `token`, with everything in it; false when
    // the parse stops (`refused_` says whether for the text).
    bool Value(Token token);
    bool Refuse() {
        refused_ = true;
        return false;
    }
    // Inline: it runs once a token, and most tokens are a byte.
    [[gnu::always_inline]] inline Token Next();
    Token Literal(std::string_view word, Token token);
    [[gnu::noinline]] Token String();
    bool Escape(const char*& s);
    [[gnu::noinline]] Token Number();

    const std::string& text_;
    const char* p_;
    const char* end_;
    Sax& sax_;
    bool refused_ = false;
    std::string buffer_;  // the text of the last string or number
    int64_t integer_ = 0;
    uint64_t unsigned_ = 0;
    double float_ = 0;
    char decimalPoint_ = DecimalPoint();
    // The containers open, innermost last: 1 an array. Bytes, not bits: it
    // is read and written at every value.
    std::vector<uint8_t> open_;
};

template <class Sax>
bool TLexer<Sax>::Run() {
    // A byte-order mark is skipped; a part of one is an error.
    if (p_ != end_ && static_cast<unsigned char>(*p_) == 0xEF) {
        if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB ||
            static_cast<unsigned char>(p_[2]) != 0xBF)
            refused_ = true;
        else
            p_ += 3;
    }
    bool ok = !refused_ && Value(Next());
    if (ok && Next() != Token::EndOfInput) ok = Refuse();
    if (ok || !refused_) return ok;
    return ForwardParserError(text_, [this](std::size_t position, const std::string& last,
                                            const nlohmann::detail::exception& error) {
        return sax_.parse_error(position, last, error);
    });
}

// The parser's loop without recursion: a container pushes its kind and the
// loop reads its elements, as nlohmann's parser does, so nesting costs no
// stack.
template <class Sax>
bool TLexer<Sax>::Value(Token token) {
    for (;;) {
        switch (token) {
            case Token::BeginObject: {
                if (!sax_.start_object(std::size_t(-1))) return false;
                const Token first = Next();
                if (first == Token::EndObject) {
                    if (!sax_.end_object()) return false;
                    break;
                }
                if (first != Token::String) return Refuse();
                if (!sax_.key(buffer_)) return false;
                if (Next() != Token::NameSeparator) return Refuse();
                open_.push_back(0);
                token = Next();
                continue;
            }
            case Token::BeginArray: {
                if (!sax_.start_array(std::size_t(-1))) return false;
                const Token first = Next();
                if (first == Token::EndArray) {
                    if (!sax_.end_array()) return false;
                    break;
                }
                open_.push_back(1);
                token = first;
                continue;
            }
            case Token::String:
                if (!sax_.string(buffer_)) return false;
                break;
            case Token::Integer:
                if (!sax_.number_integer(integer_)) return false;
                break;
            case Token::Unsigned:
                if (!sax_.number_unsigned(unsigned_)) return false;
                break;
            case Token::Float:
                // Out of the double's range: the parser words it.
                if (!std::isfinite(float_)) return Refuse();
                if (!sax_.number_float(float_, buffer_)) return false;
                break;
            case Token::True:
                if (!sax_.boolean(true)) return false;
                break;
            case Token::False:
                if (!sax_.boolean(false)) return false;
                break;
            case Token::Null:
                if (!sax_.null()) return false;
                break;
            default: return Refuse();
        }
        // A value was read: what follows it in the containers open.
        for (;;) {
            if (open_.empty()) return true;
            const Token after = Next();
            if (open_.back()) {
                if (after == Token::ValueSeparator) {
                    token = Next();
                    break;
                }
                if (after != Token::EndArray) return Refuse();
                if (!sax_.end_array()) return false;
            } else {
                if (after == Token::ValueSeparator) {
                    if (Next() != Token::String) return Refuse();
                    if (!sax_.key(buffer_)) return false;
                    if (Next() != Token::NameSeparator) return Refuse();
                    token = Next();
                    break;
                }
                if (after != Token::EndObject) return Refuse();
                if (!sax_.end_object()) return false;
            }
            open_.pop_back();
        }
    }
}

template <class Sax>
Token TLexer<Sax>::Next() {
    while (p_ != end_ && kWhitespace[static_cast<unsigned char>(*p_)]) ++p_;
    if (p_ == end_) return Token::EndOfInput;
    switch (*p_) {
        case '{': ++p_; return Token::BeginObject;
        case '}': ++p_; return Token::EndObject;
        case '[': ++p_; return Token::BeginArray;
        case ']': ++p_; return Token::EndArray;
        case ':': ++p_; return Token::NameSeparator;
        case ',': ++p_; return Token::ValueSeparator;
        case '"': return String();
        case 't': return Literal("true", Token::True);
        case 'f': return Literal("false", Token::False);
        case 'n': return Literal("null", Token::Null);
        case '\0': return Token::EndOfInput;  // as nlohmann's lexer takes it
        default:
            if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return Number();
            return Token::Refused;
    }
}

template <class Sax>
Token TLexer<Sax>::Literal(std::string_view word, Token token) {
    if (std::size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
        return Token::Refused;
    p_ += word.size();
    return token;
}

template <class Sax>
Token TLexer<Sax>::String() {
    buffer_.clear();
    const char* s = p_ + 1;
    for (;;) {
        const char* run = s;
        s += PlainRun<true>(std::string_view(s, std::size_t(end_ - s)));
        buffer_.append(run, std::size_t(s - run));
        if (s == end_) return Token::Refused;
        switch (kStringClass[static_cast<unsigned char>(*s)]) {
            case 1: p_ = s + 1; return Token::String;
            case 2:
                if (!Escape(s)) return Token::Refused;
                break;
            case 3: return Token::Refused;
            default: {
                // A run of multi-byte characters, checked one by one.
                const char* from = s;
                while (s != end_ && static_cast<unsigned char>(*s) >= 0x80) {
                    s = Utf8SequenceEnd(s, end_);
                    if (!s) return Token::Refused;
                }
                buffer_.append(from, std::size_t(s - from));
            }
        }
    }
}

namespace detail {

inline int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits of a \u escape at `s` (after the 'u'), or -1.
inline int32_t Hex4(const char* s, const char* end) {
    if (end - s < 4) return -1;
    int32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = HexDigit(s[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

inline void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace detail

// The escape at `s` (its backslash); `s` is moved past it.
template <class Sax>
bool TLexer<Sax>::Escape(const char*& s) {
    if (end_ - s < 2) return false;
    const char c = s[1];
    s += 2;
    switch (c) {
        case '"': buffer_ += '"'; return true;
        case '\\': buffer_ += '\\'; return true;
        case '/': buffer_ += '/'; return true;
        case 'b': buffer_ += '\b'; return true;
        case 'f': buffer_ += '\f'; return true;
        case 'n': buffer_ += '\n'; return true;
        case 'r': buffer_ += '\r'; return true;
        case 't': buffer_ += '\t'; return true;
        case 'u': break;
        default: return false;
    }
    const int32_t first = detail::Hex4(s, end_);
    if (first < 0) return false;
    s += 4;
    uint32_t cp = uint32_t(first);
    if (first >= 0xDC00 && first <= 0xDFFF) return false;  // a low surrogate alone
    if (first >= 0xD800 && first <= 0xDBFF) {
        // A high surrogate: its low one must follow at once.
        if (end_ - s < 2 || s[0] != '\\' || s[1] != 'u') return false;
        const int32_t second = detail::Hex4(s + 2, end_);
        if (second < 0xDC00 || second > 0xDFFF) return false;
        s += 6;
        cp = 0x10000 + ((uint32_t(first) - 0xD800) << 10) + (uint32_t(second) - 0xDC00);
    }
    detail::AppendUtf8(buffer_, cp);
    return true;
}

// A number as the JSON grammar has it: '-'? (0 | [1-9][0-9]*) ('.' [0-9]+)?
// ([eE] [+-]? [0-9]+)?. What follows it is the next token's business.
template <class Sax>
Token TLexer<Sax>::Number() {
    const char* s = p_;
    const bool negative = *s == '-';
    if (negative) ++s;
    auto digit = [&](const char* at) { return at != end_ && *at >= '0' && *at <= '9'; };
    if (!digit(s)) return Token::Refused;
    const char* digits = s;
    if (*s == '0')
        ++s;
    else
        while (digit(s)) ++s;
    const char* digitsEnd = s;
    bool fractional = false;
    std::string_view fraction;
    if (s != end_ && *s == '.') {
        const char* from = ++s;
        if (!digit(s)) return Token::Refused;
        while (digit(s)) ++s;
        fractional = true;
        fraction = std::string_view(from, std::size_t(s - from));
    }
    bool exponent = false;
    if (s != end_ && (*s == 'e' || *s == 'E')) {
        ++s;
        if (s != end_ && (*s == '+' || *s == '-')) ++s;
        if (!digit(s)) return Token::Refused;
        while (digit(s)) ++s;
        fractional = true;
        exponent = true;
    }
    const char* start = p_;
    p_ = s;
    if (!fractional) {
        uint64_t v = 0;
        const auto [end, ec] = std::from_chars(digits, digitsEnd, v);
        if (ec == std::errc() && end == digitsEnd) {
            if (!negative) {
                unsigned_ = v;
                return Token::Unsigned;
            }
            if (v <= uint64_t(INT64_MAX) + 1) {
                integer_ = v == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(v);
                return Token::Integer;
            }
        }
        // Too wide: read as a double, as the parser does.
    }
    buffer_.assign(start, s);
    if (decimalPoint_ != '.')
        for (char& c : buffer_)
            if (c == '.') c = decimalPoint_;
    const std::string_view whole(digits, std::size_t(digitsEnd - digits));
    if (exponent || fraction.empty() || !ReadShortDecimal(whole, fraction, negative, float_))
        float_ = ReadFloat(buffer_);
    return Token::Float;
}

}  // namespace lexer

template <class Sax>
bool ParseJsonEvents(const std::string& text, Sax& sax) {
    return lexer::TLexer<Sax>(text, sax).Run();
}

}  // namespace vorn::dqe::modelfile
