// Views, selections, deletion of a selection, sort, locate and detail tables.
#include <gtest/gtest.h>

#include "EngineFixtures.h"

namespace vorn {
namespace {

using testing::AddRecord;
using testing::EngineTest;

// Joins one field of the records in view order, so a single string comparison checks which records
// are there, how many and in what order. An empty view gives an empty string, and a lone record
// gives its text without a comma.
std::string Names(const IPtr<IDQEView>& view, const char* field = "NodeName") {
    std::string out;
    for (int32_t i = 0; i < view->RecordCount(); ++i) {
        if (i) out += ",";
        out += view->Records(i)->GetAsString(field);
    }
    return out;
}

// Gives each test the same small tree. No ID is passed, so the records get 1 to 5 in the order
// they are appended, and both the PID values and the FindRecordByID calls in the tests rely on
// that order. A record added earlier in SetUp would shift them all.
class NodeTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        nodes = ModelTable("BidNode");
        // root(1) -> a(2) -> a1(4); root -> b(3); a second root r2(5)
        AddRecord(nodes, {{"NodeName", "root"}, {"NodeType", int32_t(0)}});
        // PID holds the ID of the parent record. It is left out for root and r2, and NodeType for
        // r2, so that filters, sorting and Locate also meet null values.
        AddRecord(nodes, {{"NodeName", "a"}, {"PID", int32_t(1)}, {"NodeType", int32_t(2)}});
        AddRecord(nodes, {{"NodeName", "b"}, {"PID", int32_t(1)}, {"NodeType", int32_t(1)}});
        AddRecord(nodes, {{"NodeName", "a1"}, {"PID", int32_t(2)}, {"NodeType", int32_t(2)}});
        AddRecord(nodes, {{"NodeName", "r2"}});
    }
    // The fixture's own reference goes before the base class tears down, so the table is no longer
    // held from here at that point.
    void TearDown() override {
        nodes.Reset();
        EngineTest::TearDown();
    }
    IPtr<IDQETable> nodes;
};

// The view is the table itself seen through another interface, so ViewTable leads back to the same
// object.
TEST_F(NodeTest, ATableIsAViewOfAllItsRecords) {
    IPtr<IDQEView> all = As<IDQEView>(nodes);
    EXPECT_EQ(Names(all), "root,a,b,a1,r2");
    EXPECT_EQ(all->ViewTable(), nodes);
}

// The same view object is read after each kind of change and never created again, so each
// expectation builds on the changes before it.
TEST_F(NodeTest, LiveViewsFollowChangesOfTheirTable) {
    IPtr<IDQEView> children = nodes->CreateView("Not IsNull(PID)");
    EXPECT_EQ(Names(children), "a,b,a1");
    EXPECT_EQ(children->ViewTable(), nodes);
    AddRecord(nodes, {{"NodeName", "c"}, {"PID", int32_t(1)}});
    EXPECT_EQ(Names(children), "a,b,a1,c") << "an appended record";
    // Record 3 is b. Without a PID it no longer meets the filter and leaves the view, though it
    // stays in the table.
    nodes->FindRecordByID(3)->SetIsNull("PID", true);
    EXPECT_EQ(Names(children), "a,a1,c") << "a changed value";
    // Record 2 is a, the parent of a1. Deleting it does not cascade: a1 keeps its PID of 2 and
    // stays in the view.
    nodes->FindRecordByID(2)->Delete();
    EXPECT_EQ(Names(children), "a1,c") << "a deleted record";
    // Sorting the table gives root, r2, c, b, a1, and the view shows its members c and a1 in that
    // order.
    nodes->Sort("NodeName DESC");
    EXPECT_EQ(Names(children), "c,a1") << "a new order";
    // Two records are left, so index 2 is the first one past the end.
    EXPECT_THROW(children->Records(2), EDQEError);
    nodes->Clear();
    EXPECT_EQ(children->RecordCount(), 0);
}

// A filter and the names it must give from the tree of NodeTest, in table order.
struct FilterCase {
    const char* filter;
    const char* names;
};

// Each filter must give the same records through a live view and through a fixed selection. For
// "Not (NodeType>=1)", root has 0 and r2 has null: both comparisons are False, so Not lets both
// through. An empty filter keeps everything.
TEST_F(NodeTest, FiltersCompareTestAndCombine) {
    const FilterCase cases[] = {
        {"NodeType<>1", "root,a,a1"},  // null NodeType compares False
        {"NodeType=2 And PID=2", "a1"},
        {"NodeType=1 Or IsNull(PID)", "root,b,r2"},
        {"Not (NodeType>=1)", "root,r2"},
        {"NodeName='a1'", "a1"},
        {"nodename < 'b'", "a,a1"},
        {"", "root,a,b,a1,r2"},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(Names(nodes->CreateView(c.filter)), c.names);
        EXPECT_EQ(Names(nodes->SelectRecords(c.filter)), c.names);
    }
}

