#include "VornHost.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <climits>
#include <atomic>
#include <chrono>
#include <iomanip>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>

#include "Expectations.h"
#include "FaultSweep.h"
#include "HostState.h"
#include "JsonLine.h"
#include "Parallel.h"
#include "PointChain.h"
#include "ReportPage.h"
#include "RunRecords.h"
#include "TestSuite.h"
#include "Workspace.h"
#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "platform/hostbase/FileDurability.h"

namespace vorn::vornhost {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDeclarationName = "VORN.Actions.BidNodeEditor.json";

// How the program starts itself as the child of one run: the hidden command
// and its options, written once for the parent that passes them and the
// child that reads them.
namespace child {
constexpr const char* kCommand = "child";
constexpr const char* kPlugin = "--plugin";
constexpr const char* kChannel = "--channel";
constexpr const char* kScenarioName = "--scenario-name";
constexpr const char* kFaultService = "--fault-service";
constexpr const char* kFaultOperation = "--fault-operation";
constexpr const char* kFaultCall = "--fault-call";
constexpr const char* kSnapshots = "--snapshots";
constexpr const char* kNoSettingsPerEvent = "--no-settings-per-event";
}  // namespace child

int ChildCommand(const TRunOptions& options, const std::string& channel);

// A child started for one run; its records arrive in the channel file.
class TChildRun {
public:
    // `root`: where its channel and output files go (empty: the temporary folder).
    explicit TChildRun(const TRunOptions& options, const std::string& root = {})
        : options_(options), channel_(TempFileName("channel", root)), output_(TempFileName("output", root)) {
#if defined(_WIN32)
        std::vector<std::string> args = {child::kCommand, options.folder, child::kPlugin, options.declaration,
                                         child::kChannel, channel_, child::kScenarioName, options.scenarioName};
        if (options.fault) {
            args.insert(args.end(), {child::kFaultService, options.fault->service, child::kFaultOperation,
                                     options.fault->operation, child::kFaultCall, std::to_string(options.fault->call)});
        }
        if (!options.snapshots.empty()) args.insert(args.end(), {child::kSnapshots, options.snapshots});
        if (!options.settingsPerEvent) args.push_back(child::kNoSettingsPerEvent);
        child_ = std::make_unique<TChildProcess>(SelfExecutable(), args, output_);
#else
        child_ = std::make_unique<TChildProcess>([this] { return ChildCommand(options_, channel_); }, output_);
#endif
        started_ = std::chrono::steady_clock::now();
    }
    ~TChildRun() {
        child_.reset();
        std::error_code ec;
        fs::remove(OsPath(channel_), ec);
        fs::remove(OsPath(output_), ec);
    }

    // True once ended (killed when it ran longer than `timeout` seconds).
    void WaitFor(std::chrono::milliseconds limit) { child_->WaitFor(limit); }
    bool Poll(int timeoutSeconds) {
        if (!child_->Finished() && std::chrono::steady_clock::now() - started_ > std::chrono::seconds(timeoutSeconds))
            child_->Kill();
        if (!child_->Finished()) return false;
        if (!ended_) ended_ = std::chrono::steady_clock::now();
        return true;
    }
    // From its start to when Poll first saw it ended (or until now).
    std::chrono::steady_clock::duration RunTime() const {
        return ended_.value_or(std::chrono::steady_clock::now()) - started_;
    }
    // As TChildProcess::CpuTime; REQUIRES: Poll gave true.
    std::chrono::microseconds CpuTime() const { return child_->CpuTime(); }

