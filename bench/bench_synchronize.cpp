// TVORNBDSCacheSynchronizer::Synchronize on generated standard-interface
// caches of 10,000, 100,000 and 1,000,000 records, and the same copy done by
// SQLite, in memory, for comparison.
//
// The cache holds four tables, copied in this order by its control table:
//   Chapter  2%   a tree (PID to an earlier chapter); a total-row table
//   Item    60%   ChapterID into Chapter (1 in 100 dangling), a cost-base
//                 expression over the cost codes, texts, numbers, a nullable note
//   Norm    33%   ItemID into Item (1 in 100 dangling)
//   Fee      5%   a tree, with a calculation definition: its expressions deferred
// The unit project has the same tables with reference and expression fields,
// a template total row in Chapter and the cost codes the expressions use.
//
// SQLite does the same rows with one INSERT ... SELECT per table in one
// transaction: LEFT JOINs null a dangling reference (for the trees, to an
// earlier row of the source, as our copy requires parents first), a top-level
// row of the total-row table gets PID 0, its children are deleted first. The
// tables' INTEGER PRIMARY KEYs are the join indexes. A tree's parent may also
// be a row the destination kept (its total row): those IDs are put in a
// temporary table first, because a SELECT that reads the table being
// inserted into makes SQLite copy the whole result aside before inserting.
// No rollback journal (the copy is one transaction of a scratch database)
// and temporary data in memory, as one sets SQLite up for a bulk copy.
// SQLite stores the formula text; our copy also parses each formula and
// checks its variables. SQLite's faster form of the same copy (each table
// copied whole, then the references and texts put right by UPDATEs) is
// measured too, after its rows are checked equal to the join form's, and
// once more side by side with ours (BM_CopySideBySide: in every iteration
// ours and then SQLite's faster form, each timed on its own), which gives
// the summary's ratio "side by side".
//
// The summary at the end prints per size the time per record, the peak
// memory, both ratios of 1M to 100k (ours, SQLite's) and ours to SQLite's,
// and the heap bytes per record that each of our models holds (the cache,
// and the unit project after the copy).
// Only Synchronize itself (and SQLite's copy) is timed; making the template
// unit project and resetting SQLite's destination tables are not, and each
// side copies each size once untimed first. The machine is shared: run it
// with --benchmark_repetitions=5 for steadier figures (the summary takes the
// median of the repetitions).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "VORN/Business/VORNSynchronizer.h"
#include "host/core/GBKText.h"
#include "host/vorn/VORNDataManagerEP.h"
#include "platform/engine/DQEEngine.h"
#include "platform/framework/ReferenceFramework.h"
#include "platform/referencehost/ReferenceServices.h"

#include "BenchSupport.h"
#include "RealisticData.h"

