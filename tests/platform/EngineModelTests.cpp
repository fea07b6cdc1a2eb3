// Building models from schemas and describing them back, property tables,
// update brackets and read-only queries.
#include <gtest/gtest.h>

#include "EngineFixtures.h"
#include "host/core/GBKText.h"
#include "platform/engine/DQEModelFile.h"
#include "platform/engine/DQENameIndex.h"
#include "platform/engine/DQERecordImpl.h"
#include "platform/engine/DQETableImpl.h"

namespace vorn {
namespace {

using testing::AddRecord;
using testing::Brackets;
using testing::Database;
using testing::EngineTest;
using testing::FirstDBTable;
using testing::Field;
using testing::LiveObjectTest;
using testing::MessageOf;
using testing::RefField;
using testing::Table;

using ModelSchemaTest = LiveObjectTest;

// Checks the model as a whole: a schema is turned into databases and tables or refused with a
// message naming the place, and a built model can be described back as a schema. Limits on fields,
// tables, databases and records are tried at the edge and one past it. Later tests use the
// fixture's project model for property tables and nested update brackets. QueryTest then adds
// three nodes and runs SELECT statements, whose results are copies that still look references up
// in the model. Tables of cases drive many of the tests, each case giving an input and what the
// error must say or where it must point.
struct BadSchema {
    const char* what;
    dqe::ModelSchema schema;
    std::vector<std::string> mentions;
};

// Fills in only type and formula. Whether the formula parses and its names exist is decided when
// the model is created, which is what the cases below rely on.
dqe::FieldSchema Calculated(const char* name, const char* formula) {
    dqe::FieldSchema f = Field(name, dtCalculated);
    f.formula = formula;
    return f;
}

TEST_F(ModelSchemaTest, BadSchemasAreRefusedNamingThePlace) {
    dqe::TableSchema keyAsText = Table("T", {Field("ID", dtString)});
    dqe::TableSchema otherKey = Table("T", {Field("Code", dtString)});
    // Without this line the key would be ID, as in the case before; here Code is the key and,
    // being text, must be refused too.
    otherKey.keyField = "Code";
    // "DB" and "db", or "T" and "t", count as duplicates because names are compared without case.
    // The two calculated cases fail for different reasons: the first names a field the table
    // lacks, while the second has A and fails on syntax alone.
    const BadSchema cases[] = {
        {"duplicate database", {{Database("DB", {}), Database("db", {})}}, {"db"}},
        {"duplicate table",
         {{Database("DB", {Table("T", {}), Table("t", {})})}},
         {"DB", "\"t\"", "duplicate table"}},
        {"duplicate field",
         {{Database("DB", {Table("T", {Field("A"), Field("a")})})}},
         {"DB", "\"T\"", "\"a\"", "duplicate field"}},
        {"unknown type", {{Database("DB", {Table("T", {Field("A", 9)})})}}, {"\"A\"", "9"}},
        {"reference without table",
         {{Database("DB", {Table("T", {RefField("PID", "")})})}},
         {"\"T\"", "\"PID\"", "link table"}},
        {"text key", {{Database("DB", {keyAsText})}}, {"\"ID\"", "integer"}},
        {"text key named otherwise", {{Database("DB", {otherKey})}}, {"\"Code\"", "integer"}},
        {"detail without shape",
         {{Database("DB", {Table("T", {Field("D", dtDetail)})})}},
         {"\"D\"", "detail"}},
        {"calculated over unknown field",
         {{Database("DB", {Table("T", {Calculated("C", "A*2")})})}},
         {"\"C\"", "\"A\""}},
        {"calculated that does not parse",
         {{Database("DB", {Table("T", {Field("A", dtFloat), Calculated("C", "A*")})})}},
         {"\"C\"", "A*"}},
    };
    for (const BadSchema& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            dqe::CreateModel(c.schema);
            ADD_FAILURE() << "accepted";
        } catch (const EDQEError& e) {
            // Every fragment must occur, so a message that gives the fault but not the table or
            // field fails the case.
            for (const std::string& m : c.mentions)
                EXPECT_NE(e.Message().find(m), std::string::npos) << e.Message();
        }
    }
}

TEST_F(ModelSchemaTest, TheSameTableNameMayAppearInTwoDatabases) {
    // Table names need to be unique within one database only.
    IPtr<IDQEModel> m =
        dqe::CreateModel({{Database("A", {Table("T", {})}), Database("B", {Table("T", {})})}});
    EXPECT_EQ(m->DatabaseCount(), 2);
}

// Wide and many: 30,000 fields in a table and 30,000 tables in a database
// are built in linear time (each field laid out once, each name looked up
// by hash), and every one is found again.
TEST_F(ModelSchemaTest, ManyFieldsAndManyTablesAreBuiltAndFound) {
    constexpr int kCount = 30000;
    std::vector<dqe::FieldSchema> fields;
    // Odd numbers become integer fields and even ones text, which is why F1 takes 7 and F29998
    // takes a string below.
    for (int i = 0; i < kCount; ++i) fields.push_back(Field("F" + std::to_string(i), i % 2 ? dtInteger : dtString));
    std::vector<dqe::TableSchema> tables = {Table("Wide", fields)};
    for (int i = 0; i < kCount; ++i) tables.push_back(Table("T" + std::to_string(i), {}));
    IPtr<IDQEModel> m = dqe::CreateModel({{Database("DB", tables)}});

    IPtr<IDQETable> wide = FirstDBTable(m, "wide");
    // The key ID is put in front at index 0, so F0 is at 1 and F29999 at 30000.
    EXPECT_EQ(wide->TableDef()->FieldDefs()->IndexOf("F29999"), kCount);  // after the key
    IPtr<IDQERecord> r = AddRecord(wide, {{"F1", 7}, {"F29998", "last"}});
    EXPECT_EQ(r->GetAsInteger("F1"), 7);
    EXPECT_EQ(r->GetAsString("F29998"), "last");
    EXPECT_TRUE(r->IsNull("F29999"));
    // The 30,000 numbered tables and the wide one.
    EXPECT_EQ(m->GetDatabase(0)->Tables()->Count(), kCount + 1);
    EXPECT_EQ(m->GetDatabase(0)->Tables()->FindTable("t29999")->TableDef()->Name(), "T29999");
    // One past the last name, T29999; a missing table gives an empty pointer instead of an error.
    EXPECT_FALSE(m->GetDatabase(0)->Tables()->FindTable("T30000"));
}

// A field is found by any case of its name, however long; a name no field
// has is missing, also when a field's name is as long, or both are longer
// than any length told apart.
// Two implementations of one interface: the engine's object is told from
// another by its exact type.
struct IShapeForTest : IInterface {
    VORN_INTERFACE_ID("{3C5E1A90-7D21-4F6B-8E02-5A9B1C7D0E11}");
    virtual int32_t VORN_STDCALL Corners() = 0;
};
class TSquareForTest final : public Implements<IShapeForTest> {
public:
    int32_t VORN_STDCALL Corners() override { return 4; }
};
// Same interface, different class: it stands for an implementation that is not the engine's own
// and must not be cast to it.
class TCircleForTest final : public Implements<IShapeForTest> {
public:
    int32_t VORN_STDCALL Corners() override { return 0; }
};

TEST_F(ModelSchemaTest, AnEngineObjectIsFoundOnlyBehindItsOwnInterface) {
    IPtr<IShapeForTest> square = MakeObject<TSquareForTest>();
    IPtr<IShapeForTest> circle = MakeObject<TCircleForTest>();
    EXPECT_EQ(dqe::EngineObject<TSquareForTest>(square.get()), static_cast<TSquareForTest*>(square.get()));
    // The interface matches but the class does not, so the answer is null and not a wrong cast.
    EXPECT_EQ(dqe::EngineObject<TSquareForTest>(circle.get()), nullptr);
    EXPECT_EQ(dqe::EngineObject<TSquareForTest>(static_cast<IShapeForTest*>(nullptr)), nullptr);

    // The engine's own: a record and a table, each behind its interface.
    IPtr<IDQEModel> model = dqe::CreateModel({{Database("D", {Table("T", {Field("Name")})})}});
    IPtr<IDQETable> table = FirstDBTable(model, "T");
    IPtr<IDQERecord> record = AddRecord(table, {{"Name", "a"}});
    EXPECT_NE(dqe::EngineObject<dqe::TTableImpl>(table.get()), nullptr);
    EXPECT_NE(dqe::EngineObject<dqe::TRecordImpl>(record.get()), nullptr);
}

TEST_F(ModelSchemaTest, FieldsAreFoundByNameWhateverItsLength) {
    // Lengths 62, 63 and 70. The last name differs from seventy times 'l' only in its final
    // character, so a comparison that stops early would confuse the two.
    const std::string n62(62, 'n'), n63(63, 'm'), n70 = std::string(69, 'l') + "x";
    IPtr<IDQEModel> m = dqe::CreateModel({{Database("DB", {Table("T", {Field("A"), Field(n62), Field(n63), Field(n70)})})}});
    IPtr<IDQEFieldDefs> defs = FirstDBTable(m, "T")->TableDef()->FieldDefs();
    // Indexes start at 1 because the key takes 0. The misses are near ones: 62 times 'o' has the
    // length of a real name, 64 times 'm' starts with all of n63, and the 69-character text is n70
    // without its last letter.
    const std::pair<std::string, int32_t> cases[] = {
        {"a", 1},
        {text::UpperCase(n62), 2},
        {n63, 3},
        {text::UpperCase(n70), 4},
        {"B", -1},
        {"", -1},
        {std::string(62, 'o'), -1},
        {std::string(70, 'l'), -1},
        {std::string(64, 'm'), -1},
        {n70.substr(0, 69), -1},
    };
    for (const auto& [name, index] : cases) EXPECT_EQ(defs->IndexOf(name), index) << name;
}

// Names are found in any case of their ASCII letters, never by folding a
// trail byte, and a name that folds like an earlier one leaves it the name.
TEST(EngineNames, AnIndexFindsTheFirstOfEachFoldedName) {
    // Both are one double-byte character after the lead byte 0x81. Folding byte by byte would turn
    // the first into the second and merge two different names.
    const std::string gbkA = "\x81\x61", gbkUpperA = "\x81\x41";  // trail bytes 'a' and 'A'
    dqe::TNameIndex index;
    index.Add("BidNode", 0);
    // Folds to the same name as entry 0, so it is never found by name; lookups go on giving 0.
    index.Add("bidnode", 1);
    index.Add("T" + gbkA, 2);
    index.Add("T" + gbkUpperA, 3);
    EXPECT_EQ(index.Find("BidNode"), 0);
    EXPECT_EQ(index.Find("BIDNODE"), 0);
    EXPECT_EQ(index.Find("bidnode"), 0) << "the exact spelling of a later name is no way round the first";
    // The leading "t" folds to "T" while the trail byte is left alone, so this finds 2 and not 3.
    EXPECT_EQ(index.Find("t" + gbkA), 2);
    EXPECT_EQ(index.Find("T" + gbkUpperA), 3) << "trail bytes are not letters";
    EXPECT_EQ(index.Find("BidNod"), -1);
    EXPECT_EQ(index.Find(""), -1);
    index.Clear();
    EXPECT_EQ(index.Find("BidNode"), -1);
}

// A calculated formula that does not parse is quoted around its fault only,
// so a formula of megabytes does not make a message of megabytes.
TEST_F(ModelSchemaTest, ALongFormulaThatDoesNotParseIsQuotedInPart) {
    // The first is 2,097,152 digits with no operator; the second has its fault at the far end,
    // where "*" follows "+" after 100,000 digits. The excerpt must be short wherever the fault
    // lies.
    for (const std::string& formula : {std::string(2 << 20, '1'), std::string(100000, '1') + "+*2"}) {
        dqe::FieldSchema calc = Field("Total", dtCalculated);
        calc.formula = formula;
        try {
            dqe::CreateModel({{Database("DB", {Table("T", {calc})})}});
            ADD_FAILURE() << "accepted";
        } catch (const EDQEError& e) {
            // The message is cut in the failure output as well, so a failing run does not print
            // megabytes.
            EXPECT_LT(e.Message().size(), 600u) << e.Message().substr(0, 600);
            EXPECT_NE(e.Message().find("field \"Total\""), std::string::npos);
            EXPECT_NE(e.Message().find("does not parse"), std::string::npos);
        }
    }
}

// Each dimension of a shape has its limit: at it the model is built, one
// past it the shape is refused naming the place and the limit.
TEST_F(ModelSchemaTest, ShapesAtTheirLimitsAreBuiltAndOnePastAreRefused) {
    const auto fields = [](std::size_t n) {
        std::vector<dqe::FieldSchema> out;
        // Numbered names keep the entries distinct, so the count is the only thing that can be
        // refused.
        for (std::size_t i = 0; i < n; ++i) out.push_back(Field("F" + std::to_string(i)));
        return out;
    };
    const auto tables = [](std::size_t n) {
        std::vector<dqe::TableSchema> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(Table("T" + std::to_string(i), {}));
        return out;
    };
    const auto databases = [](std::size_t n) {
        std::vector<dqe::DatabaseSchema> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(Database("D" + std::to_string(i), {}));
        return out;
    };
    struct Case {
        const char* what;
        dqe::ModelSchema at, past;
        std::string refusal;
    };
    // The key is added to the listed fields: 32767 + 1 makes the 32768 allowed, and listing 32768
    // makes 32769, the number the refusal gives. Tables and databases have nothing added, so they
    // are tried at the limit itself.
    const Case cases[] = {
        {"fields, the key included", {{Database("DB", {Table("T", fields(dqe::kMaxFieldsPerTable - 1))})}},
         {{Database("DB", {Table("T", fields(dqe::kMaxFieldsPerTable))})}},
         "database \"DB\", table \"T\": 32769 fields with the key (at most 32768)"},
        {"tables", {{Database("DB", tables(dqe::kMaxTablesPerDatabase))}},
         {{Database("DB", tables(dqe::kMaxTablesPerDatabase + 1))}},
         "database \"DB\": 65537 tables (at most 65536)"},
        {"databases", {databases(dqe::kMaxDatabases)}, {databases(dqe::kMaxDatabases + 1)},
         "a model of 1025 databases (at most 1024)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NO_THROW(dqe::CreateModel(c.at));
        try {
            dqe::CreateModel(c.past);
            ADD_FAILURE() << "one past the limit built";
        } catch (const EDQEError& e) {
            // The whole text is compared, so changing the wording or a limit means changing it
            // here too.
            EXPECT_EQ(e.Message(), c.refusal);
        }
    }
}

// The records of a table have their limit too (lowered here to reach it):
// every way of adding a record stops there, and a model file past it is
// refused naming the file.
TEST_F(ModelSchemaTest, ATableTakesRecordsUpToItsLimit) {
    // Must come before the records are added, since the test counts on the fourth being refused.
    dqe::TRecordLimitForTests limit(3);
    IPtr<IDQEModel> m = dqe::CreateModel({{Database("DB", {Table("T", {Field("S")})})}});
    IPtr<IDQETable> t = FirstDBTable(m, "T");
    for (int i = 0; i < 3; ++i) AddRecord(t, {{"S", "x"}});
    EXPECT_EQ(MessageOf<EDQEError>([&] { AddRecord(t, {{"S", "one past"}}); }),
              "table \"T\" takes no more than 3 records");
    EXPECT_THROW(t->InsertRecord(0, t->NewRecord()), EDQEError);
    // The table is its own source here; taking its records again would make six of three.
    EXPECT_THROW(t->AppendRecordsFrom(t), EDQEError);
    // None of the refused ways may leave a record behind.
    EXPECT_EQ(t->RecordCount(), 3);

    // Four records against the limit of 3. Loading reports this as a file error, unlike the plain
    // engine error raised by the calls above.
    const std::string file = R"({"version": 1, "databases": [{"name": "DB", "tables": [{"name": "T",
        "fields": [{"name": "ID", "type": "integer"}], "records": [{"ID": 1}, {"ID": 2}, {"ID": 3}, {"ID": 4}]}]}]})";
    EXPECT_NE(MessageOf<EDQEFileError>([&] { dqe::ModelFromJsonText(file, "big.json"); })
                  .find("takes no more than 3 records"),
              std::string::npos);
}

