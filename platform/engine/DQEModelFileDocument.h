// The document a model-file reader builds while the JSON parser reads the
// text: the file's shape (every key but the records), with each record slot
// (an element of a table's "records", a property table's "record") handed to
// the reader as it ends instead of being kept. Memory stays that of the
// shape and of one record at a time, whatever the number of records.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/Exceptions.h"
#include "platform/engine/DQEModelFileLexer.h"
#include "platform/engine/DQEModelFileMessages.h"

namespace vorn::dqe::modelfile {

// Where a record sits in the file.
struct RecordSlot {
    std::size_t database = 0;
    std::size_t table = 0;
    std::size_t record = 0;   // position in "records"
    bool propRecord = false;  // the "record" of a property table
};

// A JSON value that is freed without allocating. nlohmann's own destructor
// allocates a stack for the elements of any array or object, and a
// destructor that cannot allocate ends the program, most likely while a
// std::bad_alloc unwinds; the readers keep every document they make in one.
class Document {
public:
    Document() = default;
    explicit Document(json&& value) noexcept : value_(std::move(value)) {}
    Document(Document&& other) noexcept : value_(std::move(other.value_)) {}
    Document& operator=(Document&& other) noexcept {
        if (this != &other) {
            Free(value_);
            value_ = std::move(other.value_);
        }
        return *this;
    }
    ~Document() { Free(value_); }

    json& operator*() noexcept { return value_; }
    const json& operator*() const noexcept { return value_; }
    json* operator->() noexcept { return &value_; }
    // Frees the value; the document holds null.
    void Reset() noexcept { Free(value_); }

    // Frees `value`, at any depth, without allocating; it is null afterwards.
    static void Free(json& value) noexcept;

private:
    json value_;
};

// True for the text of a number whose digits before the exponent are not
// all zero: read as 0, it was below the float range.
bool WritesNonZero(std::string_view number);

// The SAX handler (nlohmann::json's interface) that builds the document of
// the file's shape. A duplicate key, or a number that is not zero but reads
// as 0, outside the records raises EDQEFileError at once with its path in
// the file; inside a record that is built it is a problem of that record
// (see OnRecordProblem). Text the parser refuses is left for FailParse.
class ModelSax {
public:
    // Which record slots are built into a document for onSlot.
    enum class Build { Nothing, Everything, PropertyRecords };

    // Called once per record slot as it ends, with its value's kind ("an
    // object", "an array", "text", ...) and its document, or nullptr when it
    // is not built.
    using SlotHandler =
        std::function<void(const RecordSlot& slot, const std::string& kind, json* value)>;
    using ProblemHandler = std::function<void(const EDQEFileError& problem)>;

    ModelSax(const std::string& sourceName, Build build, SlotHandler onSlot);
    ModelSax(const ModelSax&) = delete;
    ModelSax& operator=(const ModelSax&) = delete;

    json& root() { return *root_; }
    bool failed() const { return failed_; }
    std::size_t errorPosition() const { return errorPosition_; }
    const std::string& errorText() const { return errorText_; }

    // A problem inside a record being built goes to `handler` instead of
    // being raised; no record is built after it, and the rest of that one
    // is skipped.
    void OnRecordProblem(ProblemHandler handler) { onRecordProblem_ = std::move(handler); }
    // No record is built from now on; their slots still reach onSlot.
    void StopBuildingRecords();

    // For a reader that takes the records of "records" itself: the slot a
    // value starting now fills (nullopt elsewhere, and for a property
    // table's "record"); that a record was taken there; and the object or
    // array at `depth` of the values now open (0 the top level).
    std::optional<RecordSlot> RecordSlotHere() const;
    void RecordTaken() { ++frames_.back().count; }
    const json& Open(std::size_t depth) const { return *frames_.at(depth).value; }