namespace {

using namespace vorn;

const int64_t kSizes[] = {10000, 100000, 1000000};

using vorn::bench::HeapInUseBytes;
using vorn::bench::PeakMemoryMB;

// ---------------------------------------------------------------------------
// The generated data, shared by both sides

struct Sizes {
    int32_t chapters, items, norms, fees;
    int64_t Total() const { return int64_t(chapters) + items + norms + fees; }
};

Sizes SizesOf(int64_t n) {
    Sizes s;
    s.chapters = int32_t(n * 2 / 100);
    s.items = int32_t(n * 60 / 100);
    s.fees = int32_t(n * 5 / 100);
    s.norms = int32_t(n - s.chapters - s.items - s.fees);
    return s;
}

// Chapter IDs start at 100 (the template's total row is 1), items at 1,
// norms at 1, fees at 10 (the template's fee total is 1).
constexpr int32_t kFirstChapter = 100;
constexpr int32_t kFirstFee = 10;

int32_t ChapterParent(int32_t i) { return i < 10 ? 0 : kFirstChapter + (i * 7) % i; }  // 0: top level
int32_t ItemChapter(int32_t i, const Sizes& s) {
    return i % 100 == 99 ? kFirstChapter + s.chapters + 5 : kFirstChapter + (i * 13) % s.chapters;
}
int32_t NormItem(int32_t i, const Sizes& s) { return i % 100 == 42 ? s.items + 7 : 1 + (i * 17) % s.items; }
int32_t FeeParent(int32_t i) { return i < 5 ? 0 : kFirstFee + (i * 3) % i; }
// The realistic data: items of twelve fields (a feature, a work content and
// a limiting rate more), Chinese names of 18-24 GBK bytes, the cost bases
// one in ten distinct.
using vorn::bench::Suffix;
using vorn::bench::TData;

// 3 of 5 items have a cost base.
std::string ItemBase(int32_t i, const Sizes& s, TData data) {
    static const char* const kBases[] = {"RGF*1.05", "", "RGF+CLF", "JXF*0.3+RGF", ""};
    if (data == TData::Today || !*kBases[i % 5]) return kBases[i % 5];
    return "RGF*" + std::to_string(1 + i % vorn::bench::DistinctFormulaTexts(s.items)) + "/1000+CLF";
}
const char* FeeBase(int32_t i) {
    static const char* const kBases[] = {"RGF+CLF+JXF", "RGF*0.12", "CLF", "(RGF+JXF)*0.035"};
    return kBases[i % 4];
}
std::string Code(int32_t i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%012d", 10101001 + i);
    return buf;
}
const std::string& ItemName(int32_t i, TData data) {
    static const std::string name = text::Utf8ToGbk("现浇混凝土 矩形柱 C30");
    return data == TData::Today ? name : vorn::bench::RealisticName(i);
}
const std::string& ItemFeature() {
    static const std::string feature = text::Utf8ToGbk("1.混凝土种类 2.混凝土强度等级");
    return feature;
}
const std::string& WorkContent() {
    static const std::string work = text::Utf8ToGbk("模板制作、安装、拆除");
    return work;
}
TDQEVariant LimitingRate(int32_t i) { return i % 7 ? TDQEVariant() : TDQEVariant(0.08); }

dqe::FieldSchema Field(const char* name, int32_t kind = dtString, const char* link = "") {
    dqe::FieldSchema f;
    f.name = name;
    f.dataType = kind;
    f.linkTable = link;
    return f;
}
dqe::FieldSchema Expr(const char* name) {
    dqe::FieldSchema f = Field(name, dtExpression);
    f.variables.table = "CostCode";
    return f;
}
dqe::TableSchema Table(const char* name, std::vector<dqe::FieldSchema> fields, bool prop = false) {
    dqe::TableSchema t;
    t.name = name;
    t.fields = std::move(fields);
    t.propTable = prop;
    return t;
}

using vorn::bench::Append;
using vorn::bench::Ref;
using vorn::bench::TableOf;
using vorn::bench::TValues;

// The fields the realistic data adds to the end of the items of either side.
void AddRealisticFields(dqe::TableSchema& items) {
    items.fields.push_back(Field("ItemFeature"));
    items.fields.push_back(Field("WorkContent"));
    items.fields.push_back(Field("LimitingRate", dtFloat));
}

dqe::ModelSchema Widened(dqe::ModelSchema schema, TData data) {
    if (data == TData::Realistic)
        for (dqe::TableSchema& table : schema.databases[0].tables)
            if (table.name == "Item") AddRealisticFields(table);
    return schema;
}

IPtr<IDQEModel> MakeCache(const Sizes& s, TData data) {
    IPtr<IDQEModel> cache = dqe::CreateModel(Widened(dqe::ModelSchema{{dqe::DatabaseSchema{
        "BDS",
        {Table("BDSToRQPContents", {Field("TableName"), Field("IsAddTotalRow", dtBoolean), Field("SQL")}),
         Table("Summary", {Field("BDSBaseAmount"), Field("BaseAmount")}),
         Table("Chapter", {Field("PID", dtInteger), Field("Code"), Field("Name")}),
         Table("Item", {Field("ChapterID", dtInteger), Field("Code"), Field("Name"), Field("Unit"),
                        Field("Quantity", dtFloat), Field("Price", dtFloat), Field("Note"), Field("BaseAmount")}),
         Table("Norm", {Field("ItemID", dtInteger), Field("Code"), Field("Quantity", dtFloat), Field("Price", dtFloat)}),
         Table("Fee", {Field("PID", dtInteger), Field("Code"), Field("BaseAmount"), Field("Rate", dtFloat)})}}}},
        data));
    IPtr<IDQETable> control = TableOf(cache, "BDSToRQPContents");
    Append(control, {{"TableName", "Chapter"}, {"IsAddTotalRow", true}});
    Append(control, {{"TableName", "Item"}, {"IsAddTotalRow", false}});
    Append(control, {{"TableName", "Norm"}, {"IsAddTotalRow", false}});
    Append(control, {{"TableName", "Fee"}, {"IsAddTotalRow", true}});
    Append(TableOf(cache, "Summary"), {{"BDSBaseAmount", "F1+F2"}});

    IPtr<IDQETable> chapters = TableOf(cache, "Chapter");
    for (int32_t i = 0; i < s.chapters; ++i)
        Append(chapters, {{"ID", kFirstChapter + i}, {"PID", Ref(ChapterParent(i))}, {"Code", Code(i).substr(0, 6)},
                          {"Name", ItemName(i, data)}});
    IPtr<IDQETable> items = TableOf(cache, "Item");
    for (int32_t i = 0; i < s.items; ++i) {
        TValues values = {{"ID", 1 + i}, {"ChapterID", ItemChapter(i, s)}, {"Code", Code(i)},
                          {"Name", ItemName(i, data)}, {"Unit", "m3"}, {"Quantity", 1.5 + i % 97},
                          {"Price", 10.0 + i % 1000}, {"Note", i % 3 ? TDQEVariant() : TDQEVariant("checked")},
                          {"BaseAmount", ItemBase(i, s, data)}};
        if (data == TData::Realistic)
            values.insert(values.end(), {{"ItemFeature", ItemFeature()}, {"WorkContent", WorkContent()},
                                         {"LimitingRate", LimitingRate(i)}});
        Append(items, values);
    }
    IPtr<IDQETable> norms = TableOf(cache, "Norm");
    for (int32_t i = 0; i < s.norms; ++i)
        Append(norms, {{"ID", 1 + i}, {"ItemID", NormItem(i, s)}, {"Code", "A5-" + std::to_string(i % 300)},
                       {"Quantity", 0.01 * (i % 500)}, {"Price", 4988.2}});
    IPtr<IDQETable> fees = TableOf(cache, "Fee");
    for (int32_t i = 0; i < s.fees; ++i)
        Append(fees, {{"ID", kFirstFee + i}, {"PID", Ref(FeeParent(i))}, {"Code", "FY" + std::to_string(i)},
                      {"BaseAmount", FeeBase(i)}, {"Rate", 3.5}});
    return cache;
}

IPtr<IDQEModel> MakeUnit(TData data) {
    dqe::TableSchema fee =
        Table("Fee", {Field("PID", dtReference, "Fee"), Field("Code"), Expr("BaseAmount"), Field("Rate", dtFloat)});
    fee.calcDefName = "FeeCalc";
    IPtr<IDQEModel> unit = dqe::CreateModel(Widened(dqe::ModelSchema{{dqe::DatabaseSchema{
        "BusinessDB",
        {Table("Option", {Field("NormDBID", dtInteger), Field("EstiType", dtInteger), Field("BQDBID", dtInteger)}, true),
         Table("CostCode", {Field("Code"), Field("Amount", dtFloat)}),
         Table("Chapter", {Field("PID", dtReference, "Chapter"), Field("Code"), Field("Name")}),
         Table("Item", {Field("ChapterID", dtReference, "Chapter"), Field("Code"), Field("Name"), Field("Unit"),
                        Field("Quantity", dtFloat), Field("Price", dtFloat), Field("Note"), Expr("BaseAmount")}),
         Table("Norm", {Field("ItemID", dtReference, "Item"), Field("Code"), Field("Quantity", dtFloat),
                        Field("Price", dtFloat)}),
         fee}}}},
        data));
    Append(TableOf(unit, "CostCode"), {{"Code", "RGF"}, {"Amount", 386000.0}});
    Append(TableOf(unit, "CostCode"), {{"Code", "CLF"}, {"Amount", 912000.0}});
    Append(TableOf(unit, "CostCode"), {{"Code", "JXF"}, {"Amount", 64500.0}});
    Append(TableOf(unit, "Chapter"), {{"ID", 1}, {"Code", "HJ"}});
    Append(TableOf(unit, "Fee"), {{"ID", 1}, {"Code", "FYHJ"}});
    return unit;
}

// One size's data, made once and kept while that size is measured.
struct Sample {
    int64_t n = 0;
    TData data = TData::Today;
    Sizes sizes{};
    IPtr<IDQEModel> cache;
    double cacheBytes = 0;  // heap held by the cache
};
std::unique_ptr<Sample> gSample;

Sample& SampleOf(int64_t n, TData data) {
    if (!gSample || gSample->n != n || gSample->data != data) {
        gSample.reset();
        gSample = std::make_unique<Sample>();
        gSample->n = n;
        gSample->data = data;
        gSample->sizes = SizesOf(n);
        const double before = HeapInUseBytes();
        gSample->cache = MakeCache(gSample->sizes, data);
        gSample->cacheBytes = HeapInUseBytes() - before;
    }
    return *gSample;
}

void Finish(benchmark::State& state, int64_t records) {
    state.counters["records"] = double(records);
    state.counters["peak_MB"] = PeakMemoryMB();
}

// ---------------------------------------------------------------------------
// Ours

// The registry a copy runs with: a bid project whose cost-code mapping the
// translations read. Its instances are let go with it.
class TCopyRegistry {
public:
    TCopyRegistry() {
        auto dataManager = MakeObject<platform::TReferenceDataManager>(nullptr);
        IPtr<IDQEModel> bid = dqe::CreateModel(dqe::ModelSchema{{dqe::DatabaseSchema{
            "DB", {Table("CostCodeMapping", {Field("CostCodeInRQP"), Field("CostCodeInBDS")})}}}});
        Append(TableOf(bid, "CostCodeMapping"), {{"CostCodeInRQP", "RGF"}, {"CostCodeInBDS", "F1"}});
        dataManager->SetModel(bid);
        registry_->InstanceManager()->RegisterInstance("VORN.Global.DataManager",
                                                       IPtr<IInterface>(dataManager->BasicInterface()));
    }
    ~TCopyRegistry() { registry_->InstanceManager()->Clear(); }
    TCopyRegistry(const TCopyRegistry&) = delete;
    TCopyRegistry& operator=(const TCopyRegistry&) = delete;
    IPtr<IEXORegistry> get() const { return IPtr<IEXORegistry>(registry_.get()); }

private:
    IPtr<platform::TReferenceRegistry> registry_ = MakeObject<platform::TReferenceRegistry>();
};

// Every record of the cache in the unit project, the template's two rows
// not counted.
int64_t CopiedRecords(const IPtr<IDQEModel>& unit) {
    return TableOf(unit, "Chapter")->RecordCount() + TableOf(unit, "Item")->RecordCount() +
           TableOf(unit, "Norm")->RecordCount() + TableOf(unit, "Fee")->RecordCount() - 2;
}

void BM_Synchronize(benchmark::State& state, TData data) {
    Sample& s = SampleOf(state.range(0), data);
    const TCopyRegistry registry;
    const IPtr<IEXORegistry> reg = registry.get();
    // One run before the timed ones: the first copy of a size also pays for
    // the process growing its heap, which is not the copy's cost.
    TVORNBDSCacheSynchronizer::Synchronize(reg, MakeUnit(data), s.cache);
    int64_t copied = 0;
    double unitBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        IPtr<IDQEModel> unit = MakeUnit(data);
        const double before = HeapInUseBytes();
        state.ResumeTiming();
        TVORNBDSCacheSynchronizer::Synchronize(reg, unit, s.cache);
        state.PauseTiming();
        unitBytes = HeapInUseBytes() - before;
        copied = CopiedRecords(unit);
        unit.Reset();
        state.ResumeTiming();
    }
    if (copied != s.sizes.Total()) state.SkipWithError("not every record was copied");
    Finish(state, s.sizes.Total());
    state.counters["cache_B_per_rec"] = s.cacheBytes / double(s.sizes.Total());
    state.counters["unit_B_per_rec"] = unitBytes / double(s.sizes.Total());
}