TEST_F(ModelSchemaTest, AKeyFieldListedLaterKeepsItsPlace) {
    // The key is listed second, so it stays at index 1 and no ID field is put in front of Name.
    dqe::TableSchema t = Table("T", {Field("Name"), Field("TID", dtInteger)});
    t.keyField = "TID";
    IPtr<IDQEModel> m = dqe::CreateModel({{Database("DB", {t})}});
    IPtr<IDQETable> table = FirstDBTable(m, "T");
    EXPECT_EQ(table->TableDef()->FieldDefs()->IndexOf("TID"), 1);
    IPtr<IDQERecord> r = AddRecord(table, {{"Name", "x"}});
    // No key was given, so the table numbered its first record 1; the record's ID reads that same
    // field.
    EXPECT_EQ(r->GetAsInteger("TID"), 1);
    EXPECT_EQ(r->ID(), 1);
}

TEST_F(ModelSchemaTest, DescribeModelGivesASchemaThatBuildsTheSameModel) {
    IPtr<IDQEModel> m = dqe::CreateModel(testing::ProjectSchema());
    const dqe::ModelSchema described = dqe::DescribeModel(m);
    ASSERT_EQ(described.databases.size(), 2u);
    EXPECT_EQ(described.databases[1].name, "BusinessDB");
    // Tables keep the order of the schema: BidNode, Costs, Summary.
    const dqe::TableSchema& summary = described.databases[0].tables[2];
    EXPECT_EQ(summary.fields[0].name, "ID") << "the key field is listed";
    // Index 4 because the key comes first: ID, Code, Qty, Price, BaseAmount.
    EXPECT_EQ(summary.fields[4].variables.table, "Costs");

    // Describes a model built from the description. If anything were lost on the way out or in,
    // the two descriptions would differ.
    const dqe::ModelSchema again = dqe::DescribeModel(dqe::CreateModel(described));
    // The sizes stop the test when they differ, because the loops below index both sides by the
    // same number.
    ASSERT_EQ(again.databases.size(), described.databases.size());
    for (size_t d = 0; d < again.databases.size(); ++d) {
        EXPECT_EQ(again.databases[d].name, described.databases[d].name);
        ASSERT_EQ(again.databases[d].tables.size(), described.databases[d].tables.size());
        for (size_t t = 0; t < again.databases[d].tables.size(); ++t)
            testing::ExpectSameTableSchema(again.databases[d].tables[t],
                                           described.databases[d].tables[t]);
    }
}

