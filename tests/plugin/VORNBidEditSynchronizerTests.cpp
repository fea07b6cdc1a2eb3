// The bid information, bidder information and additional bid information
// between the bid project and its pricing file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BidDataFixtures.h"
#include "SynchronizerTestSupport.h"
#include "VORN/Business/VORNProjectDQETables.h"

namespace vorn::testing {
namespace {

using Edit = TVORNBidEditSynchronizer;

// Names of the two rows the push generates from BidInfo, written as type 1. With the fixture's
// code P-001 the first one reads as this name followed by "=P-001/1" in the text form of Rows.
const std::string kProjectCode(gbk::kProjectCode);  // 项目编号
const std::string kProjectName(gbk::kProjectName);  // 项目名称

// Holds one bid model and one pricing model. A test fills them through the helpers, runs
// operations of Edit on them and compares the tables as text. The operations take (bid, pricing)
// in that order in both directions; push writes to the second, pull to the first.
class BidEditTest : public LiveObjectTest {
protected:
    // The models are members and would otherwise live until the fixture is destroyed, which is
    // after the base TearDown has run. They are released here first.
    void TearDown() override {
        bid.Reset();
        pricing.Reset();
        LiveObjectTest::TearDown();
    }
    // Replaces both models, so a loop can call it for each case and start without rows of the case
    // before. A table fetched earlier still belongs to the old model and has to be looked up
    // again.
    void Make(const TBidDataShape& bidShape = {}, const TBidDataShape& pricingShape = {}) {
        bid = BidProjectModel(bidShape);
        pricing = PricingModel(pricingShape);
    }
    // The code is built from the name: "Site" gets "C-Site". Generated rows carry an empty code,
    // which lets a test tell the two kinds apart. Data type 0 marks an ordinary row that a pull
    // brings back.
    static void AddInfo(const IPtr<IDQEModel>& model, const std::string& name, const std::string& value,
                        int32_t dataType = 0) {
        AddRecord(FirstDBTable(model, "BidAddiInfo"),
                  {{"Code", "C-" + name}, {"Name", name}, {"Value", value}, {"DataType", dataType}});
    }
    // Gives one text for each record in table order, such as "Site=North/0". The data type is
    // added for BidAddiInfo alone; an option row reads "old=1". The table has to exist in the
    // model.
    static std::vector<std::string> Rows(const IPtr<IDQEModel>& model, const std::string& table = "BidAddiInfo") {
        std::vector<std::string> rows;
        IPtr<IDQETable> t = FirstDBTable(model, table);
        for (int32_t i = 0; i < t->RecordCount(); ++i) {
            IPtr<IDQERecord> r = t->Records(i);
            rows.push_back(r->GetAsString("Name") + "=" + r->GetAsString("Value") +
                           (table == "BidAddiInfo" ? "/" + r->GetAsString("DataType") : ""));
        }
        return rows;
    }