// A bad filter is refused when the view or selection is made, not when a record is first read.
// "NodeType=1 And " takes 15 bytes, so Nope starts at offset 15 counted from zero.
TEST_F(NodeTest, UnknownFieldsAndBadConditionsRaiseWhereTheyAre) {
    try {
        nodes->CreateView("NodeType=1 And Nope=2");
        FAIL() << "unknown field accepted";
    } catch (const EDQEExprError& e) {
        EXPECT_EQ(e.Position(), 15);
        EXPECT_NE(e.Message().find("Nope"), std::string::npos) << e.Message();
    }
    // A name that is only tested for null is checked against the fields as well.
    EXPECT_THROW(nodes->SelectRecords("IsNull(Nope)"), EDQEExprError);
    EXPECT_THROW(nodes->SelectRecords("NodeType ="), EDQEExprError);
}

// The selection takes its members once. r3 would meet the filter but came later, so it stays out,
// while the deleted r2 drops out because its record no longer exists.
TEST_F(NodeTest, ASelectionIsFixedButLosesDeletedRecords) {
    IPtr<IDQEView> roots = nodes->SelectRecords("IsNull(PID)");
    EXPECT_EQ(Names(roots), "root,r2");
    AddRecord(nodes, {{"NodeName", "r3"}});
    EXPECT_EQ(Names(roots), "root,r2") << "fixed";
    nodes->FindRecordByID(5)->Delete();
    EXPECT_EQ(Names(roots), "root");
}

// Covers a selection that lost a member beforehand, then null, a live view and the table as its
// own selection. The last two shrink while their records are being deleted, so the deletion must
// not skip records as the positions move.
TEST_F(NodeTest, DeleteRecordsDeletesTheSelectionFromItsTable) {
    IPtr<IDQEView> children = nodes->SelectRecords("Not IsNull(PID)");
    IPtr<IDQERecord> kept = nodes->FindRecordByID(1);
    nodes->FindRecordByID(3)->Delete();  // already gone: skipped
    model->DeleteRecords(children);
    EXPECT_EQ(Names(As<IDQEView>(nodes)), "root,r2");
    // Record objects held from before stay valid, and indexes close up after a deletion: r2 moves
    // from index 4 to 1 but keeps ID 5.
    EXPECT_EQ(kept->Index(), 0);
    EXPECT_EQ(nodes->FindRecordByID(5)->Index(), 1);
    EXPECT_EQ(nodes->FindRecordByID(2), nullptr);
    EXPECT_EQ(children->RecordCount(), 0);
    // Null is accepted and deletes nothing.
    model->DeleteRecords(nullptr);
    model->DeleteRecords(nodes->CreateView("NodeName='r2'"));
    EXPECT_EQ(Names(As<IDQEView>(nodes)), "root");
    model->DeleteRecords(As<IDQEView>(nodes));
    EXPECT_EQ(nodes->RecordCount(), 0);
}

// Both models have the same schema, so only the ownership of the records can cause the refusal.
// The count of 5 shows that nothing was deleted before the exception.
TEST_F(NodeTest, DeleteRecordsRefusesRecordsOfAnotherModel) {
    IPtr<IDQEModel> other = dqe::CreateModel(testing::ProjectSchema());
    EXPECT_THROW(other->DeleteRecords(nodes->SelectRecords("")), EDQEError);
    EXPECT_EQ(nodes->RecordCount(), 5);
}

