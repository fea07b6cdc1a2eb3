/*
 * Answers a plug-in's calls from values and hooks set beforehand, and keeps a record of what was
 * asked. The service calls go through Called, which logs them and may raise a planned fault, so
 * the code after it runs only for a call that got through. The unit-project service loads template
 * models, puts each to the filter, then names, prepares and writes the first one accepted. The
 * pricing application loads a file and plays a queued list of steps on its model; save steps hand
 * that model to the save handler. The filter must be installed before CreateUnitProject, while the
 * save handler is looked up at each save step.
 */
#include "platform/referencehost/ReferenceServices.h"

#include <algorithm>
#include <filesystem>

#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4ImportFacilities.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "platform/hostbase/FolderListing.h"

namespace vorn::platform {


std::string ModelArg(const IPtr<IDQEModel>& model) { return model ? "model" : "nil"; }

// Unlike a model, a record can be told apart in the log: the one with ID 1002 shows as "record
// 1002".
std::string RecordArg(const IPtr<IDQERecord>& record) {
    return record ? "record " + std::to_string(record->ID()) : "nil";
}

namespace {
std::string BoolArg(bool value) { return value ? "True" : "False"; }
}  // namespace

// ---------------------------------------------------------------------------
// Data manager

TReferenceDataManager::TReferenceDataManager(std::shared_ptr<TEventLog> log)
    : TReferenceService(kDataManagerID, std::move(log)) {}

IPtr<IDQEModel> TReferenceDataManager::GetModel() {
    Called("GetModel");
    return model_;
}

std::string TReferenceDataManager::GetProjectFileName() {
    Called("GetProjectFileName");
    return projectFileName_;
}

std::string TReferenceDataManager::GetProjectPricingFile() {
    Called("GetProjectPricingFile");
    return projectPricingFile_;
}

// The project file name changes only once the model is written, so a save that raises leaves the
// former name in force.
void TReferenceDataManager::SaveProject(const std::string& fileName) {
    Called("SaveProject", {text::Quoted(fileName)});
    if (!model_) throw Exception("The data manager holds no bid project to save");
    rqp4::SaveModelToFile(model_, fileName);
    projectFileName_ = fileName;
}

// A pair set for the node wins, even one of empty names, since the lookup goes by presence.
// Otherwise the names are joined without a separator: folder "units/" and node 12 give
// "units/12.RQP4" and "units/12.BDS", so the folder must bring its own delimiter. The result holds
// copies and does not follow later changes, and no file is checked to exist.
IPtr<IVORNSubProjectFiles> TReferenceDataManager::GetSubProjectFiles(int32_t nodeID) {
    Called("GetSubProjectFiles", {std::to_string(nodeID)});
    auto it = subProjectFiles_.find(nodeID);
    if (it != subProjectFiles_.end())
        return MakeObject<TReferenceSubProjectFiles>(it->second.first, it->second.second);
    const std::string base = subProjectFolder_ + std::to_string(nodeID);
    return MakeObject<TReferenceSubProjectFiles>(base + ".RQP4", base + ".BDS");
}

// A second call for the same node replaces both names together.
void TReferenceDataManager::SetSubProjectFiles(int32_t nodeID, std::string fileName,
                                               std::string cacheFileName) {
    subProjectFiles_[nodeID] = {std::move(fileName), std::move(cacheFileName)};
}

// ---------------------------------------------------------------------------
// Bid explorer, project parameters

TReferenceBidExplorer::TReferenceBidExplorer(std::shared_ptr<TEventLog> log)
    : TReferenceService(kBidExplorerActionsID, std::move(log)) {}

IPtr<IDQERecord> TReferenceBidExplorer::GetCurrentNode() {
    Called("GetCurrentNode");
    return currentNode_;
}

bool TReferenceBidExplorer::CanEditCurrentNode() {
    Called("CanEditCurrentNode");
    return canEdit_;
}

// The logged call is the whole effect. RefreshCount counts calls by this same string, so the two
// must stay equal.
void TReferenceBidExplorer::Refresh() { Called("Refresh"); }

TReferenceProjectParam::TReferenceProjectParam(std::shared_ptr<TEventLog> log)
    : TReferenceService(kProjectParamID, std::move(log)) {}

std::string TReferenceProjectParam::GetProjectPath() {
    Called("GetProjectPath");
    return path_;
}

std::string TReferenceProjectParam::GetProjectName() {
    Called("GetProjectName");
    return name_;
}

IPtr<IDQEModel> TReferenceProjectParam::GetProjectModel() {
    Called("GetProjectModel");
    return model_;
}

// ---------------------------------------------------------------------------
// Synchronisation tool, memo editor, cache-synchronisation listener

TReferenceSyncProjectData::TReferenceSyncProjectData(std::shared_ptr<TEventLog> log)
    : TReferenceService(kSyncProjectDataID, std::move(log)) {}

// The call is recorded before the hook runs, so it stays in Calls() when the hook raises; a
// planned fault comes earlier and leaves no entry.
void TReferenceSyncProjectData::SyncProject(int32_t nodeID, const IPtr<IDQEModel>& projectModel,
                                            const IPtr<IDQEModel>& bidModel) {
    Called("SyncProject", {std::to_string(nodeID), ModelArg(projectModel), ModelArg(bidModel)});
    calls_.push_back(TCall{"SyncProject", nodeID, projectModel.get(), bidModel.get()});
    if (onSyncProject_) onSyncProject_(nodeID, projectModel, bidModel);
}

// The node ID comes last here but first in SyncProject; TCall stores both in one layout. An
// installed hook decides the answer alone, and subProjectAnswer_ is then not consulted.
bool TReferenceSyncProjectData::SyncSubProject(const IPtr<IDQEModel>& unitModel,
                                               const IPtr<IDQEModel>& bidModel, int32_t nodeID) {
    Called("SyncSubProject", {ModelArg(unitModel), ModelArg(bidModel), std::to_string(nodeID)});
    calls_.push_back(TCall{"SyncSubProject", nodeID, unitModel.get(), bidModel.get()});
    return onSyncSubProject_ ? onSyncSubProject_(unitModel, bidModel, nodeID) : subProjectAnswer_;
}

TReferenceMemoEditor::TReferenceMemoEditor(std::shared_ptr<TEventLog> log)
    : TReferenceService(kMemoEditorID, std::move(log)) {}

// The hook runs inside the call, so Edit returns only when it is done, and what it raises reaches
// the caller.
void TReferenceMemoEditor::Edit() {
    Called("Edit");
    if (onEdit_) onEdit_();
}

TReferenceBDSCacheSynEvents::TReferenceBDSCacheSynEvents(std::shared_ptr<TEventLog> log)
    : TReferenceService(kBDSCacheSynEventsID, std::move(log)) {}

void TReferenceBDSCacheSynEvents::BeforeSynchronize(const IPtr<IDQEModel>& unitModel,
                                                    const IPtr<IDQEModel>& cacheModel) {
    Called("BeforeSynchronize", {ModelArg(unitModel), ModelArg(cacheModel)});
    if (onBefore_) onBefore_(unitModel, cacheModel);
}

void TReferenceBDSCacheSynEvents::AfterSynchronize(const IPtr<IDQEModel>& unitModel,
                                                   const IPtr<IDQEModel>& cacheModel) {
    Called("AfterSynchronize", {ModelArg(unitModel), ModelArg(cacheModel)});
    if (onAfter_) onAfter_(unitModel, cacheModel);
}

// ---------------------------------------------------------------------------
// New unit project

TReferenceNewUnitProject::TReferenceNewUnitProject(std::shared_ptr<TEventLog> log)
    : TReferenceService(kNewUnitProjectID, std::move(log)) {}

void TReferenceNewUnitProject::SetTemplateFilter(TTemplateFilter filter) {
    // As the pricing window's save handler: taken back before the call is
    // logged, installed after it.
    if (!filter) filter_ = nullptr;
    Called("SetTemplateFilter", {filter ? "filter" : "nil"});
    // Reached only when the call did not raise, so a new filter that fails to install leaves an
    // earlier one in place.
    filter_ = std::move(filter);
}

// The byte is kept in a wider signed field so that -1 can mean "not preset". Zero is therefore a
// real preset, and Prepare writes it.
void TReferenceNewUnitProject::SetEstiType(uint8_t value) {
    Called("SetEstiType", {std::to_string(value)});
    estiType_ = value;
}

namespace {

using rqp4::kEstiTypeField;
using rqp4::kOptionTable;
using rqp4::kProjectInfoTable;
using rqp4::kProjectNameField;
using rqp4::kProjectNameRecordID;

// Gives null both for a model without databases and for a missing table, so callers test one
// result. The model itself must not be null.
IPtr<IDQETable> FirstDatabaseTable(const IPtr<IDQEModel>& model, const char* name) {
    IPtr<IDQEDatabase> database = model->DatabaseCount() > 0 ? model->GetDatabase(0) : nullptr;
    return database ? database->Tables()->FindTable(name) : nullptr;
}

IPtr<IDQERecord> ProjectNameRecord(const IPtr<IDQEModel>& model) {
    IPtr<IDQETable> info = FirstDatabaseTable(model, kProjectInfoTable);
    return info ? info->FindRecordByID(kProjectNameRecordID) : nullptr;
}

// The GBK names of the folder's files, in byte order.
std::vector<std::string> TemplateFileNames(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    const fs::path osFolder = files::ToOsPath(folder);
    const bool listed = ForEachName(osFolder, [&](const fs::path& name) {
        std::error_code ec;
        // The error_code overload does not raise: an entry whose status cannot be read is skipped,
        // just as a subfolder is.
        if (!fs::is_regular_file(osFolder / name, ec)) return;
        const auto u8 = name.u8string();
        // The characters are copied one by one because u8string yields char8_t from C++20 on,
        // which does not convert to std::string.
        names.push_back(text::Utf8ToGbk(std::string(u8.begin(), u8.end()), "template file name"));
    });
    // A folder that cannot be listed is an error, while an empty one simply gives no names.
    if (!listed) throw Exception("Cannot list the template folder " + folder);
    // Directory order is unspecified, and the first accepted template wins, so the sort fixes the
    // choice. Bytes compare unsigned: "B" (0x42) comes before "a" (0x61), and GBK lead bytes come
    // after ASCII.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// All templates are loaded before any is put to the filter, so one unreadable file ends the call
// with no template asked about. The files are read again on each call.
std::vector<TReferenceNewUnitProject::TTemplate> TReferenceNewUnitProject::LoadTemplates() const {
    std::vector<TTemplate> templates;
    if (templateFolder_.empty()) return templates;
    const std::string folder = text::IncludeTrailingPathDelimiter(templateFolder_);
    for (std::string& fileName : TemplateFileNames(folder)) {
        IPtr<IDQEModel> model = rqp4::LoadDQEModel(folder + fileName, false, false);
        // The name is moved out only after the load above has used it. The loop keeps the
        // temporary list alive, so its elements may be emptied.
        templates.push_back(TTemplate{std::move(fileName), std::move(model)});
    }
    return templates;
}

// Must run before Prepare, which overwrites the very field read here. With the name taken from the
// template, a missing record gives an empty name.
std::string TReferenceNewUnitProject::ProjectName(const IPtr<IDQEModel>& made,
                                                  const std::string& nodeName) const {
    if (!nameFromTemplate_) return nodeName;
    IPtr<IDQERecord> record = ProjectNameRecord(made);
    return record ? record->GetAsString(kProjectNameField) : std::string();
}

// Changes the model in place, before Write saves it. A missing record, table or field is passed
// over without an error.
void TReferenceNewUnitProject::Prepare(const IPtr<IDQEModel>& made, const std::string& name) const {
    if (IPtr<IDQERecord> record = ProjectNameRecord(made)) record->SetAsString(kProjectNameField, name);
    if (estiType_ < 0) return;
    IPtr<IDQEPropTable> option = Supports<IDQEPropTable>(FirstDatabaseTable(made, kOptionTable));
    if (option && option->FindField(kEstiTypeField)) option->SetAsInteger(kEstiTypeField, estiType_);
}

// Only the file depends on the outcome here; the names returned are settled in CreateUnitProject.
// With MissingFile, a file already at that path stays as it was.
void TReferenceNewUnitProject::Write(const IPtr<IDQEModel>& made, const std::string& zipFileName) const {
    switch (outcome_) {
        case TOutcome::Made:
        case TOutcome::EmptyName:
            rqp4::SaveModelToFile(made, zipFileName);
            return;
        case TOutcome::MissingFile:
            return;
        case TOutcome::DamagedFile:
            files::WriteFileAtomically(zipFileName, "PK\x03\x04 not a model file");
            return;
    }
}

void TReferenceNewUnitProject::CreateUnitProject(std::string& name, bool flag,
                                                 const std::string& folder,
                                                 const std::string& zipFileName,
                                                 const std::string& nodeName, int32_t trade,
                                                 std::string& fileName) {
    // Recorded before Called, so a request that ends in a planned fault still shows in Requests().
    // It also saves the incoming name, which is cleared below. The three results of the previous
    // call are reset here too, so a fault does not leave them stale.
    requests_.push_back(TRequest{name, flag, folder, zipFileName, nodeName, trade});
    asked_.clear();
    accepted_.clear();
    chosen_.clear();
    Called("CreateUnitProject", {text::Quoted(name), BoolArg(flag), text::Quoted(folder),
                                 text::Quoted(zipFileName), text::Quoted(nodeName), std::to_string(trade)});
    // From here on a failure leaves both results empty, whereas a planned fault in Called leaves
    // the caller's strings untouched.
    name.clear();
    fileName.clear();
    // Copied: the filter may replace itself while it is asked.
    TTemplateFilter filter = filter_;
    IPtr<IDQEModel> made;
    for (const TTemplate& candidate : LoadTemplates()) {
        // Acceptance is the default: with no filter, or one that leaves the flag alone, the first
        // template by name is taken.
        bool accept = true;
        asked_.push_back(candidate.fileName);
        if (filter) filter(candidate.model, accept);
        if (!accept) continue;
        accepted_.push_back(candidate.fileName);
        // The loop goes on after the choice so that the filter sees every template. If it accepts
        // b and c out of a, b and c, asked_ holds all three, accepted_ holds b and c, and chosen_
        // is b.
        if (made) continue;
        made = candidate.model;
        chosen_ = candidate.fileName;
    }
    if (!made) return;
    const std::string newName = ProjectName(made, nodeName);
    Prepare(made, newName);
    Write(made, zipFileName);
    // Both results are set only after Write returns, so a failed write names no project. EmptyName
    // still hands back the file name.
    if (outcome_ != TOutcome::EmptyName) name = newName;
    fileName = zipFileName;
}

// Leaves the asked, accepted and chosen lists of the last build alone, and drops the filter's
// verdict. The note goes into the log before the filter runs, so whatever the filter causes is
// logged after it.
bool TReferenceNewUnitProject::CallFilterLate() {
    if (!filter_) return false;
    std::vector<TTemplate> templates = LoadTemplates();
    if (templates.empty()) return false;
    Log(THostEventKind::Note, ServiceID() + ": the filter asked after the build");
    bool accept = true;
    filter_(templates.front().model, accept);
    return true;
}

// ---------------------------------------------------------------------------
// Pricing application

TPricingStep TPricingStep::Change(std::string label,
                                  std::function<void(const IPtr<IDQEModel>&)> change) {
    // The values follow the field order kind, label, change, run, reply; the other factories rely
    // on the same order.
    TPricingStep step{Kind::ChangeModel, std::move(label), std::move(change), nullptr, 0};
    return step;
}

TPricingStep TPricingStep::Save() { return TPricingStep{Kind::Save, "save", nullptr, nullptr, 0}; }

TPricingStep TPricingStep::Run(std::string label, std::function<void()> run) {
    return TPricingStep{Kind::Run, std::move(label), nullptr, std::move(run), 0};
}

// Takes effect when the step is played, not when it is queued.
TPricingStep TPricingStep::QueryReply(Windows::LRESULT reply) {
    return TPricingStep{Kind::SetQueryReply, "reply", nullptr, nullptr, reply};
}

TPricingStep TPricingStep::Close() { return TPricingStep{Kind::Close, "close", nullptr, nullptr, 0}; }

namespace {
// The message the host sends to ask the pricing window whether it can let go.
constexpr Windows::UINT kEditorWindowQuery = 2025;
}  // namespace

// The window is added once, here, and its handle serves every session, so GetWindow answers even
// while no file is open.
TReferencePricingApp::TReferencePricingApp(TReferenceUI& ui, std::shared_ptr<TEventLog> log)
    : TReferenceService(kPricingApplicationID, std::move(log)),
      handle_(ui.AddWindow("RQP4 pricing window")),
      window_(std::make_shared<TWindowState>()) {
    // The window outlives nothing of this object but the shared state.
    ui.SetMessageHandler(handle_, [state = window_](Windows::UINT message, Windows::WPARAM,
                                                    Windows::LPARAM) -> Windows::LRESULT {
        // Each message other than the query gets 0. The reply is read when the message arrives, so
        // a change made in mid-session counts at once.
        return message == kEditorWindowQuery ? state->reply : 0;
    });
}

void TReferencePricingApp::SetOnSave(TSaveHandler handler) {
    // Taken back before the call is logged (and a planned fault raised), and
    // installed after it: a call that fails leaves no handler behind, since
    // one kept past its edit would call into the plug-in after it.
    if (!handler) onSave_ = nullptr;
    Called("SetOnSave", {handler ? "handler" : "nil"});
    onSave_ = std::move(handler);
}

IPtr<Forms::IVCLWinControl> TReferencePricingApp::GetWindow() {
    Called("GetWindow");
    return MakeObject<TReferenceWinControl>(handle_);
}

// Sessions are played first in, first out, one for each EditFile call.
void TReferencePricingApp::QueueSession(std::vector<TPricingStep> steps) {
    queued_.push_back(std::move(steps));
}

void TReferencePricingApp::EditFile(const std::string& fileName,
                                    const IPtr<IEXOConfigElement>& uiActions) {
    const std::string actions = uiActions ? uiActions->GetName() : "nil";
    Called("EditFile", {text::Quoted(fileName), actions});
    // Checked before the queue is touched, so a nested call from a step raises without using up a
    // session. Guarded then lists that error in the outer session.
    if (open_) throw Exception("The pricing window is already open");

    std::vector<TPricingStep> steps;
    // The session is taken before the file is looked at, so a failed open uses it up: with A and B
    // queued and the first file missing, the next call plays B.
    if (!queued_.empty()) {
        steps = std::move(queued_.front());
        queued_.pop_front();
    }
    TSession session{fileName, actions, false, 0, {}};

    IPtr<IDQEModel> model;
    // A file that cannot be opened is shown as an error and recorded with opened false; the caller
    // gets no exception.
    if (!files::FileExists(fileName)) {
        session.errors.push_back("Cannot open " + fileName + ": the file does not exist");
        Log(THostEventKind::ErrorShown, session.errors.back());
        sessions_.push_back(std::move(session));
        return;
    }
    // Only Exception is turned into a shown error. Anything else, such as std::bad_alloc, reaches
    // the caller and leaves no session entry.
    try {
        model = rqp4::LoadDQEModel(fileName, false, false);
    } catch (const Exception& e) {
        session.errors.push_back(e.Message());
        Log(THostEventKind::ErrorShown, e.Message());
        sessions_.push_back(std::move(session));
        return;
    }

    session.opened = true;
    open_ = true;
    {
        // The window closes however the session ends, also when the host
        // itself fails in it (a log entry that finds no memory).
        struct TClosing {
            bool& open;
            ~TClosing() { open = false; }
        } closing{open_};
        Log(THostEventKind::Note, "pricing window opened: " + fileName);
        // The steps are a local list, so a step may queue further sessions without disturbing this
        // loop.
        for (const TPricingStep& step : steps) {
            if (step.kind == TPricingStep::Kind::Close) break;
            RunStep(step, model, session);
        }
    }
    Log(THostEventKind::Note, "pricing window closed: " + fileName);
    // Added only after the window has closed, so a step that reads Sessions() does not find its
    // own session there.
    sessions_.push_back(std::move(session));
}

void TReferencePricingApp::RunStep(const TPricingStep& step, const IPtr<IDQEModel>& model,
                                   TSession& session) {
    switch (step.kind) {
        case TPricingStep::Kind::ChangeModel:
            Log(THostEventKind::Note, "pricing: " + step.label);
            if (step.change) Guarded(step.label, [&] { step.change(model); }, session);
            return;
        case TPricingStep::Kind::Save: {
            Log(THostEventKind::Note, "pricing: save");
            // Copied: the handler may install another one.
            TSaveHandler handler = onSave_;
            if (!handler) return;
            // Counted before the handler runs, so a save that raises counts as well; one without a
            // handler returned above.
            ++session.saves;
            Guarded("save", [&] { handler(model); }, session);
            return;
        }
        // Adds no log note of its own, unlike a change or a save, so only what the step does shows
        // up.
        case TPricingStep::Kind::Run:
            if (step.run) Guarded(step.label, step.run, session);
            return;
        case TPricingStep::Kind::SetQueryReply:
            // The state belongs to the window, not the session, so the reply holds in later
            // sessions until it is set again.
            window_->reply = step.reply;
            return;
        case TPricingStep::Kind::Close:
            return;
    }
}

// Keeps a failing step from ending the session. Clauses are tried in order, so EAbort stands
// first: it leaves a note but no entry in errors. An exception outside these types, or one raised
// while logging, still passes through and ends the session.
void TReferencePricingApp::Guarded(const std::string& what, const std::function<void()>& body,
                                   TSession& session) {
    try {
        body();
    } catch (const EAbort&) {
        Log(THostEventKind::Note, "pricing: " + what + " aborted");
    } catch (const Exception& e) {
        session.errors.push_back(e.Message());
        Log(THostEventKind::ErrorShown, e.Message());
    } catch (const std::exception& e) {
        session.errors.push_back(e.what());
        Log(THostEventKind::ErrorShown, e.what());
    }
}

}  // namespace vorn::platform
