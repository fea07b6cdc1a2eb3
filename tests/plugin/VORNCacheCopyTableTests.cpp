// The table copy of the standard-interface cache synchronizer: clearing the
// destination, the field rules, references and total rows, deferred
// expressions, the gross-rate fix and refused records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SynchronizerTestSupport.h"

namespace vorn::testing {
namespace {

using Access = TVORNSynchronizerTestAccess;

// Builds an expression field whose formulas may name the codes of the table given by variables;
// each code then counts as that row's value field. The default Amount suits CostCode, while
// Summary passes Fixed, so a code B on a row with Fixed 2.0 is worth 2 there.
dqe::FieldSchema Expr(const std::string& name, const std::string& variables, const std::string& value = "Amount") {
    dqe::FieldSchema f = Field(name, dtExpression);
    f.variables.table = variables;
    f.variables.valueField = value;
    return f;
}

// The tables of both sides. Unit project (first database "BusinessDB"):
//   Node      PID -> Node, Code, Name, Amount, Double = Amount*2 (calculated)
//   ReqNode   PID -> ReqNode (required), Code
//   Item      NodeID -> Node, Code, GrossRateTempletID, InnerGrossRateTempletID,
//             BaseAmount (expression over CostCode)
//   Summary   PID -> Summary, Code, Fixed, BaseAmount (expression over Summary's
//             own codes and Fixed), calculation definition "SummaryCalc"
//   CostCode  Code, Amount
//   Option    property table: Name, Region
// Cache (first database "BDS"): the same names with the cache's own fields.
class CopyTableTest : public LiveObjectTest {
protected:
    void SetUp() override {
        LiveObjectTest::SetUp();
        // BaseAmount takes its variables from Summary itself, so a formula can name a row that has
        // not been copied yet. Item's formulas depend on CostCode instead. The tests below expect
        // deferral for Summary and none for Item.
        dqe::TableSchema summary = Table("Summary", {RefField("PID", "Summary"), Field("Code"),
                                                     Field("Fixed", dtFloat), Expr("BaseAmount", "Summary", "Fixed")});
        summary.calcDefName = "SummaryCalc";
        dqe::FieldSchema twice = Field("Double", dtCalculated);
        // The unit project computes this field, whereas the cache declares Double as a plain
        // float, so a copied value would be told apart from a computed one.
        twice.formula = "Amount*2";
        unit = Model({Database(
            "BusinessDB",
            {Table("Node", {RefField("PID", "Node"), Field("Code"), Field("Name"), Field("Amount", dtFloat), twice}),
             Table("ReqNode", {RefField("PID", "ReqNode", /*required=*/true), Field("Code")}),
             Table("Item", {RefField("NodeID", "Node"), Field("Code"), Field("GrossRateTempletID", dtInteger),
                            Field("InnerGrossRateTempletID", dtInteger), Expr("BaseAmount", "CostCode")}),
             summary,
             Table("CostCode", {Field("Code"), Field("Amount", dtFloat)}),
             Table("Option", {Field("Name"), Field("Region")}, true)})});
        // RGF is worth 100 here and 3 in the cache. The same formula therefore has a different
        // value on each side, RGF*2 being 200 here and 6 there, which shows on which side an
        // expression was evaluated.
        AddRecord(UnitTable("CostCode"), {{"Code", "RGF"}, {"Amount", 100.0}});
        AddRecord(UnitTable("CostCode"), {{"Code", "CLF"}, {"Amount", 50.0}});

        // The cache differs from the unit project on purpose in several places: node, pid and code
        // are in lower case, Name is missing, Extra has no counterpart, and Item's NodeID and
        // Summary's PID are plain integers. Reference rules must therefore come from the
        // destination's schema. Summary's BaseAmount is no expression field here, so it can hold
        // text that is no valid formula.
        cache = Model({Database(
            "BDS",
            {Table("node", {RefField("pid", "node"), Field("code"), Field("Amount", dtFloat),
                            Field("Double", dtFloat), Field("Extra")}),
             Table("ReqNode", {RefField("PID", "ReqNode"), Field("Code")}),
             Table("Item", {Field("NodeID", dtInteger), Field("Code"), Field("GrossRateTempletID", dtInteger),
                            Field("InnerGrossRateTempletID", dtInteger), Expr("BaseAmount", "CostCode")}),
             Table("Summary", {Field("PID", dtInteger), Field("Code"), Field("Fixed", dtFloat), Field("BaseAmount")}),
             Table("CostCode", {Field("Code"), Field("Amount", dtFloat)}),
             Table("Settings", {Field("Name"), Field("Region")})})});
        AddRecord(CacheTable("CostCode"), {{"Code", "RGF"}, {"Amount", 3.0}});
    }
    // The models are members, so without these resets they would live until the fixture's
    // destructor, which runs after the base class's TearDown.
    void TearDown() override {
        unit.Reset();
        cache.Reset();
        LiveObjectTest::TearDown();
    }

