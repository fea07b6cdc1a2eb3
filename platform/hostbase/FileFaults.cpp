/*
 * Decides by plan whether a file call fails: PlannedFileFault hands the call to the installed
 * plan, whose Check counts it by kind, tells the observer and then searches the faults. The error
 * is returned, not thrown, so the caller does the failing. The installed pointer is not owned
 * here.
 */
#include "platform/hostbase/FileFaults.h"

#include <utility>

namespace vorn::platform {

namespace {
TFileFaultPlan*& Installed() {
    static TFileFaultPlan* plan = nullptr;
    return plan;
}

bool EndsWith(const std::string& text, const std::string& end) {
    // An empty `end` matches every path, which is how a fault without a file name applies to all
    // files.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
}  // namespace

const char* FileCallName(TFileCall call) {
    switch (call) {
        case TFileCall::Read: return "read";
        case TFileCall::Write: return "write";
        case TFileCall::Sync: return "sync";
        case TFileCall::Rename: return "rename";
        case TFileCall::Delete: return "delete";
        case TFileCall::SetReadOnly: return "set read-only";
    }
    return "?";
}

const char* FileErrorText(TFileError error) {
    switch (error) {
        case TFileError::NoSpace: return "No space left on device";
        case TFileError::IOError: return "Input/output error";
        case TFileError::AccessDenied: return "Permission denied";
    }
    return "?";
}

void TFileFaultPlan::FailOn(TFileCall call, int32_t callNumber, TFileError error, std::string fileName) {
    faults_.push_back(TFault{call, callNumber, error, std::move(fileName)});
}

void TFileFaultPlan::Clear() { faults_.clear(); }

std::optional<TFileError> TFileFaultPlan::Check(TFileCall call, const std::string& gbkPath) {
    // The enum value is the index, so counts_ needs a slot for each TFileCall.
    const int32_t count = ++counts_[static_cast<int>(call)];
    if (observer_) observer_(call, count);
    std::optional<TFileError> planned;
    // No early exit once an error is found: later faults with a file name must still count this
    // call in `seen`.
    for (TFault& fault : faults_) {
        if (fault.call != call || !EndsWith(gbkPath, fault.fileName)) continue;
        // Planned for call 2 of "a.txt" after five other writes, a fault passes that file's first
        // write (seen 1) and fails its second (seen 2), though count is then 7.
        const int32_t number = fault.fileName.empty() ? count : ++fault.seen;
        if (!planned && (fault.callNumber == 0 || fault.callNumber == number)) planned = fault.error;
    }
    return planned;
}

void TFileFaultPlan::SetCallObserver(std::function<void(TFileCall call, int32_t number)> observer) {
    observer_ = std::move(observer);
}

int32_t TFileFaultPlan::CallCount(TFileCall call) const { return counts_[static_cast<int>(call)]; }

TFileFaultPlan* SetFileFaultPlan(TFileFaultPlan* plan) { return std::exchange(Installed(), plan); }

std::optional<TFileError> PlannedFileFault(TFileCall call, const std::string& gbkPath) {
    return Installed() ? Installed()->Check(call, gbkPath) : std::nullopt;
}

}  // namespace vorn::platform
