// dqe check: the counts of a good file, the first problem of a bad one,
// formula cycles and required values that loading lets through.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DQEToolFixtures.h"
#include "apps/dqe/DQETool.h"

using namespace vorn;
using namespace vorn::testing;

namespace {

class DQECheckTest : public DQEToolTest {};

TEST_F(DQECheckTest, CheckReportsCountsOrTheFirstProblem) {
    std::ostringstream out, err;
    const std::string good = Utf8Of(FixturePath("bid-project.json"));
    EXPECT_EQ(dqe::RunDqeTool({"check", good}, out, err), 0);
    EXPECT_EQ(out.str(), good + ": ok (1 database, 4 tables, 10 records)\n");

    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(Os("坏.json")) << Strings(R"({"ID": 1, "Nmae": "x"})");
    std::ostringstream badOut, badErr;
    EXPECT_EQ(dqe::RunDqeTool({"check", Utf8Of(Os("坏.json"))}, badOut, badErr), 1);
    EXPECT_EQ(badOut.str(), "");  // problems go to standard error
    // The expected text starts at the file's own name, so the folder printed before it is not
    // compared.
    EXPECT_NE(badErr.str().find("坏.json\": database \"DB\", table \"T\", records[0]: unknown field "
                                "\"Nmae\"\n"),
              std::string::npos)
        << badErr.str();
}

// Loading accepts formulas that need their own value (showing them gives
// "#error"); check finds them and names the fields.
TEST_F(DQECheckTest, CheckFindsFormulasThatDependOnThemselves) {
    // Builds the JSON of one calculated field: calc("A", "B + N") gives a field "A" whose formula
    // is "B + N". Nothing is escaped, so a quote or backslash in either argument would break the
    // document.
    auto calc = [](const char* name, const char* formula) {
        return std::string(R"({"name": ")") + name + R"(", "type": "calculated", "formula": ")" +
               formula + "\"}";
    };
    // Stops inside the open "records" array: each case adds its records and then closes both the
    // array and the table with "]}". An "Amount" formula names other records by their "Code", so
    // "B + 1" needs the amount of the record coded "B".
    const std::string costCodes = R"({"name": "CostCode", "fields": [{"name": "Code", "type": "string"},
        {"name": "Amount", "type": "expression", "variables": {"table": "CostCode"}}], "records": [)";
    struct CycleCase {
        const char* label;
        std::string file;
        std::string problem;  // empty: the file is good
    };
    // In the first ring A needs B, B needs C and C needs A, while N is a plain value; the message
    // repeats the starting field to show where the ring closes. The self-use case writes "a" for
    // field "A", so names have to match whatever their case. That case and the detail one hold no
    // records, so their rings must be found from the field declarations alone. The last two cases
    // must pass: a chain that ends at the constant "2", and "1 / B" with B at 0, which fails to
    // compute but needs no value of its own.
    const std::vector<CycleCase> cases = {
        {"three calculated fields in a ring",
         Doc(R"({"name": "T", "fields": [{"name": "N", "type": "float"}, )" + calc("A", "B + N") + ", " +
             calc("B", "C * 2") + ", " + calc("C", "A - 1") + R"(], "records": [{"N": 1}]})"),
         R"(database "DB", table "T": the calculated fields "A" -> "B" -> "C" -> "A" depend on their own values)"},
        {"a calculated field using itself",
         Doc(R"({"name": "T", "fields": [)" + calc("A", "a + 1") + "]}"),
         R"(table "T": the calculated fields "A" -> "A" depend)"},
        {"calculated fields of a detail table",
         Doc(R"({"name": "T", "fields": [{"name": "D", "type": "detail", "fields": [)" + calc("X", "Y") +
             ", " + calc("Y", "X") + "]}]}"),
         R"(table "T", field "D": the calculated fields "X" -> "Y" -> "X")"},
        {"expression fields over their own table",
         Doc(costCodes + R"({"ID": 1, "Code": "A", "Amount": "B + 1"}, {"ID": 2, "Code": "B", "Amount": "A * 2"}]})"),
         R"(table "CostCode", records[0] (ID 1), field "Amount": the formula of field "Amount" in table "CostCode" depends on its own value)"},
        {"own-table variables without a ring",
         Doc(costCodes + R"({"ID": 1, "Code": "A", "Amount": "B + 1"}, {"ID": 2, "Code": "B", "Amount": "2"}]})"), ""},
        {"a division by zero is the data's",
         Doc(costCodes + R"({"ID": 1, "Code": "A", "Amount": "1 / B"}, {"ID": 2, "Code": "B", "Amount": "0"}]})"), ""},
    };
    for (const CycleCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case overwrites the same file; the temporary stream closes it before the check
        // runs.
        std::ofstream(Os("cycle.json"), std::ios::trunc) << c.file;
        std::ostringstream out, err;
        const std::string file = Utf8Of(Os("cycle.json"));
        const int code = dqe::RunDqeTool({"check", file}, out, err);
        if (c.problem.empty()) {
            EXPECT_EQ(code, 0) << err.str();
            EXPECT_EQ(err.str(), "");
            continue;
        }
        EXPECT_EQ(code, 1);
        EXPECT_EQ(out.str(), "");
        // rfind with position 0 can match only at the very start, so this holds the message to its
        // prefix, while the problem below may stand anywhere after it.
        EXPECT_EQ(err.str().rfind("Model file \"" + file + "\": ", 0), 0u) << err.str();
        EXPECT_NE(err.str().find(c.problem), std::string::npos) << err.str();
    }
}

