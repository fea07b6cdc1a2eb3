/*
 * Turns what a child process wrote about its run into a TRunReport, and draws the log, the
 * summary, the file changes and the exit code from it. ChildReport reads the channel file and
 * decides whether the run crashed; the other functions walk the records in order, where an edit
 * record starts an edit and its outcome ends it. Outcomes are matched to the scenario's edits by
 * position, so the first edit without one is where a crash is placed. FileChangesOf compares
 * folders on disk, so PrintSummary needs the run folder still in place.
 */
#include "RunReport.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <ostream>

#include "Expectations.h"
#include "RunRecords.h"
#include "ScenarioRun.h"
#include "apps/dqe/DQEDiff.h"
#include "apps/dqe/DQEShow.h"
#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "platform/engine/DQEModelFileLexer.h"

namespace vorn::vornhost {

using nlohmann::json;

namespace {

// Without indentation the JSON is one line, since line breaks inside strings are escaped. Bytes
// that are not valid UTF-8, which a child's output may hold, are replaced instead of raising an
// exception.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

TRunReport ChildReport(const std::string& folder, const std::string& channel, const TExitStatus& status,
                       const std::string& output) {
    TRunReport report;
    report.folder = folder;
    const std::string text = ReadText(OsPath(channel));
    bool ended = false;
    std::string line;
    // A last line without a line break runs to the end of the text; `at` then lies past the size
    // and the loop stops.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        line.assign(text, at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        // Read with the model files' lexer, which gives nlohmann's parser's
        // events several times faster; a line cut short by a crash is dropped.
        json record;
        nlohmann::detail::json_sax_dom_parser<json> dom(record, false);
        if (!dqe::modelfile::ParseJsonEvents(line, dom) || dom.is_errored()) continue;
        // The rest of the program indexes a record by its kind without asking first, so nothing
        // without that key may get into the report.
        if (!record.is_object() || !record.contains(record::kKind)) continue;
        // Has to look at the record before the next line moves it away. A setup error ends a run
        // as properly as an end record does.
        ended = ended || record[record::kKind] == record::kEnd || record[record::kKind] == record::kSetupError;
        report.Add(std::move(record));
    }
    // A run counts as whole only if it told its end and its process exited normally with code 0. A
    // process that says "end" and then dies while shutting down is therefore a crash too.
    if (!ended || !status.normal || status.code != 0) {
        report.crashed = true;
        // An exit with code 0 has no failure to describe, so the missing end is named instead. The
        // text must read on from "the plug-in's process", which CrashText puts before it.
        report.crash = status.normal && status.code == 0 ? "ended before the run was over" : status.text;
        report.childOutput = ReadText(OsPath(output));
    }
    return report;
}

std::string OutcomeText(const json& o) {
    const std::string result = o.value("result", "");
    if (result == "ok") return "ok";
    if (result == "abort") return "ended by a silent abort";
    std::string text = "error";
    if (o.contains("class")) text += " " + o["class"].get<std::string>();
    text += ": " + o.value("message", std::string());
    if (o.contains("unit")) text += " (" + o["unit"].get<std::string>() + ", line " + std::to_string(o["line"].get<int>()) + ")";
    return text;
}

namespace {

// Window and step are counted from 0 in the record: window 0, step 2 and "load" give "pricing
// window 1, step 3 (load)".
std::string StepText(const json& s) {
    return "pricing window " + std::to_string(s["window"].get<int>() + 1) + ", step " +
           std::to_string(s["step"].get<int>() + 1) + " (" + s["what"].get<std::string>() + ")";
}

// "LEFT BEHIND: Tag is 100; ..." for an edit that did not put the host back.
std::string LeftBehindText(const TRunReport& report, std::size_t edit) {
    // The list may be shorter than the number of edits. An empty text tells the callers that there
    // is nothing to print.
    if (edit >= report.leftBehind.size() || report.leftBehind[edit].empty()) return {};
    std::string text = "LEFT BEHIND: ";
    for (std::size_t i = 0; i < report.leftBehind[edit].size(); ++i)
        text += (i ? "; " : "") + report.leftBehind[edit][i];
    return text;
}

// The text must end each of its lines with a line break, since PrintSummary prints only what
// stands before one.
struct TFileChange {
    std::string file;
    std::string text;
};

std::vector<TFileChange> ModelDiffs(const TRunReport& report, const TFileChanges& changes) {
    std::vector<TFileChange> out;
    for (const std::string& rel : changes.written) {
        IPtr<IDQEModel> after = LoadModelIfReadable(PathIn(report.folder, rel));
        // A written file that does not read as a model gets no diff; it still shows in the list of
        // files written.
        if (!after) continue;
        IPtr<IDQEModel> before = LoadModelIfReadable(PathIn(report.workspace, rel));
        if (!before) {
            out.push_back({rel, "new file\n"});
            continue;
        }
        const dqe::TModelDiff diff = dqe::DiffModels(before, after);
        out.push_back({rel, dqe::FormatDiff(diff)});
    }
    return out;
}

}  // namespace

std::optional<std::string> TRunReport::SetupError() const {
    for (const json& r : records)
        if (r[record::kKind] == record::kSetupError) return r["message"].get<std::string>();
    return std::nullopt;
}

// Gives copies in the order they were told. Callers rely on that order: the outcome at place i is
// taken as that of edit i.
std::vector<json> TRunReport::Of(const char* kind) const {
    std::vector<json> out;
    for (const json& r : records)
        if (r[record::kKind] == kind) out.push_back(r);
    return out;
}

std::vector<std::string> TRunReport::LogLines(std::optional<std::size_t> edit) const {
    std::vector<std::string> out;
    // Matches no real index, so when one edit is asked for, records told before the first edit are
    // left out; without an edit given they are included.
    std::size_t current = SIZE_MAX;  // before the first edit
    for (const json& r : records) {
        const std::string kind = r[record::kKind];
        if (kind == record::kEdit) current = r["index"].get<std::size_t>();
        if (edit && current != *edit) continue;
        if (kind == record::kEvent) out.push_back(r["text"].get<std::string>());
        if (kind != record::kOutcome) continue;
        out.push_back("=> " + OutcomeText(r));
        const std::string left = LeftBehindText(*this, r["edit"].get<std::size_t>());
        if (!left.empty()) out.push_back("=> " + left);
    }
    // `current` is now the last edit begun, so the crash is added to that edit's lines, or to the
    // whole log.
    if (crashed && (!edit || current == *edit)) out.push_back("=> CRASH: " + CrashText(*this));
    return out;
}

// Follows the records to see what was still running at the end. An outcome clears both edit and
// step, so a crash between two edits names neither, and a new edit drops the step of the one
// before. With index 1, window 0 and step 2 last told, the text ends in "in edit 2, pricing window
// 1, step 3" and the step's name.
std::string CrashText(const TRunReport& report) {
    std::optional<json> edit, step;
    for (const json& r : report.records) {
        const std::string kind = r[record::kKind];
        if (kind == record::kEdit) edit = r, step.reset();
        else if (kind == record::kStep) step = r;
        else if (kind == record::kOutcome) edit.reset(), step.reset();
    }
    std::string text = "the plug-in's process " + report.crash;
    if (edit) text += " in edit " + std::to_string((*edit)["index"].get<int>() + 1);
    if (edit && step) text += ", " + StepText(*step);
    return text;
}

namespace {

std::string CrashOutputFile(const TRunReport& report) {
    return Utf8Path(OsPath(report.folder) / kCrashOutputName);
}

// The child's output after its first non-empty line; what is left of it.
std::string FirstLine(const std::string& text, bool& more) {
    // Leading line breaks are skipped, and `more` is set only if something other than line breaks
    // follows the first line. "\nabc\n\n" gives "abc" with nothing more; "abc\ndef" gives "abc"
    // and more.
    std::size_t from = text.find_first_not_of("\r\n");
    if (from == std::string::npos) return more = false, std::string();
    std::size_t end = text.find_first_of("\r\n", from);
    const std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    more = end != std::string::npos && text.find_first_not_of("\r\n", end) != std::string::npos;
    return line;
}

}  // namespace

// Names the file but does not write it; KeepCrashOutput does that.
std::string CrashOutputSummary(const TRunReport& report) {
    bool more = false;
    const std::string line = FirstLine(report.childOutput, more);
    return more ? line + " (all of it in " + CrashOutputFile(report) + ")" : line;
}

std::string KeepCrashOutput(const TRunReport& report) {
    bool more = false;
    FirstLine(report.childOutput, more);
    // Output of a single line is already whole in the summary, so no file is written for it. The
    // stream is a temporary, closed at the end of this statement.
    if (more) std::ofstream(OsPath(CrashOutputFile(report)), std::ios::binary) << report.childOutput;
    return CrashOutputSummary(report);
}

TFileChanges FileChangesOf(const TRunReport& report) {
    TFileChanges changes;
    const TFolderListing before = ListFolder(report.workspace);
    TFolderListing after = ListFolder(report.folder);
    // The kept crash output is written by the program, not by the run, so it must not show as a
    // file the run wrote.
    after.erase(kCrashOutputName);
    for (const auto& [file, digest] : after) {
        const auto was = before.find(file);
        // The digest decides: a file that was saved again with the same digest does not count as
        // written.
        if (was == before.end() || was->second != digest) changes.written.push_back(file);
    }
    for (const auto& [file, digest] : before)
        if (!after.count(file)) changes.deleted.push_back(file);
    return changes;
}

// Each file comes once, at the place of its first such event, however often it was saved.
std::vector<std::string> TRunReport::FilesWith(const char* eventType) const {
    std::vector<std::string> out;
    for (const json& r : records) {
        if (r[record::kKind] != record::kEvent || r["type"] != eventType) continue;
        const std::string file = r["subject"].get<std::string>();
        if (std::find(out.begin(), out.end(), file) == out.end()) out.push_back(file);
    }
    return out;
}

// A setup error gives 2 before anything else is looked at. Otherwise 1 stands for an unexpected
// crash or error, something left behind or an expectation that did not hold. An abort alone does
// not fail the run.
int ExitCodeOf(const TScenario& scenario, const TRunReport& report, const std::vector<TCheck>& checks) {
    if (report.SetupError()) return 2;
    const std::vector<json> outcomes = report.Of(record::kOutcome);
    // Finished edits have one outcome each, so their number is the index of the edit that crashed:
    // with 2 outcomes, it is the third edit, index 2, whose expectation counts.
    if (report.crashed && !OutcomeExpected(scenario, outcomes.size())) return 1;
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        if (outcomes[i]["result"] == "error" && !OutcomeExpected(scenario, i)) return 1;
    for (const std::vector<std::string>& left : report.leftBehind)
        if (!left.empty()) return 1;
    for (const TCheck& c : checks)
        if (!c.held) return 1;
    return 0;
}

// Steps are not printed as they come; the last one shows only through CrashText, when the run
// crashed inside it.
void PrintLog(const TRunReport& report, std::ostream& out) {
    for (const json& r : report.records) {
        const std::string kind = r[record::kKind];
        if (kind == record::kEdit) {
            out << "edit " << r["index"].get<int>() + 1
                << (r.value("name", "").empty() ? std::string() : " \"" + r["name"].get<std::string>() + "\"") << "\n";
        } else if (kind == record::kEvent) {
            out << "  " << r["text"].get<std::string>() << "\n";
        } else if (kind == record::kOutcome) {
            out << "  => " << OutcomeText(r) << "\n";
            const std::string left = LeftBehindText(report, r["edit"].get<std::size_t>());
            if (!left.empty()) out << "  => " << left << "\n";
        } else if (kind == record::kSetupError) {
            out << "cannot run: " << r["message"].get<std::string>() << "\n";
        }
    }
    if (!report.crashed) return;
    out << "  => CRASH: " << CrashText(report) << "\n";
    const std::string output = CrashOutputSummary(report);
    if (!output.empty()) out << "  its output: " << output << "\n";
}

void PrintJsonLog(const TRunReport& report, std::ostream& out) {
    for (const json& r : report.records) out << Dump(r) << "\n";
    // The child could not tell of its own crash, so the record for it is made here and comes last.
    if (report.crashed)
        out << Dump({{record::kKind, record::kCrash}, {"how", report.crash}, {"output", report.childOutput}}) << "\n";
}

void PrintSummary(const TScenario& scenario, const TRunReport& report, const std::vector<TCheck>& checks,
                  bool asJson, std::ostream& out) {
    const std::vector<json> outcomes = report.Of(record::kOutcome);
    const std::vector<json> ends = report.Of(record::kEnd);
    const TFileChanges changes = FileChangesOf(report);
    const std::vector<std::string>& written = changes.written;
    const std::vector<std::string>& deleted = changes.deleted;
    const std::vector<TFileChange> diffs = ModelDiffs(report, changes);
    const int exitCode = ExitCodeOf(scenario, report, checks);
    std::optional<int> left;
    // Stays empty without an end record; the summary then gives null or leaves the line out
    // instead of claiming 0.
    if (!ends.empty()) left = ends.back()["liveAtEnd"].get<int>() - ends.back()["liveAtStart"].get<int>();

    if (asJson) {
        json edits = json::array();
        for (std::size_t i = 0; i < scenario.edits.size(); ++i) {
            // Holds for edits past the last outcome, unless the run crashed and this is the first
            // of them.
            json e = {{"name", scenario.edits[i].name}, {"result", "not run"}};
            const bool expected = OutcomeExpected(scenario, i);
            if (i < outcomes.size()) {
                const bool leftSome = i < report.leftBehind.size() && !report.leftBehind[i].empty();
                e = {{"name", scenario.edits[i].name}, {"result", outcomes[i]["result"]}, {"text", OutcomeText(outcomes[i])},
                     {"leftBehind", leftSome ? json(report.leftBehind[i]) : json::array()},
                     {"passed", !leftSome && (outcomes[i]["result"] != "error" || expected)}};
            } else if (report.crashed && i == outcomes.size()) {
                e = {{"name", scenario.edits[i].name}, {"result", "crashed"}, {"text", "CRASH: " + CrashText(report)},
                     {"passed", expected}};
            }
            edits.push_back(e);
        }
        json expect = json::array();
        for (const TCheck& c : checks) expect.push_back({{"what", c.what}, {"held", c.held}, {"found", c.found}});
        json diffsJson = json::array();
        for (const TFileChange& d : diffs) diffsJson.push_back({{"file", d.file}, {"diff", d.text}});
        out << Dump({{record::kKind, record::kSummary}, {"folder", report.folderKept ? json(report.folder) : json(nullptr)}, {"edits", edits}, {"written", written},
                     {"deleted", deleted}, {"changes", diffsJson}, {"expectations", expect},
                     {"liveObjectsLeft", left ? json(*left) : json(nullptr)}, {"crashed", report.crashed},
                     {"exitCode", exitCode}})
            << "\n";
        return;
    }
    out << "\nsummary\n";
    if (report.folderKept) out << "  run folder: " << report.folder << "\n";
    else out << "  run folder: removed, the run passed (--keep keeps it)\n";
    for (std::size_t i = 0; i < scenario.edits.size(); ++i) {
        out << "  edit " << i + 1 << (scenario.edits[i].name.empty() ? "" : " \"" + scenario.edits[i].name + "\"") << ": ";
        const std::string leftText = LeftBehindText(report, i);
        if (i < outcomes.size()) out << OutcomeText(outcomes[i]) << (leftText.empty() ? "" : ", " + leftText) << "\n";
        else out << (report.crashed && i == outcomes.size() ? "CRASHED" : "not run") << "\n";
    }
    out << "  files written: " << (written.empty() ? "none" : "") << "\n";
    for (const std::string& f : written) out << "    " << f << "\n";
    out << "  files deleted: " << (deleted.empty() ? "none" : "") << "\n";
    for (const std::string& f : deleted) out << "    " << f << "\n";
    for (const TFileChange& d : diffs) {
        out << "  changes of " << d.file << ":\n";
        std::size_t from = 0;
        // Splits the diff at its line breaks to indent each line; anything after the last line
        // break would not be printed.
        for (std::size_t nl = d.text.find('\n'); nl != std::string::npos; from = nl + 1, nl = d.text.find('\n', from))
            out << "    " << d.text.substr(from, nl - from) << "\n";
    }
    if (!checks.empty()) {
        const auto held = std::count_if(checks.begin(), checks.end(), [](const TCheck& c) { return c.held; });
        out << "  expectations: " << held << " of " << checks.size() << " held\n";
        // "ok" is padded to the width of "FAILED" so that the texts line up.
        for (const TCheck& c : checks)
            out << "    " << (c.held ? "ok    " : "FAILED") << " " << c.what << (c.held ? "" : " (found: " + c.found + ")") << "\n";
    }
    if (left) out << "  live objects left: " << *left << "\n";
    out << "result: " << (exitCode == 0 ? "ok" : exitCode == 2 ? "cannot run" : "FAILED") << " (exit " << exitCode << ")\n";
}

}  // namespace vorn::vornhost
