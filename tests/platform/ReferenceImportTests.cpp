// The reference platform's import facilities: the norm-database and
// bill-item database collections, bill-item completion, gross-rate templates
// and rate-detail text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4ImportFacilities.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "platform/framework/ReferenceFramework.h"
#include "platform/pricing/ReferenceImport.h"

namespace vorn::testing {
namespace {

// ---------------------------------------------------------------------------
// Collections

class ImportCollectionsTest : public LiveObjectTest {};

TEST_F(ImportCollectionsTest, NormDatabasesFromModelFilesFoundByIDThroughTheRegistry) {
    auto log = std::make_shared<platform::TEventLog>();
    auto registry = MakeObject<platform::TReferenceRegistry>(log);
    auto normDBs = MakeObject<platform::TReferenceNormDBs>(log);
    IPtr<platform::TReferenceNormDBEntry> added = normDBs->AddFile(ImportFixture("norm-db.json"));
    platform::InstallImportFacilities(*registry->InstanceManager(), normDBs, nullptr);
    IPtr<IEXORegistry> reg(registry.get());

    IPtr<INormDBs> found = As<INormDBs>(rqp4::GetNormDBs(reg));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Count(), 1);
    EXPECT_FALSE(found->FindByID(102));
    IPtr<INormDBEntry> entry = found->FindByID(101);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->GetInfo()->GetRegion(), Gbk("湖北"));
    EXPECT_EQ(entry->GetInfo()->GetName(), Gbk("湖北省房屋建筑与装饰工程消耗量定额(2018)"));
    EXPECT_FALSE(rqp4::GetBQDBs(reg));  // none installed
    EXPECT_FALSE(rqp4::GetNormDBs(nullptr));

    {
        IPtr<INormDB> opened = entry->Open(-1, -1);
        EXPECT_EQ(opened->GetID(), 101);
        EXPECT_EQ(FirstDBTable(opened->GetModel(), "NormItem")->RecordCount(), 5);
        EXPECT_EQ(added->OpenCount(), 1);
    }
    EXPECT_EQ(added->OpenCount(), 0);
    EXPECT_EQ(added->TimesOpened(), 1);
    EXPECT_THROW(entry->Open(2018, -1), EDQEError);
    EXPECT_EQ(added->TimesOpened(), 1);

    std::vector<std::string> calls;
    for (const auto& e : log->OfKind(platform::THostEventKind::ServiceCalled))
        if (e.subject.rfind("RQP4.", 0) == 0) calls.push_back(e.subject + "(" + (e.args.empty() ? "" : e.args[0]) + ")");
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "RQP4.Global.NormDBs.Count()", "RQP4.Global.NormDBs.FindByID(102)",
                         "RQP4.Global.NormDBs.FindByID(101)", "RQP4.Global.NormDBs.Open(101)",
                         "RQP4.Global.NormDBs.Open(101)"}));
    registry->InstanceManager()->Clear();
}

TEST_F(ImportCollectionsTest, ContentWithoutIdentityOrWithATakenIDIsRefused) {
    auto normDBs = MakeObject<platform::TReferenceNormDBs>();
    IPtr<IDQEModel> anonymous = Model({Database("NormDB", {Table("NormItem", {Field("Code")})})});
    EXPECT_THROW(normDBs->Add(anonymous, "x.json"), Exception);
    normDBs->AddFile(ImportFixture("norm-db.json"));
    EXPECT_THROW(normDBs->AddFile(ImportFixture("norm-db.json")), Exception);
    EXPECT_EQ(normDBs->Count(), 1);
    EXPECT_THROW(normDBs->Items(1), Exception);

    auto bqdbs = MakeObject<platform::TReferenceBQDBs>();
    IPtr<IDQEModel> noItems = Model({Database("BQDB", {Table("BQDBInfo", {Field("Name")}, true)})});
    EXPECT_THROW(bqdbs->Add(noItems, "y.json"), Exception);
    EXPECT_THROW(bqdbs->AddFile(ImportFixture("missing.json")), EDQEFileError);
    EXPECT_EQ(bqdbs->Count(), 0);
}

