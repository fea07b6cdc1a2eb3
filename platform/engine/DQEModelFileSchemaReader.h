// The shape of a model (databases, tables, field definitions) read from the
// document of a model file's shape, with a message for every key or value
// the format does not allow, in the order of the document: the top level,
// then each database, each of its tables and their fields in turn, then the
// references and formula variables of each database.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "platform/engine/DQEModelFileDocument.h"
#include "platform/engine/DQEModelFileMessages.h"
#include "platform/engine/DQESchema.h"

namespace vorn::dqe::modelfile {

class SchemaReader {
public:
    explicit SchemaReader(const std::string& sourceName) : source_(sourceName) {}

    // Notes the kind of the value of a record slot: a record that is not an
    // object makes its table's shape wrong, reported with that table.
    void NoteSlot(const RecordSlot& slot, const std::string& kind);

    // The model's shape. Raises EDQEFileError for the first problem.
    ModelSchema ReadModel(const json& root);

    // For a reader that needs one table's shape before the rest of the file
    // is read: the name of the database at position `index`, and the table
    // `table` at position `index` of the database at `dbIndex`, which
    // `databasePlace` names (database "DB"). Each raises EDQEFileError as
    // ReadModel would for that part. The shape stays here, valid until
    // ReadModel, which takes it instead of reading the table again unless
    // its object has changed since.
    std::string ReadDatabaseName(const json& database, std::size_t index);
    const TableSchema& ReadTable(const json& table, const std::string& databasePlace,
                                 std::size_t dbIndex, std::size_t index);

    // The keys of a table's object that shape it (all but comments): keys
    // are never taken away and none may come twice, so the shape a count
    // was taken with is the shape while the count stays.
    static std::size_t SchemaKeyCount(const json& table);

private:
    [[noreturn]] void Fail(const TPlace& place, const std::string& what) const;
    std::optional<std::string> OptText(const json& obj, const char* key, const TPlace& place);
    std::optional<std::string> OptName(const json& obj, const char* key, const TPlace& place);
    std::string NeedText(const json& obj, const char* key, const TPlace& place);
    bool OptBool(const json& obj, const char* key, const TPlace& place);
    const json* OptArray(const json& obj, const char* key, const TPlace& place);
    void NeedObject(const json& v, const TPlace& place);
    // `what` names the object's kind in the message; with `fieldType` it is
    // "a <fieldType> field".
    void OnlyKeys(const json& obj, std::initializer_list<const char*> allowed, const TPlace& place,
                  const char* what, const char* fieldType = nullptr);

    DatabaseSchema ReadDatabase(const json& db, std::size_t dbIndex);
    void CheckLinks(const DatabaseSchema& db, const TableSchema& t, const TPlace& place);
    void CheckRecordsShape(const json& t, const TableSchema& ts, const TPlace& place);
    TableSchema ReadTableAt(const json& t, const TPlace& at, const TPlace& dbPlace, int depth);
    TableSchema TableOfDatabase(const json& t, const TPlace& at, const TPlace& dbPlace,
                                std::size_t dbIndex, std::size_t index);
    int32_t ReadType(const json& f, const TPlace& place);
    FieldSchema ReadField(const json& f, const TPlace& tablePlace, std::size_t index,
                          const TPlace& dbPlace, int depth);
    void ReadVariables(const json& f, const TPlace& place, VariableSource& out);

    struct PairHash {
        std::size_t operator()(const std::pair<std::size_t, std::size_t>& p) const {
            return std::hash<std::size_t>()(p.first * 1000003u + p.second);
        }
    };

    const std::string& source_;
    // Tables read by ReadTable, by (database, table): their key count then, their shape.
    std::map<std::pair<std::size_t, std::size_t>, std::pair<std::size_t, TableSchema>> readAhead_;
    // Per table (database, table): the first of its records that is not an
    // object, worded.
    std::unordered_map<std::pair<std::size_t, std::size_t>, std::optional<std::string>, PairHash>
        slotProblems_;
};

}  // namespace vorn::dqe::modelfile
