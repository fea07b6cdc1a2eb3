// Reading model files. A file as this program writes it is read in one pass:
// each table's records follow its shape, so the table is made when its first
// record starts, and each record goes straight into it as its values stream
// past (ModelAssembly puts the tables into their databases at the end). Any
// other file, and any file with a problem, is read again in two passes, which
// also word every message; the one-pass read only notices that it cannot go on.
//
// The two-pass read parses the text twice with a SAX handler. The first pass
// builds a small document of the schema only, diverting every record past it,
// so the whole model can be created before any record is read (a file may list
// its records before its fields, or a reference's table after the reference).
// The second pass hands each record, as a small document of its own, to the
// new model and drops it. Memory stays that of the text and the model, not of
// a document of a million records, either way. Formulas are set last, once
// every record of the model exists, because a formula may use variables of a
// table that comes later in the file.
#include "platform/engine/DQEModelFile.h"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "platform/engine/DQEEngine.h"
#include "platform/engine/DQEExpr.h"
#include "platform/engine/DQEModelFileFormat.h"
#include "platform/engine/DQERecordImpl.h"
#include "platform/engine/DQESchema.h"
#include "platform/engine/DQETableImpl.h"

namespace vorn::dqe {

namespace {

using json = nlohmann::json;
using namespace modelfile;

// ---------------------------------------------------------------------------
// Messages

// How a message about `place` of the file begins, up to the problem itself.
std::string Where(const std::string& sourceName, const std::string& place) {
    std::string message = Prefix(sourceName);
    if (!place.empty()) message += ": " + place;
    return message + ": ";
}

[[noreturn]] void Fail(const std::string& sourceName, const std::string& place,
                       const std::string& what) {
    throw EDQEFileError(Where(sourceName, place) + what);
}

// UTF-8 to GBK; on failure gives nullopt and the codec's reason.
std::optional<std::string> TryGbk(std::string_view utf8, std::string& reason) {
    if (IsAscii(utf8)) return std::string(utf8);
    try {
        return text::Utf8ToGbk(utf8);
    } catch (const ETextConversionError& e) {
        reason = e.Message();
        return std::nullopt;
    }
}

// A name from the file for a message only: characters without a GBK form
// become '?', so the message itself can always be made.
std::string MessageText(std::string_view utf8) {
    std::string reason;
    if (auto gbk = TryGbk(utf8, reason)) return *gbk;
    std::string out;
    for (unsigned char c : utf8) {
        if (c < 0x80)
            out += char(c);
        else if ((c & 0xC0) != 0x80)
            out += '?';
    }
    return out;
}

std::string KindOf(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::object: return "an object";
        case json::value_t::array: return "an array";
        case json::value_t::string: return "text";
        case json::value_t::boolean: return "true/false";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "an integer";
        case json::value_t::number_float: return "a fractional number";
        default: return "a value";
    }
}

// ---------------------------------------------------------------------------
// The SAX handler

// Where a record sits in the file.
struct RecordSlot {
    std::size_t database = 0;
    std::size_t table = 0;
    std::size_t record = 0;   // position in "records"
    bool propRecord = false;  // the "record" of a property table
};

// A duplicate key in an object; `path` is where, in the file's own terms.
struct DuplicateKey {
    std::string path;
    std::string key;
};

// A number that is not zero but reads as zero: below the float range.
struct NumberOutOfRange {
    std::string path;
    std::string number;
};

// True for the text of a number whose digits before the exponent are not
// all zero.
bool WritesNonZero(std::string_view number) {
    for (char c : number) {
        if (c == 'e' || c == 'E') return false;
        if (c >= '1' && c <= '9') return true;
    }
    return false;
}

class ModelSax {
public:
    // Called once per record slot with the record's value; `value` is nullptr
    // when records are skipped (the first pass), and `kind` names the value's
    // kind either way.
    using SlotHandler =
        std::function<void(const RecordSlot& slot, const std::string& kind, json* value)>;

    ModelSax(bool buildRecords, SlotHandler onSlot)
        : buildRecords_(buildRecords), onSlot_(std::move(onSlot)) {}

    json& root() { return root_; }
    bool failed() const { return failed_; }

    // For a reader that takes the records itself: the slot in "records" a
    // value starting now fills (nullopt elsewhere, and for a property
    // table's "record"); that a record was taken there; and the object or
    // array at `depth` of the values now open (0 the top level).
    std::optional<RecordSlot> RecordSlotHere() const {
        auto slot = capturing_ ? std::nullopt : SlotHere();
        if (slot && slot->propRecord) return std::nullopt;
        return slot;
    }
    void RecordTaken() { ++frames_.back().count; }
    const json& Open(std::size_t depth) const { return *frames_.at(depth).value; }
    std::size_t errorPosition() const { return errorPosition_; }
    const std::string& errorText() const { return errorText_; }

    // The SAX interface of nlohmann::json. Values are made only when they are
    // kept: records skipped in the first pass cost no allocation.
    bool null() { return Primitive([] { return json(nullptr); }, "null"); }
    bool boolean(bool v) { return Primitive([v] { return json(v); }, "true/false"); }
    bool number_integer(json::number_integer_t v) {
        return Primitive([v] { return json(v); }, "an integer");
    }
    bool number_unsigned(json::number_unsigned_t v) {
        return Primitive([v] { return json(v); }, "an integer");
    }
    bool number_float(json::number_float_t v, const json::string_t& text) {
        // The path is exact except inside records of the first pass, which
        // the second pass reads again.
        if (v == 0 && WritesNonZero(text) && (!capturing_ || buildRecords_))
            throw NumberOutOfRange{ValuePath(), text};
        return Primitive([v] { return json(v); }, "a fractional number");
    }
    bool string(json::string_t& v) {
        return Primitive([&v] { return json(std::move(v)); }, "text");
    }
    bool binary(json::binary_t&) { return Primitive([] { return json(nullptr); }, "a value"); }
    bool start_object(std::size_t) { return Start(false); }
    bool start_array(std::size_t) { return Start(true); }
    bool end_object() { return End(); }
    bool end_array() { return End(); }
    bool key(json::string_t& k) {
        std::vector<Frame>& frames = capturing_ ? capture_ : frames_;
        if (capturing_ && !buildRecords_) return true;
        Frame& f = frames.back();
        if (f.value->contains(k)) throw DuplicateKey{Path(), k};
        f.key = std::move(k);
        return true;
    }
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
    std::optional<RecordSlot> SlotHere() const {
        const std::size_t n = frames_.size();
        if (n != 5 && n != 6) return std::nullopt;
        const Frame* f = frames_.data();
        if (f[0].isArray || f[0].key != "databases" || !f[1].isArray || f[2].isArray ||
            f[2].key != "tables" || !f[3].isArray || f[4].isArray)
            return std::nullopt;
        RecordSlot slot;
        slot.database = f[1].count - 1;
        slot.table = f[3].count - 1;
        if (n == 5) {
            if (f[4].key != "record") return std::nullopt;
            slot.propRecord = true;
            return slot;
        }
        if (f[4].key != "records" || !f[5].isArray) return std::nullopt;
        slot.record = f[5].count;
        return slot;
    }

