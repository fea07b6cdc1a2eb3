/*
 * Gathers the records, model files and checks of a run or a sweep into one JSON document, and
 * writes that into a self-contained HTML page or takes it back out of one. RunPageData and
 * SweepPageData build the document; both get the edits through RunData, which walks the records in
 * order, an edit record deciding where the events, steps and outcome after it belong. FilesData
 * walks the same records and must count events just as EditsData does, since a save names its
 * event by that number.
 */
#include "ReportPage.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "ReportAssets.h"
#include "RunRecords.h"
#include "ScenarioRun.h"
#include "VORN/Common/VORNTypes.h"
#include "Workspace.h"
#include "apps/dqe/DQEDiff.h"
#include "apps/dqe/DQEShow.h"
#include "host/core/Exceptions.h"
#include "host/vorn/VORNBidModel.h"

namespace vorn::vornhost {

using nlohmann::json;

namespace {

// The element of the page that holds its data.
constexpr const char* kDataOpening = "<script type=\"application/json\" id=\"vorn-data\">";
constexpr const char* kDataClosing = "</script>";

// -- The scenario

const char* NodeTypeName(int32_t type) {
    // Only the low eight bits decide. The -1 that BidTree passes for a null type arrives as 255,
    // which is "unknown" as long as no case has that value.
    switch (static_cast<uint8_t>(type)) {
        case ntProject: return "project";
        case ntMemo: return "memo";
        case ntUnitProject: return "unit project";
    }
    return "unknown";
}

// The bid tree as the workspace holds it: one entry per node in table order.
json BidTree(const TScenario& scenario, const std::string& workspace) {
    // Stays empty when the bid project does not load or has no node table; the page is still made,
    // and an edit given by path gets a null node.
    json tree = json::array();
    IPtr<IDQEModel> model = LoadModelIfReadable(PathIn(workspace, scenario.host.bidProject));
    IPtr<IDQETable> nodes = model ? FindTableAnywhere(model, bidmodel::kBidNodeTable) : nullptr;
    if (!nodes) return tree;
    for (int32_t i = 0; i < nodes->RecordCount(); ++i) {
        IPtr<IDQERecord> r = nodes->Records(i);
        const bool root = r->IsNull(bidmodel::kParentField);
        const int32_t type = r->IsNull(bidmodel::kNodeTypeField) ? -1 : r->GetAsInteger(bidmodel::kNodeTypeField);
        tree.push_back({{"id", r->ID()},
                        {"parent", root ? json(nullptr) : json(r->GetAsInteger(bidmodel::kParentField))},
                        {"name", dqe::DisplayText(r->GetAsString(bidmodel::kNodeNameField))},
                        {"type", NodeTypeName(type)}});
    }
    return tree;
}

// The ID of the edit's node in the tree; null when the tree has no such node.
json EditedNode(const TNodeRef& ref, const json& tree) {
    if (ref.id) return *ref.id;
    json parent = nullptr;
    // Goes down one level per name, starting from null, the parent BidTree gives a root. With a
    // root "A" of ID 1 and "B" of ID 5 below it, the path A, B goes null, 1, 5. Of siblings with
    // the same name the last in table order is taken.
    for (const std::string& name : ref.path) {
        json next = nullptr;
        for (const json& node : tree)
            if (node["parent"] == parent && node["name"] == name) next = node["id"];
        if (next.is_null()) return nullptr;
        parent = next;
    }
    return parent;
}

json ScenarioData(const TScenario& scenario, const std::string& workspace) {
    json files = json::array();
    for (const auto& [file, digest] : ListFolder(workspace)) files.push_back(file);
    const json tree = BidTree(scenario, workspace);
    json edits = json::array();
    for (const TEdit& e : scenario.edits) edits.push_back({{"name", e.name}, {"node", EditedNode(e.node, tree)}});
    // Only the last part of the path goes in here, since the rest differs between machines; the
    // full path stands under "machine".
    return {{"name", Utf8Path(OsPath(workspace).lexically_normal().filename())},
            {"description", scenario.description},
            {"bidType", scenario.host.bidType},
            {"bidProject", scenario.host.bidProject},
            {"files", files},
            {"tree", tree},
            {"edits", edits}};
}

// -- The timeline

std::string StepLabel(const json& step) {
    // The records count steps from 0, the page from 1: step 0 with the text "load" reads "step 1
    // (load)".
    return "step " + std::to_string(step["step"].get<int>() + 1) + " (" + step["what"].get<std::string>() + ")";
}

// The events of one edit grouped into what the host did before, between and
// after its pricing windows, and each pricing window from the event that
// opened it to the one that closed it.
class TTimeline {
public:
    // The event that opens a window starts the group before it is added, and the one that closes
    // it leaves the group only afterwards, so both stand inside. Of five events, the second
    // opening and the fourth closing, the first goes to "host", the next three to "pricing window
    // 1" and the fifth to a new "host".
    void Event(const json& record, int number) {
        const json changed = record.value("changed", json::object());
        const auto window = changed.find("pricingWindowOpen");
        const bool opens = window != changed.end() && *window == true;
        const bool closes = window != changed.end() && *window == false;
        if (opens) Open("pricing window " + std::to_string(++windows_), true);
        else if (groups_.empty() || (!inWindow_ && groups_.back()["window"] == true)) Open("host", false);
        json event = {{"n", number}, {"type", record["type"]}, {"text", record["text"]}, {"changed", changed}};
        if (inWindow_ && !step_.empty()) event["step"] = step_;
        groups_.back()["events"].push_back(std::move(event));
        // The step label ends with its window, so that no later event carries it.
        if (closes) inWindow_ = false, step_.clear();
    }
    void Step(const json& record) { step_ = StepLabel(record); }
    const json& Groups() const { return groups_; }

private:
    void Open(const std::string& title, bool window) {
        groups_.push_back({{"title", title}, {"window", window}, {"events", json::array()}});
        inWindow_ = window;
    }

