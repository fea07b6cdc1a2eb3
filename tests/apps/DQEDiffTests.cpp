// What dqe diff reports between two models: records by ID, fields by name,
// detail and property tables, tables on one side only; text and JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "ReferenceHostSupport.h"
#include "TestSupport.h"
#include "apps/dqe/DQEDiff.h"
#include "apps/dqe/DQETool.h"
#include "platform/engine/DQEModelFile.h"

using namespace vorn;
using vorn::testing::LiveObjectTest;

namespace {

// BidNode with a record to keep, change and remove; a summary with a formula
// and a detail table; a property table; a table only here.
const char* const kBefore = R"({"version": 1, "databases": [{"name": "DB", "tables": [
  {"name": "BidNode", "fields": [
    {"name": "ID", "type": "integer"}, {"name": "NodeName", "type": "string"},
    {"name": "Amount", "type": "float"}, {"name": "Trade", "type": "string"}],
   "records": [
    {"ID": 1, "NodeName": "城南小学", "Amount": 1.5},
    {"ID": 2, "NodeName": "教学楼", "Amount": 830000},
    {"ID": 3, "NodeName": "编制说明"}]},
  {"name": "CostCode", "fields": [{"name": "ID", "type": "integer"}, {"name": "Code", "type": "string"},
    {"name": "Amount", "type": "float"}], "records": [{"ID": 1, "Code": "RGF", "Amount": 10}]},
  {"name": "Summary", "fields": [
    {"name": "ID", "type": "integer"},
    {"name": "Amount", "type": "expression", "variables": {"table": "CostCode"}},
    {"name": "Fees", "type": "detail", "fields": [{"name": "ID", "type": "integer"}, {"name": "Rate", "type": "float"}]}],
   "records": [{"ID": 1, "Amount": "RGF * 2", "Fees": [{"ID": 1, "Rate": 0.035}]}]},
  {"name": "Option", "propTable": true, "fields": [{"name": "ID", "type": "integer"},
    {"name": "Locked", "type": "boolean"}], "record": {"ID": 1, "Locked": false}},
  {"name": "Old", "fields": [{"name": "ID", "type": "integer"}], "records": [{"ID": 1}]}
]}]})";

// Compared with kBefore, BidNode loses record 3 and the field Trade, gains record 4 and the field
// Memo, and has two fields changed in record 2. Summary differs in its formula and in a rate of
// its detail table, Option in its flag. Old is gone and New has come without records. Record 1 of
// BidNode and the whole of CostCode are equal on purpose: they must not show up in a report.
const char* const kAfter = R"({"version": 1, "databases": [{"name": "DB", "tables": [
  {"name": "BidNode", "fields": [
    {"name": "ID", "type": "integer"}, {"name": "NodeName", "type": "string"},
    {"name": "Amount", "type": "float"}, {"name": "Memo", "type": "string"}],
   "records": [
    {"ID": 1, "NodeName": "城南小学", "Amount": 1.5},
    {"ID": 2, "NodeName": "教学楼1", "Amount": 830000.25},
    {"ID": 4, "NodeName": "综合楼", "Memo": "新"}]},
  {"name": "CostCode", "fields": [{"name": "ID", "type": "integer"}, {"name": "Code", "type": "string"},
    {"name": "Amount", "type": "float"}], "records": [{"ID": 1, "Code": "RGF", "Amount": 10}]},
  {"name": "Summary", "fields": [
    {"name": "ID", "type": "integer"},
    {"name": "Amount", "type": "expression", "variables": {"table": "CostCode"}},
    {"name": "Fees", "type": "detail", "fields": [{"name": "ID", "type": "integer"}, {"name": "Rate", "type": "float"}]}],
   "records": [{"ID": 1, "Amount": "RGF * 3", "Fees": [{"ID": 1, "Rate": 0.04}]}]},
  {"name": "Option", "propTable": true, "fields": [{"name": "ID", "type": "integer"},
    {"name": "Locked", "type": "boolean"}], "record": {"ID": 1, "Locked": true}},
  {"name": "New", "fields": [{"name": "ID", "type": "integer"}], "records": []}
]}]})";

class DQEDiffTest : public LiveObjectTest {};

// Each call parses the text again, so a test that gives kBefore for both sides compares two
// separate parses by their content. The second argument is the name the parser gets for the text.
IPtr<IDQEModel> Load(const char* text) { return dqe::ModelFromJsonText(text, "test"); }

