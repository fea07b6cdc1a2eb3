// The fix-ups around the cache copy: cost bases translated in the cache,
// other items of the unit project typed and given their sundry-work cost base.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SynchronizerTestSupport.h"
#include "VORN/Business/VORNProjectDQETables.h"
#include "VORN/Business/VORNSynchronizer.h"

namespace vorn::testing {
namespace {

using Sync = TVORNBDSCacheSynchronizer;

// ---------------------------------------------------------------------------
// Translation

class CostBaseTranslationTest : public LiveObjectTest {
protected:
    void SetUp() override {
        LiveObjectTest::SetUp();
        // Holds pairs of one code in two notations. The translation reads a formula in the
        // CostCodeInBDS notation and writes it in the CostCodeInRQP one.
        bid = Model({Database("DB", {Table("CostCodeMapping",
                                           {Field("CostCodeInRQP"), Field("CostCodeInBDS")})})});
        // Each table has its own pair of fields: BDSBaseAmount into BaseAmount for Summary and
        // OtherItem, _BaseAmount into RQP4BaseAmount for the measure items. None is an expression
        // field, so formulas are handled as text and need no known codes.
        cache = Model({Database("BDS", {Table("Summary", {Field("Code"), Field("BDSBaseAmount"),
                                                          Field("BaseAmount")}),
                                        Table("CSXM:MeasureItem", {Field("_BaseAmount"),
                                                                   Field("RQP4BaseAmount")}),
                                        Table("OtherItem", {Field("BDSBaseAmount"),
                                                            Field("BaseAmount")})})});
    }
    // Released here because the members would otherwise outlive the base class's TearDown.
    void TearDown() override {
        bid.Reset();
        cache.Reset();
        LiveObjectTest::TearDown();
    }
    // The result's notation comes first and the source's second: Map("FBFXHJ", "F1") turns F1 into
    // FBFXHJ.
    void Map(const std::string& rqp, const std::string& bds) {
        AddRecord(TableOf(bid, "DB", "CostCodeMapping"), {{"CostCodeInRQP", rqp}, {"CostCodeInBDS", bds}});
    }
    // Looks the table up on each call, so it also works after a test has put another model into
    // cache.
    IPtr<IDQETable> Cache(const std::string& name) { return TableOf(cache, "BDS", name); }