// Each sort starts from the order the previous one left, which matters wherever keys are equal.
TEST_F(NodeTest, SortIsStableAndTakesTagsAndDescendingKeys) {
    // Tags: root 2, a 1, b 2, a1 1, r2 0
    const int32_t tags[] = {2, 1, 2, 1, 0};
    for (int32_t i = 0; i < 5; ++i) nodes->Records(i)->SetTag(tags[i]);
    nodes->Sort("@Tag");
    EXPECT_EQ(Names(As<IDQEView>(nodes)), "r2,a,a1,root,b") << "equal tags keep their order";
    // The tag groups are 2 for root and b, 1 for a and a1, and 0 for r2. The second key orders the
    // names downwards inside each group.
    nodes->Sort("@Tag DESC;NodeName DESC");
    EXPECT_EQ(Names(As<IDQEView>(nodes)), "root,b,a1,a,r2");
    nodes->Sort("NodeType;NodeName");
    EXPECT_EQ(Names(As<IDQEView>(nodes)), "r2,root,b,a,a1") << "null first";
    // The index of a record is its place in the current order, so a sort has to renumber it.
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(nodes->Records(i)->Index(), i);
    // Blanks around keys and the case of names and of desc do not matter. The PIDs give a1 (2),
    // then a and b (1), then the nulls r2 and root, each tie settled by the tag. Descending order
    // puts null last.
    nodes->Sort(" pid desc ; @tag ");
    EXPECT_EQ(Names(As<IDQEView>(nodes)), "a1,a,b,r2,root");
    nodes->Sort("NodeType DESC");
    EXPECT_EQ(Names(As<IDQEView>(nodes)), "a1,a,b,root,r2") << "equal keys keep their order";
    // An unknown key raises before any record moves, so the former order is still there.
    EXPECT_THROW(nodes->Sort("Nope"), EDQEError);
    EXPECT_EQ(Names(As<IDQEView>(nodes)), "a1,a,b,root,r2");
}

// With a title index of 0 the tag is just the code length: 2 for "10" and 1 for "2" and "1".
// Sorting by the tag first puts 10 after 2, where sorting by the text alone would give 1, 10, 2.
TEST_F(NodeTest, SortPutsMeasureItemsByTitleIndexAndCodeLength) {
    // Tags as the import processor builds them: code length + 10 * title index.
    IPtr<IDQETable> items = ModelTable("Costs");
    AddRecord(items, {{"Code", "10"}});
    AddRecord(items, {{"Code", "2"}});
    AddRecord(items, {{"Code", "1"}});
    for (int32_t i = 0; i < 3; ++i)
        items->Records(i)->SetTag(int32_t(items->Records(i)->GetAsString("Code").size()));
    items->Sort("@Tag;Code");
    EXPECT_EQ(Names(As<IDQEView>(items), "Code"), "1,2,10");
}

// Values pair with the field names by position. An id of 0 can stand for "none" because the IDs in
// this tree start at 1.
struct LocateCase {
    const char* fields;
    TDQEVariantArray values;
    int32_t id;  // 0: none
};

// Matching is by value but not across kinds: the float 2.0 finds the integer 2, the text "2" does
// not. Field names ignore case, while text values do not, so "A1" misses a1. Null matches null and
// finds root first, unlike a filter, where comparing with null is False.
TEST_F(NodeTest, LocateFindsTheFirstExactMatch) {
    const LocateCase cases[] = {
        {"PID;NodeName", {TDQEVariant(int32_t(1)), TDQEVariant("b")}, 3},
        {"NodeType", {TDQEVariant(int32_t(2))}, 2},
        {"NodeType", {TDQEVariant(2.0)}, 2},
        {"nodename", {TDQEVariant("A1")}, 0},
        {"NodeType", {TDQEVariant("2")}, 0},
        {"PID", {TDQEVariant()}, 1},
        {"PID;NodeName", {TDQEVariant(int32_t(1)), TDQEVariant("x")}, 0},
    };
    for (const LocateCase& c : cases) {
        SCOPED_TRACE(c.fields);
        IPtr<IDQERecord> r = nodes->Locate(c.fields, c.values);
        EXPECT_EQ(r ? r->ID() : 0, c.id);
    }
}

// The number of values must equal the number of names, in both directions, and an empty list of
// names is refused too.
TEST_F(NodeTest, LocateRaisesForACountMismatchOrAnUnknownField) {
    EXPECT_THROW(nodes->Locate("PID;NodeName", {TDQEVariant(int32_t(1))}), EDQEError);
    EXPECT_THROW(nodes->Locate("PID", {TDQEVariant(int32_t(1)), TDQEVariant("b")}), EDQEError);
    EXPECT_THROW(nodes->Locate("Nope", {TDQEVariant(int32_t(1))}), EDQEError);
    EXPECT_THROW(nodes->Locate("", {}), EDQEError);
}