    TRunReport Report() { return ChildReport(options_.folder, channel_, child_->Status(), output_); }

private:
    TRunOptions options_;
    std::string channel_;
    std::string output_;
    std::unique_ptr<TChildProcess> child_;
    std::chrono::steady_clock::time_point started_;
    std::optional<std::chrono::steady_clock::time_point> ended_;
};

int Fail(std::ostream& err, const std::string& message, int code = 2) {
    err << "vorn-host: " << message << "\n";
    return code;
}

struct TCommon {
    std::string workspace;
    std::string plugin;
    bool inProcess = false;
    int timeout = 600;
};

// Reads the workspace and finds the plug-in; false (the problem printed) when either is unusable.
bool Prepare(TCommon& common, TScenario& scenario, std::ostream& err) {
    try {
        scenario = ReadWorkspace(common.workspace);
    } catch (const Exception& e) {
        err << "vorn-host: bad workspace: " << e.Message() << "\n";
        return false;
    }
    if (common.plugin.empty()) common.plugin = DefaultDeclaration();
    if (common.plugin.empty()) {
        err << "vorn-host: no plug-in declaration " << kDeclarationName
            << " beside this program or one folder up; name one with --plugin\n";
        return false;
    }
    std::error_code ec;
    common.plugin = Utf8Path(fs::absolute(OsPath(common.plugin), ec));
    return true;
}

// `settingsPerEvent`: see TRunOptions (only a report page needs them).
TRunReport RunOnce(const TCommon& common, const TScenario& scenario, const std::string& folder,
                   const std::optional<TFaultPoint>& fault, const std::string& snapshots = {},
                   bool settingsPerEvent = true) {
    TRunOptions options{folder, common.plugin, fault, scenario.file, snapshots, settingsPerEvent};
    TRunReport report = common.inProcess ? RunInProcess(scenario, options) : RunInChild(options, common.timeout);
    report.workspace = common.workspace;
    return report;
}

struct TRunFlags {
    std::string out;
    std::string report;  // the page to write; empty: none
    bool asJson = false;
    bool strict = false;
    bool keep = false;
};

// A folder of the system's temporary folder for as long as it lives: the
// copies of the files a run saves, which the report page diffs save by save.
class TSnapshotFolder {
public:
    explicit TSnapshotFolder(bool wanted) {
        if (!wanted) return;
        folder_ = TempFileName("saves");
        std::error_code ec;
        if (!fs::create_directories(OsPath(folder_), ec)) folder_.clear();  // the page then diffs the whole run
    }
    ~TSnapshotFolder() {
        if (!folder_.empty()) RemoveFolder(folder_);
    }
    TSnapshotFolder(const TSnapshotFolder&) = delete;
    TSnapshotFolder& operator=(const TSnapshotFolder&) = delete;
    const std::string& Path() const { return folder_; }

private:
    std::string folder_;
};

// Writes the page and says where (as a JSON line {"kind": "report", "file"}
// with `asJson`); false (the problem printed) when it cannot be written.
bool WritePage(const std::string& file, const json& data, bool asJson, std::ostream& out, std::ostream& err) {
    try {
        WriteReportPage(file, data);
    } catch (const Exception& e) {
        err << "vorn-host: " << e.Message() << "\n";
        return false;
    }
    std::error_code ec;
    const std::string written = Utf8Path(fs::absolute(OsPath(file), ec));
    if (asJson) out << json{{record::kKind, record::kReport}, {"file", written}}.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
    else out << "report: " << written << "\n";
    return true;
}

int RunCommand(TCommon& common, const TRunFlags& flags, std::ostream& cout, std::ostream& err) {
    TScenario scenario;
    if (!Prepare(common, scenario, err)) return 2;
    std::string folder;
    try {
        folder = CopyWorkspace(common.workspace, flags.out);
    } catch (const Exception& e) {
        return Fail(err, e.Message());
    }
    const TSnapshotFolder snapshots(!flags.report.empty());
    TRunReport report = RunOnce(common, scenario, folder, std::nullopt, snapshots.Path());
    if (auto setup = report.SetupError()) {
        RemoveFolder(folder);  // nothing ran: nothing to look at
        return Fail(err, "cannot run: " + *setup);
    }
    report.leftBehind = JudgeEdits(scenario, report, flags.strict);
    const std::vector<TCheck> checks = CheckExpectations(scenario, report);
    const int code = ExitCodeOf(scenario, report, checks);
    // A folder the user named is theirs to look at; a passing run's own one goes.
    report.folderKept = flags.keep || !flags.out.empty() || code != 0;
    if (flags.asJson) PrintJsonLog(report, cout);
    else PrintLog(report, cout);
    PrintSummary(scenario, report, checks, flags.asJson, cout);
    const bool written =
        flags.report.empty() || WritePage(flags.report, RunPageData(scenario, report, checks, code, snapshots.Path()), flags.asJson, cout, err);
    if (report.folderKept) KeepCrashOutput(report);
    else RemoveFolder(folder);
    return written ? code : 2;
}

// The recording run; false (reported) when it could not run. A crash keeps
// its folder and says where, with the edit and step it happened in.
bool Record(const TCommon& common, const TScenario& scenario, TRunReport& recording, std::ostream& err) {
    std::string folder;
    try {
        folder = CopyWorkspace(common.workspace, {});
    } catch (const Exception& e) {
        err << "vorn-host: " << e.Message() << "\n";
        return false;
    }
    recording = RunOnce(common, scenario, folder, std::nullopt);
    if (auto setup = recording.SetupError()) {
        RemoveFolder(folder);
        err << "vorn-host: cannot run: " << *setup << "\n";
        return false;
    }
    if (recording.crashed) {
        const std::string output = KeepCrashOutput(recording);
        err << "vorn-host: the recording run crashed: " << CrashText(recording) << "\n";
        if (!output.empty()) err << "  its output: " << output << "\n";
        err << "  kept: " << recording.folder << "\n";
        return false;
    }
    return true;
}

bool Picked(const TFaultPoint& p, const std::string& filter) {
    return filter.empty() || text::SameText(p.service + "." + p.operation, filter) ||
           (p.service + "." + p.operation).find(filter) != std::string::npos;
}

int PointsCommand(TCommon& common, const std::string& filter, std::ostream& out, std::ostream& err) {
    TScenario scenario;
    if (!Prepare(common, scenario, err)) return 2;
    TRunReport recording;
    if (!Record(common, scenario, recording, err)) return 2;
    const std::vector<TFaultPoint> points = FaultPoints(recording);
    std::size_t shown = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!Picked(points[i], filter)) continue;
        ++shown;
        out << i + 1 << "  " << PointName(points[i]) << "  (edit " << points[i].edit + 1 << ")\n";
    }
    out << shown << " fault points" << (shown != points.size() ? " of " + std::to_string(points.size()) : "") << "\n";
    RemoveFolder(recording.folder);
    return 0;
}

