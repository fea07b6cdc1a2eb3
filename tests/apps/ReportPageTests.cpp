// The report page's data: a diff per save in the order of the saves, the
// timeline grouped by pricing window with the settings each event changed,
// the sweep's failed points first with the checks they fail, and workspace
// text that cannot break out of the page's data. (The pages themselves are
// drawn and checked in a browser by tests/browser.)
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <fstream>
#include <sstream>
#include <string>

#include "ReferenceHostSupport.h"
#include "apps/vorn-host/ChildProcess.h"
#include "apps/vorn-host/FaultSweep.h"
#include "apps/vorn-host/HostState.h"
#include "apps/vorn-host/ReportPage.h"
#include "apps/vorn-host/Scenario.h"
#include "apps/vorn-host/Workspace.h"
#include "host/core/GBKText.h"

using namespace vorn;
using namespace vorn::vornhost;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The folder is converted to UTF-8 while the name is appended as it is, so the name must be UTF-8
// already.
std::string Example(const std::string& name) {
    return text::GbkToUtf8(text::IncludeTrailingPathDelimiter(VORN_EXAMPLES_DIR)) + name;
}

class ReportPageTest : public ::testing::Test {
protected:
    // Callers append file names to this directly, so they rely on the path ending in a separator.
    std::string Folder() const { return text::GbkToUtf8(dir.Path()); }
    // The page data of `vorn-host run EXAMPLE --report`.
    json RunPage(const std::string& example) const {
        const std::string page = Folder() + example + ".html";
        // What the child prints goes to output.txt, which is read only to explain an exit code
        // other than 0. The wait must come before the status is asked for and the page is read.
        TChildProcess child(text::GbkToUtf8(VORN_HOST_PROGRAM), {"run", Example(example), "--report", page},
                            Folder() + "output.txt");
        child.Wait();
        EXPECT_EQ(child.Status().code, 0) << ReadText(OsPath(Folder() + "output.txt"));
        const std::optional<json> data = ReadPageData(ReadText(OsPath(page)));
        EXPECT_TRUE(data) << page;
        // gtest's ASSERT macros cannot be used in a function that returns a value. A page without
        // data is therefore recorded as a failure and an empty object is returned.
        return data ? *data : json::object();
    }

    vorn::testing::ScratchFolder dir;
};

// The pointer leads into `run`, so the caller's JSON must outlive it. It is null when no file of
// that name is listed.
const json* FileOf(const json& run, const std::string& name) {
    for (const json& f : run["files"])
        if (f["file"] == name) return &f;
    return nullptr;
}

// Writes each changed field as "TABLE ID.FIELD: before -> after". The values are dumped as JSON,
// so a text keeps its quotes and cannot be taken for a number. A table without a "changed" list,
// such as one that only gained records, adds nothing.
std::vector<std::string> ChangedCells(const json& save) {
    std::vector<std::string> cells;
    for (const json& t : save["diff"]["tables"])
        for (const json& c : t.value("changed", json::array()))
            cells.push_back(t["table"].get<std::string>() + " " + std::to_string(c["ID"].get<int>()) + "." +
                            c["field"].get<std::string>() + ": " + c["before"].dump() + " -> " + c["after"].dump());
    return cells;
}

