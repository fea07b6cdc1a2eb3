// A child's records as lines of JSON: byte for byte the text nlohmann's dump
// gives, whatever the value, so the parent reads back what was written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "apps/vorn-host/JsonLine.h"

using namespace vorn::vornhost;
using nlohmann::json;

namespace {

std::string Dumped(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string Appended(const json& v) {
    std::string out = "kept";
    AppendJson(out, v);
    EXPECT_EQ(out.rfind("kept", 0), 0u);  // what `out` held stays in front
    return out.substr(4);
}

TEST(JsonLine, WritesWhatTheDumpWrites) {
    const json cases[] = {
        nullptr, true, false, 0, -1, 42u, std::numeric_limits<int64_t>::min(),
        std::numeric_limits<uint64_t>::max(), 0.5, 2.0, -0.0, 1e-7, 1e300, 0.30000000000000004,
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        "", "plain", "quote \" and \\ slash /", "\b\t\n\f\r", std::string("nul \0 byte", 10), "\x01\x1f\x7f",
        "城南小学.NKB4", "\xF0\x9F\x98\x80 beyond the BMP",
        // No UTF-8: the dump's replacement character, each in its place.
        "\xC3", "a\xFF" "b", "\xED\xA0\x80 surrogate", "\xC0\xAF overlong", "\xE0\x80\xAF", "\xF4\x90\x80\x80",
        "\xE5\x9F", "\xE5\x9F" "x",
        json::array(), json::object(), {1, "two", {3.5, nullptr}},
        {{"kind", "event"}, {"args", {"a", "\xB3\xC7"}}, {"changed", {{"tag", 100}, {"title", "t"}}},
         {"key \"quoted\"", json::object()}},
    };
    for (const json& v : cases) EXPECT_EQ(Appended(v), Dumped(v)) << Dumped(v);
}

// Strings of random bytes, mostly text with a few odd bytes, and values nested at random.
TEST(JsonLine, RandomValuesReadTheSame) {
    std::mt19937 random(20261219);
    auto text = [&] {
        static const std::string kPieces[] = {"a", "Z", " ", "\"", "\\", "\n", "\x01", "\x7f", "\xE5\x9F\x8E",
                                              "\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF", "\xC3", "\xED\xA0\x80"};
        std::string s;
        const int n = int(random() % 12);
        for (int i = 0; i < n; ++i) s += kPieces[random() % std::size(kPieces)];
        return s;
    };
    std::function<json(int)> value = [&](int depth) -> json {
        switch (random() % (depth > 3 ? 5 : 7)) {
            case 0: return nullptr;
            case 1: return int64_t(random()) - int64_t(1u << 31);
            case 2: return std::ldexp(double(random()), int(random() % 40) - 20);
            case 3: return random() % 2 == 0;
            case 4: return text();
            case 5: {
                json a = json::array();
                for (int i = int(random() % 4); i > 0; --i) a.push_back(value(depth + 1));
                return a;
            }
            default: {
                json o = json::object();
                for (int i = int(random() % 4); i > 0; --i) o[text()] = value(depth + 1);
                return o;
            }
        }
    };
    for (int i = 0; i < 3000; ++i) {
        const json v = value(0);
        ASSERT_EQ(Appended(v), Dumped(v)) << Dumped(v);
    }
}

}  // namespace
