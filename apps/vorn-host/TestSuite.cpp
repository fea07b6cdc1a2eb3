/*
 * Runs a set of workspaces, each in a child process of this same program, and reports them as
 * console lines, an exit code and, on request, a JUnit XML file. RunSuite leads: it collects the
 * workspaces, lets RunParallel start and poll one TWorkspaceRun for each, and stores a
 * TWorkspaceResult as each finishes. The child writes to a temporary file, which is parsed back
 * into records, a summary and stray messages. Console and XML are both made from those results
 * after the last run, so they share the same rules on what counts as an error or a failure.
 */
#include "TestSuite.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>

#include "ChildProcess.h"
#include "Parallel.h"
#include "RunRecords.h"
#include "RunReport.h"
#include "Scenario.h"
#include "Workspace.h"
#include "host/core/Exceptions.h"

namespace vorn::vornhost {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Depth-first search. A folder that holds a scenario file is taken as a workspace and not searched
// further, so a workspace nested inside another is not found. The name grows by one '/' part per
// level, whatever the platform's separator is.
void Search(const fs::path& folder, const std::string& name, std::vector<TFoundWorkspace>& out) {
    std::error_code ec;
    if (fs::is_regular_file(folder / kScenarioFileName, ec)) {
        out.push_back({name, Utf8Path(folder)});
        return;
    }
    // The iterator is advanced with increment(ec) because a range-based for would throw on a read
    // error; here a folder that cannot be read just ends its own loop. Symbolic links are skipped,
    // so a link to a parent folder cannot cause endless recursion.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            Search(it->path(), name + "/" + Utf8Path(it->path().filename()), out);
}

// How one workspace's run went, read from the JSON lines `run --json` printed.
struct TWorkspaceResult {
    TFoundWorkspace workspace;
    TExitStatus status;
    double seconds = 0;
    TRunReport report;
    json summary;          // the summary line; null when none came
    std::string messages;  // what was not a JSON line (vorn-host's own messages)

    // A child that was killed or crashed has no usable exit code and counts as 2, the same as a
    // workspace that could not be run.
    int ExitCode() const { return status.normal ? status.code : 2; }
};

// Sorts the child's output line by line: the summary and crash records go to their own places,
// other records to the report in the order they came, and the rest to messages. The summary starts
// as null, so is_object() later tells whether one arrived.
TWorkspaceResult ReadResult(const TFoundWorkspace& workspace, const TExitStatus& status, const std::string& output) {
    TWorkspaceResult r{workspace, status, 0, {}, nullptr, {}};
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // With exceptions switched off, a line that is not JSON gives a discarded value instead of
        // a throw. An empty line is discarded too, and the check below keeps it out of the
        // messages.
        json record = json::parse(line, nullptr, false);
        if (record.is_discarded() || !record.is_object() || !record.contains(record::kKind)) {
            if (!line.empty()) r.messages += line + "\n";
            continue;
        }
        if (record[record::kKind] == record::kSummary) r.summary = record;
        else if (record[record::kKind] == record::kCrash) r.report.crashed = true, r.report.crash = record.value("how", "");
        else r.report.Add(std::move(record));
    }
    return r;
}

// One workspace run by this program's `run` in a child process.
class TWorkspaceRun {
public:
    TWorkspaceRun(const TFoundWorkspace& workspace, const TSuiteOptions& options)
        : workspace_(workspace), output_(TempFileName("suite")), timeout_(options.timeout) {
        std::vector<std::string> args = {"run", workspace.folder, "--json", "--timeout", std::to_string(options.timeout)};
        if (!options.plugin.empty()) args.insert(args.end(), {"--plugin", options.plugin});
        if (options.strict) args.push_back("--strict");
        if (!options.report.empty())
            args.insert(args.end(), {"--report", Utf8Path(OsPath(options.report) / OsPath(ReportPageName(workspace)))});
        // The child starts here, so the argument list must be complete and output_ must already be
        // named.
        child_ = std::make_unique<TChildProcess>(SelfExecutable(), args, output_);
        started_ = std::chrono::steady_clock::now();
    }
    ~TWorkspaceRun() {
        // The process object is let go before its output file is removed. Left to the normal
        // member order, it would be destroyed only after this body, with the removal already
        // tried.
        child_.reset();
        std::error_code ec;
        fs::remove(OsPath(output_), ec);
    }

