/*
 * Looks up project tables under two policies for absence: lookups that start from the project
 * database pass nil along, while the by-name lookups assert on a missing model or database and
 * return nil just for a missing table. A separate routine copies same-named values between
 * property tables.
 */
#include "VORN/Business/VORNProjectDQETables.h"

#include "VORN/Common/VORNTypes.h"
#include "host/core/Exceptions.h"
#include "host/rqp4/RQP4ImportFacilities.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "host/vorn/VORNBidModel.h"

namespace vorn::VORNProjectDQETables {

namespace {
using bidmodel::kBidNodeTable;
using bidmodel::kDatabase;

IPtr<IDQETable> FindInProjectDB(const IPtr<IDQEModel>& model, const char* tableName) {
    // A nil model ends here too, since GetProjectDB answers it with nil.
    IPtr<IDQEDatabase> db = GetProjectDB(model);
    if (!db) return nullptr;
    return db->Tables()->FindTable(tableName);
}
}  // namespace

IPtr<IDQEDatabase> GetProjectDB(const IPtr<IDQEModel>& model) {
    // Callers pass a loaded project model; a nil one simply has no "DB".
    if (!model) return nullptr;
    return model->FindDatabase(kDatabase);
}

IPtr<IDQEPropTable> GetOptionPropTable(const IPtr<IDQEModel>& model) {
    return As<IDQEPropTable>(FindInProjectDB(model, rqp4::kOptionTable));
}

IPtr<IDQETable> GetBidNodeTable(const IPtr<IDQEModel>& model) {
    return FindInProjectDB(model, kBidNodeTable);
}

IPtr<IDQETable> GetTableByName(const IPtr<IDQEDatabase>& database, const std::string& tableName) {
    Assert(database, kUnitPath, kLineOfNoDatabase);
    return database->Tables()->FindTable(tableName);
}

IPtr<IDQETable> GetDatabaseTableByName(const IPtr<IDQEModel>& model,
                                       const std::string& databaseName,
                                       const std::string& tableName) {
    Assert(model, kUnitPath, kLineOfNoModel);
    IPtr<IDQEDatabase> database = model->FindDatabase(databaseName);
    // Asserted apart from the model, so the reported line tells which of the two was missing.
    Assert(database, kUnitPath, kLineOfNoNamedDatabase);
    return database->Tables()->FindTable(tableName);
}

// Neither table is checked for nil, so callers must do it, as CopyBidderInfo does.
void AssignPropTableFieldValues(const IPtr<IDQEPropTable>& source, const IPtr<IDQEPropTable>& dest) {
    const int32_t count = source->FieldCount();
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQEField> sourceField = source->Fields(i);
        IPtr<IDQEField> destField = dest->FindField(sourceField->Name());
        if (!destField) continue;
        // The destination's kind decides: a calculated source field is still assigned when the
        // destination field is a plain one.
        const int32_t kind = destField->DataType();
        if (kind == dtCalculated || kind == dtDetail) continue;
        rqp4::AssignFieldValue(sourceField, destField, false, true);
    }
}

}  // namespace vorn::VORNProjectDQETables