TEST_F(EngineTest, APropertyTableHasExactlyOneRecordAndAnswersThePropertyInterface) {
    IPtr<IDQETable> option = ModelTable("Option");
    // The test added nothing: the record is there from the start.
    ASSERT_EQ(option->RecordCount(), 1);
    EXPECT_TRUE(option->TableDef()->IsPropTable());
    IPtr<IDQEPropTable> props = As<IDQEPropTable>(option);
    IPtr<IDQERecord> settings = option->Records(0);
    // The table's property calls and its single record share one set of values, so a write through
    // either is read through the other.
    props->SetAsInteger("EstiType", 2);
    EXPECT_EQ(settings->GetAsInteger("EstiType"), 2);
    settings->SetAsString("Title", "P");
    EXPECT_EQ(props->GetAsString("title"), "P");
    props->SetAsBoolean("Locked", true);
    EXPECT_TRUE(props->GetAsBoolean("Locked"));
    // Text given to an integer field is converted, and then reads back as a number.
    props->SetAsString("NormDBID", "12");
    EXPECT_DOUBLE_EQ(props->GetAsFloat("NormDBID"), 12.0);
    // The four fields of the schema and the key.
    EXPECT_EQ(props->FieldCount(), 5);
    EXPECT_EQ(props->Fields(2)->Name(), "EstiType");
    // A missing field gives null when searched for and an error when asked for by name; callers
    // choose by whether they can do without it.
    EXPECT_EQ(props->FindField("Nope"), nullptr);
    EXPECT_THROW(props->FieldByName("Nope"), EDQEError);
    EXPECT_EQ(props->FieldByName("EstiType")->AsInteger(), 2);

    // Adding, deleting, clearing and deleting through a view would all break the rule of exactly
    // one record, so each is refused.
    EXPECT_THROW(option->AppendRecord(option->NewRecord()), EDQEError);
    EXPECT_THROW(settings->Delete(), EDQEError);
    EXPECT_THROW(option->Clear(), EDQEError);
    EXPECT_THROW(model->DeleteRecords(As<IDQEView>(option)), EDQEError);
    EXPECT_EQ(option->RecordCount(), 1);
}

