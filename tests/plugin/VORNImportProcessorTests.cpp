// The sub-project import processor: the five completion steps of an imported
// unit project, on the reference platform's import facilities.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SynchronizerTestSupport.h"
#include "VORN/Business/VORNSynchronizer.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "platform/framework/ReferenceFramework.h"
#include "platform/pricing/ReferenceImport.h"

namespace vorn::testing {
namespace {

using Access = TVORNSynchronizerTestAccess;
using Processor = TVORNSubProjectImportProcessor;

// A detail field carries the schema of its nested table, which takes the same name as the field.
// Records then reach the nested rows through DetailTable with that name.
dqe::FieldSchema DetailField(const std::string& name, std::vector<dqe::FieldSchema> fields) {
    dqe::FieldSchema f = Field(name, dtDetail);
    f.detail = std::make_shared<dqe::TableSchema>(Table(name, std::move(fields)));
    return f;
}

// Items and summaries share this layout, so DetailCodes can read the result of any expansion or
// parsing in the same way.
dqe::FieldSchema RateDetails() {
    return DetailField("RateDetail", {Field("Code"), Field("Name"), Field("Rate", dtFloat)});
}

// What a unit project of a test holds.
struct UnitShape {
    // Measure items of style 2 take this template first; here it is 11.
    bool csxmTemplet = true;   // Option has CSXMGrossRateTempletID
    // Used for style 2 when the option above does not exist; here it is 12. With neither option
    // the item's template becomes null.
    bool grossTemplet = true;  // Option has GrossRateTempletID
    // Without this field the template of a measure item cannot be resolved, and the resolving
    // expansion gives it no rate details.
    bool estiStyle = true;     // CSXM:MeasureItem has EstiStyle
    // Completion from the bill-item database looks only in the first database, so this decides
    // whether it finds the bill items.
    bool bqItemsInFirst = true;  // FBFX:BQItem in the first database, else in the other
    bool measureItems = true;
    // Without this field the sort has only code length and code to go by.
    bool titleField = true;
    // Separates the steps that use the first database from those that look up "BusinessDB" by
    // name; in the usual order the two are the same.
    bool businessDBFirst = true;  // else "DB" is the first database
};

// Usually the first database is "BusinessDB": Option, the item tables,
// summaries and the gross-rate templates; database "DB": the project's Option
// (EstiType). With "DB" first, "DB" holds what belongs to the first database
// (one Option for both, the trade summaries, the templates) and "BusinessDB"
// the rest.
IPtr<IDQEModel> MakeUnit(const UnitShape& shape = {}) {
    std::vector<dqe::FieldSchema> option = {Field("NormDBID", dtInteger), Field("EstiType", dtInteger),
                                            Field("BQDBID", dtInteger)};
    if (shape.csxmTemplet) option.push_back(Field("CSXMGrossRateTempletID", dtInteger));
    if (shape.grossTemplet) option.push_back(Field("GrossRateTempletID", dtInteger));
    std::vector<dqe::FieldSchema> measure = {Field("Code"), Field("GrossRateTempletID", dtInteger),
                                             RateDetails()};
    if (shape.estiStyle) measure.push_back(Field("EstiStyle", dtInteger));
    if (shape.titleField) measure.push_back(RefField("MeasureItemTitleID", "CSXM:MeasureItemTitle"));

    std::vector<dqe::TableSchema> first = {
        Table("Option", option, true),
        Table("TradeSummary",
              {Field("Name"), DetailField("SummaryDetail", {Field("Name"), Field("RateDetailString"),
                                                            RateDetails()})}),
        Table("GrossRateTemplet",
              {Field("Name"), Field("EstiType", dtInteger),
               DetailField("Items", {Field("Code"), Field("Name"), Field("Rate", dtFloat)})})};
    // These tables move as a group: into the first database when that is "BusinessDB", otherwise
    // into the second.
    std::vector<dqe::TableSchema> business = {
        Table("FBFX:NormItem", {Field("Code"), RateDetails()}),
        Table("CSXM:NormItem", {Field("Code"), RateDetails()}),
        Table("CSXM:MeasureItemTitle", {Field("Name")}),
        Table("Summary", {Field("Name"), Field("RateDetailString"), RateDetails()})};
    if (shape.measureItems) business.push_back(Table("CSXM:MeasureItem", measure));
    // The tables of the second database.
    std::vector<dqe::TableSchema> second = {Table("Option", {Field("EstiType", dtInteger)}, true)};
    // With "DB" first, the assignment also replaces the small Option table of the second database.
    // Only the full Option in "DB" is left, and it serves both as the processor's settings and as
    // the project's.
    if (shape.businessDBFirst)
        first.insert(first.end(), business.begin(), business.end());
    else
        second = business;
    (shape.bqItemsInFirst ? first : second)
        .push_back(Table("FBFX:BQItem", {Field("Code"), Field("Name"), Field("Unit"),
                                         Field("LimitingRate", dtFloat), RateDetails()}));
    IPtr<IDQEModel> unit =
        Model({Database(shape.businessDBFirst ? "BusinessDB" : "DB", first),
               Database(shape.businessDBFirst ? "DB" : "BusinessDB", second)});

    // Only the Option of the first database is filled. In the usual order the project's EstiType
    // in "DB" stays unset until a test sets it through ProjectOption.
    IPtr<IDQEPropTable> opt = FirstDBProps(unit, "Option");
    opt->SetAsInteger("NormDBID", 101);
    opt->SetAsInteger("EstiType", 3);
    opt->SetAsInteger("BQDBID", 201);
    if (shape.csxmTemplet) opt->SetAsInteger("CSXMGrossRateTempletID", 11);
    if (shape.grossTemplet) opt->SetAsInteger("GrossRateTempletID", 12);

    IPtr<IDQETable> templets = FirstDBTable(unit, "GrossRateTemplet");
    // Only template 10 has estimate type 3, the type set above, so items without a template of
    // their own get T10. Templates 11 and 12 have type 0 and are reached by ID alone. The code of
    // the single entry therefore tells which template was used.
    for (int32_t id : {10, 11, 12}) {
        IPtr<IDQERecord> t = AddRecord(templets, {{"ID", id}, {"Name", "T" + std::to_string(id)},
                                                  {"EstiType", id == 10 ? 3 : 0}});
        AddRecord(t->DetailTable("Items"), {{"Code", "T" + std::to_string(id)}, {"Rate", double(id)}});
    }
    return unit;
}

// Gives each test a registry with the import facilities and a standard unit project. Many tests
// replace the unit project by one of another shape, which works because the processor receives it
// only when it is constructed.
class ImportProcessorTest : public LiveObjectTest {
protected:
    // The collections are filled from the fixture files and then installed in the instance
    // manager, which is where the processor gets them. The entry of the norm database is kept so
    // that tests can count how often it is opened.
    void SetUp() override {
        LiveObjectTest::SetUp();
        registry = MakeObject<platform::TReferenceRegistry>();
        normDBs = MakeObject<platform::TReferenceNormDBs>();
        normEntry = normDBs->AddFile(ImportFixture("norm-db.json"));
        bqdbs = MakeObject<platform::TReferenceBQDBs>();
        bqdbs->AddFile(ImportFixture("bq-db.json"));
        platform::InstallImportFacilities(*registry->InstanceManager(), normDBs, bqdbs);
        unit = MakeUnit();
    }
    // The test's own references go first, then the installed facilities, then the registry, and
    // the base class is last.
    void TearDown() override {
        unit.Reset();
        normEntry.Reset();
        normDBs.Reset();
        bqdbs.Reset();
        registry->InstanceManager()->Clear();
        registry.Reset();
        LiveObjectTest::TearDown();
    }