    // The path of the first `count` frames.
    static void AppendPath(std::string& path, const std::vector<Frame>& frames, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const Frame& f = frames[i];
            if (f.isArray) {
                if (f.count > 0) path += "[" + std::to_string(f.count - 1) + "]";
            } else if (i + 1 != frames.size()) {
                if (!path.empty()) path += '.';
                path += MessageText(f.key);
            }
        }
    }

    static void AppendPath(std::string& path, const std::vector<Frame>& frames) {
        AppendPath(path, frames, frames.size());
    }

    // Where the value being read sits: the path of its container and its key
    // or index there.
    std::string ValuePath() const {
        const std::vector<Frame>& frames = capturing_ ? capture_ : frames_;
        std::string path = frames.empty() ? std::string() : Path();
        if (frames.empty()) return path;
        if (path == "the top level") path.clear();
        const Frame& f = frames.back();
        if (f.isArray) return path + "[" + std::to_string(f.count) + "]";
        return path + (path.empty() ? "" : ".") + MessageText(f.key);
    }

    std::string Path() const {
        std::string path;
        // While a record is captured, the array or object that holds it has
        // not counted it yet: its place is added from the count or key itself.
        AppendPath(path, frames_, capturing_ ? frames_.size() - 1 : frames_.size());
        if (capturing_) {
            if (frames_.back().isArray) path += "[" + std::to_string(frames_.back().count) + "]";
            else path += "." + MessageText(frames_.back().key);
            AppendPath(path, capture_);
        }
        return path.empty() ? "the top level" : path;
    }

    // Adds v to the innermost container of `frames` (or makes it `top`).
    static json* Add(std::vector<Frame>& frames, json& top, json&& v) {
        if (frames.empty()) {
            top = std::move(v);
            return &top;
        }
        Frame& f = frames.back();
        if (f.isArray) {
            f.value->push_back(std::move(v));
            ++f.count;
            return &f.value->back();
        }
        json& slot = (*f.value)[f.key];
        slot = std::move(v);
        return &slot;
    }

    void BeginSlot(const RecordSlot& slot, const char* kind) {
        slot_ = slot;
        slotKind_ = kind;
    }

    void EndSlot() {
        Frame& parent = frames_.back();
        if (parent.isArray)
            ++parent.count;
        else
            (*parent.value)[parent.key] = nullptr;  // the key is there; its value went to the handler
        onSlot_(slot_, slotKind_, buildRecords_ ? &captured_ : nullptr);
        captured_ = json();
    }

    template <class Make>
    bool Primitive(Make make, const char* kind) {
        if (capturing_) {
            if (buildRecords_) Add(capture_, captured_, make());
            return true;
        }
        if (auto slot = SlotHere()) {
            BeginSlot(*slot, kind);
            if (buildRecords_) captured_ = make();
            EndSlot();
            return true;
        }
        Add(frames_, root_, make());
        return true;
    }

    bool Start(bool isArray) {
        auto fresh = [isArray] { return isArray ? json::array() : json::object(); };
        if (capturing_) {
            ++captureDepth_;
            if (buildRecords_) capture_.push_back({Add(capture_, captured_, fresh()), isArray, {}});
            return true;
        }
        if (auto slot = SlotHere()) {
            BeginSlot(*slot, isArray ? "an array" : "an object");
            capturing_ = true;
            captureDepth_ = 1;
            if (buildRecords_) {
                captured_ = fresh();
                capture_.push_back({&captured_, isArray, {}});
            }
            return true;
        }
        frames_.push_back({Add(frames_, root_, fresh()), isArray, {}});
        return true;
    }

    bool End() {
        if (capturing_) {
            if (buildRecords_) capture_.pop_back();
            if (--captureDepth_ == 0) {
                capturing_ = false;
                EndSlot();
            }
            return true;
        }
        frames_.pop_back();
        return true;
    }

    bool buildRecords_;
    SlotHandler onSlot_;
    json root_;
    std::vector<Frame> frames_;
    bool capturing_ = false;
    int captureDepth_ = 0;
    std::vector<Frame> capture_;
    json captured_;
    RecordSlot slot_;
    const char* slotKind_ = "";
    bool failed_ = false;
    std::size_t errorPosition_ = 0;
    std::string errorText_;
};

// The one-pass read stops with this at anything it does not take; the
// two-pass read then reads the file again and says what is wrong, if anything.
struct NotOnePass {};

// The SAX handler of the one-pass read: a record object in "records" goes to
// `sink` event by event (BeginRecord, then Field with each key followed by its
// value, then EndRecord); a field's array (a detail table's records) is
// gathered into a document first. Everything else goes to `skeleton`, which
// builds the document of the schema as in the two-pass read.
template <class Sink>
class StreamSax {
public:
    StreamSax(ModelSax& skeleton, Sink& sink) : skeleton_(skeleton), sink_(sink) {}