TEST_F(EngineTest, OrdinaryTablesRefuseThePropertyInterface) {
    // Supports answers null where As raises, so Supports is the one to use for asking.
    EXPECT_EQ(Supports<IDQEPropTable>(ModelTable("BidNode")), nullptr);
    EXPECT_THROW(As<IDQEPropTable>(ModelTable("BidNode")), EIntfCastError);
    EXPECT_NE(Supports<IDQEView>(ModelTable("BidNode")), nullptr);
}

TEST_F(EngineTest, BracketsNestAndAnUnmatchedEndRaises) {
    model->BeginUpdate();
    model->BeginUpdate();
    model->DisableEvents();
    // State 1 opens a bracket and state 2 closes it; the calls below show that 0 and 3 are
    // refused.
    model->SetUpdateState(1);
    EXPECT_EQ(Brackets(model)->UpdateDepth(), 2);
    EXPECT_EQ(Brackets(model)->EventsDisabledDepth(), 1);
    EXPECT_EQ(Brackets(model)->UpdateStateDepth(), 1);
    // Brackets close in the reverse of the order they were opened: update state, then events, then
    // the two updates.
    model->SetUpdateState(2);
    model->EnableEvents();
    model->EndUpdate();
    model->EndUpdate();
    EXPECT_EQ(Brackets(model)->UpdateDepth(), 0);
    EXPECT_EQ(Brackets(model)->EventsDisabledDepth(), 0);
    EXPECT_EQ(Brackets(model)->UpdateStateDepth(), 0);
    EXPECT_THROW(model->EndUpdate(), EDQEError);
    EXPECT_THROW(model->EnableEvents(), EDQEError);
    EXPECT_THROW(model->SetUpdateState(2), EDQEError);
    EXPECT_THROW(model->SetUpdateState(0), EDQEError);
    EXPECT_THROW(model->SetUpdateState(3), EDQEError);
    // A refused call must not push a depth below zero or open anything.
    EXPECT_EQ(Brackets(model)->UpdateStateDepth(), 0);

    // Crossed brackets: refused, and what is open stays open.
    model->BeginUpdate();
    model->DisableEvents();
    // The events bracket was opened inside this update and is still open, so the update cannot end
    // yet.
    EXPECT_THROW(model->EndUpdate(), EDQEError);
    EXPECT_EQ(Brackets(model)->UpdateDepth(), 1);
    model->SetUpdateState(1);
    // The same rule one level further in: the update state is now the innermost bracket.
    EXPECT_THROW(model->EnableEvents(), EDQEError);
    model->SetUpdateState(2);
    model->EnableEvents();
    model->EndUpdate();
    EXPECT_EQ(Brackets(model)->UpdateDepth() + Brackets(model)->EventsDisabledDepth() + Brackets(model)->UpdateStateDepth(), 0);
}