struct TSweepOptions {
    std::string report;  // the page to write; empty: none
    bool reportFailedOnly = false;
    bool onlyFailed = false;
    std::string filter;
    int jobs = 0;
    int point = 0;  // replay only this point (from 1)
    bool timing = false;  // say how long the points took
};

void Progress(std::ostream& err, std::size_t done, std::size_t total, std::size_t failed) {
    err << "\rsweep: " << done << "/" << total << " fault points run, " << failed << " leaving state behind"
        << (done == total ? "\n" : "") << std::flush;
}

// One point run again on its own, its log printed as `run` prints it.
int ReplayPoint(TCommon& common, const TScenario& scenario, const TRunReport& recording,
                const std::vector<TFaultPoint>& points, const TSweepOptions& sweep, std::ostream& out,
                std::ostream& err) {
    const int number = sweep.point;
    if (number < 1 || std::size_t(number) > points.size())
        return Fail(err, "--point " + std::to_string(number) + ": the scenario has fault points 1 to " +
                             std::to_string(points.size()));
    const TFaultPoint& point = points[std::size_t(number) - 1];
    const TWorkspaceFiles before(common.workspace);
    std::string folder;
    try {
        folder = CopyWorkspace(common.workspace, {});
    } catch (const Exception& e) {
        return Fail(err, e.Message());
    }
    TRunReport run = RunOnce(common, scenario, folder, point);
    KeepCrashOutput(run);
    PrintLog(run, out);
    TPointResult result = JudgePoint(scenario, point, recording, before, run);
    result.number = std::size_t(number);
    out << "\n";
    PrintSweepTable({result}, points.size(), false, out);
    out << "run folder: " << folder << "\n";
    if (!sweep.report.empty() &&
        !WritePage(sweep.report, SweepPageData(scenario, common.workspace, {result}, {run}, points.size(), false), false, out, err))
        return 2;
    return result.problems.empty() ? 0 : 1;
}

