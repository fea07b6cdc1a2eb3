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

#include "ChildProcess.h"
#include "Scenario.h"
#include "Workspace.h"

namespace vorn::vornhost {

struct TRunReport {
    std::string workspace;  // UTF-8, the input
    std::string folder;     // UTF-8, where the run took place
    bool folderKept = true;  // false: removed once the summary is printed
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
    // The readable lines as the log prints them: events, each edit's end
    // ("=> ok", "=> error ...", "=> LEFT BEHIND: ...") and a crash; only
    // those of one edit (0-based) when given.
    std::vector<std::string> LogLines(std::optional<std::size_t> edit = std::nullopt) const;
    // Files the log shows written or deleted, each once, in order of first mention.
    std::vector<std::string> FilesWith(const char* eventType) const;
};

// The run a child made in `folder`: the records it wrote to `channel`, one
// JSON line each (a line cut short by a crash is dropped), and, when it ended
// without its closing record or not by exiting with 0, how it ended and what
// it printed to `output`.
TRunReport ChildReport(const std::string& folder, const std::string& channel, const TExitStatus& status,
                       const std::string& output);

struct TCheck;

// "ok", "ended by a silent abort", "error EAssertionFailed: ... (unit, line N)" for an outcome record.
std::string OutcomeText(const nlohmann::json& outcome);
// "the plug-in's process killed by signal 11 (SIGSEGV) in edit 1, pricing window 1, step 2 (save)".
std::string CrashText(const TRunReport& report);

// A crashed child's output can be long (a debugger's register dump under
// wine): the report shows its first line, and the whole of it goes to this
// file of the kept run folder.
inline constexpr const char* kCrashOutputName = "vorn-host-crash.txt";
// The first line of the crashed child's output, saying where the rest is
// when there is more; empty when it printed nothing.
std::string CrashOutputSummary(const TRunReport& report);
// Writes the whole output to the run folder when it has more than one line;
// gives CrashOutputSummary.
std::string KeepCrashOutput(const TRunReport& report);

// The files the run wrote (new or changed) and deleted, by comparing the run
// folder with the workspace: paths relative to them, '/' separated.
struct TFileChanges {
    std::vector<std::string> written;
    std::vector<std::string> deleted;
};
TFileChanges FileChangesOf(const TRunReport& report);

// 0 every edit ended without error (a silent abort included), put the host
// back and every expectation held, 2 the workspace or the plug-in could not be
// used, 1 otherwise. An edit's error or crash that an expectation names is
// left to that expectation.
int ExitCodeOf(const TScenario& scenario, const TRunReport& report, const std::vector<TCheck>& checks);

// The readable log: one line per edit start, event and edit end; a crash
// names the edit and step it happened in.
void PrintLog(const TRunReport& report, std::ostream& out);
// Each record as one JSON line.
void PrintJsonLog(const TRunReport& report, std::ostream& out);

// The summary; in JSON one line {"kind":"summary", ...}.
void PrintSummary(const TScenario& scenario, const TRunReport& report, const std::vector<TCheck>& checks,
                  bool json, std::ostream& out);

}  // namespace vorn::vornhost
