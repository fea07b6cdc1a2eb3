// The host settings an edit must put back, judged from the state records a
// run gives before and after each edit (ScenarioRun.h): "SystemName", Tag,
// system menu, the instance manager's update bracket, the bid model's update
// and events brackets, no editor held, no pricing window open, title and
// caption, and no interfaced object left alive. `run` and `sweep` judge alike.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "RunReport.h"
#include "Scenario.h"

namespace vorn::vornhost {

// What one edit left behind, each problem in words; empty when the host is
// back. `before` and `after` are the edit's state records. `baseline` is the
// same edit's end state in the run without a fault (the sweep); without one
// the title and caption are judged on their own: the caption shows the title,
// and the title is the one before the edit when the project file stayed.
std::vector<std::string> EditStateProblems(const std::string& systemName, const nlohmann::json& before,
                                           const nlohmann::json& after, const nlohmann::json* baseline);

// The check of the sweep's matrix (SweepChecks) a problem of this unit's
// texts fails: "systemName", "tag", "menu", "brackets", "editors", "title",
// "caption" or "liveObjects"; empty for a text it does not give.
std::string CheckOfProblem(const std::string& problem);

// "3 interfaced objects left alive" when the run ended with more objects than
// it started with; empty otherwise.
std::string LiveObjectProblem(const TRunReport& report);

// Every ended edit's problems, in the order of the edits that ended: its state
// (`baselines` the sweep's, else empty), and with `strict` also an error a
// window showed during it and objects it left alive. The run's own leftover
// objects count against the last edit that ended.
std::vector<std::vector<std::string>> JudgeEdits(const TScenario& scenario, const TRunReport& report, bool strict,
                                                 const std::vector<nlohmann::json>& baselines = {});

}  // namespace vorn::vornhost