// The copy of the workspace the next run takes, made ahead; one made and
// not taken is removed.
class TNextFolder {
public:
    TNextFolder(const std::string& workspace, const std::string& root) : workspace_(workspace), root_(root) {}
    ~TNextFolder() {
        if (!ready_.empty()) RemoveFolder(ready_);
    }
    TNextFolder(const TNextFolder&) = delete;
    TNextFolder& operator=(const TNextFolder&) = delete;

    // Makes the copy now; one that fails is made again by Take, which then raises.
    void Prepare() {
        if (!ready_.empty()) return;
        try {
            ready_ = CopyWorkspace(workspace_, {}, root_);
        } catch (const Exception&) {
            ready_.clear();
        }
    }
    // The copy made ahead, or a new one. Raises Exception as CopyWorkspace does.
    std::string Take() {
        if (ready_.empty()) return CopyWorkspace(workspace_, {}, root_);
        return std::exchange(ready_, std::string());
    }

private:
    std::string workspace_;
    std::string root_;
    std::string ready_;
};

int SweepCommand(TCommon& common, const TSweepOptions& sweep, std::ostream& out, std::ostream& err) {
    TScenario scenario;
    if (!Prepare(common, scenario, err)) return 2;
    TRunReport recording;
    if (!Record(common, scenario, recording, err)) return 2;
    const std::vector<TFaultPoint> all = FaultPoints(recording);
    if (sweep.point > 0) {
        const int code = ReplayPoint(common, scenario, recording, all, sweep, out, err);
        RemoveFolder(recording.folder);
        return code;
    }
    std::vector<TPointResult> results;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (Picked(all[i], sweep.filter)) results.push_back({i + 1, all[i], {}, {}, {}, {}});
    const TWorkspaceFiles before(common.workspace);

    std::size_t failed = 0, done = 0;
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration own{};  // the sweep's own work, beside its children's
    std::chrono::steady_clock::duration children{};  // the children's runs, added up
    std::chrono::microseconds childrenCpu{0};          // and their processor time
    const std::size_t jobs = common.inProcess ? 1 : sweep.jobs > 0 ? std::size_t(sweep.jobs) : DefaultJobs();
    std::vector<TRunReport> runs(sweep.report.empty() ? 0 : results.size());  // the page shows each point's timeline
    const bool settingsPerEvent = !sweep.report.empty();
    // Room in memory for each child's copy and what its saves write beside it, several times over.
    const std::string scratch = ScratchRoot(4 * (jobs + 1) * FolderBytes(common.workspace) + (std::uintmax_t(64) << 20));
    auto judge = [&](std::size_t i, TRunReport run) {
        run.workspace = common.workspace;
        const std::size_t number = results[i].number;
        results[i] = JudgePoint(scenario, results[i].point, recording, before, run);
        results[i].number = number;
        if (results[i].problems.empty()) {
            RemoveFolder(run.folder);
        } else {
            // A failed point's folder stays to be looked at, out of the scratch root.
            ++failed;
            results[i].folder = run.folder = KeepFolder(run.folder);
            KeepCrashOutput(run);
        }
        if (!runs.empty()) runs[i] = std::move(run);
        Progress(err, ++done, results.size(), failed);
    };
    // A child's run judged, its times added to the children's and the judging to the sweep's own.
    auto judgeChild = [&](std::size_t i, TRunReport run, std::chrono::steady_clock::duration runTime,
                          std::chrono::microseconds cpuTime) {
        children += runTime;
        childrenCpu += cpuTime;
        const auto from = std::chrono::steady_clock::now();
        judge(i, std::move(run));
        own += std::chrono::steady_clock::now() - from;
    };
    try {
        if (common.inProcess) {
            for (std::size_t i = 0; i < results.size(); ++i)
                judge(i, RunOnce(common, scenario, CopyWorkspace(common.workspace, {}, scratch), results[i].point, {},
                                 settingsPerEvent));
        } else {
            // The points each run in a child of its own: on Windows all of
            // them; where a process can fork, only those no chain can run.
            std::vector<std::size_t> alone;
#if defined(_WIN32)
            for (std::size_t i = 0; i < results.size(); ++i) alone.push_back(i);
#else
            // The children are copies of this process: tables filled here are
            // theirs, where each would otherwise fill its own.
            text::FillConversionTables();
            std::vector<TFaultPoint> chained;
            for (const TPointResult& r : results) chained.push_back(r.point);
            alone = RunChains(TRunOptions{{}, common.plugin, {}, scenario.file, {}, settingsPerEvent},
                              common.workspace, chained, jobs, scratch, common.timeout, [&](TChainedRun run) {
                                  judgeChild(run.index, std::move(run.report), run.runTime, run.cpuTime);
                              });
#endif
            // The next point's copy of the workspace is made while a child runs.
            TNextFolder next(common.workspace, scratch);
            RunParallel(
                alone.size(), jobs, common.timeout,
                [&](std::size_t k) {
                    const std::size_t i = alone[k];
                    auto from = std::chrono::steady_clock::now();
                    std::string folder = next.Take();
                    own += std::chrono::steady_clock::now() - from;
                    auto child = std::make_unique<TChildRun>(
                        TRunOptions{std::move(folder), common.plugin, results[i].point, scenario.file, {}, settingsPerEvent},
                        scratch);
                    from = std::chrono::steady_clock::now();
                    if (k + 1 < alone.size()) next.Prepare();
                    own += std::chrono::steady_clock::now() - from;
                    return child;
                },
                [&](std::size_t k, TChildRun& child) {
                    judgeChild(alone[k], child.Report(), child.RunTime(), child.CpuTime());
                });
        }
    } catch (const Exception& e) {
        return Fail(err, e.Message());
    }
    if (results.empty()) Progress(err, 0, 0, 0);
    PrintSweepTable(results, all.size(), sweep.onlyFailed, out);
    if (sweep.timing && !results.empty()) {
        const double points = double(results.size());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        out << "timing: " << results.size() << " fault points in " << std::fixed << std::setprecision(2) << seconds
            << " s, " << std::setprecision(1) << seconds * 1000 / points << " ms a point with " << jobs
            << (jobs == 1 ? " job" : " jobs") << " at once";
        // With children, what the sweep does itself beside waiting for them.
        // Both overlap: a run is judged, and the next copy made, while a child runs.
        if (!common.inProcess)
            out << "; the sweep itself " << std::chrono::duration<double, std::milli>(own).count() / points
                << " ms a point (reading and judging the runs, copying the workspace for points run alone); a child ran "
                << std::chrono::duration<double, std::milli>(children).count() / points << " ms on average";
        // Whether a child computes or waits; not told where the system does not tell it.
        if (!common.inProcess && childrenCpu.count() > 0)
            out << " (" << std::chrono::duration<double, std::milli>(childrenCpu).count() / points
                << " ms of processor time)";
        out << "\n";
    }
    RemoveFolder(recording.folder);
    if (!sweep.report.empty() &&
        !WritePage(sweep.report,
                   SweepPageData(scenario, common.workspace, results, runs, all.size(), sweep.reportFailedOnly), false, out, err))
        return 2;
    return failed == 0 ? 0 : 1;
}

