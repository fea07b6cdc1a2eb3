/*
 * Turns the JSON of each record into an engine record and puts it in its table. BindTables pairs
 * the schema's tables with the model's by position and works out a TableShape for each, so it has
 * to run before LoadSlot. A record then passes through ResolveFields, the duplicate check,
 * FillRecord, the append and LoadDetails, which calls LoadRecord again for nested records.
 * Formulas wait in pending_ until SetFormulas runs. They hold pointers into the shapes kept in
 * entries_, so tables must not be bound again while formulas wait.
 */
#include "platform/engine/DQEModelFileRecordReader.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "host/core/GBKText.h"
#include "platform/engine/DQEExpr.h"
#include "platform/engine/DQEModelFile.h"

namespace vorn::dqe::modelfile {

// ---------------------------------------------------------------------------
// Tables

void RecordReader::BuildShape(TableShape& shape, const IPtr<IDQETableDef>& def) {
    shape.defs = def->FieldDefs();
    shape.keyField = def->KeyFieldName();
    // LoadRecord compares this position with each field a record gives, to pick out its ID.
    shape.keyIndex = shape.defs->IndexOf(shape.keyField);
    const int32_t count = shape.defs->Count();
    // Sized once, before any record is read: pending formulas point at these elements, and a later
    // resize would leave them dangling.
    shape.fields.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQEFieldDef> fd = shape.defs->Items(i);
        TableShape::Field& field = shape.fields[size_t(i)];
        field.name = fd->Name();
        // ASCII text has the same bytes in GBK and UTF-8, so only other names need converting.
        field.fileKey = IsAscii(field.name) ? field.name : text::GbkToUtf8(field.name);
        field.kind = fd->DataType();
        if (field.kind == dtDetail) {
            // One nested shape serves the field's detail tables in all records of this table. It
            // lives on the heap, so its address holds for formulas waiting on its fields.
            field.detail = std::make_unique<TableShape>();
            BuildShape(*field.detail, fd->DetailDef());
        }
    }
}

void RecordReader::BindTables(const IPtr<IDQEModel>& model, const ModelSchema& schema) {
    entries_.clear();
    entries_.resize(schema.databases.size());
    for (std::size_t i = 0; i < schema.databases.size(); ++i) {
        const DatabaseSchema& ds = schema.databases[i];
        // Databases and tables are matched by position alone, so the model must hold them in the
        // order of the schema.
        IPtr<IDQEDatabase> db = model->GetDatabase(int32_t(i));
        const std::string place = "database " + Quoted(ds.name);
        entries_[i].resize(ds.tables.size());
        for (std::size_t j = 0; j < ds.tables.size(); ++j) {
            TableEntry& entry = entries_[i][j];
            entry.place = place + ", table " + Quoted(ds.tables[j].name);
            // Shared rather than copied, because each waiting formula keeps the place of its table
            // until SetFormulas.
            entry.ownerPlace = std::make_shared<const std::string>(entry.place);
            entry.table = db->Tables()->Items(int32_t(j));
            BuildShape(entry.shape, entry.table->TableDef());
        }
    }
}

// ---------------------------------------------------------------------------
// Records

void RecordReader::LoadSlot(const RecordSlot& slot, json& value) {
    // Entry looks up with at(), so a slot beyond the bound tables throws std::out_of_range.
    TableEntry& entry = Entry(slot.database, slot.table);
    if (slot.propRecord) {
        LoadPropRecord(entry, value);
        return;
    }
    LoadRecord(entry.shape, entry.table, value, entry.ownerPlace, slot.record);
}

// With owner database "DB", table "T", index 2 and ID 7 the place reads: database "DB", table "T",
// records[2] (ID 7). A property record is named by its owner alone, even when an ID is passed.
std::string RecordReader::RecordPlace(const std::string& owner, std::size_t index,
                                      std::optional<int64_t> id) {
    if (index == kPropRecord) return owner;
    std::string place = owner + ", records[" + std::to_string(index) + "]";
    if (id) place += " (ID " + std::to_string(*id) + ")";
    return place;
}

// The cache is tried with the exact bytes of the key, so each spelling of a field gets an entry of
// its own. Only hits are stored. A key that cannot be converted to GBK counts as not found, and
// the reason is dropped.
int32_t RecordReader::FindField(TableShape& shape, const std::string& key) {
    auto it = shape.byKey.find(key);
    if (it != shape.byKey.end()) return it->second;
    std::string reason;
    auto gbk = TryGbk(key, reason);
    const int32_t index = gbk ? shape.defs->IndexOf(*gbk) : -1;
    if (index >= 0) shape.byKey.emplace(key, index);
    return index;
}

