/*
 * Checks a parsed model document and turns it into a ModelSchema, leaving the values inside
 * records alone. ReadModel goes down through ReadDatabase, ReadTableAt and ReadField, and a detail
 * field leads back into ReadTableAt. ReadTable can read one table early; its shape waits in
 * readAhead_ until ReadDatabase takes it. NoteSlot must also come before ReadModel, because
 * ReadDatabase raises what it noted. The first problem ends the read, so the order of the checks
 * decides which one is reported.
 */
#include "platform/engine/DQEModelFileSchemaReader.h"

#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "host/core/GBKText.h"
#include "platform/engine/DQEModelFile.h"

namespace vorn::dqe::modelfile {

// Keeps the first bad record of each table and ignores later ones. `kind` has to be exactly "an
// object" for a good record. Record 3 of kind "null" is noted as: records[3] is null, not an
// object of field values. Nothing is raised here, so that problems earlier in the order of checks
// still come first.
void SchemaReader::NoteSlot(const RecordSlot& slot, const std::string& kind) {
    auto& problems = slotProblems_[{slot.database, slot.table}];
    if (kind != "an object" && !problems)
        problems = (slot.propRecord ? std::string("its \"record\"")
                                    : "records[" + std::to_string(slot.record) + "]") +
                   " is " + kind + ", not an object of field values";
}

void SchemaReader::Fail(const TPlace& place, const std::string& what) const {
    modelfile::Fail(source_, place.str(), what);
}

// ---------------------------------------------------------------------------
// Values of the document

// Text value of `key` (converted to GBK); nullopt when absent.
std::optional<std::string> SchemaReader::OptText(const json& obj, const char* key,
                                                 const TPlace& place) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    // A null is not the same as an absent key: it is refused as not being text.
    if (!it->is_string()) Fail(place, Quoted(key) + " must be text, found " + KindOf(*it));
    std::string reason;
    auto gbk = TryGbk(it->get_ref<const std::string&>(), reason);
    if (!gbk) Fail(place, Quoted(key) + ": " + reason);
    return gbk;
}

// A name of a database, table or field: control characters would make it
// print as something else (or nothing) and cannot be typed to find it.
std::optional<std::string> SchemaReader::OptName(const json& obj, const char* key,
                                                 const TPlace& place) {
    auto value = OptText(obj, key, place);
    if (!value) return value;
    for (std::size_t i = 0; i < value->size(); ++i) {
        const unsigned char c = static_cast<unsigned char>((*value)[i]);
        // Testing single bytes is sound in GBK: the second byte of a character is 0x40 or higher
        // and never 0x7F, so no part of a character looks like a control character.
        if (c >= 0x20 && c != 0x7F) continue;
        char code[8];
        std::snprintf(code, sizeof code, "U+%04X", unsigned(c));
        // The position counts bytes of the GBK text, not of the file: a tab after one Chinese
        // character is at byte 2 here, though at byte 3 in UTF-8.
        Fail(place, Quoted(key) + " holds the control character " + code + " at byte " +
                                 std::to_string(i) + "; names cannot hold control characters");
    }
    return value;
}

// For names that must be there: absent and empty get different messages, and control characters
// are already refused by OptName.
std::string SchemaReader::NeedText(const json& obj, const char* key, const TPlace& place) {
    auto value = OptName(obj, key, place);
    if (!value) Fail(place, "no " + Quoted(key));
    if (value->empty()) Fail(place, Quoted(key) + " is empty");
    return *value;
}

// An absent flag means false; 0, 1 and null are refused rather than converted.
bool SchemaReader::OptBool(const json& obj, const char* key, const TPlace& place) {
    auto it = obj.find(key);
    if (it == obj.end()) return false;
    if (!it->is_boolean())
        Fail(place, Quoted(key) + " must be true or false, found " + KindOf(*it));
    return it->get<bool>();
}

// Null means the key is absent, while an empty array gives a pointer to it, so callers can tell
// the two apart. The pointer leads into the document and lasts only as long as that value does.
const json* SchemaReader::OptArray(const json& obj, const char* key, const TPlace& place) {
    auto it = obj.find(key);
    if (it == obj.end()) return nullptr;
    if (!it->is_array())
        Fail(place, Quoted(key) + " must be an array, found " + KindOf(*it));
    return &*it;
}

void SchemaReader::NeedObject(const json& v, const TPlace& place) {
    if (!v.is_object()) Fail(place, "must be an object, found " + KindOf(v));
}

