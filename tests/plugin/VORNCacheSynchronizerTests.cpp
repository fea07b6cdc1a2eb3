// The standard-interface cache synchronizer as a whole: notifications, the
// cache's translation, the control table, the completion and the import
// processor, in their order, on the reference host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReferenceHostSupport.h"
#include "SynchronizerTestSupport.h"
#include "host/core/GBKText.h"
#include "platform/pricing/ReferenceImport.h"

namespace vorn::testing {
namespace {

using Sync = TVORNBDSCacheSynchronizer;

// The name in variables.table is the table that gives the expression its variables.
// OtherItem.BaseAmount is declared with CostCode, so ZLJE in its expression stands for a CostCode
// row.
dqe::FieldSchema Expr(const std::string& name, const std::string& variables) {
    dqe::FieldSchema f = Field(name, dtExpression);
    f.variables.table = variables;
    return f;
}

// Each test starts from the same three models: a bid project with one cost-code pair, a unit
// project with template rows and a cache whose control table is still empty. A test adds its
// source rows and control records first and calls Synchronize last, because one call does the
// whole run.
class CacheSynchronizerTest : public ReferenceHostTest {
protected:
    // The base set-up comes first because it provides the host that the services are installed on.
    // Both database collections are registered empty, so no test here depends on norm or bill-item
    // data.
    void SetUp() override {
        ReferenceHostTest::SetUp();
        host->InstallStandardServices();
        platform::InstallImportFacilities(*host->Registry()->InstanceManager(),
                                          MakeObject<platform::TReferenceNormDBs>(host->SharedLog()),
                                          MakeObject<platform::TReferenceBQDBs>(host->SharedLog()));
        IPtr<IDQEModel> bid = Model({Database("DB", {Table("CostCodeMapping", {Field("CostCodeInRQP"),
                                                                                Field("CostCodeInBDS")})})});
        // This single pair is all the translation has to work with: F9 in the cache becomes ZLJE
        // in the unit project.
        AddRecord(TableOf(bid, "DB", "CostCodeMapping"), {{"CostCodeInRQP", "ZLJE"}, {"CostCodeInBDS", "F9"}});
        host->DataManager()->SetModel(bid);

        // The unit project: template rows in Node (a total row 1) and OtherItem.
        unit = Model({Database("BusinessDB",
                               {Table("Option", {Field("NormDBID", dtInteger), Field("EstiType", dtInteger),
                                                 Field("BQDBID", dtInteger)}, true),
                                Table("Node", {RefField("PID", "Node"), Field("Code")}),
                                Table("Item", {RefField("NodeID", "Node"), Field("Code")}),
                                Table("OtherItem", {Field("Description"), RefField("OtherItemTypeID", "OtherItemType"),
                                                    Expr("BaseAmount", "CostCode")}),
                                Table("OtherItemType", {Field("Description")}),
                                Table("CostCode", {Field("Code"), Field("Amount", dtFloat)}),
                                Table("CSXM:MeasureItem", {Field("Code")})})});
        // Row 1 has no parent and plays the total row, and row 2 hangs below it. A copy with the
        // total-row flag keeps row 1 and replaces row 2; a run that skips Node leaves both.
        AddRecord(UnitTable("Node"), {{"ID", 1}, {"Code", "total"}});
        AddRecord(UnitTable("Node"), {{"ID", 2}, {"PID", 1}, {"Code", "template"}});
        // The ID 4 is what the completion has to find by description and write into
        // OtherItemTypeID of a sundry-work row.
        AddRecord(UnitTable("OtherItemType"), {{"ID", 4}, {"Description", kSundryWorkFee}});
        // Both codes that a BaseAmount expression can contain in these tests, the sundry-work fee
        // and ZLJE, need a row here.
        AddRecord(UnitTable("CostCode"), {{"Code", kSundryWorkFee}, {"Amount", 80.0}});
        AddRecord(UnitTable("CostCode"), {{"Code", "ZLJE"}, {"Amount", 500.0}});

        cache = Model({Database("BDS",
                                {Table("BDSToRQPContents", {Field("TableName"), Field("IsAddTotalRow", dtBoolean),
                                                            Field("SQL")}),
                                 Table("Summary", {Field("BDSBaseAmount"), Field("BaseAmount")}),
                                 Table("Node", {Field("PID", dtInteger), Field("Code")}),
                                 Table("NodeSource", {Field("PID", dtInteger), Field("Code"), Field("Kind")}),
                                 Table("Item", {Field("NodeID", dtInteger), Field("Code")}),
                                 Table("OtherItem", {Field("Description"), Field("BDSBaseAmount"), Field("BaseAmount")}),
                                 Table("CSXM:MeasureItem", {Field("Code")})})});
        // Only the source expression is filled. BaseAmount stays empty until the translation
        // writes it, so its text tells whether that step ran: "F9*2" must become "ZLJE*2".
        AddRecord(CacheTable("Summary"), {{"BDSBaseAmount", "F9*2"}});
    }
    // The models are released while the host still exists, and only then does the base class tear
    // the host down.
    void TearDown() override {
        unit.Reset();
        cache.Reset();
        ReferenceHostTest::TearDown();
    }

