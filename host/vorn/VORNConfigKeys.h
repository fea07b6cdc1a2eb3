// The configuration the plug-in reads from the host: application-wide
// values, an extension's own values, and the elements of its declaration.
//
// Nothing to implement: names only.
#pragma once

namespace vorn::config {

// Values: the extension's own "BidType", else the application-wide one; the
// system at work and the application's title, application-wide.
inline constexpr const char* kBidType = "BidType";
inline constexpr const char* kSystemName = "SystemName";
inline constexpr const char* kSystemTitle = "SystemTitle";

// Elements of the extension's declaration: the user-interface actions, and
// below them those of the project root's and of a unit project's pricing
// window.
inline constexpr const char* kUiActionsElement = "UiActions";
inline constexpr const char* kProjectUiActionsElement = "TRLUiActions";
inline constexpr const char* kUnitProjectUiActionsElement = "RQP4UiActions";

}  // namespace vorn::config
