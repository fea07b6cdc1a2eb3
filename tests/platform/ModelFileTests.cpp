// Model files: round trips, the documented example, bad input, atomic saves.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "platform/engine/DQEEngine.h"
#include "platform/engine/DQEModelFile.h"
#include "platform/engine/DQEModelFileFormat.h"

using namespace vorn;
using namespace vorn::testing;
namespace fs = std::filesystem;

namespace {

// Reads the bytes unchanged: binary mode keeps line ends from being translated, so results can be
// compared byte for byte. A file that cannot be opened gives an empty string rather than an error,
// so a missing file shows up as a failed comparison in the calling test.
std::string ReadUtf8File(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path FixturePath(const std::string& name) {
    return fs::path(VORN_FIXTURES_DIR) / "models" / name;
}

// The model functions take paths and names in GBK while the literals of this source are UTF-8, so
// the path is turned into UTF-8 first and then into GBK.
std::string FixtureGbkPath(const std::string& name) { return Gbk(PathToUtf8(FixturePath(name))); }

// -- Model equality, down to the bits of every float

using vorn::testing::ExpectSameTableSchema;

// The kind is compared first because the accessors below depend on it. ASSERT returns from this
// helper only; the calling test goes on with the next value.
void ExpectSameValue(const TDQEVariant& a, const TDQEVariant& b, const std::string& where) {
    ASSERT_EQ(int(a.GetKind()), int(b.GetKind())) << where;
    if (a.GetKind() == TDQEVariant::Kind::Float) {
        const double x = a.AsFloat(), y = b.AsFloat();
        // Comparing the bytes tells -0.0 from 0.0, which == would call equal, and lets a NaN equal
        // a NaN of the same bits, which == would not.
        EXPECT_EQ(0, std::memcmp(&x, &y, sizeof x)) << where << ": " << x << " vs " << y;
        return;
    }
    EXPECT_TRUE(a == b) << where << ": " << a.AsString() << " vs " << b.AsString();
}

// Field names and types are taken from the first table alone, so the schemas have to be compared
// before this runs, as ExpectSameModel does. Records are paired by position, not by ID: a reader
// that sorted them would fail. The count is asserted so that the loop cannot ask the second table
// for a record it does not have.
void ExpectSameRecords(const IPtr<IDQETable>& a, const IPtr<IDQETable>& b) {
    ASSERT_EQ(a->RecordCount(), b->RecordCount()) << a->Name();
    IPtr<IDQEFieldDefs> defs = a->TableDef()->FieldDefs();
    for (int32_t r = 0; r < a->RecordCount(); ++r) {
        IPtr<IDQERecord> x = a->Records(r), y = b->Records(r);
        EXPECT_EQ(x->ID(), y->ID());
        for (int32_t f = 0; f < defs->Count(); ++f) {
            const std::string name = defs->Items(f)->Name();
            const std::string where = a->Name() + "[" + std::to_string(r) + "]." + name;
            switch (defs->Items(f)->DataType()) {
                // A detail table hangs from its own record, so the comparison recurses per record
                // and reaches nested tables at any depth.
                case dtDetail: ExpectSameRecords(x->DetailTable(name), y->DetailTable(name)); break;
                // For a formula both its text and its result matter: the text is compared here,
                // then the case falls through so that the computed values are compared bit for bit
                // as well. A formula that came back as text but was not bound again would be
                // caught by the second check.
                case dtExpression:
                    EXPECT_EQ(x->IsNull(name), y->IsNull(name)) << where;
                    EXPECT_EQ(x->GetExpression(name), y->GetExpression(name)) << where;
                    [[fallthrough]];
                default: ExpectSameValue(x->GetValue(name), y->GetValue(name), where);
            }
        }
    }
}

// Compares the schemas, then the records, database by database and table by table in order, so a
// changed order counts as a difference. The size assertions guard the indexing of the second model
// that follows them.
void ExpectSameModel(const IPtr<IDQEModel>& a, const IPtr<IDQEModel>& b) {
    const dqe::ModelSchema sa = dqe::DescribeModel(a), sb = dqe::DescribeModel(b);
    ASSERT_EQ(sa.databases.size(), sb.databases.size());
    for (std::size_t d = 0; d < sa.databases.size(); ++d) {
        EXPECT_EQ(sa.databases[d].name, sb.databases[d].name);
        ASSERT_EQ(sa.databases[d].tables.size(), sb.databases[d].tables.size());
        for (std::size_t t = 0; t < sa.databases[d].tables.size(); ++t) {
            ExpectSameTableSchema(sa.databases[d].tables[t], sb.databases[d].tables[t]);
            ExpectSameRecords(a->GetDatabase(int32_t(d))->Tables()->Items(int32_t(t)),
                              b->GetDatabase(int32_t(d))->Tables()->Items(int32_t(t)));
        }
    }
}

// -- A model with every kind of content, Chinese names and values

IPtr<IDQEModel> RichModel() {
    dqe::FieldSchema amount = Field(Gbk("金额"), dtExpression);
    // The three names are the variables table, its column of codes and its column of values, in
    // that order; they match the costs table built below.
    amount.variables = {Gbk("费用代码"), Gbk("代码"), Gbk("数值")};
    dqe::FieldSchema twice = Field("Twice", dtCalculated);
    twice.formula = "Qty*2";
    dqe::FieldSchema items = Field(Gbk("明细"), dtDetail);
    // The detail table's schema is nested in the field that holds it. Its NodeID refers to
    // BidNode, a table of the surrounding database, so links out of a detail table are covered
    // too.
    items.detail = std::make_shared<dqe::TableSchema>(
        Table("Item", {Field(Gbk("名称")), Field(Gbk("比率"), dtFloat), RefField("NodeID", "BidNode")}));
    // This table is placed ahead of the costs table its formula draws on, so a reader can bind the
    // formula only after it has read further. The round trip test relies on this order.
    dqe::TableSchema summary =
        Table(Gbk("汇总"), {Field("Qty", dtInteger), amount, twice, items});
    summary.calcDefName = Gbk("汇总计算");
    dqe::TableSchema costs = Table(Gbk("费用代码"), {Field(Gbk("代码")), Field(Gbk("数值"), dtFloat)});
    // A key field with a name of its own, so the tests do not depend on the key being called ID.
    costs.keyField = "CostID";
    dqe::FieldSchema name = Field("NodeName");
    name.required = true;
    // BidNode's PID points back into BidNode, Option is a property table, Empty has a field but no
    // records, and Archive has no tables at all. The last two check that empty parts are written
    // and read back rather than dropped.
    IPtr<IDQEModel> model = Model(
        {Database("DB",
                  {Table("BidNode", {RefField("PID", "BidNode"), name, Field("Amount", dtFloat),
                                     Field("Flag", dtBoolean), Field("Note"),
                                     Field("Count", dtInteger)}),
                   summary, costs,
                   Table("Option", {Field(Gbk("项目名称")), Field("Locked", dtBoolean)}, true)}),
         Database("BusinessDB", {Table("Empty", {Field("Text")})}), Database("Archive", {})});

    // The IDs 10, 3, 7 are deliberately out of order: a reader that sorted or renumbered records
    // would be noticed. Records 3 and 7 point to 10 through PID, while 10 itself has a null PID.
    IPtr<IDQETable> nodes = AnyDBTable(model, "BidNode");
    // 0.1 has no exact binary form, so it tests the digits written. The empty Note must come back
    // as empty text, not as null, which is what Note holds in record 7 below.
    AddRecord(nodes, {{"ID", 10}, {"NodeName", Gbk("城南小学改扩建工程")}, {"Amount", 0.1},
                      {"Flag", true}, {"Note", std::string()}, {"Count", INT32_MIN}});
    // The sign of -0.0 is lost by a writer that prints plain 0. The note mixes GBK text with a
    // quote, a backslash, a line break, a tab and a control byte, each of which JSON requires to
    // be escaped.
    AddRecord(nodes, {{"ID", 3}, {"PID", 10}, {"NodeName", Gbk("教学楼")}, {"Amount", -0.0},
                      {"Flag", false}, {"Note", Gbk("引号\" 反斜杠\\ 换行\n制表\t控制\x01")},
                      {"Count", INT32_MAX}});
    // One third needs a long run of digits to read back to the same bits. Flag, Note and Count are
    // not given and stay null.
    AddRecord(nodes, {{"ID", 7}, {"PID", 10}, {"NodeName", "x"}, {"Amount", 1.0 / 3}});
    // From here on the records give no ID and get one from the table. The amounts go to the ends
    // of the positive double range, the largest value and then the smallest subnormal, where a
    // conversion through text most easily loses something.
    AddRecord(nodes, {{"NodeName", "y"}, {"Amount", DBL_MAX}});
    AddRecord(nodes, {{"NodeName", "z"}, {"Amount", std::numeric_limits<double>::denorm_min()}});
    AddRecord(nodes, {{"NodeName", "w"}, {"Amount", 123456789012345.67}});

    IPtr<IDQETable> costTable = AnyDBTable(model, Gbk("费用代码"));
    // These two records are the variables of the formula below: RGF stands for 1200.5 and 材料费 for
    // 99.25.
    AddRecord(costTable, {{Gbk("代码"), "RGF"}, {Gbk("数值"), 1200.5}});
    AddRecord(costTable, {{Gbk("代码"), Gbk("材料费")}, {Gbk("数值"), 99.25}});

    IPtr<IDQETable> sums = AnyDBTable(model, Gbk("汇总"));
    IPtr<IDQERecord> s1 = AddRecord(sums, {{"ID", 5}, {"Qty", 4}});
    // With the values above this comes to 1200.5 + 99.25 * 2 = 1399. An expression field is set
    // through its formula text, not through a value.
    s1->SetExpression(Gbk("金额"), Gbk("RGF + 材料费 * 2"));
    IPtr<IDQETable> detail = s1->DetailTable(Gbk("明细"));
    // Detail ID 2 comes before ID 1 so that the order of detail records can be checked as well;
    // the round trip test expects ID 2 in first place.
    AddRecord(detail, {{"ID", 2}, {Gbk("名称"), Gbk("安全文明施工费")}, {Gbk("比率"), 0.035}, {"NodeID", 3}});
    AddRecord(detail, {{"ID", 1}, {Gbk("名称"), Gbk("规费")}});
    AddRecord(sums, {{"ID", 6}});  // every value null, no detail records

    // A property table is filled by field name directly, without adding a record, so it has to be
    // fetched through its own interface.
    IPtr<IDQEPropTable> option = As<IDQEPropTable>(AnyDBTable(model, "Option"));
    option->SetAsString(Gbk("项目名称"), Gbk("城南小学"));
    option->SetAsBoolean("Locked", true);
    return model;
}

// A fresh folder per test; the fixture also checks that no interface leaks.
class ModelFileTest : public LiveObjectTest {
protected:
    // The base class is set up first and torn down last, so the folder exists only within the span
    // that the base fixture watches.
    void SetUp() override {
        LiveObjectTest::SetUp();
        // The counter keeps folders apart within one process even if two tests read the same clock
        // value; the clock stamp makes a clash between separate runs unlikely. It is atomic so
        // that each increment hands out a different number.
        static std::atomic<int> serial{0};
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir_ = fs::temp_directory_path() /
               ("vorn-models-" + std::to_string(stamp) + "-" + std::to_string(++serial));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The error code overloads are used so that cleaning up does not throw and hide the result
        // of the test.
        std::error_code ec;
        // Tests take write permission away from files and from this folder, and a failed ASSERT
        // can leave them so. Permissions come back before the removal, the folder's own first,
        // because listing it and deleting its entries depend on them.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ec))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
        LiveObjectTest::TearDown();
    }

    // GBK path of a file in the folder, named in UTF-8.
    std::string GbkPath(const std::string& utf8Name) const { return Gbk(PathToUtf8(Os(utf8Name))); }
    // The bytes are passed as char8_t so that the path is built from UTF-8 on every platform; a
    // plain narrow string would be read in the platform's own encoding, which on Windows need not
    // be UTF-8.
    fs::path Os(const std::string& utf8Name) const {
        return dir_ / fs::path(std::u8string(utf8Name.begin(), utf8Name.end()));
    }
    // Lists names directly in the folder, in no guaranteed order. The tests compare the result
    // with a list of one name, so any temporary file left beside the target makes them fail.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(PathToUtf8(entry.path().filename()));
        return names;
    }

    fs::path dir_;
};

// ---------------------------------------------------------------------------
// Round trips

TEST_F(ModelFileTest, RoundTripKeepsEveryPartOfTheModel) {
    IPtr<IDQEModel> model = RichModel();
    const std::string file = GbkPath("投标项目 模型.json");
    rqp4::SaveModelToFile(model, file);

    // UTF-8 on disk, under the converted file name.
    const std::string onDisk = ReadUtf8File(Os("投标项目 模型.json"));
    EXPECT_NE(onDisk.find("城南小学改扩建工程"), std::string::npos);
    EXPECT_NE(onDisk.find("\"费用代码\""), std::string::npos);

    IPtr<IDQEModel> loaded = rqp4::LoadDQEModel(file, false, false);
    ExpectSameModel(model, loaded);
    // Saving the loaded model writes the same bytes: nothing drifts.
    EXPECT_EQ(dqe::ModelToJsonText(loaded), onDisk);
    // A saved file is read in one pass (detail tables, a property table and
    // formulas included), to the model the two-pass read makes of it.
    dqe::ModelReadPath path{};
    // The last argument reports which way the text was read. Writing the result again and
    // comparing texts checks the whole model at once.
    const std::string again = dqe::ModelToJsonText(dqe::ModelFromJsonText(onDisk, file, &path));
    EXPECT_EQ(path, dqe::ModelReadPath::OnePass);
    EXPECT_EQ(again, onDisk);
    // The two-pass read serves as the reference for the one-pass read: both must produce the same
    // text.
    EXPECT_EQ(dqe::ModelToJsonText(dqe::ModelFromJsonTextInTwoPasses(onDisk, file)), onDisk);

    // Formulas are bound again: their values come from the variables table,
    // which follows the formula's table in the file.
    IPtr<IDQERecord> s1 = AnyDBTable(loaded, Gbk("汇总"))->FindRecordByID(5);
    EXPECT_EQ(s1->GetExpression(Gbk("金额")), Gbk("RGF + 材料费 * 2"));
    // 1200.5 + 198.5 = 1399. A formula that was read but not bound to its variables could not give
    // this value.
    EXPECT_DOUBLE_EQ(s1->GetAsFloat(Gbk("金额")), 1200.5 + 99.25 * 2);
    EXPECT_EQ(s1->GetAsInteger("Twice"), 8);
    EXPECT_EQ(s1->DetailTable(Gbk("明细"))->Records(0)->ID(), 2);
    // The reference is followed through to the record, not just compared as a number: node 3 has
    // PID 10, so the link must lead to the record whose ID is 10.
    EXPECT_EQ(AnyDBTable(loaded, "BidNode")->FindRecordByID(3)->GetLinkedRecord("PID")->ID(), 10);
    EXPECT_EQ(As<IDQEPropTable>(AnyDBTable(loaded, "Option"))->GetAsString(Gbk("项目名称")),
              Gbk("城南小学"));
}

TEST_F(ModelFileTest, FloatsAreWrittenShortestAndExact) {
    IPtr<IDQEModel> model = Model({Database("DB", {Table("T", {Field("F", dtFloat)})})});
    IPtr<IDQETable> t = AnyDBTable(model, "T");
    for (double v : {0.1, 100.0, -0.0, 1e20, 5e-324}) AddRecord(t, {{"F", v}});
    const std::string text = dqe::ModelToJsonText(model);
    // Each fragment includes the closing brace, so the digits must end there: 0.10000000000000001
    // would not match "0.1}". 100.0 keeps its fraction, which shows in the file that the value is
    // a float, and -0.0 keeps its sign.
    for (const char* written : {"\"F\": 0.1}", "\"F\": 100.0}", "\"F\": -0.0}", "\"F\": 1e+20}",
                                "\"F\": 5e-324}"})
        EXPECT_NE(text.find(written), std::string::npos) << written << "\n" << text;
}

TEST_F(ModelFileTest, AFloatThatIsNotFiniteIsRefusedWithItsPlace) {
    IPtr<IDQEModel> model = Model({Database("DB", {Table("T", {Field("F", dtFloat)})})});
    // JSON has no form for NaN, so the writer has to refuse it. The ID is set to 4 while the index
    // is 0, so the message can be checked for giving both and not mixing them up.
    AddRecord(AnyDBTable(model, "T"), {{"ID", 4}, {"F", std::nan("")}});
    const std::string message = MessageOf<EDQEFileError>([&] { dqe::ModelToJsonText(model, "out.json"); });
    EXPECT_NE(message.find("Model file \"out.json\": database \"DB\", table \"T\", records[0] "
                           "(ID 4), field \"F\""),
              std::string::npos)
        << message;
}

// A loaded record keeps its long texts in room of its own block as far as
// the guess from the record before it goes, the rest beside it: each reads
// back whole whichever way it went, and changes like any other text.
TEST_F(ModelFileTest, LoadedLongTextsReadBackWholeWhereverTheyLie) {
    IPtr<IDQEModel> model = Model({Database("DB", {Table("T", {Field("A"), Field("B"), Field("C")})})});
    IPtr<IDQETable> t = AnyDBTable(model, "T");
    // The Chinese text has ten characters, which is 20 bytes in GBK but 30 in UTF-8, so its length
    // in the file differs from its length in the loaded record.
    const std::string l20(20, 'a'), l30(30, 'b'), l600(600, 'c'), gbk = Gbk("现浇钢筋混凝土矩形柱");
    using Row = std::vector<TDQEVariant>;  // A, B, C
    // The order of the rows matters, since each is loaded with a guess taken from the row before.
    // The first holds 20 + 30 = 50 bytes of long text and the second 30 + 30 + 20 = 80, so the
    // second outgrows its guess. The last two rows cover null beside empty text, and lengths of 7,
    // 8 and 9 on both sides of an eight-byte word.
    const std::vector<Row> rows = {
        {TDQEVariant(l20), TDQEVariant(l30), TDQEVariant()},        // no guess yet
        {TDQEVariant(l30), TDQEVariant(l30), TDQEVariant(l20)},     // more than the guess
        {TDQEVariant("s"), TDQEVariant(gbk), TDQEVariant()},        // less
        {TDQEVariant(l600), TDQEVariant(l20), TDQEVariant(l30)},    // one past the most room
        {TDQEVariant(l20), TDQEVariant(l20), TDQEVariant(l20)},     // after it
        {TDQEVariant(), TDQEVariant(""), TDQEVariant("short")},
        {TDQEVariant("7 bytes"), TDQEVariant("8 bytes!"), TDQEVariant("9 bytes!!")}};
    const char* const kNames[] = {"A", "B", "C"};
    for (const Row& row : rows) AddRecord(t, {{"A", row[0]}, {"B", row[1]}, {"C", row[2]}});
    const std::string written = dqe::ModelToJsonText(model);
    IPtr<IDQEModel> back = dqe::ModelFromJsonText(written, "t.json");
    IPtr<IDQETable> loaded = AnyDBTable(back, "T");
    ASSERT_EQ(loaded->RecordCount(), int32_t(rows.size()));
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(loaded->Records(int32_t(r))->GetValue(kNames[k]), rows[r][std::size_t(k)]) << r << kNames[k];
    EXPECT_EQ(dqe::ModelToJsonText(back), written);
    // One text grows, one becomes null and one shrinks, in three different records. The reads
    // follow after all the changes and include untouched texts of the same records, so a change
    // that overwrote or released a neighbour's bytes would be seen.
    loaded->Records(1)->SetAsString("A", l600);
    loaded->Records(3)->SetIsNull("A", true);
    loaded->Records(4)->SetAsString("C", "x");
    EXPECT_EQ(loaded->Records(1)->GetAsString("A"), l600);
    EXPECT_EQ(loaded->Records(1)->GetAsString("B"), l30);
    EXPECT_TRUE(loaded->Records(3)->IsNull("A"));
    EXPECT_EQ(loaded->Records(3)->GetAsString("C"), l30);
    EXPECT_EQ(loaded->Records(4)->GetAsString("C"), "x");
    EXPECT_EQ(loaded->Records(4)->GetAsString("B"), l20);
}

// Texts are scanned a word of eight bytes at a time: a byte that must be
// escaped or converted is caught wherever in a word it falls, and its
// neighbours in the byte table go out as they are.
// A byte at a time, as JSON has it: where a string's plain run ends.
template <bool asciiOnly>
std::size_t PlainRunByBytes(std::string_view s) {
    // A plain reference for PlainRun: it returns the index of the first byte that ends the run, or
    // the full length if none does, so an empty text gives 0.
    std::size_t i = 0;
    while (i < s.size()) {
        // Where char is signed, bytes from 0x80 up are negative and would wrongly pass the test
        // for being below 0x20; the cast prevents that.
        const auto c = static_cast<unsigned char>(s[i]);
        // Bytes from 0x80 up end the run only when plain ASCII is asked for. 0x7F is plain in both
        // modes, because JSON does not require it to be escaped.
        if (c < 0x20 || c == '"' || c == '\\' || (asciiOnly && c >= 0x80)) break;
        ++i;
    }
    return i;
}

// The run is found many bytes at a time; each byte that may or may not end
// it, at every place of a text long enough for several steps, from every
// start within a step, with plain text to the end or the text ending there.
TEST(PlainRunTest, EndsWhereTheFirstByteJsonEscapesOrAnAsciiRunStops) {
    // The values sit on both sides of each limit: 0x1F and 0x20 at the control characters, 0x21
    // just below the quote, 0x5B and 0x5D around the backslash, 0x7F and 0x80 at the end of ASCII.
    // A comparison that is off by one fails on one of them.
    const unsigned char bytes[] = {'"', '\\', 0x00, 0x01, 0x1F, 0x20, 0x21, 0x5B, 0x5D, 0x7E, 0x7F,
                                   0x80, 0x81, 0x9F, 0xC0, 0xE4, 0xFE, 0xFF};
    for (const unsigned char b : bytes)
        for (std::size_t length = 0; length <= 48; ++length)
            for (std::size_t at = 0; at < length; ++at)
                for (std::size_t start = 0; start < 16 && start <= at; start += 5) {
                    // With length 20, the byte at 12 and start 5, the view has 15 bytes and the
                    // byte lies at 7. A quote makes both modes return 7; 0x80 makes the ASCII mode
                    // return 7 and the other 15.
                    std::string text(length, 'a');
                    text[at] = char(b);
                    // Cutting the view rather than building a shorter text moves its first byte in
                    // memory, so starts with different alignment are covered. The loop keeps start
                    // at or below the special byte, so the byte stays within the view.
                    const std::string_view s = std::string_view(text).substr(start);
                    // The trace names the byte and the positions, without which a failure among so
                    // many combinations could not be traced back.
                    SCOPED_TRACE(::testing::Message() << "byte " << int(b) << ", length " << length << ", at " << at
                                                      << ", from " << start);
                    EXPECT_EQ(dqe::modelfile::PlainRun<true>(s), PlainRunByBytes<true>(s));
                    EXPECT_EQ(dqe::modelfile::PlainRun<false>(s), PlainRunByBytes<false>(s));
                }
    // Two bytes that end it in one step: the first counts.
    const std::string two = std::string(20, 'x') + "\\" + std::string(3, 'x') + "\"" + std::string(20, 'x');
    // The backslash is at index 20 and the quote at 24. A scan that took the last match of a step,
    // or looked for quotes before backslashes, would not return 20.
    EXPECT_EQ(dqe::modelfile::PlainRun<false>(two), 20u);
    // With nothing to stop it the run is the whole length, including the odd byte left over after
    // steps of 8, 16 or 32.
    EXPECT_EQ(dqe::modelfile::PlainRun<true>(std::string(33, 'x')), 33u);
}

TEST_F(ModelFileTest, TextIsEscapedAndConvertedWhereverTheByteFalls) {
    IPtr<IDQEModel> model = Model({Database("DB", {Table("T", {Field("S")})})});
    IPtr<IDQETable> t = AnyDBTable(model, "T");
    // The list mixes bytes that must be escaped, plain neighbours that must not be, such as ! and
    // # around the quote or [ and ] around the backslash, and a two-byte GBK character that must
    // be converted.
    const std::string bytes[] = {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", " ", "!", "#", "[", "]", Gbk("价")};
    std::vector<std::string> texts;
    // The special part moves from position 0 to 17 between two fillers of 17 bytes in total, so it
    // passes every place of two eight-byte words and crosses the borders between them. Different
    // letters before and after it reveal a piece that was lost or swapped.
    for (const std::string& special : bytes)
        for (std::size_t at = 0; at <= 17; ++at)
            texts.push_back(std::string(at, 'a') + special + std::string(17 - at, 'b'));
    // Chinese text beside each of them, and a character whose trail byte is a backslash's.
    const std::string trail5C = "\x95\x5C";  // 昞
    for (const std::string& special : bytes) {
        texts.push_back(Gbk("价") + special + Gbk("格"));
        texts.push_back("ab" + Gbk("价") + special + Gbk("格"));  // after an ASCII start
    }
    // The middle text puts a real quote straight after that trail byte: the quote must be escaped
    // while the 0x5C before it must not.
    texts.insert(texts.end(), {trail5C, Gbk("价") + trail5C + "\"", "a" + trail5C + Gbk("格")});
    for (const std::string& s : texts) AddRecord(t, {{"S", s}});

    const std::string written = dqe::ModelToJsonText(model);
    // These must appear in the file without any escape. The first literal is split in two because
    // a hex escape takes every hex digit that follows, so \x7fb would be read as one number.
    for (const char* plain : {"a\x7f" "b", "a b", "a!b", "a#b", "a[b", "a]b", "a价b"})
        EXPECT_NE(written.find(plain), std::string::npos) << plain;
    // Each as nlohmann's dump writes its UTF-8 form.
    for (const std::string& s : texts) {
        // The expected form comes from the JSON library instead of being spelt out here. The colon
        // before and the brace after it tie the search to a complete value, so a match inside a
        // longer text does not count.
        const std::string shown = nlohmann::json(text::GbkToUtf8(s)).dump();
        EXPECT_NE(written.find(": " + shown + "}"), std::string::npos) << shown;
    }
    IPtr<IDQEModel> back = dqe::ModelFromJsonText(written, "t.json");
    IPtr<IDQETable> loaded = AnyDBTable(back, "T");
    ASSERT_EQ(loaded->RecordCount(), int32_t(texts.size()));
    // Back in the model the texts are GBK again and must equal the originals byte for byte, the
    // 0x5C trail byte included.
    for (int32_t r = 0; r < loaded->RecordCount(); ++r)
        EXPECT_EQ(loaded->Records(r)->GetAsString("S"), texts[std::size_t(r)]) << r;
}

TEST_F(ModelFileTest, HandWrittenFilesMayLeaveThingsOut) {
    // No IDs, a type by code, an integer in a float field, a field left out
    // (null), a comment, and a formula whose variables come later in the file.
    const std::string text = R"({
      "version": 1,
      "comment": "written by hand",
      "databases": [{"name": "DB", "tables": [
        {"name": "Sum", "fields": [
           {"name": "E", "type": 4, "variables": {"table": "Codes"}},
           {"name": "Price", "type": "float"}, {"name": "Note", "type": "string"}],
         "records": [{"E": "A*2", "Price": 3}, {"Note": "n"}]},
        {"name": "Codes", "fields": [{"name": "Code", "type": "string"},
                                     {"name": "Amount", "type": "float"}],
         "records": [{"Code": "A", "Amount": 21}]}]}]})";
    // The formula names only its variables table; the columns Code and Amount are found without
    // being named in the file.
    IPtr<IDQEModel> model = dqe::ModelFromJsonText(text, "hand.json");
    IPtr<IDQETable> sum = AnyDBTable(model, "Sum");
    ASSERT_EQ(sum->RecordCount(), 2);
    // Records without an ID are numbered from 1 in the order they appear.
    EXPECT_EQ(sum->Records(0)->ID(), 1);
    EXPECT_EQ(sum->Records(1)->ID(), 2);
    // Code A has the amount 21, so A*2 gives 42, although the table with A follows the formula in
    // the text.
    EXPECT_DOUBLE_EQ(sum->Records(0)->GetAsFloat("E"), 42.0);
    // The file gives 3 without a fraction, yet the field's type decides: the value is stored as a
    // float, not as an integer.
    EXPECT_EQ(sum->Records(0)->GetValue("Price").GetKind(), TDQEVariant::Kind::Float);
    EXPECT_TRUE(sum->Records(0)->IsNull("Note"));
    EXPECT_TRUE(sum->Records(1)->IsNull("E"));
    EXPECT_TRUE(sum->Records(1)->IsNull("Price"));
}