TEST_F(ImportCollectionsTest, BillItemsFoundByCodeOrByItsListedPart) {
    auto bqdbs = MakeObject<platform::TReferenceBQDBs>();
    IPtr<IDQEModel> content = rqp4::LoadDQEModel(ImportFixture("bq-db.json"));
    // An item of a full twelve-digit code beside its listed code.
    AddRecord(FirstDBTable(content, "BQItem"), {{"Code", "010401001900"}, {"Name", "special"}});
    bqdbs->Add(content, "bq");
    IPtr<IBQDB> bqdb = bqdbs->FindByID(201)->GetBQDB();
    EXPECT_EQ(bqdb->FindItem("010101001")->GetAsString("Unit"), "m2");
    EXPECT_EQ(bqdb->FindItem("010101001001")->ID(), 1);
    EXPECT_EQ(bqdb->FindItem("010401001900")->GetAsString("Name"), "special");
    EXPECT_EQ(bqdb->FindItem("010401001901")->ID(), 3);
    EXPECT_FALSE(bqdb->FindItem("0104010"));
    EXPECT_FALSE(bqdb->FindItem("019999999001"));
    EXPECT_FALSE(bqdb->FindItem(""));
    EXPECT_FALSE(bqdbs->FindByID(202));
}

// ---------------------------------------------------------------------------
// Bill-item completion

class BQSyncTest : public LiveObjectTest {
protected:
    void TearDown() override {
        bqdbs.Reset();
        unit.Reset();
        LiveObjectTest::TearDown();
    }
    IPtr<IBQDB> BQDB() {
        bqdbs = MakeObject<platform::TReferenceBQDBs>();
        bqdbs->AddFile(ImportFixture("bq-db.json"));
        return bqdbs->FindByID(201)->GetBQDB();
    }
    IPtr<platform::TReferenceBQDBs> bqdbs;
    IPtr<IDQEModel> unit;
};

TEST_F(BQSyncTest, EmptyFieldsOfMatchedItemsAreCompletedFilledOnesKept) {
    unit = Model({Database("BusinessDB",
                           {Table("FBFX:BQItem", {Field("Code"), Field("Name"), Field("Unit"),
                                                  Field("WorkContent"), Field("LimitingRate", dtFloat),
                                                  RefField("PID", "FBFX:BQItem")})})});
    IPtr<IDQETable> items = FirstDBTable(unit, "FBFX:BQItem");
    IPtr<IDQERecord> a = AddRecord(items, {{"ID", 7}, {"Code", "010101001001"}, {"Name", "own name"}});
    IPtr<IDQERecord> b = AddRecord(items, {{"ID", 9}, {"Code", "010502001002"}, {"Unit", ""}});
    IPtr<IDQERecord> c = AddRecord(items, {{"Code", "999999999001"}});
    rqp4::TRQP4BQSycnFromDB::Execute(BQDB(), unit);

    EXPECT_EQ(a->GetAsString("Name"), "own name");
    EXPECT_EQ(a->GetAsString("Unit"), "m2");
    EXPECT_EQ(a->GetAsString("WorkContent"), Gbk("1.土方挖填 2.场地找平 3.运输"));
    EXPECT_EQ(a->GetAsString("Code"), "010101001001");
    EXPECT_TRUE(a->IsNull("PID"));  // an ID of the database names nothing here
    EXPECT_EQ(a->ID(), 7);
    EXPECT_EQ(b->GetAsString("Name"), Gbk("矩形柱"));
    EXPECT_EQ(b->GetAsString("Unit"), "m3");
    EXPECT_DOUBLE_EQ(b->GetAsFloat("LimitingRate"), 0.08);
    EXPECT_FALSE(a->IsNull("LimitingRate"));  // 0 taken from the database
    EXPECT_TRUE(c->IsNull("Name"));
}

TEST_F(BQSyncTest, OnlyTheFirstDatabasesBillItemsAreCompleted) {
    unit = Model({Database("DB", {Table("Option", {Field("BQDBID", dtInteger)}, true)}),
                  Database("BusinessDB", {Table("FBFX:BQItem", {Field("Code"), Field("Name")})})});
    IPtr<IDQERecord> a = AddRecord(unit->GetDatabase(1)->Tables()->FindTable("FBFX:BQItem"),
                                   {{"Code", "010101001001"}});
    rqp4::TRQP4BQSycnFromDB::Execute(BQDB(), unit);
    EXPECT_TRUE(a->IsNull("Name"));
}

// ---------------------------------------------------------------------------
// Gross-rate templates and rate details

