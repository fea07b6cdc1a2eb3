// A node's standard-interface cache imported into a new unit project from
// the fixture files under tests/fixtures/import, end to end: the bid project
// with its cost-code mapping, the cache with its control table, the
// unit-project template and the norm and bill-item databases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReferenceHostSupport.h"
#include "SynchronizerTestSupport.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "platform/pricing/ReferenceImport.h"

namespace vorn::testing {
namespace {

const std::string kNull = "<null>";

class CacheImportFixtureTest : public ReferenceHostTest {
protected:
    void SetUp() override {
        ReferenceHostTest::SetUp();
        host->InstallStandardServices();
        host->DataManager()->SetModel(rqp4::LoadDQEModel(ImportFixture("bid-project.json")));
        auto normDBs = MakeObject<platform::TReferenceNormDBs>(host->SharedLog());
        normEntry = normDBs->AddFile(ImportFixture("norm-db.json"));
        auto bqdbs = MakeObject<platform::TReferenceBQDBs>(host->SharedLog());
        bqdbs->AddFile(ImportFixture("bq-db.json"));
        platform::InstallImportFacilities(*host->Registry()->InstanceManager(), normDBs, bqdbs);
        unit = rqp4::LoadDQEModel(ImportFixture("unit-template.json"));
        cache = rqp4::LoadDQEModel(ImportFixture("cache.json"));
    }
    void TearDown() override {
        unit.Reset();
        cache.Reset();
        normEntry.Reset();
        ReferenceHostTest::TearDown();
    }

    IPtr<IDQETable> UnitTable(const std::string& name) { return TableOf(unit, "BusinessDB", name); }
    // One field of every record, in table order, as text ("<null>" for null).
    std::vector<std::string> Column(const std::string& table, const std::string& field, bool formula = false) {
        std::vector<std::string> values;
        IPtr<IDQETable> t = UnitTable(table);
        for (int32_t i = 0; i < t->RecordCount(); ++i) {
            IPtr<IDQERecord> r = t->Records(i);
            if (r->IsNull(field))
                values.push_back(kNull);
            else
                values.push_back(formula ? r->GetExpression(field) : r->GetAsString(field));
        }
        return values;
    }
    std::vector<std::string> IDs(const std::string& table) {
        IPtr<IDQETable> rows = UnitTable(table);
        std::vector<std::string> ids;
        for (int32_t i = 0; i < rows->RecordCount(); ++i) ids.push_back(std::to_string(rows->Records(i)->ID()));
        return ids;
    }
    static std::vector<std::string> RateDetailCodes(const IPtr<IDQERecord>& r) {
        std::vector<std::string> codes;
        IPtr<IDQETable> d = r->DetailTable("RateDetail");
        for (int32_t i = 0; i < d->RecordCount(); ++i) codes.push_back(d->Records(i)->GetAsString("Code"));
        return codes;
    }
    IPtr<IDQERecord> Row(const std::string& table, int32_t id) { return UnitTable(table)->FindRecordByID(id); }

    void Run() {
        ASSERT_TRUE(TVORNBDSCacheSynchronizer::Synchronize(IPtr<IEXORegistry>(host->Registry().get()), unit, cache));
    }

