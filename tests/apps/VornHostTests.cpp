// The scenario host: scenario files refused with their place, runs of the
// plug-in in a child process (a crash reported, never suffered), and the
// fault sweep telling a plug-in that restores the host from one that does not.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <fstream>
#include <string>
#include <sstream>

#include "ReferenceHostSupport.h"
#include "apps/vorn-host/ChildProcess.h"
#include "apps/vorn-host/FaultSweep.h"
#include "apps/vorn-host/PointChain.h"
#include "apps/vorn-host/RunReport.h"
#include "apps/vorn-host/Scenario.h"
#include "apps/vorn-host/ScenarioRun.h"
#include "apps/vorn-host/TestSuite.h"
#include "apps/vorn-host/VornHost.h"
#include "apps/vorn-host/Workspace.h"
#include "host/core/FileUtils.h"
#include "host/core/GBKText.h"

using namespace vorn;
using namespace vorn::vornhost;
using nlohmann::json;

namespace {

namespace fs = std::filesystem;

// The result ends in a separator, so callers append a manifest's name directly.
std::string PluginDir() { return text::GbkToUtf8(text::IncludeTrailingPathDelimiter(VORN_PLUGIN_DIR)); }
std::string Example(const std::string& name) {
    return text::GbkToUtf8(text::IncludeTrailingPathDelimiter(VORN_EXAMPLES_DIR)) + name;
}

// A scenario every check passes; the cases below spoil one place of it.
json GoodScenario() {
    // One edit, one fault and one expectation are enough for the pointers with index 0 below to
    // lead somewhere. The range "1 to 1" in one of the messages comes from the single edit. Each
    // call parses the text anew, so a test may change what it gets.
    return json::parse(R"({
      "version": 1,
      "host": {"bidType": "Bidder", "bidProject": "bid.json", "projectPricingFile": "project.RQP4"},
      "edits": [{"node": {"id": 1}, "pricingWindows": [[{"do": "save"}, {"do": "close"}]]}],
      "faults": [{"service": "VORN.Global.DataManager", "operation": "SaveProject", "call": 2}],
      "expect": [{"file": "bid.json", "exists": true}]
    })");
}

TEST(ScenarioFile, GoodScenarioReads) {
    const TScenario s = ParseScenario(GoodScenario().dump(), "scenario.json");
    ASSERT_EQ(s.edits.size(), 1u);
    EXPECT_EQ(*s.edits[0].node.id, 1);
    // The outer list holds the pricing windows and the inner one the steps of a window, so [0][1]
    // is the second step of the first window.
    ASSERT_EQ(s.edits[0].pricingWindows.at(0).size(), 2u);
    EXPECT_EQ(s.edits[0].pricingWindows[0][1].kind, TStep::TKind::Close);
    EXPECT_EQ(s.faults.at(0).call, 2);
}

TEST(ScenarioFile, BadPlacesAreRefusedWithPointerAndWhatWasExpected) {
    struct TCase {
        const char* pointer;  // what to spoil
        json value;
        const char* message;  // after "scenario.json: "
    };
    // The message may point deeper than the place that was spoiled: replacing the whole of
    // "/expect/0" can give a complaint about "/expect/0/outcome". The file names of the save
    // dialogs are tried with both kinds of separator, as an absolute path and with a drive letter,
    // so the refusal does not depend on the system the test runs on.
    const TCase cases[] = {
        {"/version", 2, "/version: expected 1, found the number 2"},
        {"/host/bidType", "Builder", "/host/bidType: expected one of \"Owner\", \"Bidder\", \"OwnerEstimate\", \"VTS\", \"WKR\", found \"Builder\""},
        {"/host/bidProject", "../bid.json", "/host/bidProject: expected a path that stays inside the workspace, found \"../bid.json\""},
        {"/host/bidProject", "/etc/bid.json", "/host/bidProject: expected a path relative to the workspace, '/' separated, found \"/etc/bid.json\""},
        {"/host/colour", "red", "/host/colour: unknown key (expected one of \"bidType\", "},
        {"/edits", json::array(), "/edits: expected at least one edit"},
        {"/edits/0/node", {{"id", 1}, {"path", {"a"}}}, "/edits/0/node: expected either \"id\" or \"path\""},
        {"/edits/0/pricingWindows/0/0/do", "sav", "/edits/0/pricingWindows/0/0/do: expected one of \"change\", \"save\", \"reply\", \"query\", \"close\", found \"sav\""},
        {"/edits/0/pricingWindows/0/0", {{"do", "change"}, {"table", "Summary"}, {"record", {{"position", -1}}}, {"field", "A"}, {"value", 1}},
         "/edits/0/pricingWindows/0/0/record/position: expected an integer of at least 0, found the number -1"},
        {"/edits/0/pricingWindows/0/0", {{"do", "change"}, {"table", "Summary"}, {"record", {{"id", 1}}}, {"field", "A"}, {"value", {1}}},
         "/edits/0/pricingWindows/0/0/value: expected text, a number, true, false or null, found an array"},
        {"/edits/0/saveDialogs", {{{"file", "a"}, {"cancel", true}}}, "/edits/0/saveDialogs/0: expected either \"file\" or \"cancel\": true"},
        {"/faults/0/operation", "", "/faults/0: expected either \"absent\": true or an \"operation\" that fails"},
        {"/faults/0/call", "2", "/faults/0/call: expected an integer of at least 0, found \"2\""},
        {"/expect/0", {{"file", "bid.json"}, {"table", "T"}, {"field", "F"}, {"value", 1}}, "/expect/0: missing key \"record\""},
        {"/expect/0", {{"edit", 1}, {"outcome", "fine"}}, "/expect/0/outcome: expected one of \"ok\", \"error\", \"assertion\", \"abort\", \"crash\", found \"fine\""},
        {"/expect/0", {{"edit", 2}, {"outcome", "ok"}}, "/expect/0/edit: expected the number of an edit, 1 to 1, found the number 2"},
        {"/expect/0", {{"outcome", "ok"}}, "/expect/0: missing key \"edit\""},
        {"/expect/0", {{"edit", 1}, {"outcome", "ok"}, {"message", "x"}}, "/expect/0/message: unknown key"},
        {"/expect/0", {{"edit", 1}, {"after", {{"colour", 1}}}}, "/expect/0/after/colour: unknown state key (expected one of \"title\""},
        {"/expect/0", {{"edit", 1}, {"during", {{"editorHeld", true}}}}, "/expect/0/during/editorHeld: unknown state key"},
        {"/expect/0", {{"edit", 1}, {"after", json::object()}}, "/expect/0/after: expected an object of state values, found an object"},
        {"/expect/0", {{"event", "x"}, {"seen", "no"}}, "/expect/0/seen: expected true or false, found \"no\""},
        {"/expect/0", {{"file", "bid.json"}, {"written", 1}}, "/expect/0/written: expected true or false, found the number 1"},
        {"/edits/0/saveDialogs", {{{"file", "../../x.NKB4"}}}, "/edits/0/saveDialogs/0/file: expected a file name in the dialog's folder that stays inside it, found \"../../x.NKB4\""},
        {"/edits/0/saveDialogs", {{{"file", "a\\..\\..\\x.NKB4"}}}, "/edits/0/saveDialogs/0/file: expected a file name in the dialog's folder"},
        {"/edits/0/saveDialogs", {{{"file", "/tmp/x.NKB4"}}}, "/edits/0/saveDialogs/0/file: expected a file name in the dialog's folder"},
        {"/edits/0/saveDialogs", {{{"file", "C:x.NKB4"}}}, "/edits/0/saveDialogs/0/file: expected a file name in the dialog's folder"},
    };
    for (const TCase& c : cases) {
        // Each case starts from a fresh good scenario, so exactly one place is wrong.
        json doc = GoodScenario();
        // Indexing by a JSON pointer overwrites a value that is there and creates a key that is
        // not. That is how "/host/colour" and "/edits/0/saveDialogs" get into the document.
        doc[json::json_pointer(c.pointer)] = c.value;
        try {
            ParseScenario(doc.dump(), "scenario.json");
            ADD_FAILURE() << c.pointer << ": accepted";
        } catch (const EScenarioError& e) {
            // The whole message; an unknown key's list of the known ones follows it.
            const std::string want = std::string("scenario.json: ") + c.message;
            EXPECT_EQ(e.Message().substr(0, want.size()), want) << c.pointer;
        }
    }
}

