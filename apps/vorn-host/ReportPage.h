// The report page of vorn-host: one self-contained HTML file per run or
// sweep that opens anywhere and sends nothing out. The program gathers what
// the page shows as one JSON document (the page data) and writes it into the
// page beside the page's own script and style; the script draws the page from
// it in the browser. Every text of the workspace reaches the page only as
// JSON data that the script puts in as text, never as markup.
//
// The page data: {"page": "run" or "sweep", "scenario": {...}, "run": {...}
// (a run) or "checks", "points" (a sweep), "machine": {...}}. "machine" holds
// what differs from one machine or run to the next (folders, times); the rest
// is the same wherever the scenario runs.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "Expectations.h"
#include "FaultSweep.h"
#include "RunReport.h"
#include "Scenario.h"

namespace vorn::vornhost {

// The data of a run's page: the scenario, the timeline of every edit with the
// host settings each event changed, the files written or deleted with a diff
// per save (from the copies in `snapshots`, ScenarioRun.h; empty: one diff of
// the whole run), the expectations and the outcome.
nlohmann::json RunPageData(const TScenario& scenario, const TRunReport& report, const std::vector<TCheck>& checks,
                           int exitCode, const std::string& snapshots);

// The data of a sweep's page: a row per fault point (those that left state
// behind first; only those when `failedOnly`) with a cell per check
// (SweepChecks) and the point's own timeline; `runs[i]` is the run of `results[i]`.
nlohmann::json SweepPageData(const TScenario& scenario, const std::string& workspace,
                             const std::vector<TPointResult>& results, const std::vector<TRunReport>& runs,
                             std::size_t total, bool failedOnly);

// Writes the page to the file (UTF-8 name); raises Exception naming the file
// when it cannot be written.
void WriteReportPage(const std::string& file, const nlohmann::json& data);

// The page data a page holds; nullopt when the text holds none that reads.
std::optional<nlohmann::json> ReadPageData(const std::string& html);

// The data without its "machine" part: what two runs of one scenario on two
// machines must have alike.
nlohmann::json PortablePageData(nlohmann::json data);

}  // namespace vorn::vornhost
