/*
 * Builds a host from one event log, a user interface, a registry and one object of each service,
 * and connects them. The constructor also sets a process-wide file observer and file fault plan,
 * which the destructor takes down again. Services exist from construction on, but the registry
 * answers for them only after InstallStandardServices or InstallService has registered them by ID.
 * StandardService and FindService map the same IDs to the same objects, one as interfaces for
 * registration, the other as service objects for the caller.
 */
#include "platform/referencehost/ReferenceHost.h"

#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "platform/hostbase/FileFaults.h"
#include "platform/hostbase/FileObserver.h"

namespace vorn::platform {

namespace {
// Each ID listed here needs a branch in StandardService, or InstallStandardServices throws when it
// reaches it.
const char* const kStandardServiceIDs[] = {
    kDataManagerID,       kBidExplorerActionsID, kProjectParamID,       kSyncProjectDataID,
    kBDSCacheSynEventsID, kNewUnitProjectID,     kPricingApplicationID, kMemoEditorID,
    rqp4::kNormDBsID,     rqp4::kBQDBsID,
};
}  // namespace

TReferenceHost::TReferenceHost()
    : log_(std::make_shared<TEventLog>()), ui_(std::make_unique<TReferenceUI>(log_)) {
    // Comes before the process-wide hooks are set, so if it throws, the file observer and the
    // fault plan are still as they were.
    ui_->Activate();
    // Every file written or removed while the host runs is an effect it shows,
    // whether the host's own services or a plug-in made it.
    SetFileObserver([log = log_](TFileEvent event, const std::string& path) {
        // The callback holds its own reference to the log, so it does not depend on the host's
        // member staying alive.
        switch (event) {
            case TFileEvent::Loaded: log->Add(THostEventKind::FileLoaded, path); return;
            case TFileEvent::Saved: log->Add(THostEventKind::FileSaved, path); return;
            case TFileEvent::Deleted: log->Add(THostEventKind::FileDeleted, path); return;
        }
    });
    // The plan is a member of this host, so the process must stop pointing at it before the host
    // is gone; the earlier plan is kept for the destructor to put back.
    previousFileFaults_ = SetFileFaultPlan(&fileFaults_);
    registry_ = MakeObject<TReferenceRegistry>(log_);
    dataManager_ = MakeObject<TReferenceDataManager>(log_);
    bidExplorer_ = MakeObject<TReferenceBidExplorer>(log_);
    projectParam_ = MakeObject<TReferenceProjectParam>(log_);
    syncProjectData_ = MakeObject<TReferenceSyncProjectData>(log_);
    cacheSynEvents_ = MakeObject<TReferenceBDSCacheSynEvents>(log_);
    newUnitProject_ = MakeObject<TReferenceNewUnitProject>(log_);
    pricingApp_ = MakeObject<TReferencePricingApp>(*ui_, log_);
    memoEditor_ = MakeObject<TReferenceMemoEditor>(log_);
    normDBs_ = MakeObject<TReferenceNormDBs>(log_);
    bqdbs_ = MakeObject<TReferenceBQDBs>(log_);
}

TReferenceHost::~TReferenceHost() {
    // The registry first: the objects it made may still call the services.
    registry_ = nullptr;
    // The observer is cleared, not restored to an earlier one, whereas the fault plan goes back to
    // what it was before.
    SetFileObserver(nullptr);
    SetFileFaultPlan(previousFileFaults_);
    ui_->Deactivate();
}

// Throws for an unknown ID, where FindService returns nullptr. A new service needs a branch in
// both.
IPtr<IInterface> TReferenceHost::StandardService(const std::string& id) const {
    auto is = [&](const char* known) { return text::SameText(id, known); };
    if (is(kDataManagerID)) return IPtr<IVORNDataManagerEP>(dataManager_);
    if (is(kBidExplorerActionsID)) return IPtr<IVORNBidExplorerActions>(bidExplorer_);
    if (is(kProjectParamID)) return IPtr<IVORNProjectParamEP>(projectParam_);
    if (is(kSyncProjectDataID)) return IPtr<IVORNSyncProjectData>(syncProjectData_);
    if (is(kBDSCacheSynEventsID)) return IPtr<IVORNBDSCacheSynEventsEP>(cacheSynEvents_);
    if (is(kNewUnitProjectID)) return IPtr<IVORNNewUnitProject>(newUnitProject_);
    if (is(kPricingApplicationID)) return IPtr<IRQP4ApplicationEP>(pricingApp_);
    if (is(kMemoEditorID)) return IPtr<IVORNBidNodeMemoEditorEP>(memoEditor_);
    if (is(rqp4::kNormDBsID)) return IPtr<INormDBs>(normDBs_);
    if (is(rqp4::kBQDBsID)) return IPtr<IBQDBs>(bqdbs_);
    throw Exception("The reference host has no service " + id);
}

// The pointer is borrowed: the host keeps the reference, so the caller must not release it or use
// it after the host is gone.
TReferenceService* TReferenceHost::FindService(const std::string& id) const {
    auto is = [&](const char* known) { return text::SameText(id, known); };
    if (is(kDataManagerID)) return dataManager_.get();
    if (is(kBidExplorerActionsID)) return bidExplorer_.get();
    if (is(kProjectParamID)) return projectParam_.get();
    if (is(kSyncProjectDataID)) return syncProjectData_.get();
    if (is(kBDSCacheSynEventsID)) return cacheSynEvents_.get();
    if (is(kNewUnitProjectID)) return newUnitProject_.get();
    if (is(kPricingApplicationID)) return pricingApp_.get();
    if (is(kMemoEditorID)) return memoEditor_.get();
    if (is(rqp4::kNormDBsID)) return normDBs_.get();
    if (is(rqp4::kBQDBsID)) return bqdbs_.get();
    return nullptr;
}

bool TReferenceHost::MadeOnFirstUse(const std::string& id) const {
    for (const char* existing : {kBidExplorerActionsID, kProjectParamID, rqp4::kNormDBsID, rqp4::kBQDBsID})
        if (text::SameText(id, existing)) return false;
    return true;
}

void TReferenceHost::InstallStandardServices() {
    for (const char* id : kStandardServiceIDs) InstallService(id);
}

void TReferenceHost::InstallService(const std::string& id) {
    // Looked up first, so an unknown ID throws before the existing registration is removed.
    IPtr<IInterface> service = StandardService(id);
    const IPtr<TReferenceInstanceManager>& manager = registry_->InstanceManager();
    manager->Unregister(id);
    // The factory captures the service already built, so it returns that same object each time.
    // Faults planned through FindService therefore also reach a service obtained from the
    // registry.
    if (MadeOnFirstUse(id))
        manager->RegisterFactory(id, [service]() { return service; });
    else
        manager->RegisterInstance(id, service);
}

// Only the registration goes; the host keeps the object, and InstallService can register it again.
void TReferenceHost::RemoveService(const std::string& id) { registry_->InstanceManager()->Unregister(id); }

// The ID is not checked against the standard ones, and the object is registered as an existing
// instance even where InstallService would use a factory. Accessors such as DataManager() and
// FindService still give the host's own service.
void TReferenceHost::ReplaceService(const std::string& id, IPtr<IInterface> object) {
    const IPtr<TReferenceInstanceManager>& manager = registry_->InstanceManager();
    manager->Unregister(id);
    manager->RegisterInstance(id, std::move(object));
}

void TReferenceHost::PresetConfigValue(const std::string& name, const std::string& value) {
    registry_->ConfigValues()->Preset(name, value);
}

}  // namespace vorn::platform
