// The reference host's services, one class per extension ID the plug-in
// looks up. Each logs every call with its arguments, answers as its setters
// say, and raises where its fault plan says (Faults().FailOn("Operation")).
// Whether a service is present at all is the instance manager's business
// (TReferenceHost installs and removes them).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/core/InterfaceCore.h"
#include "host/dqe/DQE.h"
#include "host/rqp4/RQP4ApplicationEP.h"
#include "host/vorn/VORNBidNodeEditorEP.h"
#include "host/vorn/VORNDataManagerEP.h"
#include "host/vorn/VORNHostServices.h"
#include "platform/hostbase/EventLog.h"
#include "platform/hostbase/FaultPlan.h"
#include "platform/hostbase/ReferenceService.h"
#include "platform/referencehost/ReferenceUI.h"

namespace vorn::platform {

// How the log shows arguments.
VORN_API std::string ModelArg(const IPtr<IDQEModel>& model);
VORN_API std::string RecordArg(const IPtr<IDQERecord>& record);

class VORN_API TReferenceSubProjectFiles : public Implements<IVORNSubProjectFiles> {
public:
    TReferenceSubProjectFiles(std::string fileName, std::string cacheFileName)
        : fileName_(std::move(fileName)), cacheFileName_(std::move(cacheFileName)) {}
    std::string VORN_STDCALL GetFileName() override { return fileName_; }
    std::string VORN_STDCALL GetCacheFileName() override { return cacheFileName_; }

private:
    std::string fileName_;
    std::string cacheFileName_;
};

class VORN_API TReferenceDataManager : public Implements<IVORNDataManagerEP>,
                                       public TReferenceService {
public:
    explicit TReferenceDataManager(std::shared_ptr<TEventLog> log);

    IPtr<IDQEModel> VORN_STDCALL GetModel() override;
    std::string VORN_STDCALL GetProjectFileName() override;
    std::string VORN_STDCALL GetProjectPricingFile() override;
    // Raises Exception when there is no bid model to write.
    void VORN_STDCALL SaveProject(const std::string& fileName) override;
    IPtr<IVORNSubProjectFiles> VORN_STDCALL GetSubProjectFiles(int32_t nodeID) override;

    void SetModel(IPtr<IDQEModel> model) { model_ = std::move(model); }
    const IPtr<IDQEModel>& Model() const { return model_; }
    void SetProjectFileName(std::string fileName) { projectFileName_ = std::move(fileName); }
    const std::string& ProjectFileName() const { return projectFileName_; }
    void SetProjectPricingFile(std::string fileName) { projectPricingFile_ = std::move(fileName); }
    // Unit-project files: as set per node, otherwise <folder><ID>.RQP4 and <folder><ID>.BDS.
    void SetSubProjectFolder(std::string folder) { subProjectFolder_ = std::move(folder); }
    void SetSubProjectFiles(int32_t nodeID, std::string fileName, std::string cacheFileName);

private:
    IPtr<IDQEModel> model_;
    std::string projectFileName_;
    std::string projectPricingFile_;
    std::string subProjectFolder_;
    std::map<int32_t, std::pair<std::string, std::string>> subProjectFiles_;
};

class VORN_API TReferenceBidExplorer : public Implements<IVORNBidExplorerActions>,
                                       public TReferenceService {
public:
    explicit TReferenceBidExplorer(std::shared_ptr<TEventLog> log);

    IPtr<IDQERecord> VORN_STDCALL GetCurrentNode() override;
    bool VORN_STDCALL CanEditCurrentNode() override;
    void VORN_STDCALL Refresh() override;

    void SetCurrentNode(IPtr<IDQERecord> node) { currentNode_ = std::move(node); }
    void SetCanEdit(bool canEdit) { canEdit_ = canEdit; }
    int32_t RefreshCount() const { return CallCount("Refresh"); }

private:
    IPtr<IDQERecord> currentNode_;
    bool canEdit_ = true;
};

class VORN_API TReferenceProjectParam : public Implements<IVORNProjectParamEP>,
                                        public TReferenceService {
public:
    explicit TReferenceProjectParam(std::shared_ptr<TEventLog> log);

    std::string VORN_STDCALL GetProjectPath() override;
    std::string VORN_STDCALL GetProjectName() override;
    IPtr<IDQEModel> VORN_STDCALL GetProjectModel() override;

    void SetProjectPath(std::string path) { path_ = std::move(path); }
    void SetProjectName(std::string name) { name_ = std::move(name); }
    void SetProjectModel(IPtr<IDQEModel> model) { model_ = std::move(model); }

private:
    std::string path_;
    std::string name_;
    IPtr<IDQEModel> model_;
};

class VORN_API TReferenceSyncProjectData : public Implements<IVORNSyncProjectData>,
                                           public TReferenceService {
public:
    // The models by identity only: the tool holds none past the call, as a
    // real one would not (compare with IPtr::get() of a model still held).
    struct TCall {
        std::string operation;
        int32_t nodeID;
        const IDQEModel* first;   // SyncProject: project model; SyncSubProject: unit model
        const IDQEModel* second;  // the bid model
    };
    using TSyncProjectHook = std::function<void(int32_t, const IPtr<IDQEModel>&, const IPtr<IDQEModel>&)>;
    using TSyncSubProjectHook =
        std::function<bool(const IPtr<IDQEModel>&, const IPtr<IDQEModel>&, int32_t)>;

    explicit TReferenceSyncProjectData(std::shared_ptr<TEventLog> log);

    void VORN_STDCALL SyncProject(int32_t nodeID, const IPtr<IDQEModel>& projectModel,
                                  const IPtr<IDQEModel>& bidModel) override;
    bool VORN_STDCALL SyncSubProject(const IPtr<IDQEModel>& unitModel, const IPtr<IDQEModel>& bidModel,
                                     int32_t nodeID) override;

    // The answer of SyncSubProject when no hook decides (initially true).
    void SetSyncSubProjectAnswer(bool answer) { subProjectAnswer_ = answer; }
    // Work done on the models during the call; a sub-project hook gives the answer.
    void SetOnSyncProject(TSyncProjectHook hook) { onSyncProject_ = std::move(hook); }
    void SetOnSyncSubProject(TSyncSubProjectHook hook) { onSyncSubProject_ = std::move(hook); }
    const std::vector<TCall>& Calls() const { return calls_; }

private:
    bool subProjectAnswer_ = true;
    TSyncProjectHook onSyncProject_;
    TSyncSubProjectHook onSyncSubProject_;
    std::vector<TCall> calls_;
};

class VORN_API TReferenceMemoEditor : public Implements<IVORNBidNodeMemoEditorEP>,
                                      public TReferenceService {
public:
    explicit TReferenceMemoEditor(std::shared_ptr<TEventLog> log);
    void VORN_STDCALL Edit() override;
    // What the user does while the memo editor is open.
    void SetOnEdit(std::function<void()> hook) { onEdit_ = std::move(hook); }

private:
    std::function<void()> onEdit_;
};

class VORN_API TReferenceBDSCacheSynEvents : public Implements<IVORNBDSCacheSynEventsEP>,
                                             public TReferenceService {
public:
    using THook = std::function<void(const IPtr<IDQEModel>&, const IPtr<IDQEModel>&)>;

    explicit TReferenceBDSCacheSynEvents(std::shared_ptr<TEventLog> log);
    void VORN_STDCALL BeforeSynchronize(const IPtr<IDQEModel>& unitModel,
                                        const IPtr<IDQEModel>& cacheModel) override;
    void VORN_STDCALL AfterSynchronize(const IPtr<IDQEModel>& unitModel,
                                       const IPtr<IDQEModel>& cacheModel) override;
    void SetOnBefore(THook hook) { onBefore_ = std::move(hook); }
    void SetOnAfter(THook hook) { onAfter_ = std::move(hook); }

private:
    THook onBefore_;
    THook onAfter_;
};

// Makes unit projects from the template model files of a folder. Every file
// of the folder is a template; they are asked about in the byte order of
// their names, so the choice is the same on every run. CreateUnitProject
// asks the installed filter about each template, takes the first accepted
// one, names the new project (the node's name, or the template's own
// project name), writes it to the ZIP file name it is given and names that
// file. With no template accepted nothing is written and the name and file
// come back empty. A template that cannot be read raises EDQEFileError
// naming it. A SetTemplateFilter that fails (a planned fault, or its log
// running out of memory) still takes a filter back, and installs none.
//
// The new project's name goes into the Content of the ProjectInfo record
// 1002 of its first database, the preset estimate type into the Option
// value EstiType; a template lacking either place keeps what it has there.
class VORN_API TReferenceNewUnitProject : public Implements<IVORNNewUnitProject>,
                                          public TReferenceService {
public:
    // The arguments of one CreateUnitProject call, as they came in.
    struct TRequest {
        std::string name;
        bool flag = false;
        std::string folder;
        std::string zipFileName;
        std::string nodeName;
        int32_t trade = 0;
    };
    // How a CreateUnitProject that made a project answers; raising is
    // planned with Faults().FailOn("CreateUnitProject").
    enum class TOutcome {
        Made,          // the file written, name and file given
        EmptyName,     // the file written and named, the name lost
        MissingFile,   // name and file given, nothing written
        DamagedFile,   // name and file given, the file not a model file
    };

    explicit TReferenceNewUnitProject(std::shared_ptr<TEventLog> log);

    void VORN_STDCALL SetTemplateFilter(TTemplateFilter filter) override;
    void VORN_STDCALL SetEstiType(uint8_t value) override;
    void VORN_STDCALL CreateUnitProject(std::string& name, bool flag, const std::string& folder,
                                        const std::string& zipFileName, const std::string& nodeName,
                                        int32_t trade, std::string& fileName) override;

    // The folder of template files (GBK); none set: no template.
    void SetTemplateFolder(std::string folder) { templateFolder_ = std::move(folder); }
    const std::string& TemplateFolder() const { return templateFolder_; }
    // True: the new project keeps the name its template gives it (ProjectInfo
    // 1002); false (initially): it takes the node's name.
    void SetNameFromTemplate(bool fromTemplate) { nameFromTemplate_ = fromTemplate; }
    // The answer of every later CreateUnitProject that makes a project.
    void SetOutcome(TOutcome outcome) { outcome_ = outcome; }

    // What a service that held on to a filter would do some time after a
    // build: asks the installed filter about the folder's first template.
    // True when a filter was asked; false, and nothing is called, when none
    // is installed (or the folder holds no template).
    bool CallFilterLate();

    bool HasFilter() const { return static_cast<bool>(filter_); }
    // The estimate type preset last; -1 while none was.
    int32_t EstiType() const { return estiType_; }
    // Every CreateUnitProject call, in order.
    const std::vector<TRequest>& Requests() const { return requests_; }
    // At the last CreateUnitProject: the templates asked about, those the
    // filter accepted, and the one taken (empty when none), by file name.
    const std::vector<std::string>& AskedTemplates() const { return asked_; }
    const std::vector<std::string>& AcceptedTemplates() const { return accepted_; }
    const std::string& ChosenTemplate() const { return chosen_; }

private:
    struct TTemplate {
        std::string fileName;  // without the folder
        IPtr<IDQEModel> model;
    };
    std::vector<TTemplate> LoadTemplates() const;
    std::string ProjectName(const IPtr<IDQEModel>& made, const std::string& nodeName) const;
    void Prepare(const IPtr<IDQEModel>& made, const std::string& name) const;
    void Write(const IPtr<IDQEModel>& made, const std::string& zipFileName) const;

    TTemplateFilter filter_;
    int32_t estiType_ = -1;
    std::string templateFolder_;
    bool nameFromTemplate_ = false;
    TOutcome outcome_ = TOutcome::Made;
    std::vector<TRequest> requests_;
    std::vector<std::string> asked_;
    std::vector<std::string> accepted_;
    std::string chosen_;
};

// One step of what the user does in the pricing window.
struct VORN_API TPricingStep {
    enum class Kind { ChangeModel, Save, Run, SetQueryReply, Close };
    Kind kind;
    std::string label;
    std::function<void(const IPtr<IDQEModel>&)> change;
    std::function<void()> run;
    Windows::LRESULT reply = 0;

