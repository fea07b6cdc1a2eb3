#include "FaultSweep.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <set>

#include "HostState.h"
#include "RunRecords.h"
#include "apps/dqe/DQEShow.h"
#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "host/vorn/VORNConfigKeys.h"
#include "platform/hostbase/FileFaults.h"

namespace vorn::vornhost {

using nlohmann::json;

namespace {

std::string Forward(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

bool Loads(const std::string& gbkPath) {
    try {
        rqp4::LoadDQEModel(gbkPath, false, false);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

// The order of file events of a run: (type, file).
std::vector<std::pair<std::string, std::string>> FileEvents(const TRunReport& report) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const json& r : report.records)
        if (r[record::kKind] == record::kEvent && (r["type"] == "FileSaved" || r["type"] == "FileDeleted"))
            out.emplace_back(r["type"].get<std::string>(), Forward(r["subject"].get<std::string>()));
    return out;
}

// The files saved before the first deletion of `file` (the data it held
// should live on in them); nullopt when the run never deleted it.
std::optional<std::set<std::string>> SavedBeforeDeleting(const std::vector<std::pair<std::string, std::string>>& events,
                                                         const std::string& file) {
    std::set<std::string> saved;
    for (const auto& [type, name] : events) {
        if (type == "FileDeleted" && name == file) return saved;
        if (type == "FileSaved") saved.insert(name);
    }
    return std::nullopt;
}

// What a failed file call's error says, within the message it ends up in.
std::string FileFaultText(const TFaultPoint& point) {
    if (point.operation == "load") return platform::FileErrorText(platform::TFileError::IOError);
    if (point.operation == "save") return platform::FileErrorText(platform::TFileError::NoSpace);
    return platform::FileErrorText(platform::TFileError::AccessDenied);
}

// Whether `message` is the error the point made fail: the service's own
// message, or for a file call any message carrying the file system's text.
bool IsPointsError(const TFaultPoint& point, const std::string& message) {
    if (point.service == kFileCalls) return message.find(FileFaultText(point)) != std::string::npos;
    if (point.operation == kAbsent) return message.find(point.service) != std::string::npos;
    return message == point.service + "." + point.operation + " failed";
}

std::string Outcome(const TFaultPoint& point, const TRunReport& faulted) {
    if (faulted.crashed) return "crashed (" + faulted.crash + ")";
    if (auto setup = faulted.SetupError()) return "cannot run: " + *setup;
    for (const json& o : faulted.Of(record::kOutcome)) {
        if (o["result"] == "abort") return "aborted";
        if (o["result"] != "error") continue;
        const std::string message = o.value("message", "");
        return IsPointsError(point, message) ? "raised" : "other error: " + message;
    }
    // Over the records themselves: a run has many events, and Of copies them.
    for (const json& r : faulted.records)
        if (r[record::kKind] == record::kEvent && r["type"] == "ErrorShown" &&
            IsPointsError(point, r["subject"].get<std::string>()))
            return "shown";
    return "swallowed";
}

void Fails(TPointResult& result, const std::string& check) {
    if (!check.empty() && std::find(result.failedChecks.begin(), result.failedChecks.end(), check) == result.failedChecks.end())
        result.failedChecks.push_back(check);
}

// Whether the point fails the application-wide write that puts "SystemName"
// back: the host refused it, so it stays as it was, and only what else the
// edit must put back is asked for.
bool FailsTheWriteBack(const TScenario& scenario, const TFaultPoint& point, const TRunReport& recording) {
    if (point.service != kConfigWrites) return false;
    int32_t n = 0;
    for (const json& r : recording.records) {
        if (r[record::kKind] != record::kEvent || r["type"] != "ConfigValueSet" || r.value("subject", "") != "") continue;
        if (++n != point.call) continue;
        const json& args = r["args"];
        return args.size() == 2 && args[0] == config::kSystemName && args[1] == scenario.host.systemName;
    }
    return false;
}

void CheckStates(const TScenario& scenario, const TFaultPoint& point, const TRunReport& recording,
                 const TRunReport& faulted, TPointResult& result) {
    std::vector<json> baselines;
    for (const json& o : recording.Of(record::kOutcome)) baselines.push_back(o["state"]);
    const std::vector<std::vector<std::string>> perEdit = JudgeEdits(scenario, faulted, false, baselines);
    const bool writeBackRefused = FailsTheWriteBack(scenario, point, recording);
    for (std::size_t i = 0; i < perEdit.size(); ++i)
        for (const std::string& p : perEdit[i]) {
            // From that edit on "SystemName" stays as the refused write left it.
            if (writeBackRefused && i >= point.edit && p.rfind("\"SystemName\" is", 0) == 0) continue;
            result.problems.push_back((perEdit.size() > 1 ? "edit " + std::to_string(i + 1) + ": " : std::string()) + p);
            Fails(result, CheckOfProblem(p));
        }
}

// The pricing file of the node whose standard-interface cache `file` is, as
// the data manager names them; empty when `file` is no node's cache.
std::string PricingFileOfCache(const THostSetup& host, const std::string& file) {
    for (const auto& [id, files] : host.unitFiles)
        if (files.second == file) return files.first;
    std::string prefix = host.unitFolder;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    static const std::string kCache = ".BDS";
    if (file.rfind(prefix, 0) != 0 || file.size() <= prefix.size() + kCache.size() ||
        file.compare(file.size() - kCache.size(), kCache.size(), kCache) != 0)
        return {};
    const std::string id = file.substr(prefix.size(), file.size() - prefix.size() - kCache.size());
    if (id.find_first_not_of("-0123456789") != std::string::npos || host.unitFiles.count(std::atoi(id.c_str())))
        return {};
    return prefix + id + ".RQP4";
}

void CheckFiles(const THostSetup& host, const TRunReport& recording, const TWorkspaceFiles& workspace,
                const TRunReport& faulted, std::vector<std::string>& problems) {
    const TFolderListing& before = workspace.Listing();
    const TFolderListing after = ListFolder(faulted.folder);
    const auto baseEvents = FileEvents(recording);
    const auto runEvents = FileEvents(faulted);
    for (const auto& [file, digest] : after)
        if (IsSaveLeftover(file)) problems.push_back(file + ": a save was cut short (its temporary file is left)");
    for (const auto& [file, digest] : before) {
        const auto now = after.find(file);
        if (now != after.end()) {
            if (now->second != digest && workspace.Loads(file) &&
                !workspace.Loads(faulted.folder, file, now->second))
                problems.push_back(file + ": half-written (no longer a readable model file)");
            continue;
        }
        // A node's cache may go while the node's pricing file stays: its data live there.
        const std::string pricing = PricingFileOfCache(host, file);
        if (!pricing.empty() && after.count(pricing)) continue;
        const auto expectedSaves = SavedBeforeDeleting(baseEvents, file);
        if (!expectedSaves) {
            problems.push_back(file + ": lost (the run without the fault keeps it)");
            continue;
        }
        // Its data must live on: before the deletion this run saved a file that
        // the run without the fault also saved first, and that file is still there.
        const auto savedHere = SavedBeforeDeleting(runEvents, file);
        bool kept = false;
        for (const std::string& f : *expectedSaves)
            kept = kept || (savedHere && savedHere->count(f) && after.count(f));
        if (!kept) problems.push_back(file + ": deleted although no file that keeps its data was saved first");
    }
}

}  // namespace

namespace {

// The file operation of a file event's type, or empty for another event.
std::string FileOperation(const json& type) {
    if (type == "FileLoaded") return "load";
    if (type == "FileSaved") return "save";
    if (type == "FileDeleted") return "delete";
    return {};
}


// The fault point an event of the log is one call of: the kind of call
// (a service's ID, or one of the host's own kinds) and its operation; none
// for an event no plan can fail.
struct TCallOf {
    std::string service;
    std::string operation;
    std::string file;  // for a file call
};

std::optional<TCallOf> CallOf(const json& r) {
    const json& type = r["type"];
    if (type == "SaveDialogShown") return TCallOf{kSaveDialogs, "Execute", {}};
    if (type == "RegistryLookup") return TCallOf{kRegistryLookups, r["subject"], {}};
    if (type == "ConfigValueSet" && r.value("subject", "") == "") return TCallOf{kConfigWrites, "SetValue", {}};
    if (const std::string operation = FileOperation(type); !operation.empty())
        return TCallOf{kFileCalls, operation, Forward(r["subject"].get<std::string>())};
    if (type != "ServiceCalled" || !r.value("faultable", false)) return std::nullopt;
    const std::string subject = r["subject"];
    const std::size_t dot = subject.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    return TCallOf{subject.substr(0, dot), subject.substr(dot + 1), {}};
}

// The host's own kinds of call, which are no service to take away.
bool IsHostCallKind(const std::string& service) {
    return service == kFileCalls || service == kConfigWrites || service == kRegistryLookups ||
           service == kSaveDialogs;
}

}  // namespace

std::vector<TFaultPoint> FaultPoints(const TRunReport& recording) {
    std::vector<TFaultPoint> out;
    // Calls are numbered per kind and operation from the host's start, as
    // the fault plans count them; those of the setup are no points.
    std::map<std::string, int32_t> calls;
    std::optional<std::size_t> edit;
    for (const json& r : recording.records) {
        if (r[record::kKind] == record::kEdit) edit = r["index"].get<std::size_t>();
        if (r[record::kKind] != record::kEvent) continue;
        const std::optional<TCallOf> call = CallOf(r);
        if (!call) continue;
        const int32_t number = ++calls[call->service + "." + call->operation];
        if (edit || !IsHostCallKind(call->service))
            out.push_back({call->service, call->operation, number, edit.value_or(0), call->file});
    }
    // Each service the edits call, taken away: after its calls, one point a service.
    std::set<std::string> seen;
    const std::size_t calledPoints = out.size();
    for (std::size_t i = 0; i < calledPoints; ++i) {
        const TFaultPoint& p = out[i];
        if (IsHostCallKind(p.service) || !seen.insert(p.service).second) continue;
        out.push_back({p.service, kAbsent, 0, p.edit, {}});
    }
    return out;
}

const std::vector<TSweepCheck>& SweepChecks() {
    static const std::vector<TSweepCheck> kChecks = {
        {"ended", "run ended"},   {"title", "title"},          {"caption", "caption"},
        {"systemName", "\"SystemName\""}, {"tag", "Tag"},        {"menu", "menu"},
        {"brackets", "brackets"}, {"editors", "editors"},      {"liveObjects", "live objects"},
        {"files", "files"},
    };
    return kChecks;
}

std::string PointName(const TFaultPoint& point) {
    if (point.operation == kAbsent) return point.service + " " + kAbsent;
    const std::string name = point.service + "." + point.operation + " #" + std::to_string(point.call);
    return point.file.empty() ? name : name + " " + point.file;
}

TWorkspaceFiles::TWorkspaceFiles(const std::string& workspace) : workspace_(workspace), listing_(ListFolder(workspace)) {}

bool TWorkspaceFiles::Loads(const std::string& folder, const std::string& file, uint64_t digest) const {
    const auto key = std::make_pair(file, digest);
    const auto known = loads_.find(key);
    if (known != loads_.end()) return known->second;
    return loads_[key] = vornhost::Loads(PathIn(folder, file));
}

TPointResult JudgePoint(const TScenario& scenario, const TFaultPoint& point, const TRunReport& recording,
                        const TWorkspaceFiles& before, const TRunReport& faulted) {
    TPointResult result{0, point, Outcome(point, faulted), {}, faulted.folder, {}};
    if (faulted.crashed || faulted.SetupError()) {
        result.problems.push_back("the run did not end: the host's state cannot be checked");
        Fails(result, "ended");
        return result;
    }
    CheckStates(scenario, point, recording, faulted, result);
    const std::size_t stateProblems = result.problems.size();
    CheckFiles(scenario.host, recording, before, faulted, result.problems);
    if (result.problems.size() > stateProblems) Fails(result, "files");
    return result;
}

void PrintSweepTable(const std::vector<TPointResult>& results, std::size_t total, bool onlyFailed, std::ostream& out) {
    std::size_t nameWidth = std::string("fault point").size(), outcomeWidth = std::string("outcome").size();
    for (const TPointResult& r : results) {
        nameWidth = std::max(nameWidth, dqe::DisplayWidth(PointName(r.point)));
        outcomeWidth = std::max(outcomeWidth, std::min<std::size_t>(60, dqe::DisplayWidth(r.outcome)));
    }
    auto pad = [](const std::string& s, std::size_t w) {
        const std::size_t have = dqe::DisplayWidth(s);
        return s + std::string(w > have ? w - have : 0, ' ');
    };
    out << pad("#", 4) << "  " << pad("edit", 4) << "  " << pad("fault point", nameWidth) << "  "
        << pad("outcome", outcomeWidth) << "  state\n";
    std::size_t failed = 0;
    for (const TPointResult& r : results) {
        if (!r.problems.empty()) ++failed;
        if (onlyFailed && r.problems.empty()) continue;
        out << pad(std::to_string(r.number), 4) << "  " << pad(std::to_string(r.point.edit + 1), 4) << "  "
            << pad(PointName(r.point), nameWidth) << "  " << pad(r.outcome, outcomeWidth) << "  "
            << (r.problems.empty() ? "restored" : "LEFT BEHIND") << "\n";
        for (const std::string& p : r.problems) out << std::string(8, ' ') << "- " << p << "\n";
        if (!r.problems.empty()) out << std::string(8, ' ') << "kept: " << r.folder << "\n";
    }
    out << results.size() << " fault points";
    if (results.size() != total) out << " of " << total;
    out << ", " << results.size() - failed << " restored, " << failed << " leaving state behind\n";
}

}  // namespace vorn::vornhost