// BusinessDB: GrossRateTemplet (Name, EstiType, Items: Code, Name, Rate,
// EstiType), items with and without an own template field, each with a
// RateDetail detail (Code, Name, Rate).
class RateDetailTest : public LiveObjectTest {
protected:
    void SetUp() override {
        LiveObjectTest::SetUp();
        auto details = [] {
            dqe::FieldSchema d = Field("RateDetail", dtDetail);
            d.detail = std::make_shared<dqe::TableSchema>(
                Table("RateDetail", {Field("Code"), Field("Name"), Field("Rate", dtFloat)}));
            return d;
        };
        dqe::FieldSchema items = Field("Items", dtDetail);
        items.detail = std::make_shared<dqe::TableSchema>(Table(
            "Items", {Field("Code"), Field("Name"), Field("Rate", dtFloat), Field("EstiType", dtInteger)}));
        dqe::FieldSchema summaryDetail = Field("SummaryDetail", dtDetail);
        summaryDetail.detail = std::make_shared<dqe::TableSchema>(
            Table("SummaryDetail", {Field("Name"), Field("RateDetailString"), details()}));
        unit = Model({Database(
            "BusinessDB",
            {Table("GrossRateTemplet", {Field("Name"), Field("EstiType", dtInteger), items}),
             Table("CSXM:MeasureItem", {Field("Code"), Field("GrossRateTempletID", dtInteger), details()}),
             Table("FBFX:NormItem", {Field("Code"), details()}),
             Table("Summary", {Field("Name"), Field("RateDetailString"), details(), summaryDetail})})});
        IPtr<IDQETable> templets = UnitTable("GrossRateTemplet");
        AddRecord(templets, {{"ID", 5}, {"Name", "measures"}, {"EstiType", 3}});
        AddRecord(templets, {{"ID", 6}, {"Name", "bill style"}, {"EstiType", 2}});
        AddRecord(templets, {{"ID", 8}, {"Name", "bill style, second"}, {"EstiType", 2}});
        IPtr<IDQETable> five = templets->FindRecordByID(5)->DetailTable("Items");
        AddRecord(five, {{"Code", "GLF"}, {"Name", "management"}, {"Rate", 8.5}});
        AddRecord(five, {{"Code", "LR"}, {"Name", "profit"}, {"Rate", 5.0}, {"EstiType", 2}});
        AddRecord(five, {{"Code", "GF"}, {"Name", "fees"}, {"Rate", 1.2}, {"EstiType", 3}});
        AddRecord(templets->FindRecordByID(6)->DetailTable("Items"), {{"Code", "X"}, {"Rate", 1.0}});
    }
    void TearDown() override {
        unit.Reset();
        LiveObjectTest::TearDown();
    }
    IPtr<IDQETable> UnitTable(const std::string& name) { return FirstDBTable(unit, name); }
    static std::vector<std::string> Codes(const IPtr<IDQETable>& t) {
        std::vector<std::string> codes;
        for (int32_t i = 0; i < t->RecordCount(); ++i) codes.push_back(t->Records(i)->GetAsString("Code"));
        return codes;
    }

    IPtr<IDQEModel> unit;
};

TEST_F(RateDetailTest, TemplateIDFromTheRecordOrTheDefaultOfTheEstimateType) {
    IPtr<IDQERecord> own = AddRecord(UnitTable("CSXM:MeasureItem"), {{"GrossRateTempletID", 5}});
    IPtr<IDQERecord> none = AddRecord(UnitTable("CSXM:MeasureItem"), {{"Code", "x"}});
    IPtr<IDQERecord> norm = AddRecord(UnitTable("FBFX:NormItem"), {{"Code", "A4-1"}});
    EXPECT_EQ(rqp4::GetGrossRateTempletID(own, 2), 5);
    EXPECT_EQ(rqp4::GetGrossRateTempletID(none, 2), 0);  // own field null: no template
    EXPECT_EQ(rqp4::GetGrossRateTempletID(norm, 2), 6);  // the first of type 2
    EXPECT_EQ(rqp4::GetGrossRateTempletID(norm, 3), 5);
    EXPECT_EQ(rqp4::GetGrossRateTempletID(norm, 1), 0);
    EXPECT_EQ(rqp4::GetGrossRateTempletID(nullptr, 2), 0);
}

