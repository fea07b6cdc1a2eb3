// The reference platform's import facilities: the norm-database and
// bill-item database collections, bill-item completion, gross-rate templates
// and rate-detail text.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "TestSupport.h"
#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4ImportFacilities.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "platform/engine/DQERecordImpl.h"
#include "platform/engine/DQETableImpl.h"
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
    // The entry is kept so that the test can read its open counters, which the host's interface
    // pointers below are not used for.
    IPtr<platform::TReferenceNormDBEntry> added = normDBs->AddFile(ImportFixture("norm-db.json"));
    // Only the norm databases are installed. The null in the last place is why GetBQDBs finds
    // nothing further down.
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
        // The open database lives only in this block. Its pointer going out of scope is what takes
        // OpenCount from 1 back to 0, while TimesOpened stays at 1.
        IPtr<INormDB> opened = entry->Open(-1, -1);
        EXPECT_EQ(opened->GetID(), 101);
        EXPECT_EQ(FirstDBTable(opened->GetModel(), "NormItem")->RecordCount(), 5);
        EXPECT_EQ(added->OpenCount(), 1);
    }
    EXPECT_EQ(added->OpenCount(), 0);
    EXPECT_EQ(added->TimesOpened(), 1);
    // The refused call does not count as an opening, but it is still logged: the expected list
    // below holds Open(101) twice, once for the successful call and once for this one.
    EXPECT_THROW(entry->Open(2018, -1), EDQEError);
    EXPECT_EQ(added->TimesOpened(), 1);

    std::vector<std::string> calls;
    // A position of 0 from rfind means that the subject starts with the prefix. Only the first
    // argument is kept, so the two Open calls look alike although their parameters differ.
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
    // This model has the item table but nothing that gives the database an ID, so it cannot be
    // added.
    IPtr<IDQEModel> anonymous = Model({Database("NormDB", {Table("NormItem", {Field("Code")})})});
    EXPECT_THROW(normDBs->Add(anonymous, "x.json"), Exception);
    normDBs->AddFile(ImportFixture("norm-db.json"));
    // The same file brings ID 101 a second time. The first entry stays and the count remains 1.
    EXPECT_THROW(normDBs->AddFile(ImportFixture("norm-db.json")), Exception);
    EXPECT_EQ(normDBs->Count(), 1);
    // Positions start at 0, so with one entry 1 is already out of range.
    EXPECT_THROW(normDBs->Items(1), Exception);

    auto bqdbs = MakeObject<platform::TReferenceBQDBs>();
    // The reverse of the case above: the info table is there but the item table is missing.
    IPtr<IDQEModel> noItems = Model({Database("BQDB", {Table("BQDBInfo", {Field("Name")}, true)})});
    EXPECT_THROW(bqdbs->Add(noItems, "y.json"), Exception);
    EXPECT_THROW(bqdbs->AddFile(ImportFixture("missing.json")), EDQEFileError);
    // Neither the refused model nor the file that could not be read leaves an entry behind.
    EXPECT_EQ(bqdbs->Count(), 0);
}

TEST_F(ImportCollectionsTest, BillItemsFoundByCodeOrByItsListedPart) {
    auto bqdbs = MakeObject<platform::TReferenceBQDBs>();
    IPtr<IDQEModel> content = rqp4::LoadDQEModel(ImportFixture("bq-db.json"));
    // An item of a full twelve-digit code beside its listed code.
    AddRecord(FirstDBTable(content, "BQItem"), {{"Code", "010401001900"}, {"Name", "special"}});
    bqdbs->Add(content, "bq");
    IPtr<IBQDB> bqdb = bqdbs->FindByID(201)->GetBQDB();
    // A nine-digit code is matched as it stands.
    EXPECT_EQ(bqdb->FindItem("010101001")->GetAsString("Unit"), "m2");
    // No item has this twelve-digit code, so its first nine digits, 010101001, decide and lead to
    // item 1.
    EXPECT_EQ(bqdb->FindItem("010101001001")->ID(), 1);
    // The full code is tried before its listed part: 010401001900 finds the special item added
    // above, while 010401001901 has no item of its own and falls back to 010401001, which is item
    // 3.
    EXPECT_EQ(bqdb->FindItem("010401001900")->GetAsString("Name"), "special");
    EXPECT_EQ(bqdb->FindItem("010401001901")->ID(), 3);
    // Seven digits are too few: a code that is only the beginning of a listed one does not match.
    EXPECT_FALSE(bqdb->FindItem("0104010"));
    // Twelve digits whose first nine are not listed find nothing either, and the result is a null
    // pointer, not an exception.
    EXPECT_FALSE(bqdb->FindItem("019999999001"));
    EXPECT_FALSE(bqdb->FindItem(""));
    EXPECT_FALSE(bqdbs->FindByID(202));
}