    bool null() {
        if (depth_ == 0) return skeleton_.null();
        if (depth_ == 1) return true;  // a missing value
        return Gather(json(nullptr));
    }
    bool boolean(bool v) {
        if (depth_ == 0) return skeleton_.boolean(v);
        if (depth_ == 1) {
            sink_.BooleanValue(v);
            return true;
        }
        return Gather(json(v));
    }
    bool number_integer(json::number_integer_t v) {
        if (depth_ == 0) return skeleton_.number_integer(v);
        if (depth_ == 1) {
            sink_.IntegerValue(v);
            return true;
        }
        return Gather(json(v));
    }
    bool number_unsigned(json::number_unsigned_t v) {
        if (depth_ == 0) return skeleton_.number_unsigned(v);
        if (depth_ == 1) {
            sink_.UnsignedValue(v);
            return true;
        }
        return Gather(json(v));
    }
    bool number_float(json::number_float_t v, const json::string_t& text) {
        if (depth_ == 0) return skeleton_.number_float(v, text);
        if (v == 0 && WritesNonZero(text)) throw NotOnePass{};  // below the float range
        if (depth_ == 1) {
            sink_.FloatValue(v);
            return true;
        }
        return Gather(json(v));
    }
    bool string(json::string_t& v) {
        if (depth_ == 0) return skeleton_.string(v);
        if (depth_ == 1) {
            sink_.TextValue(v);
            return true;
        }
        return Gather(json(std::move(v)));
    }
    bool binary(json::binary_t& v) {
        if (depth_ == 0) return skeleton_.binary(v);
        throw NotOnePass{};
    }
    bool start_object(std::size_t n) {
        if (depth_ == 0) {
            auto slot = skeleton_.RecordSlotHere();
            if (!slot) return skeleton_.start_object(n);
            depth_ = 1;
            sink_.BeginRecord(*slot);
            return true;
        }
        if (depth_ == 1) throw NotOnePass{};  // no field takes an object
        return Open(json::object());
    }
    bool start_array(std::size_t n) {
        if (depth_ == 0) return skeleton_.start_array(n);
        return Open(json::array());
    }
    bool end_object() {
        if (depth_ == 0) return skeleton_.end_object();
        if (depth_ > 1) return Close();
        depth_ = 0;
        sink_.EndRecord();
        skeleton_.RecordTaken();
        return true;
    }
    bool end_array() {
        if (depth_ == 0) return skeleton_.end_array();
        return Close();
    }
    bool key(json::string_t& k) {
        if (depth_ == 0) return skeleton_.key(k);
        if (depth_ == 1) {
            sink_.Field(k);
            return true;
        }
        Frame& f = open_.back();
        if (f.value->contains(k)) throw NotOnePass{};
        f.key = std::move(k);
        return true;
    }
    bool parse_error(std::size_t position, const std::string& last,
                     const nlohmann::detail::exception& ex) {
        return skeleton_.parse_error(position, last, ex);
    }

private:
    struct Frame {
        json* value;
        std::string key;  // objects: the key of the value being read
    };

    // Adds a value to the document being gathered; its place, to open it.
    json* Add(json&& v) {
        if (open_.empty()) {
            gathered_ = std::move(v);
            return &gathered_;
        }
        Frame& f = open_.back();
        if (f.value->is_array()) {
            f.value->push_back(std::move(v));
            return &f.value->back();
        }
        json& slot = (*f.value)[f.key];
        slot = std::move(v);
        return &slot;
    }
    bool Gather(json&& v) {
        Add(std::move(v));
        return true;
    }
    bool Open(json&& container) {
        ++depth_;
        open_.push_back({Add(std::move(container)), {}});
        return true;
    }
    bool Close() {
        --depth_;
        open_.pop_back();
        if (depth_ == 1) {
            sink_.GatheredValue(std::move(gathered_));
            gathered_ = json();
        }
        return true;
    }

    ModelSax& skeleton_;
    Sink& sink_;
    int depth_ = 0;  // 0 outside records, 1 in a record, more in a field's value
    std::vector<Frame> open_;
    json gathered_;
};

// ---------------------------------------------------------------------------
// Loading

// How the loader reads the records of one table shape (a table, or every
// detail table of one detail field).
struct TableShape {
    struct Field {
        std::string name;     // GBK
        std::string fileKey;  // UTF-8: the name as this program writes it
        int32_t kind = dtString;
        std::unique_ptr<TableShape> detail;
    };
    std::string keyField;  // GBK
    int32_t keyIndex = -1;
    std::vector<Field> fields;
    IPtr<IDQEFieldDefs> defs;
    // Keys of the file (UTF-8, exact) already resolved to a field position.
    std::unordered_map<std::string, int32_t> byKey;
};

// Built by the schema pass for each table of the file.
struct TableEntry {
    std::string place;  // database "DB", table "T"
    IPtr<IDQETable> table;
    TableShape shape;
    std::shared_ptr<const std::string> ownerPlace;  // `place`, shared by its records
};

// Marks the one record of a property table, which has no position in "records".
constexpr std::size_t kPropRecord = std::size_t(-1);

struct PendingFormula {
    IPtr<IDQERecord> record;
    const TableShape::Field* field;
    std::string text;  // GBK
    std::shared_ptr<const std::string> ownerPlace;
    std::size_t index;  // in "records", or kPropRecord
};

class Loader {
public:
    Loader(const std::string& text, const std::string& sourceName)
        : text_(text), source_(sourceName) {}

    // The model, read in one pass; nil when the text must be read in two.
    IPtr<IDQEModel> LoadInOnePass() {
        try {
            return OnePass();
        } catch (const NotOnePass&) {
        } catch (const DuplicateKey&) {
        } catch (const NumberOutOfRange&) {
        } catch (const Exception&) {
        } catch (const json::exception&) {
        }
        return nullptr;
    }

    // The one-pass read's events for the records of "records" (see StreamSax).
    void BeginRecord(const RecordSlot& slot);
    void Field(const std::string& key);
    void TextValue(std::string& utf8);
    void IntegerValue(int64_t v);
    void UnsignedValue(uint64_t v);
    void FloatValue(double v);
    void BooleanValue(bool v);
    void GatheredValue(json&& v);
    void EndRecord();

    IPtr<IDQEModel> Load() {
        if (text_.find_first_not_of(" \t\r\n") == std::string::npos)
            Fail(source_, {}, "the file is empty");
        ModelSax schemaPass(false, [this](const RecordSlot& slot, const std::string& kind,
                                          json*) { NoteSlot(slot, kind); });
        Parse(schemaPass);
        ModelSchema schema = ReadModel(schemaPass.root());
        Engine({}, [&] { model_ = CreateModel(schema); });
        BindTables();
        ModelSax recordPass(true, [this](const RecordSlot& slot, const std::string&,
                                         json* value) { LoadSlot(slot, *value); });
        Parse(recordPass);
        SetFormulas();
        return std::move(model_);
    }

private:
    // -- Reading in one pass

    // A table whose records are being read in one pass.
    struct OpenTable {
        TableEntry entry;
        TTableImpl* impl = nullptr;
        std::size_t schemaKeys = 0;  // keys of its object when its records began
        std::size_t records = 0;     // read so far
    };

    IPtr<IDQEModel> OnePass() {
        ModelSax skeleton(true, [this](const RecordSlot& slot, const std::string& kind,
                                       json* value) { KeepPropRecord(slot, kind, *value); });
        skeleton_ = &skeleton;
        assembly_ = std::make_unique<ModelAssembly>();
        StreamSax<Loader> sax(skeleton, *this);
        if (!json::sax_parse(text_, &sax) || skeleton.failed()) return nullptr;
        skeleton_ = nullptr;
        ModelSchema schema = ReadModel(skeleton.root());
        // A key after a table's records could have changed the shape they
        // were read with.
        for (const auto& [at, table] : open_)
            if (SchemaKeys(TableObject(skeleton.root(), at)) != table->schemaKeys) return nullptr;
        model_ = assembly_->Finish(schema);
        BindTables();
        for (auto& [at, value] : propRecords_) LoadPropRecord(entries_.at(at), value);
        SetFormulas();
        return std::move(model_);
    }