    IPtr<IDQETable> UnitTable(const std::string& name) { return TableOf(unit, "BusinessDB", name); }
    IPtr<IDQETable> CacheTable(const std::string& name) { return TableOf(cache, "BDS", name); }
    IPtr<IEXORegistry> Registry() { return IPtr<IEXORegistry>(host->Registry().get()); }
    // One control record asks for one table to be copied. An empty SQL takes the cache table of
    // the same name, otherwise the query supplies the rows. The synchronizer works through the
    // records in the order they were added, so a test must add a referenced table before the
    // tables that refer to it.
    void Control(const std::string& table, bool addTotalRow, const std::string& sql = {}) {
        AddRecord(CacheTable("BDSToRQPContents"),
                  {{"TableName", table}, {"IsAddTotalRow", addTotalRow}, {"SQL", sql}});
    }
    // Codes come back in table order, so a comparison checks which rows exist as well as their
    // sequence.
    std::vector<std::string> Codes(const std::string& table) {
        IPtr<IDQETable> rows = UnitTable(table);
        std::vector<std::string> codes;
        for (int32_t i = 0; i < rows->RecordCount(); ++i) codes.push_back(rows->Records(i)->GetAsString("Code"));
        return codes;
    }
    // Other services are called during a run too. Filtering on the event service lets the tests
    // compare the whole list and so prove both the order of the notifications and the absence of
    // further ones.
    std::vector<std::string> EventCalls() {
        std::vector<std::string> calls;
        for (const auto& e : host->Log().OfKind(platform::THostEventKind::ServiceCalled))
            if (e.subject.find("BDSCacheSynEvents") != std::string::npos) calls.push_back(e.subject);
        return calls;
    }

