#include "platform/engine/DQEModelFileOnePass.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "platform/engine/DQEBytes.h"
#include "platform/engine/DQEEngine.h"
#include "platform/engine/DQEModelFileDocument.h"
#include "platform/engine/DQEModelFileRecordReader.h"
#include "platform/engine/DQEModelFileSchemaReader.h"
#include "platform/engine/DQERecordImpl.h"
#include "platform/engine/DQETableImpl.h"

namespace vorn::dqe::modelfile {

namespace {

// Where the stream stood in a record when it handed the record over.
enum class Stage {
    Key,        // at a key it did not take
    Value,      // at the start of a key's value
    InValue,    // inside a key's value, an array being gathered
    ValueRead,  // after a key's value, gathered whole
    End,        // at the record's end
};

// The SAX handler of the one-pass read: a record object in "records" goes to
// `sink` event by event (BeginRecord, then Field with each key followed by its
// value, then EndRecord); a field's array (a detail table's records) is
// gathered into a document first. Everything else goes to `skeleton`, the
// document of the file's shape. When the sink cannot take an event, the
// record as read so far goes to the skeleton, which builds it on from that
// event.
template <class Sink>
class StreamSax {
public:
    StreamSax(ModelSax& skeleton, Sink& sink) : skeleton_(skeleton), sink_(sink) {}

    bool null() {
        if (depth_ == 0) return skeleton_.null();
        if (depth_ == 1) return true;  // the value stays null
        return Gather(json(nullptr));
    }
    bool boolean(bool v) {
        if (depth_ == 0) return skeleton_.boolean(v);
        if (depth_ > 1) return Gather(json(v));
        return sink_.BooleanValue(v) || HandOver(Stage::Value, [&] { return skeleton_.boolean(v); });
    }
    bool number_integer(json::number_integer_t v) {
        if (depth_ == 0) return skeleton_.number_integer(v);
        if (depth_ > 1) return Gather(json(v));
        return sink_.IntegerValue(v) ||
               HandOver(Stage::Value, [&] { return skeleton_.number_integer(v); });
    }
    bool number_unsigned(json::number_unsigned_t v) {
        if (depth_ == 0) return skeleton_.number_unsigned(v);
        if (depth_ > 1) return Gather(json(v));
        return sink_.UnsignedValue(v) ||
               HandOver(Stage::Value, [&] { return skeleton_.number_unsigned(v); });
    }
    bool number_float(json::number_float_t v, const json::string_t& text) {
        if (depth_ == 0) return skeleton_.number_float(v, text);
        auto replay = [&] { return skeleton_.number_float(v, text); };
        // Below the float range: the skeleton says where.
        if (v == 0 && WritesNonZero(text))
            return HandOver(depth_ == 1 ? Stage::Value : Stage::InValue, replay);
        if (depth_ > 1) return Gather(json(v));
        return sink_.FloatValue(v) || HandOver(Stage::Value, replay);
    }
    bool string(json::string_t& v) {
        if (depth_ == 0) return skeleton_.string(v);
        if (depth_ > 1) return Gather(json(std::move(v)));
        return sink_.TextValue(v) || HandOver(Stage::Value, [&] { return skeleton_.string(v); });
    }
    bool binary(json::binary_t& v) {
        if (depth_ == 0) return skeleton_.binary(v);
        return HandOver(depth_ == 1 ? Stage::Value : Stage::InValue,
                        [&] { return skeleton_.binary(v); });
    }
    bool start_object(std::size_t n) {
        if (depth_ == 0) {
            auto slot = skeleton_.RecordSlotHere();
            if (!slot || !sink_.BeginRecord(*slot)) return skeleton_.start_object(n);
            depth_ = 1;
            return true;
        }
        // No field takes an object.
        if (depth_ == 1) return HandOver(Stage::Value, [&] { return skeleton_.start_object(n); });
        return Open(json::object());
    }
    bool start_array(std::size_t n) {
        if (depth_ == 0) return skeleton_.start_array(n);
        return Open(json::array());
    }
    bool end_object() {
        if (depth_ == 0) return skeleton_.end_object();
        if (depth_ > 1) return Close();
        if (!sink_.EndRecord()) return HandOver(Stage::End, [&] { return skeleton_.end_object(); });
        depth_ = 0;
        skeleton_.RecordTaken();
        return true;
    }
    bool end_array() {
        if (depth_ == 0) return skeleton_.end_array();
        return Close();
    }
    bool key(json::string_t& k) {
        if (depth_ == 0) return skeleton_.key(k);
        auto replay = [&] { return skeleton_.key(k); };
        if (depth_ == 1) return sink_.Field(k) || HandOver(Stage::Key, replay);
        Frame& f = open_.back();
        if (f.value->contains(k)) return HandOver(Stage::InValue, replay);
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
            *gathered_ = std::move(v);
            return &*gathered_;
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
        if (depth_ > 1) return true;
        if (!sink_.GatheredValue(*gathered_)) return HandOver(Stage::ValueRead, [] { return true; });
        gathered_.Reset();
        return true;
    }