    // The keys of a table's object that shape it (all but comments).
    static std::size_t SchemaKeys(const json& table) {
        return table.size() - table.count("comment");
    }

    static const json& TableObject(const json& root, const std::pair<std::size_t, std::size_t>& at) {
        return root.at("databases").at(at.first).at("tables").at(at.second);
    }

    void KeepPropRecord(const RecordSlot& slot, const std::string& kind, json& value) {
        if (!slot.propRecord || kind != "an object") throw NotOnePass{};
        propRecords_.emplace_back(std::make_pair(slot.database, slot.table), std::move(value));
    }

    // The table of a record slot, made when its first record starts: its
    // object holds every key before "records" by then.
    OpenTable& TableOf(const RecordSlot& slot) {
        std::unique_ptr<OpenTable>& open = open_[{slot.database, slot.table}];
        if (open) return *open;
        const std::string dbName =
            NeedText(skeleton_->Open(2), "name", "databases[" + std::to_string(slot.database) + "]");
        const std::string dbPlace = "database " + Quoted(dbName);
        const json& object = skeleton_->Open(4);
        TableSchema schema =
            ReadTable(object, dbPlace + ", tables[" + std::to_string(slot.table) + "]", dbPlace, 0);
        if (schema.propTable) throw NotOnePass{};
        auto table = std::make_unique<OpenTable>();
        table->entry.place = dbPlace + ", table " + Quoted(schema.name);
        table->entry.ownerPlace = std::make_shared<const std::string>(table->entry.place);
        table->entry.table = assembly_->MakeTable(slot.database, slot.table, dbName, schema);
        table->impl = dynamic_cast<TTableImpl*>(table->entry.table.get());
        BuildShape(table->entry.shape, table->entry.table->TableDef());
        table->schemaKeys = SchemaKeys(object);
        open = std::move(table);
        return *open;
    }

    const TableShape::Field& CurrentField() const {
        return current_->entry.shape.fields[size_t(field_)];
    }

    void SetCurrent(TDQEVariant&& value) { record_->SetValueAt(field_, value); }

    // -- Parsing

    void Parse(ModelSax& sax) {
        bool ok = false;
        try {
            ok = json::sax_parse(text_, &sax);
        } catch (const DuplicateKey& d) {
            Fail(source_, {}, "duplicate key " + Quoted(MessageText(d.key)) + " in " + d.path);
        } catch (const NumberOutOfRange& n) {
            Fail(source_, {}, "the number " + MessageText(n.number) + " in " + n.path +
                                  " is out of the float range");
        }
        if (ok && !sax.failed()) return;
        FailParse(sax.errorPosition(), sax.errorText());
    }