// ---------------------------------------------------------------------------
// Bill-item completion

class BQSyncTest : public LiveObjectTest {
protected:
    // The fixture's members are destroyed only after TearDown has run, so they must be released
    // here for the base class to run its own teardown without these objects alive.
    void TearDown() override {
        bqdbs.Reset();
        unit.Reset();
        LiveObjectTest::TearDown();
    }
    // Each call builds a new collection and replaces the one held in the member. The collection is
    // kept there so that it stays alive while a test works with the database taken from it.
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
    // Code 010101001001 leads to the listed item 010101001. Name is already filled here, while
    // Unit, WorkContent and LimitingRate have no value yet.
    IPtr<IDQERecord> a = AddRecord(items, {{"ID", 7}, {"Code", "010101001001"}, {"Name", "own name"}});
    IPtr<IDQERecord> b = AddRecord(items, {{"ID", 9}, {"Code", "010502001002"}, {"Unit", ""}});
    // No listed item has the code 999999999, so this row shows that an unmatched item is left
    // alone without an error.
    IPtr<IDQERecord> c = AddRecord(items, {{"Code", "999999999001"}});
    rqp4::TRQP4BQSycnFromDB::Execute(BQDB(), unit);

    EXPECT_EQ(a->GetAsString("Name"), "own name");
    EXPECT_EQ(a->GetAsString("Unit"), "m2");
    EXPECT_EQ(a->GetAsString("WorkContent"), Gbk("1.土方挖填 2.场地找平 3.运输"));
    // The item was found by its first nine digits, and the shorter listed code must not replace
    // the row's own twelve-digit one.
    EXPECT_EQ(a->GetAsString("Code"), "010101001001");
    EXPECT_TRUE(a->IsNull("PID"));  // an ID of the database names nothing here
    // The matched item has ID 1 in the database; the row keeps 7, so the key is not part of the
    // completion.
    EXPECT_EQ(a->ID(), 7);
    EXPECT_EQ(b->GetAsString("Name"), Gbk("矩形柱"));
    EXPECT_EQ(b->GetAsString("Unit"), "m3");
    EXPECT_DOUBLE_EQ(b->GetAsFloat("LimitingRate"), 0.08);
    EXPECT_FALSE(a->IsNull("LimitingRate"));  // 0 taken from the database
    EXPECT_TRUE(c->IsNull("Name"));
}

