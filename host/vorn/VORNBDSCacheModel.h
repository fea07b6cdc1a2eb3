// The names of a standard-interface (BDS) cache model, the data cached for
// a unit-project node: the control table that says what an import copies,
// and the fields in which the cache holds its own calculation bases.
//
// Nothing to implement: names only.
#pragma once

namespace vorn::bdscache {

// One entry per table to copy into the unit project.
inline constexpr const char* kControlTable = "BDSToRQPContents";
inline constexpr const char* kTableNameField = "TableName";
inline constexpr const char* kAddTotalRowField = "IsAddTotalRow";
inline constexpr const char* kQueryField = "SQL";

// The calculation bases as the standard interface wrote them: of summary
// rows and other items, and of measure items, beside the pricing file's own.
inline constexpr const char* kBaseAmountField = "BDSBaseAmount";
inline constexpr const char* kMeasureBaseAmountField = "_BaseAmount";
inline constexpr const char* kMeasurePricingBaseAmountField = "RQP4BaseAmount";

}  // namespace vorn::bdscache
