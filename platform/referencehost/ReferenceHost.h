// A whole reference host in one object: the event log, the user interface
// (made current for the host's free functions while the host lives), the
// registry and one of each service. Tests make one per test; the scenario
// host makes one for its run.
//
//     TReferenceHost host;
//     host.InstallStandardServices();
//     auto plugin = host.Registry()->LoadPlugin(dir + "VORN.Actions.BidNodeEditor.json");
//     host.DataManager()->SetModel(bidModel);
//     host.RemoveService(kBidExplorerActionsID);         // the service is absent
//     host.DataManager()->Faults().FailOn("SaveProject"); // ... or fails
#pragma once

#include <memory>
#include <string>

#include "host/core/InterfaceCore.h"
#include "platform/framework/ReferenceFramework.h"
#include "platform/hostbase/EventLog.h"
#include "platform/hostbase/FileFaults.h"
#include "platform/pricing/ReferenceImport.h"
#include "platform/referencehost/ReferenceServices.h"
#include "platform/referencehost/ReferenceUI.h"

namespace vorn::platform {

class VORN_API TReferenceHost {
public:
    // Raises Exception when another host is running.
    TReferenceHost();
    ~TReferenceHost();
    TReferenceHost(const TReferenceHost&) = delete;
    TReferenceHost& operator=(const TReferenceHost&) = delete;

    TEventLog& Log() { return *log_; }
    const std::shared_ptr<TEventLog>& SharedLog() const { return log_; }
    // The planned failures of the file calls, installed for the process
    // while this host lives.
    TFileFaultPlan& FileFaults() { return fileFaults_; }
    TReferenceUI& UI() { return *ui_; }
    const IPtr<TReferenceRegistry>& Registry() const { return registry_; }

    const IPtr<TReferenceDataManager>& DataManager() const { return dataManager_; }
    const IPtr<TReferenceBidExplorer>& BidExplorer() const { return bidExplorer_; }
    const IPtr<TReferenceProjectParam>& ProjectParam() const { return projectParam_; }
    const IPtr<TReferenceSyncProjectData>& SyncProjectData() const { return syncProjectData_; }
    const IPtr<TReferenceBDSCacheSynEvents>& BDSCacheSynEvents() const { return cacheSynEvents_; }
    const IPtr<TReferenceNewUnitProject>& NewUnitProject() const { return newUnitProject_; }
    const IPtr<TReferencePricingApp>& PricingApp() const { return pricingApp_; }
    const IPtr<TReferenceMemoEditor>& MemoEditor() const { return memoEditor_; }
    // The pricing package's norm-database and bill-item database collections
    // (empty until a test adds databases).
    const IPtr<TReferenceNormDBs>& NormDBs() const { return normDBs_; }
    const IPtr<TReferenceBQDBs>& BQDBs() const { return bqdbs_; }

    // Registers every service under its ID the way the plug-in finds it: the
    // ones it finds with CreateFirstInstance as factories (made on first use),
    // the bid explorer, the project parameters and the two database
    // collections as existing instances.
    void InstallStandardServices();
    // The same for one of them (by its ID).
    void InstallService(const std::string& id);
    // The ID has no instance afterwards.
    void RemoveService(const std::string& id);
    // The ID answers with `object` instead (for example one lacking the interface).
    void ReplaceService(const std::string& id, IPtr<IInterface> object);

    // The standard service under the ID (without regard to ASCII case), so a
    // caller can plan its faults by ID; nullptr for an ID the host does not serve.
    TReferenceService* FindService(const std::string& id) const;

    // Presets an application-wide configuration value without logging it.
    void PresetConfigValue(const std::string& name, const std::string& value);

private:
    IPtr<IInterface> StandardService(const std::string& id) const;
    bool MadeOnFirstUse(const std::string& id) const;

    std::shared_ptr<TEventLog> log_;
    TFileFaultPlan fileFaults_;
    TFileFaultPlan* previousFileFaults_ = nullptr;
    std::unique_ptr<TReferenceUI> ui_;
    IPtr<TReferenceRegistry> registry_;
    IPtr<TReferenceDataManager> dataManager_;
    IPtr<TReferenceBidExplorer> bidExplorer_;
    IPtr<TReferenceProjectParam> projectParam_;
    IPtr<TReferenceSyncProjectData> syncProjectData_;
    IPtr<TReferenceBDSCacheSynEvents> cacheSynEvents_;
    IPtr<TReferenceNewUnitProject> newUnitProject_;
    IPtr<TReferencePricingApp> pricingApp_;
    IPtr<TReferenceMemoEditor> memoEditor_;
    IPtr<TReferenceNormDBs> normDBs_;
    IPtr<TReferenceBQDBs> bqdbs_;
};

}  // namespace vorn::platform
