// Formula fields (cost-code variables) and calculated fields of the engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EngineFixtures.h"
#include "platform/engine/DQETableImpl.h"
#include "VORN/Common/VORNLiterals.h"

namespace vorn {
namespace {

using testing::AddRecord;
using testing::EngineTest;
using testing::FirstDBTable;
using testing::Field;
using testing::Table;

// Checks fields whose value comes from a formula: setting one parses the text and looks up its
// names among the codes in Costs, and reading it computes the value from the amounts held there at
// that moment. The tests therefore set a formula, change Costs and then read or set again. SetUp
// leaves each test one Summary row and the costs RGF = 100 and CLF = 20.5, on which the expected
// numbers rest. Calculated fields take their formula from the schema instead and refuse writes.
// The last test drives the formula cache alone, without a model.
class FormulaTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        AddCosts();
        row = AddRecord(ModelTable("Summary"), {{"Code", "1"}});
    }
    // The row goes before the base class drops the model, so no record handle is left when the
    // live objects are counted.
    void TearDown() override {
        row.Reset();
        EngineTest::TearDown();
    }
    IPtr<IDQERecord> row;
};

struct AcceptedFormula {
    const char* text;
    double value;
};

TEST_F(FormulaTest, AcceptedFormulasReadBackTheirTextAndComputeTheirValue) {
    // With RGF = 100 and CLF = 20.5, "(RGF-CLF)/2" is 79.5/2 = 39.75 and "RGF*0.1+ CLF" is 10 +
    // 20.5 = 30.5. The lower-case name and the stray blank check that lookup ignores case while
    // the text is kept as typed.
    const AcceptedFormula cases[] = {
        {"RGF", 100.0},
        {"rgf*2", 200.0},
        {"RGF+CLF", 120.5},
        {"(RGF-CLF)/2", 39.75},
        {"-CLF", -20.5},
        {"1234.5", 1234.5},
        {"RGF*0.1+ CLF", 30.5},
    };
    for (const AcceptedFormula& c : cases) {
        SCOPED_TRACE(c.text);
        row->SetExpression("BaseAmount", c.text);
        // The text must come back unchanged, by the record and by its field object alike, since
        // both are views of one value.
        EXPECT_EQ(row->GetExpression("BaseAmount"), c.text);
        EXPECT_EQ(row->FieldByName("BaseAmount")->Expression(), c.text);
        EXPECT_DOUBLE_EQ(row->GetAsFloat("BaseAmount"), c.value);
        EXPECT_DOUBLE_EQ(row->FieldByName("BaseAmount")->AsFloat(), c.value);
        EXPECT_EQ(row->GetAsString("BaseAmount"), FloatToStr(c.value))
            << "AsString gives the computed value, not the formula";
        EXPECT_FALSE(row->IsNull("BaseAmount"));
    }
}

struct RejectedFormula {
    const char* text;
    // Zero-based offset into the text where the fault is found.
    int32_t position;
    const char* mentions;
};

TEST_F(FormulaTest, RejectedFormulasRaiseWithWhatAndWhereAndKeepTheOldFormula) {
    // A text that stops too soon is faulted at its end: "RGF+" at 4 and "RGF*(CLF" at 8, where the
    // closing bracket is due. An unknown name is faulted at its first character, so XYZ in
    // "RGF+XYZ" gives 4.
    const RejectedFormula cases[] = {
        {"RGF+", 4, ""},
        {"RGF*(CLF", 8, ""},
        {"RGF+XYZ", 4, "XYZ"},
        {"2*JXF", 2, "JXF"},
        {"RGF>1", 3, ""},
        {"'text'", 0, ""},
    };
    // A good formula is set first so that every refusal below can be shown to leave it alone.
    row->SetExpression("BaseAmount", "RGF");
    for (const RejectedFormula& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            row->SetExpression("BaseAmount", c.text);
            ADD_FAILURE() << "accepted";
        } catch (const EDQEExprError& e) {
            EXPECT_EQ(e.Position(), c.position) << e.Message();
            EXPECT_NE(e.Message().find("BaseAmount"), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find(c.mentions), std::string::npos) << e.Message();
        }
        // A refused text must change neither the stored formula nor its value, so the check comes
        // before anything is replaced.
        EXPECT_EQ(row->GetExpression("BaseAmount"), "RGF");
        EXPECT_DOUBLE_EQ(row->GetAsFloat("BaseAmount"), 100.0);
    }
}