// Holds three nodes for the queries: 10 is the parent of 20 and 30, the names are out of ID order,
// and types 2, 1, 2 give a tie that shows whether sorting is stable.
class QueryTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        nodes = ModelTable("BidNode");
        AddRecord(nodes, {{"ID", int32_t(10)}, {"NodeName", "b"}, {"NodeType", int32_t(2)}});
        AddRecord(nodes, {{"ID", int32_t(20)}, {"NodeName", "a"}, {"NodeType", int32_t(1)},
                          {"PID", int32_t(10)}});
        AddRecord(nodes, {{"ID", int32_t(30)}, {"NodeName", "c"}, {"NodeType", int32_t(2)},
                          {"PID", int32_t(10)}});
    }
    void TearDown() override {
        // Released before the base class drops the model, as the live objects are counted after
        // that.
        nodes.Reset();
        EngineTest::TearDown();
    }
    // Joins the IDs in record order, so one string comparison checks both which rows came back and
    // their order.
    static std::string IDs(const IPtr<IDQETable>& t) {
        std::string out;
        for (int32_t i = 0; i < t->RecordCount(); ++i)
            out += (i ? "," : "") + std::to_string(t->Records(i)->ID());
        return out;
    }
    IPtr<IDQETable> nodes;
};

TEST_F(QueryTest, SelectAllCopiesTheRecordsWithTheirIDs) {
    IPtr<IDQETable> q = model->OpenQuery("SELECT * FROM bidnode");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(IDs(q), "10,20,30");
    // A result belongs to no database but still knows its model, which is where references are
    // looked up.
    EXPECT_EQ(q->Database(), nullptr);
    EXPECT_EQ(q->Model(), model);
    EXPECT_EQ(q->FindRecordByID(20)->GetAsString("NodeName"), "a");
    IPtr<IDQEFieldDef> pid = q->TableDef()->FieldDefs()->FindFieldDef("PID");
    EXPECT_EQ(As<IDQELinkFieldDef>(pid)->LinkTableName(), "BidNode");
    q->Records(0)->SetAsString("NodeName", "changed");
    EXPECT_EQ(nodes->FindRecordByID(10)->GetAsString("NodeName"), "b") << "copies";
    // An unknown table gives an empty pointer, whereas an unknown field raises, so callers must
    // test the result.
    EXPECT_EQ(model->OpenQuery("SELECT * FROM Nope"), nullptr);
}