// A record's keys are matched to fields byte for byte: names of one length
// that differ in a single byte, wherever it lies, are never taken for each
// other, though a record skips the fields before the one it gives.
TEST_F(ModelFileTest, KeysDifferingInOneByteReadIntoTheirOwnFields) {
    // The lengths lie around 8 and 16, where a comparison made in words of several bytes changes
    // its number of steps or has a remainder to handle.
    for (std::size_t length : {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 24}) {
        SCOPED_TRACE(length);
        std::vector<std::string> names;
        // Length 3 gives baa, aba, aab and finally aaa: any two names differ in at most two
        // places, and aaa differs from each other name in exactly one.
        for (std::size_t at = 0; at < length; ++at) {
            names.push_back(std::string(length, 'a'));
            names.back()[at] = 'b';
        }
        names.push_back(std::string(length, 'a'));
        // An ordered document keeps its keys in the order given here, so in the text a table's
        // name and fields come before its records.
        nlohmann::ordered_json fields = nlohmann::ordered_json::array(), records = nlohmann::ordered_json::array();
        for (const std::string& name : names) fields.push_back({{"name", name}, {"type", "integer"}});
        // Record i gives a value to field i alone, the number i + 100, so a value found in the
        // wrong field also tells where it came from.
        for (std::size_t i = 0; i < names.size(); ++i) records.push_back({{names[i], int(i) + 100}});
        // The extra braces around the single database and the single table make them arrays of one
        // object; with one pair fewer the library would build an object in their place.
        const nlohmann::ordered_json doc = {
            {"version", 1},
            {"databases", {{{"name", "DB"}, {"tables", {{{"name", "T"}, {"fields", fields}, {"records", records}}}}}}}};
        IPtr<IDQEModel> model = dqe::ModelFromJsonText(doc.dump(), "keys.json");
        IPtr<IDQETable> table = AnyDBTable(model, "T");
        ASSERT_EQ(table->RecordCount(), int32_t(names.size()));
        for (std::size_t i = 0; i < names.size(); ++i)
            for (std::size_t f = 0; f < names.size(); ++f) {
                IPtr<IDQERecord> record = table->Records(int32_t(i));
                if (f == i) {
                    // For length 3, record 2 must hold 102 in aab and null in the other three
                    // fields. Checking the nulls as well catches a value stored twice.
                    EXPECT_EQ(record->GetAsInteger(names[f]), int32_t(i) + 100) << names[f];
                } else {
                    EXPECT_TRUE(record->IsNull(names[f])) << names[i] << " read into " << names[f];
                }
            }
    }
}