TEST_F(BQSyncTest, OnlyTheFirstDatabasesBillItemsAreCompleted) {
    // The first database holds only "Option". The bill items sit in the second, so the code below
    // would match but is not reached.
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
    // Builds the project that the rate tests share: three templates, of which template 5 carries
    // items for several estimate types, and empty tables that differ in whether a row can name its
    // own template.
    void SetUp() override {
        LiveObjectTest::SetUp();
        // Each call makes a separate schema for the nested table, so the tables that use it do not
        // share one definition object.
        auto details = [] {
            dqe::FieldSchema d = Field("RateDetail", dtDetail);
            d.detail = std::make_shared<dqe::TableSchema>(
                Table("RateDetail", {Field("Code"), Field("Name"), Field("Rate", dtFloat)}));
            return d;
        };
        dqe::FieldSchema items = Field("Items", dtDetail);
        items.detail = std::make_shared<dqe::TableSchema>(Table(
            "Items", {Field("Code"), Field("Name"), Field("Rate", dtFloat), Field("EstiType", dtInteger)}));
        // This nested table has a text field and a RateDetail of its own, the same shape as
        // "Summary", which puts rate rows two levels deep.
        dqe::FieldSchema summaryDetail = Field("SummaryDetail", dtDetail);
        summaryDetail.detail = std::make_shared<dqe::TableSchema>(
            Table("SummaryDetail", {Field("Name"), Field("RateDetailString"), details()}));
        // "CSXM:MeasureItem" has the field GrossRateTempletID and "FBFX:NormItem" does not. The
        // template lookup treats the two differently, so both tables are needed.
        unit = Model({Database(
            "BusinessDB",
            {Table("GrossRateTemplet", {Field("Name"), Field("EstiType", dtInteger), items}),
             Table("CSXM:MeasureItem", {Field("Code"), Field("GrossRateTempletID", dtInteger), details()}),
             Table("FBFX:NormItem", {Field("Code"), details()}),
             Table("Summary", {Field("Name"), Field("RateDetailString"), details(), summaryDetail})})});
        IPtr<IDQETable> templets = UnitTable("GrossRateTemplet");
        AddRecord(templets, {{"ID", 5}, {"Name", "measures"}, {"EstiType", 3}});
        // Templates 6 and 8 are both of type 2, so a lookup by type has to choose between them.
        AddRecord(templets, {{"ID", 6}, {"Name", "bill style"}, {"EstiType", 2}});
        AddRecord(templets, {{"ID", 8}, {"Name", "bill style, second"}, {"EstiType", 2}});
        IPtr<IDQETable> five = templets->FindRecordByID(5)->DetailTable("Items");
        // This item has no EstiType and so applies to each type asked for. Of the next two, LR
        // counts only for type 2 and GF only for type 3.
        AddRecord(five, {{"Code", "GLF"}, {"Name", "management"}, {"Rate", 8.5}});
        AddRecord(five, {{"Code", "LR"}, {"Name", "profit"}, {"Rate", 5.0}, {"EstiType", 2}});
        AddRecord(five, {{"Code", "GF"}, {"Name", "fees"}, {"Rate", 1.2}, {"EstiType", 3}});
        AddRecord(templets->FindRecordByID(6)->DetailTable("Items"), {{"Code", "X"}, {"Rate", 1.0}});
    }
    // The model has to be released before the base teardown, since members outlive this method.
    void TearDown() override {
        unit.Reset();
        LiveObjectTest::TearDown();
    }
    IPtr<IDQETable> UnitTable(const std::string& name) { return FirstDBTable(unit, name); }
    // Returns the codes in row order, so a comparison with a list checks count, content and order
    // together.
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
    // The record's own choice wins even though template 5 is of type 3 and type 2 was asked for.
    EXPECT_EQ(rqp4::GetGrossRateTempletID(own, 2), 5);
    EXPECT_EQ(rqp4::GetGrossRateTempletID(none, 2), 0);  // own field null: no template
    // This table has no template field, so the type decides: 6 and 8 both fit, and 6 comes first.
    EXPECT_EQ(rqp4::GetGrossRateTempletID(norm, 2), 6);  // the first of type 2
    EXPECT_EQ(rqp4::GetGrossRateTempletID(norm, 3), 5);
    // No template is of type 1, so the answer is 0, the same value that means no template for a
    // null record.
    EXPECT_EQ(rqp4::GetGrossRateTempletID(norm, 1), 0);
    EXPECT_EQ(rqp4::GetGrossRateTempletID(nullptr, 2), 0);
}