    IPtr<IEXORegistry> Registry() const { return IPtr<IEXORegistry>(registry.get()); }
    // Finds the database by name, so it works in both database orders.
    IPtr<IDQETable> UnitTable(const std::string& name) { return TableOf(unit, "BusinessDB", name); }
    // The settings that decide whether trade summaries are parsed. With "DB" as the first database
    // this is the same table the processor reads its own settings from.
    IPtr<IDQEPropTable> ProjectOption() {
        return As<IDQEPropTable>(TableOf(unit, "DB", "Option"));
    }
    // A zero argument leaves the field null instead of storing 0. The title argument is the record
    // ID of a title, not its position.
    IPtr<IDQERecord> Measure(const std::string& code, int32_t style, int32_t templet = 0,
                             int32_t title = 0) {
        std::vector<std::pair<std::string, TDQEVariant>> values = {{"Code", code}};
        if (style) values.push_back({"EstiStyle", style});
        if (templet) values.push_back({"GrossRateTempletID", templet});
        if (title) values.push_back({"MeasureItemTitleID", title});
        return AddRecord(UnitTable("CSXM:MeasureItem"), values);
    }
    // Besides the codes in table order this checks that each record's tag is 0, so a sort may not
    // leave working values behind in the tags.
    std::vector<std::string> MeasureCodes() {
        std::vector<std::string> codes;
        IPtr<IDQETable> items = UnitTable("CSXM:MeasureItem");
        for (int32_t i = 0; i < items->RecordCount(); ++i) {
            codes.push_back(items->Records(i)->GetAsString("Code"));
            EXPECT_EQ(items->Records(i)->GetTag(), 0);
        }
        return codes;
    }
    static std::vector<std::string> DetailCodes(const IPtr<IDQERecord>& r) {
        std::vector<std::string> codes;
        IPtr<IDQETable> d = r->DetailTable("RateDetail");
        for (int32_t i = 0; i < d->RecordCount(); ++i) codes.push_back(d->Records(i)->GetAsString("Code"));
        return codes;
    }

