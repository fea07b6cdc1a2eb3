// The kinds of bid project and bid node, the tables indexed by bid type, and
// the names of the bid project's own database and node table.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vorn {

// The kind of bid project the application runs as; one byte.
enum TBidType : uint8_t {
    btOwner = 0,
    btBidder = 1,
    btOwnerEstimate = 2,
    btVTS = 3,
    btWKR = 4,
};

// The value of a BidNode record's NodeType; one byte. Other values occur in
// damaged data and have no editor.
enum TBidNodeType : uint8_t {
    ntProject = 0,      // the root: the bid project itself
    ntMemo = 1,         // edited by the memo-editor extension
    ntUnitProject = 2,  // a unit project with a pricing file of its own
};

namespace VORNTypes {

inline constexpr std::size_t kBidTypeCount = 5;

// Save-dialog filter of a bid project file, by TBidType (GBK).
extern const std::array<std::string_view, kBidTypeCount> BidTypeSaveFilters;
// Default extension of a bid project file, by TBidType.
extern const std::array<std::string_view, kBidTypeCount> BidTypeFileExts;

}  // namespace VORNTypes

}  // namespace vorn
