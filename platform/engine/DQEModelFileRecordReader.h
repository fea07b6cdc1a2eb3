// Records of a model file into the tables of a new model, each from a
// document of its own, with a message for every value the format does not
// allow. A record's problems are found in one order: a key that names no
// field or a field given twice (keys in the order of the document's object,
// by bytes), a duplicate ID, the values (in the same order), then its detail
// records in turn. Formulas are set last, once every record of the model
// exists, because a formula may use variables of a table later in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/dqe/DQE.h"
#include "platform/engine/DQEModelFileDocument.h"
#include "platform/engine/DQESchema.h"

namespace vorn::dqe::modelfile {

// How the records of one table shape (a table, or every detail table of one
// detail field) are read.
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

// A table of the file, with the shape its records are read with.
struct TableEntry {
    std::string place;  // database "DB", table "T"
    IPtr<IDQETable> table;
    TableShape shape;
    std::shared_ptr<const std::string> ownerPlace;  // `place`, shared by its records
};

// Marks the one record of a property table, which has no position in "records".
inline constexpr std::size_t kPropRecord = std::size_t(-1);

// A formula read, to be set once every record exists.
struct PendingFormula {
    IPtr<IDQERecord> record;
    const TableShape::Field* field;
    std::string text;  // GBK
    std::shared_ptr<const std::string> ownerPlace;
    std::size_t index;  // in "records", or kPropRecord
};

class RecordReader {
public:
    explicit RecordReader(const std::string& sourceName) : source_(sourceName) {}
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // The shape a table's records are read with, from its definition.
    static void BuildShape(TableShape& shape, const IPtr<IDQETableDef>& def);

    // Takes the tables of `model`, which `schema` made.
    void BindTables(const IPtr<IDQEModel>& model, const ModelSchema& schema);
    TableEntry& Entry(std::size_t database, std::size_t table) {
        return entries_.at(database).at(table);
    }

    // Reads the record `value` of slot `slot` into its table.
    void LoadSlot(const RecordSlot& slot, json& value);
    // Reads `rec`, record `index` of `table` (whose records `owner` places),
    // into a new record appended to the table.
    void LoadRecord(TableShape& shape, const IPtr<IDQETable>& table, json& rec,
                    const std::shared_ptr<const std::string>& owner, std::size_t index);
    // Reads the detail records of `record` (each array given for a detail
    // field, by the field's position) into its detail tables; `place` is the
    // record's.
    void LoadDetails(TableShape& shape, const IPtr<IDQERecord>& record,
                     const std::vector<std::pair<int32_t, json*>>& details,
                     const std::string& place);
    // Reads `rec` into the one record of a property table.
    void LoadPropRecord(TableEntry& entry, json& rec);

    // The position of the field that the file's `key` names (UTF-8, exact or
    // without regard to case); -1 for none.
    int32_t FindField(TableShape& shape, const std::string& key);

    // How a message names a record: `owner`, then its position and its ID
    // when the file gives one.
    static std::string RecordPlace(const std::string& owner, std::size_t index,
                                   std::optional<int64_t> id);

    // The formulas read so far, in the order they are set.
    std::vector<PendingFormula>& pending() { return pending_; }
    // Sets every formula read, in order; raises EDQEFileError for the first
    // that does not compile or names an unknown variable.
    void SetFormulas();

private:
    int32_t FieldIndex(TableShape& shape, const std::string& key, const std::string& place);
    std::vector<std::pair<int32_t, json*>> ResolveFields(TableShape& shape, json& rec,
                                                         const std::string& place);
    [[noreturn]] void FailValue(const std::string& place, const TableShape::Field& field,
                                const std::string& what);
    [[noreturn]] void FailKind(const std::string& place, const TableShape::Field& field,
                               const char* expected, const json& found);
    int32_t ToInt32(const json& v, const std::string& place, const TableShape::Field& field);
    TDQEVariant ToValue(const json& v, const std::string& place, const TableShape::Field& field);
    void FillRecord(TableShape& shape, const IPtr<IDQERecord>& record,
                    const std::vector<std::pair<int32_t, json*>>& values, const std::string& place,
                    const std::shared_ptr<const std::string>& owner, std::size_t index,
                    std::vector<std::pair<int32_t, json*>>& details);

    const std::string& source_;
    std::vector<std::vector<TableEntry>> entries_;  // by database, then table
    std::vector<PendingFormula> pending_;
};

}  // namespace vorn::dqe::modelfile
