// How the plug-in reaches the host: each accessor turns a registry (or an
// extension) into one typed host service found under a fixed extension ID;
// the context queries read the bid type, a node's type, the root node and
// the system title; the naming helpers make window titles and sibling-unique
// node names. Nothing here keeps state: every call asks the host anew.
#pragma once

#include <cstdint>
#include <string>

#include "VORN/Common/VORNTypes.h"
#include "host/core/GBKText.h"
#include "host/dqe/DQE.h"
#include "host/exo/EXOFramework.h"
#include "host/vorn/VORNDataManagerEP.h"
#include "host/vorn/VORNHostServices.h"

namespace vorn::VORNUtils {

inline constexpr const char* kUnitPath = "VORN\\Common\\VORNUtils";
// The lines the unit's assertion failures report.
inline constexpr int32_t kLineOfUnknownBidType = 174;
inline constexpr int32_t kLineOfNoNodeForType = 387;
inline constexpr int32_t kLineOfNoNodeForTitle = 1018;
inline constexpr int32_t kLineOfNoCopiedBidNode = 1112;

// --- accessors: nil when the host has no instance under the ID; an instance
// that lacks the interface raises EIntfCastError.

// FindInstance of the instance manager (never creates).
IPtr<IVORNProjectParamEP> GetProjectParam(const IPtr<IEXORegistry>& registry);
// CreateFirstInstance (created on first use).
IPtr<IVORNSyncProjectData> GetSyncProjectData(const IPtr<IEXORegistry>& registry);
IPtr<IVORNBDSCacheSynEventsEP> GetBDSCacheSynEvents(const IPtr<IEXORegistry>& registry);
// FindFirstInstance (never creates).
IPtr<IVORNBidExplorerActions> GetBidExplorerActions(const IPtr<IEXORegistry>& registry);
// CreateFirstInstance.
IPtr<IVORNDataManagerEP> GetDataManager(const IPtr<IEXORegistry>& registry);
// The data manager of the registry the extension's plug-in gives.
IPtr<IVORNDataManagerEP> GetExtensionDataManager(const IPtr<IEXOExtension>& extension);
// GetDataManager for callers that cannot go on without it: raises Exception
// with NotExistsMessage of its ID when the host has none.
IPtr<IVORNDataManagerEP> RequireDataManager(const IPtr<IEXORegistry>& registry);
// The message of a service or editor the host lacks: "<ID> not exists.".
std::string NotExistsMessage(const std::string& id);

// --- context queries

// The extension's own "BidType", else the application-wide one; "Bidder",
// "OwnerEstimate", "Owner", "VTS", "WKR" without regard to ASCII case. Any
// other text, the empty one included, is an assertion failure (kLineOfUnknownBidType).
TBidType GetBidType(const IPtr<IEXOExtension>& extension);
// baseDir + "DQEFiles", each with one trailing delimiter.
std::string GetDQEFilesDir(const std::string& baseDir, char delim = text::PathDelim());
// The low byte of the node's "NodeType". REQUIRES: node assigned (assertion,
// kLineOfNoNodeForType).
TBidNodeType GetNodeType(const IPtr<IDQERecord>& node);
// The first BidNode record (in table order) with a null "PID"; nil when the
// model has no BidNode table or no such record.
IPtr<IDQERecord> FindRootBidNode(const IPtr<IDQEModel>& bidModel);
// The application-wide "SystemTitle"; empty for a nil registry.
std::string GetSystemTitle(const IPtr<IEXORegistry>& registry);
// Delete the node's pricing file (cache file) when it exists; a failed
// deletion is not reported. Raise Exception when there is no data manager.
void DeleteSubProjectFile(const IPtr<IEXOExtension>& extension, int32_t nodeID);
void DeleteSubProjectCacheFile(const IPtr<IEXOExtension>& extension, int32_t nodeID);

// --- naming

// caption + "-" + system title; the system title alone for an empty caption.
std::string FormatWindowTitle(const IPtr<IEXORegistry>& registry, const std::string& caption);
// The names from the topmost node below the root down to `node`, joined by
// `separator`; empty for the root or nil. Raises Exception when the PID links
// run in a circle.
std::string GetNodePath(const IPtr<IDQERecord>& node, const std::string& separator);
// The name a window shows for a bid project file: the file name without
// folders, or "新建项目" for a project that was never saved.
std::string GetProjectCaption(const std::string& projectFileName, char delim = text::PathDelim());
// FormatWindowTitle of "<project>[<node path>]" (no brackets for the root).
// REQUIRES: node assigned (assertion, kLineOfNoNodeForTitle). Raises Exception when
// there is no data manager.
std::string GetNodeTitle(const IPtr<IEXORegistry>& registry, const IPtr<IDQERecord>& node);
// True when a child of parent (a record of the same table whose PID is the
// parent's ID) bears exactly `name`. Raises Exception for a nil parent.
bool NodeNameExists(const std::string& name, const IPtr<IDQERecord>& parent);
// name when no child of parent bears it, else name followed by the first of
// 1, 2, ... that none bears.
std::string MakeUniqueNodeName(const std::string& name, const IPtr<IDQERecord>& parent);

// --- the project pricing file

// The pricing model's "BidNode" table (in its first database) becomes a copy
// of the bid model's: same records, IDs and parents. Nothing happens when
// either table is absent (a pricing model without a first database has
// none). A copy that cannot be found again by its ID is an assertion failure
// (kLineOfNoCopiedBidNode).
void CopyBidNodeTable(const IPtr<IDQEModel>& pricingModel, const IPtr<IDQEModel>& bidModel);

// --- the application window

// False: the Close command of the application window's system menu greyed
// and disabled, Maximize disabled. True: the default menu back.
void EnableSystemMenu(bool enable);

}  // namespace vorn::VORNUtils