// Rejects keys the object's kind does not use: a misspelt key would
// otherwise be dropped without a word.
void SchemaReader::OnlyKeys(const json& obj, std::initializer_list<const char*> allowed,
                            const TPlace& place, const char* what, const char* fieldType) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        // A "comment" is allowed in every object checked here, with a value of any kind.
        if (it.key() == "comment") continue;
        bool known = false;
        for (const char* a : allowed) known = known || it.key() == a;
        if (known) continue;
        // `what` may be null when `fieldType` is given, as ReadField calls it; one of the two must
        // be set.
        const std::string kind = fieldType ? std::string("a ") + fieldType + " field" : what;
        Fail(place, "unknown key " + Quoted(MessageText(it.key())) + " for " + kind);
    }
}

// ---------------------------------------------------------------------------
// The model, its databases and tables

ModelSchema SchemaReader::ReadModel(const json& root) {
    static const std::string kTopLevel = "the top level";
    NeedObject(root, kTopLevel);
    // Keys are checked before the version, so a file with both an unknown key and a wrong version
    // is refused for the key.
    OnlyKeys(root, {"version", "databases"}, {}, "a model file");
    auto version = root.find("version");
    if (version == root.end())
        Fail({}, "no format \"version\" (this program reads version " +
                              std::to_string(kModelFileVersion) + ")");
    // The version must be written as an integer: a fraction, or a whole number written with a
    // decimal point, is refused even if its value matches.
    if (!version->is_number_integer() || version->get<int64_t>() != kModelFileVersion)
        Fail({}, "format version " + MessageText(version->dump()) +
                              " is not supported (this program reads version " +
                              std::to_string(kModelFileVersion) + ")");
    const json* databases = OptArray(root, "databases", {});
    // The array must be present but may be empty, which gives a model without databases.
    if (!databases) Fail({}, "no \"databases\" array");
    ModelSchema schema;
    for (std::size_t i = 0; i < databases->size(); ++i)
        schema.databases.push_back(ReadDatabase((*databases)[i], i));
    return schema;
}

std::string SchemaReader::ReadDatabaseName(const json& database, std::size_t index) {
    // Uses the same place and the same check as ReadDatabase, so a bad name is worded alike
    // whichever of them meets it.
    return NeedText(database, "name", TPlace::Indexed(nullptr, "databases", index));
}

const TableSchema& SchemaReader::ReadTable(const json& table, const std::string& databasePlace,
                                           std::size_t dbIndex, std::size_t index) {
    const TPlace dbPlace(databasePlace);
    TableSchema schema = ReadTableAt(table, TPlace::Indexed(&dbPlace, "tables", index), dbPlace, 0);
    // Kept with the number of keys it was read from, so that TableOfDatabase can tell whether the
    // table has grown since. The returned reference is good until ReadDatabase takes the entry or
    // the same table is read ahead again.
    auto& ahead = readAhead_[{dbIndex, index}];
    ahead = {SchemaKeyCount(table), std::move(schema)};
    return ahead.second;
}

std::size_t SchemaReader::SchemaKeyCount(const json& table) {
    // A comment has no effect on the shape, so one that arrives later must not force a second
    // read. Keys name, key, fields and comment count as 3.
    return table.size() - table.count("comment");
}

// A table read ahead gives its shape as read then: the same object gives the
// same shape, and a read that went through raised nothing.
TableSchema SchemaReader::TableOfDatabase(const json& t, const TPlace& at, const TPlace& dbPlace,
                                          std::size_t dbIndex, std::size_t index) {
    const auto ahead = readAhead_.find({dbIndex, index});
    // A different count means that keys came after the early read. If calcDef turns three keys
    // into four, the kept shape lacks it, so the table is read afresh.
    if (ahead == readAhead_.end() || ahead->second.first != SchemaKeyCount(t))
        return ReadTableAt(t, at, dbPlace, 0);
    // The shape is moved out and its entry erased, so it can be taken only once.
    TableSchema schema = std::move(ahead->second.second);
    readAhead_.erase(ahead);
    return schema;
}

DatabaseSchema SchemaReader::ReadDatabase(const json& db, std::size_t dbIndex) {
    const TPlace at = TPlace::Indexed(nullptr, "databases", dbIndex);
    NeedObject(db, at);
    DatabaseSchema schema;
    schema.name = NeedText(db, "name", at);
    // From here on messages name the database instead of giving its position, which serves only
    // until the name is known.
    const TPlace place = TPlace::Named(nullptr, "database", schema.name);
    OnlyKeys(db, {"name", "tables"}, place, "a database");
    const json* tables = OptArray(db, "tables", place);
    if (!tables) return schema;
    for (std::size_t j = 0; j < tables->size(); ++j) {
        const TPlace tableAt = TPlace::Indexed(&place, "tables", j);
        const json& t = (*tables)[j];
        // Has to come before TableOfDatabase, which counts and looks up keys as if `t` were an
        // object.
        NeedObject(t, tableAt);
        schema.tables.push_back(TableOfDatabase(t, tableAt, place, dbIndex, j));
        // Refers into the vector, so it holds only until the next table is added.
        const TableSchema& ts = schema.tables.back();
        const TPlace tablePlace = TPlace::Named(&place, "table", ts.name);
        CheckRecordsShape(t, ts, tablePlace);
        // A noted record problem is raised after the table's own shape has passed and before the
        // next table is read.
        auto problem = slotProblems_.find({dbIndex, j});
        if (problem != slotProblems_.end() && problem->second)
            Fail(tablePlace, *problem->second);
    }
    // Links wait until all tables are read, because a field may refer to a table further down the
    // file.
    for (const TableSchema& t : schema.tables)
        CheckLinks(schema, t, TPlace::Named(&place, "table", t.name));
    return schema;
}