TEST_F(FormulaTest, SetAsStringOnAFormulaFieldSetsTheFormulaAndEmptyTextMakesItNull) {
    row->SetAsString("BaseAmount", "CLF*2");
    EXPECT_EQ(row->GetExpression("BaseAmount"), "CLF*2");
    // 20.5*2 = 41: the text was taken as a formula, not stored as plain text.
    EXPECT_DOUBLE_EQ(row->GetAsFloat("BaseAmount"), 41.0);
    EXPECT_THROW(row->SetAsString("BaseAmount", "Nope"), EDQEExprError);
    row->SetExpression("BaseAmount", "");
    EXPECT_TRUE(row->IsNull("BaseAmount"));
    EXPECT_EQ(row->GetExpression("BaseAmount"), "");
    EXPECT_EQ(row->GetAsString("BaseAmount"), "");
    EXPECT_DOUBLE_EQ(row->GetAsFloat("BaseAmount"), 0.0);
    row->SetAsFloat("BaseAmount", 1234.5);
    EXPECT_EQ(row->GetExpression("BaseAmount"), "1234.5") << "a number becomes a formula";
    row->SetIsNull("BaseAmount", true);
    EXPECT_TRUE(row->FieldByName("BaseAmount")->IsNull());
}

TEST_F(FormulaTest, VariablesAreReadWhenTheValueIsAskedFor) {
    row->SetExpression("BaseAmount", "RGF+CLF");
    // Only Costs changes here and the formula is not set again, yet the next read gives 100 + 1.5
    // = 101.5.
    ModelTable("Costs")->Locate("Code", {TDQEVariant("CLF")})->SetAsFloat("Amount", 1.5);
    EXPECT_DOUBLE_EQ(row->GetAsFloat("BaseAmount"), 101.5);
    ModelTable("Costs")->Locate("Code", {TDQEVariant("CLF")})->SetIsNull("Amount", true);
    EXPECT_DOUBLE_EQ(row->GetAsFloat("BaseAmount"), 100.0) << "a null variable counts as 0";
    // The formula refers to its variable by name, not by record, so renaming the record breaks it
    // until the code is back.
    ModelTable("Costs")->Locate("Code", {TDQEVariant("CLF")})->SetAsString("Code", "CLX");
    EXPECT_THROW(row->GetAsFloat("BaseAmount"), EDQEError) << "a renamed code";
    // The renamed code is usable at once, in any case. Its amount is still null from above, hence
    // the 0.
    IPtr<IDQERecord> other = AddRecord(ModelTable("Summary"), {});
    other->SetExpression("BaseAmount", "clx");
    EXPECT_DOUBLE_EQ(other->GetAsFloat("BaseAmount"), 0.0);
    ModelTable("Costs")->Locate("Code", {TDQEVariant("CLX")})->SetAsString("Code", "CLF");
    EXPECT_DOUBLE_EQ(row->GetAsFloat("BaseAmount"), 100.0);
    ModelTable("Costs")->Locate("Code", {TDQEVariant("CLF")})->Delete();
    EXPECT_THROW(row->GetAsFloat("BaseAmount"), EDQEError) << "a variable removed later";
    EXPECT_EQ(row->GetExpression("BaseAmount"), "RGF+CLF") << "the text stays";
}

TEST_F(FormulaTest, DivisionByZeroRaisesWhenEvaluated) {
    AddRecord(ModelTable("Costs"), {{"Code", "ZERO"}, {"Amount", 0.0}});
    // Setting succeeds because the names are known and the syntax is right; the divisor's value
    // matters only on reading.
    row->SetExpression("BaseAmount", "RGF/ZERO");
    EXPECT_THROW(row->GetAsFloat("BaseAmount"), EDQEError);
}

TEST_F(FormulaTest, DoubleByteVariableNamesWork) {
    const std::string fee(gbk::kSundryWorkFee);
    AddRecord(ModelTable("Costs"), {{"Code", fee}, {"Amount", 8.0}});
    row->SetExpression("BaseAmount", fee + "*2");
    EXPECT_DOUBLE_EQ(row->GetAsFloat("BaseAmount"), 16.0);
    try {
        row->SetExpression("BaseAmount", "RGF+" + std::string(gbk::kSundryWork));
        FAIL() << "a code that is only a prefix of a known one";
    } catch (const EDQEExprError& e) {
        // Offset 4 is just after "RGF+": the shorter name is refused as a whole, not matched to
        // the longer code that begins with it.
        EXPECT_EQ(e.Position(), 4);
    }
}