// The hidden command a parent starts: runs in the folder it is given and
// writes each record as a line to the channel as it happens.
int ChildCommand(const TRunOptions& options, const std::string& channel) {
    // Its run folder is thrown away or only looked at: no save waits on the disk.
    platform::SetSavesDurable(false);
    std::ofstream out(OsPath(channel), std::ios::binary);
    std::string line;  // its room is kept from record to record
    const TRecordSink sink = [&out, &line](const json& record) {
        line.clear();
        AppendJson(line, record);
        line += '\n';
        // Each record reaches the file at once: a crash keeps those before it.
        out.write(line.data(), std::streamsize(line.size()));
        out.flush();
    };
    TScenario scenario;
    try {
        scenario = ReadWorkspace(options.folder, options.scenarioName);
    } catch (const Exception& e) {
        sink({{record::kKind, record::kSetupError}, {"message", e.Message()}});
        return 0;
    }
    RunScenarioHere(scenario, options, sink);
    return 0;
}

}  // namespace

std::string DefaultDeclaration() {
    std::error_code ec;
    const fs::path self = OsPath(SelfExecutable()).parent_path();
    for (const fs::path& dir : {self, self.parent_path()})
        if (fs::is_regular_file(dir / kDeclarationName, ec)) return Utf8Path(dir / kDeclarationName);
    return {};
}

