#include "VORN/Plugins/Actions/BidNodeEditor/BidNodeEditorImpl.h"

#include <exception>
#include <new>
#include <utility>

#include "VORN/Business/VORNNewSubProjectBuilder.h"
#include "VORN/Business/VORNProjectDQETables.h"
#include "VORN/Business/VORNSynchronizer.h"
#include "VORN/Common/VORNLiterals.h"
#include "VORN/Common/VORNScopeExit.h"
#include "VORN/Common/VORNUtils.h"
#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4AppInstance.h"
#include "host/rqp4/RQP4ImportFacilities.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "host/ui/MakerUtils.h"
#include "host/ui/ProcessParams.h"
#include "host/ui/VCLDialogs.h"
#include "host/ui/VCLForms.h"
#include "host/vorn/VORNBidModel.h"
#include "host/vorn/VORNConfigKeys.h"

namespace vorn {

namespace BidNodeEditorImpl {

// Constant data: nothing runs to fill it when the library loads. A unit
// project is edited by the same pricing application as the project root.
constinit const std::array<std::string_view, kNodeTypeCount> NodeTypeEditorIDs = {
    kPricingApplicationID,  // ntProject
    kMemoEditorID,          // ntMemo
    kPricingApplicationID,  // ntUnitProject
};

}  // namespace BidNodeEditorImpl

using namespace BidNodeEditorImpl;

namespace {

IPtr<IEXORegistry> RequireRegistry(const IPtr<IEXORegistry>& registry) {
    if (!registry) throw Exception("The plug-in of the bid node editor is no longer loaded");
    return registry;
}

IPtr<IEXOInstanceManager> RequireInstanceManager(const IPtr<IEXORegistry>& registry) {
    IPtr<IEXOInstanceManager> manager = EXOFramework::FindInstanceManager(registry);
    if (!manager) throw Exception("The host has no instance manager");
    return manager;
}

void SetSystemName(const IPtr<IEXORegistry>& registry, const std::string& value) {
    registry->GetConfigValues()->SetValue(config::kSystemName, value);
}

// The bid project file the data manager names; without a data manager there
// is none, and the title is that of a project never saved.
std::string ProjectFileName(const IPtr<IEXORegistry>& registry) {
    IPtr<IVORNDataManagerEP> dataManager = VORNUtils::GetDataManager(registry);
    return dataManager ? dataManager->GetProjectFileName() : std::string();
}

// The folder the first-save dialog opens in: the project folder of the
// command line (written with "*" for blanks), else "工程文件\" below the
// executable's folder.
std::string ProjectFilesFolder() {
    if (System::ParamCount() > 0) {
        rqp4::TRQP4CmdParamParser parser;
        if (parser.ProjectFolderGiven()) {
            std::string folder = parser.ProjectFolder();
            // '*' is never a trail byte in GBK, so bytewise is safe.
            for (char& c : folder)
                if (c == '*') c = ' ';
            return text::IncludeTrailingPathDelimiter(folder);
        }
    }
    return MakerUtils::GetExePath() + std::string(gbk::kProjectFilesFolder);
}

// Installs the save handler of one edit; the guard returned takes it back
// on every path: an endpoint that kept it would hold the action, and code of
// this library, past the edit.
[[nodiscard]] auto InstallSaveHandler(const IPtr<IRQP4ApplicationEP>& endpoint,
                                      IRQP4ApplicationEP::TSaveHandler handler) {
    endpoint->SetOnSave(std::move(handler));
    return TScopeExit([endpoint] { endpoint->SetOnSave(nullptr); });
}

// Runs `body`; memory running out inside it leaves as an error that says
// what was being done.
template <class F>
void TellingOutOfMemory(const char* doing, F&& body) {
    try {
        body();
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(std::string("Not enough memory to ") + doing);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The edit command

void TBidNodeEditorImpl::Execute(int32_t) {
    TellingOutOfMemory("edit the bid node", [this] { ExecuteEdit(); });
}

void TBidNodeEditorImpl::ExecuteEdit() {
    // Each guard is in place before its setting changes: a host call that
    // raises may have changed it already (the first menu item disabled, the
    // tag set), and putting back what did not change does no harm.
    TScopeExit systemMenu([] { VORNUtils::EnableSystemMenu(true); });
    VORNUtils::EnableSystemMenu(false);

    const IPtr<IEXORegistry> registry = RequireRegistry(GetRegistry());
    const std::string heldSystemName = registry->GetConfigValues()->GetValue(config::kSystemName);

    const IPtr<Forms::IVCLApplication> application = Forms::Application();
    const std::string heldTitle = application->Title();
    const int32_t heldTag = application->Tag();
    bool tagRestored = false;
    auto restoreTag = [&] {
        if (!std::exchange(tagRestored, true)) application->SetTag(heldTag);
    };
    // Normally the tag goes back with the other host settings, inside the
    // update bracket; this puts it back when the bracket never opened.
    TScopeExit tagWithoutUpdate(restoreTag);
    application->SetTag(kEditTag);

    FKeepFile = false;

    RequireInstanceManager(registry)->BeginUpdate();
    TScopeExit endUpdate([&] { RequireInstanceManager(registry)->EndUpdate(); });
    TScopeExit hostSettings([&] {
        // Every setting goes back even when one of them cannot: the first
        // error leaves once the others are done.
        std::exception_ptr failure;
        const auto step = [&](const auto& put) {
            try {
                put();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        };
        step([&] { SetSystemName(registry, heldSystemName); });
        // A title naming the edited node must not outlive the edit: when the
        // project's file name cannot be read, the title of before the edit
        // goes back (and the caption follows).
        std::string title = heldTitle;
        step([&] {
            title = VORNUtils::FormatWindowTitle(registry, VORNUtils::GetProjectCaption(ProjectFileName(registry)));
        });
        application->SetTitle(title);
        if (IPtr<Forms::IVCLForm> mainForm = application->MainForm())
            mainForm->SetCaption(application->Title());
        restoreTag();
        if (failure) std::rethrow_exception(failure);
    });
    IPtr<IVORNBidExplorerActions> explorer;
    IPtr<IDQERecord> node;
    TScopeExit releaseEditors([&] {
        FApplicationEP = nullptr;
        FMemoEditorEP = nullptr;
        FEditedNode = nullptr;
        explorer = nullptr;
        node = nullptr;
    });
    TScopeExit refresh([&] {
        if (explorer) explorer->Refresh();
    });

    EditSelectedNode(registry, explorer, node);
}

void TBidNodeEditorImpl::EditSelectedNode(const IPtr<IEXORegistry>& registry,
                                          IPtr<IVORNBidExplorerActions>& explorer,
                                          IPtr<IDQERecord>& node) {
    explorer = VORNUtils::GetBidExplorerActions(registry);
    Assert(explorer, kUnitPath, kLineOfNoBidExplorer);
    node = explorer->GetCurrentNode();
    const TBidNodeType nodeType = VORNUtils::GetNodeType(node);
    // The saves of this edit act on this node, wherever the selection moves
    // while the editor is open.
    FEditedNode = node;
    // Other values have no editor and end in the assertion below.
    const std::string editorID(nodeType < kNodeTypeCount ? NodeTypeEditorIDs[nodeType] : "");

    IPtr<IEXOConfigElement> declaration = FExtension ? FExtension->GetConfigElement() : nullptr;
    IPtr<IEXOConfigElement> uiActions =
        declaration ? declaration->GetChildren()->FindByName(config::kUiActionsElement) : nullptr;
    Assert(uiActions, kUnitPath, kLineOfNoUiActions);

    Forms::Application()->SetTitle(VORNUtils::GetNodeTitle(registry, node));

    switch (nodeType) {
        case ntProject:
            EditProjectRoot(registry, editorID, uiActions);
            return;
        case ntMemo:
            EditMemo(registry, editorID);
            return;
        case ntUnitProject:
            SetSystemName(registry, kPricingSystemName);
            EditUnitProject(explorer->CanEditCurrentNode(), node, uiActions, editorID);
            return;
    }
    Assert(false, kUnitPath, kLineOfUnknownNodeType);
}

void TBidNodeEditorImpl::EditProjectRoot(const IPtr<IEXORegistry>& registry, const std::string& editorID,
                                         const IPtr<IEXOConfigElement>& uiActions) {
    SetSystemName(registry, kPricingSystemName);
    OpenPricingEndpoint(registry, editorID, kLineOfNoPricingEndpoint);
    auto saveHandler = InstallSaveHandler(FApplicationEP, SaveHandler(&TBidNodeEditorImpl::OnProjectSave));
    const std::string fileName = VORNUtils::RequireDataManager(registry)->GetProjectPricingFile();
    PrepareProjectPricingFile(fileName);
    FApplicationEP->EditFile(fileName, uiActions->GetChildren()->FindByName(config::kProjectUiActionsElement));
}

void TBidNodeEditorImpl::OpenPricingEndpoint(const IPtr<IEXORegistry>& registry, const std::string& editorID,
                                             int32_t line) {
    FApplicationEP = As<IRQP4ApplicationEP>(EXOFramework::CreateFirstInstance(registry, editorID, false));
    Assert(FApplicationEP, VORNUtils::NotExistsMessage(editorID), kUnitPath, line);
}

IRQP4ApplicationEP::TSaveHandler TBidNodeEditorImpl::SaveHandler(TSaveMethod save) {
    // The handler holds the action, so it never calls into a freed object.
    IPtr<TBidNodeEditorImpl> self(this);
    return [self, save](const IPtr<IDQEModel>& model) {
        TellingOutOfMemory("save the pricing file", [&] { (self.get()->*save)(model); });
    };
}

void TBidNodeEditorImpl::EditMemo(const IPtr<IEXORegistry>& registry, const std::string& editorID) {
    FMemoEditorEP = As<IVORNBidNodeMemoEditorEP>(EXOFramework::CreateFirstInstance(registry, editorID, false));
    Assert(FMemoEditorEP, VORNUtils::NotExistsMessage(editorID), kUnitPath,
           kLineOfNoMemoEditor);
    FMemoEditorEP->Edit();
}

// ---------------------------------------------------------------------------
// The project pricing file

IPtr<IDQEModel> TBidNodeEditorImpl::GetBidModel() {
    return VORNUtils::RequireDataManager(GetRegistry())->GetModel();
}

void TBidNodeEditorImpl::EnsureProjectFile(std::string& fileName) {
    fileName.clear();
    const IPtr<IEXORegistry> registry = GetRegistry();
    const std::string projectFile = VORNUtils::RequireDataManager(registry)->GetProjectFileName();
    if (!projectFile.empty() && files::FileExists(projectFile)) {
        fileName = projectFile;
        FKeepFile = true;
        return;
    }

    IPtr<Dialogs::IVCLSaveDialog> dialog = Dialogs::CreateSaveDialog();
    dialog->SetInitialDir(ProjectFilesFolder());
    // Without the project parameters there is no name to propose; the user types one.
    IPtr<IVORNProjectParamEP> projectParam = VORNUtils::GetProjectParam(registry);
    dialog->SetFileName(projectParam ? projectParam->GetProjectName() : std::string());
    const TBidType bidType = VORNUtils::GetBidType(FExtension);
    dialog->SetFilter(std::string(VORNTypes::BidTypeSaveFilters[bidType]));
    dialog->SetDefaultExt(std::string(VORNTypes::BidTypeFileExts[bidType]));
    dialog->SetOptions(dialog->Options() | Dialogs::ofOverwritePrompt);
    if (!dialog->Execute()) Abort();

    fileName = dialog->FileName();
    rqp4::DoneAppInstance();
    rqp4::InitAppInstance(fileName);
    FKeepFile = true;
}

void TBidNodeEditorImpl::PrepareProjectPricingFile(const std::string& fileName) {
    files::FileSetReadOnly(fileName, false);
    IPtr<IDQEModel> pricing = rqp4::LoadDQEModel(fileName, false, false);
    VORNUtils::CopyBidNodeTable(pricing, GetBidModel());
    TVORNBidSummarySynchronizer::PushSummary(GetBidModel(), pricing);
    TVORNBidEditSynchronizer::PushBidderInfo(GetBidModel(), pricing);
    TVORNBidEditSynchronizer::PushBidInfo(GetBidModel(), pricing);
    TVORNBidEditSynchronizer::PushBidAddiInfo(GetBidModel(), pricing);
    rqp4::SaveModelToFile(pricing, fileName);
}

IPtr<IDQERecord> TBidNodeEditorImpl::NodeToSave(const IPtr<IEXORegistry>& registry, int32_t line) {
    // No bid explorer at all is no node selected either.
    IPtr<IVORNBidExplorerActions> explorer = VORNUtils::GetBidExplorerActions(registry);
    IPtr<IDQERecord> selected = explorer ? explorer->GetCurrentNode() : nullptr;
    Assert(selected, kUnitPath, line);
    // The host window stays usable while the pricing window is open: the
    // selection may have moved to another node, whose files must not take
    // this edit's data.
    return FEditedNode ? FEditedNode : selected;
}

void TBidNodeEditorImpl::OnProjectSave(const IPtr<IDQEModel>& model) {
    std::string fileName;
    EnsureProjectFile(fileName);
    if (fileName.empty()) return;

    const IPtr<IEXORegistry> registry = GetRegistry();
    const IPtr<IDQERecord> node = NodeToSave(registry, kLineOfNoNodeForProjectSave);

    TVORNBidSummarySynchronizer::PullSummary(model, GetBidModel());
    TVORNBidEditSynchronizer::PullBidderInfo(GetBidModel(), model);
    TVORNBidEditSynchronizer::PullBidInfo(GetBidModel(), model);
    TVORNBidEditSynchronizer::PullBidAddiInfo(GetBidModel(), model);

    IPtr<IVORNSyncProjectData> syncTool = VORNUtils::GetSyncProjectData(registry);
    if (!syncTool) throw Exception(VORNUtils::NotExistsMessage(kSyncProjectDataID));
    syncTool->SyncProject(node->ID(), model, GetBidModel());

    IPtr<IVORNDataManagerEP> dataManager = VORNUtils::RequireDataManager(registry);
    rqp4::SaveModelToFile(model, dataManager->GetProjectPricingFile());
    dataManager->SaveProject(fileName);
    Forms::Application()->SetTitle(VORNUtils::GetNodeTitle(registry, node));
}

// ---------------------------------------------------------------------------
// The unit-project edit

void TBidNodeEditorImpl::EditUnitProject(bool canEdit, const IPtr<IDQERecord>& node,
                                         const IPtr<IEXOConfigElement>& uiActions, const std::string& editorID) {
    if (!canEdit) {
        MakerUtils::ShowPrompt(std::string(gbk::kImportedUnitProjectNotEditable));
        return;
    }
    const IPtr<IEXORegistry> registry = GetRegistry();
    std::string fileName = VORNUtils::RequireDataManager(registry)->GetSubProjectFiles(node->ID())->GetFileName();
    if (VORNUtils::GetBidType(FExtension) == btBidder && !files::FileExists(fileName)) {
        VORNNewSubProjectBuilder::CreateNewSubProjectFile(FExtension, node, false, fileName);
        if (fileName.empty()) return;
        FKeepFile = false;
    } else {
        FKeepFile = true;
    }

    OpenPricingEndpoint(registry, editorID, kLineOfNoUnitProjectEndpoint);
    // Taken back after the files are dealt with, also when that fails.
    auto saveHandler = InstallSaveHandler(FApplicationEP, SaveHandler(&TBidNodeEditorImpl::OnUnitProjectSave));
    FApplicationEP->EditFile(fileName, uiActions->GetChildren()->FindByName(config::kUnitProjectUiActionsElement));

    // A built file the user never saved goes, so that the next edit builds
    // it again from the cache; a file that stays no longer needs the cache.
    if (FKeepFile)
        VORNUtils::DeleteSubProjectCacheFile(FExtension, node->ID());
    else
        VORNUtils::DeleteSubProjectFile(FExtension, node->ID());
}

void TBidNodeEditorImpl::OnUnitProjectSave(const IPtr<IDQEModel>& model) {
    std::string projectFile;
    EnsureProjectFile(projectFile);
    if (projectFile.empty()) return;

    const IPtr<IEXORegistry> registry = GetRegistry();
    const IPtr<IDQERecord> node = NodeToSave(registry, kLineOfNoNodeForUnitProjectSave);

    IPtr<IVORNSyncProjectData> syncTool = VORNUtils::GetSyncProjectData(registry);
    if (!syncTool) throw Exception(VORNUtils::NotExistsMessage(kSyncProjectDataID));
    if (syncTool->SyncSubProject(model, GetBidModel(), node->ID())) {
        SyncNodeNameFromProject(node, model);
        TVORNBidSummarySynchronizer::RefreshBidSummary(registry);
        IPtr<IVORNDataManagerEP> dataManager = VORNUtils::RequireDataManager(registry);
        rqp4::SaveModelToFile(model, dataManager->GetSubProjectFiles(node->ID())->GetFileName());
        dataManager->SaveProject(projectFile);
        Forms::Application()->SetTitle(VORNUtils::GetNodeTitle(registry, node));
    }
    // Again, whatever the tool answered, through the extension's own registry.
    TVORNBidSummarySynchronizer::RefreshBidSummary(EXOFramework::GetExtensionRegistry(FExtension));
}

void TBidNodeEditorImpl::SyncNodeNameFromProject(const IPtr<IDQERecord>& node, const IPtr<IDQEModel>& model) {
    IPtr<IDQETable> info = VORNProjectDQETables::GetTableByName(model->GetDatabase(0), rqp4::kProjectInfoTable);
    IPtr<IDQERecord> record = info ? info->FindRecordByID(rqp4::kProjectNameRecordID) : nullptr;
    if (!record) return;
    const std::string projectName = record->GetAsString(rqp4::kProjectNameField);
    if (text::SameText(projectName, node->GetAsString(bidmodel::kNodeNameField))) return;

    node->SetAsString(bidmodel::kNodeNameField,
                      VORNUtils::MakeUniqueNodeName(projectName, node->GetLinkedRecord(bidmodel::kParentLink)));
    // Read back: the name made unique is the one the pricing file keeps too.
    TVORNSubProjectSynchronizer::SetProjectName(model, node->GetAsString(bidmodel::kNodeNameField));
}

// ---------------------------------------------------------------------------
// The host's question about the pricing window

bool TBidNodeEditorImpl::QueryEditorWindow() {
    if (!FApplicationEP) return false;
    IPtr<Forms::IVCLWinControl> window = FApplicationEP->GetWindow();
    if (!window) return false;
    Windows::LRESULT reply = Windows::SendMessage(
        window->Handle(), BidNodeEditorImpl::kEditorWindowQueryMessage, 0, 0);
    return reply == 0;
}

}  // namespace vorn