TEST_F(RateDetailTest, TemplateItemsForTheEstimateTypeReplaceTheViewsRows) {
    IPtr<IDQERecord> item = AddRecord(UnitTable("CSXM:MeasureItem"), {{"GrossRateTempletID", 5}});
    IPtr<IDQETable> details = item->DetailTable("RateDetail");
    // An old row is put in so that the test can tell replacing from appending.
    AddRecord(details, {{"Code", "OLD"}});
    IPtr<IDQERecord> other = AddRecord(UnitTable("FBFX:NormItem"), {{"Code", "A4-1"}});
    // The views belong to records of two different tables; one call has to fill both with the same
    // rows.
    TDQEViewDynArray views = {As<IDQEView>(details), As<IDQEView>(other->DetailTable("RateDetail"))};

    rqp4::TRQP4RateDetailSynchronizer::RateTemplateToNestedViews(5, unit, views, 2);
    // Type 2 takes GLF, which has no type, and LR. GF is of type 3 and is left out, and the old
    // row is gone.
    EXPECT_EQ(Codes(details), (std::vector<std::string>{"GLF", "LR"}));
    EXPECT_DOUBLE_EQ(details->Records(0)->GetAsFloat("Rate"), 8.5);
    EXPECT_EQ(details->Records(1)->GetAsString("Name"), "profit");
    EXPECT_EQ(Codes(other->DetailTable("RateDetail")), (std::vector<std::string>{"GLF", "LR"}));

    rqp4::TRQP4RateDetailSynchronizer::RateTemplateToNestedViews(5, unit, views, 3);
    // The second call removes LR again, so the rows depend only on the last template and type and
    // do not pile up.
    EXPECT_EQ(Codes(details), (std::vector<std::string>{"GLF", "GF"}));
    // No template, or one the project lacks: the rows stay.
    rqp4::TRQP4RateDetailSynchronizer::RateTemplateToNestedViews(0, unit, views, 3);
    rqp4::TRQP4RateDetailSynchronizer::RateTemplateToNestedViews(77, unit, views, 3);
    EXPECT_EQ(Codes(details), (std::vector<std::string>{"GLF", "GF"}));
}

