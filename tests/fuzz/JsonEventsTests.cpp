// The model-file lexer against nlohmann's parser on the edges of JSON: the
// same events, in the same order, the same stop where the handler refuses
// one, and the same error in nlohmann's words where the text is no JSON.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/FuzzTargets.h"

namespace {

using vorn::fuzz::JsonEventsOf;
using namespace std::string_literals;

const std::string kTexts[] = {
    // Read whole.
    R"({"a": [1, -2, 3.5, true, false, null, {}, [], "x"]})",
    "\xEF\xBB\xBF [\"bom\"]",
    " \t\r\n{\"k\":\"\xE5\x90\x8D\xE7\xA7\xB0\"} \n",
    R"(["\"\\\/\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00", "\u0000"])",
    "[0, -0, 0.0, 1e5, 1E-5, 2.5e+3, -1.25e-2]",
    "[9223372036854775807, 18446744073709551615, 18446744073709551616]",
    "[-9223372036854775808, -9223372036854775809, 1e-400, 4.9e-324]",
    "[\"\xF0\x9F\x98\x80\", \"\xF4\x8F\xBF\xBF\", \"\xEF\xBF\xBF\"]",
    "{}\0 after a NUL"s,
    // Refused, with nlohmann's words.
    "", "   ", "{", "[1,", "[1 2]", "[1,]", "{\"a\" 1}", "{\"a\":1,}", "{1:2}", "{} x",
    "tru", "nul", "[falsy]", "[01]", "[-]", "[1.]", "[.5]", "[1e]", "[1e+]", "[+1]",
    "[1e400]", "[-1e400]", "\"abc", "\"a\tb\"", "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"",
    "\"\\ud800\"", "\"\\ud800\\u0041\"", "\"\\udc00\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"",
    "\"\xF4\x90\x80\x80\"", "\"\xE5\x90\"", "\"\x80\"", "\xEF\xBB", "\xEF\xBB\xBE{}",
    "[\"a\"\0]"s,
};

TEST(JsonEventsTest, TheLexerGivesTheParsersEventsStopsAndErrors) {
    for (const std::string& text : kTexts) {
        SCOPED_TRACE(text);
        for (size_t stopAt : {size_t(-1), size_t(0), size_t(1), size_t(3), size_t(7)})
            EXPECT_EQ(JsonEventsOf(text, true, stopAt), JsonEventsOf(text, false, stopAt))
                << "stop at " << stopAt;
    }
}

}  // namespace