TEST(ScenarioFile, BadTextGivesItsPlace) {
    struct TCase {
        std::string text;
        const char* message;  // the start of it
    };
    // A JSON value cannot hold a key twice, so the doubled keys have to be written as text. This
    // case cuts off the closing brace of the good scenario and appends a second "edits".
    const std::string good = GoodScenario().dump();
    // Columns are counted from 1 and in characters, not bytes. In the second case the opening
    // quote of the value is at column 18, the two Chinese characters are 19 and 20, and the bad
    // byte is 21; counted in bytes it would be 25.
    const TCase cases[] = {
        {"{\n  \"version\": 1,\n  \"host\": }", "scenario.json: not valid JSON at line 3, column 11: "},
        {"{\n  \"description\": \"校舍\xff\"}", "scenario.json: not UTF-8 at line 2, column 21 (a scenario is UTF-8 text)"},
        {"{\"description\": \"\xc0\xaf\"}", "scenario.json: not UTF-8 at line 1, column 18"},  // an overlong '/'
        {"{\"version\": 1, \"version\": 1}", "scenario.json: /version: the key is given twice in its object"},
        {good.substr(0, good.size() - 1) + ", \"edits\": []}", "scenario.json: /edits: the key is given twice"},
        {R"({"edits": [{"node": {"id": 1}}, {"node": {"id": 1, "id": 2}}]})", "scenario.json: /edits/1/node/id: the key is given twice"},
    };
    for (const TCase& c : cases) {
        try {
            ParseScenario(c.text, "scenario.json");
            ADD_FAILURE() << c.text << ": accepted";
        } catch (const EScenarioError& e) {
            EXPECT_EQ(e.Message().rfind(c.message, 0), 0u) << e.Message();
        }
    }
}

// The summary line of a --json run.
// The bytes of a folder's files, counted as the test reads them.
std::uintmax_t ListFolderBytes(const std::string& folder) {
    // Adds up the sizes by reading each listed file, which gives a count to hold against
    // FolderBytes that is made in another way.
    std::uintmax_t bytes = 0;
    for (const auto& [file, digest] : ListFolder(folder)) bytes += ReadText(OsPath(folder) / OsPath(file)).size();
    return bytes;
}

// Finds the line by its text, so lines that are not JSON are never parsed. Without a summary the
// result is null, and callers check for an object before they index it.
json SummaryOf(const std::string& output) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"kind\":\"summary\"") != std::string::npos) return json::parse(line);
    return nullptr;
}

// Points the system's temporary folder of the programs this test starts at a
// folder of its own for as long as it lives, so that the run folders that
// vorn-host keeps for failing runs go with the test's scratch folder.
class TChildTempFolder {
public:
    explicit TChildTempFolder(const std::string& utf8Folder) {
        // The folder must exist before a program is pointed at it: the standard library's
        // temp_directory_path() fails for a path that is no directory.
        fs::create_directories(OsPath(utf8Folder));
        for (const char* name : kNames) {
            const char* had = std::getenv(name);
            // The old value is copied into a string before the variable is set, because setting it
            // may invalidate the pointer from getenv. A variable that was not set is remembered as
            // such.
            saved_.emplace_back(name, had ? std::optional<std::string>(had) : std::nullopt);
            Set(name, utf8Folder);
        }
    }
    ~TChildTempFolder() {
        // A variable that was not set is put back as an empty text, and that removes it: Set does
        // so itself on POSIX, and _putenv_s does so on Windows.
        for (const auto& [name, value] : saved_) Set(name, value.value_or(""));
    }
    // A copy would restore the variables a second time, at the end of its own life.
    TChildTempFolder(const TChildTempFolder&) = delete;
    TChildTempFolder& operator=(const TChildTempFolder&) = delete;

private:
#if defined(_WIN32)
    // Windows looks at TMP before TEMP, so both are redirected.
    static constexpr const char* kNames[] = {"TMP", "TEMP"};
    static void Set(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }
#else
    static constexpr const char* kNames[] = {"TMPDIR"};
    static void Set(const char* name, const std::string& value) {
        if (value.empty()) unsetenv(name);
        else setenv(name, value.c_str(), 1);
    }
#endif
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

class WorkspaceTest : public vorn::testing::LiveObjectTest {
protected:
    std::string Folder() const { return text::GbkToUtf8(dir.Path()); }
    void Write(const std::string& relative, const std::string& text) const {
        const fs::path file = OsPath(Folder()) / OsPath(relative);
        fs::create_directories(file.parent_path());
        // Binary mode keeps the bytes as given; in text mode Windows would turn each line feed
        // into CR LF.
        std::ofstream(file, std::ios::binary) << text;
    }
    // Runs vorn-host with the arguments; gives its exit code and output.
    int Host(const std::vector<std::string>& args, std::string& output) const {
        // The output file lies beside the workspace and not in it, so a listing of the workspace
        // is the same before and after a run.
        const std::string file = Folder() + "host-output.txt";
        TChildProcess child(text::GbkToUtf8(VORN_HOST_PROGRAM), args, file);
        child.Wait();
        output = ReadText(OsPath(file));
        std::erase(output, '\r');  // a Windows program's text output ends its lines in CR LF
        // A child that did not end normally gives -1. No test expects that code, so a crash of
        // vorn-host itself cannot pass for one of its exit codes 0, 1 and 2.
        return child.Status().normal ? child.Status().code : -1;
    }
    // A workspace whose one edit runs the plug-in of `declaration`, with a
    // bid explorer; the result goes to "out".
    void ScriptedWorkspace() const {
        // The good scenario's fault and expectation are taken out, so a test starts from a run in
        // which nothing fails by design. The one node has the ID 1 that the edit asks for. A test
        // that has spoiled the scenario can call this again to get a good one back.
        json doc = GoodScenario();
        doc["faults"] = json::array();
        doc["expect"] = json::array();
        Write("ws/scenario.json", doc.dump());
        Write("ws/bid.json", R"({"version": 1, "databases": [{"name": "DB", "tables": [{"name": "BidNode",
          "fields": [{"name": "ID", "type": "integer"}, {"name": "PID", "type": "reference", "link": "BidNode"},
                     {"name": "NodeName", "type": "string"}, {"name": "NodeType", "type": "integer"}],
          "records": [{"ID": 1, "NodeName": "root", "NodeType": 0}]}]}]})");
        Write("ws/project.RQP4", R"({"version": 1, "databases": []})");
    }

    vorn::testing::ScratchFolder dir;
    // The order of these two members matters. This one's initializer calls Folder(), which needs
    // `dir` to be built already, and destruction runs the other way round, so the variables are
    // restored before the scratch folder goes.
    TChildTempFolder childTemp{Folder() + "tmp"};
};