    // The record goes to the skeleton as read so far, then the event the
    // sink did not take (`replay`) to the skeleton too.
    template <class Replay>
    bool HandOver(Stage stage, Replay&& replay) {
        const bool inValue = stage != Stage::Key && stage != Stage::End;
        std::string key = inValue ? sink_.CurrentKey() : std::string();
        Document record = sink_.TakeRecord(/*withoutCurrent=*/inValue);
        std::vector<ModelSax::OpenValue> open;
        if (stage == Stage::InValue || stage == Stage::ValueRead) {
            json& value = (*record)[key];
            value = std::move(*gathered_);
            if (stage == Stage::InValue) {
                open.push_back({&value, open_.front().key});
                for (std::size_t i = 1; i < open_.size(); ++i)
                    open.push_back({open_[i].value, open_[i].key});
            }
        }
        skeleton_.ResumeRecord(sink_.Slot(), std::move(record), std::move(key), open);
        depth_ = 0;
        open_.clear();
        gathered_.Reset();
        return replay();
    }

    ModelSax& skeleton_;
    Sink& sink_;
    int depth_ = 0;  // 0 outside records, 1 in a record, more in a field's value
    std::vector<Frame> open_;
    Document gathered_;
};

const json& TableObject(const json& root, const std::pair<std::size_t, std::size_t>& at) {
    return root.at("databases").at(at.first).at("tables").at(at.second);
}

std::string Utf8Of(std::string_view gbk) {
    return IsAscii(gbk) ? std::string(gbk) : text::GbkToUtf8(gbk);
}

class OnePassRead {
public:
    OnePassRead(const std::string& text, const std::string& sourceName)
        : text_(text),
          source_(sourceName),
          schema_(sourceName),
          records_(sourceName),
          skeleton_(sourceName, ModelSax::Build::PropertyRecords,
                    [this](const RecordSlot& slot, const std::string& kind, json* value) {
                        OnSlot(slot, kind, value);
                    }) {}

    IPtr<IDQEModel> Read();

    // The stream's events for a record of "records" (see StreamSax); each
    // false when this read cannot take the event.
    bool BeginRecord(const RecordSlot& slot);
    bool Field(const std::string& key);
    bool TextValue(const std::string& utf8);
    bool IntegerValue(int64_t v);
    bool UnsignedValue(uint64_t v);
    bool FloatValue(double v);
    bool BooleanValue(bool v);
    bool GatheredValue(json& v);
    bool EndRecord();

    // For the record handed over: its slot, the key whose value is being
    // read, and its fields as read so far (all but that key's when
    // `withoutCurrent`) as the file gives them; this read lets go of it.
    const RecordSlot& Slot() const { return slot_; }
    const std::string& CurrentKey() const { return KeyOf(field_); }
    Document TakeRecord(bool withoutCurrent);

private:
    // A table whose records are read in this pass.
    struct OpenTable {
        TableEntry entry;
        TTableImpl* impl = nullptr;  // nil: the engine refused the table's shape
        std::size_t schemaKeys = 0;  // keys of its object when its records began
        std::size_t textBytes = 0;   // the long texts of its last record, the guess for the next
    };
    // The "record" of a property table, read once the model exists; its
    // formulas are set after those of the records before it.
    struct PropRecord {
        RecordSlot slot;
        Document value;
        std::size_t formulasBefore;
    };

    void OnSlot(const RecordSlot& slot, const std::string& kind, json* value);
    OpenTable* TableOf(const RecordSlot& slot);
    const TableShape::Field& CurrentField() const {
        return current_->entry.shape.fields[size_t(field_)];
    }
    const std::string& KeyOf(int32_t index) const;
    bool SetCurrent(const TDQEVariant& value);
    json GivenValue(const TableShape::Field& field, int32_t index);
    void SortFormulasOfRecord();
    void LoadPropRecords();
    // No record is read from now on: the problem `problem` comes first
    // (no problem: the records that follow cannot be read in this pass).
    void Defer(std::exception_ptr problem);
    void StopRecords();