    // Line and column (from 1, in characters) of the byte at `index`.
    std::pair<std::size_t, std::size_t> LineColumn(std::size_t index) const {
        std::size_t line = 1, column = 1;
        const std::size_t end = std::min(index, text_.size());
        for (std::size_t i = 0; i < end; ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
                ++column;
            }
        }
        return {line, column};
    }

    // " at line L, column C (byte B)" for the byte at `index` (B counts from 1).
    std::string At(std::size_t index) const {
        const auto [line, column] = LineColumn(index);
        return " at line " + std::to_string(line) + ", column " + std::to_string(column) +
               " (byte " + std::to_string(index + 1) + ")";
    }

    // Where the first JSON value of the text ends: strings and nesting are
    // followed, nothing else is checked (the parser has done that).
    std::size_t EndOfDocument() const {
        std::size_t i = text_.find_first_not_of(" \t\r\n");
        int depth = 0;
        for (; i < text_.size(); ++i) {
            const char c = text_[i];
            if (c == '"') {
                for (++i; i < text_.size() && text_[i] != '"'; ++i)
                    if (text_[i] == '\\') ++i;
                if (depth == 0) return i + 1;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            } else if (depth == 0 && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
                return i;
            }
        }
        return text_.size();
    }

    [[noreturn]] void FailParse(std::size_t position, const std::string& parserText) {
        // The parser's text reads "[json.exception.parse_error.101] parse error
        // at line 3, column 7: syntax error while parsing ..."; keep what follows
        // the line and column, which we state ourselves.
        std::string detail = parserText;
        auto colon = detail.find(": ", detail.find("column"));
        if (colon != std::string::npos) detail = detail.substr(colon + 2);
        // ("unexpected end of input" is the truncated text below.)
        const std::size_t after = parserText.find("; expected end of input") == std::string::npos
                                      ? std::string::npos
                                      : text_.find_first_not_of(" \t\r\n", EndOfDocument());
        if (after != std::string::npos) {
            const std::string_view rest = std::string_view(text_).substr(after, 40);
            Fail(source_, {}, "other text after the end of the document" + At(after) + ": " +
                                  Quoted(MessageText(rest) + (after + 40 < text_.size() ? "..." : "")));
        }
        const std::size_t index = position == 0 ? 0 : position - 1;
        const auto overflow = parserText.find("number overflow parsing '");
        if (overflow != std::string::npos) {
            const std::size_t from = overflow + 25;
            const std::string number = parserText.substr(from, parserText.find('\'', from) - from);
            // The parser stops at the number's end; the place is its start.
            const std::size_t start = text_.rfind(number, index);
            Fail(source_, {}, "the number " + MessageText(number) +
                                  At(start == std::string::npos ? index : start) +
                                  " is out of the float range");
        }
        const bool truncated = position >= text_.size();
        std::string what = truncated ? "the text ends too early (truncated?)"
                                     : "not valid JSON";
        Fail(source_, {}, what + At(index) + ": " + MessageText(detail));
    }

    // -- Schema

    void NoteSlot(const RecordSlot& slot, const std::string& kind) {
        auto& problems = slotProblems_[{slot.database, slot.table}];
        if (kind != "an object" && !problems)
            problems = (slot.propRecord ? std::string("its \"record\"")
                                        : "records[" + std::to_string(slot.record) + "]") +
                       " is " + kind + ", not an object of field values";
    }

    // Text value of `key` (converted to GBK); nullopt when absent.
    std::optional<std::string> OptText(const json& obj, const char* key,
                                       const std::string& place) {
        auto it = obj.find(key);
        if (it == obj.end()) return std::nullopt;
        if (!it->is_string())
            Fail(source_, place, Quoted(key) + " must be text, found " + KindOf(*it));
        std::string reason;
        auto gbk = TryGbk(it->get_ref<const std::string&>(), reason);
        if (!gbk) Fail(source_, place, Quoted(key) + ": " + reason);
        return gbk;
    }

    // A name of a database, table or field: control characters would make
    // it print as something else (or nothing) and cannot be typed to find it.
    std::optional<std::string> OptName(const json& obj, const char* key, const std::string& place) {
        auto value = OptText(obj, key, place);
        if (!value) return value;
        for (std::size_t i = 0; i < value->size(); ++i) {
            const unsigned char c = static_cast<unsigned char>((*value)[i]);
            if (c >= 0x20 && c != 0x7F) continue;
            char code[8];
            std::snprintf(code, sizeof code, "U+%04X", unsigned(c));
            Fail(source_, place, Quoted(key) + " holds the control character " + code +
                                     " at byte " + std::to_string(i) +
                                     "; names cannot hold control characters");
        }
        return value;
    }

    std::string NeedText(const json& obj, const char* key, const std::string& place) {
        auto value = OptName(obj, key, place);
        if (!value) Fail(source_, place, "no " + Quoted(key));
        if (value->empty()) Fail(source_, place, Quoted(key) + " is empty");
        return *value;
    }

    bool OptBool(const json& obj, const char* key, const std::string& place) {
        auto it = obj.find(key);
        if (it == obj.end()) return false;
        if (!it->is_boolean())
            Fail(source_, place, Quoted(key) + " must be true or false, found " + KindOf(*it));
        return it->get<bool>();
    }

    const json* OptArray(const json& obj, const char* key, const std::string& place) {
        auto it = obj.find(key);
        if (it == obj.end()) return nullptr;
        if (!it->is_array())
            Fail(source_, place, Quoted(key) + " must be an array, found " + KindOf(*it));
        return &*it;
    }

    void NeedObject(const json& v, const std::string& place) {
        if (!v.is_object()) Fail(source_, place, "must be an object, found " + KindOf(v));
    }

    // Rejects keys the object's kind does not use: a misspelt key would
    // otherwise be dropped without a word.
    void OnlyKeys(const json& obj, std::initializer_list<const char*> allowed,
                  const std::string& place, const std::string& what) {
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            if (it.key() == "comment") continue;
            bool known = false;
            for (const char* a : allowed) known = known || it.key() == a;
            if (!known)
                Fail(source_, place,
                     "unknown key " + Quoted(MessageText(it.key())) + " for " + what);
        }
    }

    ModelSchema ReadModel(const json& root) {
        NeedObject(root, "the top level");
        OnlyKeys(root, {"version", "databases"}, {}, "a model file");
        auto version = root.find("version");
        if (version == root.end())
            Fail(source_, {}, "no format \"version\" (this program reads version " +
                                  std::to_string(kModelFileVersion) + ")");
        if (!version->is_number_integer() || version->get<int64_t>() != kModelFileVersion)
            Fail(source_, {}, "format version " + MessageText(version->dump()) +
                                  " is not supported (this program reads version " +
                                  std::to_string(kModelFileVersion) + ")");
        const json* databases = OptArray(root, "databases", {});
        if (!databases) Fail(source_, {}, "no \"databases\" array");
        ModelSchema schema;
        for (std::size_t i = 0; i < databases->size(); ++i)
            schema.databases.push_back(ReadDatabase((*databases)[i], i));
        return schema;
    }

    DatabaseSchema ReadDatabase(const json& db, std::size_t dbIndex) {
        const std::string at = "databases[" + std::to_string(dbIndex) + "]";
        NeedObject(db, at);
        DatabaseSchema schema;
        schema.name = NeedText(db, "name", at);
        const std::string place = "database " + Quoted(schema.name);
        OnlyKeys(db, {"name", "tables"}, place, "a database");
        const json* tables = OptArray(db, "tables", place);
        if (!tables) return schema;
        for (std::size_t j = 0; j < tables->size(); ++j) {
            const std::string tableAt = place + ", tables[" + std::to_string(j) + "]";
            const json& t = (*tables)[j];
            NeedObject(t, tableAt);
            TableEntry entry;
            schema.tables.push_back(ReadTable(t, tableAt, place, 0));
            const TableSchema& ts = schema.tables.back();
            entry.place = place + ", table " + Quoted(ts.name);
            entry.ownerPlace = std::make_shared<const std::string>(entry.place);
            CheckRecordsShape(t, ts, entry.place);
            auto problem = slotProblems_.find({dbIndex, j});
            if (problem != slotProblems_.end() && problem->second)
                Fail(source_, entry.place, *problem->second);
            entries_[{dbIndex, j}] = std::move(entry);
        }
        for (const TableSchema& t : schema.tables)
            CheckLinks(schema, t, place + ", table " + Quoted(t.name));
        return schema;
    }

    static const TableSchema* FindTable(const DatabaseSchema& db, const std::string& name) {
        for (const TableSchema& t : db.tables)
            if (text::SameText(t.name, name)) return &t;
        return nullptr;
    }

    static bool HasField(const TableSchema& t, const std::string& name) {
        if (text::SameText(t.keyField, name)) return true;
        for (const FieldSchema& f : t.fields)
            if (text::SameText(f.name, name)) return true;
        return false;
    }

    // References and formula variables name tables of the same database; a
    // name that leads nowhere would only show up later, as a lookup that
    // silently finds nothing.
    void CheckLinks(const DatabaseSchema& db, const TableSchema& t, const std::string& place) {
        for (const FieldSchema& f : t.fields) {
            const std::string at = place + ", field " + Quoted(f.name);
            if (f.dataType == dtReference && !FindTable(db, f.linkTable))
                Fail(source_, at, "the link table " + Quoted(f.linkTable) + " is not in database " +
                                      Quoted(db.name));
            if (f.dataType == dtExpression && !f.variables.table.empty()) {
                const TableSchema* vars = FindTable(db, f.variables.table);
                if (!vars)
                    Fail(source_, at, "the variables table " + Quoted(f.variables.table) +
                                          " is not in database " + Quoted(db.name));
                for (const std::string* name : {&f.variables.nameField, &f.variables.valueField})
                    if (!HasField(*vars, *name))
                        Fail(source_, at, "the variables table " + Quoted(vars->name) +
                                              " has no field " + Quoted(*name));
            }
            if (f.dataType == dtDetail && f.detail) CheckLinks(db, *f.detail, at);
        }
    }

    void CheckRecordsShape(const json& t, const TableSchema& ts, const std::string& place) {
        if (ts.propTable) {
            if (t.contains("records"))
                Fail(source_, place, "a property table holds one \"record\", not \"records\"");
            auto it = t.find("record");
            // The record pass diverted the record itself; a null left here
            // means it was there.
            if (it != t.end() && !it->is_null())
                Fail(source_, place, "\"record\" must be an object, found " + KindOf(*it));
            return;
        }
        if (t.contains("record"))
            Fail(source_, place, "\"record\" is for property tables; a table has \"records\"");
        OptArray(t, "records", place);
    }

    // A table, or (depth > 0) the nested table of a detail field whose
    // definition `t` is.
    TableSchema ReadTable(const json& t, const std::string& at, const std::string& dbPlace,
                          int depth) {
        TableSchema schema;
        std::string place;
        if (depth == 0) {
            schema.name = NeedText(t, "name", at);
            place = dbPlace + ", table " + Quoted(schema.name);
            OnlyKeys(t, {"name", "key", "propTable", "calcDef", "fields", "records", "record"},
                     place, "a table");
            schema.propTable = OptBool(t, "propTable", place);
        } else {
            place = at;
        }
        if (auto key = OptName(t, "key", place)) schema.keyField = *key;
        if (schema.keyField.empty()) Fail(source_, place, "\"key\" is empty");
        if (auto calc = OptName(t, "calcDef", place)) schema.calcDefName = *calc;
        if (const json* fields = OptArray(t, "fields", place)) {
            for (std::size_t k = 0; k < fields->size(); ++k)
                schema.fields.push_back(ReadField((*fields)[k], place, k, dbPlace, depth));
        }
        return schema;
    }

    int32_t ReadType(const json& f, const std::string& place) {
        auto it = f.find("type");
        if (it == f.end()) Fail(source_, place, "no \"type\" (one of " + TypeNameList() + ")");
        if (it->is_number_integer()) {
            const int64_t code = it->get<int64_t>();
            if (code >= 0 && code <= 7 && TypeNameOf(int32_t(code))) return int32_t(code);
            Fail(source_, place, "unknown data type " + std::to_string(code) +
                                     " (codes 0 to 7, or one of " + TypeNameList() + ")");
        }
        if (it->is_string()) {
            const std::string& name = it->get_ref<const std::string&>();
            for (const TypeName& t : kTypeNames)
                if (name == t.name) return t.code;
            Fail(source_, place, "unknown data type " + Quoted(MessageText(name)) +
                                     " (one of " + TypeNameList() + ")");
        }
        Fail(source_, place, "\"type\" must be a name or a code, found " + KindOf(*it));
    }

    FieldSchema ReadField(const json& f, const std::string& tablePlace, std::size_t index,
                          const std::string& dbPlace, int depth) {
        const std::string at = tablePlace + ", fields[" + std::to_string(index) + "]";
        NeedObject(f, at);
        FieldSchema schema;
        schema.name = NeedText(f, "name", at);
        const std::string place = tablePlace + ", field " + Quoted(schema.name);
        schema.dataType = ReadType(f, place);
        schema.required = OptBool(f, "required", place);
        const std::string what = std::string("a ") + TypeNameOf(schema.dataType) + " field";
        switch (schema.dataType) {
            case dtReference:
                OnlyKeys(f, {"name", "type", "required", "link"}, place, what);
                if (auto link = OptName(f, "link", place)) schema.linkTable = *link;
                if (schema.linkTable.empty())
                    Fail(source_, place,
                         "a reference field needs \"link\": the table its IDs point into");
                break;
            case dtExpression:
                OnlyKeys(f, {"name", "type", "required", "variables"}, place, what);
                ReadVariables(f, place, schema.variables);
                break;
            case dtCalculated:
                OnlyKeys(f, {"name", "type", "required", "formula"}, place, what);
                if (auto formula = OptText(f, "formula", place)) schema.formula = *formula;
                break;
            case dtDetail: {
                OnlyKeys(f, {"name", "type", "required", "tableName", "key", "calcDef", "fields"},
                         place, what);
                if (depth + 1 >= kMaxDetailDepth)
                    Fail(source_, place, "detail tables are nested too deeply");
                auto detail =
                    std::make_shared<TableSchema>(ReadTable(f, place, dbPlace, depth + 1));
                auto tableName = OptName(f, "tableName", place);
                detail->name = tableName ? *tableName : schema.name;
                schema.detail = std::move(detail);
                break;
            }
            default:
                OnlyKeys(f, {"name", "type", "required"}, place, what);
                break;
        }
        return schema;
    }

    void ReadVariables(const json& f, const std::string& place, VariableSource& out) {
        auto it = f.find("variables");
        if (it == f.end()) return;
        const std::string at = place + ", variables";
        NeedObject(*it, at);
        OnlyKeys(*it, {"table", "name", "value"}, at, "the variables of an expression field");
        if (auto table = OptName(*it, "table", at)) out.table = *table;
        if (auto name = OptName(*it, "name", at)) out.nameField = *name;
        if (auto value = OptName(*it, "value", at)) out.valueField = *value;
    }

    // -- Binding the new model's tables

    void BuildShape(TableShape& shape, const IPtr<IDQETableDef>& def) {
        shape.defs = def->FieldDefs();
        shape.keyField = def->KeyFieldName();
        shape.keyIndex = shape.defs->IndexOf(shape.keyField);
        const int32_t count = shape.defs->Count();
        shape.fields.resize(size_t(count));
        for (int32_t i = 0; i < count; ++i) {
            IPtr<IDQEFieldDef> fd = shape.defs->Items(i);
            TableShape::Field& field = shape.fields[size_t(i)];
            field.name = fd->Name();
            field.fileKey = IsAscii(field.name) ? field.name : text::GbkToUtf8(field.name);
            field.kind = fd->DataType();
            if (field.kind == dtDetail) {
                field.detail = std::make_unique<TableShape>();
                BuildShape(*field.detail, fd->DetailDef());
            }
        }
    }

    void BindTables() {
        for (auto& [at, entry] : entries_) {
            IPtr<IDQEDatabase> db = model_->GetDatabase(int32_t(at.first));
            entry.table = db->Tables()->Items(int32_t(at.second));
            BuildShape(entry.shape, entry.table->TableDef());
        }
    }

    // -- Records

    void LoadSlot(const RecordSlot& slot, json& value) {
        TableEntry& entry = entries_.at({slot.database, slot.table});
        if (slot.propRecord) {
            LoadPropRecord(entry, value);
            return;
        }
        LoadRecord(entry.shape, entry.table, value, entry.ownerPlace, slot.record);
    }

    std::string RecordPlace(const std::string& owner, std::size_t index,
                            std::optional<int64_t> id) const {
        if (index == kPropRecord) return owner;
        std::string place = owner + ", records[" + std::to_string(index) + "]";
        if (id) place += " (ID " + std::to_string(*id) + ")";
        return place;
    }

    int32_t FieldIndex(TableShape& shape, const std::string& key, const std::string& place) {
        auto it = shape.byKey.find(key);
        if (it != shape.byKey.end()) return it->second;
        std::string reason;
        auto gbk = TryGbk(key, reason);
        const int32_t index = gbk ? shape.defs->IndexOf(*gbk) : -1;
        if (index < 0) Fail(source_, place, "unknown field " + Quoted(MessageText(key)));
        shape.byKey.emplace(key, index);
        return index;
    }

    // The record's fields in the order of the file, by position; rejects
    // names the table lacks and two spellings of one field.
    std::vector<std::pair<int32_t, json*>> ResolveFields(TableShape& shape, json& rec,
                                                         const std::string& place) {
        std::vector<std::pair<int32_t, json*>> resolved;
        resolved.reserve(rec.size());
        std::vector<bool> seen(shape.fields.size(), false);
        for (auto it = rec.begin(); it != rec.end(); ++it) {
            const int32_t index = FieldIndex(shape, it.key(), place);
            if (seen[size_t(index)])
                Fail(source_, place, "field " + Quoted(shape.fields[size_t(index)].name) +
                                         " is given twice");
            seen[size_t(index)] = true;
            resolved.emplace_back(index, &it.value());
        }
        return resolved;
    }

    [[noreturn]] void FailValue(const std::string& place, const TableShape::Field& field,
                                const std::string& what) {
        Fail(source_, place + ", field " + Quoted(field.name), what);
    }

    [[noreturn]] void FailKind(const std::string& place, const TableShape::Field& field,
                               const char* expected, const json& found) {
        FailValue(place, field,
                  std::string("expected ") + expected + ", found " + KindOf(found));
    }

    int32_t ToInt32(const json& v, const std::string& place, const TableShape::Field& field) {
        if (!v.is_number_integer()) FailKind(place, field, "an integer", v);
        if (v.is_number_unsigned() &&
            v.get<uint64_t>() > uint64_t(std::numeric_limits<int32_t>::max()))
            FailValue(place, field, MessageText(v.dump()) + " is out of the integer range");
        const int64_t n = v.get<int64_t>();
        if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
            FailValue(place, field, MessageText(v.dump()) + " is out of the integer range");
        return int32_t(n);
    }

    // The value a plain field gets from the file.
    TDQEVariant ToValue(const json& v, const std::string& place, const TableShape::Field& field) {
        switch (field.kind) {
            case dtString: {
                if (!v.is_string()) FailKind(place, field, "text", v);
                std::string reason;
                auto gbk = TryGbk(v.get_ref<const std::string&>(), reason);
                if (!gbk) FailValue(place, field, reason);
                return TDQEVariant(std::move(*gbk));
            }
            case dtInteger:
            case dtReference: return TDQEVariant(ToInt32(v, place, field));
            case dtFloat:
                if (!v.is_number()) FailKind(place, field, "a number", v);
                return TDQEVariant(v.get<double>());
            case dtBoolean:
                if (!v.is_boolean()) FailKind(place, field, "true or false", v);
                return TDQEVariant(v.get<bool>());
            default: FailValue(place, field, "this kind of field holds no plain value");
        }
    }

    // Runs an engine call, reporting its refusal at `place`.
    template <class F>
    void Engine(const std::string& place, F&& call) {
        AsFileError(std::forward<F>(call), [&] { return Where(source_, place); });
    }

    // Puts the file's values into `record` (plain fields now, formulas into
    // the pending list, detail records into `details` for after the append).
    void FillRecord(TableShape& shape, const IPtr<IDQERecord>& record,
                    const std::vector<std::pair<int32_t, json*>>& values,
                    const std::string& place, const std::shared_ptr<const std::string>& owner,
                    std::size_t index, std::vector<std::pair<int32_t, json*>>& details) {
        for (const auto& [fieldIndex, value] : values) {
            const TableShape::Field& field = shape.fields[size_t(fieldIndex)];
            if (value->is_null()) continue;
            switch (field.kind) {
                case dtCalculated:
                    FailValue(place, field, "a calculated field takes no value from the file");
                case dtDetail:
                    if (!value->is_array()) FailKind(place, field, "an array of records", *value);
                    details.emplace_back(fieldIndex, value);
                    break;
                case dtExpression: {
                    if (!value->is_string()) FailKind(place, field, "formula text", *value);
                    std::string reason;
                    auto gbk = TryGbk(value->get_ref<const std::string&>(), reason);
                    if (!gbk) FailValue(place, field, reason);
                    if (!gbk->empty())
                        pending_.push_back({record, &field, std::move(*gbk), owner, index});
                    break;
                }
                default: {
                    TDQEVariant v = ToValue(*value, place, field);
                    Engine(place + ", field " + Quoted(field.name),
                           [&] { record->SetValue(field.name, v); });
                }
            }
        }
    }

    void LoadRecord(TableShape& shape, const IPtr<IDQETable>& table, json& rec,
                    const std::shared_ptr<const std::string>& owner, std::size_t index) {
        if (!rec.is_object())
            Fail(source_, RecordPlace(*owner, index, std::nullopt),
                 "a record is an object of field values, found " + KindOf(rec));
        auto values = ResolveFields(shape, rec, RecordPlace(*owner, index, std::nullopt));
        std::optional<int64_t> id;
        for (const auto& [fieldIndex, value] : values)
            if (fieldIndex == shape.keyIndex && value->is_number_integer())
                id = value->get<int64_t>();
        const std::string place = RecordPlace(*owner, index, id);
        if (id && *id >= std::numeric_limits<int32_t>::min() &&
            *id <= std::numeric_limits<int32_t>::max()) {
            IPtr<IDQERecord> other = table->FindRecordByID(int32_t(*id));
            if (other)
                Fail(source_, place, "duplicate ID " + std::to_string(*id) + " (records[" +
                                         std::to_string(other->Index()) + "] has it too)");
        }
        IPtr<IDQERecord> record = table->NewRecord();
        std::vector<std::pair<int32_t, json*>> details;
        FillRecord(shape, record, values, place, owner, index, details);
        Engine(place, [&] { table->AppendRecord(record); });
        LoadDetails(shape, record, details, place);
    }

    void LoadDetails(TableShape& shape, const IPtr<IDQERecord>& record,
                     const std::vector<std::pair<int32_t, json*>>& details,
                     const std::string& place) {
        for (const auto& [fieldIndex, value] : details) {
            TableShape::Field& field = shape.fields[size_t(fieldIndex)];
            auto owner = std::make_shared<const std::string>(place + ", detail " +
                                                             Quoted(field.name));
            IPtr<IDQETable> detail;
            Engine(*owner, [&] { detail = record->DetailTable(field.name); });
            for (std::size_t k = 0; k < value->size(); ++k)
                LoadRecord(*field.detail, detail, (*value)[k], owner, k);
        }
    }

    void LoadPropRecord(TableEntry& entry, json& rec) {
        auto owner = std::make_shared<const std::string>(entry.place + ", record");
        const std::string& place = *owner;
        if (!rec.is_object())
            Fail(source_, place, "a record is an object of field values, found " + KindOf(rec));
        auto values = ResolveFields(entry.shape, rec, place);
        IPtr<IDQERecord> record;
        if (entry.table->RecordCount() > 0) {
            record = entry.table->Records(0);
        } else {
            record = entry.table->NewRecord();
        }
        std::vector<std::pair<int32_t, json*>> details;
        FillRecord(entry.shape, record, values, place, owner, kPropRecord, details);
        if (record->Index() < 0) Engine(place, [&] { entry.table->AppendRecord(record); });
        LoadDetails(entry.shape, record, details, place);
    }

    void SetFormulas() {
        for (PendingFormula& p : pending_) {
            AsFileError([&] { p.record->SetExpression(p.field->name, p.text); }, [&] {
                const std::string place = RecordPlace(*p.ownerPlace, p.index, p.record->ID());
                return Where(source_, place + ", field " + Quoted(p.field->name)) + "formula " +
                       Quoted(ExcerptAround(p.text, 0)) + ": ";
            });
        }
        pending_.clear();
    }

    struct PairHash {
        std::size_t operator()(const std::pair<std::size_t, std::size_t>& p) const {
            return std::hash<std::size_t>()(p.first * 1000003u + p.second);
        }
    };

    const std::string& text_;
    const std::string& source_;
    // The one-pass read: the tables being made, the record being read.
    ModelSax* skeleton_ = nullptr;
    std::unique_ptr<ModelAssembly> assembly_;
    std::map<std::pair<std::size_t, std::size_t>, std::unique_ptr<OpenTable>> open_;
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, json>> propRecords_;
    OpenTable* current_ = nullptr;
    IPtr<TRecordImpl> record_;
    int32_t field_ = -1;
    std::size_t nextField_ = 0;
    std::vector<bool> given_;
    std::vector<std::pair<int32_t, json>> details_;
    std::unordered_map<std::pair<std::size_t, std::size_t>, std::optional<std::string>, PairHash>
        slotProblems_;
    std::map<std::pair<std::size_t, std::size_t>, TableEntry> entries_;
    IPtr<IDQEModel> model_;
    std::vector<PendingFormula> pending_;
};