// ---------------------------------------------------------------------------
// The documented example

TEST_F(ModelFileTest, TheDocumentedExampleLoads) {
    IPtr<IDQEModel> model = rqp4::LoadDQEModel(FixtureGbkPath("bid-project.json"));
    ASSERT_TRUE(model->FindDatabase("DB"));
    IPtr<IDQETable> nodes = AnyDBTable(model, "BidNode");
    ASSERT_EQ(nodes->RecordCount(), 3);
    IPtr<IDQERecord> building = nodes->FindRecordByID(2);
    EXPECT_EQ(building->GetAsString("NodeName"), Gbk("教学楼"));
    EXPECT_EQ(building->GetLinkedRecord("PID")->GetAsString("NodeName"), Gbk("城南小学改扩建工程"));
    EXPECT_TRUE(nodes->FindRecordByID(3)->IsNull("Amount"));

    IPtr<IDQERecord> summary = AnyDBTable(model, "BidSummary")->FindRecordByID(1);
    // The expected result is 120000 + 588000.2625 = 708000.2625. It is written as a calculation so
    // that its parts can be found again in the example.
    EXPECT_DOUBLE_EQ(summary->GetAsFloat("Amount"), 120000 + 560000.25 * 1.05);
    IPtr<IDQETable> fees = summary->DetailTable("Fees");
    ASSERT_EQ(fees->RecordCount(), 2);
    EXPECT_EQ(fees->Records(1)->GetAsString("FeeName"), Gbk("规费"));

    IPtr<IDQEPropTable> option = As<IDQEPropTable>(AnyDBTable(model, "Option"));
    EXPECT_EQ(option->GetAsInteger("BidType"), 1);
    EXPECT_EQ(option->GetAsString("ProjectName"), Gbk("城南小学"));
    EXPECT_FALSE(option->GetAsBoolean("Locked"));
}

