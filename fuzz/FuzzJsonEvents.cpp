/*
 * Feeds one JSON text to two SAX parsers, the model-file lexer and nlohmann's, and compares all
 * they report. JsonEvents splits the input into the number of a refused event and a text.
 * JsonEventsOf gives the chosen parser a new TTranscript, whose handler methods append to one
 * string, and the two strings must come out equal.
 */
#include <cmath>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"
#include "platform/engine/DQEModelFileLexer.h"

namespace vorn::fuzz {

namespace {

using json = nlohmann::json;

// Writes each event down as a line; the event numbered `stopAt` (from 0) is
// refused, as a reader refuses a value it cannot take.
class TTranscript {
public:
    explicit TTranscript(size_t stopAt) : stopAt_(stopAt) {}

    bool null() { return Event("null"); }
    bool boolean(bool v) { return Event(v ? "true" : "false"); }
    bool number_integer(json::number_integer_t v) { return Event("integer " + std::to_string(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return Event("unsigned " + std::to_string(v)); }
    // The bits go in beside the source text, so values that print alike or compare equal, such as
    // 0.0 and -0.0, still give different lines.
    bool number_float(json::number_float_t v, const std::string& text) {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        return Event("float " + std::to_string(bits) + " " + text);
    }
    bool string(std::string& v) { return Event("string " + v); }
    bool binary(json::binary_t&) { return Event("binary"); }
    bool start_object(std::size_t n) { return Event("{ " + std::to_string(n)); }
    bool end_object() { return Event("}"); }
    bool start_array(std::size_t n) { return Event("[ " + std::to_string(n)); }
    bool end_array() { return Event("]"); }
    bool key(std::string& k) { return Event("key " + k); }
    // Errors bypass Event: they are written down but take no number, so they never shift the event
    // that stopAt_ picks.
    bool parse_error(std::size_t position, const std::string& last,
                     const nlohmann::detail::exception& ex) {
        text_ += "error " + std::to_string(position) + " " + last + " " + ex.what() + "\n";
        return false;
    }

    const std::string& text() const { return text_; }

private:
    bool Event(const std::string& line) {
        text_ += line + "\n";
        // The line is written before the answer, so the refused event is itself in the transcript.
        // With stopAt_ 2, events 0 and 1 return true and the third returns false.
        return count_++ != stopAt_;
    }

    size_t stopAt_;
    size_t count_ = 0;
    std::string text_;
};

}  // namespace

std::string JsonEventsOf(const std::string& text, bool ours, size_t stopAt) {
    TTranscript transcript(stopAt);
    const bool read = ours ? dqe::modelfile::ParseJsonEvents(text, transcript)
                           : json::sax_parse(text, &transcript);
    // The last word matters when the final event is the refused one: a parser that ignored the
    // refusal would otherwise leave the same lines.
    return transcript.text() + (read ? "read" : "stopped");
}

int JsonEvents(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte says which event is refused (255: none).
    const size_t stopAt = data[0] == 255 ? size_t(-1) : data[0];
    const std::string text = Text(data + 1, size - 1);
    Require(JsonEventsOf(text, true, stopAt) == JsonEventsOf(text, false, stopAt),
            "the lexer gives nlohmann's events, stops and errors");
    return 0;
}

}  // namespace vorn::fuzz
