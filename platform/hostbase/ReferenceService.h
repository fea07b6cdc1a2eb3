// The part every reference service shares: its extension ID, the event log
// its calls go to and the fault plan that makes them raise. The pricing
// package's stand-ins are services of this kind too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/core/RuntimeApi.h"
#include "platform/hostbase/EventLog.h"
#include "platform/hostbase/FaultPlan.h"

namespace vorn::platform {

// What every reference service shares: its ID, the log and the fault plan.
class VORN_API TReferenceService {
public:
    TReferenceService(const TReferenceService&) = delete;
    TReferenceService& operator=(const TReferenceService&) = delete;

    const std::string& ServiceID() const { return id_; }
    TFaultPlan& Faults() { return faults_; }
    int32_t CallCount(const std::string& operation) const { return faults_.CallCount(operation); }

protected:
    TReferenceService(std::string id, std::shared_ptr<TEventLog> log);
    ~TReferenceService();
    // Logs the call, then raises when a failure is planned for it.
    void Called(const std::string& operation, std::vector<std::string> args = {});
    void Log(THostEventKind kind, std::string subject, std::vector<std::string> args = {});

private:
    std::string id_;
    std::shared_ptr<TEventLog> log_;
    TFaultPlan faults_;
};

}  // namespace vorn::platform