TEST_F(ModelFileTest, TheDocumentShowsTheExampleFixture) {
    const std::string doc = ReadUtf8File(fs::path(VORN_FIXTURES_DIR) / ".." / ".." / "docs" /
                                         "model-format.md");
    // The newline belongs to the opening fence, so the text taken out starts with the first byte
    // of the JSON. Only the first such block of the document is compared.
    const std::string open = "```json\n";
    const auto start = doc.find(open);
    ASSERT_NE(start, std::string::npos);
    // The search for the closing fence starts behind the opening one; from the start of the block
    // it would find the opening fence itself.
    const auto end = doc.find("```", start + open.size());
    ASSERT_NE(end, std::string::npos);
    // The comparison covers every byte, spaces and the last newline included, so the document and
    // the fixture have to be changed together.
    EXPECT_EQ(doc.substr(start + open.size(), end - start - open.size()),
              ReadUtf8File(FixturePath("bid-project.json")));
}

// ---------------------------------------------------------------------------
// Bad input

// A model file of database "DB" with the given tables.
std::string Doc(const std::string& tables) {
    return R"({"version": 1, "databases": [{"name": "DB", "tables": [)" + tables + "]}]}";
}

// A complete table object that must end in its closing brace: the helpers cut off that last
// character to add records. It also contains one line break, on which the line numbers expected in
// some messages depend.
const std::string kStrings =
    R"({"name": "T", "fields": [{"name": "S", "type": "string"}, {"name": "N", "type": "integer"},
        {"name": "B", "type": "boolean"}, {"name": "E", "type": "expression"}]})";