    IPtr<IDQEModel> unit;
    IPtr<IDQEModel> cache;
};

const std::string kBefore = "VORN.Tools.BDSCacheSynchronizer.BDSCacheSynEvents.BeforeSynchronize";
const std::string kAfter = "VORN.Tools.BDSCacheSynchronizer.BDSCacheSynEvents.AfterSynchronize";

// No control record means no table is copied, yet the notifications, the translation, the
// completion and the processor must all still take place. Each of them leaves its own trace,
// checked below.
TEST_F(CacheSynchronizerTest, WithAnEmptyControlTableEverythingButTheCopyRuns) {
    std::string summaryAtBefore;
    // The text is read inside the callback because the translation later changes this same cache
    // record in place.
    host->BDSCacheSynEvents()->SetOnBefore([&](const IPtr<IDQEModel>& u, const IPtr<IDQEModel>& c) {
        EXPECT_EQ(u, unit);
        summaryAtBefore = TableOf(c, "BDS", "Summary")->Records(0)->GetAsString("BaseAmount");
    });
    bool completedAtAfter = false;
    // The flag is taken inside the callback to show that the completion was already done when the
    // second notification went out, not merely by the end of the run.
    host->BDSCacheSynEvents()->SetOnAfter([&](const IPtr<IDQEModel>&, const IPtr<IDQEModel>&) {
        completedAtAfter = UnitTable("OtherItem")->Records(0)->GetAsInteger("OtherItemTypeID") == 4;
    });
    // The prefix makes the description differ from the bare term, so the type has to be found from
    // a term within the text.
    AddRecord(UnitTable("OtherItem"), {{"Description", "Site " + kSundryWork}});
    // The codes are added in the wrong order on purpose. The processor puts the shorter code
    // first, giving 3 and then 20.
    AddRecord(UnitTable("CSXM:MeasureItem"), {{"Code", "20"}});
    AddRecord(UnitTable("CSXM:MeasureItem"), {{"Code", "3"}});

    EXPECT_TRUE(Sync::Synchronize(Registry(), unit, cache));

    EXPECT_EQ(EventCalls(), (std::vector<std::string>{kBefore, kAfter}));
    EXPECT_EQ(summaryAtBefore, "");  // the listener hears before the cache is translated
    EXPECT_EQ(CacheTable("Summary")->Records(0)->GetAsString("BaseAmount"), "ZLJE*2");
    EXPECT_TRUE(completedAtAfter);
    EXPECT_EQ(UnitTable("OtherItem")->Records(0)->GetExpression("BaseAmount"), kSundryWorkFee);
    EXPECT_EQ(Codes("CSXM:MeasureItem"), (std::vector<std::string>{"3", "20"}));  // the processor ran
    EXPECT_EQ(Codes("Node"), (std::vector<std::string>{"total", "template"}));
}

// Node is filled by a query that drops row 12, then Item and OtherItem by name. Item must come
// after Node, since its NodeID values are checked against the Node rows present by then: 11 is
// found, 12 is not.
TEST_F(CacheSynchronizerTest, ControlRecordsCopyTablesInOrderByNameOrByQuery) {
    AddRecord(CacheTable("NodeSource"), {{"ID", 10}, {"Code", "A"}, {"Kind", "keep"}});
    AddRecord(CacheTable("NodeSource"), {{"ID", 11}, {"PID", 10}, {"Code", "A.1"}, {"Kind", "keep"}});
    AddRecord(CacheTable("NodeSource"), {{"ID", 12}, {"PID", 10}, {"Code", "A.2"}, {"Kind", "drop"}});
    AddRecord(CacheTable("Item"), {{"ID", 1}, {"NodeID", 11}, {"Code", "i1"}});
    AddRecord(CacheTable("Item"), {{"ID", 2}, {"NodeID", 12}, {"Code", "i2"}});
    AddRecord(CacheTable("Item"), {{"ID", 3}, {"Code", "i3"}});
    AddRecord(CacheTable("OtherItem"), {{"Description", "Provisional"}, {"BDSBaseAmount", "F9"}});
    Control("Node", true, "SELECT * FROM NodeSource WHERE Kind = 'keep'");
    // The lower-case name still reaches the table Item, so table names in control records match
    // regardless of case.
    Control("item", false);
    Control("OtherItem", false);

    Sync::Synchronize(Registry(), unit, cache);

    EXPECT_EQ(Codes("Node"), (std::vector<std::string>{"total", "A", "A.1"}));
    // A root row of a table copied with the total-row flag gets the parent 0 instead of null.
    // Comparing variants asks for a stored 0.
    EXPECT_EQ(UnitTable("Node")->FindRecordByID(10)->GetValue("PID"), TDQEVariant(0));
    EXPECT_EQ(UnitTable("Node")->FindRecordByID(11)->GetAsInteger("PID"), 10);
    EXPECT_EQ(Codes("Item"), (std::vector<std::string>{"i1", "i2", "i3"}));
    EXPECT_EQ(UnitTable("Item")->FindRecordByID(1)->GetAsInteger("NodeID"), 11);
    EXPECT_TRUE(UnitTable("Item")->FindRecordByID(2)->IsNull("NodeID"));  // its node was not copied
    // Item 3 named no node at all. Because Node was listed as a total-row table, the empty
    // reference becomes 0, while the dangling reference of item 2 becomes null.
    EXPECT_EQ(UnitTable("Item")->FindRecordByID(3)->GetValue("NodeID"), TDQEVariant(0));
    // Other items: the cost base translated in the cache, then copied.
    EXPECT_EQ(UnitTable("OtherItem")->Records(0)->GetExpression("BaseAmount"), "ZLJE");
}

// Both Node records ask for a total row but have no source. The null NodeID of item 3 shows that
// Node was not listed, because a listed table would have made it 0.
TEST_F(CacheSynchronizerTest, AMissingSourceIsSkippedAndNotListedAsTotalRowTable) {
    // The replacement cache has no Node table, so neither the lookup by name nor the query can
    // find rows.
    cache = Model({Database("BDS", {Table("BDSToRQPContents", {Field("TableName"), Field("IsAddTotalRow", dtBoolean),
                                                               Field("SQL")}),
                                    Table("Summary", {Field("BDSBaseAmount"), Field("BaseAmount")}),
                                    Table("Item", {Field("NodeID", dtInteger), Field("Code")})})});
    AddRecord(CacheTable("Item"), {{"ID", 3}, {"Code", "i3"}});
    Control("Node", true);                           // no such table in the cache
    Control("Node", true, "SELECT * FROM Missing");  // a query without a table
    Control("Item", false);
    Sync::Synchronize(Registry(), unit, cache);
    // Both template rows survive, so the destination is not emptied when the source is missing.
    EXPECT_EQ(Codes("Node"), (std::vector<std::string>{"total", "template"}));
    EXPECT_TRUE(UnitTable("Item")->FindRecordByID(3)->IsNull("NodeID"));
}

// The run stops at the second of three control records. What was copied before stays, what follows
// is not reached, and the closing notification is not sent.
TEST_F(CacheSynchronizerTest, AMissingDestinationStopsTheRunAtThatRecord) {
    AddRecord(CacheTable("Item"), {{"ID", 1}, {"Code", "i1"}});
    Control("Item", false);
    Control("NoSuchTable", false);
    Control("Node", false);
    // This row would appear in the unit project if the run went on past the failing record.
    AddRecord(CacheTable("Node"), {{"ID", 5}, {"Code", "never"}});
    ExpectSynchronizerAssertion([&] { Sync::Synchronize(Registry(), unit, cache); },
                                VORNSynchronizer::kLineOfNoDestinationTable);
    EXPECT_EQ(Codes("Item"), std::vector<std::string>{"i1"});
    EXPECT_EQ(Codes("Node"), (std::vector<std::string>{"total", "template"}));
    EXPECT_EQ(EventCalls(), std::vector<std::string>{kBefore});
}

// The missing table is noticed only when the copying begins. By then the first notification has
// gone out and F9 has been turned into ZLJE in the cache; the second notification does not follow.
TEST_F(CacheSynchronizerTest, ACacheWithoutControlTableIsAnErrorAfterTheTranslations) {
    cache = Model({Database("BDS", {Table("Summary", {Field("BDSBaseAmount"), Field("BaseAmount")})})});
    AddRecord(CacheTable("Summary"), {{"BDSBaseAmount", "F9"}});
    EXPECT_THROW(Sync::Synchronize(Registry(), unit, cache), Exception);
    EXPECT_EQ(CacheTable("Summary")->Records(0)->GetAsString("BaseAmount"), "ZLJE");
    EXPECT_EQ(EventCalls(), std::vector<std::string>{kBefore});
}

// Neither the event service nor a bid model is a precondition. Without them the run skips the
// notifications and the translation, still copies the tables and returns true.
TEST_F(CacheSynchronizerTest, WithoutListenerOrBidModelTheRunGoesOn) {
    host->RemoveService(kBDSCacheSynEventsID);
    host->DataManager()->SetModel(nullptr);
    AddRecord(CacheTable("Item"), {{"ID", 1}, {"Code", "i1"}});
    Control("Item", false);
    EXPECT_TRUE(Sync::Synchronize(Registry(), unit, cache));
    EXPECT_TRUE(EventCalls().empty());
    EXPECT_EQ(CacheTable("Summary")->Records(0)->GetAsString("BaseAmount"), "");  // no mapping to translate with
    EXPECT_EQ(Codes("Item"), std::vector<std::string>{"i1"});
}

TEST_F(CacheSynchronizerTest, TheBidModelIsFetchedOncePerRun) {
    host->RemoveService(kBDSCacheSynEventsID);
    // The counter may already be above zero here, so the check uses the difference across the run.
    const int32_t before = host->DataManager()->CallCount("GetModel");
    Sync::Synchronize(Registry(), unit, cache);
    EXPECT_EQ(host->DataManager()->CallCount("GetModel") - before, 1);
}

// The models are checked before anything else happens, so even the first notification is not sent.
TEST_F(CacheSynchronizerTest, NeedsBothModels) {
    EXPECT_THROW(Sync::Synchronize(Registry(), nullptr, cache), Exception);
    EXPECT_THROW(Sync::Synchronize(Registry(), unit, nullptr), Exception);
    EXPECT_TRUE(EventCalls().empty());
}

}  // namespace
}  // namespace vorn::testing
