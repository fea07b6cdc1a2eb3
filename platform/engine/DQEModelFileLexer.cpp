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

bool ForwardParserError(const std::string& text, const ErrorHandler& handler) {
    TErrorFinder finder(handler);
    nlohmann::json::sax_parse(text, &finder);
    if (!finder.found())
        throw std::logic_error("the model-file lexer refused a text that the JSON parser reads");
    return finder.answer();
}

}  // namespace vorn::dqe::modelfile::lexer