TEST_F(ReportPageTest, EachSaveIsDiffedAgainstTheFileBeforeIt) {
    const json data = RunPage("project-root");
    const json* bid = FileOf(data["run"], "project/城南小学.NKB4");
    ASSERT_TRUE(bid) << data["run"]["files"].dump(1);
    EXPECT_EQ((*bid)["status"], "written");
    // Two saves are needed before the list is indexed below.
    ASSERT_EQ((*bid)["saves"].size(), 2u);
    EXPECT_EQ(ChangedCells((*bid)["saves"][0]),
              std::vector<std::string>{"DB.BidInfo 1.Name: \"城南小学改扩建工程\" -> \"城南小学改扩建工程（一期）\""});
    // The second save shows the phone number alone. Had it been compared with the file from before
    // the edit, the changed name of the first save would be here again.
    EXPECT_EQ(ChangedCells((*bid)["saves"][1]),
              std::vector<std::string>{"DB.BidderInfo 1.Phone: \"027-8800100\" -> \"027-8800200\""});
    // The file as the edit left it holds the second change.
    ASSERT_EQ((*bid)["after"].size(), 1u);
    EXPECT_NE((*bid)["after"][0]["tables"].dump().find("027-8800200"), std::string::npos);

    // Each save names the event that saved the file, in the edit's timeline.
    std::map<int, json> events;
    // Gathers the first edit's events by their number "n" from whatever group they stand in, so
    // that a save's "event" can be looked up.
    for (const json& group : data["run"]["edits"][0]["groups"])
        for (const json& e : group["events"]) events[e["n"].get<int>()] = e;
    for (const json& save : (*bid)["saves"]) {
        // A number missing from the timeline yields a null from the map, and asking that for a
        // value throws, which fails the test.
        const json& e = events[save["event"].get<int>()];
        EXPECT_EQ(e.value("text", ""), "file saved: project/城南小学.NKB4");
    }
    // The portable form of the data keeps the run and drops "machine".
    EXPECT_TRUE(PortablePageData(data).contains("run"));
    EXPECT_FALSE(PortablePageData(data).contains("machine"));
}

TEST_F(ReportPageTest, TheTimelineGroupsThePricingWindowAndKeepsTheSettingsEachEventChanged) {
    const json data = RunPage("bidder");
    const json& edit = data["run"]["edits"][0];
    std::vector<std::string> titles;
    // `stepsInWindow` starts true and would stay so if no event had a step, so `stepSeen` has to
    // be checked along with it.
    bool tagSet = false, stepsInWindow = true, stepSeen = false;
    for (const json& group : edit["groups"]) {
        titles.push_back(group["title"]);
        for (const json& e : group["events"]) {
            // The type is tested first, so "changed" is read only from events that set the tag.
            // The default 0 stands for an event that changed other settings.
            tagSet = tagSet || (e["type"] == "TagSet" && e["changed"].value("tag", 0) == 100);
            if (e.contains("step")) stepSeen = true, stepsInWindow = stepsInWindow && group["window"] == true;
        }
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"host", "pricing window 1", "host"}));
    EXPECT_TRUE(tagSet);
    EXPECT_TRUE(stepSeen);
    EXPECT_TRUE(stepsInWindow);
    // The timeline has the tag at 100 for a while, yet it is 0 on both sides of the edit: this
    // shows that it was put back.
    EXPECT_EQ(edit["before"]["tag"], 0);
    EXPECT_EQ(edit["after"]["tag"], 0);
    // The tree marks the node each edit selects: by path in edit 1, by ID in edit 2.
    EXPECT_EQ(data["scenario"]["edits"][0]["node"], 2);
    EXPECT_EQ(data["scenario"]["edits"][1]["node"], 2);
}

TEST_F(ReportPageTest, WorkspaceTextCannotLeaveThePagesData) {
    // The text tries to close the script element, open another one, start an HTML comment, and
    // slip in U+2028, which counts as a line end in JavaScript. An HTML parser ends a script at
    // its closing tag even inside a quoted string, so JSON's own escaping is not enough.
    const std::string hostile = "</script><script>alert('x')</script> & <!-- \u2028";
    const json data = {{"page", "run"}, {"scenario", {{"description", hostile}}}};
    const std::string page = Folder() + "page.html";
    WriteReportPage(page, data);
    const std::string html = ReadText(OsPath(page));
    EXPECT_EQ(html.find("<script>alert"), std::string::npos);
    EXPECT_EQ(html.find("<!--"), std::string::npos);
    // Whatever is done to the text in the page must be undone by reading: the data come back
    // equal, the hostile text included.
    EXPECT_EQ(ReadPageData(html), data);
    EXPECT_EQ(ReadPageData("<p>no data</p>"), std::nullopt);

    EXPECT_THROW(WriteReportPage(Folder() + "missing/folder/page.html", data), Exception);
}