std::string Strings(const std::string& records) {
    // Drops the closing brace, adds the records and closes the table again. The argument is the
    // inside of the array, so an empty string gives a table with no records.
    return Doc(kStrings.substr(0, kStrings.size() - 1) + ", \"records\": [" + records + "]}");
}

std::string Repeat(const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

// One faulty text and what its message must contain. The text is a std::string because some cases
// hold NUL bytes; all the fragments listed must be found, not just one.
struct BadCase {
    const char* label;
    std::string text;
    std::vector<std::string> expected;  // UTF-8 fragments of the message
};

std::vector<BadCase> BadCases() {
    const std::string valid = Strings(R"({"ID": 1, "S": "a"})");
    // Lines, columns and file bytes count from 1: in the first case the comma is the 17th
    // character of the third line. The byte inside a name counts from 0, so the NUL after T is at
    // byte 1. Texts with NUL bytes are built with an explicit length or by adding the character,
    // because a plain literal would end at the first NUL.
    return {
        {"not JSON", "{\n  \"version\": 1,\n  \"databases\": [,]\n}",
         {"not valid JSON at line 3, column 17"}},
        {"truncated", valid.substr(0, valid.size() / 2), {"ends too early"}},
        {"truncated after a key", R"({"databases": )", {"ends too early"}},
        {"empty", " \n", {"the file is empty"}},
        {"NUL after the document", std::string(R"({"version": 1, "databases": []})") + '\0' + "garbage",
         {"a NUL byte at line 1, column 32 (byte 32)"}},
        {"NUL inside", std::string(R"({"version": 1,)") + '\0' + R"("databases": []})",
         {"a NUL byte at line 1, column 15 (byte 15)"}},
        {"UTF-16", std::string("{\0}\0", 4), {"UTF-16 (or UTF-32) text; model files are UTF-8"}},
        {"UTF-16 with its mark", std::string("\xFF\xFE{\0}\0", 6), {"UTF-16 (or UTF-32)"}},
        {"UTF-32, big end first", std::string("\0\0\xFE\xFF\0\0\0{", 8), {"UTF-16 (or UTF-32)"}},
        {"bytes that are not UTF-8", Strings("{\"S\": \"\xC0\xFF\"}"), {"not valid JSON", "UTF-8"}},
        {"top level not an object", "[1]", {"must be an object, found an array"}},
        {"nested too deeply", std::string(100000, '[') + std::string(100000, ']'),
         {"must be an object"}},
        {"no version", R"({"databases": []})", {"no format \"version\""}},
        {"another version", R"({"version": 2, "databases": []})",
         {"format version 2 is not supported"}},
        {"databases not an array", R"({"version": 1, "databases": {}})",
         {"\"databases\" must be an array, found an object"}},
        {"tables not an array", R"({"version": 1, "databases": [{"name": "DB", "tables": 3}]})",
         {"database \"DB\": \"tables\" must be an array, found an integer"}},
        {"fields not an array", Doc(R"({"name": "T", "fields": "S"})"),
         {"table \"T\": \"fields\" must be an array"}},
        {"records not an array", Doc(R"({"name": "T", "records": {}})"),
         {"table \"T\": \"records\" must be an array"}},
        {"table without a name", Doc(R"({"fields": []})"), {"tables[0]: no \"name\""}},
        {"unknown data type", Doc(R"({"name": "T", "fields": [{"name": "A", "type": "flaot"}]})"),
         {"table \"T\", field \"A\": unknown data type \"flaot\""}},
        {"unknown data type code", Doc(R"({"name": "T", "fields": [{"name": "A", "type": 9}]})"),
         {"field \"A\": unknown data type 9"}},
        {"misspelt key", Doc(R"({"name": "T", "fields": [{"name": "A", "type": "string",
                                                          "requried": true}]})"),
         {"field \"A\": unknown key \"requried\""}},
        {"reference without its table",
         Doc(R"({"name": "T", "fields": [{"name": "PID", "type": "reference"}]})"),
         {"field \"PID\": a reference field needs \"link\""}},
        {"reference to a missing table",
         Doc(R"({"name": "T", "fields": [{"name": "PID", "type": "reference", "link": "Nope"}]})"),
         {"field \"PID\": the link table \"Nope\" is not in database \"DB\""}},
        {"formula variables in a missing table",
         Doc(R"({"name": "T", "fields": [{"name": "E", "type": "expression",
                                         "variables": {"table": "Codes"}}]})"),
         {"field \"E\": the variables table \"Codes\""}},
        {"key field that is not an integer",
         Doc(R"({"name": "T", "fields": [{"name": "ID", "type": "string"}]})"), {"\"ID\""}},
        {"two tables of one name", Doc(R"({"name": "T"}, {"name": "t"})"),
         {"table \"t\": duplicate table name"}},
        {"duplicate ID", Strings(R"({"ID": 1}, {"ID": 1})"),
         {"table \"T\", records[1] (ID 1): duplicate ID 1 (records[0] has it too)"}},
        {"duplicate ID in a detail table",
         Doc(R"({"name": "T", "fields": [{"name": "D", "type": "detail", "fields": []}],
                 "records": [{"ID": 1, "D": [{"ID": 5}, {"ID": 5}]}]})"),
         {"records[0] (ID 1), detail \"D\", records[1] (ID 5): duplicate ID 5"}},
        {"text in an integer field", Strings(R"({"ID": 1, "N": "12"})"),
         {"records[0] (ID 1), field \"N\": expected an integer, found text"}},
        {"fraction in an integer field", Strings(R"({"ID": 1, "N": 1.5})"),
         {"field \"N\": expected an integer, found a fractional number"}},
        {"integer out of range", Strings(R"({"ID": 1, "N": 3000000000})"),
         {"field \"N\": 3000000000 is out of the integer range"}},
        {"ID out of range", Strings(R"({"ID": -3000000000})"),
         {"field \"ID\": -3000000000 is out of the integer range"}},
        {"number in a text field", Strings(R"({"ID": 1, "S": 5})"),
         {"field \"S\": expected text, found an integer"}},
        {"text in a Boolean field", Strings(R"({"ID": 1, "B": "true"})"),
         {"field \"B\": expected true or false"}},
        {"number as a formula", Strings(R"({"ID": 1, "E": 5})"),
         {"field \"E\": expected formula text"}},
        {"detail records not an array",
         Doc(R"({"name": "T", "fields": [{"name": "D", "type": "detail"}], "records": [{"D": 1}]})"),
         {"records[0], field \"D\": expected an array of records, found an integer"}},
        {"text with no GBK form", Strings("{\"ID\": 1, \"S\": \"a\xF0\x9F\x98\x80\"}"),
         {"records[0] (ID 1), field \"S\": character U+1F600", "no GBK form"}},
        {"table name with no GBK form", Doc("{\"name\": \"T\xF0\x9F\x98\x80\"}"),
         {"database \"DB\", tables[0]: \"name\": character U+1F600"}},
        {"unknown field", Strings(R"({"ID": 1, "Nmae": "x"})"),
         {"table \"T\", records[0]: unknown field \"Nmae\""}},
        {"one field given twice", Strings(R"({"ID": 1, "S": "x", "s": "y"})"),
         {"records[0]: field \"S\" is given twice"}},
        {"duplicate key", Strings(R"({"ID": 1, "S": "x", "S": "y"})"),
         {"duplicate key \"S\" in databases[0].tables[0].records[0]"}},
        {"duplicate key in a later record", Strings(R"({"ID": 1}, {"ID": 2, "S": "x", "S": "y"})"),
         {"duplicate key \"S\" in databases[0].tables[0].records[1]"}},
        {"record not an object", Strings(R"({"ID": 1}, 7)"),
         {"table \"T\": records[1] is an integer, not an object"}},
        {"formula that does not parse", Strings(R"({"ID": 1, "E": "1 +* 2"})"),
         {"records[0] (ID 1), field \"E\": formula \"1 +* 2\""}},
        {"formula with an unknown variable", Strings(R"({"ID": 3, "E": "XYZ * 2"})"),
         {"records[0] (ID 3), field \"E\": formula \"XYZ * 2\"", "XYZ"}},
        {"value for a calculated field",
         Doc(R"({"name": "T", "fields": [{"name": "C", "type": "calculated", "formula": "1"}],
                 "records": [{"C": 2}]})"),
         {"field \"C\": a calculated field takes no value"}},
        {"records in a property table",
         Doc(R"({"name": "O", "propTable": true, "records": []})"),
         {"table \"O\": a property table holds one \"record\""}},
        {"property record not an object",
         Doc(R"({"name": "O", "propTable": true, "record": [1]})"),
         {"table \"O\": its \"record\" is an array"}},
        {"unknown field in a property record",
         Doc(R"({"name": "O", "propTable": true, "record": {"X": 1}})"),
         {"table \"O\", record: unknown field \"X\""}},
        {"other text after the document", valid + "\n\n  {\"more\": 1}",
         {"other text after the end of the document at line 4, column 3", "{\"more\": 1}"}},
        {"a word after the document", valid + " x", {"other text after the end", "\"x\""}},
        {"number above the float range", Doc(R"({"name": "T", "fields": [{"name": "F", "type": "float"}],
                                                 "records": [{"F": -1.5e400}]})"),
         {"the number -1.5e400 at line 2", "is out of the float range"}},
        {"number below the float range", Doc(R"({"name": "T", "fields": [{"name": "F", "type": "float"}],
                                                 "records": [{"ID": 1}, {"F": 2.5E-400}]})"),
         {"the number 2.5E-400 in databases[0].tables[0].records[1].F is out of the float range"}},
        {"NUL in a table name", Doc("{\"name\": \"T\\u0000x\"}"),
         {"tables[0]: \"name\" holds the control character U+0000 at byte 1"}},
        {"line break in a field name",
         Doc(R"({"name": "T", "fields": [{"name": "A\nB", "type": "string"}]})"),
         {"table \"T\", fields[0]: \"name\" holds the control character U+000A"}},
        {"control character in a database name",
         R"({"version": 1, "databases": [{"name": "D\u001bB"}]})",
         {"databases[0]: \"name\" holds the control character U+001B"}},
        {"control character in a link", Doc(R"({"name": "T", "fields": [
             {"name": "P", "type": "reference", "link": "T\u0007"}]})"),
         {"field \"P\": \"link\" holds the control character U+0007"}},
        {"long formula that does not parse",
         Strings(R"({"ID": 1, "E": ")" + Repeat("1+", 2500) + R"(#"})"),
         {"field \"E\": formula \"" + Repeat("1+", 15) + "...\"", "Unknown character '#'"}},
    };
}