    json groups_ = json::array();
    std::string step_;
    // Counts within one edit: EditsData makes a new timeline for each, so the titles start again
    // at "pricing window 1".
    int windows_ = 0;
    bool inWindow_ = false;
};

json ErrorOf(const json& outcome) {
    json error = {{"class", outcome.value("class", "")}, {"message", outcome.value("message", "")}};
    if (outcome.contains("unit")) error["unit"] = outcome["unit"], error["line"] = outcome["line"];
    return error;
}

// Every edit of the scenario: its outcome, its state before and after, and
// its events numbered through the run from 1 (as the files' saves name them).
json EditsData(const TScenario& scenario, const TRunReport& report) {
    // Each edit gets its entry up front, so those the run did not reach still show, as "not run".
    json edits = json::array();
    for (std::size_t i = 0; i < scenario.edits.size(); ++i)
        edits.push_back({{"number", i + 1}, {"name", scenario.edits[i].name}, {"result", "not run"}});
    std::optional<std::size_t> current;
    TTimeline timeline;
    int number = 0;
    // Hands the timeline to the edit at hand. It must run before the next edit resets the
    // timeline, and once more after the loop for the last edit. Events told after an outcome still
    // go to their edit this way.
    auto finish = [&] {
        if (current && *current < edits.size()) edits[*current]["groups"] = timeline.Groups();
    };
    for (const json& r : report.records) {
        const std::string kind = r[record::kKind];
        if (kind == record::kEdit) {
            finish();
            current = r["index"].get<std::size_t>();
            timeline = TTimeline();
            if (*current < edits.size()) edits[*current]["before"] = r["before"];
        } else if (kind == record::kEvent && current) {
            // The number runs on while the timeline starts anew: after a first edit with 3 events,
            // the next edit begins at 4.
            timeline.Event(r, ++number);
        } else if (kind == record::kStep && current) {
            timeline.Step(r);
        } else if (kind == record::kOutcome && current && *current < edits.size()) {
            json& e = edits[*current];
            e["result"] = r["result"];
            e["text"] = OutcomeText(r);
            e["after"] = r["state"];
            if (r["result"] == "error") e["error"] = ErrorOf(r);
            const bool left = *current < report.leftBehind.size() && !report.leftBehind[*current].empty();
            e["leftBehind"] = left ? json(report.leftBehind[*current]) : json::array();
            // An abort can pass as an "ok" does; an error passes only when the scenario expects
            // it, and anything left behind fails the edit in either case.
            e["passed"] = !left && (r["result"] != "error" || OutcomeExpected(scenario, *current));
        }
    }
    finish();
    // Only an edit still "not run" becomes the crashed one; if the crash came after its outcome,
    // that outcome stays.
    if (report.crashed && current && *current < edits.size() && edits[*current]["result"] == "not run") {
        edits[*current]["result"] = "crashed";
        edits[*current]["text"] = "CRASH: " + CrashText(report);
        edits[*current]["passed"] = OutcomeExpected(scenario, *current);
    }
    return edits;
}

// -- The files

json TablesOf(const IPtr<IDQEModel>& model) {
    json tables = json::array();
    for (const dqe::TShownTable& t : dqe::ShownTables(model))
        tables.push_back({{"title", t.title}, {"fields", t.fields}, {"numeric", t.numeric}, {"rows", t.rows}});
    return tables;
}

// `after` is tested first, so two files that do not read give the first note. Without `before`
// there is nothing to compare, and the tables are shown whole; a save after a delete ends up here
// too.
json DiffOf(const IPtr<IDQEModel>& before, const IPtr<IDQEModel>& after) {
    if (!after) return {{"note", "not a model file that reads"}};
    if (!before) return {{"note", "a new file"}, {"tables", TablesOf(after)}};
    return {{"diff", dqe::DiffJson(dqe::DiffModels(before, after))}};
}

// One file of the run: its saves, each diffed against the file before it,
// and the file as each edit that saved it left it.
class TFileHistory {
public:
    TFileHistory(const std::string& file, IPtr<IDQEModel> original) : file_(file), last_(std::move(original)) {}