TEST_F(FormulaTest, AFieldWithoutVariablesTakesNumbersOnly) {
    // This field names no variables table, so arithmetic on numbers works but a name has nothing
    // to be looked up in.
    IPtr<IDQEModel> m = dqe::CreateModel(
        dqe::ModelSchema{{testing::Database("DB", {Table("T", {Field("F", dtExpression)})})}});
    IPtr<IDQERecord> r = AddRecord(FirstDBTable(m, "T"), {});
    r->SetExpression("F", "2*3");
    EXPECT_DOUBLE_EQ(r->GetAsFloat("F"), 6.0);
    EXPECT_THROW(r->SetExpression("F", "RGF"), EDQEExprError);
}

TEST_F(FormulaTest, ATextSeenBeforeIsCheckedAgainstTheVariablesOfEachField) {
    row->SetExpression("BaseAmount", "RGF*3");
    IPtr<IDQERecord> other = AddRecord(ModelTable("Summary"), {{"Code", "2"}});
    // The same text passed a moment ago for another row. Having been parsed before must not spare
    // it the check against the codes that exist now.
    ModelTable("Costs")->Locate("Code", {TDQEVariant("RGF")})->Delete();
    try {
        other->SetExpression("BaseAmount", "RGF*3");
        ADD_FAILURE() << "a formula over a deleted cost code was accepted";
    } catch (const EDQEExprError& e) {
        EXPECT_EQ(e.Position(), 0) << e.Message();
        EXPECT_NE(e.Message().find("RGF"), std::string::npos) << e.Message();
    }
    EXPECT_TRUE(other->IsNull("BaseAmount"));
    EXPECT_EQ(row->GetExpression("BaseAmount"), "RGF*3") << "the formula set before stays";

    // The second pass repeats a text already refused once. It must fail in the same way, at 6, the
    // end of "CLF*(2", and still name the field.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        try {
            other->SetExpression("BaseAmount", "CLF*(2");
            ADD_FAILURE() << "accepted";
        } catch (const EDQEExprError& e) {
            EXPECT_EQ(e.Position(), 6) << e.Message();
            EXPECT_NE(e.Message().find("BaseAmount"), std::string::npos) << e.Message();
        }
    }
}

// Formulas of new texts over a name checked before: the name is looked up
// again once the cost codes change in any way.
TEST_F(FormulaTest, ANameSeenBeforeIsCheckedAgainOnceTheCodesChange) {
    row->SetExpression("BaseAmount", "RGF*3");
    // A second text over the same name, so that RGF has been checked before the codes start to
    // change.
    row->SetExpression("BaseAmount", "RGF*4");
    IPtr<IDQERecord> rgf = ModelTable("Costs")->Locate("Code", {TDQEVariant("RGF")});
    rgf->SetAsString("Code", "RGX");
    EXPECT_THROW(row->SetExpression("BaseAmount", "RGF*5"), EDQEExprError) << "a renamed code";
    EXPECT_EQ(row->GetExpression("BaseAmount"), "RGF*4") << "the formula set before stays";
    row->SetExpression("BaseAmount", "RGX*5");
    rgf->SetAsString("Code", "RGF");
    row->SetExpression("BaseAmount", "RGF*6");
    rgf->Delete();
    EXPECT_THROW(row->SetExpression("BaseAmount", "RGF*7"), EDQEExprError) << "a deleted code";
    // A new record under the old code makes the name valid again, and its own amount counts: 1*8 =
    // 8, not 100*8.
    AddRecord(ModelTable("Costs"), {{"Code", "RGF"}, {"Amount", 1.0}});
    row->SetExpression("BaseAmount", "RGF*8");
    EXPECT_DOUBLE_EQ(row->GetAsFloat("BaseAmount"), 8.0);
}

TEST_F(FormulaTest, AFormulaThatNeedsItsOwnValueRaisesInsteadOfRecursing) {
    // The variables of Costs.Amount are the records of Costs itself.
    dqe::FieldSchema amount = Field("Amount", dtExpression);
    amount.variables.table = "Costs";
    IPtr<IDQEModel> m = dqe::CreateModel(
        dqe::ModelSchema{{testing::Database("DB", {Table("Costs", {Field("Code"), amount})})}});
    IPtr<IDQETable> costs = FirstDBTable(m, "Costs");
    IPtr<IDQERecord> a = AddRecord(costs, {{"Code", "A"}});
    IPtr<IDQERecord> b = AddRecord(costs, {{"Code", "B"}});
    a->SetExpression("Amount", "2");
    b->SetExpression("Amount", "A*3");
    EXPECT_DOUBLE_EQ(b->GetAsFloat("Amount"), 6.0) << "one record reading another is fine";
    // A now needs B and B needs A*3. Both names exist, so setting is accepted; the loop shows only
    // on reading, from whichever end it is entered.
    a->SetExpression("Amount", "B+1");
    EXPECT_THROW(a->GetAsFloat("Amount"), EDQEError);
    EXPECT_THROW(b->GetAsFloat("Amount"), EDQEError);
    // The shortest loop, a record naming itself.
    a->SetExpression("Amount", "A");
    EXPECT_THROW(a->GetAsFloat("Amount"), EDQEError);
}