TEST_F(ModelFileTest, BadInputFailsWithTheFileAndThePlace) {
    // Every case must throw EDQEFileError with a message that begins with the file's name;
    // searching backwards from position 0 can match only at the start.
    for (const BadCase& c : BadCases()) {
        SCOPED_TRACE(c.label);
        const std::string message =
            MessageOf<EDQEFileError>([&] { dqe::ModelFromJsonText(c.text, Gbk("坏文件.json")); });
        EXPECT_EQ(message.rfind(Gbk("Model file \"坏文件.json\": "), 0), 0u) << message;
        // The long formula case keeps this limit meaningful: its formula has over 5000 characters,
        // of which the message shows the first 30 and then dots.
        EXPECT_LT(message.size(), 400u) << "a message quotes a short part of the file";
        // The fragments are written in UTF-8 but the message is GBK, so each is converted before
        // the search.
        for (const std::string& fragment : c.expected)
            EXPECT_NE(message.find(Gbk(fragment)), std::string::npos)
                << "missing: " << fragment << "\nin: " << message;
    }
}

// A file with a problem is read once, and the problem is worded as the
// two-pass read words it.
TEST_F(ModelFileTest, BadInputIsReportedInOnePassInTheWordsOfTwo) {
    for (const BadCase& c : BadCases()) {
        SCOPED_TRACE(c.label);
        // Starts at the value the test does not want, so the check below passes only if the reader
        // set it, and did so before it threw.
        dqe::ModelReadPath path = dqe::ModelReadPath::TwoPasses;
        const std::string once =
            MessageOf<EDQEFileError>([&] { dqe::ModelFromJsonText(c.text, Gbk("坏文件.json"), &path); });
        EXPECT_EQ(path, dqe::ModelReadPath::OnePass);
        // The whole messages are compared, so a difference in wording, place or file name counts,
        // not just the kind of error.
        EXPECT_EQ(once,
                  MessageOf<EDQEFileError>([&] { dqe::ModelFromJsonTextInTwoPasses(c.text, Gbk("坏文件.json")); }));
    }
}

// Of several problems one is reported, the same whichever way the file is
// read; the one-pass read meets another of them first in each of these.
TEST_F(ModelFileTest, OfSeveralProblemsTheSameIsReportedEitherWay) {
    // This fault is the one a reader going through the text meets first in many of the cases; the
    // expected message is nevertheless about something that follows it.
    const std::string badValue = R"({"ID": 1, "N": "x"})";
    // Puts a second table after T and its records, so that a fault in the shape of the document
    // comes later in the text than a fault in a record.
    auto thenTable = [&](const std::string& records, const std::string& table) {
        return Doc(kStrings.substr(0, kStrings.size() - 1) + ", \"records\": [" + records + "]}, " +
                   table);
    };
    // This text stops just before the property record. Each case that uses it supplies the record
    // and the brace that closes the table.
    const std::string option = R"({"name": "O", "propTable": true,
        "fields": [{"name": "P", "type": "expression"}], "record": )";
    // The cases fix an order of precedence. Faults in the text or in the shape of any table
    // outrank a bad value, and a bad value in a later record outranks a bad formula in an earlier
    // one. Within a record the key that sorts first wins, whatever its place in the text or the
    // field list: with "S": 5 before "N": "x", N is reported. An ID given after the bad value
    // still appears in the message.
    const struct {
        const char* label;
        std::string text;
        std::string expected;  // UTF-8 fragment of the message
    } cases[] = {
        {"a bad value, then text after the document", Strings(badValue) + " x",
         "other text after the end of the document"},
        {"a bad value, then a duplicate key in the shape",
         thenTable(badValue, R"({"name": "U", "name": "V"})"),
         "duplicate key \"name\" in databases[0].tables[1]"},
        {"a bad value, then an unknown key of a later table",
         thenTable(badValue, R"({"name": "U", "colour": 1})"),
         "table \"U\": unknown key \"colour\" for a table"},
        {"a bad value, then a record that is not an object", Strings(badValue + ", 7"),
         "table \"T\": records[1] is an integer, not an object"},
        {"a bad value, then a table the engine refuses",
         thenTable(badValue, R"({"name": "U", "fields": [{"name": "A", "type": "string"},
                                                          {"name": "a", "type": "string"}]})"),
         "table \"U\", field \"a\": duplicate field name"},
        {"a bad formula, then a bad value", Strings(R"({"ID": 1, "E": "1 +* 2"}, {"ID": 2, "N": "x"})"),
         "records[1] (ID 2), field \"N\": expected an integer, found text"},
        {"a bad value, then a key that names no field", Strings(R"({"ID": 1, "N": "x", "Nmae": 1})"),
         "table \"T\", records[0]: unknown field \"Nmae\""},
        {"a bad value, then the record's ID", Strings(R"({"N": "x", "ID": 7})"),
         "records[0] (ID 7), field \"N\": expected an integer"},
        {"a bad value, then a duplicate ID", Strings(R"({"ID": 1}, {"N": "x", "ID": 1})"),
         "records[1] (ID 1): duplicate ID 1 (records[0] has it too)"},
        {"bad values, the later key first", Strings(R"({"ID": 1, "S": 5, "N": "x"})"),
         "records[0] (ID 1), field \"N\": expected an integer"},
        {"a bad value, then a duplicate key in the record",
         Strings(R"({"ID": 1, "N": "x", "S": "a", "S": "b"})"),
         "duplicate key \"S\" in databases[0].tables[0].records[0]"},
        {"bad formulas, the later key first",
         Doc(R"({"name": "F", "fields": [{"name": "Z", "type": "expression"},
                                          {"name": "A", "type": "expression"}],
                 "records": [{"ID": 1, "Z": "1 +", "A": "2 *"}]})"),
         "records[0] (ID 1), field \"A\": formula \"2 *\""},
        {"bad detail records, the later key first",
         Doc(R"({"name": "D", "fields": [{"name": "Z", "type": "detail", "fields": []},
                                          {"name": "A", "type": "detail", "fields": []}],
                 "records": [{"ID": 1, "Z": [{"ID": 5}, {"ID": 5}], "A": [{"ID": 6}, {"ID": 6}]}]})"),
         "records[0] (ID 1), detail \"A\", records[1] (ID 6): duplicate ID 6"},
        {"a bad property record, then a bad record",
         Doc(option + R"({"X": 1}}, )" + kStrings.substr(0, kStrings.size() - 1) +
             ", \"records\": [" + badValue + "]}"),
         "table \"O\", record: unknown field \"X\""},
        {"a bad formula of a property record, then one of a record",
         Doc(option + R"({"P": "1 +"}}, )" + kStrings.substr(0, kStrings.size() - 1) +
             R"(, "records": [{"ID": 1, "E": "2 *"}]})"),
         "table \"O\", record, field \"P\": formula \"1 +\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        dqe::ModelReadPath path = dqe::ModelReadPath::TwoPasses;
        const std::string once =
            MessageOf<EDQEFileError>([&] { dqe::ModelFromJsonText(c.text, "several.json", &path); });
        EXPECT_EQ(path, dqe::ModelReadPath::OnePass);
        EXPECT_EQ(once, MessageOf<EDQEFileError>([&] { dqe::ModelFromJsonTextInTwoPasses(c.text, "several.json"); }));
        // The two ways agreeing is not enough, as both could report the wrong problem; this pins
        // down which one it has to be.
        EXPECT_NE(once.find(Gbk(c.expected)), std::string::npos) << once;
    }
}