void Loader::BeginRecord(const RecordSlot& slot) {
    current_ = &TableOf(slot);
    record_ = TRecordImpl::Make(current_->impl);
    given_.assign(current_->entry.shape.fields.size(), false);
    field_ = -1;
    nextField_ = 0;
    details_.clear();
}

void Loader::Field(const std::string& key) {
    TableShape& shape = current_->entry.shape;
    // Fields come in the order of the table, nulls left out, as written.
    int32_t index = -1;
    for (std::size_t i = nextField_; i < shape.fields.size() && index < 0; ++i)
        if (shape.fields[i].fileKey == key) index = int32_t(i);
    if (index < 0) index = FieldIndex(shape, key, current_->entry.place);
    if (given_[size_t(index)]) throw NotOnePass{};
    given_[size_t(index)] = true;
    field_ = index;
    nextField_ = size_t(index) + 1;
}

void Loader::TextValue(std::string& utf8) {
    const TableShape::Field& field = CurrentField();
    if (field.kind != dtString && field.kind != dtExpression) throw NotOnePass{};
    std::string reason;
    auto gbk = TryGbk(utf8, reason);
    if (!gbk) throw NotOnePass{};
    if (field.kind == dtString) return SetCurrent(TDQEVariant(std::move(*gbk)));
    if (gbk->empty()) return;
    pending_.push_back({IPtr<IDQERecord>(record_), &field, std::move(*gbk),
                        current_->entry.ownerPlace, current_->records});
}