// The engine's copy of template rows gives what the field-by-field way gives:
// a new record, AssignFieldValue from each same-named field the row can take
// (not its key, calculated or nested fields), AppendRecord. Every kind meets
// another: the same, a conversion, formulas from formulas, text and numbers,
// numbers from formulas and calculated fields.
class ValueCopiesTest : public LiveObjectTest {
protected:
    // An expression field whose formula may name codes of "Costs"; in these models RGF stands for
    // 100.
    static dqe::FieldSchema Formula(const char* name) {
        dqe::FieldSchema f = Field(name, dtExpression);
        f.variables.table = "Costs";
        return f;
    }
    // A field computed from a formula over its own row. The kind can be overridden, but by default
    // both copy ways must leave such a field out as a target.
    static dqe::FieldSchema Calculated(const char* name, const char* formula, int32_t kind = dtCalculated) {
        dqe::FieldSchema f = Field(name, kind);
        f.formula = formula;
        return f;
    }
    // A nested table present under the same name on both sides, so that leaving it out is a
    // decision of the copy and not the result of a missing field.
    static dqe::FieldSchema Detail() {
        dqe::FieldSchema d = Field("D", dtDetail);
        d.detail = std::make_shared<dqe::TableSchema>(Table("D", {Field("Name")}));
        return d;
    }
    static IPtr<IDQEModel> MakeModel() {
        return Model({Database(
            "DB", {Table("Costs", {Field("Code"), Field("Amount", dtFloat)}),
                   Table("From", {Field("T"), Field("I", dtInteger), Field("F", dtFloat), Field("B", dtBoolean),
                                  RefField("R", "From"), Formula("X"), Field("XT"), Field("FX", dtFloat),
                                  Formula("XF"), Calculated("C", "I*F"), Detail(), Field("Bad")}),
                   Table("To", {Field("t"), Field("I", dtFloat), Field("F"), Field("B", dtInteger),
                                RefField("R", "To"), Formula("X"), Formula("XT"), Formula("FX"),
                                Field("XF", dtFloat), Field("C", dtFloat), Detail(), Field("Only"),
                                Calculated("Twice", "I*2"), Field("Bad", dtInteger)}),
                   Table("Other", {Field("I"), Field("T", dtInteger)})})});
    }
    // Both models start out identical, so any difference after copying comes from the way of
    // copying.
    void SetUp() override {
        LiveObjectTest::SetUp();
        for (IPtr<IDQEModel>* m : {&fast, &slow}) {
            *m = MakeModel();
            AddRecord(FirstDBTable(*m, "Costs"), {{"Code", "RGF"}, {"Amount", 100.0}});
        }
    }
    void TearDown() override {
        fast.Reset();
        slow.Reset();
        LiveObjectTest::TearDown();
    }
    // The same rows in both models' "From".
    void AddSources(const std::vector<std::vector<std::pair<std::string, TDQEVariant>>>& rows,
                    const std::vector<std::string>& formulas = {}) {
        // Rows go into both models in the same order. The formulas are matched to rows by position
        // and set on X; if there are fewer formulas than rows, the remaining rows get none.
        for (IPtr<IDQEModel>* m : {&fast, &slow})
            for (std::size_t i = 0; i < rows.size(); ++i) {
                IPtr<IDQERecord> r = AddRecord(FirstDBTable(*m, "From"), rows[i]);
                if (i < formulas.size()) r->SetExpression("X", formulas[i]);
            }
    }
    // Takes the records into a list of their own, so walking through them does not depend on the
    // table any more.
    static std::vector<IPtr<IDQERecord>> Records(const IPtr<IDQETable>& t) {
        std::vector<IPtr<IDQERecord>> out;
        for (int32_t i = 0; i < t->RecordCount(); ++i) out.push_back(t->Records(i));
        return out;
    }
    // Both ways; what each raised ("" for nothing).
    std::pair<std::string, std::string> CopyBothWays() {
        std::string fastError, slowError;
        try {
            // AppendValueCopies is called on the engine's table class, so the interface pointer
            // has to be cast first.
            auto* to = dynamic_cast<dqe::TTableImpl*>(FirstDBTable(fast, "To").get());
            to->AppendValueCopies(Records(FirstDBTable(fast, "From")));
        } catch (const Exception& e) {
            fastError = e.Message();
        }
        try {
            // The slow way is the yardstick: it uses only the interface and AssignFieldValue, one
            // field at a time.
            IPtr<IDQETable> to = FirstDBTable(slow, "To");
            IPtr<IDQEFieldDefs> defs = to->TableDef()->FieldDefs();
            for (const IPtr<IDQERecord>& source : Records(FirstDBTable(slow, "From"))) {
                IPtr<IDQERecord> row = to->NewRecord();
                for (int32_t i = 0; i < defs->Count(); ++i) {
                    const int32_t kind = defs->Items(i)->DataType();
                    const std::string name = defs->Items(i)->Name();
                    // The ID is left out so that AppendRecord gives a fresh one; calculated and
                    // nested fields are left out because they are not taken as plain values.
                    if (kind == dtCalculated || kind == dtDetail || text::SameText(name, "ID")) continue;
                    // The lookup goes by the target's name and yields null when the source has no
                    // such field, as with "Only"; that field is then left as NewRecord made it.
                    if (IPtr<IDQEField> from = source->FindField(name))
                        rqp4::AssignFieldValue(from, row->Fields(i), false, true);
                }
                // The row joins the table only after all its fields were assigned. When a value
                // raises, the rows before it remain and the half-filled row does not.
                to->AppendRecord(row);
            }
        } catch (const Exception& e) {
            slowError = e.Message();
        }
        return {fastError, slowError};
    }
    void ExpectSameRows() {
        IPtr<IDQETable> a = FirstDBTable(fast, "To"), b = FirstDBTable(slow, "To");
        // A failed ASSERT leaves only this helper, which is enough to keep the loops below from
        // reading rows that one table lacks.
        ASSERT_EQ(a->RecordCount(), b->RecordCount());
        IPtr<IDQEFieldDefs> defs = a->TableDef()->FieldDefs();
        for (int32_t r = 0; r < a->RecordCount(); ++r)
            for (int32_t i = 0; i < defs->Count(); ++i) {
                const std::string name = defs->Items(i)->Name();
                SCOPED_TRACE("row " + std::to_string(r) + ", field " + name);
                // Null is compared apart from the value, so that a null and a value that reads
                // alike are not taken for the same.
                EXPECT_EQ(a->Records(r)->IsNull(name), b->Records(r)->IsNull(name));
                EXPECT_EQ(a->Records(r)->GetValue(name), b->Records(r)->GetValue(name));
                // Equal results do not prove equal formulas: 200 and RGF*2 read the same here, so
                // the formula text is compared as well.
                if (defs->Items(i)->DataType() == dtExpression) {
                    EXPECT_EQ(a->Records(r)->GetExpression(name), b->Records(r)->GetExpression(name));
                }
            }
    }
    IPtr<IDQEModel> fast, slow;
};