// A table's records read in one pass must follow every key that shapes the
// table; where they do not, the text is read in two passes, to the same model.
TEST_F(ModelFileTest, AnyOrderOfKeysReadsToTheSameModel) {
    using dqe::ModelReadPath;
    // Fields and records are kept as separate pieces of text so that the cases can put them
    // together in either order.
    const std::string fields = R"("fields": [{"name": "S", "type": "string"},
        {"name": "D", "type": "detail", "fields": [{"name": "Q", "type": "integer"}]}])";
    // The second record gives no ID and spells its key as a small s, although the field is S:
    // field names match without regard to case.
    const std::string records = R"("records": [{"ID": 3, "S": "甲", "D": [{"Q": 1}]}, {"s": "b"}])";
    // Each case also states the way of reading it should take. A comment after the records changes
    // nothing about the table and keeps the single pass, while calcDef, late fields or a late
    // database name force the second one.
    const struct {
        const char* label;
        std::string text;
        ModelReadPath path;
    } cases[] = {
        {"fields first", Doc(R"({"name": "T", )" + fields + ", " + records + "}"),
         ModelReadPath::OnePass},
        {"a comment after the records",
         Doc(R"({"name": "T", )" + fields + ", " + records + R"(, "comment": "x"})"),
         ModelReadPath::OnePass},
        {"records first", Doc(R"({"name": "T", )" + records + ", " + fields + "}"),
         ModelReadPath::TwoPasses},
        {"a key that shapes the table after the records",
         Doc(R"({"name": "T", )" + fields + ", " + records + R"(, "calcDef": "C1"})"),
         ModelReadPath::TwoPasses},
        {"the database's name after its tables",
         R"({"version": 1, "databases": [{"tables": [{"name": "T", )" + fields + ", " + records +
             R"(}], "name": "DB"}]})",
         ModelReadPath::TwoPasses},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ModelReadPath path{};
        IPtr<IDQEModel> model = dqe::ModelFromJsonText(c.text, "order.json", &path);
        EXPECT_EQ(path, c.path);
        // The text written from the model is compared with that of the plain two-pass read, so the
        // order of keys may affect the way of reading but not the result.
        EXPECT_EQ(dqe::ModelToJsonText(model),
                  dqe::ModelToJsonText(dqe::ModelFromJsonTextInTwoPasses(c.text, "order.json")));
        IPtr<IDQETable> t = AnyDBTable(model, "T");
        ASSERT_EQ(t->RecordCount(), 2);
        EXPECT_EQ(t->Records(0)->GetAsString("S"), Gbk("甲"));
        EXPECT_EQ(t->Records(0)->DetailTable("D")->Records(0)->GetAsInteger("Q"), 1);
        // Numbering goes on from the IDs already present: the first record has 3, so the second
        // gets 4, not its position 2.
        EXPECT_EQ(t->Records(1)->ID(), 4);
        EXPECT_EQ(t->Records(1)->GetAsString("S"), "b");
    }
}

