// The report pages of vorn-host opened in headless Chromium: the page's
// script runs without an error, its self-check (the page picks every event
// and point and checks what it shows) passes, and the DOM holds every event of
// the page data, the lanes, the diff cells and the sweep's failed checks. A
// screenshot of each page is left in the build folder for a person to look at.
// Every case skips, saying why, where Chromium cannot start.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/vorn-host/ChildProcess.h"
#include "apps/vorn-host/ReportPage.h"
#include "apps/vorn-host/Workspace.h"

using namespace vorn::vornhost;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The program's exit code and output.
struct TRan {
    int code = -1;
    std::string output;
};

TRan RunProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& outputFile) {
    TChildProcess child(program, args, outputFile.string());
    child.Wait();
    return {child.Status().normal ? child.Status().code : -1, ReadText(outputFile)};
}

// Chromium: VORN_CHROMIUM when set, else the first of its names on PATH; empty when none.
std::string FindChromium() {
    if (const char* set = std::getenv("VORN_CHROMIUM"); set && *set) return set;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        for (const char* name : {"chromium", "chromium-browser"}) {
            std::error_code ec;
            const fs::path candidate = fs::path(dir) / name;
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        }
    return {};
}

class TBrowser {
public:
    explicit TBrowser(const fs::path& scratch) : scratch_(scratch), program_(FindChromium()) {}

    const std::string& Program() const { return program_; }

    // Chromium's output of the page: with `dumpDom` the DOM after the page's
    // script ran, else a screenshot into `screenshot`.
    TRan Open(const fs::path& page, const std::string& fragment, const fs::path& screenshot = {}) const {
        // A profile of its own for each start: nothing carried from one page to the next.
        const fs::path profile = scratch_ / ("profile-" + std::to_string(++starts_));
        std::vector<std::string> args = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                         "--disable-background-networking", "--disable-component-update",
                                         "--disable-sync", "--hide-scrollbars", "--user-data-dir=" + profile.string()};
        // Chromium's sandbox refuses to run as root; the product's users are not root.
        if (::geteuid() == 0) args.push_back("--no-sandbox");
        if (screenshot.empty()) args.push_back("--dump-dom");
        // The top of the page, small enough to check in (docs/report-page.png is the bidder's).
        else args.insert(args.end(), {"--window-size=1100,1000", "--force-device-scale-factor=0.8",
                                      "--screenshot=" + screenshot.string()});
        args.push_back("file://" + fs::absolute(page).string() + fragment);
        return RunProgram(program_, args, scratch_ / ("chromium-" + std::to_string(starts_) + ".txt"));
    }

private:
    fs::path scratch_;
    std::string program_;
    mutable int starts_ = 0;
};

std::string Unescaped(std::string text) {
    const std::pair<const char*, const char*> kEntities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : kEntities)
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::string(entity).size(), plain);
    return text;
}

// The self-check the page wrote into the DOM; null when there is none.
json SelfCheck(const std::string& dom) {
    const std::string open = "<pre id=\"vorn-selftest\">";
    const std::size_t from = dom.find(open);
    if (from == std::string::npos) return nullptr;
    const std::size_t to = dom.find("</pre>", from);
    return json::parse(Unescaped(dom.substr(from + open.size(), to - from - open.size())), nullptr, false);
}

// Every "ID.field: before → after" of the page data's diffs, as the page's cells show them.
std::vector<std::string> DiffCellsOf(const json& run) {
    std::vector<std::string> cells;
    auto text = [](const json& v) -> std::string {
        if (v.is_null()) return "";
        if (v.is_string()) return v.get<std::string>();
        if (v.is_object() && v.contains("formula")) return v["formula"].get<std::string>();
        if (v.is_object() && v.contains("records")) return "[" + v["records"].dump() + "]";
        return v.dump();
    };
    for (const json& file : run["files"])
        for (const json& save : file["saves"])
            if (save.contains("diff"))
                for (const json& table : save["diff"]["tables"])
                    for (const json& c : table.value("changed", json::array()))
                        cells.push_back(std::to_string(c["ID"].get<int>()) + "." + c["field"].get<std::string>() + ": " +
                                        text(c["before"]) + " → " + text(c["after"]));
    return cells;
}

std::size_t EventsOf(const json& run) {
    std::size_t n = 0;
    for (const json& edit : run["edits"])
        for (const json& group : edit.value("groups", json::array())) n += group["events"].size();
    return n;
}

class ReportPageInBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = fs::path(VORN_REPORT_PAGES_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
        browser_ = std::make_unique<TBrowser>(scratch_);
        if (browser_->Program().empty())
            GTEST_SKIP() << "Chromium cannot start: no chromium on PATH (set VORN_CHROMIUM, or install the Debian "
                            "package chromium: tools/install-deps.sh native as root)";
        std::ofstream(scratch_ / "blank.html") << "<!DOCTYPE html><p>blank</p>";
        const TRan probe = browser_->Open(scratch_ / "blank.html", "");
        if (probe.code != 0 || probe.output.find("<p>blank</p>") == std::string::npos)
            GTEST_SKIP() << "Chromium cannot start (" << browser_->Program() << ", exit " << probe.code
                         << "): " << probe.output.substr(0, 2000);
    }

    // vorn-host with the arguments; the page it wrote, read back.
    json WritePage(std::vector<std::string> args, const std::string& name, int expectedExit) {
        page_ = scratch_ / (name + ".html");
        args.insert(args.end(), {"--report", page_.string()});
        const TRan host = RunProgram(VORN_HOST_PROGRAM, args, scratch_ / "vorn-host.txt");
        EXPECT_EQ(host.code, expectedExit) << host.output;
        EXPECT_NE(host.output.find("report: " + page_.string()), std::string::npos) << host.output;
        const std::optional<json> data = ReadPageData(ReadText(page_));
        EXPECT_TRUE(data) << "no page data in " << page_;
        return data ? *data : json::object();
    }

    // Opens the page with its self-check and takes its screenshot; the DOM.
    std::string Check(const std::string& name) {
        const TRan dom = browser_->Open(page_, "#selftest");
        EXPECT_EQ(dom.code, 0) << dom.output.substr(0, 2000);
        check_ = SelfCheck(dom.output);
        EXPECT_TRUE(check_.is_object()) << "no self-check in the DOM:\n" << dom.output.substr(0, 4000);
        if (!check_.is_object()) check_ = json::object();
        EXPECT_EQ(check_.value("ok", false), true) << check_.dump(2);
        EXPECT_EQ(check_.value("errors", json::array()), json::array()) << "the page's script failed";

        const fs::path shot = fs::path(VORN_REPORT_PAGES_DIR) / ("report-" + name + ".png");
        fs::remove(shot);
        const TRan taken = browser_->Open(page_, "", shot);
        EXPECT_EQ(taken.code, 0) << taken.output.substr(0, 2000);
        EXPECT_EQ(ReadText(shot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << "no screenshot " << shot;
        return dom.output;
    }

    void ExpectRunDrawn(const json& run, const std::string& dom) {
        const std::size_t events = EventsOf(run);
        EXPECT_GT(events, 0u);
        EXPECT_EQ(check_.value("events", -1), int(events));
        EXPECT_EQ(check_.value("eventRows", -1), int(events));
        for (std::size_t n = 1; n <= events; ++n)
            EXPECT_NE(dom.find("data-event=\"" + std::to_string(n) + "\""), std::string::npos) << "event " << n;
        for (const char* lane : {"title", "&quot;SystemName&quot;", "Tag", "system menu", "update bracket",
                                 "events bracket", "pricing window open"})
            EXPECT_NE(dom.find(std::string("data-lane=\"") + lane + "\""), std::string::npos) << lane;
        const std::vector<std::string> cells = DiffCellsOf(run);
        for (const std::string& cell : cells)
            EXPECT_NE(check_["diffCells"].dump().find(json(cell).dump()), std::string::npos) << cell << "\n"
                                                                                              << check_.dump(2);
    }

    fs::path scratch_;
    fs::path page_;
    json check_;
    std::unique_ptr<TBrowser> browser_;
};

std::string Example(const std::string& name) { return std::string(VORN_EXAMPLES_DIR) + "/" + name; }

// The example's page, and a change of a cell its edits make that the page must show.
struct TExamplePage {
    const char* example;
    const char* cell;  // a diff cell "ID.field: before → after"; empty: the example saves no model change
};

class ExamplePage : public ReportPageInBrowser, public ::testing::WithParamInterface<TExamplePage> {};

TEST_P(ExamplePage, DrawsEveryEventLaneAndChangedCell) {
    const TExamplePage& p = GetParam();
    const json data = WritePage({"run", Example(p.example)}, p.example, 0);
    const std::string dom = Check(p.example);
    ExpectRunDrawn(data["run"], dom);
    if (*p.cell) {
        EXPECT_NE(check_["diffCells"].dump().find(json(p.cell).dump()), std::string::npos) << check_.dump(2);
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ExamplePage,
                         ::testing::Values(TExamplePage{"bidder", "2.NodeName: 教学楼 → 食堂1"},
                                           TExamplePage{"project-root", "1.Phone: 027-8800100 → 027-8800200"},
                                           TExamplePage{"new-project", "1.Bidder: 江城建设有限公司 → 江城建设集团"},
                                           TExamplePage{"memo", ""}),
                         [](const auto& test) {
                             std::string name = test.param.example;
                             std::erase(name, '-');
                             return name;
                         });

// A plug-in that leaves the Tag at every fault point: the matrix shows the
// points failed on "Tag", their timelines the Tag band that does not return,
// and the workspace's hostile names only as text.
TEST_F(ReportPageInBrowser, AFailingSweepShowsItsPointsAndTheTagLeftBehind) {
    const json data = WritePage({"sweep", VORN_SCRIPTED_WORKSPACE, "--plugin",
                                 std::string(VORN_PLUGIN_DIR) + "/ScriptedAction.careless.json"},
                                "sweep-careless", 1);
    const std::string dom = Check("sweep-careless");
    // Its service calls failed leave the Tag (and so may the registry's look-ups);
    // the bid explorer taken away stops it before it sets any.
    int failed = 0;
    for (const json& point : data["points"]) failed += point["problems"].empty() ? 0 : 1;
    ASSERT_GE(failed, 2);
    EXPECT_EQ(check_.value("points", -1), int(data["points"].size()));
    EXPECT_EQ(check_.value("failedRows", -1), failed);
    EXPECT_EQ(check_.value("badCells", -1), failed);  // the Tag of each
    EXPECT_EQ(check_["leftBands"], json::array({"Tag"}));
    std::size_t events = 0;
    for (const json& point : data["points"]) events += EventsOf(point["run"]);
    EXPECT_EQ(check_.value("events", -1), int(events));

    EXPECT_EQ(dom.find("<img"), std::string::npos) << "markup of the workspace reached the page";
    EXPECT_EQ(dom.find("<b>edit"), std::string::npos);
    EXPECT_NE(dom.find("&lt;/script&gt;&lt;script&gt;document.title='broken'&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(dom.find("<title>broken"), std::string::npos);
}

}  // namespace