// ---------------------------------------------------------------------------
// SQLite

class SqliteDB {
public:
    SqliteDB() {
        if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed");
    }
    ~SqliteDB() { sqlite3_close(db_); }
    SqliteDB(const SqliteDB&) = delete;
    SqliteDB& operator=(const SqliteDB&) = delete;

    void Exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message + " in: " + sql);
        }
    }
    sqlite3* get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(db)) + " in: " + sql);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int i, int64_t v) { return Check(sqlite3_bind_int64(stmt_, i, v)); }
    Statement& Bind(int i, double v) { return Check(sqlite3_bind_double(stmt_, i, v)); }
    Statement& Bind(int i, const std::string& v) {
        return Check(sqlite3_bind_text(stmt_, i, v.data(), int(v.size()), SQLITE_TRANSIENT));
    }
    Statement& BindNull(int i) { return Check(sqlite3_bind_null(stmt_, i)); }
    Statement& BindRef(int i, int32_t id) { return id ? Bind(i, int64_t(id)) : BindNull(i); }
    Statement& BindText(int i, const char* v) { return *v ? Bind(i, std::string(v)) : BindNull(i); }
    void Run() {
        if (sqlite3_step(stmt_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

private:
    Statement& Check(int rc) {
        if (rc != SQLITE_OK) throw std::runtime_error("sqlite3_bind failed");
        return *this;
    }
    sqlite3_stmt* stmt_ = nullptr;
};

const char* const kSqliteSchema = R"(
CREATE TABLE bds_chapter (id INTEGER PRIMARY KEY, pid INTEGER, code TEXT, name TEXT);
CREATE TABLE bds_item (id INTEGER PRIMARY KEY, chapter_id INTEGER, code TEXT, name TEXT, unit TEXT,
                       quantity REAL, price REAL, note TEXT, base_amount TEXT);
CREATE TABLE bds_norm (id INTEGER PRIMARY KEY, item_id INTEGER, code TEXT, quantity REAL, price REAL);
CREATE TABLE bds_fee (id INTEGER PRIMARY KEY, pid INTEGER, code TEXT, base_amount TEXT, rate REAL);
CREATE TABLE chapter (id INTEGER PRIMARY KEY, pid INTEGER, code TEXT, name TEXT);
CREATE TABLE item (id INTEGER PRIMARY KEY, chapter_id INTEGER, code TEXT, name TEXT, unit TEXT,
                   quantity REAL, price REAL, note TEXT, base_amount TEXT);
CREATE TABLE norm (id INTEGER PRIMARY KEY, item_id INTEGER, code TEXT, quantity REAL, price REAL);
CREATE TABLE fee (id INTEGER PRIMARY KEY, pid INTEGER, code TEXT, base_amount TEXT, rate REAL);
)";

// The columns the realistic data adds to the end of the items.
const char* const kSqliteRealisticColumns = R"(
ALTER TABLE bds_item ADD COLUMN item_feature TEXT; ALTER TABLE bds_item ADD COLUMN work_content TEXT;
ALTER TABLE bds_item ADD COLUMN limiting_rate REAL;
ALTER TABLE item ADD COLUMN item_feature TEXT; ALTER TABLE item ADD COLUMN work_content TEXT;
ALTER TABLE item ADD COLUMN limiting_rate REAL;
)";
const char* const kSqliteRealisticItemCopy =
    "INSERT INTO item (id, chapter_id, code, name, unit, quantity, price, note, base_amount, item_feature,"
    " work_content, limiting_rate)"
    " SELECT s.id, c.id, s.code, s.name, s.unit, s.quantity, s.price, s.note, NULLIF(s.base_amount, ''),"
    " s.item_feature, s.work_content, s.limiting_rate"
    " FROM bds_item s LEFT JOIN chapter c ON c.id = s.chapter_id ORDER BY s.id";