TEST_F(ModelFileTest, FilesThatCannotBeReadNameTheFile) {
    EXPECT_NE(MessageOf<EDQEFileError>([&] { rqp4::LoadDQEModel(GbkPath("缺少.json")); }).find(Gbk("缺少.json")),
              std::string::npos);
    // The path exists but is a folder; the message has to say so and not merely report a failed
    // read.
    EXPECT_NE(MessageOf<EDQEFileError>([&] { rqp4::LoadDQEModel(Gbk(PathToUtf8(dir_))); }).find("folder"),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// Atomic saves

TEST_F(ModelFileTest, AFailedSaveLeavesThePreviousFileWhole) {
    IPtr<IDQEModel> good = RichModel();
    const std::string file = GbkPath("工程.json");
    rqp4::SaveModelToFile(good, file);
    // These bytes are the reference for the end of the test, after all the failed saves have had
    // their chance to damage the file.
    const std::string before = ReadUtf8File(Os("工程.json"));

    // A model whose text cannot be made: nothing is written.
    IPtr<IDQEModel> bad = Model({Database("DB", {Table("T", {Field("F", dtFloat), Field("S")})})});
    // The record gets the ID 1 from the table, which the message then has to name along with the
    // field. The S field stays null and must not be the one reported.
    AddRecord(AnyDBTable(bad, "T"), {{"F", INFINITY}});
    const std::string notFinite = MessageOf<EDQEFileError>([&] { rqp4::SaveModelToFile(bad, file); });
    EXPECT_NE(notFinite.find(Gbk("工程.json")), std::string::npos);
    EXPECT_NE(notFinite.find("table \"T\", records[0] (ID 1), field \"F\""), std::string::npos) << notFinite;
    IPtr<IDQEModel> badText = Model({Database("DB", {Table("T", {Field("S")})})});
    // The two bytes do not form a GBK character, so the text cannot be converted to UTF-8. The
    // fault lies in the content of a text here, not in a number.
    AddRecord(AnyDBTable(badText, "T"), {{"S", std::string("\xFF\xFF")}});  // not GBK
    EXPECT_NE(MessageOf<EDQEFileError>([&] { rqp4::SaveModelToFile(badText, file); })
                  .find("table \"T\", records[0] (ID 1), field \"S\""),
              std::string::npos);

    // A read-only target: refused, even for a user the file system would let through.
    ASSERT_TRUE(files::FileSetReadOnly(file, true));
    EXPECT_NE(MessageOf<EDQEFileError>([&] { rqp4::SaveModelToFile(bad, file); }), "(no error)");
    // This model could be written without trouble, so its refusal can come only from the read-only
    // mark; the bad model just above would have failed in any case.
    IPtr<IDQEModel> other = Model({Database("DB", {})});
    EXPECT_NE(MessageOf<EDQEFileError>([&] { rqp4::SaveModelToFile(other, file); }), "(no error)");
    // The mark is taken off again before the closing checks, so the last load and the cleanup work
    // on an ordinary file.
    ASSERT_TRUE(files::FileSetReadOnly(file, false));

    EXPECT_EQ(ReadUtf8File(Os("工程.json")), before);
    EXPECT_EQ(Entries(), std::vector<std::string>{"工程.json"});  // no leftovers beside it
    ExpectSameModel(rqp4::LoadDQEModel(file), good);
}

// The pieces ModelToJsonPieces hands out, joined: at least `fewest` of
// them, each but the last at least a piece long.
std::string JoinedPieces(const IPtr<IDQEModel>& model, std::size_t fewest) {
    std::vector<std::string> pieces;
    // Each piece is copied when it is handed over, so the joining below does not depend on how
    // long the passed view stays valid.
    dqe::ModelToJsonPieces(model, {}, [&](std::string_view piece) { pieces.emplace_back(piece); });
    EXPECT_GE(pieces.size(), fewest);
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The last piece is whatever remains and may be short, so it is left out of the length
        // check.
        if (i + 1 < pieces.size()) {
            EXPECT_GE(pieces[i].size(), dqe::kModelTextPiece) << i;
        }
        joined += pieces[i];
    }
    return joined;
}

// A large model goes out in pieces: together they are its text, each but
// the last at least a piece long. A value that cannot be written after the
// first pieces have gone out still leaves the previous file whole and
// nothing beside it.
TEST_F(ModelFileTest, ALargeModelIsSavedInPiecesAndALateFailureKeepsThePreviousFile) {
    IPtr<IDQEModel> big = Model({Database("DB", {Table("T", {Field("S"), Field("F", dtFloat)})})});
    IPtr<IDQETable> table = AnyDBTable(big, "T");
    const std::string name(100, 'n');
    // The names alone come to 20000 * 100 = 2,000,000 bytes, which makes the text large without
    // complicated content.
    for (int i = 0; i < 20000; ++i) AddRecord(table, {{"S", name}, {"F", i * 0.5}});
    const std::string whole = dqe::ModelToJsonText(big);
    // A precondition of the test: a text of two pieces or fewer would say little about joining
    // pieces or about failing after some have gone out.
    ASSERT_GT(whole.size(), 2 * dqe::kModelTextPiece);
    EXPECT_EQ(JoinedPieces(big, 3), whole);

    const std::string file = GbkPath("大.json");
    rqp4::SaveModelToFile(big, file);
    EXPECT_EQ(ReadUtf8File(Os("大.json")), whole);
    // The new record has index 20000 and ID 20001. By the time the writer reaches it, the earlier
    // pieces have been handed out, so the failure comes in the middle of a save.
    AddRecord(table, {{"F", INFINITY}});  // the last record, long after the first piece
    const std::string message = MessageOf<EDQEFileError>([&] { rqp4::SaveModelToFile(big, file); });
    EXPECT_NE(message.find("table \"T\", records[20000] (ID 20001), field \"F\""), std::string::npos) << message;
    EXPECT_EQ(ReadUtf8File(Os("大.json")), whole);
    EXPECT_EQ(Entries(), std::vector<std::string>{"大.json"});  // no leftovers beside it
}

// A table of many records is made by helper threads when it goes out in
// pieces: every kind of value (Chinese text, numbers, formulas, nested
// tables), the same text as one thread makes it, in pieces as long; and of
// two values that cannot be written, in different runs of records, the
// first one's place is the error, as one thread would find it.
TEST_F(ModelFileTest, AManyRecordTableMadeByHelpersIsTheSameText) {
    dqe::FieldSchema amount = Field("Amount", dtExpression);
    amount.variables = {"Costs", "Code", "Value"};
    dqe::FieldSchema items = Field("Items", dtDetail);
    items.detail = std::make_shared<dqe::TableSchema>(Table("Item", {Field("Name"), Field("Rate", dtFloat)}));
    IPtr<IDQEModel> big = Model({Database(
        "DB", {Table("Costs", {Field("Code"), Field("Value", dtFloat)}),
               Table("T", {Field("S"), Field("F", dtFloat), Field("N", dtInteger), amount, items})})});
    AddRecord(AnyDBTable(big, "Costs"), {{"Code", "RGF"}, {"Value", 2.5}});
    IPtr<IDQETable> table = AnyDBTable(big, "T");
    // Large enough for the table to be divided into several runs of records, without which the
    // helpers' order would not be tested.
    const int kRecords = 20000;  // many runs of records
    for (int i = 0; i < kRecords; ++i) {
        IPtr<IDQERecord> r = AddRecord(table, {{"S", Gbk("现浇混凝土") + std::to_string(i % 97)}, {"F", i * 0.25},
                                               {"N", i}});
        // Every third record has a formula and every seventh a detail record, so the runs differ
        // in size and content, and both kinds meet in every 21st record.
        if (i % 3 == 0) r->SetExpression("Amount", "RGF*" + std::to_string(i % 50));
        if (i % 7 == 0) AddRecord(r->DetailTable("Items"), {{"Name", Gbk("人工")}, {"Rate", 0.5}});
    }
    const std::string whole = dqe::ModelToJsonText(big);
    EXPECT_EQ(JoinedPieces(big, 2), whole);

    // The fault in record 15000 comes later in the table, so a helper may run into it before
    // another has reached 5005; the error reported must still be that of 5005.
    table->Records(15000)->SetAsFloat("F", INFINITY);
    // Record 5005 has a detail record to spoil because 5005 = 7 * 715.
    table->Records(5005)->DetailTable("Items")->Records(0)->SetAsFloat("Rate", NAN);
    // The same fault is provoked through both ways of writing, and the same place is expected from
    // each.
    for (const bool inPieces : {false, true}) {
        const std::string message = MessageOf<EDQEFileError>([&] {
            if (inPieces)
                dqe::ModelToJsonPieces(big, {}, [](std::string_view) {});
            else
                dqe::ModelToJsonText(big);
        });
        EXPECT_NE(message.find("table \"T\", records[5005] (ID 5006), field \"Items\""), std::string::npos)
            << message;
    }
}

TEST_F(ModelFileTest, SavingOverAFolderFailsAndKeepsIt) {
    fs::create_directory(Os("目录.json"));
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the save is tried. The file inside later shows that the folder was neither emptied nor
    // replaced.
    std::ofstream(Os("目录.json") / "inside.txt") << "kept";
    IPtr<IDQEModel> model = RichModel();
    const std::string message = MessageOf<EDQEFileError>([&] { rqp4::SaveModelToFile(model, GbkPath("目录.json")); });
    EXPECT_NE(message.find(Gbk("目录.json")), std::string::npos) << message;
    EXPECT_TRUE(fs::is_directory(Os("目录.json")));
    EXPECT_EQ(ReadUtf8File(Os("目录.json") / "inside.txt"), "kept");
    // A save that prepared its text in a temporary file must have removed it again when the target
    // turned out to be a folder.
    EXPECT_EQ(Entries(), std::vector<std::string>{"目录.json"});
}

TEST_F(ModelFileTest, CopyingAPricingFileReportsWhetherTheTargetWasWritten) {
    IPtr<IDQEModel> model = RichModel();
    // The file has the ending .Zip but holds ordinary model text; the copy goes by the content and
    // not by the ending.
    const std::string made = GbkPath("新建.Zip");
    rqp4::SaveModelToFile(model, made);
    EXPECT_TRUE(rqp4::CopyRQP4DQEFile(nullptr, made, GbkPath("单位.RQP4")));
    ExpectSameModel(rqp4::LoadDQEModel(GbkPath("单位.RQP4")), model);
    // The source must still be there: the function copies and does not move.
    EXPECT_TRUE(files::FileExists(made));

    // A source that is not a model file, or a target that cannot be written:
    // false, and the target is as it was.
    const std::string before = ReadUtf8File(Os("单位.RQP4"));
    files::WriteFileAtomically(GbkPath("坏.Zip"), "PK not a model");
    // Three ways to fail follow, each told by the return value and not by an exception: a source
    // that is no model, a source that does not exist, and a target that is a folder.
    EXPECT_FALSE(rqp4::CopyRQP4DQEFile(nullptr, GbkPath("坏.Zip"), GbkPath("单位.RQP4")));
    EXPECT_FALSE(rqp4::CopyRQP4DQEFile(nullptr, GbkPath("缺少.Zip"), GbkPath("单位.RQP4")));
    fs::create_directory(Os("目录.RQP4"));
    EXPECT_FALSE(rqp4::CopyRQP4DQEFile(nullptr, made, GbkPath("目录.RQP4")));
    // Compared once after all the failures, two of which aimed at this very file.
    EXPECT_EQ(ReadUtf8File(Os("单位.RQP4")), before);
}

#if !defined(_WIN32)
TEST_F(ModelFileTest, SavingIntoAReadOnlyFolderKeepsThePreviousFile) {
    const std::string file = GbkPath("a.json");
    IPtr<IDQEModel> first = Model({Database("DB", {})});
    rqp4::SaveModelToFile(first, file);
    const std::string before = ReadUtf8File(Os("a.json"));
    // Only the folder loses its write permission; the file in it stays writable. A save that wrote
    // straight into the existing file would therefore succeed and change it, so the failure
    // expected below shows that saving needs a new entry in the folder.
    fs::permissions(dir_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // A privileged user writes into read-only folders anyway; nothing to check then.
    const bool privileged = std::ofstream(Os("probe")).good();
    // Skipping leaves the test body here, but TearDown still runs and gives the folder its
    // permissions back before removing it.
    if (privileged) GTEST_SKIP() << "folder permissions do not bind this user";
    EXPECT_NE(MessageOf<EDQEFileError>([&] { rqp4::SaveModelToFile(RichModel(), file); }), "(no error)");
    EXPECT_EQ(ReadUtf8File(Os("a.json")), before);
}
#endif

}  // namespace
