// The names of the bid project's model, the model the data manager holds:
// its database, the node tree, the summary rows, the project-level data (a
// project pricing file carries these tables under the same names) and the
// mapping of cost codes.
//
// Nothing to implement: names only.
#pragma once

#include <cstdint>

namespace vorn::bidmodel {

inline constexpr const char* kDatabase = "DB";

// The node tree, one record per node.
inline constexpr const char* kBidNodeTable = "BidNode";
inline constexpr const char* kParentField = "PID";  // the parent's ID; null at the root
inline constexpr const char* kParentLink = "~PID";  // GetLinkedRecord: the parent node
inline constexpr const char* kNodeNameField = "NodeName";
inline constexpr const char* kNodeTypeField = "NodeType";
inline constexpr const char* kNodeAmountField = "Amount";
inline constexpr const char* kTradeField = "Trade";

// The summary rows: BidSummary here, Summary in a pricing file, with the
// same field names.
inline constexpr const char* kBidSummaryTable = "BidSummary";
inline constexpr const char* kSummaryItemTypeField = "SummaryItemType";
inline constexpr const char* kRowTagField = "RowTag";
inline constexpr const char* kDescriptionField = "Description";
inline constexpr const char* kBaseAmountField = "BaseAmount";
inline constexpr const char* kBaseValueField = "BaseValue";
inline constexpr const char* kCostRatioField = "CostRatio";
inline constexpr const char* kSequenceNoField = "SequenceNo";
inline constexpr const char* kAmountField = "Amount";
inline constexpr const char* kPricePerSqmField = "PricePerSqm";
inline constexpr const char* kShadowAmountField = "_Amount";
inline constexpr const char* kGrossRateTypeIDField = "GrossRateTypeID";

// The project-level data.
inline constexpr const char* kBidInfoTable = "BidInfo";
inline constexpr const char* kBidderInfoTable = "BidderInfo";
inline constexpr const char* kBidAddiInfoTable = "BidAddiInfo";
inline constexpr const char* kBidAddiInfoOptionTable = "BidAddiInfoOption";
inline constexpr const char* kCodeField = "Code";    // BidInfo, BidAddiInfo
inline constexpr const char* kNameField = "Name";    // BidInfo, BidAddiInfo
inline constexpr const char* kValueField = "Value";  // BidAddiInfo
inline constexpr const char* kDataTypeField = "DataType";  // BidAddiInfo
inline constexpr const char* kNormPriceIDField = "NormPriceID";  // BidInfo, and a pricing file's Option
// Option: the additional bid information includes the bid information.
inline constexpr const char* kContainBidInfoField = "BidAddiInfoContainBidInfo";

// Cost codes of the standard interface and their codes in a pricing file.
inline constexpr const char* kCostCodeMappingTable = "CostCodeMapping";
inline constexpr const char* kCostCodeInBDSField = "CostCodeInBDS";
inline constexpr const char* kCostCodeInRQPField = "CostCodeInRQP";

}  // namespace vorn::bidmodel
