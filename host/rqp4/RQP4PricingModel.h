// The names of a pricing file's model, as the pricing package lays it out:
// a project pricing file and a unit project alike. Its project-level tables
// (bid information, bidder information, additional bid information, the
// node tree) and the fields of its summary rows carry the bid model's names
// (host/vorn/VORNBidModel.h).
//
// Nothing to implement: names only.
#pragma once

#include <cstdint>

namespace vorn::rqp4 {

// The priced items' database; the project tables are in the first one, as
// in the bid model (bidmodel::kDatabase).
inline constexpr const char* kBusinessDatabase = "BusinessDB";

// The settings, a property table.
inline constexpr const char* kOptionTable = "Option";
inline constexpr const char* kRegionField = "Region";
inline constexpr const char* kEstiTypeField = "EstiType";
inline constexpr const char* kNormDBIDField = "NormDBID";  // the project's norm database
inline constexpr const char* kBQDBIDField = "BQDBID";      // the project's bill-item database
inline constexpr const char* kBQLockedField = "BQLocked";  // the bill of quantities is locked

// The unit project's name: Content of the ProjectInfo record whose key
// (ProjectInfoID) is 1002.
inline constexpr const char* kProjectInfoTable = "ProjectInfo";
inline constexpr const char* kProjectInfoKeyField = "ProjectInfoID";
inline constexpr int32_t kProjectNameRecordID = 1002;
inline constexpr const char* kProjectNameField = "Content";

// The summary rows (fields named as the bid model's), and the summaries per
// trade with their details.
inline constexpr const char* kSummaryTable = "Summary";
inline constexpr const char* kTradeSummaryTable = "TradeSummary";
inline constexpr const char* kSummaryDetailField = "SummaryDetail";  // detail of a trade summary

// Bill items, norm items, measure items, other items.
inline constexpr const char* kBQItemTable = "FBFX:BQItem";
inline constexpr const char* kBQNormItemTable = "FBFX:NormItem";
inline constexpr const char* kMeasureNormItemTable = "CSXM:NormItem";
inline constexpr const char* kMeasureItemTable = "CSXM:MeasureItem";
inline constexpr const char* kOtherItemTable = "OtherItem";
inline constexpr const char* kCodeField = "Code";  // of an item
inline constexpr const char* kDescriptionField = "Description";  // of an item, and of its type
inline constexpr const char* kBaseAmountField = "BaseAmount";    // of an other item
inline constexpr const char* kLimitingRateField = "LimitingRate";
inline constexpr const char* kOtherItemTypeIDField = "OtherItemTypeID";
inline constexpr const char* kEstiStyleField = "EstiStyle";
inline constexpr const char* kMeasureItemTitleIDField = "MeasureItemTitleID";

// Rate details and the gross-rate templates they are made from.
inline constexpr const char* kRateDetailField = "RateDetail";  // detail: the rate details
inline constexpr const char* kRateDetailStringField = "RateDetailString";
inline constexpr const char* kGrossRateTempletTable = "GrossRateTemplet";
inline constexpr const char* kTempletItemsField = "Items";  // detail of a template
inline constexpr const char* kGrossRateTempletIDField = "GrossRateTempletID";
inline constexpr const char* kInnerGrossRateTempletIDField = "InnerGrossRateTempletID";
inline constexpr const char* kMeasureGrossRateTempletIDField = "CSXMGrossRateTempletID";

}  // namespace vorn::rqp4