    // The run enforces its own time limit; this one only catches a run that hangs past it.
    void WaitFor(std::chrono::milliseconds limit) { child_->WaitFor(limit); }
    // Gives true once the child has ended. With a timeout of 30 the child is killed after 90
    // seconds, which leaves it 60 seconds to stop the run itself and still write its records.
    bool Poll(int) {
        if (child_->Finished()) return true;
        if (std::chrono::steady_clock::now() - started_ > std::chrono::seconds(timeout_ + 60)) child_->Kill();
        return child_->Finished();
    }

    // To be called once Poll has given true, as the status and the output file are complete only
    // then. The seconds run from the child's start to this call, so they include process start-up
    // and any wait before the result is collected.
    TWorkspaceResult Result() const {
        TWorkspaceResult r = ReadResult(workspace_, child_->Status(), ReadText(OsPath(output_)));
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        return r;
    }

private:
    TFoundWorkspace workspace_;
    std::string output_;
    int timeout_;
    std::unique_ptr<TChildProcess> child_;
    std::chrono::steady_clock::time_point started_;
};

// Without a line break, find gives npos and substr returns the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string Seconds(double s) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", s);
    return buffer;
}

// Why an edit failed, or empty when it passed.
std::string EditFailure(const json& edit) {
    // An edit without a "passed" field counts as passed; FailedExpectations takes the opposite
    // default and counts an expectation without "held" as failed.
    if (edit.value("passed", true)) return {};
    std::string text = edit.value("text", edit.value("result", std::string()));
    // Each leftover is appended to the text, so "abort" with two of them reads "abort; LEFT
    // BEHIND: a; LEFT BEHIND: b".
    for (const json& left : edit.value("leftBehind", json::array()))
        text += std::string(text.empty() ? "" : "; ") + "LEFT BEHIND: " + left.get<std::string>();
    return text;
}

std::vector<std::string> FailedExpectations(const json& summary) {
    std::vector<std::string> out;
    for (const json& x : summary.value("expectations", json::array()))
        if (!x.value("held", false))
            out.push_back(x.value("what", std::string()) + " (found: " + x.value("found", std::string()) + ")");
    return out;
}

