// The bid summary between the bid project's BidSummary and the pricing
// file's Summary: pull, push, the rows of the root's children, and the
// refresh of the project pricing file on the reference host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BidDataFixtures.h"
#include "ReferenceHostSupport.h"
#include "SynchronizerTestSupport.h"
#include "host/core/FileUtils.h"
#include "host/rqp4/RQP4ModelUtils.h"

namespace vorn::testing {
namespace {

using Summary = TVORNBidSummarySynchronizer;

// Gives each test a fresh bid model and pricing model. The operations take the source first:
// PullSummary(pricing, bid), but PushSummary(bid, pricing). This differs from the bid information
// operations, which take the bid model first both ways, and a swapped call would still compile.
class BidSummaryTest : public LiveObjectTest {
protected:
    void SetUp() override {
        LiveObjectTest::SetUp();
        bid = BidProjectModel();
        pricing = PricingModel();
    }
    // Releases the models before the base TearDown; as members they would outlive it.
    void TearDown() override {
        bid.Reset();
        pricing.Reset();
        LiveObjectTest::TearDown();
    }
    // Looked up at each call and not stored, because some tests put another model into bid or
    // pricing after SetUp.
    IPtr<IDQETable> BidSummary() { return FirstDBTable(bid, "BidSummary"); }
    IPtr<IDQETable> PricingSummary() { return FirstDBTable(pricing, "Summary"); }
    // A BidSummary row of the given type with the code and sequence as text.
    IPtr<IDQERecord> BidRow(int32_t type, const std::string& code,
                            std::vector<std::pair<std::string, TDQEVariant>> more = {}) {
        // The list is taken by value, so type and code can be added to it without touching the
        // caller's. Both are set on each row made here.
        more.push_back({"SummaryItemType", type});
        more.push_back({"Code", code});
        return AddRecord(BidSummary(), more);
    }