int32_t RecordReader::FieldIndex(TableShape& shape, const std::string& key,
                                 const std::string& place) {
    const int32_t index = FindField(shape, key);
    if (index < 0) Fail(source_, place, "unknown field " + Quoted(MessageText(key)));
    return index;
}

// The record's fields in the order of the document, by position; rejects
// names the table lacks and two spellings of one field.
std::vector<std::pair<int32_t, json*>> RecordReader::ResolveFields(TableShape& shape, json& rec,
                                                                   const std::string& place) {
    // The pointers lead into `rec`, which must stay unchanged until its values and detail records
    // are loaded.
    std::vector<std::pair<int32_t, json*>> resolved;
    resolved.reserve(rec.size());
    std::vector<bool> seen(shape.fields.size(), false);
    for (auto it = rec.begin(); it != rec.end(); ++it) {
        const int32_t index = FieldIndex(shape, it.key(), place);
        // Keys that differ only in case, such as "Name" and "NAME", are two members of the JSON
        // object but resolve to one position; without this test the later would overwrite the
        // earlier.
        if (seen[size_t(index)])
            Fail(source_, place,
                 "field " + Quoted(shape.fields[size_t(index)].name) + " is given twice");
        seen[size_t(index)] = true;
        resolved.emplace_back(index, &it.value());
    }
    return resolved;
}

void RecordReader::FailValue(const std::string& place, const TableShape::Field& field,
                             const std::string& what) {
    Fail(source_, place + ", field " + Quoted(field.name), what);
}

void RecordReader::FailKind(const std::string& place, const TableShape::Field& field,
                            const char* expected, const json& found) {
    FailValue(place, field, std::string("expected ") + expected + ", found " + KindOf(found));
}

int32_t RecordReader::ToInt32(const json& v, const std::string& place,
                              const TableShape::Field& field) {
    if (!v.is_number_integer()) FailKind(place, field, "an integer", v);
    // Large unsigned values are refused before the conversion to int64_t, which would wrap them:
    // 18446744073709551615 would turn into -1 and pass the range test below.
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int32_t>::max()))
        FailValue(place, field, MessageText(v.dump()) + " is out of the integer range");
    const int64_t n = v.get<int64_t>();
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
        FailValue(place, field, MessageText(v.dump()) + " is out of the integer range");
    return int32_t(n);
}

// The value a plain field gets from the file.
TDQEVariant RecordReader::ToValue(const json& v, const std::string& place,
                                  const TableShape::Field& field) {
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
            // Whole numbers are accepted too, so 3 is stored as 3.0; the integer kinds do not
            // accept 3.0 in return.
            if (!v.is_number()) FailKind(place, field, "a number", v);
            return TDQEVariant(v.get<double>());
        case dtBoolean:
            if (!v.is_boolean()) FailKind(place, field, "true or false", v);
            return TDQEVariant(v.get<bool>());
        default: FailValue(place, field, "this kind of field holds no plain value");
    }
}

// Puts the file's values into `record` (plain fields now, formulas into the
// pending list, detail records into `details` for after the append).
void RecordReader::FillRecord(TableShape& shape, const IPtr<IDQERecord>& record,
                              const std::vector<std::pair<int32_t, json*>>& values,
                              const std::string& place,
                              const std::shared_ptr<const std::string>& owner, std::size_t index,
                              std::vector<std::pair<int32_t, json*>>& details) {
    for (const auto& [fieldIndex, value] : values) {
        const TableShape::Field& field = shape.fields[size_t(fieldIndex)];
        // A null counts as not given, whatever the kind of field, so even a calculated field may
        // carry one.
        if (value->is_null()) continue;
        switch (field.kind) {
            case dtCalculated:
                FailValue(place, field, "a calculated field takes no value from the file");
            case dtDetail:
                if (!value->is_array()) FailKind(place, field, "an array of records", *value);
                // Only noted here: LoadDetails asks the record for its detail table once the
                // record has been appended.
                details.emplace_back(fieldIndex, value);
                break;
            case dtExpression: {
                if (!value->is_string()) FailKind(place, field, "formula text", *value);
                std::string reason;
                auto gbk = TryGbk(value->get_ref<const std::string&>(), reason);
                if (!gbk) FailValue(place, field, reason);
                // An empty formula is not queued, so the field stays as the record was made.
                if (!gbk->empty()) pending_.push_back({record, &field, std::move(*gbk), owner, index});
                break;
            }
            default: {
                TDQEVariant v = ToValue(*value, place, field);
                EngineCall(source_, place + ", field " + Quoted(field.name),
                           [&] { record->SetValue(field.name, v); });
            }
        }
    }
}