TEST_F(ReportPageTest, TheSweepsPageShowsFailedPointsFirstWithTheChecksTheyFail) {
    const TScenario scenario = ReadWorkspace(Example("memo"));
    // Builds the result of one point. The same kept folder is given to each, also to one without
    // problems, which matters for the last check below.
    auto point = [](std::size_t number, std::vector<std::string> problems, std::vector<std::string> failed) {
        return TPointResult{number, {"VORN.Global.DataManager", "SaveProject", int32_t(number), 0, {}},
                            "raised", std::move(problems), "kept", std::move(failed)};
    };
    const std::vector<TPointResult> results = {point(1, {}, {}), point(2, {"Tag is 100"}, {"tag"}),
                                               point(3, {"a.RQP4: lost"}, {"files"})};
    json all = SweepPageData(scenario, Example("memo"), results, {}, 5, false);
    std::vector<int> order;
    for (const json& p : all["points"]) order.push_back(p["number"]);
    // Points 2 and 3 fail and come first in the order of their numbers; point 1, which restored
    // the host, follows.
    EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(all["points"][0]["failed"], json::array({"tag"}));
    EXPECT_EQ(all["failedCount"], 2);
    // The total is the 5 passed in, not the 3 results given; the failures are counted from the
    // results.
    EXPECT_EQ(all["total"], 5);
    EXPECT_EQ(all["checks"].size(), SweepChecks().size());

    json failedOnly = SweepPageData(scenario, Example("memo"), results, {}, 5, true);
    EXPECT_EQ(failedOnly["points"].size(), 2u);
    // JSON object keys are texts, hence "2" and "3". Point 1 has a kept folder too, but a page of
    // failed points does not list it.
    EXPECT_EQ(failedOnly["machine"]["keptFolders"], (json{{"2", "kept"}, {"3", "kept"}}));
}

// Every problem the state judge can give belongs to a column of the matrix.
TEST(SweepChecks, EveryStateProblemHasItsCheck) {
    const json good = {{"title", "T"}, {"caption", "T"}, {"systemName", "VORN"}, {"tag", 0}, {"closeMenu", 0},
                       {"maximizeMenu", 0}, {"updateDepth", 0}, {"bidModelUpdateDepth", 0},
                       {"bidModelEventsDisabled", 0}, {"editorHeld", false}, {"pricingWindowOpen", false},
                       {"projectFile", "p"}};
    // Each change spoils one thing of the good state. For "title" both title and caption change,
    // since a caption that merely differs from its title is a problem of its own; the pair must
    // still give a single problem.
    const std::pair<json, const char*> kCases[] = {
        {{{"systemName", "RQP4"}}, "systemName"},     {{{"tag", 100}}, "tag"},
        {{{"closeMenu", 3}}, "menu"},                 {{{"updateDepth", 1}}, "brackets"},
        {{{"bidModelUpdateDepth", 1}}, "brackets"},   {{{"bidModelEventsDisabled", 1}}, "brackets"},
        {{{"editorHeld", true}}, "editors"},          {{{"pricingWindowOpen", true}}, "editors"},
        {{{"title", "U"}, {"caption", "U"}}, "title"}, {{{"caption", "U"}}, "caption"},
    };
    std::set<std::string> keys;
    for (const TSweepCheck& c : SweepChecks()) keys.insert(c.key);
    for (const auto& [change, check] : kCases) {
        json after = good;
        // The changed keys replace those of the copy and the rest stay good, so exactly one
        // problem may come out. Its check must be the expected one and also a key of the matrix,
        // or the problem would have no column.
        after.update(change);
        const std::vector<std::string> problems = EditStateProblems("VORN", good, after, nullptr);
        ASSERT_EQ(problems.size(), 1u) << change.dump();
        EXPECT_EQ(CheckOfProblem(problems[0]), check) << problems[0];
        EXPECT_TRUE(keys.count(check)) << check;
    }
    // This problem is not among the states above, so its wording is tried directly.
    EXPECT_EQ(CheckOfProblem("2 interfaced objects left alive"), "liveObjects");
}

}  // namespace