TEST_F(WorkspaceTest, TheDocumentedExampleIsAWorkspace) {
    const TScenario s = ReadWorkspace(Example("project-root"));
    EXPECT_EQ(s.host.bidType, "Bidder");
    EXPECT_FALSE(s.edits.empty());
}

TEST(WorkspaceDocs, ShowTheExampleScenarioAsItIs) {
    // The path ends in a separator, so the first parent_path() only strips that and gives the
    // examples folder; its parent is the folder that also holds docs.
    const fs::path examples = OsPath(Example("")).parent_path();
    const std::string docs = ReadText(examples.parent_path() / "docs" / "workspace.md");
    const std::size_t shown = docs.find("This is `examples/project-root/scenario.json`");
    ASSERT_NE(shown, std::string::npos) << "docs/workspace.md no longer shows the example";
    // The 8 is the length of the opening fence with its line break. The block runs up to the
    // closing fence, so its last line break belongs to it and the file must end in one too.
    const std::size_t from = docs.find("```json\n", shown) + 8;
    const std::string block = docs.substr(from, docs.find("```\n", from) - from);
    std::string file = ReadText(examples / "project-root" / "scenario.json");
    std::erase(file, '\r');
    EXPECT_EQ(block, file);
}

TEST_F(WorkspaceTest, AFileTheScenarioNamesMustBeThere) {
    ScriptedWorkspace();
    fs::remove(OsPath(Folder() + "ws/bid.json"));
    try {
        ReadWorkspace(Folder() + "ws");
        ADD_FAILURE() << "accepted";
    } catch (const EScenarioError& e) {
        // The message gives the scenario's key as well as the missing file, so the user can see
        // which entry to correct.
        EXPECT_NE(e.Message().find("scenario.json: /host/bidProject: expected a file of the workspace, \"bid.json\" is not there"),
                  std::string::npos) << e.Message();
    }
}

TEST_F(WorkspaceTest, AScenarioTooLargeIsRefusedBeforeItIsRead) {
    ScriptedWorkspace();
    // One byte over the limit, and nothing but spaces. That is not valid JSON either, so a
    // complaint about the size shows that the size is checked before the text is parsed. One byte
    // does not show in the rounded figure, hence "16 MiB" on both sides of the message.
    Write("ws/scenario.json", std::string(kMaxScenarioBytes + 1, ' '));
    try {
        ReadWorkspace(Folder() + "ws");
        ADD_FAILURE() << "accepted";
    } catch (const EScenarioError& e) {
        EXPECT_NE(e.Message().find("scenario.json: 16 MiB; a scenario may hold at most 16 MiB"), std::string::npos)
            << e.Message();
    }
}

TEST_F(WorkspaceTest, WhatCannotRunNamesTheUsersFileAndLeavesNothing) {
    ScriptedWorkspace();
    json doc = GoodScenario();
    // The scenario is well formed and parses; that node 9 does not exist can be found only by
    // looking into the bid project, whose single node has ID 1.
    doc["edits"][0]["node"] = {{"id", 9}};
    Write("ws/scenario.json", doc.dump());
    std::string output;
    EXPECT_EQ(Host({"run", Folder() + "ws", "--out", Folder() + "out"}, output), 2);
    // The message must begin with the workspace as the user named it, not with the folder of a
    // copy.
    EXPECT_EQ(output.rfind("vorn-host: cannot run: " + Folder() + "ws", 0), 0u) << output;
    EXPECT_NE(output.find("scenario.json: /edits/0/node: the bid project has no node with ID 9"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(OsPath(Folder() + "out")));
}

TEST_F(WorkspaceTest, AnOutputFolderThatExistsIsRefusedAndLeftAlone) {
    ScriptedWorkspace();
    Write("out/mine.txt", "mine");
    fs::create_directories(OsPath(Folder() + "empty"));
    std::string output;
    // An empty folder is refused just as a filled one is, so the rule is that the folder must not
    // exist, not that it must hold nothing.
    for (const char* out : {"out", "empty"}) {
        EXPECT_EQ(Host({"run", Folder() + "ws", "--out", Folder() + out}, output), 2) << output;
        EXPECT_NE(output.find("the output folder must be new, and it exists"), std::string::npos) << output;
    }
    EXPECT_EQ(ListFolder(Folder() + "out").size(), 1u);
}

TEST_F(WorkspaceTest, APassingRunsFolderGoesAFailingOnesStays) {
    ScriptedWorkspace();
    std::string output;
    const std::string careful = PluginDir() + "ScriptedAction.careful.json";
    EXPECT_EQ(Host({"run", Folder() + "ws", "--plugin", careful}, output), 0) << output;
    EXPECT_NE(output.find("run folder: removed, the run passed (--keep keeps it)"), std::string::npos) << output;
    for (const char* mode : {"careful", "leaves-tag"}) {
        // Two ways to end up with a folder that stays: a run that passes and is told to keep it,
        // and a run that fails, which keeps it unasked. The first needs the flag, the second must
        // do without it.
        const bool kept = std::string(mode) == "careful";
        std::vector<std::string> args = {"run", Folder() + "ws", "--json", "--plugin", PluginDir() + "ScriptedAction." + mode + ".json"};
        if (kept) args.push_back("--keep");
        // The exit code differs between the two modes and is not the point here.
        Host(args, output);
        const json summary = SummaryOf(output);
        ASSERT_TRUE(summary.is_object() && summary["folder"].is_string()) << output;
        EXPECT_TRUE(fs::exists(OsPath(summary["folder"].get<std::string>()) / "bid.json")) << mode;
        fs::remove_all(OsPath(summary["folder"].get<std::string>()));
    }
}

// The JSON log gives each event of an edit the host settings it changed, and
// each edit's state before and after with every setting.
TEST_F(WorkspaceTest, TheJsonLogTellsWhatEachEventOfAnEditChanged) {
    ScriptedWorkspace();
    std::string output;
    // This plug-in sets the tag and puts it back as long as no call fails, so the run passes while
    // there are still changes to see in its log.
    EXPECT_EQ(Host({"run", Folder() + "ws", "--json", "--plugin", PluginDir() + "ScriptedAction.careless.json"}, output), 0)
        << output;
    std::vector<json> changes;
    json before, after;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // With exceptions turned off, a line that is not JSON gives a discarded value instead of
        // throwing. That is no object, so the next line skips it.
        const json record = json::parse(line, nullptr, false);
        if (!record.is_object()) continue;
        if (record.contains("changed")) changes.push_back({record["type"], record["changed"]});
        if (record.value("kind", "") == "edit") before = record["before"];
        if (record.value("kind", "") == "outcome") after = record["state"];
    }
    // Exactly two events carry "changed": setting the tag to 100 and setting it back to 0. An
    // event that changed no setting must not have the key.
    EXPECT_EQ(changes, (std::vector<json>{{"TagSet", {{"tag", 100}}}, {"TagSet", {{"tag", 0}}}})) << output;
    std::vector<std::string> keys;
    for (const auto& [key, value] : after.items()) keys.push_back(key);
    // nlohmann's objects go through their keys in alphabetical order, which is the order here. A
    // setting added to the state has to be added to this list.
    EXPECT_EQ(keys, (std::vector<std::string>{"bidModelEventsDisabled", "bidModelRecords", "bidModelUpdateDepth", "caption",
                                              "closeMenu", "editorHeld", "liveObjects", "maximizeMenu", "pricingWindowOpen",
                                              "projectFile", "saveHandler", "systemName", "tag", "title", "updateDepth"}));
    // This compares each setting listed above at once, the counts of live objects and bid records
    // among them.
    EXPECT_EQ(before, after) << output;
}