// Total is never set here, so Locate and Sort must compute it for each record: 2*3 gives 6 and 2*5
// gives 10. BaseAmount is found through the result of its formula, and an integer 100 matches it.
TEST_F(EngineTest, LocateComparesComputedValues) {
    AddCosts();
    IPtr<IDQETable> summary = ModelTable("Summary");
    AddRecord(summary, {{"Qty", int32_t(2)}, {"Price", 3.0}});
    IPtr<IDQERecord> r = AddRecord(summary, {{"Qty", int32_t(2)}, {"Price", 5.0}});
    r->SetExpression("BaseAmount", "RGF");
    EXPECT_EQ(summary->Locate("Total", {TDQEVariant(10.0)}), r);
    EXPECT_EQ(summary->Locate("BaseAmount", {TDQEVariant(int32_t(100))}), r);
    summary->Sort("Total DESC");
    EXPECT_EQ(summary->Records(0), r);
    EXPECT_THROW(summary->Sort("RateDetail"), EDQEError) << "a nested table is no sort key";
}

// A detail table is reached only through its record: it knows its model but has no database. Read
// as a plain value the field is null, and writing text to it raises.
TEST_F(EngineTest, DetailTablesBelongToTheirRecordAndAreViews) {
    IPtr<IDQERecord> row = AddRecord(ModelTable("Summary"), {});
    IPtr<IDQETable> detail = row->DetailTable("RateDetail");
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(row->DetailTable("ratedetail"), detail) << "one nested table per record";
    EXPECT_EQ(detail->Name(), "RateDetail");
    EXPECT_EQ(detail->Database(), nullptr);
    EXPECT_EQ(detail->Model(), model);
    AddRecord(detail, {{"Name", "x"}, {"Rate", 0.5}});
    AddRecord(detail, {{"Name", "y"}, {"Rate", 1.5}});
    IPtr<IDQEView> view = As<IDQEView>(detail);
    EXPECT_EQ(Names(view, "Name"), "x,y");
    EXPECT_EQ(view->ViewTable(), detail);
    // A second row starts with an empty table of its own, so the rows appended above did not go
    // into a shared one.
    IPtr<IDQERecord> other = AddRecord(ModelTable("Summary"), {});
    EXPECT_EQ(other->DetailTable("RateDetail")->RecordCount(), 0);
    EXPECT_THROW(row->DetailTable("Code"), EDQEError) << "not a detail field";
    EXPECT_TRUE(row->GetValue("RateDetail").IsNull());
    EXPECT_THROW(row->SetAsString("RateDetail", "x"), EDQEError);
}

// The destination already holds ID 7. From the source, ID 1 is free and kept, while 7 is taken and
// becomes 8.
TEST_F(EngineTest, AppendRecordsFromCopiesAndKeepsFreeIDs) {
    IPtr<IDQETable> source = ModelTable("OtherItemType");
    AddRecord(source, {{"ID", int32_t(1)}, {"Description", "one"}});
    AddRecord(source, {{"ID", int32_t(7)}, {"Description", "seven"}});
    IPtr<IDQETable> dest = ModelTable("OtherItem");
    AddRecord(dest, {{"ID", int32_t(7)}, {"Description", "mine"}});
    dest->AppendRecordsFrom(source);
    ASSERT_EQ(dest->RecordCount(), 3);
    EXPECT_EQ(dest->Records(1)->ID(), 1) << "a free ID is kept";
    EXPECT_EQ(dest->Records(1)->GetAsString("Description"), "one");
    EXPECT_EQ(dest->Records(2)->ID(), 8) << "a taken ID gets a fresh one";
    EXPECT_EQ(dest->Records(2)->GetAsString("Description"), "seven");
    // This field is not given by the source records, so it stays null in the copy.
    EXPECT_TRUE(dest->Records(2)->IsNull("OtherItemTypeID"));
    dest->AppendRecordsFrom(dest);
    EXPECT_EQ(dest->RecordCount(), 6) << "a table appended to itself doubles once";
    EXPECT_THROW(dest->AppendRecordsFrom(nullptr), EDQEError);
}

// A copy keeps its long texts in its own block: each stands on its own after
// the source changes or goes, and changes like any other text, whatever the
// texts beside it in the record are (short, long, empty, null).
// A text of `size` bytes, each telling its place, so that a byte copied to
// the wrong place shows.
std::string Counted(std::size_t size) {
    std::string s(size, ' ');
    // The letters repeat every 26 bytes: 33 bytes run from A to Z and on to G. A copy shifted by
    // fewer than 26 places therefore differs.
    for (std::size_t i = 0; i < size; ++i) s[i] = char('A' + i % 26);
    return s;
}