    IPtr<platform::TReferenceRegistry> registry;
    IPtr<platform::TReferenceNormDBs> normDBs;
    // OpenCount tells how many handles are open now and TimesOpened how many openings there were
    // in total.
    IPtr<platform::TReferenceNormDBEntry> normEntry;
    IPtr<platform::TReferenceBQDBs> bqdbs;
    IPtr<IDQEModel> unit;
};

// Construction refuses either null argument with the same assertion, and the free function reaches
// it too because it builds a processor.
TEST_F(ImportProcessorTest, NeedsAModelAndARegistry) {
    using VORNSynchronizer::kLineOfNoModelOrRegistry;
    ExpectSynchronizerAssertion([&] { Processor p(nullptr, unit); }, kLineOfNoModelOrRegistry);
    ExpectSynchronizerAssertion([&] { Processor p(Registry(), nullptr); }, kLineOfNoModelOrRegistry);
    ExpectSynchronizerAssertion(
        [&] { VORNSynchronizer::ProcessImportedSubProject(nullptr, unit); }, kLineOfNoModelOrRegistry);
}

// The inner block limits the life of the processor: the database is open once while it exists and
// closed after it is gone. The settings are copied at construction, so EstiType stays 3 although
// the table is changed to 2 meanwhile.
TEST_F(ImportProcessorTest, ReadsItsSettingsOnceAndHoldsTheNormDatabaseOpen) {
    {
        Processor p(Registry(), unit);
        EXPECT_EQ(Access::NormDBID(p), 101);
        EXPECT_EQ(Access::EstiType(p), 3);
        ASSERT_TRUE(Access::NormDB(p));
        EXPECT_EQ(Access::NormDB(p)->GetID(), 101);
        EXPECT_EQ(normEntry->OpenCount(), 1);
        As<IDQEPropTable>(UnitTable("Option"))->SetAsInteger("EstiType", 2);
        // A step is run between the change and the check, to show that running one does not read
        // the settings again.
        p.SortMeasureItems();
        EXPECT_EQ(Access::EstiType(p), 3);
    }
    EXPECT_EQ(normEntry->OpenCount(), 0);

    As<IDQEPropTable>(UnitTable("Option"))->SetAsInteger("NormDBID", 555);
    // 258 is 256 + 2, so one byte keeps the 2.
    As<IDQEPropTable>(UnitTable("Option"))->SetAsInteger("EstiType", 258);  // kept as one byte
    Processor unknown(Registry(), unit);
    EXPECT_FALSE(Access::NormDB(unknown));
    EXPECT_EQ(Access::EstiType(unknown), 2);
    // The database ID 555 was not found, so the second processor opened nothing and the total
    // stays at the one opening from before.
    EXPECT_EQ(normEntry->TimesOpened(), 1);
}

// An empty instance manager supplies neither collection. The bill item then stays without a name,
// while the clearing step, which needs no database, still turns the rate 0.0 into null.
TEST_F(ImportProcessorTest, WithoutCollectionsNothingIsOpenedAndTheStepsStillRun) {
    registry->InstanceManager()->Clear();
    IPtr<IDQERecord> bill = AddRecord(UnitTable("FBFX:BQItem"), {{"Code", "010101001001"}, {"LimitingRate", 0.0}});
    Processor p(Registry(), unit);
    EXPECT_FALSE(Access::NormDB(p));
    p.SyncBQItemsFromDB();
    p.ClearNonPositiveLimitingRates();
    EXPECT_TRUE(bill->IsNull("Name"));
    EXPECT_TRUE(bill->IsNull("LimitingRate"));
}

// The settings are read in the constructor, so the missing table is reported there and no step has
// to run.
TEST_F(ImportProcessorTest, AnOptionTableIsRequiredInTheFirstDatabase) {
    unit = Model({Database("BusinessDB", {Table("Summary", {Field("Name")})})});
    EXPECT_THROW(Processor(Registry(), unit), Exception);
}

// The database ID for bill items is read each time the step runs, unlike the settings held from
// construction. The same processor therefore follows the change from 201 to 999 and leaves the
// second item incomplete.
TEST_F(ImportProcessorTest, BillItemsAreCompletedFromTheDatabaseTheProjectNames) {
    IPtr<IDQERecord> bill = AddRecord(UnitTable("FBFX:BQItem"), {{"Code", "010401001001"}});
    Processor p(Registry(), unit);
    p.SyncBQItemsFromDB();
    EXPECT_EQ(bill->GetAsString("Name"), text::Utf8ToGbk("砖基础"));

    IPtr<IDQERecord> other = AddRecord(UnitTable("FBFX:BQItem"), {{"Code", "010101002001"}});
    As<IDQEPropTable>(UnitTable("Option"))->SetAsInteger("BQDBID", 999);
    p.SyncBQItemsFromDB();  // the collection lacks that database
    EXPECT_TRUE(other->IsNull("Name"));
}

TEST_F(ImportProcessorTest, BillItemsOutsideTheFirstDatabaseAreNotCompleted) {
    unit = MakeUnit({.bqItemsInFirst = false});
    IPtr<IDQERecord> bill = AddRecord(TableOf(unit, "DB", "FBFX:BQItem"), {{"Code", "010401001001"}});
    Processor p(Registry(), unit);
    p.SyncBQItemsFromDB();
    EXPECT_TRUE(bill->IsNull("Name"));
    // The step ends before it asks for a database, because there are no bill items to complete.
    EXPECT_EQ(bqdbs->CallCount("FindByID"), 0);
}

// Bill items and trade summaries come from the first database; rate details,
// limiting rates and measure items from "BusinessDB", wherever that stands.
TEST_F(ImportProcessorTest, EachStepReadsItsOwnDatabaseWhenTheFirstIsNotBusinessDB) {
    unit = MakeUnit({.businessDBFirst = false});
    IPtr<IDQERecord> bill = AddRecord(TableOf(unit, "DB", "FBFX:BQItem"), {{"Code", "010401001001"}});
    // A norm item has no template field and takes the template of estimate type 3, which is T10.
    IPtr<IDQERecord> norm = AddRecord(UnitTable("FBFX:NormItem"), {{"Code", "A4-1"}});
    // Style 2 leads to the measure template option, so this item gets T11. It is added before the
    // shorter code "2" so that the sort has something to move.
    IPtr<IDQERecord> measure = Measure("10", 2);
    Measure("2", 0);
    {
        Processor p(Registry(), unit);
        p.SyncBQItemsFromDB();
        p.ExpandRateDetails(true);
        p.SortMeasureItems();
    }
    EXPECT_EQ(bill->GetAsString("Name"), text::Utf8ToGbk("砖基础"));
    EXPECT_EQ(DetailCodes(norm), std::vector<std::string>{"T10"});
    EXPECT_EQ(DetailCodes(measure), std::vector<std::string>{"T11"});
    EXPECT_EQ(MeasureCodes(), (std::vector<std::string>{"2", "10"}));

    // There is one Option table in this shape, so this sets the processor's estimate type and the
    // project's at once.
    ProjectOption()->SetAsInteger("EstiType", 2);
    IPtr<IDQERecord> trade = AddRecord(TableOf(unit, "DB", "TradeSummary"), {});
    IPtr<IDQERecord> detail = AddRecord(trade->DetailTable("SummaryDetail"), {{"RateDetailString", "C=3"}});
    Processor(Registry(), unit).ParseSummaryDetails();
    EXPECT_EQ(detail->DetailTable("RateDetail")->RecordCount(), 1);

    // Now the bill items stand in the second database, "BusinessDB". Expansion and clearing must
    // find them there, although completion would not.
    unit = MakeUnit({.bqItemsInFirst = false, .businessDBFirst = false});
    IPtr<IDQERecord> limited = AddRecord(UnitTable("FBFX:BQItem"), {{"Code", "010401001001"}, {"LimitingRate", 0.0}});
    {
        Processor p(Registry(), unit);
        p.ExpandRateDetails(true);
        p.ClearNonPositiveLimitingRates();
    }
    EXPECT_EQ(DetailCodes(limited), std::vector<std::string>{"T10"});
    EXPECT_TRUE(limited->IsNull("LimitingRate"));
}

// Styles 1 and 3 remove the item's template, and style 2 replaces it by the measure option or else
// the gross option. The other styles keep what the item had: 4 stays at 10, and 0 stays null. The
// rate details then follow the template that results.
TEST_F(ImportProcessorTest, MeasureItemTemplatesFollowTheEstimateStyle) {
    struct Case {
        const char* what;
        UnitShape shape;
        int32_t style;
        int32_t own;              // own template before, 0 for null
        int32_t expected;         // template after, 0 for null
        std::vector<std::string> rateDetails;
    };
    const std::vector<Case> cases = {
        {"style 1", {}, 1, 12, 0, {}},
        {"style 3", {}, 3, 12, 0, {}},
        {"style 2, both options", {}, 2, 0, 11, {"T11"}},
        {"style 2, gross only", {.csxmTemplet = false}, 2, 10, 12, {"T12"}},
        {"style 2, neither", {.csxmTemplet = false, .grossTemplet = false}, 2, 10, 0, {}},
        {"style 4", {}, 4, 10, 10, {"T10"}},
        {"style 0", {}, 0, 0, 0, {}},
    };
    // Each case gets a new unit project, because the shape decides which options exist and earlier
    // rows must not take part.
    for (const Case& c : cases) {
        unit = MakeUnit(c.shape);
        IPtr<IDQERecord> item = Measure("011701001001", c.style, c.own);
        // The old row shows that an expansion replaces the details: with template 11 the result is
        // T11 alone, not OLD and T11.
        AddRecord(item->DetailTable("RateDetail"), {{"Code", "OLD"}});
        // Where no details are expected the old row is removed first, so these cases check that
        // none are added.
        if (c.rateDetails.empty()) item->DetailTable("RateDetail")->Clear();
        Processor(Registry(), unit).ExpandRateDetails(true);
        if (c.expected)
            EXPECT_EQ(item->GetAsInteger("GrossRateTempletID"), c.expected) << c.what;
        else
            EXPECT_TRUE(item->IsNull("GrossRateTempletID")) << c.what;
        EXPECT_EQ(DetailCodes(item), c.rateDetails) << c.what;
    }
}

// The measure item names template 11, but with resolving asked for and no style to resolve by, it
// is passed over and its template stays. The other three item tables do not depend on the style
// and get T10.
TEST_F(ImportProcessorTest, WithoutEstiStyleMeasureItemsGetNothingOtherItemsStillDo) {
    unit = MakeUnit({.estiStyle = false});
    IPtr<IDQERecord> item = Measure("011701001001", 0, 11);
    IPtr<IDQERecord> norm = AddRecord(UnitTable("FBFX:NormItem"), {{"Code", "A4-1"}});
    IPtr<IDQERecord> csxmNorm = AddRecord(UnitTable("CSXM:NormItem"), {{"Code", "A17-1"}});
    IPtr<IDQERecord> bill = AddRecord(UnitTable("FBFX:BQItem"), {{"Code", "010401001001"}});
    Processor(Registry(), unit).ExpandRateDetails(true);
    EXPECT_TRUE(DetailCodes(item).empty());
    EXPECT_EQ(item->GetAsInteger("GrossRateTempletID"), 11);
    // Items without a template field take the project's template of estimate type 3.
    EXPECT_EQ(DetailCodes(norm), std::vector<std::string>{"T10"});
    EXPECT_EQ(DetailCodes(csxmNorm), std::vector<std::string>{"T10"});
    EXPECT_EQ(DetailCodes(bill), std::vector<std::string>{"T10"});

    // Without resolving, the measure items' own templates are used as they are.
    Processor(Registry(), unit).ExpandRateDetails(false);
    EXPECT_EQ(DetailCodes(item), std::vector<std::string>{"T11"});
}

// Summary rows are parsed for either type: "A=1;B=2" gives two records. The nested trade rows wait
// until the project's EstiType is 2, and the first run with type 3 leaves them empty.
TEST_F(ImportProcessorTest, TradeSummariesAreParsedForEstimateType2Only) {
    IPtr<IDQERecord> summary = AddRecord(UnitTable("Summary"), {{"RateDetailString", "A=1;B=2"}});
    IPtr<IDQERecord> trade = AddRecord(UnitTable("TradeSummary"), {{"Name", "civil"}});
    IPtr<IDQERecord> detail = AddRecord(trade->DetailTable("SummaryDetail"), {{"RateDetailString", "C=3"}});
    ProjectOption()->SetAsInteger("EstiType", 3);
    Processor(Registry(), unit).ParseSummaryDetails();
    EXPECT_EQ(summary->DetailTable("RateDetail")->RecordCount(), 2);
    EXPECT_EQ(detail->DetailTable("RateDetail")->RecordCount(), 0);

    ProjectOption()->SetAsInteger("EstiType", 2);
    Processor(Registry(), unit).ParseSummaryDetails();
    EXPECT_EQ(detail->DetailTable("RateDetail")->RecordCount(), 1);
}

// This unit project has no "DB" database at all. The step must treat that as a type other than 2
// and skip the trade summaries without an error, while Summary is still parsed.
TEST_F(ImportProcessorTest, WithoutProjectSettingsTradeSummariesAreLeftAlone) {
    unit = Model({Database("BusinessDB",
                           {Table("Option", {Field("NormDBID", dtInteger), Field("EstiType", dtInteger)}, true),
                            Table("Summary", {Field("RateDetailString"), RateDetails()}),
                            Table("TradeSummary", {DetailField("SummaryDetail", {Field("RateDetailString"),
                                                                                 RateDetails()})})})});
    As<IDQEPropTable>(UnitTable("Option"))->SetAsInteger("EstiType", 2);  // the "DB" settings decide, and there are none
    IPtr<IDQERecord> summary = AddRecord(UnitTable("Summary"), {{"RateDetailString", "A=1"}});
    IPtr<IDQETable> details = AddRecord(UnitTable("TradeSummary"), {})->DetailTable("SummaryDetail");
    IPtr<IDQERecord> detail = AddRecord(details, {{"RateDetailString", "B=2"}});
    EXPECT_NO_THROW(Processor(Registry(), unit).ParseSummaryDetails());
    EXPECT_EQ(summary->DetailTable("RateDetail")->RecordCount(), 1);
    EXPECT_EQ(detail->DetailTable("RateDetail")->RecordCount(), 0);
}

// The limit is 0 itself: 0.0 and -1.0 are cleared, while 1e-9 is kept. A rate that is already null
// stays null.
TEST_F(ImportProcessorTest, LimitingRatesNotAbovePositiveBecomeNull) {
    const std::vector<std::pair<TDQEVariant, bool>> cases = {
        {0.0, true}, {-1.0, true}, {0.5, false}, {TDQEVariant(), true}, {1e-9, false}};
    std::vector<IPtr<IDQERecord>> rows;
    for (const auto& [rate, _] : cases)
        rows.push_back(AddRecord(UnitTable("FBFX:BQItem"), {{"Code", "x"}, {"LimitingRate", rate}}));
    // One run handles all five rows, so a cleared row must not stop or shift the handling of those
    // after it.
    Processor(Registry(), unit).ClearNonPositiveLimitingRates();
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(rows[i]->IsNull("LimitingRate"), cases[i].second) << i;
    EXPECT_DOUBLE_EQ(rows[2]->GetAsFloat("LimitingRate"), 0.5);
}

// ---------------------------------------------------------------------------
// Order of the measure items

class MeasureItemOrderTest : public ImportProcessorTest {
protected:
    // Titles with Index 0, 1, 2.
    void AddTitles() {
        for (int32_t id : {1, 2, 3}) AddRecord(UnitTable("CSXM:MeasureItemTitle"), {{"ID", id}});
    }
    // Builds a processor for each sort, so changes to the unit project between two sorts are taken
    // in.
    void Sort() { Processor(Registry(), unit).SortMeasureItems(); }
};

// Length decides before the text does. By text alone "10" would come before "2"; with length
// first, the one-character codes 1 and 2 precede it.
TEST_F(MeasureItemOrderTest, WorkedExamplesWithShortCodes) {
    Measure("10", 0);
    Measure("2", 0);
    Measure("1", 0);
    Sort();
    EXPECT_EQ(MeasureCodes(), (std::vector<std::string>{"1", "2", "10"}));

    UnitTable("CSXM:MeasureItem")->Clear();
    AddTitles();
    Measure("2", 0, 0, /*title Index*/ 2);  // A
    // Without a title this item is ranked with the first title, which puts it ahead of the two
    // items of title 2.
    Measure("1", 0);                        // B
    Measure("10", 0, 0, 2);                 // C
    Sort();
    EXPECT_EQ(MeasureCodes(), (std::vector<std::string>{"1", "2", "10"}));  // B, A, C
}

// Title 1 and the untitled item form the first group, giving 1, 4, 5. Title 2 follows with 2
// before 12 because of the length, and title 3 closes with 3.
TEST_F(MeasureItemOrderTest, TitlesInIndexOrderUntitledWithTheFirstTitle) {
    AddTitles();
    Measure("3", 0, 0, 3);
    Measure("5", 0, 0, 1);
    Measure("4", 0);
    Measure("12", 0, 0, 2);
    Measure("2", 0, 0, 2);
    Measure("1", 0, 0, 1);
    Sort();
    EXPECT_EQ(MeasureCodes(), (std::vector<std::string>{"1", "4", "5", "2", "12", "3"}));
}

// The title must outweigh any difference in code length. In the second group the lengths are 0, 2,
// 9 and 12, and all of these stay behind the twelve-digit codes of the first title and ahead of
// those of the third.
TEST_F(MeasureItemOrderTest, TwelveDigitCodesStayWithTheirTitle) {
    AddTitles();
    // Title 0 holds long codes; title 1 a short one: with a factor of 10 the
    // short code would sort in among title 0's items.
    Measure("011707001001", 0, 0, 1);
    Measure("01", 0, 0, 2);
    Measure("011701001001", 0, 0, 1);
    Measure("011707002", 0, 0, 2);
    Measure("011705001001", 0, 0, 3);
    Measure("011701002001", 0, 0, 2);
    // A code-less item of title 1 must not reach back to the longest code of title 0.
    Measure("", 0, 0, 2);
    Sort();
    EXPECT_EQ(MeasureCodes(),
              (std::vector<std::string>{"011701001001", "011707001001",                // title 0
                                        "", "01", "011707002", "011701002001",         // title 1
                                        "011705001001"}));                             // title 2
}

// Four bytes against five puts the Chinese code first. Counted in UTF-8 it would have six and come
// last.
TEST_F(MeasureItemOrderTest, CodeLengthsAreCountedInGBKBytes) {
    Measure("12345", 0);
    Measure("\xD6\xD0\xCE\xC4", 0);  // 中文: 4 bytes in GBK, 6 in UTF-8
    Sort();
    EXPECT_EQ(MeasureCodes(), (std::vector<std::string>{"\xD6\xD0\xCE\xC4", "12345"}));
}

// Without the title field all items form one group, ordered by the lengths 1, 6 and 12. Without
// the measure table there is nothing to sort and the step returns quietly.
TEST_F(MeasureItemOrderTest, WithoutTitlesOrWithoutTheTableItStillWorks) {
    unit = MakeUnit({.titleField = false});
    Measure("011701001001", 0);
    Measure("3", 0);
    Measure("011701", 0);
    Sort();
    EXPECT_EQ(MeasureCodes(), (std::vector<std::string>{"3", "011701", "011701001001"}));

    unit = MakeUnit({.measureItems = false});
    EXPECT_NO_THROW(Sort());
}

// ---------------------------------------------------------------------------
// The whole run

TEST_F(ImportProcessorTest, TheFiveStepsRunInOrder) {
    // Two titles are enough to make the sort swap the measure items, which are added below in the
    // opposite order.
    for (int32_t id : {1, 2}) AddRecord(UnitTable("CSXM:MeasureItemTitle"), {{"ID", id}});
    // The bill items take LimitingRate 0 from the database; the clearing of
    // rates not above 0 then empties it.
    IPtr<IDQERecord> bill = AddRecord(UnitTable("FBFX:BQItem"), {{"Code", "010101001001"}});
    // Style 2 gives this item template 11. It is added first but sorts second, which shows that
    // nested rate details stay with their record.
    IPtr<IDQERecord> b = Measure("011701002001", 2, 0, 2);
    // Style 1 takes away template 10, so this item ends up without rate details even though it had
    // a template to begin with.
    IPtr<IDQERecord> a = Measure("011701001001", 1, 10, 1);
    AddRecord(UnitTable("Summary"), {{"RateDetailString", "A=1"}});
    VORNSynchronizer::ProcessImportedSubProject(Registry(), unit);

    EXPECT_EQ(bill->GetAsString("Unit"), "m2");
    EXPECT_TRUE(bill->IsNull("LimitingRate"));
    // The bill item has no template field and gets the template of estimate type 3, so completion
    // and expansion both worked on the same record.
    EXPECT_EQ(DetailCodes(bill), std::vector<std::string>{"T10"});
    EXPECT_EQ(MeasureCodes(), (std::vector<std::string>{"011701001001", "011701002001"}));
    EXPECT_EQ(DetailCodes(b), std::vector<std::string>{"T11"});  // moved with its record
    EXPECT_TRUE(DetailCodes(a).empty());
    EXPECT_EQ(UnitTable("Summary")->Records(0)->DetailTable("RateDetail")->RecordCount(), 1);
    EXPECT_EQ(normEntry->OpenCount(), 0);
}

// The unreadable summary text raises the error at the parsing step. That step comes after the
// completion of the bill items and before the clearing and the sorting, so the first has taken
// effect and the other two have not. Nothing is rolled back.
TEST_F(ImportProcessorTest, AFailingStepEndsTheRunAndFreesTheProcessor) {
    IPtr<IDQERecord> bill = AddRecord(UnitTable("FBFX:BQItem"), {{"Code", "010101001001"}});
    Measure("2", 0);
    Measure("1", 0);
    AddRecord(UnitTable("Summary"), {{"RateDetailString", "not rate details"}});
    EXPECT_THROW(VORNSynchronizer::ProcessImportedSubProject(Registry(), unit), EConvertError);
    EXPECT_EQ(bill->GetAsString("Unit"), "m2");               // the bill items were synchronised
    EXPECT_FALSE(bill->IsNull("LimitingRate"));               // the rates were not cleared
    EXPECT_EQ(MeasureCodes(), (std::vector<std::string>{"2", "1"}));  // nor the measure items sorted
    // The processor is destroyed as the exception leaves the function, and this closes the norm
    // database just as a normal end would.
    EXPECT_EQ(normEntry->OpenCount(), 0);
}

}  // namespace
}  // namespace vorn::testing