// A run that leaves out the settings each event changed (a sweep without a
// page) gives the same records otherwise.
TEST_F(WorkspaceTest, ARunWithoutSettingsPerEventGivesTheSameRecordsOtherwise) {
    ScriptedWorkspace();
    auto records = [&](bool settingsPerEvent) {
        std::error_code ec;
        // Each run gets its own copy of the workspace, because it works in the folder it is given
        // and the second must not start from what the first one left.
        const std::string copy = Folder() + (settingsPerEvent ? "with" : "without");
        fs::copy(OsPath(Folder() + "ws"), OsPath(copy), fs::copy_options::recursive, ec);
        const TScenario scenario = ReadWorkspace(copy);
        TRunOptions options{copy, PluginDir() + "ScriptedAction.careless.json", std::nullopt, "scenario.json", {}};
        options.settingsPerEvent = settingsPerEvent;
        std::vector<json> out;
        RunScenarioHere(scenario, options, [&out](const json& r) {
            json kept = r;
            kept.erase("seconds");  // how long the edit took
            out.push_back(std::move(kept));
        });
        return out;
    };
    std::vector<json> with = records(true);
    const std::vector<json> without = records(false);
    std::size_t changed = 0;
    // erase() gives the number of keys it removed, 0 or 1 for a record, so the sum is the number
    // of records that had the key. It is taken out of `with` only: a "changed" in the other list
    // would break the comparison below.
    for (json& r : with) changed += r.erase("changed");
    EXPECT_EQ(changed, 2u);  // the tag set and put back
    EXPECT_EQ(with, without);
}

// Links: one inside the workspace is copied as what it points to, one that
// leads out of it is refused.
TEST_F(WorkspaceTest, LinksInsideAreCopiedLinksOutAreRefused) {
    ScriptedWorkspace();
    Write("outside/secret.txt", "secret");
    Write("ws/data/cache.BDS", "cache");
    std::error_code ec;
    // The first link also tells whether the system lets this user make links at all, which Windows
    // often does not; the test is skipped then.
    fs::create_directory_symlink(OsPath(Folder() + "ws/data"), OsPath(Folder() + "ws/linked"), ec);
    if (ec) GTEST_SKIP() << "this system makes no links: " << ec.message();
    const std::string copy = CopyWorkspace(Folder() + "ws", Folder() + "copy");
    // The linked folder's file is found in the copy under the link's own name.
    EXPECT_EQ(ListFolder(copy).count("linked/cache.BDS"), 1u);

    struct TCase {
        const char* link;
        std::string target;
        bool folder;
        const char* message;
    };
    // The cases are a file outside, a folder outside, a folder that contains the link itself and
    // would be copied without end, and a target that does not exist.
    const TCase cases[] = {
        {"ws/out.txt", Folder() + "outside/secret.txt", false, "out.txt: a link that leads out of the workspace"},
        {"ws/data/out", Folder() + "outside", true, "data/out: a link that leads out of the workspace"},
        {"ws/data/loop", Folder() + "ws", true, "data/loop: a link to a folder that holds it"},
        {"ws/gone.txt", Folder() + "ws/nothing.txt", false, "gone.txt: a link to nothing"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.link);
        // Windows keeps links to folders apart from links to files, so the right call has to be
        // chosen; on POSIX both make the same kind of link.
        if (c.folder) fs::create_directory_symlink(OsPath(c.target), OsPath(Folder() + c.link));
        else fs::create_symlink(OsPath(c.target), OsPath(Folder() + c.link));
        std::string output;
        EXPECT_EQ(Host({"run", Folder() + "ws", "--out", Folder() + "out"}, output), 2);
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(OsPath(Folder() + "out")));
        // The link goes again, so the next case has a single bad one. "ws/linked" stays
        // throughout: it leads to a folder inside the workspace and is no error.
        fs::remove(OsPath(Folder() + c.link));
    }
}

TEST_F(WorkspaceTest, BadWorkspaceOrUnloadablePluginExitsTwoBeforeAnythingRuns) {
    ScriptedWorkspace();
    std::string output;
    Write("ws/scenario.json", R"({"version": 1, "host": {"bidType": "Bidder"}})");
    EXPECT_EQ(Host({"run", Folder() + "ws", "--out", Folder() + "out"}, output), 2);
    EXPECT_NE(output.find("scenario.json: /host: missing key \"bidProject\""), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(OsPath(Folder() + "out")));

    // Puts the good scenario back, so the plug-in is what is wrong in the second half.
    ScriptedWorkspace();
    // A manifest that can be read but names a library that does not exist, so the failure comes
    // from loading the library.
    Write("nolib.json", R"({"Plugin": "P", "Library": "NoSuchLibrary", "Extensions": [{"ID": "P"}]})");
    EXPECT_EQ(Host({"run", Folder() + "ws", "--plugin", Folder() + "nolib.json", "--out", Folder() + "out"}, output), 2);
    EXPECT_NE(output.find("The plug-in cannot be loaded"), std::string::npos) << output;
}

TEST_F(WorkspaceTest, AFailingEditExitsOneAndLeavesTheInputAlone) {
    ScriptedWorkspace();
    json doc = GoodScenario();
    // Taking the bid explorer's service away makes the edit fail without a crash.
    doc["faults"] = {{{"service", "VORN.Main.Navigator.BidExplorer.Actions"}, {"absent", true}}};
    doc["expect"] = json::array();
    Write("ws/scenario.json", doc.dump());
    // The listing holds a digest for each file, so comparing it later finds changed contents as
    // well as files that came or went.
    const TFolderListing before = ListFolder(Folder() + "ws");
    std::string output;
    EXPECT_EQ(Host({"run", Folder() + "ws", "--json", "--out", Folder() + "out"}, output), 1);
    const json summary = SummaryOf(output);
    ASSERT_TRUE(summary.is_object()) << output;
    EXPECT_EQ(summary["edits"][0]["result"], "error");
    EXPECT_EQ(summary["exitCode"], 1);
    // Even an edit that ended in an error must release its objects.
    EXPECT_EQ(summary["liveObjectsLeft"], 0);
    EXPECT_EQ(ListFolder(Folder() + "ws"), before);
    EXPECT_TRUE(fs::exists(OsPath(Folder() + "out/bid.json")));
}

