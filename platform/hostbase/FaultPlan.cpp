/*
 * Counts calls per operation name in a map that Clear leaves alone, and throws from Check for the
 * first fault, in planning order, that matches the call just counted.
 */
#include "platform/hostbase/FaultPlan.h"

#include <utility>

#include "host/core/Exceptions.h"

namespace vorn::platform {

void TFaultPlan::FailOn(const std::string& operation, int32_t callNumber, std::string message) {
    faults_.push_back(Fault{operation, callNumber, std::move(message)});
}

void TFaultPlan::Clear() { faults_.clear(); }

void TFaultPlan::Check(const std::string& scope, const std::string& operation) {
    const int32_t call = ++calls_[operation];
    if (observer_) observer_(operation, call);
    for (const Fault& fault : faults_) {
        if (fault.operation != operation) continue;
        // A fault planned for call 2 lets calls 1 and 3 pass; it stays in the list after it has
        // thrown.
        if (fault.callNumber != 0 && fault.callNumber != call) continue;
        throw Exception(fault.message.empty() ? scope + "." + operation + " failed" : fault.message);
    }
}

void TFaultPlan::SetCallObserver(std::function<void(const std::string& operation, int32_t call)> observer) {
    observer_ = std::move(observer);
}

int32_t TFaultPlan::CallCount(const std::string& operation) const {
    auto it = calls_.find(operation);
    return it == calls_.end() ? 0 : it->second;
}

}  // namespace vorn::platform