    // Each save becomes the base for the next one's diff. The edit's copy has to be taken before
    // `saved` is moved away; a later save in the same edit replaces it, so after_ holds the edit's
    // last model that reads.
    void Save(int event, std::size_t edit, IPtr<IDQEModel> saved) {
        json entry = DiffOf(last_, saved);
        entry["event"] = event;
        entry["edit"] = edit + 1;
        saves_.push_back(std::move(entry));
        if (saved) after_[edit] = saved;
        last_ = std::move(saved);
    }
    // Shows what the file held last, then clears last_ so that a later save under this name counts
    // as a new file.
    void Delete(int event, std::size_t edit) {
        json entry = {{"event", event}, {"edit", edit + 1}, {"note", "deleted"}};
        if (last_) entry["tables"] = TablesOf(last_);
        saves_.push_back(std::move(entry));
        last_ = nullptr;
    }
    bool Empty() const { return saves_.empty(); }

    json Data(const std::string& status) const {
        json after = json::array();
        for (const auto& [edit, model] : after_) after.push_back({{"edit", edit + 1}, {"tables", TablesOf(model)}});
        return {{"file", file_}, {"status", status}, {"saves", saves_}, {"after", after}};
    }

private:
    std::string file_;
    IPtr<IDQEModel> last_;
    json saves_ = json::array();
    std::map<std::size_t, IPtr<IDQEModel>> after_;
};

// Every file written or deleted: with snapshots a diff per save, else one of
// the whole run, as the summary has it.
json FilesData(const TRunReport& report, const std::string& snapshots) {
    const TFileChanges changes = FileChangesOf(report);
    std::map<std::string, TFileHistory> histories;
    // Makes a history at a file's first use, with the workspace's copy as the base of its first
    // diff. The reference stays valid while other files are added, as a std::map does not move its
    // entries.
    auto history = [&](const std::string& file) -> TFileHistory& {
        auto it = histories.find(file);
        if (it == histories.end())
            it = histories.emplace(file, TFileHistory(file, LoadModelIfReadable(PathIn(report.workspace, file)))).first;
        return it->second;
    };
    std::size_t edit = 0;
    int number = 0;
    bool inEdit = false;
    for (const json& r : report.records) {
        if (r[record::kKind] == record::kEdit) edit = r["index"].get<std::size_t>(), inEdit = true;
        if (r[record::kKind] != record::kEvent || !inEdit) continue;
        // Counts each event from the first edit on, not just saves, to match EditsData: a save
        // that is the third event gets number 3.
        ++number;
        const std::string file = r["subject"];
        if (r["type"] == "FileSaved" && r.contains("snapshot") && !snapshots.empty())
            history(file).Save(number, edit,
                               LoadModelIfReadable(PathIn(snapshots, std::to_string(r["snapshot"].get<int>()))));
        else if (r["type"] == "FileDeleted")
            history(file).Delete(number, edit);
    }
    json files = json::array();
    // Called only for files that differ between workspace and run folder at the end, so one that
    // was saved and then put back as it was is not listed.
    auto add = [&](const std::string& file, const char* status) {
        TFileHistory& h = history(file);
        // With no save taken from a snapshot, the final file is compared with the workspace's in
        // one step. Event 0 means no single event, as real numbers start at 1.
        if (h.Empty() && std::string(status) == "written")
            h.Save(0, edit, LoadModelIfReadable(PathIn(report.folder, file)));
        files.push_back(h.Data(status));
    };
    for (const std::string& f : changes.written) add(f, "written");
    for (const std::string& f : changes.deleted) add(f, "deleted");
    return files;
}

json ExpectationsData(const std::vector<TCheck>& checks) {
    json out = json::array();
    for (const TCheck& c : checks) out.push_back({{"what", c.what}, {"held", c.held}, {"found", c.found}});
    return out;
}

json EditSeconds(const TRunReport& report) {
    json seconds = json::array();
    for (const json& o : report.Of(record::kOutcome)) seconds.push_back(o.value("seconds", 0.0));
    return seconds;
}

// Null when there is no end record, as after a crash, which keeps "not known" apart from 0. With
// 40 objects at the start and 43 at the end it gives 3.
json LiveObjectsLeft(const TRunReport& report) {
    const std::vector<json> ends = report.Of(record::kEnd);
    if (ends.empty()) return nullptr;
    return ends.back()["liveAtEnd"].get<int>() - ends.back()["liveAtStart"].get<int>();
}

// The run's timeline and outcome, as the page of a run and each point of a sweep show it.
json RunData(const TScenario& scenario, const TRunReport& report) {
    return {{"edits", EditsData(scenario, report)},
            {"liveObjectsLeft", LiveObjectsLeft(report)},
            {"crash", report.crashed ? json(CrashText(report)) : json(nullptr)}};
}

// The JSON as text that can stand inside a script element: '<', '>' and '&'
// (which only occur inside JSON strings) written as escapes, so no text of
// the workspace can end the element or start markup.
std::string ScriptSafe(const json& data) {
    // Bytes that are not valid UTF-8 become the replacement character; the default handler would
    // throw, and there would be no page.
    const std::string text = data.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else if (c == '&') out += "\\u0026";
        else out += c;
    }
    return out;
}

}  // namespace