namespace {

// Searches the database's own tables only; the nested tables of detail fields are not found. The
// result points into `db.tables`, so the list must not change while it is in use.
const TableSchema* FindTable(const DatabaseSchema& db, const std::string& name) {
    for (const TableSchema& t : db.tables)
        if (text::SameText(t.name, name)) return &t;
    return nullptr;
}

bool HasField(const TableSchema& t, const std::string& name) {
    // The key field counts as a field even when "fields" does not list it.
    if (text::SameText(t.keyField, name)) return true;
    for (const FieldSchema& f : t.fields)
        if (text::SameText(f.name, name)) return true;
    return false;
}

}  // namespace

// References and formula variables name tables of the same database; a name
// that leads nowhere would only show up later, as a lookup that silently
// finds nothing.
void SchemaReader::CheckLinks(const DatabaseSchema& db, const TableSchema& t,
                              const TPlace& place) {
    for (const FieldSchema& f : t.fields) {
        const TPlace at = TPlace::Named(&place, "field", f.name);
        // The name is not empty here, since ReadField refuses a reference field without a link.
        if (f.dataType == dtReference && !FindTable(db, f.linkTable))
            Fail(at, "the link table " + Quoted(f.linkTable) + " is not in database " +
                                  Quoted(db.name));
        // Without a variables table there is nothing to look up, and the two field names are not
        // checked either.
        if (f.dataType == dtExpression && !f.variables.table.empty()) {
            const TableSchema* vars = FindTable(db, f.variables.table);
            if (!vars)
                Fail(at, "the variables table " + Quoted(f.variables.table) +
                                      " is not in database " + Quoted(db.name));
            // A "name" or "value" that was left out fails here as well, since an empty name
            // matches no field: ReadTableAt and ReadField refuse empty ones.
            for (const std::string* name : {&f.variables.nameField, &f.variables.valueField})
                if (!HasField(*vars, *name))
                    Fail(at, "the variables table " + Quoted(vars->name) +
                                          " has no field " + Quoted(*name));
        }
        // Fields of a detail table also link to the tables of the database, so `db` stays the same
        // all the way down.
        if (f.dataType == dtDetail && f.detail) CheckLinks(db, *f.detail, at);
    }
}

void SchemaReader::CheckRecordsShape(const json& t, const TableSchema& ts,
                                     const TPlace& place) {
    if (ts.propTable) {
        if (t.contains("records"))
            Fail(place, "a property table holds one \"record\", not \"records\"");
        auto it = t.find("record");
        // The record itself went to the reader of records; a null left here
        // means it was there.
        if (it != t.end() && !it->is_null())
            Fail(place, "\"record\" must be an object, found " + KindOf(*it));
        return;
    }
    // Here the key alone is enough to refuse, even with a null value, because an ordinary table
    // has no use for it.
    if (t.contains("record"))
        Fail(place, "\"record\" is for property tables; a table has \"records\"");
    // Called only for its check that "records" is an array; an absent key is fine and the result
    // is not needed.
    OptArray(t, "records", place);
}

// A table, or (depth > 0) the nested table of a detail field whose
// definition `t` is.
TableSchema SchemaReader::ReadTableAt(const json& t, const TPlace& at, const TPlace& dbPlace,
                                      int depth) {
    TableSchema schema;
    // At a greater depth `t` is the detail field's own object: its "name" is the field's, and
    // ReadField has already checked its keys and sets the table's name afterwards.
    if (depth == 0) schema.name = NeedText(t, "name", at);
    const TPlace place = depth == 0 ? TPlace::Named(&dbPlace, "table", schema.name) : at;
    if (depth == 0) {
        OnlyKeys(t, {"name", "key", "propTable", "calcDef", "fields", "records", "record"}, place,
                 "a table");
        schema.propTable = OptBool(t, "propTable", place);
    }
    // Without a "key" the default of TableSchema stays; the test below looks at whichever value is
    // left.
    if (auto key = OptName(t, "key", place)) schema.keyField = *key;
    if (schema.keyField.empty()) Fail(place, "\"key\" is empty");
    if (auto calc = OptName(t, "calcDef", place)) schema.calcDefName = *calc;
    if (const json* fields = OptArray(t, "fields", place)) {
        for (std::size_t k = 0; k < fields->size(); ++k)
            schema.fields.push_back(ReadField((*fields)[k], place, k, dbPlace, depth));
    }
    return schema;
}