    IPtr<IDQEModel> bid;
    IPtr<IDQEModel> cache;
};

// Codes are replaced one by one within the formula and the rest is kept: F1+F2 becomes
// FBFXHJ+CSXMHJ, and F1*0.02 becomes FBFXHJ*0.02.
TEST_F(CostBaseTranslationTest, EachTableGetsItsSourceTranslatedIntoItsTarget) {
    Map("FBFXHJ", "F1");
    Map("CSXMHJ", "F2");
    AddRecord(Cache("Summary"), {{"BDSBaseAmount", "F1+F2"}, {"BaseAmount", "old"}});
    // An empty source still overwrites its target, so no cost base from an earlier state stays
    // behind.
    AddRecord(Cache("Summary"), {{"BDSBaseAmount", ""}, {"BaseAmount", "stale"}});
    AddRecord(Cache("CSXM:MeasureItem"), {{"_BaseAmount", "F1*0.02"}});
    // The source field is not set at all here, and the outcome is the same as for empty text: the
    // stale target is emptied.
    AddRecord(Cache("CSXM:MeasureItem"), {{"RQP4BaseAmount", "stale"}});
    AddRecord(Cache("OtherItem"), {{"BDSBaseAmount", "F2"}});

    // Each call handles its own table, so all three are needed to cover the cache.
    Sync::TranslateSummaryBaseAmount(cache, bid);
    Sync::TranslateMeasureItemBaseAmount(cache, bid);
    Sync::TranslateOtherItemBaseAmount(cache, bid);

    EXPECT_EQ(Cache("Summary")->Records(0)->GetAsString("BaseAmount"), "FBFXHJ+CSXMHJ");
    EXPECT_EQ(Cache("Summary")->Records(1)->GetAsString("BaseAmount"), "");
    EXPECT_EQ(Cache("CSXM:MeasureItem")->Records(0)->GetAsString("RQP4BaseAmount"), "FBFXHJ*0.02");
    EXPECT_EQ(Cache("CSXM:MeasureItem")->Records(1)->GetAsString("RQP4BaseAmount"), "");
    EXPECT_EQ(Cache("OtherItem")->Records(0)->GetAsString("BaseAmount"), "CSXMHJ");
    // The sources stay as they were.
    EXPECT_EQ(Cache("Summary")->Records(0)->GetAsString("BDSBaseAmount"), "F1+F2");
}

// A pair with one empty side does not count. The source is still copied into the target, with F1
// left as it is, instead of F1 being replaced by nothing.
TEST_F(CostBaseTranslationTest, WithoutACompletePairSourcesAreCopiedUnchanged) {
    Map("", "F1");
    AddRecord(Cache("CSXM:MeasureItem"), {{"_BaseAmount", "F1+" + kSundryWorkFee}});
    Sync::TranslateMeasureItemBaseAmount(cache, bid);
    EXPECT_EQ(Cache("CSXM:MeasureItem")->Records(0)->GetAsString("RQP4BaseAmount"),
              "F1+" + kSundryWorkFee);

    // A missing mapping table has the same effect as an empty one: no error, and the text is
    // copied as it stands.
    bid = Model({Database("DB", {Table("BidNode", {Field("NodeName")})})});  // no mapping table
    AddRecord(Cache("OtherItem"), {{"BDSBaseAmount", "F1"}});
    Sync::TranslateOtherItemBaseAmount(cache, bid);
    EXPECT_EQ(Cache("OtherItem")->Records(0)->GetAsString("BaseAmount"), "F1");
}

// Summary is mandatory in the cache, while the other two tables may be missing and are then
// skipped.
TEST_F(CostBaseTranslationTest, MissingSummaryIsAnAssertionOtherTablesAreLeftOut) {
    cache = Model({Database("BDS", {Table("Other", {Field("X")})})});
    ExpectSynchronizerAssertion([&] { Sync::TranslateSummaryBaseAmount(cache, bid); },
                                VORNSynchronizer::kLineOfNoSummaryTable);
    EXPECT_NO_THROW(Sync::TranslateMeasureItemBaseAmount(cache, bid));
    EXPECT_NO_THROW(Sync::TranslateOtherItemBaseAmount(cache, bid));
}

// The gaps are on different sides: the measure items lack the target field, the other items lack
// the source field. Either one is enough to skip the table without touching its rows.
TEST_F(CostBaseTranslationTest, MissingFieldLeavesMeasureAndOtherItemsAloneButNotSummary) {
    Map("FBFXHJ", "F1");
    cache = Model({Database("BDS", {Table("Summary", {Field("BDSBaseAmount")}),
                                    Table("CSXM:MeasureItem", {Field("_BaseAmount")}),
                                    Table("OtherItem", {Field("BaseAmount")})})});
    AddRecord(Cache("Summary"), {{"BDSBaseAmount", "F1"}});
    AddRecord(Cache("CSXM:MeasureItem"), {{"_BaseAmount", "F1"}});
    AddRecord(Cache("OtherItem"), {{"BaseAmount", "kept"}});
    EXPECT_NO_THROW(Sync::TranslateMeasureItemBaseAmount(cache, bid));
    EXPECT_NO_THROW(Sync::TranslateOtherItemBaseAmount(cache, bid));
    EXPECT_EQ(Cache("CSXM:MeasureItem")->Records(0)->GetAsString("_BaseAmount"), "F1");
    EXPECT_EQ(Cache("OtherItem")->Records(0)->GetAsString("BaseAmount"), "kept");
    // Summary's fields are not checked: the engine's by-name access raises.
    EXPECT_THROW(Sync::TranslateSummaryBaseAmount(cache, bid), EDQEError);
}

// The first call would raise the missing-Summary assertion if both models were given. That it
// returns quietly shows that the models are checked before the table is looked up.
TEST_F(CostBaseTranslationTest, NilModelsDoNothing) {
    cache = Model({Database("BDS", {Table("Other", {Field("X")})})});  // no Summary
    EXPECT_NO_THROW(Sync::TranslateSummaryBaseAmount(cache, nullptr));
    EXPECT_NO_THROW(Sync::TranslateSummaryBaseAmount(nullptr, bid));
    EXPECT_NO_THROW(Sync::TranslateMeasureItemBaseAmount(nullptr, nullptr));
}

// ---------------------------------------------------------------------------
// Other-item completion

// BusinessDB: OtherItem (Description, OtherItemTypeID -> OtherItemType,
// BaseAmount: expression over CostCode), OtherItemType (Description), CostCode.
class OtherItemCompletionTest : public LiveObjectTest {
protected:
    void SetUp() override {
        LiveObjectTest::SetUp();
        unit = MakeUnit(/*withFeeCode=*/true);
    }
    void TearDown() override {
        unit.Reset();
        LiveObjectTest::TearDown();
    }

