// How the model-file readers word a problem. A message names the file, then
// the place in it (database, table, record, field), then the problem; every
// reader words a problem with these, so the one-pass and the two-pass read
// say the same thing about the same file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "platform/engine/DQEModelFile.h"
#include "platform/engine/DQEModelFileFormat.h"

namespace vorn::dqe::modelfile {

using json = nlohmann::json;

// How a message about `place` of the file begins, up to the problem itself;
// an empty place is the file as a whole.
std::string Where(const std::string& sourceName, const std::string& place);

// Raises EDQEFileError: `what` is wrong at `place`.
[[noreturn]] void Fail(const std::string& sourceName, const std::string& place,
                       const std::string& what);

// Where in the file something is, for a message: "databases[0]",
// "database \"DB\", table \"T\", field \"F\"". A reader hands a place down to
// every definition it reads, and a message needs one only when something is
// wrong, so a place is a chain of parts that becomes text only then. A place
// refers to its owner and its name, which must outlive it.
class TPlace {
public:
    TPlace() = default;  // the file as a whole
    TPlace(const std::string& text) : text_(&text) {}  // implicit: a place may be plain text
    // "<owner>, <kind> \"<name>\"", or without an owner "<kind> \"<name>\"".
    static TPlace Named(const TPlace* owner, const char* kind, const std::string& name) {
        TPlace p(owner, kind);
        p.text_ = &name;
        return p;
    }
    // "<owner>, <kind>[<index>]", or without an owner "<kind>[<index>]".
    static TPlace Indexed(const TPlace* owner, const char* kind, std::size_t index) {
        TPlace p(owner, kind);
        p.index_ = index;
        return p;
    }
    // "<owner>, <kind>".
    static TPlace Part(const TPlace& owner, const char* kind) { return TPlace(&owner, kind); }
    // "<owner>, records[<index>] (ID <the record's ID>)": the ID as the record has it then.
    static TPlace Record(const TPlace& owner, std::size_t index, IDQERecord& record) {
        TPlace p = Indexed(&owner, "records", index);
        p.record_ = &record;
        return p;
    }

    std::string str() const {
        if (!kind_) return text_ ? *text_ : std::string();
        std::string s = owner_ ? owner_->str() + ", " : std::string();
        s += kind_;
        if (text_) return s + " " + Quoted(*text_);
        if (index_ != kNoIndex) s += "[" + std::to_string(index_) + "]";
        if (record_) s += " (ID " + std::to_string(record_->ID()) + ")";
        return s;
    }

private:
    static constexpr std::size_t kNoIndex = std::size_t(-1);
    TPlace(const TPlace* owner, const char* kind) : owner_(owner), kind_(kind) {}

    const TPlace* owner_ = nullptr;
    const char* kind_ = nullptr;         // none: plain text
    const std::string* text_ = nullptr;  // the plain text, or the name
    std::size_t index_ = kNoIndex;
    IDQERecord* record_ = nullptr;
};

// Runs an engine call, reporting its refusal (EDQEError) at `place`.
template <class F>
void EngineCall(const std::string& sourceName, const std::string& place, F&& call) {
    AsFileError(std::forward<F>(call), [&] { return Where(sourceName, place); });
}

// UTF-8 to GBK into `gbk`, whose storage is reused; false for text with no
// GBK form, `reason` then saying why.
inline bool TryGbkInto(std::string_view utf8, std::string& gbk, std::string& reason) {
    try {
        text::Utf8ToGbkInto(utf8, gbk);
    } catch (const ETextConversionError& e) {
        reason = e.Message();
        return false;
    }
    return true;
}

// TryGbkInto as a value: nullopt where it gives false.
inline std::optional<std::string> TryGbk(std::string_view utf8, std::string& reason) {
    std::string gbk;
    if (!TryGbkInto(utf8, gbk, reason)) return std::nullopt;
    return gbk;
}

// A name or text of the file for a message only: characters without a GBK
// form become '?', so the message itself can always be made.
std::string MessageText(std::string_view utf8);

// The kind of a value as a message names it: "text", "an integer", ...
std::string KindOf(const json& v);

// Raises the EDQEFileError for a text the JSON parser stopped in: at
// `position` (its count of bytes read), with the parser's own words
// `parserText`. Says where (line, column, byte), and tells a truncated
// text, other text after the document and a number above the float range
// from other syntax errors.
[[noreturn]] void FailParse(const std::string& text, const std::string& sourceName,
                            std::size_t position, const std::string& parserText);

// Raises the EDQEFileError for a text that is no UTF-8 text at all: UTF-16
// or UTF-32 (by its byte-order mark or the zero bytes of its first
// characters), or one holding a NUL byte anywhere, said with its place.
void RefuseNonText(const std::string& text, const std::string& sourceName);

}  // namespace vorn::dqe::modelfile