void Loader::IntegerValue(int64_t v) {
    const int32_t kind = CurrentField().kind;
    if (kind == dtFloat) return SetCurrent(TDQEVariant(double(v)));
    if (kind != dtInteger && kind != dtReference) throw NotOnePass{};
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw NotOnePass{};
    SetCurrent(TDQEVariant(int32_t(v)));
}

void Loader::UnsignedValue(uint64_t v) {
    if (v <= uint64_t(std::numeric_limits<int32_t>::max())) return IntegerValue(int64_t(v));
    if (CurrentField().kind != dtFloat) throw NotOnePass{};
    SetCurrent(TDQEVariant(double(v)));
}

void Loader::FloatValue(double v) {
    if (CurrentField().kind != dtFloat) throw NotOnePass{};
    SetCurrent(TDQEVariant(v));
}

void Loader::BooleanValue(bool v) {
    if (CurrentField().kind != dtBoolean) throw NotOnePass{};
    SetCurrent(TDQEVariant(v));
}

void Loader::GatheredValue(json&& v) {
    if (CurrentField().kind != dtDetail || !v.is_array()) throw NotOnePass{};
    details_.emplace_back(field_, std::move(v));
}

void Loader::EndRecord() {
    OpenTable& table = *current_;
    IPtr<IDQERecord> record(record_);
    record_.Reset();
    table.impl->AppendRecord(record);
    if (!details_.empty()) {
        std::vector<std::pair<int32_t, json*>> details;
        for (auto& [index, value] : details_) details.emplace_back(index, &value);
        LoadDetails(table.entry.shape, record, details,
                    RecordPlace(*table.entry.ownerPlace, table.records, record->ID()));
    }
    ++table.records;
}