TEST_F(FormulaTest, FormulasOfDetachedRecordsUseTheirTablesVariables) {
    // The record is never appended; it finds Costs through the table that made it.
    IPtr<IDQERecord> r = ModelTable("Summary")->NewRecord();
    r->SetExpression("BaseAmount", "RGF");
    EXPECT_DOUBLE_EQ(r->GetAsFloat("BaseAmount"), 100.0);
}

TEST_F(FormulaTest, CalculatedFieldsComputeFromTheRecordAndRefuseWrites) {
    row->SetAsInteger("Qty", 3);
    row->SetAsFloat("Price", 2.5);
    EXPECT_DOUBLE_EQ(row->GetAsFloat("Total"), 7.5);
    EXPECT_EQ(row->GetAsString("Total"), "7.5");
    // Total follows its inputs without being told: 3*2.5 = 7.5 becomes 4*2.5 = 10.
    row->SetAsInteger("Qty", 4);
    EXPECT_DOUBLE_EQ(row->FieldByName("Total")->AsFloat(), 10.0);
    EXPECT_THROW(row->SetAsFloat("Total", 1.0), EDQEError);
    EXPECT_THROW(row->SetIsNull("Total", true), EDQEError);
    EXPECT_THROW(row->SetExpression("Total", "1"), EDQEError);
    EXPECT_THROW(row->FieldByName("Total")->SetAsString("1"), EDQEError);
    EXPECT_DOUBLE_EQ(row->GetAsFloat("Total"), 10.0);
}

TEST_F(FormulaTest, CalculatedFieldsNamingEachOtherRaiseOnRead) {
    dqe::FieldSchema a = Field("A", dtCalculated);
    a.formula = "B+1";
    dqe::FieldSchema b = Field("B", dtCalculated);
    b.formula = "A+1";
    // The model is built although A and B need each other; the loop is reported when one of them
    // is read.
    IPtr<IDQEModel> m =
        dqe::CreateModel(dqe::ModelSchema{{testing::Database("DB", {Table("T", {a, b})})}});
    IPtr<IDQERecord> r = AddRecord(FirstDBTable(m, "T"), {});
    EXPECT_THROW(r->GetAsFloat("A"), EDQEError);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Records far apart in a table share the tree of their common text, however
// many other texts come between; trees no record holds are let go once the
// cache fills.
TEST(FormulaCacheTest, TreesInUseAreSharedAndTreesLetGoAreGivenBackOnceTheCacheFills) {
    dqe::FormulaCache cache;
    // Keeps the compiled formulas alive; a tree counts as held while one of these refers to it.
    std::vector<dqe::CompiledExpr> held;
    const auto text = [](int i) { return "C1 * " + std::to_string(i) + " + C2"; };
    for (int i = 0; i < 20000; ++i) held.push_back(cache.Compile(text(i)));
    // Samples every 997th text, so that thousands of others were compiled between the first
    // request and this one.
    for (int i = 0; i < 20000; i += 997) EXPECT_TRUE(cache.Compile(text(i)).SameAs(held[size_t(i)])) << i;
    EXPECT_EQ(cache.TreesHeld(), 20000u);

    // Dropping the first half leaves exactly 20000 - 10000 trees held, so the count follows the
    // holders and not the cache's contents.
    held.erase(held.begin(), held.begin() + 10000);
    EXPECT_EQ(cache.TreesHeld(), 10000u);
    held.clear();
    EXPECT_EQ(cache.TreesHeld(), 0u);
    // Texts nobody holds any more compile again, and give a working tree.
    for (int i = 0; i < 20000; ++i) EXPECT_TRUE(cache.Compile(text(i)));
    EXPECT_EQ(cache.Compile(text(5)).Text(), text(5));
    // The names are C1 and C2; the number between them is not one.
    EXPECT_EQ(cache.Compile(text(5)).Names().size(), 2u);

    // Twice as many new texts, none held: the old trees and most new ones
    // are let go, and the cache is back to its first size.
    for (int i = 20000; i < 60000; ++i) EXPECT_TRUE(cache.Compile(text(i)));
    EXPECT_EQ(cache.TreesHeld(), 0u);
    // Trees nobody holds may stay for reuse, so this is an upper bound and not zero.
    EXPECT_LE(cache.TreesKept(), 4096u);
}

}  // namespace
}  // namespace vorn