TEST_F(WorkspaceTest, APluginCrashIsReportedWithItsEditAndTheLogSoFar) {
    ScriptedWorkspace();
    for (const char* mode : {"abort", "throw"}) {
        SCOPED_TRACE(mode);
        std::string output;
        // An output folder must be new, so each mode gets its own.
        const std::string out = Folder() + "out-" + mode;
        // The crash happens in a child of vorn-host, which therefore ends normally with 1, the
        // code of a failed run. Had the crash reached it, Host would give -1.
        EXPECT_EQ(Host({"run", Folder() + "ws", "--plugin", PluginDir() + "ScriptedAction." + mode + ".json", "--out", out},
                       output), 1);
        // This line is logged before the crash, so finding it shows that the log up to that moment
        // is not lost with the process.
        EXPECT_NE(output.find("instance created: Tests.ScriptedAction"), std::string::npos) << output;
        EXPECT_NE(output.find("=> CRASH: the plug-in's process"), std::string::npos) << output;
        EXPECT_NE(output.find(" in edit 1"), std::string::npos) << output;
        EXPECT_NE(output.find("edit 1: CRASHED"), std::string::npos) << output;
    }
}

TEST_F(WorkspaceTest, RunFailsAnEditThatDoesNotPutTheHostBack) {
    ScriptedWorkspace();
    struct TCase {
        const char* mode;
        bool strict;
        int exitCode;
        const char* shows;  // in the output
    };
    // "leaves-tag" fails in any case, while "hoards", which leaves one object alive, passes an
    // ordinary run and fails only under --strict.
    const TCase cases[] = {
        {"careful", false, 0, "  => ok\n"},
        {"leaves-tag", false, 1, "  => LEFT BEHIND: Tag is 100\n"},
        {"hoards", false, 0, "result: ok (exit 0)"},
        {"hoards", true, 1, "  => LEFT BEHIND: 1 interfaced objects more alive than before the edit\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.strict ? " --strict" : ""));
        std::vector<std::string> args = {"run", Folder() + "ws", "--plugin", PluginDir() + "ScriptedAction." + c.mode + ".json"};
        if (c.strict) args.push_back("--strict");
        std::string output;
        EXPECT_EQ(Host(args, output), c.exitCode) << output;
        EXPECT_NE(output.find(c.shows), std::string::npos) << output;
    }
}

TEST_F(WorkspaceTest, ExpectationsOfOutcomeStateFilesRecordsAndEventsHoldOrFail) {
    struct TCase {
        json expectation;
        bool held;
    };
    // Most kinds appear both held and not held, so a check that gave the same answer every time
    // would be found out. An event without "seen" is expected to occur, and one with an "edit"
    // must occur in that edit: the deletion that holds without one fails when it is asked of edit
    // 2. The tag is 100 during edit 2 and 0 after edit 1, so the moment counts too.
    const TCase cases[] = {
        {{{"edit", 1}, {"outcome", "ok"}}, true},
        {{{"edit", 2}, {"outcome", "error"}}, false},
        {{{"event", "file deleted: project/units/2.BDS"}}, true},
        {{{"event", "file deleted: project/units/2.BDS"}, {"edit", 2}}, false},
        {{{"event", "tag := 100"}, {"seen", false}}, false},
        {{{"event", "no line says this"}, {"seen", false}}, true},
        {{{"file", "project/units/2.BDS"}, {"deleted", true}}, true},
        {{{"file", "dbs/norm-db.json"}, {"deleted", false}}, true},
        {{{"file", "project/units/2.RQP4"}, {"written", true}}, true},
        {{{"file", "dbs/norm-db.json"}, {"written", true}}, false},
        {{{"file", "project/城南小学.NKB4"}, {"table", "BidNode"}, {"record", {{"id", 2}}}, {"exists", true}}, true},
        {{{"file", "project/城南小学.NKB4"}, {"table", "BidNode"}, {"record", {{"id", 999}}}, {"exists", false}}, true},
        {{{"file", "project/城南小学.NKB4"}, {"table", "BidNode"}, {"record", {{"id", 2}}}, {"exists", false}}, false},
        {{{"edit", 2}, {"during", {{"systemName", "RQP4"}, {"tag", 100}}}}, true},
        {{{"edit", 2}, {"during", {{"systemName", "VORN-X"}}}}, false},
        {{{"edit", 1}, {"after", {{"systemName", "VORN"}, {"tag", 0}, {"editorHeld", false}}}}, true},
        {{{"edit", 1}, {"after", {{"tag", 100}}}}, false},
    };
    json doc = json::parse(std::ifstream(OsPath(Example("bidder/scenario.json"))));
    doc["expect"] = json::array();
    for (const TCase& c : cases) doc["expect"].push_back(c.expectation);
    // The example is copied because its scenario is overwritten in the next line.
    fs::copy(OsPath(Example("bidder")), OsPath(Folder() + "ws"), fs::copy_options::recursive);
    Write("ws/scenario.json", doc.dump());
    std::string output;
    // Some of the expectations are meant to fail, so the run has to fail as a whole; which ones
    // did is compared below.
    EXPECT_EQ(Host({"run", Folder() + "ws", "--json"}, output), 1);
    const json summary = SummaryOf(output);
    ASSERT_TRUE(summary.is_object()) << output;
    // The results are matched with the cases by position, so their number must agree before the
    // loop indexes them.
    ASSERT_EQ(summary["expectations"].size(), std::size(cases)) << output;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(summary["expectations"][i]["held"], cases[i].held) << cases[i].expectation.dump() << ": "
                                                                     << summary["expectations"][i].dump();
}

TEST_F(WorkspaceTest, AnEditThatMustFailPassesExactlyWhenItFailsThatWay) {
    ScriptedWorkspace();
    json doc = GoodScenario();
    doc["faults"] = {{{"service", "VORN.Main.Navigator.BidExplorer.Actions"}, {"absent", true}}};
    struct TCase {
        json expectation;
        int exitCode;
    };
    const TCase cases[] = {
        {{{"event", "line 266"}}, 1},  // the error line is in the log, the error still fails the run
        {{{"edit", 1}, {"outcome", "assertion"}, {"unit", "VORN\\Plugins\\Actions\\BidNodeEditor\\BidNodeEditorImpl"}, {"line", 266}}, 0},
        {{{"edit", 1}, {"outcome", "error"}, {"message", "Assertion failure"}}, 0},
        {{{"edit", 1}, {"outcome", "assertion"}, {"line", 271}}, 1},
        {{{"edit", 1}, {"outcome", "ok"}}, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.expectation.dump());
        doc["expect"] = {c.expectation};
        Write("ws/scenario.json", doc.dump());
        std::string output;
        EXPECT_EQ(Host({"run", Folder() + "ws"}, output), c.exitCode) << output;
        // The expectation about an event is the one case where the expectation holds and the run
        // still fails. In the other cases the number held follows the exit code.
        EXPECT_NE(output.find("expectations: " + std::string(c.exitCode == 0 || c.expectation.contains("event") ? "1" : "0") + " of 1 held"),
                  std::string::npos) << output;
    }

    // The fault is taken out again, so the crash is the one failure left. It can be expected like
    // an error, and the run passes with it.
    doc["faults"] = json::array();
    doc["expect"] = {{{"edit", 1}, {"outcome", "crash"}}};
    Write("ws/scenario.json", doc.dump());
    std::string output;
    EXPECT_EQ(Host({"run", Folder() + "ws", "--plugin", PluginDir() + "ScriptedAction.abort.json"}, output), 0) << output;
}

TEST_F(WorkspaceTest, SweepTellsAPluginThatLeavesTheTagFromOneThatRestoresIt) {
    ScriptedWorkspace();
    std::string output;
    EXPECT_EQ(Host({"points", Folder() + "ws", "--plugin", PluginDir() + "ScriptedAction.careful.json"}, output), 0);
    // Three calls can fail and one service can be absent, which makes 4 points. The count stands
    // directly after the last of them, so a fifth line would break the match.
    EXPECT_NE(output.find("1  InstanceManager.FindFirstInstance #1  (edit 1)\n"
                          "2  VORN.Main.Navigator.BidExplorer.Actions.GetCurrentNode #1  (edit 1)\n"
                          "3  VORN.Main.Navigator.BidExplorer.Actions.Refresh #1  (edit 1)\n"
                          "4  VORN.Main.Navigator.BidExplorer.Actions (absent)  (edit 1)\n4 fault points\n"),
              std::string::npos) << output;

    EXPECT_EQ(Host({"sweep", Folder() + "ws", "--plugin", PluginDir() + "ScriptedAction.careful.json"}, output), 0);
    // "careful" puts the host back whichever of its calls fails.
    EXPECT_NE(output.find("4 fault points, 4 restored, 0 leaving state behind"), std::string::npos) << output;

    // A point keeps its number under a filter, and a failing one names its kept folder.
    EXPECT_EQ(Host({"sweep", Folder() + "ws", "--only-failed", "--filter", "Refresh", "--plugin",
                    PluginDir() + "ScriptedAction.careless.json"}, output), 1);
    EXPECT_NE(output.find("3     1     VORN.Main.Navigator.BidExplorer.Actions.Refresh #1"), std::string::npos) << output;
    EXPECT_EQ(output.find("GetCurrentNode #1"), std::string::npos) << output;
    EXPECT_NE(output.find("- Tag is 100"), std::string::npos) << output;
    EXPECT_NE(output.find("1 fault points of 4, 0 restored, 1 leaving state behind"), std::string::npos) << output;
    const std::size_t kept = output.find("kept: ");
    ASSERT_NE(kept, std::string::npos) << output;
    // The folder's name runs from behind "kept: ", six characters, to the end of the line.
    const std::string folder = output.substr(kept + 6, output.find('\n', kept) - kept - 6);
    EXPECT_TRUE(fs::exists(OsPath(folder) / "bid.json")) << folder;
    // Made in the scratch root (memory, where there is one), kept in the temporary folder.
    EXPECT_EQ(OsPath(folder).parent_path(), fs::temp_directory_path() / "vorn-host") << folder;
    // A memory file system without room for the runs is not used.
    EXPECT_EQ(OsPath(ScratchRoot(UINTMAX_MAX)), fs::temp_directory_path() / "vorn-host");
    EXPECT_EQ(FolderBytes(Folder() + "ws"), ListFolderBytes(Folder() + "ws"));
    fs::remove_all(OsPath(folder));

    // One point replayed alone, with its log.
    EXPECT_EQ(Host({"sweep", Folder() + "ws", "--point", "3", "--plugin", PluginDir() + "ScriptedAction.careless.json"},
                   output), 1);
    EXPECT_NE(output.find("  call VORN.Main.Navigator.BidExplorer.Actions.Refresh()"), std::string::npos) << output;
    EXPECT_NE(output.find("- Tag is 100"), std::string::npos) << output;
    // Of the 4 points a fifth is asked for. That is a wrong argument and gives 2, not the 1 of a
    // point that leaves something behind.
    EXPECT_EQ(Host({"sweep", Folder() + "ws", "--point", "5", "--plugin", PluginDir() + "ScriptedAction.careless.json"},
                   output), 2);
    EXPECT_NE(output.find("--point 5: the scenario has fault points 1 to 4"), std::string::npos) << output;
}

// A point whose run crashes, or runs too long, is told so; the calls that
// do not fail leave the host as it was.
TEST_F(WorkspaceTest, SweepTellsAPointWhoseRunCrashesOrHangs) {
    ScriptedWorkspace();
    std::string output;
    // The plug-in aborts as soon as a call fails. The three points with a failing call crash; the
    // one with the absent service has no failing call and restores the host, hence 1 restored and
    // 3 not.
    EXPECT_EQ(Host({"sweep", Folder() + "ws", "--jobs", "2", "--plugin",
                    PluginDir() + "ScriptedAction.aborts-on-fault.json"}, output), 1);
    for (const char* point : {"GetCurrentNode #1", "Refresh #1"}) {
        const std::size_t at = output.find(point);
        ASSERT_NE(at, std::string::npos) << output;
        const std::string line = output.substr(at, output.find('\n', at) - at);
        EXPECT_NE(line.find("crashed ("), std::string::npos) << line;
        EXPECT_NE(line.find("LEFT BEHIND"), std::string::npos) << line;
        // Both searches start at the point and must stop at the same place, so the run that did
        // not end is the first reason listed for it.
        EXPECT_EQ(output.find("- ", at), output.find("- the run did not end", at)) << output;
    }
    EXPECT_NE(output.find("Actions (absent)"), std::string::npos) << output;
    EXPECT_NE(output.find("4 fault points, 1 restored, 3 leaving state behind"), std::string::npos) << output;
    for (std::size_t at = output.find("kept: "); at != std::string::npos; at = output.find("kept: ", at + 1)) {
        const fs::path kept = OsPath(output.substr(at + 6, output.find('\n', at) - at - 6));
        // What the plug-in printed before it died is kept in the folder of its point. It is read
        // before the folder is removed.
        EXPECT_NE(ReadText(kept / kCrashOutputName).find("ScriptedAction: a call failed"), std::string::npos) << kept;
        fs::remove_all(kept);
    }

    // The filter leaves a single hanging point, so the test waits for one timeout of a second and
    // not for several.
    EXPECT_EQ(Host({"sweep", Folder() + "ws", "--timeout", "1", "--filter", "Refresh", "--plugin",
                    PluginDir() + "ScriptedAction.hangs-on-fault.json"}, output), 1);
    EXPECT_NE(output.find("crashed (killed (ran too long))"), std::string::npos) << output;
    EXPECT_NE(output.find("1 fault points of 4, 0 restored, 1 leaving state behind"), std::string::npos) << output;
    for (std::size_t at = output.find("kept: "); at != std::string::npos; at = output.find("kept: ", at + 1))
        fs::remove_all(OsPath(output.substr(at + 6, output.find('\n', at) - at - 6)));
}

#if !defined(_WIN32)
// A point run in a chain, forked at its call, leaves the records and the
// files a run of that point alone leaves; the points no chain can run (a
// call never made, a service taken away) are handed back, and nothing else
// stays behind.
TEST_F(WorkspaceTest, AChainedPointRunsAsThatPointAlone) {
    ScriptedWorkspace();
    const std::string ws = Folder() + "ws";
    const std::string root = Folder() + "runs";
    const std::string explorer = "VORN.Main.Navigator.BidExplorer.Actions";
    // The third point asks for a 99th call that is never made and the fourth takes the service
    // away. These are the two that cannot be run in a chain; the fifth comes after them to show
    // that later points are still run.
    const std::vector<TFaultPoint> points = {
        {"InstanceManager", "FindFirstInstance", 1, 0, {}},
        {explorer, "Refresh", 1, 0, {}},
        {explorer, "Refresh", 99, 0, {}},
        {explorer, kAbsent, 0, 0, {}},
        {explorer, "GetCurrentNode", 1, 0, {}},
    };
    // It leaves the pricing file half-written when a call fails.
    Write("ws/project.RQP4", R"({"version": 1, "comment": "the project's pricing file", "databases": []})");
    TRunOptions options{{}, PluginDir() + "ScriptedAction.half-writes.json", std::nullopt, "scenario.json", {}, false};
    std::map<std::size_t, TChainedRun> chained;
    const std::vector<std::size_t> unrun = RunChains(options, ws, points, 2, root, 60, [&](TChainedRun run) {
        // The index is read before the run is moved into the map.
        const std::size_t index = run.index;
        chained[index] = std::move(run);
    });
    // The points handed back are given as indexes into `points`, counted from 0.
    EXPECT_EQ(unrun, (std::vector<std::size_t>{2, 3}));
    ASSERT_EQ(chained.size(), 3u);
    auto withoutTimes = [](std::vector<json> records) {
        for (json& r : records) r.erase("seconds");  // how long an edit took
        return records;
    };
    for (std::size_t i : {0, 1, 4}) {
        const TRunReport& run = chained[i].report;
        EXPECT_FALSE(run.crashed) << run.crash;
        // The same point is run again by itself, in a fresh copy and with the same options but for
        // the folder and the fault, so a difference in records or files can only come from the
        // chain.
        options.folder = CopyWorkspace(ws, {}, root);
        options.fault = points[i];
        const TRunReport alone = RunInChild(options, 60);
        EXPECT_EQ(withoutTimes(run.records), withoutTimes(alone.records)) << PointName(points[i]);
        EXPECT_EQ(ListFolder(run.folder), ListFolder(alone.folder)) << PointName(points[i]);
        // The run must have changed something in the workspace. Otherwise the comparison above
        // could hold between two runs that did nothing.
        EXPECT_NE(ListFolder(run.folder), ListFolder(ws)) << PointName(points[i]);
        EXPECT_GT(chained[i].runTime.count(), 0);
        RemoveFolder(run.folder);
        RemoveFolder(alone.folder);
    }
    // Both folders of each point are removed in the loop, so anything still here would have been
    // left by the chains themselves.
    EXPECT_TRUE(fs::is_empty(OsPath(root)));
}
#endif

TEST_F(WorkspaceTest, SweepTellsAFileLeftHalfWritten) {
    ScriptedWorkspace();
    // A model file with more to cut in half than the empty one.
    Write("ws/project.RQP4", R"({"version": 1, "comment": "the project's pricing file", "databases": []})");
    std::string output;
    EXPECT_EQ(Host({"sweep", Folder() + "ws", "--jobs", "1", "--plugin", PluginDir() + "ScriptedAction.half-writes.json"},
                   output), 1);
    // Three points leave the same bytes: each is judged as the first. Without
    // the bid explorer the file is changed but whole: that point restores.
    for (const char* point : {"FindFirstInstance #1", "GetCurrentNode #1", "Refresh #1"}) {
        const std::size_t at = output.find(point);
        ASSERT_NE(at, std::string::npos) << output;
        // Equal positions mean that the half-written file is the first reason listed after the
        // point. It has to be found for the second and third point too, although their files hold
        // the same bytes as those of the first.
        EXPECT_EQ(output.find("- project.RQP4: half-written (no longer a readable model file)", at),
                  output.find("- ", at)) << point << "\n" << output;
    }
    EXPECT_NE(output.find("5 fault points, 2 restored, 3 leaving state behind"), std::string::npos) << output;
    for (std::size_t at = output.find("kept: "); at != std::string::npos; at = output.find("kept: ", at + 1))
        fs::remove_all(OsPath(output.substr(at + 6, output.find('\n', at) - at - 6)));
}

TEST_F(WorkspaceTest, ACrashInTheRecordingRunSaysWhereAndKeepsItsOutput) {
    ScriptedWorkspace();
    std::string output;
    // The recording run, made without a fault, finds the points. If it crashes there is nothing to
    // sweep, so the code is 2 and not the 1 of a point that failed.
    EXPECT_EQ(Host({"sweep", Folder() + "ws", "--plugin", PluginDir() + "ScriptedAction.abort.json"}, output), 2);
    EXPECT_NE(output.find("vorn-host: the recording run crashed: the plug-in's process "), std::string::npos) << output;
    EXPECT_NE(output.find(" in edit 1\n"), std::string::npos) << output;
    // Only the first line of what it printed; the whole of it in the kept folder.
    EXPECT_NE(output.find("  its output: ScriptedAction: ending the process (all of it in "), std::string::npos) << output;
    // These words belong to a later line of the plug-in's output: they must be missing here and
    // present in the kept file below.
    EXPECT_EQ(output.find("as its mode says"), std::string::npos) << output;
    const std::size_t kept = output.find("  kept: ");
    ASSERT_NE(kept, std::string::npos) << output;
    const fs::path folder = OsPath(output.substr(kept + 8, output.find('\n', kept) - kept - 8));
    const std::string all = ReadText(folder / kCrashOutputName);
    EXPECT_NE(all.find("as its mode says"), std::string::npos) << all;
    fs::remove_all(folder);
}

TEST_F(WorkspaceTest, TheSuiteRunsEveryWorkspaceBelowItsFoldersAndWritesAJUnitReport) {
    ScriptedWorkspace();
    // A recursive copy makes its target folder but not that folder's parents, so "suite/group" has
    // to exist first.
    fs::create_directories(OsPath(Folder() + "suite/group"));
    fs::copy(OsPath(Folder() + "ws"), OsPath(Folder() + "suite/good"), fs::copy_options::recursive);
    fs::copy(OsPath(Folder() + "ws"), OsPath(Folder() + "suite/group/fails"), fs::copy_options::recursive);
    fs::copy(OsPath(Folder() + "ws"), OsPath(Folder() + "suite/group/bad"), fs::copy_options::recursive);
    json doc = GoodScenario();
    doc["faults"] = json::array();
    // The first expectation fails, as no such file exists, and the second holds. That gives the "1
    // of 2 expectations failed" of the report.
    doc["expect"] = {{{"file", "nothing.txt"}, {"exists", true}}, {{"event", "tag := 100"}}};
    Write("suite/group/fails/scenario.json", doc.dump());
    // The doubled key makes the scenario unreadable, so this workspace is reported as an error and
    // not as a failed run.
    Write("suite/group/bad/scenario.json", R"({"version": 1, "version": 1})");
    const std::string plugin = PluginDir() + "ScriptedAction.careful.json";
    std::string output;
    EXPECT_EQ(Host({"test", Folder() + "suite", "--plugin", plugin, "--junit", Folder() + "report.xml"}, output), 1);
    EXPECT_NE(output.find("ERROR   suite/group/bad  vorn-host: bad workspace: "), std::string::npos) << output;
    EXPECT_NE(output.find("FAILED  suite/group/fails  expected nothing.txt exists (found: it is missing)\n        kept: "),
              std::string::npos) << output;
    EXPECT_NE(output.find("ok      suite/good  (1 edit, "), std::string::npos) << output;
    // The console counts the unreadable workspace among the failed ones, while the XML below keeps
    // one failure and one error apart.
    EXPECT_NE(output.find("1 passed, 2 failed\n"), std::string::npos) << output;
    const std::string kept = output.substr(output.find("kept: ") + 6, output.find('\n', output.find("kept: ")) - output.find("kept: ") - 6);
    fs::remove_all(OsPath(kept));

    const std::string xml = ReadText(OsPath(Folder() + "report.xml"));
    // The 4 tests are one for "bad", an edit and the expectations for "fails", and the edit of
    // "good", which has no expectations and so no test for them.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"vorn-host\" tests=\"4\" failures=\"1\" errors=\"1\"", 0), 0u) << xml;
    EXPECT_NE(xml.find("<testsuite name=\"suite/group/bad\" tests=\"1\" failures=\"0\" errors=\"1\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<error message=\"vorn-host: bad workspace: "), std::string::npos) << xml;
    EXPECT_NE(xml.find("<testcase classname=\"suite/group/fails\" name=\"expectations\" time=\"0.000\">\n"
                       "      <failure message=\"1 of 2 expectations failed\">nothing.txt exists (found: it is missing)\n</failure>"),
              std::string::npos) << xml;
    EXPECT_NE(xml.find("<testcase classname=\"suite/good\" name=\"edit 1\" time=\""), std::string::npos) << xml;

    EXPECT_EQ(Host({"test", Folder() + "suite", "--plugin", plugin, "--filter", "good"}, output), 0) << output;
    EXPECT_NE(output.find("1 passed, 0 failed\n"), std::string::npos) << output;
    // A filter that matches nothing gives 2, so a mistyped name cannot look like a suite that
    // passed.
    EXPECT_EQ(Host({"test", Folder() + "suite", "--filter", "nothing like it"}, output), 2) << output;
    EXPECT_NE(output.find("no workspace (a folder with scenario.json) whose name contains \"nothing like it\" found"),
              std::string::npos) << output;
}

TEST(SuiteReport, XmlTextIsEscapedAndKeepsOnlyWhatXmlCanHold) {
    // The quotes are escaped because the text may stand in an attribute. XML 1.0 has no way to
    // write the character 1, so it is dropped, while the tab is allowed and stays.
    EXPECT_EQ(XmlEscaped("a<b & \"c\" 'd'>\x01\t校舍"), "a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;\t校舍");
}

// A unit project whose pricing file was there before the edit: the
// synchronisation answers false, the node's cache goes and its data stay in
// the pricing file; no fault point may count that as a loss.
TEST_F(WorkspaceTest, SweepCountsNoLossWhenACacheGoesAndItsPricingFileStays) {
    std::string output;
    // The first run is made only for its pricing file, which is then put into the workspace so
    // that it is there before the edit under test.
    ASSERT_EQ(Host({"run", Example("bidder"), "--out", Folder() + "built"}, output), 0) << output;
    fs::copy(OsPath(Example("bidder")), OsPath(Folder() + "ws"), fs::copy_options::recursive);
    fs::copy_file(OsPath(Folder() + "built/project/units/2.RQP4"), OsPath(Folder() + "ws/project/units/2.RQP4"));
    json doc = json::parse(std::ifstream(OsPath(Example("bidder/scenario.json"))));
    // The second edit is copied out before the list is replaced by it alone. It is the first and
    // only edit of the new scenario.
    json edit = doc["edits"][1];
    edit["syncSubProject"] = false;
    doc["edits"] = {edit};
    doc["expect"] = {{{"file", "project/units/2.BDS"}, {"deleted", true}}};
    Write("ws/scenario.json", doc.dump());
    EXPECT_EQ(Host({"sweep", Folder() + "ws", "--only-failed"}, output), 0) << output;
    EXPECT_NE(output.find(" restored, 0 leaving state behind"), std::string::npos) << output;
    // Restored points are not listed under --only-failed, so the cache's name could appear only in
    // a complaint about it.
    EXPECT_EQ(output.find("2.BDS"), std::string::npos) << output;
}

// The edit's loads, saves and deletions are fault points too, counted as
// the host's file calls are, and each failed once leaves the host restored
// and every file whole: shown or raised where the plug-in reports it,
// swallowed where the builder's guarded build does.
TEST_F(WorkspaceTest, FileCallsAreFaultPointsAndEachLeavesTheHostRestored) {
    std::string output;
    // The filter is matched against the points' names, and "file." picks the host's file calls.
    ASSERT_EQ(Host({"points", Example("bidder"), "--filter", "file."}, output), 0) << output;
    for (const char* point : {"file.load #", "file.save #", "file.delete #", "project/units/2.RQP4",
                              "project/units/2.BDS"})
        EXPECT_NE(output.find(point), std::string::npos) << point << "\n" << output;
    // The setup's loads (the bid project, the databases) count, but are no edit's points.
    EXPECT_EQ(output.find("file.load #1 "), std::string::npos) << output;

    EXPECT_EQ(Host({"sweep", Example("bidder"), "--filter", "file."}, output), 0) << output;
    EXPECT_NE(output.find(" 0 leaving state behind"), std::string::npos) << output;
    // Each of the three outcomes must occur at least once, so the sweep is known to reach calls
    // whose failure is reported as well as calls whose failure is not.
    for (const char* outcome : {"raised", "shown", "swallowed"})
        EXPECT_NE(output.find(outcome), std::string::npos) << outcome << "\n" << output;
}

// Besides the services' calls and the files: the configuration's writes,
// the registry's look-ups, the save dialogs and each service taken away.
TEST_F(WorkspaceTest, EveryKindOfHostCallIsAFaultPoint) {
    std::string output;
    ASSERT_EQ(Host({"points", Example("new-project")}, output), 0) << output;
    for (const char* point : {"Configuration.SetValue #", "InstanceManager.CreateFirstInstance #",
                              "SaveDialog.Execute #1", "VORN.Global.DataManager (absent)",
                              "VORN.Global.DataManager.SaveProject #1"})
        EXPECT_NE(output.find(point), std::string::npos) << point << "\n" << output;
    // The filter leaves a single point, and with one job at a time the timing line has fixed
    // wording to look for. The measured numbers differ from run to run, so only the words around
    // them are compared.
    EXPECT_EQ(Host({"sweep", Example("new-project"), "--filter", "SaveDialog", "--jobs", "1", "--timing"}, output), 0)
        << output;
    EXPECT_NE(output.find("SaveDialog.Execute #1  shown    restored"), std::string::npos) << output;
    EXPECT_NE(output.find("timing: 1 fault points in "), std::string::npos) << output;
    EXPECT_NE(output.find(" ms a point with 1 job at once; the sweep itself "), std::string::npos) << output;
    EXPECT_NE(output.find(" ms a point (reading and judging the runs, copying the workspace for points run alone); a child ran "),
              std::string::npos) << output;
    EXPECT_NE(output.find(" ms on average"), std::string::npos) << output;
#if !defined(_WIN32)
    // The children's processor time; Windows counts it in clock ticks, which
    // a child of one point may not fill.
    EXPECT_NE(output.find(" ms of processor time)\n"), std::string::npos) << output;
#endif
}

}  // namespace
