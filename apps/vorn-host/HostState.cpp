#include "HostState.h"
#include "RunRecords.h"

namespace vorn::vornhost {

using nlohmann::json;

namespace {

// The title and the caption after the edit. Against a baseline: as the run
// without the fault left them, or as they were before the edit (a restoring
// step that had nothing to undo); when the fault changed which project file
// the data manager knows, the caption only has to show the title.
void JudgeTitle(const json& before, const json& after, const json* baseline, std::vector<std::string>& problems) {
    const bool captionShowsTitle = after["caption"].is_null() || after["caption"] == after["title"];
    if (baseline && after["projectFile"] == (*baseline)["projectFile"]) {
        if (after["title"] != (*baseline)["title"] && after["title"] != before["title"])
            problems.push_back("title " + after["title"].dump() + ", not " + (*baseline)["title"].dump());
        if (after["caption"] != (*baseline)["caption"] && after["caption"] != before["caption"])
            problems.push_back("main-form caption " + after["caption"].dump() + ", not " + (*baseline)["caption"].dump());
        return;
    }
    if (!captionShowsTitle)
        problems.push_back("main-form caption " + after["caption"].dump() + " differs from the title " +
                           after["title"].dump());
    // A host that showed a project title before the edit shows it again after
    // it, unless the edit saved the project under another name.
    if (!baseline && before["title"] != "" && after["projectFile"] == before["projectFile"] &&
        after["title"] != before["title"])
        problems.push_back("title " + after["title"].dump() + ", not " + before["title"].dump() + " as before the edit");
}

// The edit's records: from its "edit" record up to its "outcome".
std::vector<json> EditRecords(const TRunReport& report, std::size_t edit) {
    std::vector<json> out;
    bool inside = false;
    for (const json& r : report.records) {
        if (r[record::kKind] == record::kEdit) inside = r["index"] == edit;
        if (inside) out.push_back(r);
        if (r[record::kKind] == record::kOutcome && r["edit"] == edit) break;
    }
    return out;
}

void JudgeStrictly(const TRunReport& report, std::size_t edit, std::vector<std::string>& problems) {
    json before, after;
    for (const json& r : EditRecords(report, edit)) {
        if (r[record::kKind] == record::kEdit) before = r["before"];
        if (r[record::kKind] == record::kOutcome) after = r["state"];
        if (r[record::kKind] == record::kEvent && r["type"] == "ErrorShown") problems.push_back("a window showed the error " + r["subject"].dump());
    }
    if (!before.contains("liveObjects") || !after.contains("liveObjects")) return;
    // Records the edit added to the bid model are its data, not objects left behind.
    const int grown = after["liveObjects"].get<int>() - before["liveObjects"].get<int>() -
                      (after.value("bidModelRecords", 0) - before.value("bidModelRecords", 0));
    if (grown != 0)
        problems.push_back(std::to_string(grown) + " interfaced objects more alive than before the edit");
}

}  // namespace

std::vector<std::string> EditStateProblems(const std::string& systemName, const json& before, const json& after,
                                           const json* baseline) {
    std::vector<std::string> problems;
    auto problem = [&](const std::string& what) { problems.push_back(what); };
    if (after["systemName"] != systemName)
        problem("\"SystemName\" is " + after["systemName"].dump() + ", not " + json(systemName).dump());
    if (after["tag"] != 0) problem("Tag is " + after["tag"].dump());
    if (after["closeMenu"] != 0 || after["maximizeMenu"] != 0) problem("the system menu is not reverted");
    if (after["updateDepth"] != 0) problem("update bracket open (depth " + after["updateDepth"].dump() + ")");
    if (after.value("bidModelUpdateDepth", 0) != 0)
        problem("the bid model's update bracket is open (depth " + after["bidModelUpdateDepth"].dump() + ")");
    if (after.value("bidModelEventsDisabled", 0) != 0)
        problem("the bid model's events are disabled (depth " + after["bidModelEventsDisabled"].dump() + ")");
    if (after["editorHeld"] == true) problem("the editor is still held");
    if (after["pricingWindowOpen"] == true) problem("the pricing window is open");
    JudgeTitle(before, after, baseline, problems);
    return problems;
}

std::string CheckOfProblem(const std::string& problem) {
    // The opening words of each text EditStateProblems, JudgeStrictly and
    // LiveObjectProblem give, by the check it fails.
    static const std::pair<const char*, const char*> kOpenings[] = {
        {"\"SystemName\" is", "systemName"},
        {"Tag is", "tag"},
        {"the system menu", "menu"},
        {"update bracket", "brackets"},
        {"the bid model's", "brackets"},
        {"the editor", "editors"},
        {"the pricing window", "editors"},
        {"title ", "title"},
        {"main-form caption", "caption"},
    };
    for (const auto& [opening, check] : kOpenings)
        if (problem.rfind(opening, 0) == 0) return check;
    if (problem.find("interfaced objects") != std::string::npos) return "liveObjects";
    return {};
}

std::string LiveObjectProblem(const TRunReport& report) {
    for (const json& end : report.Of(record::kEnd))
        if (end["liveAtEnd"] != end["liveAtStart"])
            return std::to_string(end["liveAtEnd"].get<int>() - end["liveAtStart"].get<int>()) +
                   " interfaced objects left alive";
    return {};
}

std::vector<std::vector<std::string>> JudgeEdits(const TScenario& scenario, const TRunReport& report, bool strict,
                                                 const std::vector<json>& baselines) {
    const std::vector<json> starts = report.Of(record::kEdit);
    const std::vector<json> outcomes = report.Of(record::kOutcome);
    std::vector<std::vector<std::string>> out(outcomes.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const json& before = i < starts.size() ? starts[i]["before"] : outcomes[i]["state"];
        const json* baseline = i < baselines.size() ? &baselines[i] : nullptr;
        out[i] = EditStateProblems(scenario.host.systemName, before, outcomes[i]["state"], baseline);
        if (strict) JudgeStrictly(report, i, out[i]);
    }
    const std::string live = LiveObjectProblem(report);
    if (!live.empty() && !out.empty()) out.back().push_back(live);
    return out;
}

}  // namespace vorn::vornhost