// The run folder must still be in place, even if it is not to be kept, since FilesData lists it
// and reads models from it.
json RunPageData(const TScenario& scenario, const TRunReport& report, const std::vector<TCheck>& checks, int exitCode,
                 const std::string& snapshots) {
    json run = RunData(scenario, report);
    run["files"] = FilesData(report, snapshots);
    run["expectations"] = ExpectationsData(checks);
    run["exitCode"] = exitCode;
    return {{"page", "run"},
            {"scenario", ScenarioData(scenario, report.workspace)},
            {"run", run},
            {"machine",
             {{"workspace", report.workspace},
              {"folder", report.folderKept ? json(report.folder) : json(nullptr)},
              {"seconds", EditSeconds(report)}}}};
}

json SweepPageData(const TScenario& scenario, const std::string& workspace, const std::vector<TPointResult>& results,
                   const std::vector<TRunReport>& runs, std::size_t total, bool failedOnly) {
    json checks = json::array();
    for (const TSweepCheck& c : SweepChecks()) checks.push_back({{"key", c.key}, {"heading", c.heading}});
    // Sorts indices instead of the results, because runs[i] belongs to results[i] and both must be
    // reached by the same index.
    std::vector<std::size_t> order(results.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A stable sort keeps the given order within the failed and within the passed: of points 1 to
    // 4 with problems at 2 and 4, the order becomes 2, 4, 1, 3.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return !results[a].problems.empty() && results[b].problems.empty();
    });
    json points = json::array(), folders = json::object();
    std::size_t failed = 0;
    for (std::size_t i : order) {
        const TPointResult& r = results[i];
        if (!r.problems.empty()) ++failed;
        if (failedOnly && r.problems.empty()) continue;
        points.push_back({{"number", r.number},
                          {"name", PointName(r.point)},
                          {"edit", r.point.edit + 1},
                          {"outcome", r.outcome},
                          {"problems", r.problems},
                          {"failed", r.failedChecks},
                          {"run", i < runs.size() ? RunData(scenario, runs[i]) : json(nullptr)}});
        if (!r.problems.empty()) folders[std::to_string(r.number)] = r.folder;
    }
    return {{"page", "sweep"},
            {"scenario", ScenarioData(scenario, workspace)},
            {"checks", checks},
            {"points", points},
            {"total", total},
            {"swept", results.size()},
            {"failedCount", failed},
            {"failedOnly", failedOnly},
            {"machine", {{"workspace", workspace}, {"keptFolders", folders}}}};
}

