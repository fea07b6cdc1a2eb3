// The reference data-model engine: builds models from a schema and describes
// them back.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "host/core/Exceptions.h"
#include "host/core/RuntimeApi.h"
#include "host/dqe/DQE.h"
#include "platform/engine/DQESchema.h"

namespace vorn::dqe {

// Raised while a value is computed when its formula needs its own value:
// calculated fields naming each other (or themselves), or expression fields
// whose variables lead back to the same record's field. Callers that do not
// tell it apart see an EDQEError.
class VORN_API EDQEFormulaCycle : public EDQEError {
public:
    using EDQEError::EDQEError;
    ~EDQEFormulaCycle() override;
};

// A new, empty model of the given shape (property tables get their one
// record, ID 1). Raises EDQEError naming the place (database, table, field)
// for a schema it cannot build: a duplicate name (without regard to case;
// table names are per database, field names per table), an empty name, a
// key field that is not an integer, an unknown data type, a reference without
// its table, a detail field without its table shape, a calculated formula
// that does not parse or names a field the table lacks, more databases,
// tables or fields than kMaxDatabases, kMaxTablesPerDatabase or
// kMaxFieldsPerTable. A key field that is not listed is added first, as an
// integer field.
VORN_API IPtr<IDQEModel> CreateModel(const ModelSchema& schema);

// The most records a table takes, kMaxRecordsPerTable, lowered for the
// guard's life so that a test can reach the limit; one guard at a time.
class VORN_API TRecordLimitForTests {
public:
    explicit TRecordLimitForTests(std::size_t limit);
    ~TRecordLimitForTests();
    TRecordLimitForTests(const TRecordLimitForTests&) = delete;
    TRecordLimitForTests& operator=(const TRecordLimitForTests&) = delete;
};
// The limit in force.
VORN_API std::size_t RecordLimit();

// What the reference engine tells of a model's brackets, for tests and
// diagnostics; the plug-in never asks. Every model the engine makes answers
// it. The current nesting depths, 0 when no bracket of the kind is open.
struct IDQEModelBrackets : IInterface {
    VORN_INTERFACE_ID("{D9F29E61-C446-4C6C-AAA7-4DA99AE51AC4}");
    virtual int32_t VORN_STDCALL UpdateDepth() = 0;
    virtual int32_t VORN_STDCALL EventsDisabledDepth() = 0;
    virtual int32_t VORN_STDCALL UpdateStateDepth() = 0;
};

class TModelImpl;
class TTableImpl;

// Builds a model while its file is still being read: a table is made as soon
// as its shape is known and takes records at once, before the shapes of the
// tables after it are known. Finish puts the tables into their databases in
// the schema's order, making those not made yet; the model is the one
// CreateModel gives for the schema, with its checks and errors. Not for use
// outside the engine (it is not exported).
class ModelAssembly {
public:
    ModelAssembly();
    ~ModelAssembly();
    ModelAssembly(const ModelAssembly&) = delete;
    ModelAssembly& operator=(const ModelAssembly&) = delete;

    // Makes the table at position `table` of database `database` (positions
    // in the schema Finish will get; `databaseName` for messages) from its
    // shape. Raises EDQEError for a shape CreateModel refuses (the position
    // stays unmade: Finish makes the table, and refuses it, in its place) or
    // a position already made.
    IPtr<IDQETable> MakeTable(std::size_t database, std::size_t table,
                              const std::string& databaseName, const TableSchema& schema);
    // The model, every table made before in its place. REQUIRES each made
    // table's shape to be the one `schema` lists at that position. Raises
    // EDQEError as CreateModel does; the assembly is spent either way.
    IPtr<IDQEModel> Finish(const ModelSchema& schema);

private:
    IPtr<TModelImpl> model_;
    std::map<std::pair<std::size_t, std::size_t>, IPtr<TTableImpl>> made_;
};

// The shape of an existing model (for saving it), the key fields listed;
// CreateModel turns it into a model of the same shape. Raises EDQEError for a
// model this engine did not make.
VORN_API ModelSchema DescribeModel(const IPtr<IDQEModel>& model);

}  // namespace vorn::dqe
