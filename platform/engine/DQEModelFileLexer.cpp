/*
 * Holds the parts of the lexer that do not depend on the SAX handler's type, for the TLexer
 * template to call. String() sorts the byte that ends a plain run by kStringClass, and Next()
 * skips blanks by kWhitespace. Number() tries ReadShortDecimal first and falls back on ReadFloat,
 * whose text must carry the point DecimalPoint reports. Once a text is refused, Run() has
 * ForwardParserError read it again from its start.
 */
#include "platform/engine/DQEModelFileLexer.h"

#include <array>
#include <cfloat>
#include <clocale>
#include <cstdint>
#include <iterator>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace vorn::dqe::modelfile::lexer {

namespace {

// Class 0 must stay exactly the bytes PlainRun<true> runs over: String() would take a plain byte
// it stopped at for a UTF-8 lead, append nothing and loop for ever.
constexpr std::array<uint8_t, 256> StringClasses() {
    std::array<uint8_t, 256> classes{};
    for (int c = 0; c < 0x20; ++c) classes[size_t(c)] = 3;
    classes['"'] = 1;
    classes['\\'] = 2;
    for (int c = 0x80; c < 0x100; ++c) classes[size_t(c)] = 4;
    return classes;
}

constexpr std::array<uint8_t, 256> WhitespaceBytes() {
    std::array<uint8_t, 256> whitespace{};
    for (char c : {' ', '\t', '\n', '\r'}) whitespace[static_cast<unsigned char>(c)] = 1;
    return whitespace;
}

// nlohmann's parser driven for its error only: every event is taken.
class TErrorFinder {
public:
    explicit TErrorFinder(const ErrorHandler& handler) : handler_(handler) {}

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(nlohmann::json::number_integer_t) { return true; }
    bool number_unsigned(nlohmann::json::number_unsigned_t) { return true; }
    bool number_float(nlohmann::json::number_float_t, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(nlohmann::json::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    bool key(std::string&) { return true; }
    bool parse_error(std::size_t position, const std::string& last,
                     const nlohmann::detail::exception& error) {
        found_ = true;
        answer_ = handler_(position, last, error);
        return false;
    }

    bool found() const { return found_; }
    bool answer() const { return answer_; }

private:
    const ErrorHandler& handler_;
    bool found_ = false;
    bool answer_ = false;
};

}  // namespace

const std::array<uint8_t, 256> kStringClass = StringClasses();

const std::array<uint8_t, 256> kWhitespace = WhitespaceBytes();

// Only the first byte of the locale's point is taken. TLexer asks once, when constructed, while
// strtod follows the locale at each call, so the locale must not change during a parse.
char DecimalPoint() {
    const std::lconv* conventions = std::localeconv();
    return conventions == nullptr || conventions->decimal_point == nullptr
               ? '.'
               : *conventions->decimal_point;
}

double ReadFloat(const std::string& number) {
    // from_chars rounds correctly, as strtod does, and is much faster; it
    // leaves a value out of range to strtod, whose 0 or infinity the readers
    // expect there, and so does a decimal point that is not '.'.
    double value = 0;
    const char* begin = number.data();
    const char* end = begin + number.size();
    const auto [stop, ec] = std::from_chars(begin, end, value);
    // With a comma as the point, "1,5" stops from_chars at the comma without an error, so the end
    // is checked too.
    if (ec == std::errc() && stop == end) return value;
    return std::strtod(begin, nullptr);
}

bool ReadShortDecimal(std::string_view whole, std::string_view fraction, bool negative, double& value) {
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr std::size_t kMostDigits = 19;  // any 19 digits fit 64 bits
    constexpr uint64_t kMostExact = uint64_t(1) << 53;
    if (whole.size() + fraction.size() > kMostDigits || fraction.size() >= std::size(kPowersOfTen))
        return false;
    // Cannot wrap, with 19 digits at most; leading zeros count among them.
    uint64_t digits = 0;
    for (char c : whole) digits = digits * 10 + uint64_t(c - '0');
    for (char c : fraction) digits = digits * 10 + uint64_t(c - '0');
    if (digits > kMostExact) return false;
    // 12.34 gives digits 1234 and two decimals: 1234 / 100. The sign goes on last, so -0.0 keeps
    // it.
    const double magnitude = double(digits) / kPowersOfTen[fraction.size()];
    value = negative ? -magnitude : magnitude;
    return true;
#else
    (void)whole, (void)fraction, (void)negative, (void)value;
    return false;
#endif
}

bool ForwardParserError(const std::string& text, const ErrorHandler& handler) {
    TErrorFinder finder(handler);
    nlohmann::json::sax_parse(text, &finder);
    // Every other event returns true, so only an error of the parser's own ends the read early.
    if (!finder.found())
        throw std::logic_error("the model-file lexer refused a text that the JSON parser reads");
    return finder.answer();
}

}  // namespace vorn::dqe::modelfile::lexer
