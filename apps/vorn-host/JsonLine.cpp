/*
 * Serialises a JSON value by recursive descent, with each step appending to the one string the
 * caller passes in. AppendJson writes literals, brackets and whole numbers itself and sends string
 * values and object keys through AppendJsonString. That function copies unchanged stretches in
 * bulk and checks non-ASCII bytes with Utf8SequenceAt. Floats and malformed text fall back to
 * nlohmann's dump, so the hand-written branches must keep matching its output.
 */
#include "JsonLine.h"

#include <charconv>
#include <cstdint>

#include "platform/engine/DQEModelFileFormat.h"

namespace vorn::vornhost {

using nlohmann::json;

namespace {

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), 0 for none.
std::size_t Utf8SequenceAt(std::string_view s, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    const std::size_t left = s.size() - at;
    // Reads without a bounds check, so callers compare `left` first.
    auto trail = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return byte(at + i) >= lo && byte(at + i) <= hi;
    };
    if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && trail(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3) return 0;
        // The second byte carries the extra limits: E0 80 80 would be overlong, and ED A0 80 would
        // encode the surrogate U+D800.
        const unsigned char lo = lead == 0xE0 ? 0xA0 : 0x80, hi = lead == 0xED ? 0x9F : 0xBF;
        return trail(1, lo, hi) && trail(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4) return 0;
        // F0 needs at least 90 to avoid an overlong form; F4 90 80 80 would be U+110000, past the
        // last code point.
        const unsigned char lo = lead == 0xF0 ? 0x90 : 0x80, hi = lead == 0xF4 ? 0x8F : 0xBF;
        return trail(1, lo, hi) && trail(2) && trail(3) ? 4 : 0;
    }
    return 0;
}

template <class T>
void AppendInteger(std::string& out, T v) {
    // A 64-bit integer takes at most 20 characters, sign included, and to_chars adds no
    // terminator.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, end);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view utf8) {
    // Remembered so that the fallback can drop a partly written string, opening quote included.
    const std::size_t start = out.size();
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0;;) {
        i += dqe::modelfile::PlainRun<true>(utf8.substr(i));  // ASCII that stays as it is
        if (i == utf8.size()) break;
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x80) {
            const std::size_t n = Utf8SequenceAt(utf8, i);
            if (n == 0) {
                // Text that is no UTF-8 goes the dump's own way, which says how it replaces it.
                out.resize(start);
                out += json(std::string(utf8)).dump(-1, ' ', false, json::error_handler_t::replace);
                return;
            }
            // A valid sequence is only stepped over; it stays in the pending run and is copied
            // later with its neighbours.
            i += n;
            continue;
        }
        out.append(utf8.data() + run, i - run);
        dqe::modelfile::AppendEscapedByte(out, c);
        // The run restarts after the escaped byte. For a"é, `a` is copied at i = 1, the quote is
        // escaped, run becomes 2, and the final append copies the two bytes of é.
        run = ++i;
    }
    out.append(utf8.data() + run, utf8.size() - run);
    out += '"';
}

void AppendJson(std::string& out, const json& value) {
    switch (value.type()) {
        case json::value_t::null: out += "null"; return;
        case json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case json::value_t::number_integer: AppendInteger(out, value.get<json::number_integer_t>()); return;
        // Kept apart from the signed case because values above the int64_t maximum would turn
        // negative there.
        case json::value_t::number_unsigned: AppendInteger(out, value.get<json::number_unsigned_t>()); return;
        case json::value_t::string: AppendJsonString(out, value.get_ref<const json::string_t&>()); return;
        case json::value_t::array: {
            out += '[';
            bool first = true;
            for (const json& element : value.get_ref<const json::array_t&>()) {
                if (!first) out += ',';
                first = false;
                AppendJson(out, element);
            }
            out += ']';
            return;
        }
        case json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, element] : value.get_ref<const json::object_t&>()) {
                if (!first) out += ',';
                first = false;
                AppendJsonString(out, key);
                out += ':';
                AppendJson(out, element);
            }
            out += '}';
            return;
        }
        default:
            // Floats (their shortest form and notation are the dump's), binary, discarded.
            out += value.dump(-1, ' ', false, json::error_handler_t::replace);
            return;
    }
}

}  // namespace vorn::vornhost