TEST_F(QueryTest, WhereAndOrderByFilterAndSortStably) {
    EXPECT_EQ(IDs(model->OpenQuery("SELECT * FROM BidNode WHERE NodeType=2")), "10,30");
    EXPECT_EQ(IDs(model->OpenQuery("SELECT * FROM BidNode ORDER BY NodeName")), "20,10,30");
    // Rows 10 and 30 tie on type 2 and stay in table order, ahead of 20 with type 1.
    EXPECT_EQ(IDs(model->OpenQuery("SELECT * FROM BidNode ORDER BY NodeType DESC")), "10,30,20");
    // Row 10 has no PID and drops out. Type descending then puts 30 (type 2) before 20 (type 1),
    // and the keywords work in any case.
    EXPECT_EQ(IDs(model->OpenQuery(
                  "select * from BidNode where Not IsNull(PID) order by NodeType desc, ID")),
              "30,20");
}

TEST_F(QueryTest, SelectedFieldsMakeTheResultAndTheKeyIsAlwaysKept) {
    IPtr<IDQETable> q = model->OpenQuery("SELECT NodeName, PID FROM BidNode WHERE PID=10");
    IPtr<IDQEFieldDefs> defs = q->TableDef()->FieldDefs();
    // Two fields were asked for; the key is added in front so that records can still be found by
    // ID.
    ASSERT_EQ(defs->Count(), 3);
    EXPECT_EQ(defs->Items(0)->Name(), "ID");
    EXPECT_EQ(defs->Items(1)->Name(), "NodeName");
    EXPECT_EQ(defs->Items(2)->Name(), "PID");
    EXPECT_EQ(IDs(q), "20,30");
    EXPECT_EQ(q->Records(0)->GetLinkedRecord("PID")->GetAsString("NodeName"), "b")
        << "references of a result look into the model";
    EXPECT_EQ(q->Records(0)->FindField("NodeType"), nullptr);
}