    // An array or object open inside the value of a record's key, and the
    // key being read in it (objects).
    struct OpenValue {
        json* value;
        std::string key;
    };
    // Builds the rest of the record at `slot` (which must be where the text
    // now is), as if it had been built from its start: `record` holds its
    // fields so far, `key` is the key whose value is being read (empty
    // between keys), `open` the arrays and objects open in that value,
    // outermost first (pointers into `record`). Then the record goes to
    // onSlot, as built records do.
    void ResumeRecord(const RecordSlot& slot, Document record, std::string key,
                      const std::vector<OpenValue>& open);

    // The SAX interface of nlohmann::json. Values are made only when they are
    // kept: records that are not built cost no allocation.
    bool null() { return Primitive([] { return json(nullptr); }, "null"); }
    bool boolean(bool v) { return Primitive([v] { return json(v); }, "true/false"); }
    bool number_integer(json::number_integer_t v) {
        return Primitive([v] { return json(v); }, "an integer");
    }
    bool number_unsigned(json::number_unsigned_t v) {
        return Primitive([v] { return json(v); }, "an integer");
    }
    bool number_float(json::number_float_t v, const json::string_t& text);
    bool string(json::string_t& v) {
        return Primitive([&v] { return json(std::move(v)); }, "text");
    }
    bool binary(json::binary_t&) { return Primitive([] { return json(nullptr); }, "a value"); }
    bool start_object(std::size_t) { return Start(false); }
    bool start_array(std::size_t) { return Start(true); }
    bool end_object() { return End(); }
    bool end_array() { return End(); }
    bool key(json::string_t& k);
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& ex) {
        failed_ = true;
        errorPosition_ = position;
        errorText_ = ex.what();
        return false;
    }

private:
    struct Frame {
        json* value;
        bool isArray;
        std::string key;        // objects: the key of the value being read
        std::size_t count = 0;  // arrays: elements so far
    };

    // The slot a value starting now fills, if it is a record.
    std::optional<RecordSlot> SlotHere() const;
    // Where the value being read sits, and the innermost container read now.
    std::string ValuePath() const;
    std::string Path() const;
    // A problem inside the record being built: raised, or handed on.
    bool RecordProblem(const std::string& what);

    static json* Add(std::vector<Frame>& frames, json& top, json&& v);
    void BeginSlot(const RecordSlot& slot, const char* kind);
    void EndSlot();

    template <class Make>
    bool Primitive(Make make, const char* kind) {
        if (capturing_) {
            if (building_) Add(capture_, *captured_, make());
            return true;
        }
        if (auto slot = SlotHere()) {
            BeginSlot(*slot, kind);
            if (building_) *captured_ = make();
            EndSlot();
            return true;
        }
        Add(frames_, *root_, make());
        return true;
    }

    bool Start(bool isArray);
    bool End();

    const std::string& source_;
    Build build_;
    SlotHandler onSlot_;
    ProblemHandler onRecordProblem_;
    Document root_;
    std::vector<Frame> frames_;
    // The record slot being read: its place, whether it is built, and the
    // containers open in it.
    bool capturing_ = false;
    bool building_ = false;
    std::size_t captureDepth_ = 0;
    std::vector<Frame> capture_;
    Document captured_;
    RecordSlot slot_;
    const char* slotKind_ = "";
    bool failed_ = false;
    std::size_t errorPosition_ = 0;
    std::string errorText_;
};

// Parses `text` with `sax`, whose document `sax` or a handler in front of
// it builds (`document` records the parser's failure). Raises EDQEFileError
// for a text of blanks only and for text that is not JSON.
template <class Sax>
void ParseJson(const std::string& text, const std::string& sourceName, Sax& sax,
               const ModelSax& document) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        Fail(sourceName, {}, "the file is empty");
    const bool ok = ParseJsonEvents(text, sax);
    if (ok && !document.failed()) return;
    FailParse(text, sourceName, document.errorPosition(), document.errorText());
}

}  // namespace vorn::dqe::modelfile