    const std::string& text_;
    const std::string& source_;
    SchemaReader schema_;
    RecordReader records_;
    ModelSax skeleton_;
    ModelAssembly assembly_;
    std::map<std::pair<std::size_t, std::size_t>, std::unique_ptr<OpenTable>> open_;
    // The table the last record went to (nil: none yet): the next record
    // nearly always goes to the same.
    std::pair<std::size_t, std::size_t> lastAt_{};
    OpenTable* last_ = nullptr;
    std::vector<PropRecord> propRecords_;
    bool streaming_ = true;
    // Records left unread with no problem known before them: the text needs two passes.
    bool unread_ = false;
    // The first problem of a record, raised once the text and the shape are found good.
    std::exception_ptr deferred_;
    // The record being read.
    OpenTable* current_ = nullptr;
    RecordSlot slot_;
    IPtr<TRecordImpl> record_;
    std::size_t textBytes_ = 0;        // of record_'s long texts so far
    int32_t field_ = -1;
    std::size_t nextField_ = 0;
    std::vector<uint8_t> given_;  // of record_'s fields, by position (bytes: read at every key)
    std::vector<std::pair<int32_t, std::string>> oddKeys_;  // keys spelt unlike the field
    std::vector<std::pair<int32_t, Document>> details_;
    std::string gbk_;  // the last text value, in GBK
    std::size_t pendingStart_ = 0;  // its first formula in the pending list
};

IPtr<IDQEModel> OnePassRead::Read() {
    skeleton_.OnRecordProblem(
        [this](const EDQEFileError& problem) { Defer(std::make_exception_ptr(problem)); });
    StreamSax<OnePassRead> sax(skeleton_, *this);
    ParseJson(text_, source_, sax, skeleton_);
    const ModelSchema schema = schema_.ReadModel(skeleton_.root());
    // A key after a table's records could have changed the shape they were
    // read with.
    for (const auto& [at, table] : open_)
        if (SchemaReader::SchemaKeyCount(TableObject(skeleton_.root(), at)) != table->schemaKeys)
            return nullptr;
    IPtr<IDQEModel> model;
    EngineCall(source_, {}, [&] { model = assembly_.Finish(schema); });
    if (unread_) return nullptr;
    records_.BindTables(model, schema);
    LoadPropRecords();
    if (deferred_) std::rethrow_exception(deferred_);
    records_.SetFormulas();
    return model;
}

void OnePassRead::Defer(std::exception_ptr problem) {
    if (!deferred_) deferred_ = std::move(problem);
    StopRecords();
}

void OnePassRead::StopRecords() {
    streaming_ = false;
    skeleton_.StopBuildingRecords();
}

void OnePassRead::OnSlot(const RecordSlot& slot, const std::string& kind, json* value) {
    schema_.NoteSlot(slot, kind);
    if (kind != "an object") {
        StopRecords();  // a problem of the table's shape, which its check reports
        return;
    }
    if (!value) return;  // not read
    if (slot.propRecord) {
        propRecords_.push_back({slot, Document(std::move(*value)), records_.pending().size()});
        return;
    }
    // A record the stream handed over, built whole.
    OpenTable& table = *open_.at({slot.database, slot.table});
    try {
        records_.LoadRecord(table.entry.shape, table.entry.table, *value, table.entry.ownerPlace,
                            slot.record);
    } catch (const Exception&) {
        Defer(std::current_exception());
    }
}

// The table of a record slot, made when its first record starts: its object
// holds every key before "records" by then.
OnePassRead::OpenTable* OnePassRead::TableOf(const RecordSlot& slot) {
    const std::pair<std::size_t, std::size_t> at{slot.database, slot.table};
    if (last_ && at == lastAt_) return last_;
    auto known = open_.find(at);
    if (known != open_.end()) {
        if (!known->second->impl) return nullptr;
        lastAt_ = at;
        return last_ = known->second.get();
    }
    const json& object = skeleton_.Open(4);
    std::string dbName;
    const TableSchema* schema = nullptr;
    try {
        dbName = schema_.ReadDatabaseName(skeleton_.Open(2), slot.database);
        schema = &schema_.ReadTable(object, "database " + Quoted(dbName), slot.database, slot.table);
    } catch (const EDQEFileError&) {
        // A problem of the shape, or a shape not all there yet: the check of
        // the whole shape tells which.
        return nullptr;
    }
    if (schema->propTable) return nullptr;  // "records" of a property table: a problem of the shape
    auto open = std::make_unique<OpenTable>();
    open->schemaKeys = SchemaReader::SchemaKeyCount(object);
    open->entry.place = "database " + Quoted(dbName) + ", table " + Quoted(schema->name);
    open->entry.ownerPlace = std::make_shared<const std::string>(open->entry.place);
    OpenTable& table = *(open_[at] = std::move(open));
    try {
        table.entry.table = assembly_.MakeTable(slot.database, slot.table, dbName, *schema);
    } catch (const EDQEError&) {
        return nullptr;  // Finish refuses it again, in its place among the shape's problems
    }
    table.impl = dynamic_cast<TTableImpl*>(table.entry.table.get());
    RecordReader::BuildShape(table.entry.shape, table.entry.table->TableDef());
    if (table.impl) {
        lastAt_ = at;
        last_ = &table;
    }
    return &table;
}

const std::string& OnePassRead::KeyOf(int32_t index) const {
    for (const auto& [at, key] : oddKeys_)
        if (at == index) return key;
    return current_->entry.shape.fields[size_t(index)].fileKey;
}

bool OnePassRead::SetCurrent(const TDQEVariant& value) {
    try {
        record_->SetValueAt(field_, value);
    } catch (const Exception&) {
        return false;  // the record reader says why
    }
    return true;
}

bool OnePassRead::BeginRecord(const RecordSlot& slot) {
    if (!streaming_) return false;
    OpenTable* table = TableOf(slot);
    if (!table) {
        unread_ = true;
        StopRecords();
        return false;
    }
    current_ = table;
    slot_ = slot;
    record_ = TRecordImpl::Make(table->impl, true, std::min(table->textBytes, TRecordImpl::kMostGuessedTextRoom));
    textBytes_ = 0;
    given_.assign(table->entry.shape.fields.size(), 0);
    field_ = -1;
    nextField_ = 0;
    oddKeys_.clear();
    details_.clear();
    pendingStart_ = records_.pending().size();
    return true;
}

bool OnePassRead::Field(const std::string& key) {
    TableShape& shape = current_->entry.shape;
    // Fields come in the order of the table, nulls left out, as written.
    int32_t index = -1;
    for (std::size_t i = nextField_; i < shape.fields.size() && index < 0; ++i)
        if (SameBytes(shape.fields[i].fileKey, key)) index = int32_t(i);
    bool odd = false;
    if (index < 0) {
        index = records_.FindField(shape, key);
        if (index < 0) return false;
        odd = shape.fields[size_t(index)].fileKey != key;
    }
    if (given_[size_t(index)]) return false;
    given_[size_t(index)] = 1;
    if (odd) oddKeys_.emplace_back(index, key);
    field_ = index;
    nextField_ = size_t(index) + 1;
    return true;
}

bool OnePassRead::TextValue(const std::string& utf8) {
    const TableShape::Field& field = CurrentField();
    if (field.kind != dtString && field.kind != dtExpression) return false;
    // ASCII text reads the same in GBK: it is stored as the file gives it.
    std::string_view gbk = utf8;
    if (!IsAscii(utf8)) {
        std::string reason;
        if (!TryGbkInto(utf8, gbk_, reason)) return false;
        gbk = gbk_;
    }
    if (field.kind == dtString) {
        if (field_ == current_->entry.shape.keyIndex) return SetCurrent(TDQEVariant(std::string(gbk)));
        if (record_->StoreText(field_, gbk)) textBytes_ += gbk.size();
        return true;
    }
    if (gbk.empty()) return true;
    records_.pending().push_back({IPtr<IDQERecord>(record_), &field, std::string(gbk),
                                  current_->entry.ownerPlace, slot_.record});
    return true;
}

// The values of plain fields go straight into the new record, as
// SetValueAt would store them.
bool OnePassRead::IntegerValue(int64_t v) {
    const int32_t kind = CurrentField().kind;
    if (kind == dtFloat) {
        record_->StoreFloat(field_, double(v));
        return true;
    }
    if (kind != dtInteger && kind != dtReference) return false;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return false;
    record_->StoreInteger(field_, int32_t(v));
    return true;
}

bool OnePassRead::UnsignedValue(uint64_t v) {
    if (v <= uint64_t(std::numeric_limits<int32_t>::max())) return IntegerValue(int64_t(v));
    if (CurrentField().kind != dtFloat) return false;
    record_->StoreFloat(field_, double(v));
    return true;
}

bool OnePassRead::FloatValue(double v) {
    if (CurrentField().kind != dtFloat) return false;
    record_->StoreFloat(field_, v);
    return true;
}

bool OnePassRead::BooleanValue(bool v) {
    if (CurrentField().kind != dtBoolean) return false;
    record_->StoreBoolean(field_, v);
    return true;
}

bool OnePassRead::GatheredValue(json& v) {
    if (CurrentField().kind != dtDetail || !v.is_array()) return false;
    details_.emplace_back(field_, Document(std::move(v)));
    return true;
}

bool OnePassRead::EndRecord() {
    OpenTable& table = *current_;
    table.textBytes = textBytes_;
    record_->GiveBackRoom();
    const bool idGiven = !record_->KeyIsNull();
    IPtr<IDQERecord> record(record_);
    try {
        table.impl->AppendNewRecord(record_.get());
    } catch (const Exception&) {
        return false;  // a duplicate ID, ...: the record reader says which
    }
    record_.Reset();
    SortFormulasOfRecord();
    if (!details_.empty()) {
        // In the order of their keys, as the two-pass read takes them.
        std::vector<std::pair<int32_t, json*>> details;
        for (auto& [index, value] : details_) details.emplace_back(index, &*value);
        std::sort(details.begin(), details.end(),
                  [&](const auto& a, const auto& b) { return KeyOf(a.first) < KeyOf(b.first); });
        const auto id = idGiven ? std::optional<int64_t>(record->ID()) : std::nullopt;
        try {
            records_.LoadDetails(table.entry.shape, record, details,
                                 RecordReader::RecordPlace(*table.entry.ownerPlace, slot_.record, id));
        } catch (const Exception&) {
            Defer(std::current_exception());
        }
        details_.clear();
    }
    return true;
}

// The two-pass read sets a record's own formulas in the order of its keys,
// before those of its detail records; so does this one, so that the first
// formula to fail is the same.
void OnePassRead::SortFormulasOfRecord() {
    std::vector<PendingFormula>& pending = records_.pending();
    if (pending.size() - pendingStart_ < 2) return;
    const TableShape::Field* fields = current_->entry.shape.fields.data();
    auto byKey = [&](const PendingFormula& a, const PendingFormula& b) {
        return KeyOf(int32_t(a.field - fields)) < KeyOf(int32_t(b.field - fields));
    };
    const auto begin = pending.begin() + std::ptrdiff_t(pendingStart_);
    if (!std::is_sorted(begin, pending.end(), byKey)) std::stable_sort(begin, pending.end(), byKey);
}

Document OnePassRead::TakeRecord(bool withoutCurrent) {
    const TableShape& shape = current_->entry.shape;
    Document record(json::object());
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (!given_[i] || (withoutCurrent && int32_t(i) == field_)) continue;
        json& value = (*record)[KeyOf(int32_t(i))];
        value = GivenValue(shape.fields[i], int32_t(i));
    }
    std::vector<PendingFormula>& pending = records_.pending();
    pending.erase(pending.begin() + std::ptrdiff_t(pendingStart_), pending.end());
    details_.clear();
    record_.Reset();
    return record;
}

// The value the file gave a field of the record being read, as the file
// gives it (a text comes back through GBK, which gives it the same GBK form
// again).
json OnePassRead::GivenValue(const TableShape::Field& field, int32_t index) {
    switch (field.kind) {
        case dtDetail:
            for (auto& [at, value] : details_)
                if (at == index) return std::move(*value);
            return nullptr;
        case dtExpression: {
            const std::vector<PendingFormula>& pending = records_.pending();
            for (std::size_t k = pendingStart_; k < pending.size(); ++k)
                if (pending[k].field == &field) return Utf8Of(pending[k].text);
            return nullptr;  // null or ""
        }
        case dtCalculated: return nullptr;
        default: break;
    }
    if (record_->StoredIsNull(index)) return nullptr;
    switch (field.kind) {
        case dtString: return Utf8Of(record_->StoredText(index));
        case dtFloat: return record_->StoredFloat(index);
        case dtBoolean: return record_->StoredBoolean(index);
        default: return record_->StoredInteger(index);  // integer, reference
    }
}

void OnePassRead::LoadPropRecords() {
    std::vector<PendingFormula>& pending = records_.pending();
    std::size_t moved = 0;  // formulas of the property records before
    for (PropRecord& p : propRecords_) {
        const std::size_t before = pending.size();
        records_.LoadPropRecord(records_.Entry(p.slot.database, p.slot.table), *p.value);
        std::rotate(pending.begin() + std::ptrdiff_t(p.formulasBefore + moved),
                    pending.begin() + std::ptrdiff_t(before), pending.end());
        moved += pending.size() - before;
    }
}

}  // namespace

IPtr<IDQEModel> ReadInOnePass(const std::string& text, const std::string& sourceName) {
    return OnePassRead(text, sourceName).Read();
}

}  // namespace vorn::dqe::modelfile