TEST_F(QueryTest, QueriesSearchEveryDatabase) {
    // The table is in the second database, and the query does not say so.
    AddRecord(ModelTable("OtherItem"), {{"Description", "x"}});
    IPtr<IDQETable> q = model->OpenQuery("SELECT Description FROM OtherItem");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->Records(0)->GetAsString("Description"), "x");
}

TEST_F(QueryTest, ComputedFieldsTravelIntoTheResult) {
    AddCosts();
    IPtr<IDQERecord> row = AddRecord(ModelTable("Summary"), {{"Qty", int32_t(2)}, {"Price", 4.0}});
    row->SetExpression("BaseAmount", "RGF");
    IPtr<IDQETable> all = model->OpenQuery("SELECT * FROM Summary");
    // The copy takes the formula itself and computes it over the model's costs, not just the
    // number it gave.
    EXPECT_EQ(all->Records(0)->GetExpression("BaseAmount"), "RGF");
    EXPECT_DOUBLE_EQ(all->Records(0)->GetAsFloat("BaseAmount"), 100.0);
    // Qty and Price came along, so the field stays calculated: 2*4 = 8.
    EXPECT_DOUBLE_EQ(all->Records(0)->GetAsFloat("Total"), 8.0);
    EXPECT_EQ(all->TableDef()->FieldDefs()->FindFieldDef("Total")->DataType(), dtCalculated);
    // Here Qty and Price are left out, so nothing in the result could compute Total.
    IPtr<IDQETable> part = model->OpenQuery("SELECT Total FROM Summary");
    EXPECT_DOUBLE_EQ(part->Records(0)->GetAsFloat("Total"), 8.0)
        << "without its inputs the value is taken as it was";
}