const char* const kSqliteSetUp = R"(
PRAGMA journal_mode = OFF;
PRAGMA temp_store = MEMORY;
CREATE TEMP TABLE kept (id INTEGER PRIMARY KEY);
)";

// The template's rows, before each copy.
const char* const kSqliteReset = R"(
DELETE FROM chapter; DELETE FROM item; DELETE FROM norm; DELETE FROM fee;
INSERT INTO chapter (id, code) VALUES (1, 'HJ');
INSERT INTO fee (id, code) VALUES (1, 'FYHJ');
)";

// The copy, one statement per step, prepared once. A parent survives when it
// is an earlier source row or a row the destination kept (the total row,
// listed in `kept` before the insert); a reference into another table when
// that table holds the record. Null parents in the total-row tables become 0.
const char* const kSqliteCopy[] = {
    "DELETE FROM chapter WHERE pid IS NOT NULL",
    "DELETE FROM kept",
    "INSERT INTO kept SELECT id FROM chapter",
    "INSERT INTO chapter (id, pid, code, name)"
    " SELECT s.id, CASE WHEN s.pid IS NULL THEN 0 ELSE COALESCE(p.id, k.id) END, s.code, s.name"
    " FROM bds_chapter s LEFT JOIN bds_chapter p ON p.id = s.pid AND p.id < s.id"
    "                    LEFT JOIN kept k ON k.id = s.pid"
    " ORDER BY s.id",
    "DELETE FROM item",
    "INSERT INTO item (id, chapter_id, code, name, unit, quantity, price, note, base_amount)"
    " SELECT s.id, c.id, s.code, s.name, s.unit, s.quantity, s.price, s.note, NULLIF(s.base_amount, '')"
    " FROM bds_item s LEFT JOIN chapter c ON c.id = s.chapter_id ORDER BY s.id",
    "DELETE FROM norm",
    "INSERT INTO norm (id, item_id, code, quantity, price)"
    " SELECT s.id, i.id, s.code, s.quantity, s.price"
    " FROM bds_norm s LEFT JOIN item i ON i.id = s.item_id ORDER BY s.id",
    "DELETE FROM fee WHERE pid IS NOT NULL",
    "DELETE FROM kept",
    "INSERT INTO kept SELECT id FROM fee",
    "INSERT INTO fee (id, pid, code, base_amount, rate)"
    " SELECT s.id, CASE WHEN s.pid IS NULL THEN 0 ELSE COALESCE(p.id, k.id) END, s.code, s.base_amount, s.rate"
    " FROM bds_fee s LEFT JOIN bds_fee p ON p.id = s.pid AND p.id < s.id"
    "                LEFT JOIN kept k ON k.id = s.pid"
    " ORDER BY s.id",
};

