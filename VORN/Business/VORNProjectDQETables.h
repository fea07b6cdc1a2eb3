// Lookups of the project tables of a model, and the copy of values between
// two property tables. Everything here only looks up and hands back
// interfaces the engine owns.
#pragma once

#include <string>

#include "host/dqe/DQE.h"

namespace vorn::VORNProjectDQETables {

inline constexpr const char* kUnitPath = "VORN\\Business\\VORNProjectDQETables";
// The lines the unit's assertion failures report.
inline constexpr int32_t kLineOfNoDatabase = 83;
inline constexpr int32_t kLineOfNoModel = 96;
inline constexpr int32_t kLineOfNoNamedDatabase = 98;

// The model's database "DB"; nil when the model has none (or is nil).
IPtr<IDQEDatabase> GetProjectDB(const IPtr<IDQEModel>& model);
// The "Option" table of "DB" as a property table; nil when absent. Raises
// EIntfCastError when the table exists but is not a property table.
IPtr<IDQEPropTable> GetOptionPropTable(const IPtr<IDQEModel>& model);
// The "BidNode" table of "DB"; nil when absent.
IPtr<IDQETable> GetBidNodeTable(const IPtr<IDQEModel>& model);
// REQUIRES: database assigned (assertion, kLineOfNoDatabase). nil when the table is absent.
IPtr<IDQETable> GetTableByName(const IPtr<IDQEDatabase>& database, const std::string& tableName);
// REQUIRES: model assigned (kLineOfNoModel) and holding databaseName (kLineOfNoNamedDatabase).
// nil when the table is absent.
IPtr<IDQETable> GetDatabaseTableByName(const IPtr<IDQEModel>& model,
                                       const std::string& databaseName,
                                       const std::string& tableName);
// Copies the values of the fields that both property tables have from source
// into dest, leaving destination fields of kind 5 or 7 alone.
void AssignPropTableFieldValues(const IPtr<IDQEPropTable>& source, const IPtr<IDQEPropTable>& dest);

}  // namespace vorn::VORNProjectDQETables