TRunReport RunInChild(const TRunOptions& options, int timeoutSeconds) {
    TChildRun run(options);
    while (!run.Poll(timeoutSeconds)) run.WaitFor(std::chrono::milliseconds(100));
    return run.Report();
}

TRunReport RunInProcess(const TScenario& scenario, const TRunOptions& options) {
    TRunReport report;
    report.folder = options.folder;
    RunScenarioHere(scenario, options, [&report](const json& record) { report.Add(record); });
    return report;
}

namespace {

// "--timeout: expected a whole number of seconds, at least 1, found "0"".
CLI::Validator AtLeastOne(const std::string& unit) {
    return CLI::Validator(
        [unit](std::string& value) -> std::string {
            std::size_t used = 0;
            long n = 0;
            try {
                n = std::stol(value, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used == value.size() && used > 0 && n >= 1 && n <= INT32_MAX) return {};
            return "expected a whole number" + (unit.empty() ? std::string() : " of " + unit) + ", at least 1, found \"" +
                   value + "\"";
        },
        "N");
}

}  // namespace

int RunVornHost(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CLI::App app{"vorn-host: loads the built plug-in and runs whole edits from a workspace folder"};
    app.require_subcommand(1);
    // "/home/me/ws" is a path on every platform, never a Windows-style option.
    app.allow_windows_style_options(false);
    TCommon common;
    auto addCommon = [&](CLI::App* cmd) {
        cmd->add_option("WORKSPACE", common.workspace, "the workspace folder (holds scenario.json)")->required();
        cmd->add_option("--plugin", common.plugin, "the plug-in's declaration file (default: the built one)");
        cmd->add_flag("--in-process", common.inProcess, "run the plug-in in this process (for a debugger)");
        cmd->add_option("--timeout", common.timeout, "seconds a run may take (default 600)")->check(AtLeastOne("seconds"));
    };
    TRunFlags runFlags;
    CLI::App* run = app.add_subcommand("run", "run the scenario's edits and print the log and a summary");
    addCommon(run);
    run->add_flag("--json", runFlags.asJson, "the log and the summary as JSON lines");
    run->add_flag("--strict", runFlags.strict,
                  "also fail an edit that showed an error or left more interfaced objects alive than before it");
    run->add_option("--out", runFlags.out, "the output folder, made by the run (it must not exist; default: a fresh "
                                           "temporary one, removed when the run passes); always kept");
    run->add_flag("--keep", runFlags.keep, "keep the run folder also when the run passes");
    run->add_option("--report", runFlags.report, "write the run's report page (one self-contained HTML file) here");

    std::string filter;
    CLI::App* points = app.add_subcommand("points", "list the fault points: every host-service call of the edits");
    addCommon(points);
    points->add_option("--filter", filter, "only points of this service or operation");

    TSweepOptions sweep;
    CLI::App* sweepCmd = app.add_subcommand("sweep", "fail every fault point in turn and check the host is restored");
    addCommon(sweepCmd);
    sweepCmd->add_flag("--only-failed", sweep.onlyFailed, "show only the points that leave state behind");
    sweepCmd->add_option("--filter", sweep.filter, "only points of this service or operation");
    sweepCmd->add_option("--jobs", sweep.jobs, "children run at once (default: half the processors)")->check(AtLeastOne("children"));
    sweepCmd->add_option("--point", sweep.point, "replay this point alone (its number in the table), printing its log")
        ->check(AtLeastOne(""));
    CLI::Option* sweepReport =
        sweepCmd->add_option("--report", sweep.report, "write the sweep's report page (one self-contained HTML file) here");
    sweepCmd->add_flag("--timing", sweep.timing, "say how long the fault points took, a point on average");
    sweepCmd->add_flag("--report-failed-only", sweep.reportFailedOnly, "the report page keeps only the points that fail")
        ->needs(sweepReport);

    TSuiteOptions suite;
    CLI::App* test = app.add_subcommand("test", "run every workspace found below the folders; one line each");
    test->add_option("DIR", suite.folders, "folders holding workspaces (searched below)")->required();
    test->add_option("--filter", suite.filter, "only workspaces whose name contains the text");
    test->add_option("--junit", suite.junit, "write a JUnit XML report to this file");
    test->add_option("--report", suite.report, "write each workspace's report page into this folder (made when missing)");
    test->add_option("--plugin", suite.plugin, "the plug-in's declaration file (default: the built one)");
    test->add_flag("--strict", suite.strict, "judge every edit as run --strict does");
    test->add_option("--jobs", suite.jobs, "workspaces run at once (default: half the processors)")->check(AtLeastOne("children"));
    test->add_option("--timeout", suite.timeout, "seconds each run may take (default 600)")->check(AtLeastOne("seconds"));

    TRunOptions childRun;
    std::string channel;
    TFaultPoint fault;
    CLI::App* childCmd = app.add_subcommand(child::kCommand, "")->group("");
    childCmd->add_option("FOLDER", childRun.folder)->required();
    childCmd->add_option(child::kPlugin, childRun.declaration)->required();
    childCmd->add_option(child::kChannel, channel)->required();
    childCmd->add_option(child::kScenarioName, childRun.scenarioName);
    childCmd->add_option(child::kFaultService, fault.service);
    childCmd->add_option(child::kFaultOperation, fault.operation);
    childCmd->add_option(child::kFaultCall, fault.call);
    childCmd->add_option(child::kSnapshots, childRun.snapshots);
    bool noSettingsPerEvent = false;
    childCmd->add_flag(child::kNoSettingsPerEvent, noSettingsPerEvent);

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e, out, err);
        return code == 0 ? 0 : 2;
    }
    common.workspace = UserPath(common.workspace);
    common.plugin = UserPath(common.plugin);
    runFlags.out = UserPath(runFlags.out);
    runFlags.report = UserPath(runFlags.report);
    sweep.report = UserPath(sweep.report);
    if (*childCmd) {
        if (!fault.service.empty()) childRun.fault = fault;
        childRun.settingsPerEvent = !noSettingsPerEvent;
        return ChildCommand(childRun, channel);
    }
    if (*run) return RunCommand(common, runFlags, out, err);
    if (*test) {
        for (std::string& f : suite.folders) f = UserPath(f);
        suite.junit = UserPath(suite.junit);
        suite.report = UserPath(suite.report);
        suite.plugin = UserPath(suite.plugin);
        if (!suite.plugin.empty()) {
            std::error_code ec;
            suite.plugin = Utf8Path(fs::absolute(OsPath(suite.plugin), ec));
        }
        return RunSuite(suite, out, err);
    }
    if (*points) return PointsCommand(common, filter, out, err);
    return SweepCommand(common, sweep, out, err);
}

}  // namespace vorn::vornhost
