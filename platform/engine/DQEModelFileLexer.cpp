#include "platform/engine/DQEModelFileLexer.h"

#include <array>
#include <clocale>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace vorn::dqe::modelfile::lexer {

namespace {

constexpr std::array<uint8_t, 256> StringClasses() {
    std::array<uint8_t, 256> classes{};
    for (int c = 0; c < 0x20; ++c) classes[size_t(c)] = 3;
    classes['"'] = 1;
    classes['\\'] = 2;
    for (int c = 0x80; c < 0x100; ++c) classes[size_t(c)] = 4;
    return classes;
}

// The byte at `s` lies in [low, high].
bool InRange(const char* s, const char* end, unsigned low, unsigned high) {
    if (s == end) return false;
    const unsigned c = static_cast<unsigned char>(*s);
    return c >= low && c <= high;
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
    if (ec == std::errc() && stop == end) return value;
    return std::strtod(begin, nullptr);
}

const char* Utf8SequenceEnd(const char* s, const char* end) {
    const unsigned lead = static_cast<unsigned char>(*s);
    // The bytes that must follow the lead: ranges of the first, then how
    // many of 0x80-0xBF after it.
    unsigned low = 0x80, high = 0xBF;
    int more = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 0;
    } else if (lead == 0xE0) {
        low = 0xA0;
        more = 1;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        more = 1;
    } else if (lead == 0xED) {
        high = 0x9F;
        more = 1;
    } else if (lead == 0xF0) {
        low = 0x90;
        more = 2;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        more = 2;
    } else if (lead == 0xF4) {
        high = 0x8F;
        more = 2;
    } else {
        return nullptr;
    }
    ++s;
    if (!InRange(s, end, low, high)) return nullptr;
    ++s;
    for (int i = 0; i < more; ++i, ++s)
        if (!InRange(s, end, 0x80, 0xBF)) return nullptr;
    return s;
}

bool ForwardParserError(const std::string& text, const ErrorHandler& handler) {
    TErrorFinder finder(handler);
    nlohmann::json::sax_parse(text, &finder);
    if (!finder.found())
        throw std::logic_error("the model-file lexer refused a text that the JSON parser reads");
    return finder.answer();
}

}  // namespace vorn::dqe::modelfile::lexer
