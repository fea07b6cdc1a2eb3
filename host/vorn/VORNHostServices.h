// The services of the bid-document host that the plug-in finds by extension
// ID, each ID beside its interface.
//
// Implemented by the reference host's services, platform/referencehost/ReferenceServices.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/core/InterfaceCore.h"
#include "host/dqe/DQE.h"

namespace vorn {

// The tree of bid nodes.
inline constexpr const char* kBidExplorerActionsID = "VORN.Main.Navigator.BidExplorer.Actions";
struct IVORNBidExplorerActions : IInterface {
    VORN_INTERFACE_ID("{257025D1-6DB9-48E6-B29D-0499AD36C965}");
    // The selected BidNode record of the bid model; nil when none is selected.
    virtual IPtr<IDQERecord> VORN_STDCALL GetCurrentNode() = 0;
    // False when the selected node's data came straight from a
    // standard-interface import; the caller then changes nothing of it.
    virtual bool VORN_STDCALL CanEditCurrentNode() = 0;
    // Redraws the tree from the bid model, so it shows what changed since.
    // Safe after an edit that failed.
    virtual void VORN_STDCALL Refresh() = 0;
};

// The open bid project's parameters.
inline constexpr const char* kProjectParamID = "VORN.Global.ProjectParam";
struct IVORNProjectParamEP : IInterface {
    VORN_INTERFACE_ID("{491B0832-8874-4365-AC04-28E5FE0EAD5E}");
    // The bid project's folder; a trailing delimiter is not promised, so a
    // caller appends one before adding a name.
    virtual std::string VORN_STDCALL GetProjectPath() = 0;
    // The bid project's name; a save dialog proposes it as the file name.
    virtual std::string VORN_STDCALL GetProjectName() = 0;
    // The model holding the project's settings (its "Option" property
    // table); nil when no project is open.
    virtual IPtr<IDQEModel> VORN_STDCALL GetProjectModel() = 0;
};

// Takes pricing data into the bid project.
inline constexpr const char* kSyncProjectDataID = "VORN.Tools.DataTransfer.SyncProjectData";
struct IVORNSyncProjectData : IInterface {
    VORN_INTERFACE_ID("{91612158-ED88-4F80-B68F-ECAE86F2A6A9}");
    // Takes the project root's pricing data (projectModel) into bidModel for
    // the node nodeID; what changes lies with the tool, and its errors pass
    // to the caller. REQUIRES: both models assigned.
    virtual void VORN_STDCALL SyncProject(int32_t nodeID, const IPtr<IDQEModel>& projectModel,
                                          const IPtr<IDQEModel>& bidModel) = 0;
    // Takes a unit project into bidModel for the node nodeID; true when it
    // was taken over, false when the tool declined it. REQUIRES: both
    // models assigned.
    virtual bool VORN_STDCALL SyncSubProject(const IPtr<IDQEModel>& unitModel,
                                             const IPtr<IDQEModel>& bidModel,
                                             int32_t nodeID) = 0;
};

// Told before and after a unit project is filled from a standard-interface cache.
inline constexpr const char* kBDSCacheSynEventsID = "VORN.Tools.BDSCacheSynchronizer.BDSCacheSynEvents";
struct IVORNBDSCacheSynEventsEP : IInterface {
    VORN_INTERFACE_ID("{2CC9A4C2-4CBC-4B9F-908E-F01477334803}");
    // Before anything of unitModel is changed; what the listener does is its
    // own. An error it raises passes to the caller.
    virtual void VORN_STDCALL BeforeSynchronize(const IPtr<IDQEModel>& unitModel,
                                                const IPtr<IDQEModel>& cacheModel) = 0;
    // After unitModel has been filled and completed; raises as
    // BeforeSynchronize does.
    virtual void VORN_STDCALL AfterSynchronize(const IPtr<IDQEModel>& unitModel,
                                               const IPtr<IDQEModel>& cacheModel) = 0;
};

// Makes a unit project from one of the host's templates.
inline constexpr const char* kNewUnitProjectID = "vorn.main.NewUnitProject";
struct IVORNNewUnitProject : IInterface {
    VORN_INTERFACE_ID("{2B37D2EB-F4F2-4588-99DF-29BF8F35F01C}");

    // Asked about each template model with accept true; clearing accept
    // keeps that template from being offered.
    using TTemplateFilter = std::function<void(const IPtr<IDQEModel>& templateModel, bool& accept)>;

    // Replaces the filter; an empty one offers every template. The service
    // keeps the filter until it is replaced, so whoever installs one clears
    // it before its target goes away.
    virtual void VORN_STDCALL SetTemplateFilter(TTemplateFilter filter) = 0;
    // Presets the estimate type of the templates offered next.
    // REQUIRES: value is 2 or 3.
    virtual void VORN_STDCALL SetEstiType(uint8_t value) = 0;
    // Makes a unit project from a template the filter accepts and writes it
    // to zipFileName. On return `name` is the new unit project's name (empty
    // when none was made) and `fileName` names the made file (empty too). `folder` is the
    // unit-project files folder, with a trailing delimiter. When no template
    // is accepted nothing is written. A file that cannot be written raises
    // EDQEFileError.
    virtual void VORN_STDCALL CreateUnitProject(std::string& name, bool flag,
                                                const std::string& folder,
                                                const std::string& zipFileName,
                                                const std::string& nodeName, int32_t trade,
                                                std::string& fileName) = 0;
};

}  // namespace vorn
