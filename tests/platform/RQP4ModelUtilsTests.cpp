/*
 * Checks how field values, records and whole tables are copied between the tables "Source" and
 * "Dest" of one in-memory model. Each test builds its own model through the fixture, adds rows to
 * "Source", runs one of the copy functions, and reads the result back from a "Dest" record or from
 * the table. The record tests write to a row made by NewRecord and not appended, so no ID has been
 * given to it; the table tests look at row order, row count and IDs. "Costs" supplies the numbers
 * that formulas refer to.
 */
#include "host/rqp4/RQP4ModelUtils.h"

#include "TestSupport.h"
#include "host/core/Exceptions.h"

namespace vorn {
namespace {

using namespace rqp4;
using testing::AddRecord;
using testing::Database;
using testing::Field;
using testing::Model;
using testing::RefField;
using testing::Table;

class ModelUtilsTest : public testing::LiveObjectTest {
protected:
    // Two tables of one database sharing some field names; "Base" is a formula
    // over the codes of "Costs".
    IPtr<IDQEModel> MakeModel() {
        // The variables table makes "Costs" the place where names in a "Base" formula are looked
        // up, so the row with code A and amount 2.5 gives A its value.
        dqe::FieldSchema sourceBase = Field("Base", dtExpression);
        sourceBase.variables.table = "Costs";
        // The copy is made after the variables table is set, so "Dest" resolves formulas in the
        // same way, while "Source" declares its own "Base" as plain text.
        dqe::FieldSchema destBase = sourceBase;
        dqe::FieldSchema calc = Field("Calc", dtCalculated);
        calc.formula = "Qty*2";
        return Model({Database(
            "DB", {Table("Costs", {Field("Code"), Field("Amount", dtFloat)}),
                   Table("Source", {Field("Name"), Field("Qty", dtInteger), Field("Base", dtString),
                                    Field("Formula", dtExpression), Field("Extra")}),
                   Table("Dest", {Field("Name"), Field("Qty", dtFloat), destBase, Field("Formula"),
                                  calc})})});
    }
};

TEST_F(ModelUtilsTest, AssignFieldValueConvertsAndCopiesNulls) {
    IPtr<IDQEModel> model = MakeModel();
    IPtr<IDQETables> tables = model->GetDatabase(0)->Tables();
    AddRecord(tables->FindTable("Costs"), {{"Code", "A"}, {"Amount", 2.5}});
    IPtr<IDQERecord> s = AddRecord(tables->FindTable("Source"),
                                   {{"Name", "n"}, {"Qty", int32_t(3)}, {"Base", "A*2"}});
    IPtr<IDQERecord> d = tables->FindTable("Dest")->NewRecord();

    // The two "Qty" fields differ in type, integer 3 against float 3.0, so this covers conversion
    // as well as copying.
    AssignFieldValue(s->FieldByName("Qty"), d->FieldByName("Qty"), false, true);
    EXPECT_DOUBLE_EQ(d->GetAsFloat("Qty"), 3.0);
    AssignFieldValue(s->FieldByName("Base"), d->FieldByName("Base"), false, true);
    EXPECT_EQ(d->GetExpression("Base"), "A*2") << "text becomes the formula of an expression";
    // A is 2.5 in "Costs", so the copied formula A*2 evaluates to 5.0.
    EXPECT_DOUBLE_EQ(d->GetAsFloat("Base"), 5.0);

    // An old value is put in first; otherwise the null seen afterwards could simply be the state
    // of a new record.
    d->SetAsString("Name", "old");
    s->SetIsNull("Name", true);
    AssignFieldValue(s->FieldByName("Name"), d->FieldByName("Name"), false, true);
    EXPECT_TRUE(d->IsNull("Name"));
}

TEST_F(ModelUtilsTest, AssignFieldValueNeverWritesCalculatedFields) {
    IPtr<IDQEModel> model = MakeModel();
    IPtr<IDQETables> tables = model->GetDatabase(0)->Tables();
    IPtr<IDQERecord> s = AddRecord(tables->FindTable("Source"), {{"Qty", int32_t(3)}});
    IPtr<IDQERecord> d = tables->FindTable("Dest")->NewRecord();
    d->SetAsFloat("Qty", 4);
    // Calc is computed from the row's own Qty: 4 * 2 = 8. Had the source's 3 been written, the
    // next check would read 3, and the call must skip the field quietly instead of raising.
    EXPECT_NO_THROW(AssignFieldValue(s->FieldByName("Qty"), d->FieldByName("Calc"), false, true));
    EXPECT_DOUBLE_EQ(d->GetAsFloat("Calc"), 8.0);
}

TEST_F(ModelUtilsTest, ExpressionSourceGivesItsValueToPlainFields) {
    IPtr<IDQEModel> model = MakeModel();
    IPtr<IDQETables> tables = model->GetDatabase(0)->Tables();
    IPtr<IDQERecord> s = AddRecord(tables->FindTable("Source"), {});
    s->SetExpression("Formula", "1.5*2");
    IPtr<IDQERecord> d = tables->FindTable("Dest")->NewRecord();
    AssignFieldValue(s->FieldByName("Formula"), d->FieldByName("Formula"), false, true);
    // The plain field receives the result of 1.5*2 as text, not the formula itself.
    EXPECT_EQ(d->GetAsString("Formula"), "3");
}

TEST_F(ModelUtilsTest, CopyRecordByFieldsExLeavesOutListedNamesAndTheKey) {
    IPtr<IDQEModel> model = MakeModel();
    IPtr<IDQETables> tables = model->GetDatabase(0)->Tables();
    IPtr<IDQERecord> s = AddRecord(tables->FindTable("Source"),
                                   {{"ID", int32_t(40)}, {"Name", "n"}, {"Qty", int32_t(3)}});
    IPtr<IDQERecord> d = tables->FindTable("Dest")->NewRecord();
    d->SetAsFloat("Qty", 9);
    CopyRecordByFieldsEx(d, s, {"qty"}, true);
    EXPECT_EQ(d->GetAsString("Name"), "n");
    EXPECT_DOUBLE_EQ(d->GetAsFloat("Qty"), 9.0) << "listed names are left out, without regard to case";
    // The source has ID 40. The target still has none, because the key was not copied and the row
    // was not appended.
    EXPECT_TRUE(d->IsNull("ID"));
}

TEST_F(ModelUtilsTest, TableCopyKeepsIDsAndViewCopyGivesFreshOnes) {
    IPtr<IDQEModel> model = MakeModel();
    IPtr<IDQETables> tables = model->GetDatabase(0)->Tables();
    IPtr<IDQETable> source = tables->FindTable("Source");
    AddRecord(source, {{"ID", int32_t(7)}, {"Name", "a"}});
    AddRecord(source, {{"ID", int32_t(3)}, {"Name", "b"}});
    IPtr<IDQETable> dest = tables->FindTable("Dest");

    // The source IDs run 7, then 3, so the checks below show that rows keep the source's order and
    // are not sorted by ID.
    AssignTableOnlyDestExist(dest, source, false, true);
    ASSERT_EQ(dest->RecordCount(), 2);
    EXPECT_EQ(dest->Records(0)->ID(), 7);
    EXPECT_EQ(dest->Records(1)->ID(), 3);
    EXPECT_EQ(dest->Records(1)->GetAsString("Name"), "b");

    // The view copy adds its two rows behind the two already there, at positions 2 and 3. IDs 7
    // and 3 are taken by then, so keeping them would clash.
    AssignViewOnlyDestExist(dest, As<IDQEView>(source), false, true);
    ASSERT_EQ(dest->RecordCount(), 4);
    EXPECT_EQ(dest->Records(2)->GetAsString("Name"), "a");
    EXPECT_NE(dest->Records(2)->ID(), 7);
    EXPECT_NE(dest->Records(3)->ID(), 3);
}

TEST_F(ModelUtilsTest, TableCopyIntoATableHoldingTheIDIsRefused) {
    IPtr<IDQEModel> model = MakeModel();
    IPtr<IDQETables> tables = model->GetDatabase(0)->Tables();
    IPtr<IDQETable> source = tables->FindTable("Source");
    AddRecord(source, {{"ID", int32_t(7)}});
    IPtr<IDQETable> dest = tables->FindTable("Dest");
    AddRecord(dest, {{"ID", int32_t(7)}});
    EXPECT_THROW(AssignTableOnlyDestExist(dest, source, false, true), EDQEError);
    // The refused copy leaves only the row that was there before, with no partial addition.
    EXPECT_EQ(dest->RecordCount(), 1);
}

}  // namespace
}  // namespace vorn
