// Objects kept after their container is gone raise instead of dangling, and
// nothing leaks: every test ends with the live-object count it started with.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EngineFixtures.h"
#include "platform/engine/DQERecordArena.h"

namespace vorn {
namespace {

using testing::AddRecord;
using testing::AnyDBTable;
using testing::Database;
using testing::Field;
using testing::Table;
using testing::EngineTest;

// Checks what happens to handles that outlive their container: they stay valid to call, but the
// call raises an error saying what has gone. The helper runs one call and looks for a phrase in
// the message, which tells a deleted record from a table or a database that no longer exists. The
// tests take handles, end the container by deleting, clearing or releasing it, and then try the
// handles. Detail tables get the closest look, since they depend on a record as well as on the
// model. Query results own their copies and so outlive the model.
void ExpectDead(const std::function<void()>& call, const char* phrase) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const EDQEError& e) {
        EXPECT_NE(e.Message().find(phrase), std::string::npos) << e.Message();
    }
}

TEST_F(EngineTest, ADeletedRecordAndItsFieldsRaise) {
    IPtr<IDQERecord> r = AddRecord(ModelTable("BidNode"), {{"NodeName", "x"}});
    // The field is taken while the record lives, so later calls on it test a handle that was once
    // good.
    IPtr<IDQEField> f = r->FieldByName("NodeName");
    r->Delete();
    ExpectDead([&] { r->ID(); }, "record has been deleted");
    ExpectDead([&] { r->GetAsString("NodeName"); }, "record has been deleted");
    ExpectDead([&] { r->SetAsString("NodeName", "y"); }, "record has been deleted");
    ExpectDead([&] { r->Index(); }, "record has been deleted");
    // Deleting twice raises like any other use; it is not quietly ignored.
    ExpectDead([&] { r->Delete(); }, "record has been deleted");
    ExpectDead([&] { f->AsString(); }, "record has been deleted");
    ExpectDead([&] { f->Name(); }, "record has been deleted");
    ExpectDead([&] { f->Record(); }, "record has been deleted");
    EXPECT_THROW(ModelTable("BidNode")->AppendRecord(r), EDQEError) << "a dead record cannot come back";
    // The refused append must not have put the dead record back in the table.
    EXPECT_EQ(ModelTable("BidNode")->RecordCount(), 0);
}

TEST_F(EngineTest, RecordsOfAClearedTableRaise) {
    IPtr<IDQERecord> r = AddRecord(ModelTable("BidNode"), {});
    IPtr<IDQEField> f = r->Fields(0);
    // Clearing ends each record just as deleting it would, with the same message.
    ModelTable("BidNode")->Clear();
    ExpectDead([&] { r->GetAsInteger("ID"); }, "record has been deleted");
    ExpectDead([&] { f->AsInteger(); }, "record has been deleted");
}

TEST_F(EngineTest, EverythingKeptAfterTheModelIsReleasedRaises) {
    // One handle of every kind is gathered first, including a record never appended, a view, a
    // selection and a detail table, because none can be obtained once the model is gone.
    IPtr<IDQEDatabase> db = model->GetDatabase(0);
    IPtr<IDQETables> tables = db->Tables();
    IPtr<IDQETable> nodes = ModelTable("BidNode");
    IPtr<IDQERecord> r = AddRecord(nodes, {});
    IPtr<IDQERecord> detached = nodes->NewRecord();
    IPtr<IDQEField> f = r->Fields(1);
    IPtr<IDQEView> view = nodes->CreateView("IsNull(PID)");
    IPtr<IDQEView> selection = nodes->SelectRecords("");
    IPtr<IDQERecord> row = AddRecord(ModelTable("Summary"), {});
    IPtr<IDQETable> detail = row->DetailTable("RateDetail");
    IPtr<IDQEPropTable> option = As<IDQEPropTable>(ModelTable("Option"));
    IPtr<IDQETableDef> def = nodes->TableDef();
    // The handles above are all still held; they keep their objects in memory but not the model in
    // being.
    model.Reset();

    ExpectDead([&] { db->Name(); }, "database no longer exists");
    ExpectDead([&] { tables->FindTable("BidNode"); }, "database no longer exists");
    ExpectDead([&] { nodes->RecordCount(); }, "table no longer exists");
    ExpectDead([&] { nodes->Model(); }, "table no longer exists");
    ExpectDead([&] { nodes->NewRecord(); }, "table no longer exists");
    // The record was not deleted itself, so the message names the table, the container that went.
    ExpectDead([&] { r->ID(); }, "table no longer exists");
    ExpectDead([&] { detached->SetAsString("NodeName", "x"); }, "table no longer exists");
    ExpectDead([&] { nodes->AppendRecord(detached); }, "table no longer exists");
    ExpectDead([&] { f->AsString(); }, "table no longer exists");
    ExpectDead([&] { view->RecordCount(); }, "table no longer exists");
    ExpectDead([&] { selection->Records(0); }, "table no longer exists");
    ExpectDead([&] { selection->ViewTable(); }, "table no longer exists");
    ExpectDead([&] { detail->RecordCount(); }, "table no longer exists");
    ExpectDead([&] { row->DetailTable("RateDetail"); }, "table no longer exists");
    ExpectDead([&] { option->GetAsInteger("EstiType"); }, "table no longer exists");
    EXPECT_EQ(def->Name(), "BidNode") << "definitions hold no data and stay usable";
}