TEST_F(ValueCopiesTest, TemplateRowsAreWhatAssigningEachFieldGives) {
    const std::string longText(40, 'x');
    // The three rows cover filled values, nulls, and values such as 0 and false that must not be
    // mistaken for null. The trailing list gives the X formulas of rows 0 to 2.
    AddSources({{{"ID", 50}, {"T", longText}, {"I", 3}, {"F", 2.5}, {"B", true}, {"R", 50},
                 {"XT", "RGF*2"}, {"FX", 1.5}},
                {{"ID", 7}},  // every value null
                {{"T", ""}, {"I", 0}, {"F", -0.125}, {"B", false}, {"XT", ""}, {"FX", 0.0}, {"Bad", ""}}},
               {"RGF+1", "", "3"});
    for (IPtr<IDQEModel>* m : {&fast, &slow}) {
        IPtr<IDQERecord> first = FirstDBTable(*m, "From")->Records(0);
        // XF is an expression in the source and a float in the target, so the result is expected
        // there: 100 / 4 = 25.
        first->SetExpression("XF", "RGF/4");
        // Gives the source a nested row; the last check of this test finds none in the copy.
        AddRecord(first->DetailTable("D"), {{"Name", "not copied"}});
    }
    AddRecord(FirstDBTable(fast, "To"), {{"ID", 9}});  // fresh IDs come after it
    AddRecord(FirstDBTable(slow, "To"), {{"ID", 9}});
    EXPECT_EQ(CopyBothWays(), std::make_pair(std::string(), std::string()));
    ExpectSameRows();
    IPtr<IDQETable> to = FirstDBTable(fast, "To");
    // The row with ID 9 plus three copies. The copy of the first source is therefore at position
    // 1.
    ASSERT_EQ(to->RecordCount(), 4);
    EXPECT_EQ(to->Records(1)->ID(), 10) << "a fresh ID, not the source's";
    EXPECT_EQ(to->Records(1)->GetAsString("t"), longText);
    // The source text RGF*2 becomes a formula in the target and is evaluated there: 100 * 2 = 200.
    EXPECT_DOUBLE_EQ(to->Records(1)->GetAsFloat("XT"), 200.0);
    EXPECT_EQ(to->Records(1)->GetExpression("X"), "RGF+1");
    // A number going into an expression field turns into a formula made of that number.
    EXPECT_EQ(to->Records(1)->GetExpression("FX"), "1.5");
    EXPECT_DOUBLE_EQ(to->Records(1)->GetAsFloat("XF"), 25.0);
    // C is calculated in the source, 3 * 2.5 = 7.5, but is a plain float in the target and so
    // takes the result.
    EXPECT_DOUBLE_EQ(to->Records(1)->GetAsFloat("C"), 7.5);
    EXPECT_EQ(to->Records(1)->DetailTable("D")->RecordCount(), 0);
}