// The data stands before the page's script so that it is in the document when the script runs.
// Style and script go in unescaped, so neither may contain its own closing tag, and the style must
// not contain kDataOpening, which ReadPageData searches for from the top.
void WriteReportPage(const std::string& file, const json& data) {
    std::ofstream page(OsPath(file), std::ios::binary);
    page << "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
         // Nothing is fetched when the page is viewed: no source but the page itself.
         << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:\">\n"
         << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         << "<title>vorn-host report</title>\n<style>\n"
         << kReportStyle << "</style>\n</head>\n<body>\n"
         << kDataOpening << ScriptSafe(data) << kDataClosing << "\n<script>\n"
         << kReportScript << "</script>\n</body>\n</html>\n";
    // Closing flushes what is still buffered, so a disk that is full shows in the stream's state
    // before the test below.
    page.close();
    if (!page) throw Exception(file + ": the report page cannot be written");
}

// The first closing mark after the opening is the real end, because ScriptSafe leaves no '<' in
// the data. Its escapes need no undoing here: the JSON parser reads them.
std::optional<json> ReadPageData(const std::string& html) {
    const std::size_t open = html.find(kDataOpening);
    if (open == std::string::npos) return std::nullopt;
    const std::size_t from = open + std::string(kDataOpening).size();
    const std::size_t close = html.find(kDataClosing, from);
    if (close == std::string::npos) return std::nullopt;
    json data = json::parse(html.substr(from, close - from), nullptr, false);
    if (data.is_discarded()) return std::nullopt;
    return data;
}

// Works on its own copy, so the caller's data stays whole. A missing "machine" is no error, but
// the data must be a JSON object, or erase throws.
json PortablePageData(json data) {
    data.erase("machine");
    return data;
}

}  // namespace vorn::vornhost