// ---------------------------------------------------------------------------
// Field definitions

int32_t SchemaReader::ReadType(const json& f, const TPlace& place) {
    auto it = f.find("type");
    if (it == f.end()) Fail(place, "no \"type\" (one of " + TypeNameList() + ")");
    if (it->is_number_integer()) {
        const int64_t code = it->get<int64_t>();
        // The range is tested before narrowing to 32 bits, where 4294967296 would turn into 0 and
        // pass for a valid code.
        if (code >= 0 && code <= 7 && TypeNameOf(int32_t(code))) return int32_t(code);
        Fail(place, "unknown data type " + std::to_string(code) +
                                 " (codes 0 to 7, or one of " + TypeNameList() + ")");
    }
    if (it->is_string()) {
        const std::string& name = it->get_ref<const std::string&>();
        // Type names must match exactly, including case, unlike the names of fields in records.
        for (const TypeName& t : kTypeNames)
            if (name == t.name) return t.code;
        Fail(place, "unknown data type " + Quoted(MessageText(name)) + " (one of " +
                                 TypeNameList() + ")");
    }
    Fail(place, "\"type\" must be a name or a code, found " + KindOf(*it));
}

FieldSchema SchemaReader::ReadField(const json& f, const TPlace& tablePlace, std::size_t index,
                                    const TPlace& dbPlace, int depth) {
    const TPlace at = TPlace::Indexed(&tablePlace, "fields", index);
    NeedObject(f, at);
    FieldSchema schema;
    schema.name = NeedText(f, "name", at);
    const TPlace place = TPlace::Named(&tablePlace, "field", schema.name);
    // The type is read before the keys are checked, because it decides which keys the field may
    // have: "link" is right on a reference and refused elsewhere.
    schema.dataType = ReadType(f, place);
    schema.required = OptBool(f, "required", place);
    const char* what = TypeNameOf(schema.dataType);
    switch (schema.dataType) {
        case dtReference:
            OnlyKeys(f, {"name", "type", "required", "link"}, place, nullptr, what);
            if (auto link = OptName(f, "link", place)) schema.linkTable = *link;
            if (schema.linkTable.empty())
                Fail(place, "a reference field needs \"link\": the table its IDs point into");
            break;
        case dtExpression:
            OnlyKeys(f, {"name", "type", "required", "variables"}, place, nullptr, what);
            ReadVariables(f, place, schema.variables);
            break;
        case dtCalculated:
            OnlyKeys(f, {"name", "type", "required", "formula"}, place, nullptr, what);
            // Read as plain text, not as a name, so a formula may hold line breaks and tabs. It is
            // not compiled here.
            if (auto formula = OptText(f, "formula", place)) schema.formula = *formula;
            break;
        case dtDetail: {
            OnlyKeys(f, {"name", "type", "required", "tableName", "key", "calcDef", "fields"}, place,
                     nullptr, what);
            // Bounds the recursion between ReadTableAt and ReadField. With a limit of 3, tables at
            // depth 0 and 1 may hold detail fields, and one at depth 2 is refused.
            if (depth + 1 >= kMaxDetailDepth)
                Fail(place, "detail tables are nested too deeply");
            auto detail = std::make_shared<TableSchema>(ReadTableAt(f, place, dbPlace, depth + 1));
            auto tableName = OptName(f, "tableName", place);
            // Without a "tableName" the detail table takes the name of its field.
            detail->name = tableName ? *tableName : schema.name;
            schema.detail = std::move(detail);
            break;
        }
        default:
            OnlyKeys(f, {"name", "type", "required"}, place, nullptr, what);
            break;
    }
    return schema;
}

void SchemaReader::ReadVariables(const json& f, const TPlace& place, VariableSource& out) {
    auto it = f.find("variables");
    // Variables are optional, and `out` then keeps its defaults.
    if (it == f.end()) return;
    const TPlace at = TPlace::Part(place, "variables");
    NeedObject(*it, at);
    OnlyKeys(*it, {"table", "name", "value"}, at, "the variables of an expression field");
    // Each part may be missing at this point; CheckLinks judges them together once the tables they
    // name have been read.
    if (auto table = OptName(*it, "table", at)) out.table = *table;
    if (auto name = OptName(*it, "name", at)) out.nameField = *name;
    if (auto value = OptName(*it, "value", at)) out.valueField = *value;
}

}  // namespace vorn::dqe::modelfile
