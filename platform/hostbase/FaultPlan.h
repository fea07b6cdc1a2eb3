// Planned failures of a reference service, so a test can drive the paths a
// caller takes when the host fails.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/core/RuntimeApi.h"

namespace vorn::platform {

class VORN_API TFaultPlan {
public:
    // Makes call number `callNumber` of `operation` (1 for the first; 0 for
    // every call) raise Exception. An empty message gives "<scope>.<operation> failed".
    void FailOn(const std::string& operation, int32_t callNumber = 0, std::string message = {});
    // Drops every planned failure; the call counts stay.
    void Clear();

    // Counts one call of `operation`, tells the observer of it and raises
    // when a failure is planned for it (the observer may plan one for this
    // very call).
    void Check(const std::string& scope, const std::string& operation);
    // Afterwards every Check tells `observer` of the call it counted, its
    // operation and number, before it decides on the call; an empty function
    // tells no one. Raises nothing itself; what the observer raises leaves Check.
    void SetCallObserver(std::function<void(const std::string& operation, int32_t call)> observer);
    // How many calls of `operation` were counted.
    int32_t CallCount(const std::string& operation) const;

private:
    struct Fault {
        std::string operation;
        int32_t callNumber;
        std::string message;
    };
    std::vector<Fault> faults_;
    std::map<std::string, int32_t> calls_;
    std::function<void(const std::string&, int32_t)> observer_;
};

}  // namespace vorn::platform