    IPtr<IDQEModel> bid;
    IPtr<IDQEModel> pricing;
};

// With the switch on, or without its field, the push puts two generated rows before the project's
// own, hands over NormPriceID and leaves the option rows alone. With it off, the own rows and the
// option rows are copied and NormPriceID stays.
TEST_F(BidEditTest, PushOfTheAdditionalInformationFollowsTheSwitch) {
    struct {
        const char* name;
        TBidDataShape bidShape;
        std::vector<std::string> rows;
        int32_t normPriceID;              // the pricing file's Option afterwards
        std::vector<std::string> options; // the pricing file's BidAddiInfoOption afterwards
    } cases[] = {
        {"no switch field: on", TBidDataShape(),
         {kProjectCode + "=P-001/1", kProjectName + "=Tower/1", "Site=North/0"}, 42, {"old=1"}},
        {"switch on", TBidDataShape().ContainBidInfo(true),
         {kProjectCode + "=P-001/1", kProjectName + "=Tower/1", "Site=North/0"}, 42, {"old=1"}},
        {"switch on, BidInfo without NormPriceID", TBidDataShape().ContainBidInfo(true).NoNormPriceID(),
         {kProjectCode + "=P-001/1", kProjectName + "=Tower/1", "Site=North/0"}, 7, {"old=1"}},
        {"switch off", TBidDataShape().ContainBidInfo(false), {"Site=North/0"}, 7, {"round=up"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.bidShape);
        AddInfo(bid, "Site", "North");
        AddRecord(FirstDBTable(bid, "BidAddiInfoOption"), {{"Name", "round"}, {"Value", "up"}});
        // Has to be gone in all four cases, since the push replaces the pricing file's rows and
        // does not add to them.
        AddInfo(pricing, "stale", "x");
        AddRecord(FirstDBTable(pricing, "BidAddiInfoOption"), {{"Name", "old"}, {"Value", "1"}});
        // A value other than the 42 in the fixture's BidInfo, so a copied NormPriceID can be told
        // from an untouched one. When BidInfo lacks the field, the 7 must stay although the switch
        // is on.
        FirstDBProps(pricing, "Option")->SetAsInteger("NormPriceID", 7);

        Edit::PushBidAddiInfo(bid, pricing);
        EXPECT_EQ(Rows(pricing), c.rows);
        EXPECT_EQ(FirstDBProps(pricing, "Option")->GetAsInteger("NormPriceID"), c.normPriceID);
        EXPECT_EQ(Rows(pricing, "BidAddiInfoOption"), c.options);
        // The generated rows have no code.
        EXPECT_EQ(FirstDBTable(pricing, "BidAddiInfo")->Records(0)->GetAsString("Code"),
                  c.rows.size() > 1 ? "" : "C-Site");
    }
}

// The pull has to leave out what the push generated. It goes by the data type, so a bid project's
// own row of type 1 is lost on the way back too.
TEST_F(BidEditTest, PullGivesBackTheBidProjectsOwnRows) {
    Make();
    AddInfo(bid, "Site", "North");
    AddInfo(bid, "Own type 1", "dropped", 1);  // a type the generated rows use
    AddInfo(bid, "Floors", "12");
    Edit::PushBidAddiInfo(bid, pricing);
    // Two generated rows and the three own ones. The second case deletes records by index, so
    // going on with another count would make no sense; hence ASSERT.
    ASSERT_EQ(Rows(pricing).size(), 5u);

    struct {
        const char* name;
        std::function<void()> userEdit;
    } cases[] = {
        {"generated rows in place", [] {}},
        {"generated rows deleted by the user",
         [&] {
             // Index 1 goes before index 0. The other way round, the remaining generated row would
             // move to 0 and "Site" would be deleted in its place. Afterwards "Own type 1" is the
             // second row, so skipping the first two rows by position would wrongly drop "Site".
             FirstDBTable(pricing, "BidAddiInfo")->Records(1)->Delete();
             FirstDBTable(pricing, "BidAddiInfo")->Records(0)->Delete();
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // There is no Make between the cases. The second pull meets the rows the first one left in
        // the bid project, so the expected two rows also show that a pull replaces and does not
        // append.
        c.userEdit();
        Edit::PullBidAddiInfo(bid, pricing);
        EXPECT_EQ(Rows(bid), (std::vector<std::string>{"Site=North/0", "Floors=12/0"}));
    }
}

TEST_F(BidEditTest, BidInfoAndBidderInfoCopyTheSharedFieldsBothWays) {
    Make();
    // A field that the bid project's BidInfo does not supply; the push must neither clear nor
    // overwrite it.
    FirstDBProps(pricing, "BidInfo")->SetAsString("UnitOnly", "kept in the pricing file");
    Edit::PushBidderInfo(bid, pricing);
    Edit::PushBidInfo(bid, pricing);
    IPtr<IDQEPropTable> unitInfo = FirstDBProps(pricing, "BidInfo");
    EXPECT_EQ(unitInfo->GetAsString("Code"), "P-001");
    EXPECT_EQ(unitInfo->GetAsString("Name"), "Tower");
    EXPECT_EQ(unitInfo->GetAsString("UnitOnly"), "kept in the pricing file");
    EXPECT_EQ(FirstDBProps(pricing, "BidderInfo")->GetAsString("Bidder"), "Builder Ltd");

    // The user edits in the pricing window; the pull brings it back.
    unitInfo->SetAsString("Name", "Tower B");
    FirstDBProps(pricing, "BidderInfo")->SetAsString("Phone", "555-0199");
    // Set after the push, so the pricing file never received this value. The pull has to leave it
    // standing, while Phone, which both sides have, comes over.
    FirstDBProps(bid, "BidderInfo")->SetAsString("BidderOnly", "mine");
    Edit::PullBidderInfo(bid, pricing);
    Edit::PullBidInfo(bid, pricing);
    IPtr<IDQEPropTable> bidInfo = FirstDBProps(bid, "BidInfo");
    EXPECT_EQ(bidInfo->GetAsString("Name"), "Tower B");
    EXPECT_EQ(bidInfo->GetAsString("BidOnly"), "kept in the bid project");
    // The value the fixture's bid project started with; the pull has not disturbed it.
    EXPECT_EQ(bidInfo->GetAsInteger("NormPriceID"), 42);
    EXPECT_EQ(FirstDBProps(bid, "BidderInfo")->GetAsString("Phone"), "555-0199");
    EXPECT_EQ(FirstDBProps(bid, "BidderInfo")->GetAsString("BidderOnly"), "mine");
}

// What the operations could change in a model, as text; tables it lacks are left out.
std::vector<std::string> Snapshot(const IPtr<IDQEModel>& model) {
    std::vector<std::string> lines;
    IPtr<IDQETables> tables = model->GetDatabase(0)->Tables();
    // Row tables give their names in order, so a row added, removed or moved changes the snapshot.
    for (const char* name : {"BidAddiInfo", "BidAddiInfoOption"})
        if (IPtr<IDQETable> t = tables->FindTable(name))
            for (const std::string& row : Column(t, "Name")) lines.push_back(std::string(name) + ":" + row);
    for (const char* name : {"BidInfo", "BidderInfo", "Option"}) {
        IPtr<IDQEPropTable> p = Supports<IDQEPropTable>(tables->FindTable(name));
        // p is null for a table that is absent, which is how a model with a missing table can
        // still be compared.
        if (!p) continue;
        for (int32_t i = 0; i < p->FieldCount(); ++i)
            lines.push_back(std::string(name) + "." + p->Fields(i)->Name() + "=" + p->Fields(i)->AsString());
    }
    return lines;
}

// Where a table is missing on either side, every operation leaves both
// models as they were.
TEST_F(BidEditTest, AMissingTableMakesTheOperationDoNothing) {
    using Op = void (*)(const IPtr<IDQEModel>&, const IPtr<IDQEModel>&);
    // Six operations, each run with its table missing first in the bid model and then in the
    // pricing model, make twelve runs.
    struct {
        const char* table;
        Op op;
    } cases[] = {
        {"BidAddiInfo", Edit::PullBidAddiInfo}, {"BidAddiInfo", Edit::PushBidAddiInfo},
        {"BidderInfo", Edit::PullBidderInfo},   {"BidderInfo", Edit::PushBidderInfo},
        {"BidInfo", Edit::PullBidInfo},         {"BidInfo", Edit::PushBidInfo},
    };
    for (const auto& c : cases) {
        for (bool missingInBid : {true, false}) {
            SCOPED_TRACE(std::string(c.table) + (missingInBid ? " missing in the bid model" : " missing in the pricing model"));
            Make(missingInBid ? TBidDataShape().Without(c.table) : TBidDataShape(),
                 missingInBid ? TBidDataShape() : TBidDataShape().Without(c.table));
            // The run may have left out this very table, so it is filled only where it exists. The
            // two sides get different names, "mine" and "theirs", so that a copy in either
            // direction would show.
            if (FirstDBTable(bid, "BidAddiInfo")) AddInfo(bid, "mine", "1");
            if (FirstDBTable(pricing, "BidAddiInfo")) AddInfo(pricing, "theirs", "2");
            // 7 and the name "theirs" differ from the 42 and "Tower" of the bid project. With
            // equal values an unwanted copy would leave the snapshots the same.
            FirstDBProps(pricing, "Option")->SetAsInteger("NormPriceID", 7);
            if (IPtr<IDQETable> info = FirstDBTable(pricing, "BidInfo"))
                As<IDQEPropTable>(info)->SetAsString("Name", "theirs");
            // Taken after the rows and values above are in place, so the comparison covers the
            // operation alone.
            const std::vector<std::string> bidBefore = Snapshot(bid);
            const std::vector<std::string> pricingBefore = Snapshot(pricing);
            EXPECT_NO_THROW(c.op(bid, pricing));
            EXPECT_EQ(Snapshot(bid), bidBefore);
            EXPECT_EQ(Snapshot(pricing), pricingBefore);
        }
    }
}

// The switch is read from the bid project's Option and NormPriceID is written to the pricing
// file's; neither table is required. BidInfo is needed just for the generated rows: with the
// switch off its absence does no harm, with it on the push raises, as the next test shows.
TEST_F(BidEditTest, SwitchAndNormPriceLookupsWithoutTheirTables) {
    // No Option in the bid project: the generated rows are on, as without the field.
    Make(TBidDataShape().Without("Option"), TBidDataShape().Without("Option"));
    AddInfo(bid, "Site", "North");
    Edit::PushBidAddiInfo(bid, pricing);  // and no Option in the pricing file to take NormPriceID
    EXPECT_EQ(Rows(pricing), (std::vector<std::string>{kProjectCode + "=P-001/1", kProjectName + "=Tower/1",
                                                       "Site=North/0"}));

    // The switch off needs no BidInfo.
    Make(TBidDataShape().ContainBidInfo(false).Without("BidInfo"));
    AddInfo(bid, "Site", "North");
    Edit::PushBidAddiInfo(bid, pricing);
    EXPECT_EQ(Rows(pricing), std::vector<std::string>{"Site=North/0"});
}

// A table that is there but cannot give or take what the operation needs
// raises, naming the table and the model, and changes nothing.
TEST_F(BidEditTest, DamagedTablesRaiseNamingTableAndModel) {
    struct {
        const char* name;
        TBidDataShape bidShape;
        TBidDataShape pricingShape;
        void (*op)(const IPtr<IDQEModel>&, const IPtr<IDQEModel>&);
        std::vector<std::string> mentions;
    } cases[] = {
        {"generated rows without BidInfo", TBidDataShape().Without("BidInfo"), TBidDataShape(),
         Edit::PushBidAddiInfo, {"BidInfo", "bid model"}},
        {"push from a BidInfo without record", TBidDataShape().PlainBidInfo(), TBidDataShape(), Edit::PushBidInfo,
         {"BidInfo", "bid model", "no record"}},
        {"pull into a BidInfo without record", TBidDataShape().PlainBidInfo(), TBidDataShape(), Edit::PullBidInfo,
         {"BidInfo", "bid model", "no record"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.bidShape, c.pricingShape);
        // The push of the first case would clear this row. Finding it afterwards shows that
        // BidInfo is looked up before the old rows are removed.
        AddInfo(pricing, "stale", "x");
        FirstDBProps(pricing, "BidInfo")->SetAsString("Name", "unchanged");
        try {
            c.op(bid, pricing);
            // Reached when the operation returns normally. It records the failure without
            // throwing, so the checks after the catch still run.
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            // The words are searched one by one, so the wording of the message may change as long
            // as it names the table and the model.
            for (const std::string& word : c.mentions)
                EXPECT_NE(e.Message().find(word), std::string::npos) << e.Message();
        }
        EXPECT_EQ(Rows(pricing), std::vector<std::string>{"stale=x/0"});
        EXPECT_EQ(FirstDBProps(pricing, "BidInfo")->GetAsString("Name"), "unchanged");
    }
}

TEST_F(BidEditTest, AModelWithoutFirstDatabaseFailsTheTableLookupAssertion) {
    Make();
    IPtr<IDQEModel> empty = Model({});
    // The model without a database stands on the pricing side and the bid model is complete, so
    // the assertion has to come from the lookup in the pricing model.
    for (auto op : {Edit::PullBidAddiInfo, Edit::PushBidAddiInfo, Edit::PullBidInfo, Edit::PushBidInfo})
        ExpectAssertion([&] { op(bid, empty); }, VORNProjectDQETables::kUnitPath,
                        VORNProjectDQETables::kLineOfNoDatabase);
    // BidderInfo is looked up without that check: nothing to copy.
    EXPECT_NO_THROW(Edit::PushBidderInfo(bid, empty));
    EXPECT_NO_THROW(Edit::PullBidderInfo(bid, empty));
}

}  // namespace
}  // namespace vorn::testing
