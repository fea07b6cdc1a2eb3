// Planned failures of the reference file calls, so that a test or a sweep
// can make a load, a save (its write, its sync or its rename), a deletion or
// a change of the read-only flag fail the way a full disk, a failing device
// or a refused access makes them fail. One plan serves the whole process; a
// reference host installs its own while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/core/RuntimeApi.h"

namespace vorn::platform {

// The file calls a plan can fail, as their stages.
enum class TFileCall : uint8_t { Read, Write, Sync, Rename, Delete, SetReadOnly };
// How a failed call fails.
enum class TFileError : uint8_t { NoSpace, IOError, AccessDenied };

// "read", "write", ...: how logs and plans name a call.
VORN_API const char* FileCallName(TFileCall call);
// The system's text of the error: "No space left on device", ...
VORN_API const char* FileErrorText(TFileError error);

class VORN_API TFileFaultPlan {
public:
    // Makes call number `callNumber` of `call` (1 for the first; 0 for every
    // one) fail with `error`, calls counted since the plan was made (so a
    // host's plan counts from the host's start). With a `fileName`, only calls
    // on a file whose path ends with it count, from this FailOn on.
    void FailOn(TFileCall call, int32_t callNumber, TFileError error, std::string fileName = {});
    // Drops every planned failure; the call counts stay.
    void Clear();
    // Counts the call and tells the observer of it; the error planned for
    // it (the observer may plan one for this very call), or nothing.
    std::optional<TFileError> Check(TFileCall call, const std::string& gbkPath);
    // Afterwards every Check tells `observer` of the call it counted, its
    // kind and number among the calls of that kind, before it decides on the
    // call; an empty function tells no one. Raises nothing itself; what the
    // observer raises leaves Check.
    void SetCallObserver(std::function<void(TFileCall call, int32_t number)> observer);
    // How many calls of the kind were counted.
    int32_t CallCount(TFileCall call) const;

private:
    struct TFault {
        TFileCall call;
        int32_t callNumber;
        TFileError error;
        std::string fileName;
        int32_t seen = 0;  // the calls that counted for it
    };
    std::vector<TFault> faults_;
    int32_t counts_[6] = {};
    std::function<void(TFileCall, int32_t)> observer_;
};

// Installs the plan for the whole process (nil removes it) and gives back
// the previous one. The plan must outlive its installation.
VORN_API TFileFaultPlan* SetFileFaultPlan(TFileFaultPlan* plan);
// What the file calls ask before each stage: the error the installed plan
// has for it, or nothing (also when no plan is installed).
VORN_API std::optional<TFileError> PlannedFileFault(TFileCall call, const std::string& gbkPath);

}  // namespace vorn::platform
