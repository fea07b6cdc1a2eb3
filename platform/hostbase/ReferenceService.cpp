/*
 * Turns each service call into a log entry and then a fault check, both under the service's ID.
 */
#include "platform/hostbase/ReferenceService.h"

#include <utility>

namespace vorn::platform {

TReferenceService::TReferenceService(std::string id, std::shared_ptr<TEventLog> log)
    : id_(std::move(id)), log_(std::move(log)) {}

TReferenceService::~TReferenceService() = default;

void TReferenceService::Called(const std::string& operation, std::vector<std::string> args) {
    // Logged before the check, so a call that is made to fail still shows in the log.
    Log(THostEventKind::ServiceCalled, id_ + "." + operation, std::move(args));
    faults_.Check(id_, operation);
}

void TReferenceService::Log(THostEventKind kind, std::string subject, std::vector<std::string> args) {
    if (log_) log_->Add(kind, std::move(subject), std::move(args));
}

}  // namespace vorn::platform
