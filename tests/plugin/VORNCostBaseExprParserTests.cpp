/*
 * Checks how a cost base expression is translated from standard-interface codes to pricing codes.
 * The pairs come from the CostCodeMapping table in the first database of a bid model. A test
 * builds that model, adds its pairs and only then constructs the parser, because the table is read
 * at construction and not again. Parse then replaces whole variables that have a pair and leaves
 * the rest of the expression as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "VORN/Business/VORNCostBaseExprParser.h"
#include "VORN/Common/VORNLiterals.h"

namespace vorn::testing {
namespace {

const std::string kFee(gbk::kSundryWorkFee);  // 零星工作费

class CostBaseExprParserTest : public LiveObjectTest {
protected:
    void TearDown() override {
        bid.Reset();
        LiveObjectTest::TearDown();
    }

    // A bid model whose first database holds the mapping table.
    void MakeBid(bool withMapping = true) {
        // BidNode is there in either case, so a model without the mapping still has a first
        // database with a table in it.
        std::vector<dqe::TableSchema> tables = {Table("BidNode", {Field("NodeName")})};
        if (withMapping)
            tables.push_back(Table("CostCodeMapping", {Field("CostCodeInRQP"), Field("CostCodeInBDS")}));
        bid = Model({Database("DB", tables)});
    }
    // Needs a model made with the mapping table. The order of the calls is the order of the
    // parser's two code lists.
    void AddPair(const std::string& rqp, const std::string& bds) {
        AddRecord(FirstDBTable(bid, "CostCodeMapping"), {{"CostCodeInRQP", rqp}, {"CostCodeInBDS", bds}});
    }

    IPtr<IDQEModel> bid;
};

// F10 begins with F1 but is a variable of its own, so it stays. The two lists run in parallel: F1
// and FBFXHJ both stand at position 0.
TEST_F(CostBaseExprParserTest, TranslatesCodesByTheMapping) {
    MakeBid();
    AddPair("FBFXHJ", "F1");
    AddPair(kFee, "LXGZ");
    AddPair("CSXMHJ", "F2");
    TVORNCostBaseExprParser parser(bid);
    EXPECT_EQ(parser.Parse("F1+F2*0.5"), "FBFXHJ+CSXMHJ*0.5");
    EXPECT_EQ(parser.Parse("LXGZ"), kFee);
    EXPECT_EQ(parser.Parse("F10+F1"), "F10+FBFXHJ");  // whole variables only
    EXPECT_EQ(parser.Parse(""), "");
    EXPECT_EQ(parser.RQPCodes(), (std::vector<std::string>{"FBFXHJ", kFee, "CSXMHJ"}));
    EXPECT_EQ(parser.BDSCodes(), (std::vector<std::string>{"F1", "LXGZ", "F2"}));
}

// Two of the three pairs lack one side. Dropping only the empty half would shift the lists against
// each other and translate F2 wrongly.
TEST_F(CostBaseExprParserTest, IncompletePairsAreLeftOutAndTheListsStayAligned) {
    MakeBid();
    AddPair("", "F1");       // no pricing code
    AddPair("QTXMHJ", "");   // no standard-interface code
    AddPair("CSXMHJ", "F2");
    TVORNCostBaseExprParser parser(bid);
    EXPECT_EQ(parser.BDSCodes(), std::vector<std::string>{"F2"});
    EXPECT_EQ(parser.RQPCodes(), std::vector<std::string>{"CSXMHJ"});
    EXPECT_EQ(parser.Parse("F1+F2"), "F1+CSXMHJ");
}

// A missing table and a table with only an incomplete pair must act alike. With no pairs the text
// is not parsed, so the unreadable "F1 +" raises no error.
TEST_F(CostBaseExprParserTest, WithoutPairsEveryExpressionPassesUnchanged) {
    for (bool withTable : {false, true}) {
        MakeBid(withTable);
        if (withTable) AddPair("", "F1");
        TVORNCostBaseExprParser parser(bid);
        EXPECT_TRUE(parser.BDSCodes().empty());
        // Even text the expression language cannot read comes back as it was.
        for (const std::string& expr : std::vector<std::string>{"F1+F2", "F1 +", kFee + "*3"})
            EXPECT_EQ(parser.Parse(expr), expr) << withTable;
    }
}

TEST_F(CostBaseExprParserTest, MappingIsReadOnceAtConstruction) {
    MakeBid();
    AddPair("FBFXHJ", "F1");
    TVORNCostBaseExprParser before(bid);
    AddPair("CSXMHJ", "F2");
    // This changes the first pair after the first parser was built, which must go on answering
    // FBFXHJ for F1.
    FirstDBTable(bid, "CostCodeMapping")->Records(0)->SetAsString("CostCodeInRQP", "CHANGED");
    TVORNCostBaseExprParser after(bid);
    EXPECT_EQ(before.Parse("F1+F2"), "FBFXHJ+F2");
    EXPECT_EQ(after.Parse("F1+F2"), "CHANGED+CSXMHJ");
    TVORNCostBaseExprParser again(bid);
    EXPECT_EQ(again.BDSCodes(), after.BDSCodes());
    EXPECT_EQ(again.RQPCodes(), after.RQPCodes());
}

// The pair for F1 exists, but in the second database, so F1 comes back unchanged.
TEST_F(CostBaseExprParserTest, MappingInAnotherDatabaseIsNotRead) {
    bid = Model({Database("DB", {Table("BidNode", {Field("NodeName")})}),
                 Database("Other", {Table("CostCodeMapping",
                                          {Field("CostCodeInRQP"), Field("CostCodeInBDS")})})});
    AddRecord(bid->GetDatabase(1)->Tables()->FindTable("CostCodeMapping"),
              {{"CostCodeInRQP", "X"}, {"CostCodeInBDS", "F1"}});
    TVORNCostBaseExprParser parser(bid);
    EXPECT_EQ(parser.Parse("F1"), "F1");
}

}  // namespace
}  // namespace vorn::testing