// SQLite's faster form of the same copy: each table copied whole, then the
// rows put right that the joins above make right while copying: dangling
// references nulled (a tree's parent survives when it is an earlier source
// row or a row the destination kept), top-level rows of a total-row table
// given the parent 0, empty cost bases made null. Its result must equal the
// join form's (checked before it is timed).
const char* const kSqliteFastCopy[] = {
    "DELETE FROM chapter WHERE pid IS NOT NULL",
    "DELETE FROM kept",
    "INSERT INTO kept SELECT id FROM chapter",
    "INSERT INTO chapter SELECT * FROM bds_chapter",
    "UPDATE chapter SET pid = 0 WHERE pid IS NULL AND id NOT IN (SELECT id FROM kept)",
    "UPDATE chapter SET pid = NULL WHERE pid <> 0 AND pid NOT IN (SELECT id FROM kept)"
    " AND (pid >= id OR NOT EXISTS (SELECT 1 FROM chapter p WHERE p.id = chapter.pid))",
    "DELETE FROM item",
    "INSERT INTO item SELECT * FROM bds_item",
    "UPDATE item SET chapter_id = NULL"
    " WHERE NOT EXISTS (SELECT 1 FROM chapter c WHERE c.id = item.chapter_id)",
    "UPDATE item SET base_amount = NULL WHERE base_amount = ''",
    "DELETE FROM norm",
    "INSERT INTO norm SELECT * FROM bds_norm",
    "UPDATE norm SET item_id = NULL WHERE NOT EXISTS (SELECT 1 FROM item i WHERE i.id = norm.item_id)",
    "DELETE FROM fee WHERE pid IS NOT NULL",
    "DELETE FROM kept",
    "INSERT INTO kept SELECT id FROM fee",
    "INSERT INTO fee SELECT * FROM bds_fee",
    "UPDATE fee SET pid = 0 WHERE pid IS NULL AND id NOT IN (SELECT id FROM kept)",
    "UPDATE fee SET pid = NULL WHERE pid <> 0 AND pid NOT IN (SELECT id FROM kept)"
    " AND (pid >= id OR NOT EXISTS (SELECT 1 FROM fee p WHERE p.id = fee.pid))",
};