struct BadQuery {
    const char* sql;
    int32_t position;
};

TEST_F(QueryTest, OtherStatementsAndUnknownFieldsRaiseWithThePosition) {
    // Positions are zero-based. "SELECT * FROM BidNode WHERE" has 27 characters, so a missing
    // condition is reported at 27, the end; after one more blank an unknown name starts at 28. A
    // statement of another kind is refused at 0.
    const BadQuery cases[] = {
        {"DELETE FROM BidNode", 0},
        {"SELECT * FROM BidNode WHERE", 27},
        {"SELECT * FROM BidNode garbage", 22},
        {"SELECT Nope FROM BidNode", 7},
        {"SELECT * FROM BidNode WHERE Nope=1", 28},
        {"SELECT * FROM BidNode ORDER BY Nope", 31},
    };
    for (const BadQuery& c : cases) {
        SCOPED_TRACE(c.sql);
        try {
            model->OpenQuery(c.sql);
            ADD_FAILURE() << "accepted";
        } catch (const EDQEExprError& e) {
            EXPECT_EQ(e.Position(), c.position) << e.Message();
        }
    }
}

// ORDER BY takes at most 64 keys, and sorts by every one of them even when
// the rows are too many for all keys' values to be held at once (the later
// keys are then read as rows are compared).
TEST_F(QueryTest, SortKeysAreBoundedAndAllOfThemOrder) {
    std::string keys = "NodeType";
    // Makes 63 equal keys; with NodeName added below, the query has exactly the 64 allowed.
    for (int i = 1; i < 63; ++i) keys += ", NodeType";
    const std::string sql = "SELECT * FROM BidNode ORDER BY " + keys + ", NodeName DESC";
    // The three nodes from SetUp would otherwise be sorted in with the new rows.
    nodes->Clear();
    constexpr int32_t kRows = 20000;  // 64 keys of as many rows pass the values held at once
    // NodeType is 1 throughout, so the first 63 keys tie and only the last decides. 7919 shares no
    // factor with 20000, so the names are all different and well mixed, and as they all have six
    // digits their text order is their number order.
    for (int32_t i = 1; i <= kRows; ++i)
        AddRecord(nodes, {{"ID", i}, {"NodeName", std::to_string(100000 + (i * 7919) % kRows)}, {"NodeType", 1}});
    IPtr<IDQETable> sorted = model->OpenQuery(sql);
    ASSERT_EQ(sorted->RecordCount(), kRows);
    // Strictly greater, since no two names are equal; a sort that left out the last key would keep
    // table order and fail here.
    for (int32_t i = 1; i < kRows; ++i)
        ASSERT_GT(sorted->Records(i - 1)->GetAsString("NodeName"), sorted->Records(i)->GetAsString("NodeName"));

    // 100,000 keys (a 1 MB query) are refused at the 65th, before any row is read.
    std::string many = "SELECT * FROM BidNode ORDER BY NodeType";
    for (int i = 1; i < 100000; ++i) many += ",NodeName";
    EXPECT_NE(MessageOf<EDQEExprError>([&] { model->OpenQuery(many); }).find("Too many sort keys"), std::string::npos);
    try {
        model->OpenQuery(sql + ", ID");
        ADD_FAILURE() << "65 keys accepted";
    } catch (const EDQEExprError& e) {
        EXPECT_NE(e.Message().find("Too many sort keys (at most 64)"), std::string::npos) << e.Message();
        // The fault is placed at the 65th key itself, after the comma and blank that follow the
        // accepted query.
        EXPECT_EQ(e.Position(), int32_t(sql.size() + 2));
    }
}

}  // namespace
}  // namespace vorn