    // CostCode supplies the codes a BaseAmount formula may name. Without the fee code there, the
    // fee formula is rejected, which is what withFeeCode set to false is for.
    static IPtr<IDQEModel> MakeUnit(bool withFeeCode) {
        dqe::FieldSchema base = Field("BaseAmount", dtExpression);
        base.variables.table = "CostCode";
        IPtr<IDQEModel> m = Model(
            {Database("BusinessDB",
                      {Table("OtherItem", {Field("Description"),
                                           RefField("OtherItemTypeID", "OtherItemType"), base}),
                       Table("OtherItemType", {Field("Description")}),
                       Table("CostCode", {Field("Code"), Field("Amount", dtFloat)})}),
             Database("DB", {Table("Option", {Field("EstiType", dtInteger)}, true)})});
        IPtr<IDQETable> codes = TableOf(m, "BusinessDB", "CostCode");
        // Needed so that items can be given a valid cost base other than the fee, such as
        // ZLJE*0.1.
        AddRecord(codes, {{"Code", "ZLJE"}, {"Amount", 1000.0}});
        if (withFeeCode) AddRecord(codes, {{"Code", kSundryWorkFee}, {"Amount", 250.0}});
        IPtr<IDQETable> types = TableOf(m, "BusinessDB", "OtherItemType");
        // The three types cover the cases: 1 has nothing to do with sundry work, 2 is the fee text
        // exactly, and 3 carries the sundry-work marker inside a longer text.
        AddRecord(types, {{"ID", 1}, {"Description", "Provisional sum"}});
        AddRecord(types, {{"ID", 2}, {"Description", kSundryWorkFee}});
        AddRecord(types, {{"ID", 3}, {"Description", "Day work " + kSundryWork + " items"}});
        return m;
    }

    IPtr<IDQETable> Items() { return TableOf(unit, "BusinessDB", "OtherItem"); }
    // An empty base and a type of 0 mean that the field is not set and stays null, so this helper
    // cannot store an empty formula or a type ID of 0.
    IPtr<IDQERecord> AddItem(const std::string& description, const std::string& base = {},
                             int32_t type = 0) {
        IPtr<IDQERecord> r = AddRecord(Items(), {{"Description", description}});
        if (!base.empty()) r->SetExpression("BaseAmount", base);
        if (type) r->SetAsInteger("OtherItemTypeID", type);
        return r;
    }

