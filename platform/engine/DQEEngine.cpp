#include "platform/engine/DQEEngine.h"

#include "host/Exceptions.h"
#include "host/GBKText.h"
#include "platform/engine/DQEModelImpl.h"

namespace vorn::dqe {

using text::Quoted;

namespace {

void AddDatabase(TModelImpl& model, const DatabaseSchema& schema) {
    const std::string place = "database " + Quoted(schema.name);
    if (schema.name.empty()) throw EDQEError("a database without a name");
    if (model.Find(schema.name)) throw EDQEError(place + ": duplicate database name");
    auto database = MakeObject<TDatabaseImpl>(schema.name, &model);
    for (const TableSchema& t : schema.tables) {
        const std::string tablePlace = place + ", table " + Quoted(t.name);
        if (!t.name.empty() && database->Find(t.name))
            throw EDQEError(tablePlace + ": duplicate table name");
        database->AddTable(MakeObject<TTableImpl>(BuildTableDef(t, tablePlace), model.link()));
    }
    model.AddDatabase(std::move(database));
}

}  // namespace

IPtr<IDQEModel> CreateModel(const ModelSchema& schema) {
    auto model = MakeObject<TModelImpl>();
    for (const DatabaseSchema& d : schema.databases) AddDatabase(*model, d);
    return IPtr<IDQEModel>(model.get());
}

ModelSchema DescribeModel(const IPtr<IDQEModel>& model) {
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