const char* const kDestinationTables[] = {"chapter", "item", "norm", "fee"};

void FillSqlite(SqliteDB& db, const Sizes& s, TData data) {
    db.Exec(kSqliteSetUp);
    db.Exec(kSqliteSchema);
    if (data == TData::Realistic) db.Exec(kSqliteRealisticColumns);
    db.Exec("BEGIN");
    {
        Statement chapter(db.get(), "INSERT INTO bds_chapter VALUES (?, ?, ?, ?)");
        for (int32_t i = 0; i < s.chapters; ++i) {
            chapter.Bind(1, int64_t(kFirstChapter + i)).BindRef(2, ChapterParent(i)).Bind(3, Code(i).substr(0, 6));
            chapter.Bind(4, ItemName(i, data)).Run();
        }
        const bool realistic = data == TData::Realistic;
        Statement item(db.get(), realistic ? "INSERT INTO bds_item VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                                           : "INSERT INTO bds_item VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (int32_t i = 0; i < s.items; ++i) {
            item.Bind(1, int64_t(1 + i)).Bind(2, int64_t(ItemChapter(i, s))).Bind(3, Code(i)).Bind(4, ItemName(i, data));
            item.Bind(5, std::string("m3")).Bind(6, 1.5 + i % 97).Bind(7, 10.0 + i % 1000);
            if (i % 3) item.BindNull(8); else item.Bind(8, std::string("checked"));
            item.Bind(9, ItemBase(i, s, data));
            if (realistic) {
                item.Bind(10, ItemFeature()).Bind(11, WorkContent());
                if (LimitingRate(i).IsNull()) item.BindNull(12); else item.Bind(12, LimitingRate(i).AsFloat());
            }
            item.Run();
        }
        Statement norm(db.get(), "INSERT INTO bds_norm VALUES (?, ?, ?, ?, ?)");
        for (int32_t i = 0; i < s.norms; ++i) {
            norm.Bind(1, int64_t(1 + i)).Bind(2, int64_t(NormItem(i, s))).Bind(3, "A5-" + std::to_string(i % 300));
            norm.Bind(4, 0.01 * (i % 500)).Bind(5, 4988.2).Run();
        }
        Statement fee(db.get(), "INSERT INTO bds_fee VALUES (?, ?, ?, ?, ?)");
        for (int32_t i = 0; i < s.fees; ++i) {
            fee.Bind(1, int64_t(kFirstFee + i)).BindRef(2, FeeParent(i)).Bind(3, "FY" + std::to_string(i));
            fee.BindText(4, FeeBase(i)).Bind(5, 3.5).Run();
        }
    }
    db.Exec("COMMIT");
}


using TStatements = std::vector<std::unique_ptr<Statement>>;

// The statements prepared; for the realistic data the join form's item copy
// names the added columns (the faster form copies every column as it is).
TStatements Prepare(SqliteDB& db, const char* const* sql, std::size_t count, TData data) {
    TStatements statements;
    for (std::size_t i = 0; i < count; ++i) {
        const bool itemCopy = std::string(sql[i]).rfind("INSERT INTO item (", 0) == 0;
        const char* text = itemCopy && data == TData::Realistic ? kSqliteRealisticItemCopy : sql[i];
        statements.push_back(std::make_unique<Statement>(db.get(), text));
    }
    return statements;
}

// Out of line, so that a profile can single it out.
[[gnu::noinline]] void SqliteCopyOnce(Statement& begin, TStatements& copy, Statement& commit) {
    begin.Run();
    for (auto& statement : copy) statement->Run();
    commit.Run();
}

// The rows a query gives; an error in it raises.
int64_t CountOf(SqliteDB& db, const std::string& query) {
    const std::string sql = "SELECT count(*) FROM (" + query + ")";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string(sqlite3_errmsg(db.get())) + " in: " + sql);
    const bool row = sqlite3_step(stmt) == SQLITE_ROW;
    const int64_t n = row ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    if (!row) throw std::runtime_error("no count from: " + sql);
    return n;
}