TEST_F(EngineTest, RecordsKeptAfterTheirModelKeepTheirMemoryUntilTheLastGoes) {
    // The count is shared by all arenas and not tied to this test's own model, so the checks
    // compare with a starting value rather than with zero.
    const std::size_t chunksBefore = dqe::RecordArena::ChunksInUse();
    IPtr<IDQEModel> own = dqe::CreateModel(testing::ProjectSchema());
    IPtr<IDQETable> nodes = AnyDBTable(own, "BidNode");
    std::vector<IPtr<IDQERecord>> kept;
    for (int32_t i = 0; i < 3000; ++i) {
        IPtr<IDQERecord> r = AddRecord(nodes, {{"NodeName", "a name of more than seven bytes " + std::to_string(i)}});
        // Keeps records 0, 1000 and 2000, which lie far apart among the 3000. With the detached
        // one added below, four records hold on to the memory.
        if (i % 1000 == 0) kept.push_back(r);
    }
    kept.push_back(nodes->NewRecord());
    // The table and model handles go first, so that only the kept records can account for chunks
    // still in use.
    nodes.Reset();
    own.Reset();
    EXPECT_GT(dqe::RecordArena::ChunksInUse(), chunksBefore);
    // The memory is still there, yet reading must raise: being in memory does not make a record
    // usable.
    for (const IPtr<IDQERecord>& r : kept) ExpectDead([&] { r->GetAsString("NodeName"); }, "table no longer exists");
    kept.clear();
    // Exact equality, because one chunk left behind would be a leak.
    EXPECT_EQ(dqe::RecordArena::ChunksInUse(), chunksBefore);
}

TEST_F(EngineTest, ADetailTableDiesWithItsRecord) {
    IPtr<IDQERecord> row = AddRecord(ModelTable("Summary"), {});
    IPtr<IDQETable> detail = row->DetailTable("RateDetail");
    IPtr<IDQERecord> line = AddRecord(detail, {{"Name", "x"}});
    // A record made by the detail table but never added to it must die with it too.
    IPtr<IDQERecord> pending = detail->NewRecord();
    row->Delete();
    ExpectDead([&] { detail->RecordCount(); }, "table no longer exists");
    // The line reports its table as gone, not itself as deleted, since only the row above it was
    // deleted.
    ExpectDead([&] { line->GetAsString("Name"); }, "table no longer exists");
    ExpectDead([&] { pending->ID(); }, "table no longer exists");
}

TEST_F(EngineTest, ADetailTableOfADetachedRecordDiesWhenTheRecordIsReleased) {
    IPtr<IDQERecord> row = ModelTable("Summary")->NewRecord();
    IPtr<IDQETable> detail = row->DetailTable("RateDetail");
    AddRecord(detail, {});
    // This was the last handle on a record no table holds, so the record ends here. The detail
    // table does not keep its owner alive.
    row.Reset();
    ExpectDead([&] { detail->RecordCount(); }, "table no longer exists");
}

TEST_F(EngineTest, ADetailTableOfADetachedRecordDiesWithTheModel) {
    IPtr<IDQERecord> row = ModelTable("Summary")->NewRecord();
    IPtr<IDQETable> detail = row->DetailTable("RateDetail");
    // The row is still held, so here the detail table can die only through the model.
    model.Reset();
    ExpectDead([&] { detail->NewRecord(); }, "table no longer exists");
}

