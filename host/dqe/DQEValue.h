// A small value type over null, integer, float, Boolean and GBK text: what a
// field holds, what Locate compares, what an expression computes.
//
// Implemented here (host/dqe/DQEValue.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "host/core/RuntimeApi.h"

namespace vorn {

class VORN_API TDQEVariant {
public:
    enum class Kind : uint8_t { Null, Integer, Float, Boolean, Text };

    TDQEVariant() = default;
    TDQEVariant(int32_t v) : v_(v) {}
    TDQEVariant(double v) : v_(v) {}
    TDQEVariant(bool v) : v_(v) {}
    TDQEVariant(std::string v) : v_(std::move(v)) {}
    TDQEVariant(const char* v) : v_(std::string(v)) {}

    Kind GetKind() const { return static_cast<Kind>(v_.index()); }
    bool IsNull() const { return v_.index() == 0; }

    // Conversions, raising EConvertError where a value has no such form:
    // null gives 0, 0.0, False and "" respectively; text is parsed (decimal
    // numbers, "True"/"False" without regard to case, "1"/"0"); a float becomes
    // an integer by rounding half away from zero; a float is written with up to
    // 15 significant digits and no trailing zeros ("1234.5", "100").
    int32_t AsInteger() const;
    double AsFloat() const;
    bool AsBoolean() const;
    std::string AsString() const;

    // Exact equality: same kind and value, except that an integer and a float
    // of the same numeric value are equal. Text compares byte for byte.
    bool operator==(const TDQEVariant& other) const;

    // Ordering used by Sort and ORDER BY: null first, then numbers (integer,
    // float, Boolean as 0/1) by value, then text by bytes.
    static int Compare(const TDQEVariant& a, const TDQEVariant& b);

private:
    std::variant<std::monostate, int32_t, double, bool, std::string> v_;
};

using TDQEVariantArray = std::vector<TDQEVariant>;

// Float formatting as the system shows numbers (see AsString above).
VORN_API std::string FloatToStr(double v);

}  // namespace vorn
