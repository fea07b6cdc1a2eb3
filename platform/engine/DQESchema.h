// Plain descriptions of a model's shape, from which the engine builds a model
// (CreateModel) and which the file format reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/dqe/DQE.h"

namespace vorn::dqe {

// Where the variables of an expression field get their values: the records of
// `table` (in the same database as the field's table), a variable being the
// text of `nameField` (compared without regard to case) and its value the
// number in `valueField`. No table: formulas may hold numbers only.
struct VariableSource {
    std::string table;
    std::string nameField = "Code";
    std::string valueField = "Amount";
};

// The largest shapes the engine builds: a shape past one of these is
// refused, naming its place, before anything of it is made.
inline constexpr std::size_t kMaxDatabases = 1024;           // per model
inline constexpr std::size_t kMaxTablesPerDatabase = 65536;  // per database
inline constexpr std::size_t kMaxFieldsPerTable = 32768;     // per table, the key included
inline constexpr std::size_t kMaxRecordsPerTable = 100000000;  // per table; past it no record is added

struct TableSchema;

struct FieldSchema {
    std::string name;
    int32_t dataType = dtString;
    bool required = false;
    std::string linkTable;            // dtReference: the table the ID points into
    std::string formula;              // dtCalculated: formula over the record's fields
    VariableSource variables;         // dtExpression
    std::shared_ptr<TableSchema> detail;  // dtDetail: the nested table's shape
};

struct TableSchema {
    std::string name;
    std::string keyField = "ID";      // an integer field; added first when not listed
    bool propTable = false;           // one record of settings, answers IDQEPropTable
    std::string calcDefName;          // the calculation definition's name, or empty
    std::vector<FieldSchema> fields;
};

struct DatabaseSchema {
    std::string name;
    std::vector<TableSchema> tables;
};

struct ModelSchema {
    std::vector<DatabaseSchema> databases;
};

}  // namespace vorn::dqe