int64_t CopiedRows(SqliteDB& db) {
    int64_t copied = -2;  // the template's total rows
    for (const char* table : kDestinationTables) copied += CountOf(db, std::string("SELECT * FROM ") + table);
    return copied;
}

// True when the destination tables hold the same rows as after the join
// form's copy: that copy's result is kept aside, the fast form's compared
// with it both ways (EXCEPT takes nulls as equal).
bool FastFormMatches(SqliteDB& db, TStatements& joins, TStatements& fast, Statement& begin, Statement& commit) {
    db.Exec(kSqliteReset);
    SqliteCopyOnce(begin, joins, commit);
    for (const char* table : kDestinationTables)
        db.Exec(("CREATE TEMP TABLE expect_" + std::string(table) + " AS SELECT * FROM " + table).c_str());
    db.Exec(kSqliteReset);
    SqliteCopyOnce(begin, fast, commit);
    bool same = true;
    for (const char* table : kDestinationTables) {
        const std::string mine = table, expect = "expect_" + mine;
        same = same && CountOf(db, "SELECT * FROM " + mine + " EXCEPT SELECT * FROM " + expect) == 0 &&
               CountOf(db, "SELECT * FROM " + expect + " EXCEPT SELECT * FROM " + mine) == 0;
        db.Exec(("DROP TABLE " + expect).c_str());
    }
    return same;
}

// SQLite's copy in the join form (`fast` false) or the faster form.
void SqliteCopy(benchmark::State& state, bool fastForm, TData data) {
    const Sizes s = SizesOf(state.range(0));
    gSample.reset();  // only SQLite's data while SQLite is measured
    sqlite3_memory_highwater(1);
    SqliteDB db;
    FillSqlite(db, s, data);
    TStatements joins = Prepare(db, kSqliteCopy, std::size(kSqliteCopy), data);
    TStatements fast = Prepare(db, kSqliteFastCopy, std::size(kSqliteFastCopy), data);
    Statement begin(db.get(), "BEGIN"), commit(db.get(), "COMMIT");
    if (fastForm && !FastFormMatches(db, joins, fast, begin, commit)) {
        state.SkipWithError("SQLite's faster form left other rows than the join form");
        return;
    }
    TStatements& copy = fastForm ? fast : joins;
    db.Exec(kSqliteReset);
    SqliteCopyOnce(begin, copy, commit);  // untimed, as ours
    for (auto _ : state) {
        state.PauseTiming();
        db.Exec(kSqliteReset);
        state.ResumeTiming();
        SqliteCopyOnce(begin, copy, commit);
    }
    if (CopiedRows(db) != s.Total()) state.SkipWithError("SQLite did not copy every record");
    state.counters["records"] = double(s.Total());
    // SQLite's own allocations: its source and destination tables.
    state.counters["peak_MB"] = double(sqlite3_memory_highwater(0)) / (1024.0 * 1024.0);
}

void BM_SqliteCopy(benchmark::State& state, TData data) { SqliteCopy(state, false, data); }
void BM_SqliteFastCopy(benchmark::State& state, TData data) { SqliteCopy(state, true, data); }

// Our copy and SQLite's faster form side by side: in every iteration ours
// into a new unit project, then SQLite's into its emptied tables, each
// timed on its own (TSideBySide), so that their ratio sees the same minutes
// of a machine whose speed swings. The time the benchmark reports is ours.
void BM_CopySideBySide(benchmark::State& state, TData data) {
    Sample& sample = SampleOf(state.range(0), data);
    const TCopyRegistry registry;
    const IPtr<IEXORegistry> reg = registry.get();
    SqliteDB db;
    FillSqlite(db, sample.sizes, data);
    TStatements fast = Prepare(db, kSqliteFastCopy, std::size(kSqliteFastCopy), data);
    Statement begin(db.get(), "BEGIN"), commit(db.get(), "COMMIT");
    // One run of each before the timed ones, as in the benchmarks of each.
    TVORNBDSCacheSynchronizer::Synchronize(reg, MakeUnit(data), sample.cache);
    db.Exec(kSqliteReset);
    SqliteCopyOnce(begin, fast, commit);
    vorn::bench::TSideBySide sideBySide;
    int64_t copied = 0;
    for (auto _ : state) {
        state.PauseTiming();
        IPtr<IDQEModel> unit = MakeUnit(data);
        state.ResumeTiming();
        sideBySide.Ours([&] { TVORNBDSCacheSynchronizer::Synchronize(reg, unit, sample.cache); });
        state.PauseTiming();
        copied = CopiedRecords(unit);
        unit.Reset();
        db.Exec(kSqliteReset);
        sideBySide.Peer([&] { SqliteCopyOnce(begin, fast, commit); });
        state.ResumeTiming();
    }
    if (copied != sample.sizes.Total() || CopiedRows(db) != sample.sizes.Total())
        state.SkipWithError("not every record was copied");
    state.counters["records"] = double(sample.sizes.Total());
    sideBySide.Report(state, "over_fast");
}