    IPtr<IDQETable> UnitTable(const std::string& name) { return FirstDBTable(unit, name); }
    IPtr<IDQETable> CacheTable(const std::string& name) { return FirstDBTable(cache, name); }
    // Source and destination share one name here, so a test that copies between differently named
    // tables has to call Access::CopyTable itself. The flag and the list are passed on separately
    // because they decide different things: the flag governs clearing, the list governs what a
    // null reference becomes.
    void Copy(const std::string& name, bool addTotalRow, const std::vector<std::string>& totalRows = {}) {
        Access::CopyTable(CacheTable(name), UnitTable(name), addTotalRow, totalRows);
    }
    // Keeps the table's record order, so comparing the result checks the sequence of the rows as
    // well as which ones are there.
    static std::vector<int32_t> IDs(const IPtr<IDQETable>& t) {
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < t->RecordCount(); ++i) ids.push_back(t->Records(i)->ID());
        return ids;
    }

    IPtr<IDQEModel> unit;
    IPtr<IDQEModel> cache;
};

// Four combinations of flag and source content. An unmarked table is emptied only when there are
// rows to replace its content, while a marked one loses its child rows even if the source is
// empty.
TEST_F(CopyTableTest, ClearingTheDestination) {
    struct Case {
        const char* what;
        bool addTotalRow;
        bool sourceRows;
        std::vector<int32_t> expected;
    };
    // Template rows: 1 (top level) with child 2.
    const std::vector<Case> cases = {
        {"not marked, empty source: template kept", false, false, {1, 2}},
        {"not marked, source rows: exactly the copy", false, true, {10, 11}},
        {"marked, empty source: children go, top level stays", true, false, {1}},
        {"marked, source rows: top level kept, copy appended", true, true, {1, 10, 11}},
    };
    for (const Case& c : cases) {
        // All cases run on the same two models, so both tables must start empty. Rows left from
        // the case before would clash with IDs 1 and 2 or turn up in the expected list.
        UnitTable("Node")->Clear();
        CacheTable("Node")->Clear();
        AddRecord(UnitTable("Node"), {{"ID", 1}, {"Code", "total"}});
        // PID 1 makes this row a child, the kind a marked table drops; row 1 has a null PID and
        // counts as top level.
        AddRecord(UnitTable("Node"), {{"ID", 2}, {"PID", 1}, {"Code", "template child"}});
        if (c.sourceRows) {
            AddRecord(CacheTable("Node"), {{"ID", 10}, {"Code", "A"}});
            // Row 11 follows its parent 10, so its reference can be resolved when it is copied.
            AddRecord(CacheTable("Node"), {{"ID", 11}, {"PID", 10}, {"Code", "A.1"}});
        }
        Copy("Node", c.addTotalRow, c.addTotalRow ? std::vector<std::string>{"Node"} : std::vector<std::string>{});
        EXPECT_EQ(IDs(UnitTable("Node")), c.expected) << c.what;
    }
}

// One record covers four field rules. The result has ID 42 because the key is carried over, Double
// is 12.5*2 = 25 in spite of the cache's 999, and Extra is dropped without an error.
TEST_F(CopyTableTest, FieldsBySameNameKeyKeptCalculatedAndMissingFieldsLeftAlone) {
    AddRecord(CacheTable("Node"),
              {{"ID", 42}, {"code", "010101001001"}, {"Amount", 12.5}, {"Double", 999.0}, {"Extra", "ignored"}});
    Copy("Node", false);
    ASSERT_EQ(UnitTable("Node")->RecordCount(), 1);
    IPtr<IDQERecord> r = UnitTable("Node")->Records(0);
    EXPECT_EQ(r->ID(), 42);
    EXPECT_EQ(r->GetAsString("Code"), "010101001001");  // names without regard to case
    EXPECT_DOUBLE_EQ(r->GetAsFloat("Amount"), 12.5);
    EXPECT_DOUBLE_EQ(r->GetAsFloat("Double"), 25.0);  // computed, not copied
    EXPECT_TRUE(r->IsNull("Name"));                    // the cache has no such field
}

// Each case copies one row with ID 5 and looks at its PID afterwards. A null reference becomes 0
// if the referenced table is listed, otherwise it stays null. A reference that finds no row
// becomes null even in a listed table, or raises an assertion if the field is required.
TEST_F(CopyTableTest, References) {
    struct Case {
        const char* what;
        const char* table;
        bool addTotalRow;
        // Decides between 0 and null for a top-level row, whatever addTotalRow says: the nODE case
        // expects 0 with the flag off.
        std::vector<std::string> totalRows;
        bool parentInSource;  // the child's parent (ID 1) is copied first
        bool topLevel;        // the copied row has no parent at all
        int32_t expected;     // -1: null; -2: the dangling-reference assertion
    };
    const std::vector<Case> cases = {
        {"top-level row, marked table: 0", "Node", true, {"Node"}, false, true, 0},
        {"top-level row, unmarked table: null", "Node", false, {}, false, true, -1},
        {"top-level row, name in other case: 0", "Node", false, {"nODE"}, false, true, 0},
        {"top-level row, only other tables listed: null", "Node", false, {"Item", "Summary"}, false, true, -1},
        {"child of a copied parent: kept", "Node", false, {}, true, false, 1},
        {"child of a missing parent: null", "Node", false, {}, false, false, -1},
        {"child of a missing parent, marked: null, not 0", "Node", true, {"Node"}, false, false, -1},
        {"child of a missing required parent: assertion", "ReqNode", false, {}, false, false, -2},
        {"child of a copied required parent: kept", "ReqNode", false, {}, true, false, 1},
    };
    for (const Case& c : cases) {
        // The cases reuse IDs 1 and 5 in the same tables, so a parent left from an earlier case
        // would make a missing one look present.
        UnitTable(c.table)->Clear();
        CacheTable(c.table)->Clear();
        // Added before row 5 because the copy follows source order and a parent counts only once
        // it is in the destination.
        if (c.parentInSource) AddRecord(CacheTable(c.table), {{"ID", 1}, {"Code", "parent"}});
        IPtr<IDQERecord> row = AddRecord(CacheTable(c.table), {{"ID", 5}, {"Code", "row"}});
        // A top-level row keeps its PID null. The other cases point to ID 1, which exists only if
        // the parent was added above.
        if (!c.topLevel) row->SetAsInteger("PID", 1);
        // The copy is expected to stop here without adding row 5, so there is nothing to look up
        // afterwards.
        if (c.expected == -2) {
            ExpectSynchronizerAssertion([&] { Copy(c.table, c.addTotalRow, c.totalRows); },
                                        VORNSynchronizer::kLineOfDanglingRequiredReference);
            continue;
        }
        Copy(c.table, c.addTotalRow, c.totalRows);
        // Looked up by ID because the copied parent, where there is one, comes first in the table.
        IPtr<IDQERecord> copied = UnitTable(c.table)->FindRecordByID(5);
        ASSERT_TRUE(copied) << c.what;
        // Null and 0 are different results: 0 is what a null reference into a listed table turns
        // into, null is what remains otherwise.
        if (c.expected == -1)
            EXPECT_TRUE(copied->IsNull("PID")) << c.what;
        else
            EXPECT_EQ(copied->GetValue("PID"), TDQEVariant(c.expected)) << c.what;
    }
}

// References are checked against the rows already in the destination at that moment, and no later
// pass repairs them. Row 5 loses its parent 6, which comes later; row 6 finds 5; row 7 is not in
// the table yet when its own reference is checked.
TEST_F(CopyTableTest, AParentFurtherDownTheSourceIsDangling) {
    AddRecord(CacheTable("Node"), {{"ID", 5}, {"pid", 6}, {"code", "before its parent"}});
    AddRecord(CacheTable("Node"), {{"ID", 6}, {"pid", 5}, {"code", "after its parent"}});
    AddRecord(CacheTable("Node"), {{"ID", 7}, {"pid", 7}, {"code", "its own parent"}});
    Copy("Node", false);
    EXPECT_TRUE(UnitTable("Node")->FindRecordByID(5)->IsNull("PID"));
    EXPECT_EQ(UnitTable("Node")->FindRecordByID(6)->GetAsInteger("PID"), 5);
    EXPECT_TRUE(UnitTable("Node")->FindRecordByID(7)->IsNull("PID"));
}

// The copy is not rolled back: rows 1 and 2 stay, row 3 is not added and row 4 is not reached. Row
// 1 also shows that a null in a required reference passes; only an ID without a row, here 9,
// raises the assertion.
TEST_F(CopyTableTest, ADanglingRequiredReferenceStopsTheCopyBeforeItsRow) {
    AddRecord(CacheTable("ReqNode"), {{"ID", 1}, {"Code", "top"}});
    AddRecord(CacheTable("ReqNode"), {{"ID", 2}, {"PID", 1}, {"Code", "child"}});
    AddRecord(CacheTable("ReqNode"), {{"ID", 3}, {"PID", 9}, {"Code", "dangling"}});
    AddRecord(CacheTable("ReqNode"), {{"ID", 4}, {"PID", 1}, {"Code", "never reached"}});
    ExpectSynchronizerAssertion([&] { Copy("ReqNode", false); }, VORNSynchronizer::kLineOfDanglingRequiredReference);
    EXPECT_EQ(IDs(UnitTable("ReqNode")), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(UnitTable("ReqNode")->FindRecordByID(2)->GetAsInteger("PID"), 1);
}

// Node itself is not copied here, so the template row 7 is the only possible target. NodeID 7 is
// kept and NodeID 8 becomes null.
TEST_F(CopyTableTest, ReferencesIntoAnotherTableDependOnWhatIsCopiedAlready) {
    AddRecord(UnitTable("Node"), {{"ID", 7}, {"Code", "in the template"}});
    AddRecord(CacheTable("Item"), {{"ID", 1}, {"NodeID", 7}});
    AddRecord(CacheTable("Item"), {{"ID", 2}, {"NodeID", 8}});
    AddRecord(CacheTable("Item"), {{"ID", 3}});
    // A null reference into a total-row table counts only once that table is listed.
    Copy("Item", false, {"Node"});
    EXPECT_EQ(UnitTable("Item")->FindRecordByID(1)->GetAsInteger("NodeID"), 7);
    EXPECT_TRUE(UnitTable("Item")->FindRecordByID(2)->IsNull("NodeID"));
    // Item is not in the list, but Node is. The table a reference points to decides, not the table
    // being copied, so this null becomes 0.
    EXPECT_EQ(UnitTable("Item")->FindRecordByID(3)->GetValue("NodeID"), TDQEVariant(0));
}

// A property table is handled as one record instead of a set of rows. Without a source record its
// values stay, even though the table is marked as a total-row table.
TEST_F(CopyTableTest, PropertyTableDestinationTakesTheFirstSourceRecordWhole) {
    IPtr<IDQEPropTable> option = As<IDQEPropTable>(UnitTable("Option"));
    option->SetAsString("Name", "template");
    // This value must not survive the second copy: the first source record has no Region, and its
    // null replaces the template's text.
    option->SetAsString("Region", "kept?");
    Access::CopyTable(CacheTable("Settings"), UnitTable("Option"), true, {"Option"});  // no source record yet
    EXPECT_EQ(option->GetAsString("Name"), "template");

    AddRecord(CacheTable("Settings"), {{"Name", "first"}});
    // Has a Region that the first record lacks. If the copy merged records or took the last one, x
    // would show up in the option.
    AddRecord(CacheTable("Settings"), {{"Name", "second"}, {"Region", "x"}});
    Access::CopyTable(CacheTable("Settings"), UnitTable("Option"), true, {"Option"});
    EXPECT_EQ(option->GetAsString("Name"), "first");
    EXPECT_EQ(option->GetAsString("Region"), "");  // the first record's null, as a whole
    EXPECT_EQ(UnitTable("Option")->RecordCount(), 1);
}

// A field that is not deferred gets the text of the source's value, not its formula. RGF is 3 in
// the cache, so RGF*2 arrives as 6; the formula itself would be worth 200 with the unit project's
// RGF of 100.
TEST_F(CopyTableTest, ImmediateExpressionsTakeTheSourceValueText) {
    IPtr<IDQERecord> s = AddRecord(CacheTable("Item"), {{"ID", 1}});
    s->SetExpression("BaseAmount", "RGF*2");  // 6 in the cache
    EXPECT_FALSE(Access::ExpressionsDeferred(UnitTable("Item")));
    Copy("Item", false);
    EXPECT_EQ(UnitTable("Item")->Records(0)->GetExpression("BaseAmount"), "6");

    // A formula the unit project rejects stops the copy.
    cache = Model({Database("BDS", {Table("Item", {Field("Code"), Field("BaseAmount")})})});
    AddRecord(CacheTable("Item"), {{"ID", 1}, {"BaseAmount", "RGF+CLF"}});
    AddRecord(CacheTable("Item"), {{"ID", 2}, {"BaseAmount", "NOSUCHCODE"}});
    AddRecord(CacheTable("Item"), {{"ID", 3}, {"BaseAmount", "CLF"}});
    // Unlike the deferred pass, the immediate copy lets the engine's error through. Row 2 is not
    // left in the table and row 3 is not reached.
    EXPECT_THROW(Copy("Item", false), EDQEExprError);
    // The row from the first copy had ID 1 as well, but this is the new one, since an unmarked
    // table is cleared when the source has rows.
    EXPECT_EQ(IDs(UnitTable("Item")), std::vector<int32_t>{1});
}

// Writing row 10's formula together with its row would fail, as B and C do not exist yet. With all
// rows in place B is 2 and C is 3, taken from Fixed, so B+C gives 5.
TEST_F(CopyTableTest, DeferredExpressionsAreWrittenOnceEveryRowExists) {
    EXPECT_TRUE(Access::ExpressionsDeferred(UnitTable("Summary")));
    // The template's total row 1 is kept; its expression has no source row.
    IPtr<IDQERecord> total = AddRecord(UnitTable("Summary"), {{"ID", 1}, {"Code", "HJ"}, {"Fixed", 0.0}});
    // The cache has no row 1, so the deferred pass must leave this expression as it is.
    total->SetExpression("BaseAmount", "0");
    // Row 10 names codes of rows that come after it.
    AddRecord(CacheTable("Summary"), {{"ID", 10}, {"PID", 1}, {"Code", "A"}, {"BaseAmount", "B+C"}});
    // Empty text ends as a null expression, not as an error. The row still serves row 10, which
    // reads its Fixed value of 2.
    AddRecord(CacheTable("Summary"), {{"ID", 11}, {"PID", 1}, {"Code", "B"}, {"Fixed", 2.0}, {"BaseAmount", ""}});
    AddRecord(CacheTable("Summary"), {{"ID", 12}, {"PID", 1}, {"Code", "C"}, {"Fixed", 3.0}, {"BaseAmount", "B*2"}});
    AddRecord(CacheTable("Summary"), {{"ID", 13}, {"PID", 1}, {"Code", "D"}, {"BaseAmount", "NOSUCHCODE"}});
    // Summary is marked, so row 1 survives the clearing and the PID 1 of each copied row finds it.
    Copy("Summary", true, {"Summary"});

    EXPECT_EQ(IDs(UnitTable("Summary")), (std::vector<int32_t>{1, 10, 11, 12, 13}));
    EXPECT_EQ(UnitTable("Summary")->FindRecordByID(10)->GetExpression("BaseAmount"), "B+C");
    EXPECT_DOUBLE_EQ(UnitTable("Summary")->FindRecordByID(10)->GetAsFloat("BaseAmount"), 5.0);
    EXPECT_TRUE(UnitTable("Summary")->FindRecordByID(11)->IsNull("BaseAmount"));
    EXPECT_EQ(UnitTable("Summary")->FindRecordByID(12)->GetExpression("BaseAmount"), "B*2");
    EXPECT_TRUE(UnitTable("Summary")->FindRecordByID(13)->IsNull("BaseAmount"));  // rejected: null, pass goes on
    EXPECT_EQ(total->GetExpression("BaseAmount"), "0");
}

// Calls the deferred pass alone, on rows that already exist on both sides, so neither clearing nor
// row copying plays a part.
TEST_F(CopyTableTest, DeferredPassTakesFormulaTextFromExpressionSources) {
    IPtr<IDQERecord> d = AddRecord(UnitTable("Summary"), {{"ID", 1}, {"Code", "X"}});
    d->SetExpression("BaseAmount", "1");
    // Here the source's BaseAmount is an expression field too, unlike in the fixture's cache, so
    // value and formula text differ: X is 4, hence X*1 has the value 4. The pass must bring over
    // X*1 and not 4.
    IPtr<IDQEModel> formulas = Model({Database(
        "BDS", {Table("Summary", {Field("Code"), Field("Fixed", dtFloat), Expr("BaseAmount", "Summary", "Fixed")})})});
    IPtr<IDQETable> source = FirstDBTable(formulas, "Summary");
    AddRecord(source, {{"ID", 1}, {"Code", "X"}, {"Fixed", 4.0}});
    source->Records(0)->SetExpression("BaseAmount", "X*1");  // value 4, formula text "X*1"
    Access::CopyDeferredExpressions(source, UnitTable("Summary"));
    EXPECT_EQ(d->GetExpression("BaseAmount"), "X*1");

    // A source without the field clears the destination's expression instead of leaving the old
    // one standing, so X*1 from the step above must be gone.
    IPtr<IDQEModel> without = Model({Database("BDS", {Table("Summary", {Field("Code")})})});
    IPtr<IDQETable> noField = FirstDBTable(without, "Summary");
    AddRecord(noField, {{"ID", 1}, {"Code", "X"}});
    Access::CopyDeferredExpressions(noField, UnitTable("Summary"));
    EXPECT_TRUE(d->IsNull("BaseAmount"));  // the source lacks the field
}

// The inner template ID follows the outer one after the copy, whatever the cache holds for it. Row
// 1 gets 5 in place of null, and row 2 gets 6 in place of 9.
TEST_F(CopyTableTest, GrossRateTemplateIsCopiedIntoTheInnerOne) {
    AddRecord(CacheTable("Item"), {{"ID", 1}, {"GrossRateTempletID", 5}});
    AddRecord(CacheTable("Item"), {{"ID", 2}, {"GrossRateTempletID", 6}, {"InnerGrossRateTempletID", 9}});
    AddRecord(CacheTable("Item"), {{"ID", 3}, {"InnerGrossRateTempletID", 9}});
    Copy("Item", false);
    EXPECT_EQ(UnitTable("Item")->FindRecordByID(1)->GetAsInteger("InnerGrossRateTempletID"), 5);
    EXPECT_EQ(UnitTable("Item")->FindRecordByID(2)->GetAsInteger("InnerGrossRateTempletID"), 6);
    // With a null outer ID the inner one becomes 0, so the cache's 9 is lost as well.
    EXPECT_EQ(UnitTable("Item")->FindRecordByID(3)->GetValue("InnerGrossRateTempletID"), TDQEVariant(0));
}

// A duplicate ID costs just that record, in contrast to a rejected immediate expression or a
// dangling required reference, which both end the copy.
TEST_F(CopyTableTest, ARefusedRecordIsLostAndTheCopyGoesOn) {
    // The kept total row has ID 1, and so has the cache's first row.
    AddRecord(UnitTable("Node"), {{"ID", 1}, {"Code", "total"}});
    AddRecord(CacheTable("Node"), {{"ID", 1}, {"code", "clash"}});
    // Its parent in the cache is the row that gets refused. The check looks only for ID 1 in the
    // destination, so the row ends up below the kept total row.
    AddRecord(CacheTable("Node"), {{"ID", 2}, {"pid", 1}, {"code", "two"}});
    AddRecord(CacheTable("Node"), {{"ID", 3}, {"code", "three"}});
    Copy("Node", true, {"Node"});
    EXPECT_EQ(IDs(UnitTable("Node")), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(UnitTable("Node")->FindRecordByID(1)->GetAsString("Code"), "total");
    EXPECT_EQ(UnitTable("Node")->FindRecordByID(2)->GetAsInteger("PID"), 1);  // the kept row is its parent
}

}  // namespace
}  // namespace vorn::testing