// The workspace's line: "ok", or what failed first and how many things did.
std::string ResultLine(const TWorkspaceResult& r) {
    const std::string name = r.workspace.name;
    // The same test opens WriteSuite; the two must stay alike, or the console and the XML would
    // disagree on what is an error.
    if (r.ExitCode() == 2 || !r.summary.is_object()) {
        const std::string why = r.messages.empty() ? "vorn-host " + r.status.text : FirstLine(r.messages);
        return "ERROR   " + name + "  " + why;
    }
    // Indexing a const json needs the key to exist, so a summary has to carry "edits" and "folder"
    // here, and "expectations" in WriteSuite.
    const json& edits = r.summary["edits"];
    if (r.ExitCode() == 0)
        return "ok      " + name + "  (" + std::to_string(edits.size()) + (edits.size() == 1 ? " edit, " : " edits, ") +
               Seconds(r.seconds) + " s)";
    std::vector<std::string> failures;
    for (std::size_t i = 0; i < edits.size(); ++i) {
        const std::string why = EditFailure(edits[i]);
        if (!why.empty()) failures.push_back("edit " + std::to_string(i + 1) + ": " + why);
    }
    for (const std::string& x : FailedExpectations(r.summary)) failures.push_back("expected " + x);
    // The exit code decides that the run failed; the list only explains it. When no edit or
    // expectation gives a reason, the line says just "failed". With three reasons it shows the
    // first and "(and 2 more)".
    std::string line = "FAILED  " + name + "  " + (failures.empty() ? std::string("failed") : failures.front());
    if (failures.size() > 1) line += " (and " + std::to_string(failures.size() - 1) + " more)";
    if (r.summary["folder"].is_string()) line += "\n        kept: " + r.summary["folder"].get<std::string>();
    return line;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// One <testsuite> per workspace: a test case per edit, one for the
// expectations, or one error when the workspace could not run.
void WriteSuite(const TWorkspaceResult& r, std::ostream& xml, std::size_t& tests, std::size_t& failures,
                std::size_t& errors) {
    const std::string suite = XmlEscaped(r.workspace.name);
    // The test cases are buffered because the suite's opening tag, written last, carries their
    // counts.
    std::ostringstream cases;
    std::size_t count = 0, failed = 0, errored = 0, skipped = 0;
    // Leaves the testcase tag open after its attributes, so each branch that follows must close
    // it, with "/>" or with ">" and a body.
    auto open = [&](const std::string& name, double seconds) {
        ++count;
        cases << "    <testcase classname=\"" << suite << "\" name=\"" << XmlEscaped(name) << "\" time=\""
              << Seconds(seconds) << "\"";
    };
    if (r.ExitCode() == 2 || !r.summary.is_object()) {
        open("workspace", r.seconds);
        ++errored;
        const std::string why = r.messages.empty() ? "vorn-host " + r.status.text : r.messages;
        cases << ">\n      <error message=\"" << XmlEscaped(FirstLine(why)) << "\">" << XmlEscaped(why)
              << "</error>\n    </testcase>\n";
    } else {
        const json& edits = r.summary["edits"];
        // Outcomes are matched to edits by position. An edit that never ended, as after a crash,
        // has no outcome and gets the time 0.
        const std::vector<json> outcomes = r.report.Of(record::kOutcome);
        for (std::size_t i = 0; i < edits.size(); ++i) {
            const std::string name = edits[i].value("name", std::string());
            open("edit " + std::to_string(i + 1) + (name.empty() ? "" : " " + name),
                 i < outcomes.size() ? outcomes[i].value("seconds", 0.0) : 0.0);
            const std::string why = EditFailure(edits[i]);
            // Tested before the failure text, so an edit that was not run counts as skipped even
            // if it also has a reason to fail.
            if (edits[i].value("result", "") == "not run") {
                ++skipped;
                cases << ">\n      <skipped message=\"not run: an edit before it crashed\"/>\n    </testcase>\n";
            } else if (!why.empty()) {
                ++failed;
                cases << ">\n      <failure message=\"" << XmlEscaped(why) << "\">"
                      << XmlEscaped(Joined(r.report.LogLines(i))) << "</failure>\n    </testcase>\n";
            } else {
                cases << "/>\n";
            }
        }
        // All expectations share one test case: two missed out of five add one to the failures,
        // with both listed in the body.
        if (!r.summary["expectations"].empty()) {
            open("expectations", 0);
            const std::vector<std::string> missed = FailedExpectations(r.summary);
            if (missed.empty()) {
                cases << "/>\n";
            } else {
                ++failed;
                cases << ">\n      <failure message=\"" << missed.size() << " of " << r.summary["expectations"].size()
                      << " expectations failed\">" << XmlEscaped(Joined(missed)) << "</failure>\n    </testcase>\n";
            }
        }
    }
    xml << "  <testsuite name=\"" << suite << "\" tests=\"" << count << "\" failures=\"" << failed << "\" errors=\""
        << errored << "\" skipped=\"" << skipped << "\" time=\"" << Seconds(r.seconds) << "\">\n"
        << cases.str() << "  </testsuite>\n";
    // Adds to the caller's totals, which WriteJUnit needs for its root element. Skipped cases are
    // counted per suite only.
    tests += count;
    failures += failed;
    errors += errored;
}

bool WriteJUnit(const std::string& file, const std::vector<TWorkspaceResult>& results, double seconds) {
    std::ostringstream body;
    std::size_t tests = 0, failures = 0, errors = 0;
    // The suites are written to memory first, since the root element before them holds the totals.
    for (const TWorkspaceResult& r : results) WriteSuite(r, body, tests, failures, errors);
    std::ofstream xml(OsPath(file), std::ios::binary);
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"vorn-host\" tests=\"" << tests
        << "\" failures=\"" << failures << "\" errors=\"" << errors << "\" time=\"" << Seconds(seconds) << "\">\n"
        << body.str() << "</testsuites>\n";
    // Closing flushes the last buffered bytes, so a late write error still shows in the stream
    // state. A file that could not be opened also gives false.
    xml.close();
    return bool(xml);
}

void Progress(std::ostream& err, std::size_t done, std::size_t total, std::size_t failed) {
    // The carriage return makes each call overwrite the line before it; the line break comes with
    // the last workspace.
    err << "\rtest: " << done << "/" << total << " workspaces run, " << failed << " failed"
        << (done == total ? "\n" : "") << std::flush;
}

}  // namespace