    // The user edits the open model.
    static TPricingStep Change(std::string label, std::function<void(const IPtr<IDQEModel>&)> change);
    // The user saves: the installed save handler gets the open model.
    static TPricingStep Save();
    // Something else happens meanwhile (the host asks the action about the window, ...).
    static TPricingStep Run(std::string label, std::function<void()> run);
    // From now on the window answers message 2025 with `reply`.
    static TPricingStep QueryReply(Windows::LRESULT reply);
    // The user closes the window; later steps do not run.
    static TPricingStep Close();
};

// The in-process pricing application. EditFile loads the file, opens the
// pricing window and plays the next queued session (none queued: the user
// closes the window at once), then closes the window and returns. The save
// handler stays installed until SetOnSave replaces it (nil takes it back),
// as nothing promises more of a real endpoint; a call that fails (a planned
// fault, or its log running out of memory) still takes a handler back, and
// installs none. Like a window's message loop
// it shows an error that leaves a step and goes on; a silent abort shows
// nothing. The endpoint writes no file itself: saving is the handler's
// business.
class VORN_API TReferencePricingApp : public Implements<IRQP4ApplicationEP>,
                                      public TReferenceService {
public:
    struct TSession {
        std::string fileName;
        std::string uiActions;  // the element's name, or "nil"
        bool opened = false;    // the file loaded and the window opened
        int32_t saves = 0;      // save steps that reached a handler
        std::vector<std::string> errors;
    };

    TReferencePricingApp(TReferenceUI& ui, std::shared_ptr<TEventLog> log);

    void VORN_STDCALL SetOnSave(TSaveHandler handler) override;
    void VORN_STDCALL EditFile(const std::string& fileName,
                               const IPtr<IEXOConfigElement>& uiActions) override;
    IPtr<Forms::IVCLWinControl> VORN_STDCALL GetWindow() override;

    void QueueSession(std::vector<TPricingStep> steps);
    // What the pricing window answers to message 2025 (initially 0).
    void SetQueryReply(Windows::LRESULT reply) { window_->reply = reply; }
    Windows::HWND WindowHandle() const { return handle_; }
    bool HasSaveHandler() const { return static_cast<bool>(onSave_); }
    bool IsOpen() const { return open_; }
    const std::vector<TSession>& Sessions() const { return sessions_; }

private:
    struct TWindowState {
        Windows::LRESULT reply = 0;
    };
    void RunStep(const TPricingStep& step, const IPtr<IDQEModel>& model, TSession& session);
    void Guarded(const std::string& what, const std::function<void()>& body, TSession& session);

    Windows::HWND handle_;
    std::shared_ptr<TWindowState> window_;
    TSaveHandler onSave_;
    std::deque<std::vector<TPricingStep>> queued_;
    std::vector<TSession> sessions_;
    bool open_ = false;
};

}  // namespace vorn::platform
