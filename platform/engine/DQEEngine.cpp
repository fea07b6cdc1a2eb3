/*
 * Turns a schema into a model of databases and tables, and reads such a shape back out of a model.
 * A model is built in one go by CreateModel, or through ModelAssembly, which hands out tables one
 * at a time before the whole schema is known. Both ways end in AddDatabase, which checks names and
 * counts and puts the tables in schema order, so they share their error messages. The record limit
 * is one value for the whole process, apart from any model.
 */
#include "platform/engine/DQEEngine.h"

#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "platform/engine/DQEModelImpl.h"
#include "platform/engine/DQETableImpl.h"

namespace vorn::dqe {

using text::Quoted;

namespace {

using MadeTables = std::map<std::pair<std::size_t, std::size_t>, IPtr<TTableImpl>>;

std::string DatabasePlace(const std::string& name) { return "database " + Quoted(name); }

std::string TablePlace(const std::string& databaseName, const std::string& tableName) {
    return DatabasePlace(databaseName) + ", table " + Quoted(tableName);
}

IPtr<TTableImpl> NewTable(const TModelImpl& model, const TableSchema& schema,
                          const std::string& place) {
    return MakeObject<TTableImpl>(BuildTableDef(schema, place), model.link());
}

void CheckDatabaseCount(std::size_t count) {
    if (count > kMaxDatabases)
        throw EDQEError("a model of " + std::to_string(count) + " databases (at most " +
                        std::to_string(kMaxDatabases) + ")");
}

// Adds database `index` of a schema, taking the tables made for it before.
void AddDatabase(TModelImpl& model, const DatabaseSchema& schema, std::size_t index,
                 MadeTables& made) {
    const std::string place = DatabasePlace(schema.name);
    if (schema.name.empty()) throw EDQEError("a database without a name");
    if (schema.tables.size() > kMaxTablesPerDatabase)
        throw EDQEError(place + ": " + std::to_string(schema.tables.size()) + " tables (at most " +
                        std::to_string(kMaxTablesPerDatabase) + ")");
    if (model.Find(schema.name)) throw EDQEError(place + ": duplicate database name");
    auto database = MakeObject<TDatabaseImpl>(schema.name, &model);
    for (std::size_t j = 0; j < schema.tables.size(); ++j) {
        const TableSchema& t = schema.tables[j];
        const std::string tablePlace = TablePlace(schema.name, t.name);
        // A table without a name skips this lookup, so two unnamed tables are not reported as
        // duplicates of each other.
        if (!t.name.empty() && database->Find(t.name))
            throw EDQEError(tablePlace + ": duplicate table name");
        // Matched by position alone, not by name. Each position is visited once, so moving the
        // pointer out of the map entry is harmless.
        auto early = made.find({index, j});
        database->AddTable(early != made.end() ? std::move(early->second)
                                               : NewTable(model, t, tablePlace));
    }
    // Attached last: when a table is refused, the model never holds the half-filled database.
    model.AddDatabase(std::move(database));
}

}  // namespace

IPtr<IDQEModel> CreateModel(const ModelSchema& schema) {
    CheckDatabaseCount(schema.databases.size());
    auto model = MakeObject<TModelImpl>();
    // With nothing made early, each lookup in AddDatabase misses and NewTable makes the table.
    MadeTables none;
    for (std::size_t i = 0; i < schema.databases.size(); ++i)
        AddDatabase(*model, schema.databases[i], i, none);
    return IPtr<IDQEModel>(model.get());
}

namespace {
std::size_t gRecordLimit = kMaxRecordsPerTable;
}  // namespace

TRecordLimitForTests::TRecordLimitForTests(std::size_t limit) { gRecordLimit = limit; }
// Restores the full limit, not the value before the guard: were a guard of 5 alive around one of
// 10, the inner one's end would lift the outer one's limit too.
TRecordLimitForTests::~TRecordLimitForTests() { gRecordLimit = kMaxRecordsPerTable; }
std::size_t RecordLimit() { return gRecordLimit; }

// The empty model exists from the start, because NewTable needs its link() for tables made before
// Finish.
ModelAssembly::ModelAssembly() : model_(MakeObject<TModelImpl>()) {}

ModelAssembly::~ModelAssembly() = default;

IPtr<IDQETable> ModelAssembly::MakeTable(std::size_t database, std::size_t table,
                                         const std::string& databaseName,
                                         const TableSchema& schema) {
    // Finish moves model_ out, so an empty pointer marks a spent assembly.
    if (!model_) throw EDQEError("the model is already assembled");
    const std::string place = TablePlace(databaseName, schema.name);
    if (made_.count({database, table})) throw EDQEError(place + ": made twice");
    // Refused while the file is read, before a shape too large is made.
    CheckDatabaseCount(database + 1);
    // `table` is a position, hence >= where AddDatabase tests a count with >: position
    // kMaxTablesPerDatabase would be one table too many.
    if (table >= kMaxTablesPerDatabase)
        throw EDQEError(DatabasePlace(databaseName) + ": more than " + std::to_string(kMaxTablesPerDatabase) +
                        " tables");
    IPtr<TTableImpl> made = NewTable(*model_, schema, place);
    // The map keeps the same object the caller gets, so records added through the returned pointer
    // are in the finished model.
    return IPtr<IDQETable>(made_.emplace(std::make_pair(database, table), std::move(made))
                               .first->second.get());
}

IPtr<IDQEModel> ModelAssembly::Finish(const ModelSchema& schema) {
    if (!model_) throw EDQEError("the model is already assembled");
    CheckDatabaseCount(schema.databases.size());
    // Both members move into locals before AddDatabase can throw. A table made at a position the
    // schema lacks is dropped with `made`.
    IPtr<TModelImpl> model = std::move(model_);
    MadeTables made = std::move(made_);
    for (std::size_t i = 0; i < schema.databases.size(); ++i)
        AddDatabase(*model, schema.databases[i], i, made);
    return IPtr<IDQEModel>(model.get());
}

ModelSchema DescribeModel(const IPtr<IDQEModel>& model) {
    // The cast also gives null for an empty pointer, which is refused with the same error.
    auto* impl = dynamic_cast<TModelImpl*>(model.get());
    if (!impl) throw EDQEError("DescribeModel needs a model of this engine");
    ModelSchema schema;
    for (int32_t i = 0; i < impl->databaseCount(); ++i) {
        TDatabaseImpl* d = impl->DatabaseAt(i);
        DatabaseSchema ds;
        ds.name = d->name();
        for (int32_t j = 0; j < d->tableCount(); ++j)
            ds.tables.push_back(DescribeTableDef(d->TableAt(j)->def()));
        schema.databases.push_back(std::move(ds));
    }
    return schema;
}

}  // namespace vorn::dqe
