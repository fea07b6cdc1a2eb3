/*
 * Converts a value that holds one of five kinds to integer, float, Boolean or text, and compares
 * two such values. Each conversion switches on the kind held. Text on its way to a number or
 * Boolean is trimmed first, so blank text reads like null, while error messages quote it
 * untrimmed. Equality and ordering follow different rules: Boolean true and integer 1 tie in
 * Compare but are not equal under ==.
 */
#include "host/dqe/DQEValue.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"

namespace vorn {

namespace {

// Strips only spaces and tabs; a trailing line break stays and makes the number parsers reject the
// text.
std::string Trimmed(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool ParseDouble(const std::string& text, double& out) {
    std::string t = Trimmed(text);
    if (t.empty()) return false;
    char* end = nullptr;
    // strtod sets errno only on failure, so a stale ERANGE from an earlier call would reject a
    // good number.
    errno = 0;
    out = std::strtod(t.c_str(), &end);
    // The end check refuses leftovers such as "12abc"; isfinite refuses "inf" and "nan", which
    // strtod itself accepts.
    return end && *end == '\0' && errno != ERANGE && std::isfinite(out);
}

int32_t RoundToInt32(double v, const char* what) {
    double r = std::round(v);  // half away from zero
    // The check follows the rounding: 2147483647.4 rounds down and fits, 2147483647.5 rounds up to
    // 2147483648 and raises. NaN passes both comparisons, hence isfinite; casting an out-of-range
    // double is undefined.
    if (!std::isfinite(r) || r < double(std::numeric_limits<int32_t>::min()) ||
        r > double(std::numeric_limits<int32_t>::max()))
        throw EConvertError(std::string(what) + " is out of the integer range");
    return static_cast<int32_t>(r);
}

}  // namespace

std::string FloatToStr(double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    // Also catches negative zero, which %g would print as "-0".
    if (v == 0) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    std::string s = buf;
    // %g writes an exponent as "e+20" or "e-05"; the text form of a float
    // writes it with a capital E, a sign only when negative and no leading
    // zeros ("1E20", "1E-5").
    auto e = s.find('e');
    if (e != std::string::npos) {
        std::string mant = s.substr(0, e);
        // atoi takes the sign and drops leading zeros: "1e-05" gives -5, and the result is "1E-5".
        int exp = std::atoi(s.c_str() + e + 1);
        return mant + "E" + (exp < 0 ? "-" : "") + std::to_string(std::abs(exp));
    }
    return s;
}

int32_t TDQEVariant::AsInteger() const {
    switch (GetKind()) {
        case Kind::Null: return 0;
        case Kind::Integer: return std::get<int32_t>(v_);
        case Kind::Float: return RoundToInt32(std::get<double>(v_), FloatToStr(std::get<double>(v_)).c_str());
        case Kind::Boolean: return std::get<bool>(v_) ? 1 : 0;
        case Kind::Text: {
            const std::string& s = std::get<std::string>(v_);
            std::string t = Trimmed(s);
            if (t.empty()) return 0;
            char* end = nullptr;
            errno = 0;
            // Text is not rounded: "2.5" stops at the point and raises, though the float 2.5
            // converts to 3.
            long long n = std::strtoll(t.c_str(), &end, 10);
            if (end && *end == '\0' && errno != ERANGE && n >= std::numeric_limits<int32_t>::min() &&
                n <= std::numeric_limits<int32_t>::max())
                return static_cast<int32_t>(n);
            throw EConvertError("'" + s + "' is not a valid integer value");
        }
    }
    return 0;
}

double TDQEVariant::AsFloat() const {
    switch (GetKind()) {
        case Kind::Null: return 0.0;
        case Kind::Integer: return std::get<int32_t>(v_);
        case Kind::Float: return std::get<double>(v_);
        case Kind::Boolean: return std::get<bool>(v_) ? 1.0 : 0.0;
        case Kind::Text: {
            const std::string& s = std::get<std::string>(v_);
            // Blank text must be handled first, because ParseDouble reports it as a failure and
            // that would raise.
            if (Trimmed(s).empty()) return 0.0;
            double d = 0;
            if (ParseDouble(s, d)) return d;
            throw EConvertError("'" + s + "' is not a valid floating point value");
        }
    }
    return 0.0;
}

bool TDQEVariant::AsBoolean() const {
    switch (GetKind()) {
        case Kind::Null: return false;
        case Kind::Integer: return std::get<int32_t>(v_) != 0;
        case Kind::Float: return std::get<double>(v_) != 0.0;
        case Kind::Boolean: return std::get<bool>(v_);
        case Kind::Text: {
            const std::string& s = std::get<std::string>(v_);
            std::string t = Trimmed(s);
            if (t.empty()) return false;
            // Stricter than the integer case: the integer 2 is true, but the text "2" raises.
            if (text::SameText(t, "True") || t == "1") return true;
            if (text::SameText(t, "False") || t == "0") return false;
            throw EConvertError("'" + s + "' is not a valid boolean value");
        }
    }
    return false;
}

std::string TDQEVariant::AsString() const {
    switch (GetKind()) {
        case Kind::Null: return {};
        case Kind::Integer: return std::to_string(std::get<int32_t>(v_));
        case Kind::Float: return FloatToStr(std::get<double>(v_));
        case Kind::Boolean: return std::get<bool>(v_) ? "True" : "False";
        case Kind::Text: return std::get<std::string>(v_);
    }
    return {};
}

namespace {
bool IsNumeric(TDQEVariant::Kind k) {
    return k == TDQEVariant::Kind::Integer || k == TDQEVariant::Kind::Float ||
           k == TDQEVariant::Kind::Boolean;
}
}  // namespace

bool TDQEVariant::operator==(const TDQEVariant& other) const {
    Kind a = GetKind(), b = other.GetKind();
    // Every int32_t is exact as a double, so the mixed comparison loses nothing.
    if ((a == Kind::Integer || a == Kind::Float) && (b == Kind::Integer || b == Kind::Float))
        return AsFloat() == other.AsFloat();
    return v_ == other.v_;
}

int TDQEVariant::Compare(const TDQEVariant& a, const TDQEVariant& b) {
    Kind ka = a.GetKind(), kb = b.GetKind();
    // Rank decides before value, and text is never parsed here: the integer 10 sorts before the
    // text "9".
    auto rank = [](Kind k) { return k == Kind::Null ? 0 : IsNumeric(k) ? 1 : 2; };
    int ra = rank(ka), rb = rank(kb);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra == 0) return 0;
    if (ra == 1) {
        double x = a.AsFloat(), y = b.AsFloat();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Bytes compare as unsigned, so GBK lead bytes sort after ASCII.
    int c = std::get<std::string>(a.v_).compare(std::get<std::string>(b.v_));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace vorn
