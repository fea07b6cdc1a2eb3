#include "VORN/Business/VORNNewSubProjectBuilder.h"

#include <exception>

#include "VORN/Business/VORNProjectDQETables.h"
#include "VORN/Business/VORNSynchronizer.h"
#include "VORN/Common/VORNLiterals.h"
#include "VORN/Common/VORNScopeExit.h"
#include "VORN/Common/VORNTypes.h"
#include "VORN/Common/VORNUtils.h"
#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4ImportFacilities.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "host/vorn/VORNBidModel.h"
#include "host/vorn/VORNHostServices.h"

namespace vorn {

using VORNNewSubProjectBuilder::kUnitPath;
using VORNProjectDQETables::GetOptionPropTable;
using VORNProjectDQETables::GetTableByName;

namespace VORNNewSubProjectBuilder {

constinit const std::array<TRegionAlias, kRegionAliasCount> RegionAliases = {{
    {gbk::kRegionDaqing, gbk::kRegionHeilongjiang},
    {gbk::kRegionHubeiYichang, gbk::kRegionHubei},
    {gbk::kRegionHubeiGeneral, gbk::kRegionHubei},
    {gbk::kRegionHubeiWuhan, gbk::kRegionHubei},
}};

}  // namespace VORNNewSubProjectBuilder

namespace {

using rqp4::kEstiTypeField;
using rqp4::kNormDBIDField;
using rqp4::kOptionTable;
using rqp4::kBQLockedField;
using rqp4::kRegionField;
using rqp4::kProjectInfoKeyField;
using rqp4::kProjectInfoTable;
using rqp4::kProjectNameField;
using rqp4::kProjectNameRecordID;
constexpr const char* kZipExt = ".Zip";

std::string NormalizeRegion(const std::string& value) {
    for (const auto& alias : VORNNewSubProjectBuilder::RegionAliases)
        if (value == alias.value) return std::string(alias.comparedAs);
    return value;
}

std::string OptionValue(const IPtr<IDQEPropTable>& option, const std::string& name) {
    IPtr<IDQEField> field = option ? option->FindField(name) : nullptr;
    return field ? field->AsString() : std::string();
}

// The Option table of a model's first database as a property table; nil
// when there is none.
IPtr<IDQEPropTable> FirstDatabaseOption(const IPtr<IDQEModel>& model) {
    IPtr<IDQEDatabase> database = model->GetDatabase(0);
    return database ? As<IDQEPropTable>(database->Tables()->FindTable(kOptionTable)) : nullptr;
}

IPtr<IVORNNewUnitProject> GetNewUnitProject(const IPtr<IEXORegistry>& registry) {
    return As<IVORNNewUnitProject>(EXOFramework::CreateFirstInstance(registry, kNewUnitProjectID, false));
}

IPtr<IVORNSubProjectFiles> SubProjectFiles(const IPtr<IEXOExtension>& extension, int32_t nodeID) {
    return VORNUtils::RequireDataManager(EXOFramework::GetExtensionRegistry(extension))->GetSubProjectFiles(nodeID);
}

// The record that names the unit project. A new unit project without it
// cannot keep its name through the import, so that is an error naming the file.
IPtr<IDQERecord> ProjectNameRecord(const IPtr<IDQEModel>& unit, const std::string& fileName) {
    IPtr<IDQETable> info = GetTableByName(unit->GetDatabase(0), kProjectInfoTable);
    IPtr<IDQERecord> record =
        info ? info->Locate(kProjectInfoKeyField, TDQEVariantArray{TDQEVariant(kProjectNameRecordID)}) : nullptr;
    if (!record)
        throw Exception("The new unit project " + fileName + " has no " + kProjectInfoTable + " record " +
                        std::to_string(kProjectNameRecordID));
    return record;
}

void LockBillOfQuantities(const IPtr<IDQEModel>& unit, const std::string& fileName) {
    IPtr<IDQEPropTable> option = As<IDQEPropTable>(GetTableByName(unit->GetDatabase(0), kOptionTable));
    if (!option) throw Exception("The new unit project " + fileName + " has no " + kOptionTable + " table");
    option->SetAsBoolean(kBQLockedField, true);
}

// Loads the built file and the node's cache, imports the cache with the
// project name kept, locks the bill of quantities and saves the file.
// `cacheMissing` tells a failure for want of a cache file from any other.
void ImportCache(const IPtr<IEXOExtension>& extension, const IPtr<IDQERecord>& node,
                 const std::string& fileName, bool& cacheMissing) {
    using namespace VORNNewSubProjectBuilder;
    Assert(files::FileExists(fileName), kUnitPath, kLineOfMissingBuiltFile);
    IPtr<IDQEModel> unit = rqp4::LoadDQEModel(fileName, false, false);
    const std::string cacheFileName = SubProjectFiles(extension, node->ID())->GetCacheFileName();
    cacheMissing = !files::FileExists(cacheFileName);
    Assert(!cacheMissing, kUnitPath, kLineOfMissingCacheFile);
    IPtr<IDQEModel> cache = rqp4::LoadDQEModel(cacheFileName, false, false);

    const std::string name = ProjectNameRecord(unit, fileName)->FieldByName(kProjectNameField)->AsString();
    TVORNBDSCacheSynchronizer::Synchronize(EXOFramework::GetExtensionRegistry(extension), unit, cache);
    ProjectNameRecord(unit, fileName)->SetAsString(kProjectNameField, name);
    LockBillOfQuantities(unit, fileName);
    rqp4::SaveModelToFile(unit, fileName);
}

}  // namespace

// ===========================================================================
// CreateNewSubProjectFile

void VORNNewSubProjectBuilder::CreateNewSubProjectFile(const IPtr<IEXOExtension>& extension,
                                                       const IPtr<IDQERecord>& node, bool renameNode,
                                                       std::string& fileName) {
    fileName.clear();
    Assert(node, kUnitPath, kLineOfNoNodeAssigned);
    if (VORNUtils::GetBidType(extension) != btBidder) return;
    fileName = SubProjectFiles(extension, node->ID())->GetFileName();
    if (files::FileExists(fileName)) return;

    {
        TNewSubProjectBuilder builder(extension);
        const std::string nodeName = node->GetAsString(bidmodel::kNodeNameField);
        const int32_t trade = node->GetAsInteger(bidmodel::kTradeField);
        std::string newName;
        if (!builder.BuildFile(fileName, newName, nodeName, trade)) {
            fileName.clear();
            return;
        }
        if (renameNode) node->SetAsString(bidmodel::kNodeNameField, newName);
    }

    // A file left unfilled while the node has a cache would be opened as it
    // is by the next edit, which then deletes the cache: the node's data
    // would be lost, so the file goes and the next edit builds it again.
    // Without a cache there is nothing to fill it from and nothing to lose:
    // the file stays, or the node could never be edited again.
    bool imported = false;
    bool cacheMissing = false;
    TScopeExit removeUnfilled([&] {
        if (imported || cacheMissing) return;
        files::FileSetReadOnly(fileName, false);
        files::DeleteFile(fileName);
        fileName.clear();
    });
    ImportCache(extension, node, fileName, cacheMissing);
    imported = true;
}

// ===========================================================================
// TNewSubProjectBuilder

TNewSubProjectBuilder::TNewSubProjectBuilder(IPtr<IEXOExtension> extension)
    : Extension(std::move(extension)) {}

IPtr<IEXORegistry> TNewSubProjectBuilder::Registry() const {
    return EXOFramework::GetExtensionRegistry(Extension);
}

namespace {

// A WKR project presets the service with its estimate type, when that is
// one the service takes.
void PresetEstiType(const IPtr<IEXOExtension>& extension, const IPtr<IVORNNewUnitProject>& service) {
    if (VORNUtils::GetBidType(extension) != btWKR) return;
    int32_t estiType = -1;
    IPtr<IVORNDataManagerEP> dataManager = VORNUtils::GetExtensionDataManager(extension);
    IPtr<IDQEModel> bidModel = dataManager ? dataManager->GetModel() : nullptr;
    IPtr<IDQEPropTable> option = bidModel ? GetOptionPropTable(bidModel) : nullptr;
    if (option && option->FindField(kEstiTypeField)) estiType = option->GetAsInteger(kEstiTypeField);
    if (estiType == 2 || estiType == 3) service->SetEstiType(static_cast<uint8_t>(estiType));
}

// The service makes the unit project; any error in this counts as a failed
// build and is not reported.
bool MakeUnitProject(const IPtr<IEXORegistry>& registry, const IPtr<IVORNNewUnitProject>& service,
                     const std::string& zipFileName, const std::string& nodeName, int32_t trade,
                     std::string& newName) {
    try {
        IPtr<IVORNProjectParamEP> projectParam = VORNUtils::GetProjectParam(registry);
        if (!projectParam) return false;
        const std::string folder = VORNUtils::GetDQEFilesDir(projectParam->GetProjectPath());
        newName.clear();
        std::string made;
        service->CreateUnitProject(newName, true, folder, zipFileName, nodeName, trade, made);
        return !newName.empty() && files::FileExists(made);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool TNewSubProjectBuilder::BuildFile(const std::string& fileName, std::string& newName,
                                      const std::string& nodeName, int32_t trade) {
    const std::string zipFileName = text::ChangeFileExt(fileName, kZipExt);
    IPtr<IEXORegistry> registry = Registry();
    IPtr<IVORNNewUnitProject> service = GetNewUnitProject(registry);
    Assert(service, kUnitPath, VORNNewSubProjectBuilder::kLineOfNoNewUnitProjectService);

    bool made = false;
    {
        service->SetTemplateFilter(
            [this](const IPtr<IDQEModel>& templateModel, bool& accept) { DoTemplateFilter(templateModel, accept); });
        // The filter calls this builder, which is freed when the build ends.
        TScopeExit clearFilter([&] { service->SetTemplateFilter(nullptr); });
        PresetEstiType(Extension, service);
        made = MakeUnitProject(registry, service, zipFileName, nodeName, trade, newName);
    }
    if (!made) return false;
    if (!rqp4::CopyRQP4DQEFile(registry, zipFileName, fileName)) return false;
    files::DeleteFile(zipFileName);
    files::FileSetReadOnly(fileName, false);
    return true;
}

void TNewSubProjectBuilder::DoTemplateFilter(const IPtr<IDQEModel>& templateModel, bool& accept) {
    accept = TemplateMatches(templateModel);
}

bool TNewSubProjectBuilder::TemplateMatches(const IPtr<IDQEModel>& templateModel) {
    if (!templateModel) return false;
    IPtr<IDQEPropTable> templateOption = FirstDatabaseOption(templateModel);
    if (!templateOption) return false;

    IPtr<IVORNProjectParamEP> projectParam = VORNUtils::GetProjectParam(Registry());
    IPtr<IDQEModel> projectModel = projectParam ? projectParam->GetProjectModel() : nullptr;
    if (!projectModel) throw Exception("The bid project's parameters are not available");
    IPtr<IDQEPropTable> projectOption = FirstDatabaseOption(projectModel);
    if (!projectOption) throw Exception("The bid project's settings have no Option table");

    switch (VORNUtils::GetBidType(Extension)) {
        case btOwner:
        case btBidder:
        case btOwnerEstimate:
            return SameOptionValue(projectOption, templateOption, kRegionField);
        case btVTS:
        case btWKR: {
            std::string region;
            GetNormDBRegion(templateOption, region);
            // The norm database names its region exactly: no normalisation.
            if (!text::SameText(projectOption->GetAsString(kRegionField), region)) return false;
            return SameOptionValue(projectOption, templateOption, kEstiTypeField);
        }
    }
    Assert(false, kUnitPath, VORNNewSubProjectBuilder::kLineOfUnknownBidType);
    return false;
}

bool TNewSubProjectBuilder::SameOptionValue(const IPtr<IDQEPropTable>& a, const IPtr<IDQEPropTable>& b,
                                            const std::string& name) {
    return NormalizeRegion(OptionValue(a, name)) == NormalizeRegion(OptionValue(b, name));
}

void TNewSubProjectBuilder::GetNormDBRegion(const IPtr<IDQEPropTable>& option, std::string& region) {
    const int32_t id = option->GetAsInteger(kNormDBIDField);
    IPtr<INormDBs> normDBs = As<INormDBs>(rqp4::GetNormDBs(Registry()));
    IPtr<INormDBEntry> entry = normDBs ? normDBs->FindByID(id) : nullptr;
    if (entry) region = entry->GetInfo()->GetRegion();
}

}  // namespace vorn