// Runs `load`, turning running out of memory into a refusal naming the file.
template <class F>
IPtr<IDQEModel> Guarded(const std::string& utf8Json, const std::string& sourceName, F&& load) {
    try {
        return load();
    } catch (const std::bad_alloc&) {
        // Whatever was built is freed by now; the caller gets a readable refusal.
        throw EDQEFileError(Prefix(sourceName) + ": not enough memory to load it (" +
                            std::to_string(utf8Json.size()) + " bytes of text)");
    }
}

}  // namespace

IPtr<IDQEModel> ModelFromJsonText(const std::string& utf8Json, const std::string& sourceName,
                                  ModelReadPath* path) {
    return Guarded(utf8Json, sourceName, [&] {
        if (IPtr<IDQEModel> model = Loader(utf8Json, sourceName).LoadInOnePass()) {
            if (path) *path = ModelReadPath::OnePass;
            return model;
        }
        if (path) *path = ModelReadPath::TwoPasses;
        return Loader(utf8Json, sourceName).Load();
    });
}

IPtr<IDQEModel> ModelFromJsonTextInTwoPasses(const std::string& utf8Json,
                                             const std::string& sourceName) {
    return Guarded(utf8Json, sourceName, [&] { return Loader(utf8Json, sourceName).Load(); });
}

}  // namespace vorn::dqe
