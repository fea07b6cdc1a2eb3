/*
 * Joins the host's services, found through a registry or extension, to the bid node tree, and
 * turns the two into what an edit needs: services, node types, titles, unique names, file
 * deletions and a copied node table. Titles draw on most of this: the data manager gives the
 * project file, the parent links give the node path, and the configuration gives the system title.
 * Lookups hand back nil for the caller to test, while a missing data manager raises where the work
 * depends on it. The system menu switch stands apart and acts on the application window directly.
 */
#include "VORN/Common/VORNUtils.h"

#include <unordered_set>
#include <vector>

#include "VORN/Common/VORNLiterals.h"
#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "host/ui/VCLForms.h"
#include "host/ui/WinAPI.h"
#include "host/vorn/VORNBidModel.h"
#include "host/vorn/VORNConfigKeys.h"

namespace vorn::VORNUtils {

using EXOFramework::CreateFirstInstance;
using EXOFramework::FindFirstInstance;
using EXOFramework::FindInstanceManager;

// ---------------------------------------------------------------------------
// Accessors

IPtr<IVORNProjectParamEP> GetProjectParam(const IPtr<IEXORegistry>& registry) {
    IPtr<IEXOInstanceManager> manager = FindInstanceManager(registry);
    if (!manager) return nullptr;
    return As<IVORNProjectParamEP>(manager->FindInstance(kProjectParamID));
}

IPtr<IVORNSyncProjectData> GetSyncProjectData(const IPtr<IEXORegistry>& registry) {
    return As<IVORNSyncProjectData>(CreateFirstInstance(registry, kSyncProjectDataID, false));
}

IPtr<IVORNBDSCacheSynEventsEP> GetBDSCacheSynEvents(const IPtr<IEXORegistry>& registry) {
    return As<IVORNBDSCacheSynEventsEP>(CreateFirstInstance(registry, kBDSCacheSynEventsID, false));
}

IPtr<IVORNBidExplorerActions> GetBidExplorerActions(const IPtr<IEXORegistry>& registry) {
    return As<IVORNBidExplorerActions>(FindFirstInstance(registry, kBidExplorerActionsID));
}

IPtr<IVORNDataManagerEP> GetDataManager(const IPtr<IEXORegistry>& registry) {
    return As<IVORNDataManagerEP>(CreateFirstInstance(registry, kDataManagerID, false));
}

IPtr<IVORNDataManagerEP> GetExtensionDataManager(const IPtr<IEXOExtension>& extension) {
    return GetDataManager(EXOFramework::GetExtensionRegistry(extension));
}

IPtr<IVORNDataManagerEP> RequireDataManager(const IPtr<IEXORegistry>& registry) {
    IPtr<IVORNDataManagerEP> dataManager = GetDataManager(registry);
    if (!dataManager) throw Exception(NotExistsMessage(kDataManagerID));
    return dataManager;
}

std::string NotExistsMessage(const std::string& id) { return id + " not exists."; }

// ---------------------------------------------------------------------------
// Context queries

TBidType GetBidType(const IPtr<IEXOExtension>& extension) {
    std::string value = EXOFramework::GetExtensionConfigValue(extension, config::kBidType, "");
    // An extension whose own value is missing and one whose value is empty are treated alike: both
    // fall back to the registry's value. With no registry or no configuration the text stays
    // empty, matches no entry below and ends in the assertion.
    if (value.empty()) {
        IPtr<IEXORegistry> registry = EXOFramework::GetExtensionRegistry(extension);
        IPtr<IEXOConfigValues> values = registry ? registry->GetConfigValues() : nullptr;
        if (values) value = values->GetValue(config::kBidType);
    }
    // "OwnerEstimate" is tried before "Owner"; the comparison is of whole texts.
    static constexpr struct {
        const char* text;
        TBidType type;
    } kBidTypes[] = {{"Bidder", btBidder},
                     {"OwnerEstimate", btOwnerEstimate},
                     {"Owner", btOwner},
                     {"VTS", btVTS},
                     {"WKR", btWKR}};
    for (const auto& entry : kBidTypes)
        if (text::SameText(value, entry.text)) return entry.type;
    Assert(false, kUnitPath, kLineOfUnknownBidType);
    return btOwner;  // not reached
}

std::string GetDQEFilesDir(const std::string& baseDir, char delim) {
    // The inner call closes baseDir before the folder name is appended, the outer one closes the
    // result: "C:\Bid" with '\' gives "C:\Bid\DQEFiles\".
    return text::IncludeTrailingPathDelimiter(
        text::IncludeTrailingPathDelimiter(baseDir, delim) + "DQEFiles", delim);
}

TBidNodeType GetNodeType(const IPtr<IDQERecord>& node) {
    Assert(node, kUnitPath, kLineOfNoNodeForType);
    // The cast through uint8_t wraps instead of rejecting: a stored 258 comes out as 2, and -1 as
    // 255. Values without an enumerator therefore reach the callers, which must check the range
    // before using the type as an index.
    return static_cast<TBidNodeType>(static_cast<uint8_t>(node->GetAsInteger(bidmodel::kNodeTypeField)));
}

IPtr<IDQERecord> FindRootBidNode(const IPtr<IDQEModel>& bidModel) {
    // The lookup of VORNProjectDQETables::GetBidNodeTable, spelled out here:
    // Business builds on Common, not the other way round.
    IPtr<IDQEDatabase> db = bidModel ? bidModel->FindDatabase(bidmodel::kDatabase) : nullptr;
    IPtr<IDQETable> table = db ? db->Tables()->FindTable(bidmodel::kBidNodeTable) : nullptr;
    if (!table) return nullptr;
    const int32_t count = table->RecordCount();
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> record = table->Records(i);
        // The root is told by a null parent field, not by its node type or by a zero: a record
        // whose "PID" holds 0 is passed over.
        if (record->IsNull(bidmodel::kParentField)) return record;
    }
    return nullptr;
}