// A copy's plan is kept for the next copy of the same two definitions and
// scope: copies from another definition, or of everything, make their own.
TEST_F(ValueCopiesTest, EachSourceDefinitionAndScopeCopiesByItsOwnPlan) {
    AddSources({{{"ID", 40}, {"T", "from"}, {"I", 2}}});
    IPtr<IDQETable> other = FirstDBTable(fast, "Other");
    AddRecord(other, {{"I", "7"}, {"T", 5}});
    IPtr<IDQETable> to = FirstDBTable(fast, "To");
    auto* copies = dynamic_cast<dqe::TTableImpl*>(to.get());
    const auto from = Records(FirstDBTable(fast, "From"));
    copies->AppendValueCopies(from);
    // This call copies everything, the ID included, between the same two definitions as the call
    // before it. Only the scope differs, so the two must not share a plan.
    to->AppendRecordsFrom(FirstDBTable(fast, "From"));
    copies->AppendValueCopies(Records(other));
    // Going back to the first source checks that the plan in use is again the one for "From" after
    // "Other" came in between.
    copies->AppendValueCopies(from);
    ASSERT_EQ(to->RecordCount(), 4);
    // The first copy gets ID 1 in the empty table, and the full copy keeps 40. The next fresh IDs
    // follow the highest one, giving 41 and 42. The row from "Other" shows its number 5 as text
    // and its text "7" as 7.0.
    const std::vector<std::tuple<int32_t, std::string, double>> expected = {
        {1, "from", 2.0}, {40, "from", 2.0}, {41, "5", 7.0}, {42, "from", 2.0}};
    for (int32_t r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(to->Records(r)->ID(), std::get<0>(expected[size_t(r)]));
        EXPECT_EQ(to->Records(r)->GetAsString("t"), std::get<1>(expected[size_t(r)]));
        EXPECT_DOUBLE_EQ(to->Records(r)->GetAsFloat("I"), std::get<2>(expected[size_t(r)]));
    }
}

TEST_F(ValueCopiesTest, AValueThatDoesNotConvertStopsBothWaysAlike) {
    // Three rows, with the failing one in the middle: "kept" is copied, "abc" cannot become an
    // integer, and "never" is not reached. That is why one row remains at the end.
    AddSources({{{"T", "kept"}}, {{"Bad", "abc"}}, {{"T", "never"}}});
    const auto [fastError, slowError] = CopyBothWays();
    // The message has to name the field in quotes, so a user can find the value that failed.
    EXPECT_NE(fastError.find("\"Bad\""), std::string::npos) << fastError;
    EXPECT_EQ(fastError, slowError);
    ExpectSameRows();
    EXPECT_EQ(FirstDBTable(fast, "To")->RecordCount(), 1);
}

TEST_F(ValueCopiesTest, AFormulaNamingAnUnknownCodeStopsBothWaysAlike) {
    // The first formula names a known code and is copied. The second names a code that "Costs"
    // does not have, and the message must say which.
    AddSources({{{"XT", "RGF"}}, {{"XT", "NOPE*2"}}});
    const auto [fastError, slowError] = CopyBothWays();
    EXPECT_NE(fastError.find("NOPE"), std::string::npos) << fastError;
    EXPECT_EQ(fastError, slowError);
    ExpectSameRows();
}