// A detail table that has been used (and so knows whether it dies with its
// record) still dies with it, however its record goes.
TEST_F(EngineTest, AUsedDetailTableDiesHoweverItsRecordGoes) {
    // Says when the row joins its table: before its detail table is first used, after that, or not
    // at all.
    enum class Row { Attached, AttachedAfterUse, Detached };
    struct Case {
        const char* what;
        Row row;
        std::function<void(const IPtr<IDQERecord>&)> end;
    };
    // Takes the record only to fit the signature of the other endings; releasing the model needs
    // none.
    const auto releaseModel = [this](const IPtr<IDQERecord>&) { model.Reset(); };
    const Case cases[] = {
        {"the record deleted", Row::Attached, [](const IPtr<IDQERecord>& row) { row->Delete(); }},
        {"its table cleared", Row::Attached, [this](const IPtr<IDQERecord>&) { ModelTable("Summary")->Clear(); }},
        {"the model released", Row::Attached, releaseModel},
        {"attached after use, the model released", Row::AttachedAfterUse, releaseModel},
        {"detached, the model released", Row::Detached, releaseModel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case that releases the model leaves the pointer empty, so the next one starts with a
        // new model.
        if (!model) model = dqe::CreateModel(testing::ProjectSchema());
        IPtr<IDQETable> summary = ModelTable("Summary");
        IPtr<IDQERecord> row = summary->NewRecord();
        if (c.row == Row::Attached) summary->AppendRecord(row);
        IPtr<IDQETable> detail = row->DetailTable("RateDetail");
        IPtr<IDQERecord> line = AddRecord(detail, {{"Name", "x"}});
        // This call is the use that matters: the table must answer while alive before it is asked
        // to be dead.
        EXPECT_EQ(detail->RecordCount(), 1);
        if (c.row == Row::AttachedAfterUse) {
            // Attaching changes what the detail table's life depends on after it was already used;
            // its line must stay readable.
            summary->AppendRecord(row);
            EXPECT_EQ(line->GetAsString("Name"), "x");
        }
        // Leaves only the row, its detail table and the line held when the ending runs.
        summary.Reset();
        c.end(row);
        ExpectDead([&] { detail->RecordCount(); }, "table no longer exists");
        ExpectDead([&] { line->GetAsString("Name"); }, "table no longer exists");
    }
}

// Two levels down: a row attached to the detail table of a detached record.
// Its own detail table must still ask, since the detached record's table does
// not kill it when it goes.
TEST_F(EngineTest, ADetailTableBelowADetachedRecordDiesWithTheModel) {
    // Built from the inside out: the Inner table takes a copy of the leaf field, so the leaf's own
    // shape must be set before that.
    dqe::FieldSchema leaf = Field("Leaf", dtDetail);
    leaf.detail = std::make_shared<dqe::TableSchema>(Table("Leaf", {Field("Name")}));
    dqe::FieldSchema inner = Field("Inner", dtDetail);
    inner.detail = std::make_shared<dqe::TableSchema>(Table("Inner", {Field("Name"), leaf}));
    model = dqe::CreateModel(dqe::ModelSchema{{Database("DB", {Table("Outer", {Field("Name"), inner})})}});
    // Never appended, so the Outer table does not know this record and cannot pass its own end
    // down to it.
    IPtr<IDQERecord> outer = ModelTable("Outer")->NewRecord();
    IPtr<IDQERecord> middle = AddRecord(outer->DetailTable("Inner"), {{"Name", "m"}});
    IPtr<IDQETable> leaves = middle->DetailTable("Leaf");
    IPtr<IDQERecord> line = AddRecord(leaves, {{"Name", "x"}});
    // Uses the table once before the model goes, as in the test above.
    EXPECT_EQ(leaves->RecordCount(), 1);
    model.Reset();
    ExpectDead([&] { leaves->RecordCount(); }, "table no longer exists");
    ExpectDead([&] { line->GetAsString("Name"); }, "table no longer exists");
}

TEST_F(EngineTest, ADetachedRecordKeepsItsTableButNotTheModel) {
    IPtr<IDQERecord> r = ModelTable("BidNode")->NewRecord();
    // Counted while the record is already held, so the drop below comes from the model's release
    // alone.
    const int32_t live = LiveObjectCount();
    model.Reset();
    EXPECT_LT(LiveObjectCount(), live) << "the model and its other tables went";
    EXPECT_THROW(r->Table(), EDQEError);
    r.Reset();
}

TEST_F(EngineTest, QueryResultsOutliveTheirModelButNotItsLink) {
    AddRecord(ModelTable("BidNode"), {{"NodeName", "x"}});
    IPtr<IDQETable> result = model->OpenQuery("SELECT * FROM BidNode");
    model.Reset();
    EXPECT_EQ(result->RecordCount(), 1) << "the copies are the result's own";
    EXPECT_EQ(result->Records(0)->GetAsString("NodeName"), "x");
    EXPECT_THROW(result->Model(), EDQEError);
}

TEST_F(EngineTest, ARecordKeptAfterItsQueryResultIsReleasedRaises) {
    AddRecord(ModelTable("BidNode"), {});
    IPtr<IDQETable> result = model->OpenQuery("SELECT * FROM BidNode");
    IPtr<IDQERecord> r = result->Records(0);
    // The result owns its records, so releasing it ends them although the model is still there.
    result.Reset();
    ExpectDead([&] { r->ID(); }, "table no longer exists");
}

TEST_F(EngineTest, ReleasingAFilledModelFreesEveryObject) {
    {
        AddCosts();
        // Each row gets a formula, a detail line and a field object asked for and dropped, so that
        // all of these are among the objects to be freed.
        for (int i = 0; i < 20; ++i) {
            IPtr<IDQERecord> row = AddRecord(ModelTable("Summary"), {{"Qty", int32_t(i)}});
            row->SetExpression("BaseAmount", "RGF");
            AddRecord(row->DetailTable("RateDetail"), {});
            row->FieldByName("Qty");
        }
        IPtr<IDQEView> v = ModelTable("Summary")->CreateView("Qty>3");
        // Qty runs from 0 to 19, so "Qty>3" keeps 4 to 19, which is 16 rows, and "Qty<5" below
        // keeps 0 to 4, which is 5.
        EXPECT_EQ(v->RecordCount(), 16);
        IPtr<IDQETable> q = model->OpenQuery("SELECT Qty, RateDetail FROM Summary WHERE Qty<5");
        EXPECT_EQ(q->RecordCount(), 5);
    }
    // TearDown compares the live-object count.
}

}  // namespace
}  // namespace vorn
