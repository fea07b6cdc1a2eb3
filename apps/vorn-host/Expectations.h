// The expectations of a scenario judged against a run: the files of the run
// folder, the readable log, each edit's outcome and the host's state.
#pragma once

#include <string>
#include <vector>

#include "RunReport.h"
#include "Scenario.h"

namespace vorn::vornhost {

struct TCheck {
    std::string what;
    bool held = false;
    std::string found;  // what was there instead
};

// Every expectation of the scenario, in order; none when the run could not start.
std::vector<TCheck> CheckExpectations(const TScenario& scenario, const TRunReport& report);

// True when an expectation names how edit `edit` (0-based) ends: then that
// ending (an error, a crash) is not a failure of its own, the expectation decides.
bool OutcomeExpected(const TScenario& scenario, std::size_t edit);

}  // namespace vorn::vornhost