std::string GetSystemTitle(const IPtr<IEXORegistry>& registry) {
    IPtr<IEXOConfigValues> values = registry ? registry->GetConfigValues() : nullptr;
    return values ? values->GetValue(config::kSystemTitle) : std::string();
}

namespace {

IPtr<IVORNSubProjectFiles> SubProjectFilesOf(const IPtr<IEXOExtension>& extension, int32_t nodeID) {
    // Raises when there is no data manager, but the files object itself may come back nil, so both
    // callers test it before asking for a name.
    return RequireDataManager(EXOFramework::GetExtensionRegistry(extension))->GetSubProjectFiles(nodeID);
}

void DeleteIfPresent(const std::string& fileName) {
    // A node without a file name or without a file on disk is an ordinary case, so a second
    // deletion of the same file does nothing.
    if (fileName.empty() || !files::FileExists(fileName)) return;
    files::DeleteFile(fileName);
}

}  // namespace

void DeleteSubProjectFile(const IPtr<IEXOExtension>& extension, int32_t nodeID) {
    IPtr<IVORNSubProjectFiles> projectFiles = SubProjectFilesOf(extension, nodeID);
    if (projectFiles) DeleteIfPresent(projectFiles->GetFileName());
}

// Counterpart of DeleteSubProjectFile for the other file of the node. A unit-project edit that
// runs to its end calls just one of the two: this one when the pricing file is kept, the other
// when a newly built file was never saved.
void DeleteSubProjectCacheFile(const IPtr<IEXOExtension>& extension, int32_t nodeID) {
    IPtr<IVORNSubProjectFiles> projectFiles = SubProjectFilesOf(extension, nodeID);
    if (projectFiles) DeleteIfPresent(projectFiles->GetCacheFileName());
}

// ---------------------------------------------------------------------------
// Naming

std::string FormatWindowTitle(const IPtr<IEXORegistry>& registry, const std::string& caption) {
    std::string systemTitle = GetSystemTitle(registry);
    return caption.empty() ? systemTitle : caption + "-" + systemTitle;
}

std::string GetNodePath(const IPtr<IDQERecord>& node, const std::string& separator) {
    // Names are collected from the node upwards and joined once: prepending
    // at every level would copy the path again per level of a deep tree.
    std::vector<std::string> names;
    // IDs already passed on the way up. Each step adds a new one, so the walk ends at the latest
    // when the IDs run out.
    std::unordered_set<int32_t> visited;
    IPtr<IDQERecord> current = node;
    // The walk ends at the first project node or where the parent link gives nothing, so the
    // project's own name never enters the path. The type is read on each step, before the cycle
    // check.
    while (current && GetNodeType(current) != ntProject) {
        // A damaged tree must not hang the title.
        if (!visited.insert(current->ID()).second)
            throw Exception("The bid node tree has a cycle through node " +
                            std::to_string(current->ID()));
        names.push_back(current->GetAsString(bidmodel::kNodeNameField));
        current = current->GetLinkedRecord(bidmodel::kParentLink);
    }
    std::string path;
    // Names were gathered from the bottom up and are read backwards: C below B below A gives {C,
    // B, A} and, with ".", the path "A.B.C".
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        // Tested by position, not by whether the path is still empty, so an empty topmost name
        // still gets its separator: "" above "X" gives ".X".
        if (it != names.rbegin()) path += separator;
        path += *it;
    }
    return path;
}