TEST_F(DQEDiffTest, ReportsEveryKindOfDifferenceTableByTable) {
    const dqe::TModelDiff diff = dqe::DiffModels(Load(kBefore), Load(kAfter));
    // The whole text is compared, so the order counts as well: tables of the first model in its
    // order, then those found only in the second; within a table the added records, the removed
    // ones, the changed fields. "2 changed" counts fields, not records, since both belong to ID 2.
    // The detail table Fees gets a block of its own and is not counted in its owner's "1 changed".
    // Trade held no value in a record, so it appears only as a removed field.
    EXPECT_EQ(dqe::FormatDiff(diff),
              "DB.BidNode: 1 added, 1 removed, 2 changed, fields differ\n"
              "  fields added: Memo\n"
              "  fields removed: Trade\n"
              "  + ID 4: NodeName \"综合楼\", Memo \"新\"\n"
              "  - ID 3: NodeName \"编制说明\"\n"
              "  ~ ID 2, NodeName: \"教学楼\" -> \"教学楼1\"\n"
              "  ~ ID 2, Amount: 830000 -> 830000.25\n"
              "DB.Summary: 1 changed\n"
              "  ~ ID 1, Amount: \"RGF * 2\" -> \"RGF * 3\"\n"
              "DB.Summary, ID 1, Fees: 1 changed\n"
              "  ~ ID 1, Rate: 0.035 -> 0.04\n"
              "DB.Option: 1 changed\n"
              "  ~ ID 1, Locked: false -> true\n"
              "DB.Old: table removed (1 record)\n"
              "DB.New: table added (0 records)\n");
}

TEST_F(DQEDiffTest, SameModelsAndTableFilter) {
    EXPECT_TRUE(dqe::DiffModels(Load(kBefore), Load(kBefore)).Empty());
    EXPECT_EQ(dqe::FormatDiff({}), "no differences\n");
    // The filter "option" finds the table "Option", so case does not matter, and it is matched
    // without the database's name although the title carries it.
    const dqe::TModelDiff only = dqe::DiffModels(Load(kBefore), Load(kAfter), "option");
    // This has to stop the test on failure, as the next line indexes the first table.
    ASSERT_EQ(only.tables.size(), 1u);
    EXPECT_EQ(only.tables[0].title, "DB.Option");
}

TEST_F(DQEDiffTest, JsonKeepsValueKinds) {
    // The indexes below follow the order of the text report: 0 BidNode, 1 Summary, 2 the Fees of
    // Summary's record 1, 3 Option, 4 Old, 5 New. A new difference in the two models shifts the
    // ones after it.
    const auto json = nlohmann::json::parse(dqe::DiffToJson(dqe::DiffModels(Load(kBefore), Load(kAfter))));
    EXPECT_FALSE(json["same"]);
    const auto& node = json["tables"][0];
    EXPECT_EQ(node["table"], "DB.BidNode");
    EXPECT_EQ(node["added"][0]["ID"], 4);
    EXPECT_EQ(node["added"][0]["values"]["NodeName"], "综合楼");
    // Entry 0 is the NodeName of the same record 2; each changed field has its own entry.
    EXPECT_EQ(node["changed"][1]["field"], "Amount");
    // nlohmann compares integers and floating-point numbers by value, so 830000 would match too,
    // but the text "830000" would not.
    EXPECT_EQ(node["changed"][1]["before"], 830000.0);
    EXPECT_EQ(node["changed"][1]["after"], 830000.25);
    // A formula comes as an object with the key "formula", which keeps it apart from a plain text
    // of the same characters.
    EXPECT_EQ(json["tables"][1]["changed"][0]["before"]["formula"], "RGF * 2");
    EXPECT_EQ(json["tables"][3]["changed"][0]["after"], true);
    EXPECT_EQ(json["tables"][4]["status"], "removed");
}

TEST_F(DQEDiffTest, ProgramExitCodes) {
    vorn::testing::ScratchFolder dir;
    // The tool takes its arguments in UTF-8, so the scratch folder's paths are converted first.
    const std::string a = text::GbkToUtf8(dir.File("a.json")), b = text::GbkToUtf8(dir.File("b.json"));
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the tool opens it.
    std::ofstream(a) << kBefore;
    std::ofstream(b) << kAfter;
    std::ostringstream out, err;
    EXPECT_EQ(dqe::RunDqeTool({"diff", a, a}, out, err), 0);
    EXPECT_EQ(out.str(), "no differences\n");
    // Differences give 1, equal models 0. The streams are not cleared between the runs: `out`
    // still begins with the "no differences" of the first one, so from here on the texts are
    // searched and not compared whole.
    EXPECT_EQ(dqe::RunDqeTool({"diff", a, b, "BidNode", "--json"}, out, err), 1);
    EXPECT_NE(out.str().find("\"table\":\"DB.BidNode\""), std::string::npos);
    // A file that cannot be read gives 2, so a caller can tell it from the 1 of two models that
    // differ. The missing second file two lines below gives 2 as well.
    EXPECT_EQ(dqe::RunDqeTool({"diff", a, a + ".missing"}, out, err), 2);
    EXPECT_NE(err.str().find("a.json.missing"), std::string::npos) << err.str();
    EXPECT_EQ(dqe::RunDqeTool({"diff", a}, out, err), 2);
}

}  // namespace