TEST_F(RateDetailTest, TemplateItemsForTheEstimateTypeReplaceTheViewsRows) {
    IPtr<IDQERecord> item = AddRecord(UnitTable("CSXM:MeasureItem"), {{"GrossRateTempletID", 5}});
    IPtr<IDQETable> details = item->DetailTable("RateDetail");
    AddRecord(details, {{"Code", "OLD"}});
    IPtr<IDQERecord> other = AddRecord(UnitTable("FBFX:NormItem"), {{"Code", "A4-1"}});
    TDQEViewDynArray views = {As<IDQEView>(details), As<IDQEView>(other->DetailTable("RateDetail"))};

    rqp4::TRQP4RateDetailSynchronizer::RateTemplateToNestedViews(5, unit, views, 2);
    EXPECT_EQ(Codes(details), (std::vector<std::string>{"GLF", "LR"}));
    EXPECT_DOUBLE_EQ(details->Records(0)->GetAsFloat("Rate"), 8.5);
    EXPECT_EQ(details->Records(1)->GetAsString("Name"), "profit");
    EXPECT_EQ(Codes(other->DetailTable("RateDetail")), (std::vector<std::string>{"GLF", "LR"}));

    rqp4::TRQP4RateDetailSynchronizer::RateTemplateToNestedViews(5, unit, views, 3);
    EXPECT_EQ(Codes(details), (std::vector<std::string>{"GLF", "GF"}));
    // No template, or one the project lacks: the rows stay.
    rqp4::TRQP4RateDetailSynchronizer::RateTemplateToNestedViews(0, unit, views, 3);
    rqp4::TRQP4RateDetailSynchronizer::RateTemplateToNestedViews(77, unit, views, 3);
    EXPECT_EQ(Codes(details), (std::vector<std::string>{"GLF", "GF"}));
}

TEST_F(RateDetailTest, RateDetailTextBecomesRows) {
    IPtr<IDQERecord> a = AddRecord(UnitTable("Summary"), {{"RateDetailString", Gbk("AQWMF:安全文明施工费=3.5; 规费 = 1.2 ;")}});
    IPtr<IDQERecord> b = AddRecord(UnitTable("Summary"), {{"RateDetailString", ""}});
    AddRecord(b->DetailTable("RateDetail"), {{"Code", "KEPT"}});
    rqp4::TRQP4RateDetailStringParser::Execute(UnitTable("Summary"));

    IPtr<IDQETable> rows = a->DetailTable("RateDetail");
    ASSERT_EQ(rows->RecordCount(), 2);
    EXPECT_EQ(rows->Records(0)->GetAsString("Code"), "AQWMF");
    EXPECT_EQ(rows->Records(0)->GetAsString("Name"), Gbk("安全文明施工费"));
    EXPECT_DOUBLE_EQ(rows->Records(0)->GetAsFloat("Rate"), 3.5);
    EXPECT_TRUE(rows->Records(1)->IsNull("Code"));
    EXPECT_EQ(rows->Records(1)->GetAsString("Name"), Gbk("规费"));
    EXPECT_DOUBLE_EQ(rows->Records(1)->GetAsFloat("Rate"), 1.2);
    EXPECT_EQ(Codes(b->DetailTable("RateDetail")), std::vector<std::string>{"KEPT"});

    // Parsing again gives the same rows, not twice as many.
    rqp4::TRQP4RateDetailStringParser::Execute(UnitTable("Summary"));
    EXPECT_EQ(a->DetailTable("RateDetail")->RecordCount(), 2);

    // A nested table of the same shape is parsed alike.
    IPtr<IDQERecord> nested = AddRecord(a->DetailTable("SummaryDetail"), {{"RateDetailString", "X=1"}});
    rqp4::TRQP4RateDetailStringParser::Execute(a->DetailTable("SummaryDetail"));
    EXPECT_EQ(nested->DetailTable("RateDetail")->RecordCount(), 1);
}

TEST_F(RateDetailTest, UnreadableRateDetailTextIsAnErrorThatChangesNothing) {
    struct Case {
        std::string text;
        const char* place;
    };
    const std::vector<Case> cases = {
        {"A=1;B", "byte 4"}, {"A=1;=2", "byte 4"}, {"A=x", "byte 2"}, {"A:=1", "byte 0"}, {"A=", "byte 2"}};
    for (const Case& c : cases) {
        IPtr<IDQERecord> r = AddRecord(UnitTable("Summary"), {{"RateDetailString", c.text}});
        AddRecord(r->DetailTable("RateDetail"), {{"Code", "KEPT"}});
        try {
            rqp4::TRQP4RateDetailStringParser::Execute(UnitTable("Summary"));
            ADD_FAILURE() << c.text;
        } catch (const EConvertError& e) {
            EXPECT_NE(e.Message().find(c.place), std::string::npos) << c.text << ": " << e.Message();
            EXPECT_NE(e.Message().find("record " + std::to_string(r->ID())), std::string::npos);
        }
        EXPECT_EQ(Codes(r->DetailTable("RateDetail")), std::vector<std::string>{"KEPT"}) << c.text;
        r->Delete();
    }
}

}  // namespace
}  // namespace vorn::testing
