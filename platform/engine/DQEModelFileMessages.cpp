#include "platform/engine/DQEModelFileMessages.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

namespace vorn::dqe::modelfile {

namespace {

// Line and column (from 1, in characters) of the byte at `index`.
std::pair<std::size_t, std::size_t> LineColumn(const std::string& text, std::size_t index) {
    std::size_t line = 1, column = 1;
    const std::size_t end = std::min(index, text.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return {line, column};
}

// " at line L, column C (byte B)" for the byte at `index` (B counts from 1).
std::string At(const std::string& text, std::size_t index) {
    const auto [line, column] = LineColumn(text, index);
    return " at line " + std::to_string(line) + ", column " + std::to_string(column) + " (byte " +
           std::to_string(index + 1) + ")";
}

// Where the first JSON value of the text ends: strings and nesting are
// followed, nothing else is checked (the parser has done that).
std::size_t EndOfDocument(const std::string& text) {
    std::size_t i = text.find_first_not_of(" \t\r\n");
    int depth = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            if (depth == 0) return i + 1;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return i + 1;
        } else if (depth == 0 && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            return i;
        }
    }
    return text.size();
}

}  // namespace

std::string Where(const std::string& sourceName, const std::string& place) {
    std::string message = Prefix(sourceName);
    if (!place.empty()) message += ": " + place;
    return message + ": ";
}

void Fail(const std::string& sourceName, const std::string& place, const std::string& what) {
    throw EDQEFileError(Where(sourceName, place) + what);
}

std::string MessageText(std::string_view utf8) {
    std::string reason;
    if (auto gbk = TryGbk(utf8, reason)) return *gbk;
    std::string out;
    for (unsigned char c : utf8) {
        if (c < 0x80)
            out += char(c);
        else if ((c & 0xC0) != 0x80)
            out += '?';
    }
    return out;
}

std::string KindOf(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::object: return "an object";
        case json::value_t::array: return "an array";
        case json::value_t::string: return "text";
        case json::value_t::boolean: return "true/false";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "an integer";
        case json::value_t::number_float: return "a fractional number";
        default: return "a value";
    }
}

void FailParse(const std::string& text, const std::string& sourceName, std::size_t position,
               const std::string& parserText) {
    // The parser's text reads "[json.exception.parse_error.101] parse error
    // at line 3, column 7: syntax error while parsing ..."; keep what follows
    // the line and column, which we state ourselves.
    std::string detail = parserText;
    auto colon = detail.find(": ", detail.find("column"));
    if (colon != std::string::npos) detail = detail.substr(colon + 2);
    // ("unexpected end of input" is the truncated text below.)
    const std::size_t after = parserText.find("; expected end of input") == std::string::npos
                                  ? std::string::npos
                                  : text.find_first_not_of(" \t\r\n", EndOfDocument(text));
    if (after != std::string::npos) {
        const std::string_view rest = std::string_view(text).substr(after, 40);
        Fail(sourceName, {}, "other text after the end of the document" + At(text, after) + ": " +
                                 Quoted(MessageText(rest) + (after + 40 < text.size() ? "..." : "")));
    }
    const std::size_t index = position == 0 ? 0 : position - 1;
    const auto overflow = parserText.find("number overflow parsing '");
    if (overflow != std::string::npos) {
        const std::size_t from = overflow + 25;
        const std::string number = parserText.substr(from, parserText.find('\'', from) - from);
        // The parser stops at the number's end; the place is its start.
        const std::size_t start = text.rfind(number, index);
        Fail(sourceName, {}, "the number " + MessageText(number) +
                                 At(text, start == std::string::npos ? index : start) +
                                 " is out of the float range");
    }
    const bool truncated = position >= text.size();
    std::string what = truncated ? "the text ends too early (truncated?)" : "not valid JSON";
    Fail(sourceName, {}, what + At(text, index) + ": " + MessageText(detail));
}

namespace {

// A byte-order mark of UTF-16 or UTF-32, or the zero bytes that ASCII
// characters have in them.
bool LooksWide(std::string_view text) {
    const auto b = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0x100u; };
    if ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0xFE && b(1) == 0xFF)) return true;
    if (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF) return true;
    return text.size() >= 2 && ((b(0) != 0 && b(1) == 0) || (b(0) == 0 && b(1) != 0));
}

}  // namespace

void RefuseNonText(const std::string& text, const std::string& sourceName) {
    if (LooksWide(text)) Fail(sourceName, {}, "UTF-16 (or UTF-32) text; model files are UTF-8");
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos)
        Fail(sourceName, {}, "a NUL byte" + At(text, nul) + "; a model file is text and holds none");
}

}  // namespace vorn::dqe::modelfile