TEST_F(EngineTest, CopiedLongTextsAreTheCopysOwn) {
    // This local model stands in front of the fixture's member. The two tables hold the same
    // fields in different order, so values must be matched by field name and not by position.
    IPtr<IDQEModel> model = dqe::CreateModel(dqe::ModelSchema{
        {testing::Database("DB", {testing::Table("From", {testing::Field("A"), testing::Field("B"), testing::Field("C")}),
                                  testing::Table("To", {testing::Field("C"), testing::Field("A"), testing::Field("B")})})}});
    IPtr<IDQETable> source = model->GetDatabase(0)->Tables()->FindTable("From");
    IPtr<IDQETable> dest = model->GetDatabase(0)->Tables()->FindTable("To");
    const std::string l16(16, 'a'), l40(40, 'b'), l1000(1000, 'c');
    using Row = std::vector<TDQEVariant>;  // A, B, C
    const std::vector<Row> rows = {{TDQEVariant(l16), TDQEVariant(l40), TDQEVariant(l1000)},
                                   {TDQEVariant("short"), TDQEVariant(l40), TDQEVariant()},
                                   {TDQEVariant(""), TDQEVariant(l1000), TDQEVariant(l16)},
                                   {TDQEVariant(), TDQEVariant("x"), TDQEVariant("")},
                                   {TDQEVariant("7 bytes"), TDQEVariant("8 bytes!"), TDQEVariant("9 bytes!!")},
                                   {TDQEVariant(Counted(17)), TDQEVariant(Counted(32)), TDQEVariant(Counted(33))}};
    const char* const kNames[] = {"A", "B", "C"};
    for (const Row& row : rows) AddRecord(source, {{"A", row[0]}, {"B", row[1]}, {"C", row[2]}});
    dest->AppendRecordsFrom(source);
    // The source is changed and partly deleted before the copies are looked at, so a copy that
    // still pointed into the source would show here.
    for (int32_t i = 0; i < source->RecordCount(); ++i) source->Records(i)->SetAsString("B", "gone");
    source->Records(0)->Delete();
    // Compares rows of the destination with the expected ones from index first on, reading by
    // field name because the field order differs from the source.
    const auto expectRows = [&](const std::vector<Row>& expected, int32_t first) {
        for (std::size_t r = 0; r < expected.size(); ++r)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(dest->Records(first + int32_t(r))->GetValue(kNames[k]), expected[r][std::size_t(k)])
                    << r << " " << kNames[k];
    };
    ASSERT_EQ(dest->RecordCount(), int32_t(rows.size()));
    expectRows(rows, 0);

    // Changed: copied long texts give way to a longer, a shorter, a null one.
    std::vector<Row> changed = rows;
    // A grows from 16 to 1000 bytes, C shrinks from 1000 to one, and B of the third row becomes
    // null. Checking all rows afterwards shows that the neighbours kept their texts.
    dest->Records(0)->SetAsString("A", l1000);
    changed[0][0] = TDQEVariant(l1000);
    dest->Records(0)->SetAsString("C", "y");
    changed[0][2] = TDQEVariant("y");
    dest->Records(2)->SetIsNull("B", true);
    changed[2][1] = TDQEVariant();
    expectRows(changed, 0);
    // A copy of a copy, then every copy deleted: nothing is freed twice (the
    // sanitizer run) or kept (the live-object count).
    dest->AppendRecordsFrom(dest);
    ASSERT_EQ(dest->RecordCount(), int32_t(2 * rows.size()));
    // The second half, from index 6 on, holds the copies of the changed rows and not of the first
    // ones.
    expectRows(changed, int32_t(rows.size()));
    while (dest->RecordCount() > 0) dest->Records(0)->Delete();
}

// A copy takes over the formula as text and gets a nested table of its own with copied records,
// not a reference to that of the source row.
TEST_F(EngineTest, AppendRecordsFromCopiesFormulasAndNestedTables) {
    AddCosts();
    IPtr<IDQETable> summary = ModelTable("Summary");
    IPtr<IDQERecord> row = AddRecord(summary, {{"Qty", int32_t(2)}, {"Price", 3.0}});
    row->SetExpression("BaseAmount", "RGF*2");
    AddRecord(row->DetailTable("RateDetail"), {{"Name", "x"}});
    summary->AppendRecordsFrom(summary);
    IPtr<IDQERecord> copy = summary->Records(1);
    EXPECT_EQ(copy->GetExpression("BaseAmount"), "RGF*2");
    EXPECT_DOUBLE_EQ(copy->GetAsFloat("Total"), 6.0);
    ASSERT_EQ(copy->DetailTable("RateDetail")->RecordCount(), 1);
    EXPECT_EQ(copy->DetailTable("RateDetail")->Records(0)->GetAsString("Name"), "x");
    EXPECT_NE(copy->DetailTable("RateDetail"), row->DetailTable("RateDetail"));
}

}  // namespace
}  // namespace vorn