void RecordReader::LoadRecord(TableShape& shape, const IPtr<IDQETable>& table, json& rec,
                              const std::shared_ptr<const std::string>& owner, std::size_t index) {
    if (!rec.is_object())
        Fail(source_, RecordPlace(*owner, index, std::nullopt),
             "a record is an object of field values, found " + KindOf(rec));
    auto values = ResolveFields(shape, rec, RecordPlace(*owner, index, std::nullopt));
    std::optional<int64_t> id;
    // The ID is read ahead of the other values so that every later message can name it. A key
    // value that is not an integer leaves `id` empty and is judged in FillRecord.
    for (const auto& [fieldIndex, value] : values)
        if (fieldIndex == shape.keyIndex && value->is_number_integer()) id = value->get<int64_t>();
    const std::string place = RecordPlace(*owner, index, id);
    // Outside this range the cast would change the number: 4294967297 would become 1 and be taken
    // for a duplicate of record 1. Such an ID skips the lookup and is left to the value checks.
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
    // Appended only after its plain values are set, so a record with a refused value never joins
    // the table.
    EngineCall(source_, place, [&] { table->AppendRecord(record); });
    LoadDetails(shape, record, details, place);
}

void RecordReader::LoadDetails(TableShape& shape, const IPtr<IDQERecord>& record,
                               const std::vector<std::pair<int32_t, json*>>& details,
                               const std::string& place) {
    for (const auto& [fieldIndex, value] : details) {
        TableShape::Field& field = shape.fields[size_t(fieldIndex)];
        // The detail's place extends the record's, as in records[2] (ID 7), detail "D", and
        // becomes the owner of the nested records, so messages show the whole path at any depth.
        auto owner = std::make_shared<const std::string>(place + ", detail " + Quoted(field.name));
        IPtr<IDQETable> detail;
        EngineCall(source_, *owner, [&] { detail = record->DetailTable(field.name); });
        // `field.detail` is set here, because FillRecord passes on only dtDetail fields and
        // BuildShape gives each of those a nested shape.
        for (std::size_t k = 0; k < value->size(); ++k)
            LoadRecord(*field.detail, detail, (*value)[k], owner, k);
    }
}

void RecordReader::LoadPropRecord(TableEntry& entry, json& rec) {
    auto owner = std::make_shared<const std::string>(entry.place + ", record");
    const std::string& place = *owner;
    if (!rec.is_object())
        Fail(source_, place, "a record is an object of field values, found " + KindOf(rec));
    auto values = ResolveFields(entry.shape, rec, place);
    IPtr<IDQERecord> record;
    // A record already in the table is filled in place, and fields the file leaves out keep their
    // values. No duplicate ID is looked for, since the table's one record would be found as its
    // own duplicate.
    if (entry.table->RecordCount() > 0) {
        record = entry.table->Records(0);
    } else {
        record = entry.table->NewRecord();
    }
    std::vector<std::pair<int32_t, json*>> details;
    FillRecord(entry.shape, record, values, place, owner, kPropRecord, details);
    // A negative index marks a record that is not in the table yet; one taken from the table must
    // not be appended again.
    if (record->Index() < 0) EngineCall(source_, place, [&] { entry.table->AppendRecord(record); });
    LoadDetails(entry.shape, record, details, place);
}

// ---------------------------------------------------------------------------
// Formulas

void RecordReader::SetFormulas() {
    for (PendingFormula& p : pending_) {
        // The second function words the place from what the queue kept, with the ID taken from the
        // record itself, so it is known even where the file gave none.
        AsFileError([&] { p.record->SetExpression(p.field->name, p.text); }, [&] {
            const std::string place = RecordPlace(*p.ownerPlace, p.index, p.record->ID());
            return Where(source_, place + ", field " + Quoted(p.field->name)) + "formula " +
                   Quoted(ExcerptAround(p.text, 0)) + ": ";
        });
    }
    // Reached only when every formula has been set; an error leaves the queue as it was.
    pending_.clear();
}

}  // namespace vorn::dqe::modelfile