TEST_F(ValueCopiesTest, SourcesThatCannotBeCopiedRaiseBeforeAnything) {
    AddSources({{{"T", "a"}}});
    auto* to = dynamic_cast<dqe::TTableImpl*>(FirstDBTable(fast, "To").get());
    // A valid record stands first in each list below. If records were checked one by one while
    // copying, it would already be in the table when the second one raised.
    IPtr<IDQERecord> source = FirstDBTable(fast, "From")->Records(0);
    IPtr<IDQERecord> cost = FirstDBTable(fast, "Costs")->Records(0);
    // The dead record comes from the right table, so only its deletion can be the reason for
    // refusing it.
    IPtr<IDQERecord> dead = FirstDBTable(fast, "From")->NewRecord();
    dead->Delete();
    // The second entries are a null pointer, a record of another table's definition, and a deleted
    // record.
    const std::vector<std::vector<IPtr<IDQERecord>>> bad = {
        {source, nullptr}, {source, cost}, {source, dead}};
    for (const auto& sources : bad) {
        EXPECT_THROW(to->AppendValueCopies(sources), EDQEError);
        // The engine's records, as the stand-in hands them over: the same.
        std::vector<dqe::TRecordImpl*> records;
        for (const IPtr<IDQERecord>& r : sources) records.push_back(dqe::EngineObject<dqe::TRecordImpl>(r.get()));
        EXPECT_THROW(to->AppendEngineValueCopies(records), EDQEError);
    }
    // Still empty after six refused calls, so the sources are checked before the first row is
    // added.
    EXPECT_EQ(to->RecordCount(), 0);
    // An empty list is valid for both calls: nothing is raised and no row is added.
    to->AppendValueCopies({});
    to->AppendEngineValueCopies({});
    EXPECT_EQ(to->RecordCount(), 0);
}

TEST_F(RateDetailTest, RateDetailTextBecomesRows) {
    // Entries are split at semicolons and have the form code, colon, name, equals sign, rate. The
    // second entry has no colon and so no code. Its spaces are dropped from name and rate, and the
    // semicolon at the end adds no third row.
    IPtr<IDQERecord> a = AddRecord(UnitTable("Summary"), {{"RateDetailString", Gbk("AQWMF:安全文明施工费=3.5; 规费 = 1.2 ;")}});
    IPtr<IDQERecord> b = AddRecord(UnitTable("Summary"), {{"RateDetailString", ""}});
    // This row shows whether parsing the table touches the details of a record that yields no
    // entries.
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
    // A text that cannot be read, with the part of the message that tells where reading failed,
    // counted in bytes from 0.
    struct Case {
        std::string text;
        const char* place;
    };
    // An entry lacking its equals sign or its name is reported at its start: in A=1;B the second
    // entry begins at byte 4, and in A:=1 the only one at byte 0. A missing or unreadable rate is
    // reported where the rate should begin, byte 2 in A=x and also in A=, where the text has
    // already ended.
    const std::vector<Case> cases = {
        {"A=1;B", "byte 4"}, {"A=1;=2", "byte 4"}, {"A=x", "byte 2"}, {"A:=1", "byte 0"}, {"A=", "byte 2"}};
    for (const Case& c : cases) {
        IPtr<IDQERecord> r = AddRecord(UnitTable("Summary"), {{"RateDetailString", c.text}});
        AddRecord(r->DetailTable("RateDetail"), {{"Code", "KEPT"}});
        try {
            rqp4::TRQP4RateDetailStringParser::Execute(UnitTable("Summary"));
            // Reached only if nothing was raised; without it, a text wrongly accepted would pass
            // unnoticed.
            ADD_FAILURE() << c.text;
        } catch (const EConvertError& e) {
            EXPECT_NE(e.Message().find(c.place), std::string::npos) << c.text << ": " << e.Message();
            // The parser runs over a whole table, so the message must also tell which record holds
            // the text.
            EXPECT_NE(e.Message().find("record " + std::to_string(r->ID())), std::string::npos);
        }
        // The old row is still there, so the text is read completely before any detail row is
        // replaced. A=1;B shows this best, since its first entry is valid.
        EXPECT_EQ(Codes(r->DetailTable("RateDetail")), std::vector<std::string>{"KEPT"}) << c.text;
        // The record has to go before the next round. Otherwise the parser would stop at its text
        // again and report the wrong record and place.
        r->Delete();
    }
}

}  // namespace
}  // namespace vorn::testing
