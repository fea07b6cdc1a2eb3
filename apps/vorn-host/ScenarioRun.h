// One run of a scenario in this process: a reference host set up as the
// scenario says, the plug-in loaded through its declaration, Execute once per
// edit. What happens is told as records (JSON objects) the moment it happens,
// so that a parent process that reads them keeps everything up to a crash.
//
// Records, by "kind":
//   "event"        one event of the host's log: type, subject, args (UTF-8),
//                  text (the readable line, paths relative to the run folder);
//                  during an edit also "changed", the host settings (the
//                  state without editorHeld and liveObjects) the event changed,
//                  and for a save with snapshots "snapshot", the copy's number
//   "edit"         an edit begins: index, name
//   "step"         a pricing-window step begins: edit, window, step, what
//   "outcome"      an edit ended: edit, result ("ok", "error", "abort"), seconds,
//                  class, message, unit, line, and the host's state after it
//   "setup-error"  the workspace or the plug-in cannot be used: message, library
//   "end"          the live-object count before the host was made and after it was gone
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Scenario.h"
#include "host/dqe/DQE.h"

namespace vorn::vornhost {

// The service name of the file calls' fault points: their operation is
// "load", "save" or "delete", their call counted among the host's file
// calls of that kind.
inline constexpr const char* kFileCalls = "file";
// The service name of the application-wide configuration's writes: their
// operation "SetValue", their call counted among all its writes.
inline constexpr const char* kConfigWrites = "Configuration";
// The service name of the registry's look-ups (the instance manager): their
// operation FindInstance, FindFirstInstance or CreateFirstInstance, their
// call counted among all its look-ups of that operation.
inline constexpr const char* kRegistryLookups = "InstanceManager";
// The service name of the save dialogs: their operation Execute, counted
// among all the dialogs shown.
inline constexpr const char* kSaveDialogs = "SaveDialog";

// The operation of a fault point that takes the service away before the
// edits run, so every look-up of it finds none.
inline constexpr const char* kAbsent = "(absent)";

// One host-service call made to fail: call number `call` of `operation` of
// the service under extension ID `service` (kFileCalls: the file layer).
struct TFaultPoint {
    std::string service;
    std::string operation;
    int32_t call = 1;
    std::size_t edit = 0;  // the edit (0-based) that made the call in the recording run
    std::string file;      // for a file call: the file, relative to the run folder (UTF-8)
};

// Told of each call of the listed kinds as the host counts it, before its
// fault plan decides on it: the call as a fault point names it. Giving true
// makes that very call fail as the point's run fails it (a sweep forks there:
// the fork fails the call, the run it forked from goes on without a fault).
struct TCallHook {
    std::vector<std::string> kinds;  // services' IDs, kFileCalls, kConfigWrites, kRegistryLookups, kSaveDialogs
    std::function<bool(const TFaultPoint& call)> at;
};

struct TRunOptions {
    std::string folder;       // UTF-8: the run's own copy of the workspace
    std::string declaration;  // UTF-8: the plug-in's declaration file
    std::optional<TFaultPoint> fault;
    std::string scenarioName;  // UTF-8: the user's scenario file, as messages name it
    // UTF-8: a folder that receives a copy of each file as it is saved, named
    // by the save's number from 1 (the report page diffs save by save); empty: none.
    std::string snapshots;
    // Whether each event of an edit says which host settings it changed, for
    // the timeline of a report page; reading them after every event is a good
    // part of a short run's time, and no check of a run needs them.
    bool settingsPerEvent = true;
    std::optional<TCallHook> callHook = std::nullopt;
};

using TRecordSink = std::function<void(const nlohmann::json&)>;

// Runs every edit of the scenario in `options.folder`. Never raises for what
// the plug-in or the workspace do: that is told as records. An exception that
// is not a host error (not derived from std::exception) leaves the call, as it
// would leave a real host.
void RunScenarioHere(const TScenario& scenario, const TRunOptions& options, const TRecordSink& sink);

// The workspace-relative path (UTF-8, '/' separated) as a GBK path in `folder`.
std::string PathIn(const std::string& folderUtf8, const std::string& relative);

// The table of that name (GBK) in any database of the model; nil when none has it.
IPtr<IDQETable> FindTableAnywhere(const IPtr<IDQEModel>& model, const std::string& gbkName);
// The record by ID or position; nil when the table has none there.
IPtr<IDQERecord> FindRecord(const IPtr<IDQETable>& table, const TRecordRef& ref);
// "ID 3" or "position 0".
std::string RecordText(const TRecordRef& ref);
// The model file at the GBK path; nil when it is missing or does not read.
IPtr<IDQEModel> LoadModelIfReadable(const std::string& gbkPath);

}  // namespace vorn::vornhost