// "required" is a declaration the engine does not enforce; dqe check holds
// each record to it, detail and property records included.
TEST_F(DQECheckTest, CheckRefusesARecordWithoutARequiredValue) {
    // Ends right after "records": so that each case supplies the whole array and the table's
    // closing brace. "C" is required too, yet no record stores it: its value comes from "ID * 2",
    // and the first case passes without it.
    const std::string table =
        R"({"name": "T", "fields": [{"name": "ID", "type": "integer"},
            {"name": "S", "type": "string", "required": true},
            {"name": "C", "type": "calculated", "formula": "ID * 2", "required": true},
            {"name": "D", "type": "detail", "fields": [{"name": "ID", "type": "integer"},
              {"name": "F", "type": "float", "required": true}]}], "records": )";
    // A property table takes a single object under "record" instead of an array, so its message
    // says "record" with no index.
    const std::string prop =
        R"({"name": "P", "propTable": true, "fields": [{"name": "ID", "type": "integer"},
            {"name": "V", "type": "integer", "required": true}], "record": )";
    // The bad cases cover both ways a value can be missing: "S" is written as null, while "F" and
    // "V" are left out, and all are reported as required. In the table case the record with ID 1
    // has no "D" at all and is still passed over, so a required field inside a detail binds only
    // the detail records that exist. The detail case names both levels, records[0] of the table
    // and records[1] of "D".
    const struct {
        const char* label;
        std::string text;
        const char* problem;  // empty: the file is good
    } cases[] = {
        {"every value there", Doc(table + R"([{"ID": 1, "S": "a", "D": [{"ID": 5, "F": 1.5}]}]})"),
         ""},
        {"a table record", Doc(table + R"([{"ID": 1, "S": "a"}, {"ID": 2, "S": null}]})"),
         R"(database "DB", table "T", records[1] (ID 2), field "S": required, but null)"},
        {"a detail record",
         Doc(table + R"([{"ID": 1, "S": "a", "D": [{"ID": 5, "F": 1.5}, {"ID": 6}]}]})"),
         R"(table "T", records[0] (ID 1), detail "D", records[1] (ID 6), field "F": required)"},
        {"the property record", Doc(prop + R"({"ID": 1}})"),
         R"(database "DB", table "P", record, field "V": required, but null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::ofstream(Os("m.json"), std::ios::trunc) << c.text;
        std::ostringstream out, err;
        const int code = dqe::RunDqeTool({"check", Utf8Of(Os("m.json"))}, out, err);
        // The problem is a plain C string here, so an empty one is told by its first character.
        if (*c.problem == '\0') {
            EXPECT_EQ(code, 0) << out.str();
            EXPECT_NE(out.str().find(": ok ("), std::string::npos) << out.str();
        } else {
            // A refused file gives exit code 1 and leaves standard output empty, so no "ok" line
            // can appear beside a problem.
            EXPECT_EQ(code, 1);
            EXPECT_EQ(out.str(), "");
            EXPECT_NE(err.str().find(c.problem), std::string::npos) << err.str();
        }
    }
}

}  // namespace
