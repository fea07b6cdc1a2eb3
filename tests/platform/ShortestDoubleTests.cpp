// The model-file writer's numbers: the same text as std::to_chars, whichever
// way it was found.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace vorn
