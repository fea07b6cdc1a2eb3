#include "VORN/Common/VORNTypes.h"

#include "VORN/Common/VORNLiterals.h"

namespace vorn::VORNTypes {

// Constant data: nothing runs to fill these when the library loads.
// An owner's estimate is saved as the same file kind as an owner's project.
constinit const std::array<std::string_view, kBidTypeCount> BidTypeSaveFilters = {
    gbk::kFilterOwner,   // btOwner
    gbk::kFilterBidder,  // btBidder
    gbk::kFilterOwner,   // btOwnerEstimate
    gbk::kFilterVTS,     // btVTS
    gbk::kFilterWKR,     // btWKR
};

constinit const std::array<std::string_view, kBidTypeCount> BidTypeFileExts = {
    ".NKA4",  // btOwner
    ".NKB4",  // btBidder
    ".NKA4",  // btOwnerEstimate
    ".VTS9",  // btVTS
    ".WKR9",  // btWKR
};

}  // namespace vorn::VORNTypes