std::vector<TFoundWorkspace> FindWorkspaces(const std::vector<std::string>& folders) {
    std::vector<TFoundWorkspace> out;
    for (const std::string& folder : folders) {
        std::error_code ec;
        fs::path dir = OsPath(folder).lexically_normal();
        if (!fs::is_directory(dir, ec)) throw Exception(folder + ": expected a folder of workspaces");
        // A path such as "suites/" keeps its trailing separator when normalized and has an empty
        // filename; its parent path is "suites", which gives the name back.
        if (dir.filename().empty()) dir = dir.parent_path();
        const fs::path named = dir.filename().empty() || dir.filename() == "." ? fs::absolute(dir, ec).filename() : dir.filename();
        Search(dir, Utf8Path(named), out);
    }
    // Directory iteration has no defined order, so sorting makes the order of runs and reports
    // repeatable. A folder given twice has its workspaces listed twice.
    std::sort(out.begin(), out.end(), [](const TFoundWorkspace& a, const TFoundWorkspace& b) { return a.name < b.name; });
    return out;
}

// Replacing '/' keeps all pages directly in the report folder: "suite/basic" becomes
// "suite-basic.html".
std::string ReportPageName(const TFoundWorkspace& workspace) {
    std::string name = workspace.name;
    std::replace(name.begin(), name.end(), '/', '-');
    return name + ".html";
}

std::string XmlEscaped(const std::string& utf8) {
    std::string out;
    for (const char c : utf8) {
        // Where char is signed, the bytes of multi-byte UTF-8 characters are negative and would
        // fail the 0x20 test below. Control characters other than tab, line feed and carriage
        // return are dropped, because XML 1.0 does not allow them even when escaped.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                if (u >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += c;
        }
    }
    return out;
}

// Returns 0 when all workspaces passed, 1 when at least one did not, and 2 when the suite could
// not be run or its JUnit file not written.
int RunSuite(const TSuiteOptions& options, std::ostream& out, std::ostream& err) {
    std::vector<TFoundWorkspace> found;
    try {
        found = FindWorkspaces(options.folders);
    } catch (const Exception& e) {
        err << "vorn-host: " << e.Message() << "\n";
        return 2;
    }
    // An empty filter is found at position 0 of any name, so it removes nothing.
    std::erase_if(found, [&](const TFoundWorkspace& w) { return w.name.find(options.filter) == std::string::npos; });
    if (found.empty()) {
        err << "vorn-host: no workspace (a folder with " << kScenarioFileName << ")"
            << (options.filter.empty() ? "" : " whose name contains \"" + options.filter + "\"") << " found\n";
        return 2;
    }
    std::error_code ec;
    // create_directories gives false for a folder that already exists, so existence is checked
    // first.
    if (!options.report.empty() && !fs::is_directory(OsPath(options.report), ec) &&
        !fs::create_directories(OsPath(options.report), ec)) {
        err << "vorn-host: " << options.report << ": the folder of the report pages cannot be made\n";
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    // One slot per workspace, filled by index, keeps the printed order by name although runs
    // finish in any order.
    std::vector<TWorkspaceResult> results(found.size());
    std::size_t done = 0, failed = 0;
    try {
        RunParallel(
            found.size(), options.jobs > 0 ? std::size_t(options.jobs) : DefaultJobs(), options.timeout,
            [&](std::size_t i) { return std::make_unique<TWorkspaceRun>(found[i], options); },
            [&](std::size_t i, TWorkspaceRun& run) {
                // The result is copied out here while the run still exists, since its destructor
                // deletes the output file. The counters have no lock, so this callback relies on
                // being called one at a time.
                results[i] = run.Result();
                if (results[i].ExitCode() != 0) ++failed;
                Progress(err, ++done, found.size(), failed);
            });
    } catch (const Exception& e) {
        err << "vorn-host: " << e.Message() << "\n";
        return 2;
    }
    for (const TWorkspaceResult& r : results) out << ResultLine(r) << "\n";
    out << found.size() - failed << " passed, " << failed << " failed\n";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!options.junit.empty() && !WriteJUnit(options.junit, results, seconds)) {
        err << "vorn-host: " << options.junit << ": the JUnit report cannot be written\n";
        return 2;
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace vorn::vornhost