    IPtr<IDQEModel> bid;
    IPtr<IDQEModel> pricing;
};

// The pull replaces the bid rows, takes the formula as text and its worked-out value beside it,
// and leaves the amount columns of the pricing file behind.
TEST_F(BidSummaryTest, PullCopiesRowsWithFormulaTextAndValueAndLeavesAmountsOut) {
    // Must be gone after the pull, since old bid rows are replaced and not merged.
    BidRow(2, "OLD");
    // The Amount of 999 does not fit the base of 50 on purpose: whichever number turns up later
    // tells where it was read from.
    AddRecord(PricingSummary(), {{"Code", "A1"}, {"Description", "works"}, {"SummaryItemType", 2},
                                 {"BaseAmount", "50"}, {"Amount", 999.0}, {"CostRatio", 100.0},
                                 {"PricePerSqm", 3.0}, {"GrossRateTypeID", 5}});
    AddRecord(PricingSummary(), {{"Code", "T"}, {"SummaryItemType", 3}, {"BaseAmount", "A1*2"},
                                 {"Amount", 100.0}});
    Summary::PullSummary(pricing, bid);

    ASSERT_EQ(Column(BidSummary(), "Code"), (std::vector<std::string>{"A1", "T"}));
    IPtr<IDQERecord> first = BidSummary()->Records(0);
    EXPECT_EQ(first->GetAsString("Description"), "works");
    EXPECT_EQ(first->GetAsInteger("GrossRateTypeID"), 5);
    EXPECT_DOUBLE_EQ(first->GetAsFloat("CostRatio"), 100.0);
    // PricePerSqm is 3.0 in the pricing row, so null here means it was left out and not that there
    // was nothing to copy.
    for (const char* untouched : {"PricePerSqm", "_Amount"}) EXPECT_TRUE(first->IsNull(untouched)) << untouched;
    EXPECT_DOUBLE_EQ(first->GetAsFloat("Amount"), 50.0);  // the bid project's own, not 999
    IPtr<IDQERecord> total = BidSummary()->Records(1);
    EXPECT_EQ(total->GetAsString("BaseAmount"), "A1*2");
    // The formula is worked out in the pricing model: 999 * 2 = 1998. With the bid project's own
    // amount of 50 for A1 the result would be 100.
    EXPECT_DOUBLE_EQ(total->GetAsFloat("BaseValue"), 1998.0);  // A1 is the pricing file's 999

    // An empty Summary empties BidSummary.
    PricingSummary()->Clear();
    Summary::PullSummary(pricing, bid);
    EXPECT_EQ(BidSummary()->RecordCount(), 0);
}

// Four rows take the different ways to a base: a formula that is accepted, a type-1 row that uses
// its value, a formula that is rejected, and a formula that refers to another row by its code.
TEST_F(BidSummaryTest, PushSetsTheBaseByRowTypeAndTheRateTypeOnlyForOtherRows) {
    BidRow(2, "A1", {{"BaseAmount", "40+10"}, {"BaseValue", 50.0}, {"GrossRateTypeID", 5}, {"CostRatio", 10.0}});
    // For type 1 the text "ignored" must not be used; the base comes from BaseValue and arrives as
    // "1234.5". The rate type 7 is there to show that it is withheld.
    BidRow(1, "U1", {{"BaseAmount", "ignored"}, {"BaseValue", 1234.5}, {"CostRatio", 100.0}, {"GrossRateTypeID", 7}});
    // No row has the code NOSUCH, so the pricing file refuses the formula and the push falls back
    // to BaseValue, 12.5.
    BidRow(2, "R", {{"BaseAmount", "NOSUCH*2"}, {"BaseValue", 12.5}});
    BidRow(3, "T", {{"BaseAmount", "A1*2"}, {"BaseValue", 100.0}, {"GrossRateTypeID", 6}});
    // The push replaces the rows of the pricing file, so this one may not appear among the four
    // codes.
    AddRecord(PricingSummary(), {{"Code", "STALE"}});
    Summary::PushSummary(bid, pricing);

    ASSERT_EQ(Column(PricingSummary(), "Code"), (std::vector<std::string>{"A1", "U1", "R", "T"}));
    struct {
        std::string formula;
        std::optional<int32_t> rateType;
    } expected[] = {{"40+10", 5},
                    {"1234.5", std::nullopt},  // the amount; the rate type is not handed over
                    {"12.5", std::nullopt},    // a rejected formula gives way to the value
                    {"A1*2", 6}};
    for (int32_t i = 0; i < 4; ++i) {
        IPtr<IDQERecord> row = PricingSummary()->Records(i);
        SCOPED_TRACE(row->GetAsString("Code"));
        EXPECT_EQ(row->GetExpression("BaseAmount"), expected[i].formula);
        // An empty rateType demands null. For U1 that means the 7 was held back; for R the bid row
        // had none to give.
        if (expected[i].rateType) EXPECT_EQ(row->GetAsInteger("GrossRateTypeID"), *expected[i].rateType);
        else EXPECT_TRUE(row->IsNull("GrossRateTypeID"));
        // The push leaves Amount unset even for rows that have a base and a rate.
        EXPECT_TRUE(row->IsNull("Amount"));
    }
    // A depth of 0 means that each update state opened on the pricing model was closed again.
    EXPECT_EQ(Brackets(pricing)->UpdateStateDepth(), 0);
}

TEST_F(BidSummaryTest, PushWithoutRateTypeFieldLeavesEveryRateTypeNull) {
    // Takes the place of the model from SetUp before any row is added, so BidRow below already
    // writes to the table without the field.
    bid = BidProjectModel(TBidDataShape().NoGrossRateTypeID());
    BidRow(2, "A1", {{"BaseAmount", "1"}});
    // One row of type 1 and one of type 2, so both ways of setting the base meet the missing
    // field.
    BidRow(1, "U1", {{"BaseValue", 2.0}, {"CostRatio", 100.0}});
    Summary::PushSummary(bid, pricing);
    ASSERT_EQ(PricingSummary()->RecordCount(), 2);
    for (int32_t i = 0; i < 2; ++i) EXPECT_TRUE(PricingSummary()->Records(i)->IsNull("GrossRateTypeID"));
}

TEST_F(BidSummaryTest, PushClosesTheUpdateStateWhenACopyFails) {
    // SequenceNo is text in the bid project; a pricing file that holds it as
    // an integer refuses "x".
    pricing = Model({Database("DB", {Table("Summary", {Field("Code"), Field("SequenceNo", dtInteger),
                                                       ExprField("BaseAmount", "Summary")})})});
    // "1" converts to an integer and the row goes through. The "x" of the next row then fails in
    // the middle of the push, after work has been done inside the update state.
    BidRow(2, "A1", {{"SequenceNo", "1"}, {"BaseAmount", "1"}});
    BidRow(2, "A2", {{"SequenceNo", "x"}, {"BaseAmount", "1"}});
    // The error reaches the caller unchanged. A2 is still found below with its code: the row is
    // appended first and filled afterwards, and the failure does not take it back.
    EXPECT_THROW(Summary::PushSummary(bid, pricing), EConvertError);
    EXPECT_EQ(Brackets(pricing)->UpdateStateDepth(), 0);
    // The rows appended so far stay.
    EXPECT_EQ(Column(PricingSummary(), "Code"), (std::vector<std::string>{"A1", "A2"}));
}

// Goes through a null model, a database without tables and a model without any database. Unlike
// most bid information operations, which assert when there is no database, the summary operations
// return quietly.
TEST_F(BidSummaryTest, AbsentModelsAndTablesChangeNothing) {
    BidRow(2, "KEEP");
    AddRecord(PricingSummary(), {{"Code", "KEEP"}});
    Summary::PullSummary(nullptr, bid);
    Summary::PushSummary(bid, nullptr);
    // Has a database but no Summary or BidSummary, so it can stand in for either side: first as
    // the pricing model, then as the bid model.
    IPtr<IDQEModel> bare = Model({Database("DB", {})});
    Summary::PullSummary(bare, bid);
    Summary::PushSummary(bid, bare);
    Summary::PullSummary(pricing, bare);
    Summary::PushSummary(bare, pricing);
    IPtr<IDQEModel> noDatabase = Model({});
    Summary::PullSummary(noDatabase, bid);
    Summary::PushSummary(bid, noDatabase);
    EXPECT_EQ(Column(BidSummary(), "Code"), std::vector<std::string>{"KEEP"});
    EXPECT_EQ(Column(PricingSummary(), "Code"), std::vector<std::string>{"KEEP"});
    // Returning early must not leave an update state open on the side that was to be written.
    EXPECT_EQ(Brackets(bare)->UpdateStateDepth(), 0);
    EXPECT_EQ(Brackets(pricing)->UpdateStateDepth(), 0);
}

TEST_F(BidSummaryTest, PullFromASummaryWithoutBaseAmountRaisesAndKeepsTheBidRows) {
    // A Summary with rows but no field to read the base from, which is an error and not the quiet
    // return of an absent table.
    pricing = Model({Database("DB", {Table("Summary", {Field("Code")})})});
    AddRecord(PricingSummary(), {{"Code", "A1"}});
    BidRow(2, "KEEP");
    try {
        Summary::PullSummary(pricing, bid);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        // The message has to name the table, the model and the field, so that the damaged file can
        // be recognised from it.
        EXPECT_NE(e.Message().find("Summary"), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("pricing model"), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("BaseAmount"), std::string::npos) << e.Message();
    }
    // The row survives, so the missing field is noticed before the bid project's rows are cleared.
    EXPECT_EQ(Column(BidSummary(), "Code"), std::vector<std::string>{"KEEP"});

    // With no rows no base is read: the bid project's summary becomes empty.
    PricingSummary()->Clear();
    EXPECT_NO_THROW(Summary::PullSummary(pricing, bid));
    EXPECT_EQ(BidSummary()->RecordCount(), 0);
}

// --- the rows of the root's children

class SubProjectRowsTest : public BidSummaryTest {
protected:
    // Builds a tree with the root 1, its children 5, 7 and 8 in that order, and node 6 below 5.
    // The rebuild makes rows for the three children alone.
    void SetUp() override {
        BidSummaryTest::SetUp();
        IPtr<IDQETable> nodes = FirstDBTable(bid, "BidNode");
        // Not the first record: the root is found by its null PID.
        AddRecord(nodes, {{"ID", 5}, {"PID", 1}, {"NodeName", "Hall"}, {"NodeType", 2}, {"Amount", 10.5}});
        // No PID is given, so it stays null, and this is what makes the record the root.
        AddRecord(nodes, {{"ID", 1}, {"NodeName", "Project"}, {"NodeType", 0}});
        // Its parent is 5 and not the root, so it must not get a row although it has an amount.
        AddRecord(nodes, {{"ID", 6}, {"PID", 5}, {"NodeName", "grandchild"}, {"NodeType", 2}, {"Amount", 1.0}});
        // Has no Amount; its row is still made, with an empty BaseAmount and a value of 0.
        AddRecord(nodes, {{"ID", 7}, {"PID", 1}, {"NodeName", "Memo"}, {"NodeType", 1}});
        AddRecord(nodes, {{"ID", 8}, {"PID", 1}, {"NodeName", "Garage"}, {"NodeType", 2}, {"Amount", 2000.0}});
    }
    // Shows the order of the rows as text. Generated rows have no code, so type-1 rows are shown
    // by description, as "1:Hall", and the others by code.
    std::vector<std::string> Layout() {
        std::vector<std::string> rows;
        for (int32_t i = 0; i < BidSummary()->RecordCount(); ++i) {
            IPtr<IDQERecord> row = BidSummary()->Records(i);
            rows.push_back(row->GetAsInteger("SummaryItemType") == 1 ? "1:" + row->GetAsString("Description")
                                                                     : row->GetAsString("Code"));
        }
        return rows;
    }
};

// Without a type-3 row to follow, the new rows go to the top. Both old type-1 rows vanish, though
// one stood between A and B, and A and B keep their order.
TEST_F(SubProjectRowsTest, RowsOfTheDirectChildrenReplaceTheOldOnesAtTheTop) {
    BidRow(1, "old");
    BidRow(2, "A");
    BidRow(1, "old");
    BidRow(4, "B");
    Summary::RebuildSubProjectRows(bid);

    EXPECT_EQ(Layout(), (std::vector<std::string>{"1:Hall", "1:Memo", "1:Garage", "A", "B"}));
    struct {
        // RowTag carries the ID of the node the row was made for, here 5, 7 and 8, while
        // SequenceNo simply counts from 1.
        int32_t rowTag;
        std::string baseAmount;
        double baseValue;
    } expected[] = {{5, "10.5", 10.5}, {7, "", 0.0}, {8, "2000", 2000.0}};
    for (int32_t i = 0; i < 3; ++i) {
        IPtr<IDQERecord> row = BidSummary()->Records(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(row->GetAsInteger("RowTag"), expected[i].rowTag);
        EXPECT_EQ(row->GetAsString("SequenceNo"), std::to_string(i + 1));
        EXPECT_DOUBLE_EQ(row->GetAsFloat("CostRatio"), 100.0);
        EXPECT_EQ(row->GetAsString("BaseAmount"), expected[i].baseAmount);
        EXPECT_DOUBLE_EQ(row->GetAsFloat("BaseValue"), expected[i].baseValue);
        EXPECT_TRUE(row->IsNull("Code"));
    }
}

// The place is the index after the first type-3 row, counted once the old type-1 rows are gone.
// First case: T is at 4, so the rows start at 5 and the later T2 plays no part. Second case: T
// moves from 3 to 1 and they start at 2. Third case: T alone is left at 0 and they start at 1, the
// end of the table.
TEST_F(SubProjectRowsTest, RowsFollowTheFirstTypeThreeRowThatRemains) {
    struct {
        const char* name;
        std::vector<std::pair<int32_t, std::string>> rows;
        std::vector<std::string> expected;
    } cases[] = {
        {"no type-1 row before it",
         {{2, "A"}, {2, "B"}, {2, "C"}, {2, "D"}, {3, "T"}, {2, "E"}, {3, "T2"}},
         {"A", "B", "C", "D", "T", "1:Hall", "1:Memo", "1:Garage", "E", "T2"}},
        // Fixed before the removal the position would have been 4, after E.
        {"type-1 rows before it",
         {{1, "old"}, {1, "old"}, {2, "A"}, {3, "T"}, {2, "E"}},
         {"A", "T", "1:Hall", "1:Memo", "1:Garage", "E"}},
        // ... and 3, past the end of the two rows that remain.
        {"type-1 rows before it, none after",
         {{1, "old"}, {1, "old"}, {3, "T"}},
         {"T", "1:Hall", "1:Memo", "1:Garage"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The nodes stay the same for all cases, but the rows generated by the case before have to
        // go.
        BidSummary()->Clear();
        for (const auto& [type, code] : c.rows) BidRow(type, code);
        Summary::RebuildSubProjectRows(bid);
        EXPECT_EQ(Layout(), c.expected);
    }
}

TEST_F(SubProjectRowsTest, NothingHappensWithoutRootOrSummary) {
    BidRow(1, "old");
    IPtr<IDQEModel> noRoot = BidProjectModel();
    AddRecord(FirstDBTable(noRoot, "BidSummary"), {{"SummaryItemType", 1}, {"Code", "old"}});
    // The PID 9 belongs to no record, but it is not null, so this node does not count as a root.
    AddRecord(FirstDBTable(noRoot, "BidNode"), {{"ID", 2}, {"PID", 9}, {"NodeName", "orphan"}});
    Summary::RebuildSubProjectRows(noRoot);
    // The old type-1 row is still there: without a root the rebuild stops before it removes
    // anything.
    EXPECT_EQ(Column(FirstDBTable(noRoot, "BidSummary"), "Code"), std::vector<std::string>{"old"});

    IPtr<IDQEModel> noSummary = BidProjectModel(TBidDataShape().Without("BidSummary"));
    AddRecord(FirstDBTable(noSummary, "BidNode"), {{"ID", 1}, {"NodeName", "Project"}});
    AddRecord(FirstDBTable(noSummary, "BidNode"), {{"ID", 2}, {"PID", 1}, {"NodeName", "Hall"}});
    EXPECT_NO_THROW(Summary::RebuildSubProjectRows(noSummary));
    EXPECT_NO_THROW(Summary::RebuildSubProjectRows(BidProjectModel(TBidDataShape().Without("BidNode"))));
}

// --- the refresh of the project pricing file, on the reference host

class RefreshBidSummaryTest : public ReferenceHostTest {
protected:
    // The refresh receives nothing but the registry. It reaches the bid model and the name of the
    // pricing file through the data manager, so both are set there.
    void SetUp() override {
        ReferenceHostTest::SetUp();
        host->InstallStandardServices();
        bid = BidProjectModel();
        IPtr<IDQETable> nodes = FirstDBTable(bid, "BidNode");
        AddRecord(nodes, {{"ID", 1}, {"NodeName", "Project"}, {"NodeType", 0}});
        AddRecord(nodes, {{"ID", 2}, {"PID", 1}, {"NodeName", "Hall"}, {"NodeType", 2}, {"Amount", 300.0}});
        host->DataManager()->SetModel(bid);
        // This names the file without creating it. Tests that need it on disk call
        // WritePricingFile; the test of the missing file relies on its absence.
        pricingFile = folder.File("project.RQP4");
        host->DataManager()->SetProjectPricingFile(pricingFile);
    }
    void TearDown() override {
        bid.Reset();
        ReferenceHostTest::TearDown();
    }
    // Writes F1 of type 3, an outdated type-1 row and T, whose formula needs F1. After a refresh
    // the outdated row must be replaced by the one for Hall, right behind F1.
    void WritePricingFile() {
        IPtr<IDQEModel> pricing = PricingModel();
        IPtr<IDQETable> summary = FirstDBTable(pricing, "Summary");
        AddRecord(summary, {{"Code", "F1"}, {"SummaryItemType", 3}, {"BaseAmount", "1000"}});
        AddRecord(summary, {{"Code", "old"}, {"SummaryItemType", 1}, {"Description", "Gone"}});
        AddRecord(summary, {{"Code", "T"}, {"SummaryItemType", 4}, {"BaseAmount", "F1+1"}});
        rqp4::SaveModelToFile(pricing, pricingFile);
    }
    IPtr<IEXORegistry> Registry() { return IPtr<IEXORegistry>(host->Registry().get()); }
    // Counts the saves logged since the host was set up, so tests compare it with a count taken
    // before the call.
    size_t FilesSaved() const { return host->Log().OfKind(platform::THostEventKind::FileSaved).size(); }

    ScratchFolder folder;
    std::string pricingFile;
    IPtr<IDQEModel> bid;
};

TEST_F(RefreshBidSummaryTest, BothSummariesCarryTheChildRowsAndTheFileIsSaved) {
    WritePricingFile();
    // The refresh has to save over a file marked read-only; further down the mark is expected to
    // be gone.
    files::FileSetReadOnly(pricingFile, true);
    const size_t savedBefore = FilesSaved();
    TVORNBidSummarySynchronizer::RefreshBidSummary(Registry());

    IPtr<IDQETable> bidSummary = FirstDBTable(bid, "BidSummary");
    // BidSummary was empty before, so the rows with empty descriptions, F1 and T, came from the
    // file. "Hall" follows F1 because F1 is of type 3, and "Gone" has disappeared.
    EXPECT_EQ(Column(bidSummary, "Description"), (std::vector<std::string>{"", "Hall", ""}));
    IPtr<IDQERecord> hall = bidSummary->Records(1);
    EXPECT_EQ(hall->GetAsString("BaseAmount"), "300");  // as the pricing model gives it back
    EXPECT_DOUBLE_EQ(hall->GetAsFloat("BaseValue"), 300.0);
    EXPECT_EQ(bidSummary->Records(2)->GetAsString("BaseAmount"), "F1+1");
    // Both depths back at 0 mean that the updates and the disabling of events on the bid model
    // were ended as often as they were begun.
    EXPECT_EQ(Brackets(bid)->UpdateDepth(), 0);
    EXPECT_EQ(Brackets(bid)->EventsDisabledDepth(), 0);

    EXPECT_FALSE(files::FileIsReadOnly(pricingFile));
    // Exactly one more save, although the summary goes through several steps.
    EXPECT_EQ(FilesSaved(), savedBefore + 1);
    // Loads the file again, so the checks below see what was written to disk and not a model in
    // memory.
    IPtr<IDQEModel> savedModel = rqp4::LoadDQEModel(pricingFile);
    IPtr<IDQETable> saved = FirstDBTable(savedModel, "Summary");
    EXPECT_EQ(Column(saved, "Code"), (std::vector<std::string>{"F1", "", "T"}));
    EXPECT_EQ(saved->Records(1)->GetExpression("BaseAmount"), "300");
    // The ID of the node Hall, which has travelled from the bid project into the saved file.
    EXPECT_EQ(saved->Records(1)->GetAsInteger("RowTag"), 2);
}

// The bid project ends with what the pricing model works out for the
// rebuilt rows, which only the pull after the push can give it.
TEST_F(RefreshBidSummaryTest, TheBidSummaryTakesWhatThePricingModelWorksOut) {
    bid = BidProjectModel(TBidDataShape().SummaryTotal());
    AddRecord(FirstDBTable(bid, "BidNode"), {{"ID", 1}, {"NodeName", "Project"}, {"NodeType", 0}});
    AddRecord(FirstDBTable(bid, "BidNode"), {{"ID", 2}, {"PID", 1}, {"NodeName", "Hall"}, {"Amount", 300.0}});
    // The data manager still holds the model from SetUp; without this call the refresh would work
    // on that one and the new bid would stay unchanged.
    host->DataManager()->SetModel(bid);
    IPtr<IDQEModel> pricing = PricingModel(TBidDataShape().SummaryTotal());
    AddRecord(FirstDBTable(pricing, "Summary"),
              {{"Code", "F1"}, {"SummaryItemType", 3}, {"BaseAmount", "1000"}, {"CostRatio", 50.0}});
    rqp4::SaveModelToFile(pricing, pricingFile);

    TVORNBidSummarySynchronizer::RefreshBidSummary(Registry());
    EXPECT_EQ(Column(FirstDBTable(bid, "BidSummary"), "Description"), (std::vector<std::string>{"", "Hall"}));
    // CostRatio is a percentage: 1000 at 50 gives 500, and the row for Hall with its rate of 100
    // gives the full 300.
    EXPECT_EQ(Column(FirstDBTable(bid, "BidSummary"), "Total"), (std::vector<std::string>{"500", "300"}));
}

TEST_F(RefreshBidSummaryTest, MissingProjectPricingFileIsAnAssertionAndSavesNothing) {
    const size_t savedBefore = FilesSaved();
    // The data manager names a file that was never written. This ends in an assertion, and the
    // refresh neither creates an empty file nor goes on without one.
    ExpectSynchronizerAssertion([&] { TVORNBidSummarySynchronizer::RefreshBidSummary(Registry()); },
                                VORNSynchronizer::kLineOfNoProjectPricingFile);
    EXPECT_EQ(FilesSaved(), savedBefore);
    EXPECT_FALSE(files::FileExists(pricingFile));
    // The bid model must be usable after the failure too, with no update or event lock left on it.
    EXPECT_EQ(Brackets(bid)->UpdateDepth(), 0);
    EXPECT_EQ(Brackets(bid)->EventsDisabledDepth(), 0);
}

TEST_F(RefreshBidSummaryTest, WithoutDataManagerOrBidModelItRaises) {
    // The file is there, so its absence cannot be what raises in the two steps below.
    WritePricingFile();
    host->DataManager()->SetModel(nullptr);
    EXPECT_THROW(TVORNBidSummarySynchronizer::RefreshBidSummary(Registry()), Exception);
    // Now the service itself is gone, not just its model, and the error has to say so with this
    // exact text.
    host->RemoveService(kDataManagerID);
    try {
        TVORNBidSummarySynchronizer::RefreshBidSummary(Registry());
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "VORN.Global.DataManager not exists.");
    }
}

}  // namespace
}  // namespace vorn::testing