// ---------------------------------------------------------------------------
// Summary

void PrintSummary(const vorn::bench::TSummaryReporter& reporter, TData data) {
    const auto family = [&](const char* name) { return std::string(name) + Suffix(data); };
    std::printf("\n%s data:", data == TData::Realistic ? "Realistic" : "Today's");
    std::printf("\n%9s %12s %9s %12s %9s %12s %11s %11s %12s %12s %12s\n", "records", "ours ns/rec", "peak MB",
                "SQLite ns/rec", "peak MB", "fast ns/rec", "ours/SQLite", "ours/fast", "side by side",
                "cache B/rec", "unit B/rec");
    for (int64_t n : kSizes) {
        const auto* a = reporter.Find(family("BM_Synchronize"), n);
        const auto* b = reporter.Find(family("BM_SqliteCopy"), n);
        const auto* fast = reporter.Find(family("BM_SqliteFastCopy"), n);
        std::printf("%9lld", static_cast<long long>(n));
        if (a) std::printf(" %12.1f %9.0f", a->nsPerRecord, a->Counter("peak_MB")); else std::printf(" %12s %9s", "-", "-");
        if (b) std::printf(" %12.1f %9.0f", b->nsPerRecord, b->Counter("peak_MB")); else std::printf(" %12s %9s", "-", "-");
        if (fast) std::printf(" %12.1f", fast->nsPerRecord); else std::printf(" %12s", "-");
        for (const auto* peer : {b, fast}) {
            if (a && peer && peer->nsPerRecord > 0) std::printf(" %11.2f", a->nsPerRecord / peer->nsPerRecord);
            else std::printf(" %11s", "-");
        }
        vorn::bench::PrintSideBySide(reporter.Find(family("BM_CopySideBySide"), n), "over_fast", 12);
        if (a) std::printf(" %12.0f %12.0f", a->Counter("cache_B_per_rec"), a->Counter("unit_B_per_rec"));
        std::printf("\n");
    }
    reporter.PrintGrowth("ours", family("BM_Synchronize"));
    reporter.PrintGrowth("SQLite", family("BM_SqliteCopy"));
    reporter.PrintGrowth("SQLite's faster form", family("BM_SqliteFastCopy"));
}

void PrintSummary(const vorn::bench::TSummaryReporter& reporter) {
    PrintSummary(reporter, TData::Today);
    PrintSummary(reporter, TData::Realistic);
    std::printf("Figures are the medians of the repetitions. SQLite: the copy with the joins; fast: SQLite's "
                "faster form (each table copied whole, then UPDATEs of the dangling references and empty "
                "texts; its rows checked equal to the join form's before it is timed); side by side: ours "
                "over the faster form's, both run in every iteration of one benchmark. Peak memory: ours is "
                "the process's peak (cache and unit project; sizes run from small to large); SQLite's is its "
                "own allocator's high-water mark (source and destination tables). B/rec: heap bytes each of "
                "our models holds per record (the cache as made, the unit project as the copy leaves it). "
                "Realistic data: items of 12 fields, Chinese names of 18-24 GBK bytes, one in ten cost-base "
                "texts distinct.\n");
}

}  // namespace

int main(int argc, char** argv) {
    using Fn = void (*)(benchmark::State&, TData);
    const std::pair<const char*, Fn> sides[] = {{"BM_Synchronize", BM_Synchronize},
                                                {"BM_SqliteCopy", BM_SqliteCopy},
                                                {"BM_SqliteFastCopy", BM_SqliteFastCopy},
                                                {"BM_CopySideBySide", BM_CopySideBySide}};
    for (TData data : {TData::Today, TData::Realistic})
        for (const auto& [name, fn] : sides)
            for (int64_t n : kSizes)
                benchmark::RegisterBenchmark((std::string(name) + Suffix(data)).c_str(),
                                             [fn = fn, data](benchmark::State& state) { fn(state, data); })
                    ->Arg(n)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    vorn::bench::TSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