    IPtr<IDQEModel> unit;
};

// An ordinary item needs a type with the same description. An item with the sundry-work marker
// gets type 2, described by the fee text, although type 3 contains the marker as well.
TEST_F(OtherItemCompletionTest, TypesComeFromDescriptionsSundryWorkByItsMarker) {
    IPtr<IDQERecord> provisional = AddItem("Provisional sum");
    IPtr<IDQERecord> sundry = AddItem("Site " + kSundryWork + " (labour)");
    IPtr<IDQERecord> unknown = AddItem("Something else");
    Sync::AssignOtherItemTypes(unit);
    EXPECT_EQ(provisional->GetAsInteger("OtherItemTypeID"), 1);
    EXPECT_EQ(sundry->GetAsInteger("OtherItemTypeID"), 2);
    EXPECT_TRUE(unknown->IsNull("OtherItemTypeID"));
}

// The typed row comes second, yet the first one stays untyped even though its description matches
// type 1. All rows must therefore be looked at before the first type is written.
TEST_F(OtherItemCompletionTest, OneTypedRowStopsTheGuessingForAll) {
    IPtr<IDQERecord> provisional = AddItem("Provisional sum");
    AddItem("Typed already", {}, 3);
    Sync::AssignOtherItemTypes(unit);
    EXPECT_TRUE(provisional->IsNull("OtherItemTypeID"));
}

TEST_F(OtherItemCompletionTest, TypesAreLeftAloneWithoutAReferenceFieldOrTypeTable) {
    // The descriptions match, so type 1 would be assigned if the field's kind were not checked.
    unit = Model({Database("BusinessDB", {Table("OtherItem", {Field("Description"),
                                                              Field("OtherItemTypeID", dtInteger)}),
                                          Table("OtherItemType", {Field("Description")})})});
    AddRecord(TableOf(unit, "BusinessDB", "OtherItemType"), {{"ID", 1}, {"Description", "A"}});
    IPtr<IDQERecord> a = AddRecord(Items(), {{"Description", "A"}});
    Sync::AssignOtherItemTypes(unit);  // the type field is no reference
    EXPECT_TRUE(a->IsNull("OtherItemTypeID"));
    // Gives up the record before its model is replaced in the next step.
    a.Reset();

    // The field is a proper reference this time, but its table is in the second database, where
    // the lookup does not go.
    unit = Model({Database("BusinessDB", {Table("OtherItem", {Field("Description"),
                                                              RefField("OtherItemTypeID", "Types")}),
                                          Table("Elsewhere", {Field("Description")})}),
                  Database("DB", {Table("Types", {Field("Description")})})});
    a = AddRecord(Items(), {{"Description", "A"}});
    EXPECT_NO_THROW(Sync::AssignOtherItemTypes(unit));  // the type table is not in BusinessDB
    EXPECT_TRUE(a->IsNull("OtherItemTypeID"));
    a.Reset();

    unit = Model({Database("BusinessDB", {Table("Elsewhere", {Field("Description")})})});
    EXPECT_NO_THROW(Sync::AssignOtherItemTypes(unit));  // no other items at all
    EXPECT_NO_THROW(Sync::FillSundryWorkBaseAmount(unit));
}

// There are two ways to the fee. An item with the marker in its own description gets it for a null
// base or exactly 0; an item known only by its type gets it for a null base alone.
TEST_F(OtherItemCompletionTest, SundryWorkCostBases) {
    struct Case {
        const char* what;
        std::string description;
        // The comparison with 0 is on the exact text, so a leading blank or a second digit, as in
        // 00, counts as a cost base of its own and is kept.
        std::string base;  // "" for null
        // Types 2 and 3 both lead to the fee. ID 99 has no row in OtherItemType, and such an item
        // is passed over without an error.
        int32_t type;
        std::string expected;  // "" for null
    };
    const std::string fee = kSundryWorkFee;
    const std::vector<Case> cases = {
        {"own marker, null base", "A " + kSundryWork, "", 0, fee},
        {"own marker, base 0", kSundryWork + " B", "0", 0, fee},
        {"own marker, leading blank", kSundryWork, " 0", 0, " 0"},
        {"own marker, second digit", kSundryWork, "00", 0, "00"},
        {"own marker, other base", kSundryWork, "ZLJE*0.1", 0, "ZLJE*0.1"},
        {"marked type, null base", "plain", "", 3, fee},
        {"fee type, null base", "plain", "", 2, fee},
        {"marked type, base 0", "plain", "0", 3, "0"},
        {"marked type, other base", "plain", "ZLJE", 3, "ZLJE"},
        {"plain type, null base", "plain", "", 1, ""},
        {"no type, null base", "plain", "", 0, ""},
        {"type ID naming no type", "plain", "", 99, ""},
    };
    // All cases are rows of one table and go through a single call, so a row that is passed over
    // must not keep later ones from being filled. The order matches cases, which lets one index
    // serve both lists.
    std::vector<IPtr<IDQERecord>> rows;
    for (const Case& c : cases) rows.push_back(AddItem(c.description, c.base, c.type));
    Sync::FillSundryWorkBaseAmount(unit);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        if (c.expected.empty())
            EXPECT_TRUE(rows[i]->IsNull("BaseAmount")) << c.what;
        else
            EXPECT_EQ(rows[i]->GetExpression("BaseAmount"), c.expected) << c.what;
    }
}

// With the fee code unknown, the rejected formula leaves null behind: the first item does not get
// its old 0 back. The pass continues after both rejections, and the third row keeps its formula.
TEST_F(OtherItemCompletionTest, AFeeTheProjectCannotTakeEndsAsNull) {
    // Replaces the unit project from SetUp before any item is added, because AddItem writes into
    // the current one.
    unit = MakeUnit(/*withFeeCode=*/false);
    IPtr<IDQERecord> own = AddItem(kSundryWork, "0");
    IPtr<IDQERecord> byType = AddItem("plain", "", 3);
    IPtr<IDQERecord> other = AddItem("plain", "ZLJE");
    Sync::FillSundryWorkBaseAmount(unit);
    EXPECT_TRUE(own->IsNull("BaseAmount"));
    EXPECT_TRUE(byType->IsNull("BaseAmount"));
    EXPECT_EQ(other->GetExpression("BaseAmount"), "ZLJE");
}

// Types are assigned first because the cost-base step also goes by an item's type. The provisional
// item receives type 1, whose description has no marker, so its base stays null.
TEST_F(OtherItemCompletionTest, TypesThenCostBasesAsTheSynchronizerRunsThem) {
    IPtr<IDQERecord> sundry = AddItem("Site " + kSundryWork);
    IPtr<IDQERecord> provisional = AddItem("Provisional sum");
    Sync::AssignOtherItemTypes(unit);
    Sync::FillSundryWorkBaseAmount(unit);
    EXPECT_EQ(sundry->GetAsInteger("OtherItemTypeID"), 2);
    EXPECT_EQ(sundry->GetExpression("BaseAmount"), kSundryWorkFee);
    // The fee is stored as a formula and evaluated against CostCode, where its code has the amount
    // 250.
    EXPECT_DOUBLE_EQ(sundry->GetAsFloat("BaseAmount"), 250.0);
    EXPECT_TRUE(provisional->IsNull("BaseAmount"));
}

// A missing OtherItem table is passed over quietly, but a missing BusinessDB is not. The assertion
// is raised by the table lookup in VORNProjectDQETables, so the test checks that unit's path
// instead of using the synchronizer's helper.
TEST_F(OtherItemCompletionTest, WithoutBusinessDBTheLookupAsserts) {
    unit = Model({Database("DB", {Table("OtherItem", {Field("Description")})})});
    ExpectAssertion([&] { Sync::AssignOtherItemTypes(unit); }, VORNProjectDQETables::kUnitPath,
                    VORNProjectDQETables::kLineOfNoNamedDatabase);
}

}  // namespace
}  // namespace vorn::testing
