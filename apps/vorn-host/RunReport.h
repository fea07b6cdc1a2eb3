// What one run of a scenario did, gathered from its records (ScenarioRun.h),
// and how vorn-host shows it: the event log as readable lines or JSON lines,
// then a summary of the edits, the files written and deleted with the diff of
// every model file changed, the expectations and the live-object count.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "Scenario.h"
#include "Workspace.h"

namespace vorn::vornhost {

struct TRunReport {
    std::string workspace;  // UTF-8, the input
    std::string folder;     // UTF-8, where the run took place
    std::vector<nlohmann::json> records;
    // The child ended without its closing record: a crash (or a kill).
    bool crashed = false;
    std::string crash;        // how it ended
    std::string childOutput;  // what it printed meanwhile
    // What each ended edit left of the host's state (HostState.h), by edit.
    std::vector<std::vector<std::string>> leftBehind;

    void Add(nlohmann::json record) { records.push_back(std::move(record)); }
    std::optional<std::string> SetupError() const;
    std::vector<nlohmann::json> Of(const char* kind) const;
    std::vector<std::string> LogLines() const;
    // Files the log shows written or deleted, each once, in order of first mention.
    std::vector<std::string> FilesWith(const char* eventType) const;
};

struct TCheck {
    std::string what;
    bool held = false;
    std::string found;  // what was there instead
};

// The expectations of the scenario against the run folder and the log.
std::vector<TCheck> CheckExpectations(const TScenario& scenario, const TRunReport& report);

// 0 every edit ended without error (a silent abort included), put the host
// back and every expectation held, 2 the workspace or the plug-in could not be
// used, 1 otherwise.
int ExitCodeOf(const TRunReport& report, const std::vector<TCheck>& checks);

// The readable log: one line per edit start, event and edit end; a crash
// names the edit and step it happened in.
void PrintLog(const TRunReport& report, std::ostream& out);
// Each record as one JSON line.
void PrintJsonLog(const TRunReport& report, std::ostream& out);

// The summary; in JSON one line {"kind":"summary", ...}.
void PrintSummary(const TScenario& scenario, const TRunReport& report, const std::vector<TCheck>& checks,
                  bool json, std::ostream& out);

}  // namespace vorn::vornhost