    IPtr<platform::TReferenceNormDBEntry> normEntry;
    IPtr<IDQEModel> unit;
    IPtr<IDQEModel> cache;
};

using V = std::vector<std::string>;

TEST_F(CacheImportFixtureTest, TheUnitProjectTableByTable) {
    Run();

    // Replaced by the cache's rows; the property table takes its one record.
    EXPECT_EQ(IDs("ProjectInfo"), (V{"1001", "1002", "1003"}));
    EXPECT_EQ(Column("ProjectInfo", "Content"), (V{"JXL-2024-017", Gbk("教学楼"), Gbk("城南区教育局")}));
    IPtr<IDQEPropTable> overview = As<IDQEPropTable>(UnitTable("ProjectOverview"));
    EXPECT_DOUBLE_EQ(overview->GetAsFloat("BuildingArea"), 4860.5);
    EXPECT_EQ(overview->GetAsString("Structure"), Gbk("框架结构"));
    EXPECT_EQ(overview->GetAsInteger("Floors"), 5);

    // Bill items: the total row kept, the template chapter gone, chapters at
    // PID 0, a dangling parent null; completed from the bill-item database;
    // limiting rates not above 0 cleared.
    EXPECT_EQ(IDs("FBFX:BQItem"), (V{"1", "100", "101", "102", "200", "201", "300", "301", "302"}));
    EXPECT_EQ(Column("FBFX:BQItem", "PID"), (V{kNull, "0", "100", "100", "0", "200", "0", "300", kNull}));
    EXPECT_EQ(Column("FBFX:BQItem", "Unit"), (V{kNull, kNull, "m2", "m3", kNull, "m3", kNull, "m3", "m3"}));
    EXPECT_EQ(Row("FBFX:BQItem", 101)->GetAsString("WorkContent"), Gbk("场地找平"));
    EXPECT_EQ(Row("FBFX:BQItem", 102)->GetAsString("WorkContent"), Gbk("1.排地表水 2.土方开挖 3.运输"));
    EXPECT_EQ(Row("FBFX:BQItem", 201)->GetAsString("ItemFeature"), Gbk("1.砖品种、规格、强度等级 2.基础类型 3.砂浆强度等级"));
    EXPECT_EQ(Column("FBFX:BQItem", "LimitingRate"),
              (V{kNull, kNull, kNull, kNull, kNull, kNull, kNull, "0.08", "0.08"}));
    // The project's template for estimate type 2, without the item meant for type 3.
    EXPECT_EQ(RateDetailCodes(Row("FBFX:BQItem", 301)), (V{"GLF", "LR"}));

    // Norm items through the query: the one without quantity left out, a
    // reference to a missing bill item null.
    EXPECT_EQ(IDs("FBFX:NormItem"), (V{"1", "2", "4", "5"}));
    EXPECT_EQ(Column("FBFX:NormItem", "BQItemID"), (V{"101", "102", "201", kNull}));
    EXPECT_EQ(RateDetailCodes(Row("FBFX:NormItem", 4)), (V{"GLF", "LR"}));

    // Measure items: in order of title (untitled with the first), then code
    // length, then code; templates by estimate style, the inner template as
    // the cache had it; cost bases translated.
    EXPECT_EQ(IDs("CSXM:MeasureItem"), (V{"16", "12", "14", "13", "11", "15"}));
    EXPECT_EQ(Column("CSXM:MeasureItem", "GrossRateTempletID"), (V{kNull, "2", "2", kNull, kNull, "3"}));
    EXPECT_EQ(Column("CSXM:MeasureItem", "InnerGrossRateTempletID"), (V{"0", "0", "0", "0", "3", "3"}));
    EXPECT_EQ(Column("CSXM:MeasureItem", "RQP4BaseAmount", true), (V{kNull, "RGF+JXF", "RGF", kNull, kNull, kNull}));
    EXPECT_DOUBLE_EQ(Row("CSXM:MeasureItem", 12)->GetAsFloat("RQP4BaseAmount"), 450500.0);
    EXPECT_EQ(RateDetailCodes(Row("CSXM:MeasureItem", 12)), (V{"AQWMF", "YJSGF"}));
    EXPECT_EQ(RateDetailCodes(Row("CSXM:MeasureItem", 15)), V{"GLF"});
    EXPECT_TRUE(RateDetailCodes(Row("CSXM:MeasureItem", 11)).empty());
    for (int32_t i = 0; i < UnitTable("CSXM:MeasureItem")->RecordCount(); ++i)
        EXPECT_EQ(UnitTable("CSXM:MeasureItem")->Records(i)->GetTag(), 0);
    EXPECT_EQ(Column("CSXM:NormItem", "MeasureItemID"), (V{"11", "15", kNull}));

    // Other items: the total row kept; types from the descriptions; the
    // sundry-work rows with the sundry-work fee.
    EXPECT_EQ(IDs("OtherItem"), (V{"1", "10", "11", "12", "13", "14", "20"}));
    EXPECT_EQ(Column("OtherItem", "PID"), (V{kNull, "1", "1", "1", "1", "1", "0"}));
    EXPECT_EQ(Column("OtherItem", "OtherItemTypeID"), (V{kNull, "1", "2", "5", "5", "4", kNull}));
    EXPECT_EQ(Column("OtherItem", "BaseAmount", true),
              (V{kNull, "ZLJE", "ZYGCZGJ", kSundryWorkFee, kSundryWorkFee, "ZYGCZGJ*0.02", kNull}));
    EXPECT_DOUBLE_EQ(Row("OtherItem", 13)->GetAsFloat("BaseAmount"), 8600.0);

    // Summary: cost bases naming rows further down, written once every row
    // existed; the template's total row took its cost base from the cache.
    EXPECT_EQ(IDs("Summary"), (V{"1", "11", "12", "13", "14", "15"}));
    EXPECT_EQ(Column("Summary", "BaseAmount", true),
              (V{"FBFXHJ+CSXMHJ+QTXMHJ+GF+SJ", "1286500", "96500", "178600", "FBFXHJ+CSXMHJ+QTXMHJ",
                 "FBFXHJ+CSXMHJ+QTXMHJ+GF"}));
    EXPECT_DOUBLE_EQ(Row("Summary", 14)->GetAsFloat("Amount"), 23424.0);
    EXPECT_NEAR(Row("Summary", 1)->GetAsFloat("Amount"), 1727676.16, 1e-6);
    EXPECT_EQ(RateDetailCodes(Row("Summary", 14)), (V{"SHBXF", "ZFGJJ"}));
    EXPECT_DOUBLE_EQ(Row("Summary", 14)->DetailTable("RateDetail")->Records(1)->GetAsFloat("Rate"), 0.4);

    // No source for TradeSummary: the template's rows stay, their rate-detail
    // text parsed (estimate type 2).
    IPtr<IDQETable> tradeDetail = UnitTable("TradeSummary")->Records(0)->DetailTable("SummaryDetail");
    EXPECT_EQ(RateDetailCodes(tradeDetail->Records(0)), (V{"GLF", "LR"}));

    // Settings untouched; the cache translated in memory.
    EXPECT_EQ(As<IDQEPropTable>(UnitTable("Option"))->GetAsInteger("NormDBID"), 101);
    EXPECT_EQ(TableOf(cache, "BDS", "Summary")->Records(0)->GetAsString("BaseAmount"),
              "FBFXHJ+CSXMHJ+QTXMHJ+GF+SJ");
}

TEST_F(CacheImportFixtureTest, HostSeesTheNotificationsAndTheDatabasesUsed) {
    Run();
    std::vector<std::string> calls;
    for (const auto& e : host->Log().OfKind(platform::THostEventKind::ServiceCalled))
        if (e.subject.find("BDSCacheSynEvents") != std::string::npos || e.subject.rfind("RQP4.Global", 0) == 0)
            calls.push_back(e.subject);
    EXPECT_EQ(calls, (V{"VORN.Tools.BDSCacheSynchronizer.BDSCacheSynEvents.BeforeSynchronize",
                        "RQP4.Global.NormDBs.FindByID", "RQP4.Global.NormDBs.Open",
                        "RQP4.Global.BQDBs.FindByID", "RQP4.Global.BQDBs.GetBQDB",
                        "VORN.Tools.BDSCacheSynchronizer.BDSCacheSynEvents.AfterSynchronize"}));
    EXPECT_EQ(normEntry->TimesOpened(), 1);
    EXPECT_EQ(normEntry->OpenCount(), 0);
}

TEST_F(CacheImportFixtureTest, TheImportedProjectSavesAndLoadsAlike) {
    Run();
    ScratchFolder folder;
    const std::string file = folder.File("unit.json");
    rqp4::SaveModelToFile(unit, file);
    IPtr<IDQEModel> saved = rqp4::LoadDQEModel(file);
    IPtr<IDQETable> summary = TableOf(saved, "BusinessDB", "Summary");
    EXPECT_NEAR(summary->FindRecordByID(1)->GetAsFloat("Amount"), 1727676.16, 1e-6);
    IPtr<IDQETable> measures = TableOf(saved, "BusinessDB", "CSXM:MeasureItem");
    EXPECT_EQ(measures->Records(0)->ID(), 16);
    EXPECT_EQ(TableOf(saved, "BusinessDB", "OtherItem")->FindRecordByID(12)->GetExpression("BaseAmount"),
              kSundryWorkFee);
}

}  // namespace
}  // namespace vorn::testing
