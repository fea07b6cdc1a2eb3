/*
 * Checks how numbers are written as text and how a variant holding null, an integer, a float, a
 * boolean or text converts, compares and sorts. Conversions either give a value or raise
 * EConvertError; null and empty text are lenient cases that yield zero. Equality and ordering are
 * separate rules: equality keeps booleans apart from numbers, while ordering places false with 0
 * and true with 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/core/Exceptions.h"
#include "host/dqe/DQEValue.h"

using namespace vorn;

namespace {

using Kind = TDQEVariant::Kind;

TEST(FloatToStrTest, WritesNumbersAsTheSystemShowsThem) {
    struct Case {
        double value;
        const char* text;
    };
    // At most 15 significant digits are written, so 0.1 + 0.2 loses its rounding error and shows
    // as 0.3. Plain notation covers 123456789012345 and 0.0001; 1e15 and 0.00001 switch to an
    // exponent, written without a plus sign or leading zeros.
    const Case cases[] = {
        {1234.5, "1234.5"},
        {100, "100"},
        {0.1, "0.1"},
        {-2.25, "-2.25"},
        {0, "0"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1e20, "1E20"},
        {-1.5e300, "-1.5E300"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {2.5e-7, "2.5E-7"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {std::nan(""), "NAN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FloatToStr(c.value), c.text);
    }
}

TEST(VariantTest, ConversionsOfEachKind) {
    // A null variant converts to the zero value of each type and does not raise.
    TDQEVariant null;
    EXPECT_EQ(null.GetKind(), Kind::Null);
    EXPECT_EQ(null.AsInteger(), 0);
    EXPECT_EQ(null.AsFloat(), 0.0);
    EXPECT_FALSE(null.AsBoolean());
    EXPECT_EQ(null.AsString(), "");

    EXPECT_EQ(TDQEVariant(int32_t(-7)).AsString(), "-7");
    EXPECT_EQ(TDQEVariant(int32_t(-7)).AsFloat(), -7.0);
    // A number counts as true if it is not zero, negative ones included.
    EXPECT_TRUE(TDQEVariant(int32_t(-7)).AsBoolean());
    EXPECT_EQ(TDQEVariant(1234.5).AsString(), "1234.5");
    EXPECT_EQ(TDQEVariant(true).AsString(), "True");
    EXPECT_EQ(TDQEVariant(false).AsInteger(), 0);
    EXPECT_EQ(TDQEVariant("abc").GetKind(), Kind::Text);
    EXPECT_EQ(TDQEVariant(std::string("x")).AsString(), "x");
}

TEST(VariantTest, FloatToIntegerRoundsHalfAwayFromZero) {
    struct Case {
        double value;
        int32_t expected;
    };
    const Case cases[] = {{2.5, 3}, {-2.5, -3}, {2.4999, 2}, {0.5, 1}, {-0.4, 0}, {2147483647.0, 2147483647}};
    for (const auto& c : cases) EXPECT_EQ(TDQEVariant(c.value).AsInteger(), c.expected) << c.value;
    // The limit applies to the rounded value: 2147483647.5 would round up to 2147483648, one more
    // than an int32_t can hold. NaN has no integer value and raises as well.
    EXPECT_THROW(TDQEVariant(2147483647.5).AsInteger(), EConvertError);
    EXPECT_THROW(TDQEVariant(-1e12).AsInteger(), EConvertError);
    EXPECT_THROW(TDQEVariant(std::nan("")).AsInteger(), EConvertError);
}

TEST(VariantTest, TextIsParsedOrRejected) {
    EXPECT_EQ(TDQEVariant(" 42 ").AsInteger(), 42);
    EXPECT_EQ(TDQEVariant("-2147483648").AsInteger(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(TDQEVariant("").AsInteger(), 0);
    EXPECT_DOUBLE_EQ(TDQEVariant("1234.5").AsFloat(), 1234.5);
    EXPECT_DOUBLE_EQ(TDQEVariant("1e3").AsFloat(), 1000.0);
    EXPECT_TRUE(TDQEVariant("tRuE").AsBoolean());
    EXPECT_TRUE(TDQEVariant("1").AsBoolean());
    EXPECT_FALSE(TDQEVariant("FALSE").AsBoolean());
    EXPECT_FALSE(TDQEVariant("0").AsBoolean());

    // Text must be an integer in full: "1.5" is rejected, although the float 1.5 would be rounded.
    // "2147483648" is one past the largest value.
    for (const char* bad : {"12a", "2147483648", "1.5", "abc"})
        EXPECT_THROW(TDQEVariant(bad).AsInteger(), EConvertError) << bad;
    // The decimal separator is a point. "inf" and "nan" are not read back, although FloatToStr
    // writes such names, and a value too large for a double raises instead of becoming infinity.
    for (const char* bad : {"1,5", "abc", "inf", "nan", "1e999"})
        EXPECT_THROW(TDQEVariant(bad).AsFloat(), EConvertError) << bad;
    // Text is stricter than numbers here: "2" is rejected, whereas the integer -7 converts to
    // true.
    for (const char* bad : {"yes", "2", "Truee"})
        EXPECT_THROW(TDQEVariant(bad).AsBoolean(), EConvertError) << bad;
    try {
        TDQEVariant("12a").AsInteger();
    } catch (const EConvertError& e) {
        EXPECT_NE(e.Message().find("'12a'"), std::string::npos) << e.Message();
    }
}

TEST(VariantTest, EqualityOfNumbersAcrossKinds) {
    EXPECT_EQ(TDQEVariant(int32_t(3)), TDQEVariant(3.0));
    EXPECT_EQ(TDQEVariant(3.0), TDQEVariant(int32_t(3)));
    EXPECT_FALSE(TDQEVariant(int32_t(3)) == TDQEVariant(3.5));
    // Integers and floats are equal by value, but a boolean never equals the number 1 here,
    // although Compare puts the two in the same place.
    EXPECT_FALSE(TDQEVariant(int32_t(1)) == TDQEVariant(true));
    EXPECT_FALSE(TDQEVariant(int32_t(3)) == TDQEVariant("3"));
    EXPECT_FALSE(TDQEVariant() == TDQEVariant(int32_t(0)));
    // Empty text and null stay distinct even though both convert to zero and to an empty string.
    EXPECT_FALSE(TDQEVariant("") == TDQEVariant());
    EXPECT_EQ(TDQEVariant(), TDQEVariant());
    EXPECT_EQ(TDQEVariant("ab"), TDQEVariant("ab"));
    EXPECT_FALSE(TDQEVariant("ab") == TDQEVariant("AB"));
}

TEST(VariantTest, CompareOrdersNullNumbersThenText) {
    // Ascending order; neighbours in the same group compare equal.
    const std::vector<std::vector<TDQEVariant>> groups = {
        {TDQEVariant()},
        {TDQEVariant(-1.5)},
        {TDQEVariant(false), TDQEVariant(int32_t(0)), TDQEVariant(0.0)},
        {TDQEVariant(true), TDQEVariant(int32_t(1))},
        {TDQEVariant(2.5)},
        {TDQEVariant(int32_t(10))},
        {TDQEVariant("")},
        {TDQEVariant("10")},
        {TDQEVariant("9")},
        {TDQEVariant("a")},
        // Text compares by unsigned bytes: GBK sorts after ASCII.
        {TDQEVariant("\xB1\xED")},
    };
    // Compares each pair in both orders and each value with itself, with the expected sign taken
    // from the group positions. Text is not read as a number, so "10" comes before "9", and all
    // numbers come before empty text. With signed bytes 0xB1 would be negative and sort before
    // ASCII.
    for (std::size_t i = 0; i < groups.size(); ++i) {
        for (std::size_t j = 0; j < groups.size(); ++j) {
            int expected = i < j ? -1 : (i > j ? 1 : 0);
            for (const auto& a : groups[i])
                for (const auto& b : groups[j])
                    EXPECT_EQ(TDQEVariant::Compare(a, b), expected)
                        << a.AsString() << " vs " << b.AsString();
        }
    }
}

}  // namespace