std::string GetProjectCaption(const std::string& projectFileName, char delim) {
    if (projectFileName.empty()) return std::string(gbk::kNewProject);
    return text::ExtractFileName(projectFileName, delim);
}

std::string GetNodeTitle(const IPtr<IEXORegistry>& registry, const IPtr<IDQERecord>& node) {
    // GetNodePath accepts nil and answers with an empty path, so without this check a missing node
    // would be titled as if it were the root.
    Assert(node, kUnitPath, kLineOfNoNodeForTitle);
    std::string name = GetProjectCaption(RequireDataManager(registry)->GetProjectFileName());
    std::string path = GetNodePath(node, ".");
    // For the project file "Road.x", the path "A.B" and the system title "Bids" the window shows
    // "Road.x[A.B]-Bids".
    if (!path.empty()) name += "[" + path + "]";
    return FormatWindowTitle(registry, name);
}

bool NodeNameExists(const std::string& name, const IPtr<IDQERecord>& parent) {
    if (!parent) throw Exception("NodeNameExists needs the parent node");
    IPtr<IDQETable> table = parent->Table();
    // The values stand in the order of the field list: parent ID for "PID", then the name. The
    // same name under another parent does not count.
    return static_cast<bool>(
        table->Locate("PID;NodeName", TDQEVariantArray{TDQEVariant(parent->ID()), TDQEVariant(name)}));
}

std::string MakeUniqueNodeName(const std::string& name, const IPtr<IDQERecord>& parent) {
    // No node is exempt from the check: one that already bears `name` under this parent makes it
    // count as taken. A caller renaming a node must first rule out that the name is unchanged, or
    // the node gains a needless number.
    if (!NodeNameExists(name, parent)) return name;
    // With "Road" and "Road1" taken the result is "Road2". The number is appended to the full name
    // given, so a taken "Road1" leads to "Road11", not "Road2".
    for (int32_t counter = 1;; ++counter) {
        std::string candidate = name + std::to_string(counter);
        if (!NodeNameExists(candidate, parent)) return candidate;
    }
}

// ---------------------------------------------------------------------------
// The project pricing file

void CopyBidNodeTable(const IPtr<IDQEModel>& pricingModel, const IPtr<IDQEModel>& bidModel) {
    // The lookups of VORNProjectDQETables, spelled out here as in
    // FindRootBidNode; a pricing model without a first database has no table.
    IPtr<IDQEDatabase> bidDB = bidModel ? bidModel->FindDatabase(bidmodel::kDatabase) : nullptr;
    IPtr<IDQETable> source = bidDB ? bidDB->Tables()->FindTable(bidmodel::kBidNodeTable) : nullptr;
    IPtr<IDQEDatabase> pricingDB = pricingModel ? pricingModel->GetDatabase(0) : nullptr;
    IPtr<IDQETable> dest = pricingDB ? pricingDB->Tables()->FindTable(bidmodel::kBidNodeTable) : nullptr;
    // Both tables are looked up before anything is cleared, so a missing source leaves the
    // destination's records as they were.
    if (!source || !dest) return;
    dest->Clear();
    rqp4::AssignTableOnlyDestExist(dest, source, false, true);
    const int32_t count = source->RecordCount();
    // Parents are set in a second pass, when the assignment is complete, so a child listed before
    // its parent needs no special order.
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> node = source->Records(i);
        // Pairs the records by ID rather than by position, which relies on the assignment keeping
        // the source's IDs.
        IPtr<IDQERecord> copy = dest->FindRecordByID(node->ID());
        Assert(copy, kUnitPath, kLineOfNoCopiedBidNode);
        // The root's null must not be written as an integer: FindRootBidNode recognizes the root
        // by that null.
        if (!node->IsNull(bidmodel::kParentField))
            copy->SetAsInteger(bidmodel::kParentField, node->GetAsInteger(bidmodel::kParentField));
    }
}

// ---------------------------------------------------------------------------
// The application window

void EnableSystemMenu(bool enable) {
    using namespace Windows;
    HWND window = Forms::Application()->Handle();
    if (enable) {
        // With true, GetSystemMenu discards the window's modified menu and brings back the default
        // one. Nothing is counted, so a single call undoes any number of earlier disabling calls.
        GetSystemMenu(window, true);
        return;
    }
    // With false it returns the window's own copy of the menu, which may be changed without
    // affecting other windows.
    HMENU menu = GetSystemMenu(window, false);
    EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED | MF_DISABLED);
    EnableMenuItem(menu, SC_MAXIMIZE, MF_BYCOMMAND | MF_DISABLED);
}

}  // namespace vorn::VORNUtils
