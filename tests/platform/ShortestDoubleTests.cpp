// The model file's numbers: the writer's text the same as std::to_chars,
// whichever way it was found; the reader's short decimals the same value as
// the library reads.
#include <gtest/gtest.h>

#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/engine/DQEModelFileLexer.h"
#include "platform/engine/DQEShortestDouble.h"

namespace vorn {
namespace {

std::string Ours(double d) {
    char buf[dqe::kShortestDoubleRoom];
    return std::string(buf, dqe::ShortestDouble(buf, d));
}

std::string Library(double d) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
}

// Each value and its negative.
void ExpectLibraryText(double d) {
    EXPECT_EQ(Ours(d), Library(d)) << "of " << Library(d);
    EXPECT_EQ(Ours(-d), Library(-d)) << "of " << Library(-d);
}

TEST(ShortestDoubleTest, WritesWhatTheLibraryWrites) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {18.5, "18.5"},         {15.0, "15"},        {0.35, "0.35"},       {0.1, "0.1"},
        {0.30000000000000004, "0.30000000000000004"}, {1286500.0, "1286500"},
        {100000.0, "1e+05"},    {1200000.0, "1200000"}, {1e15, "1e+15"},    {123456789012345.0, "123456789012345"},
        {0.09999, "0.09999"},   {0.0001, "1e-04"},   {0.00001, "1e-05"},  {1.0 / 3, "0.3333333333333333"},
        {3.28, "3.28"},         {12345.6789012, "12345.6789012"},          {0.0, "0"},
        {-0.0, "-0"},           {1e300, "1e+300"},    {5e-324, "5e-324"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ours(c.value), c.text);
        ExpectLibraryText(c.value);
    }
}

// Amounts of up to ten decimals at every magnitude the fast way takes and
// beyond it, integers with runs of zeros, and doubles of any bits.
TEST(ShortestDoubleTest, AgreesWithTheLibraryOnEveryKindOfValue) {
    std::mt19937_64 random(20261219);
    for (int decimals = 0; decimals <= 10; ++decimals)
        for (int i = 0; i < 20000; ++i) {
            const uint64_t digits = random() % 10000000000000000ull >> (random() % 50);
            ExpectLibraryText(double(digits) / std::pow(10.0, decimals));
        }
    for (double step : {1.0, 10.0, 1000.0, 1e7, 1e12})
        for (int i = 1; i < 2000; ++i) ExpectLibraryText(double(i) * step);
    for (int i = 0; i < 200000; ++i) {
        double d;
        const uint64_t bits = random();
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) ExpectLibraryText(d);
    }
    for (int i = 0; i < 200000; ++i) ExpectLibraryText(std::uniform_real_distribution<double>(0.0, 2e6)(random));
}

// What the short way reads from `text` ([-]digits.digits), if it reads it,
// is bit for bit what the library reads.
bool ReadsAsTheLibrary(const std::string& text) {
    const bool negative = text[0] == '-';
    const std::size_t point = text.find('.');
    const std::string_view whole(text.data() + negative, point - negative);
    const std::string_view fraction(text.data() + point + 1, text.size() - point - 1);
    double ours = 12345.0;
    if (!dqe::modelfile::lexer::ReadShortDecimal(whole, fraction, negative, ours)) return false;
    double library = 0;
    EXPECT_EQ(std::from_chars(text.data(), text.data() + text.size(), library).ec, std::errc()) << text;
    EXPECT_EQ(std::memcmp(&ours, &library, sizeof ours), 0) << text << ": " << Library(ours) << " against " << Library(library);
    return true;
}

TEST(ShortDecimalTest, ReadsWhatTheLibraryReadsOrLeavesItToTheLibrary) {
    // Taken where doubles are computed at their own precision; never beyond
    // 2^53 or 19 digits, or with more than 22 after the point.
    const bool exact = FLT_EVAL_METHOD == 0;
    struct Case {
        const char* text;
        bool taken;
    };
    const Case cases[] = {
        {"0.0", true}, {"-0.0", true}, {"1.5", true}, {"4988.2", true}, {"0.01", true}, {"-3400.25", true},
        {"0.1", true}, {"0.3", true}, {"900719925474099.2", true}, {"900719925474099.3", false},
        {"123456789.123456789", false}, {"0.1234567890123456789", false},
        {"0.000000000000000001", true}, {"0.0000000000000000001", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadsAsTheLibrary(c.text), c.taken && exact) << c.text;

    std::mt19937_64 random(20261220);
    int taken = 0;
    for (int i = 0; i < 200000; ++i) {
        const uint64_t digits = random() % 100000000000000000ull >> (random() % 57);
        std::string text = std::to_string(digits);
        const std::size_t decimals = random() % 20;
        if (text.size() <= decimals) text.insert(0, decimals + 1 - text.size(), '0');
        text.insert(text.size() - decimals, decimals ? "." : ".0");
        if (random() % 2) text.insert(0, "-");
        taken += ReadsAsTheLibrary(text);
    }
    if (exact) {
        EXPECT_GT(taken, 100000);
    }
}

}  // namespace
}  // namespace vorn
