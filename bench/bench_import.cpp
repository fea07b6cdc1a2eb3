// The standard-interface import as a user waits for it, file to file: a
// bidder opens a new unit project, and the plug-in loads the node's cache
// file, runs TVORNBDSCacheSynchronizer::Synchronize into the unit project
// loaded from its built file, and saves the unit file. Set against SQLite
// doing the same copy file to file: open the cache database file, attach a
// new one, make its tables with the template's rows, copy with the joins,
// commit (synchronous, as our save syncs), close.
//
// The data are those of a real import, not the flattering kind: the
// reference host with its standard services, the bid project, the unit
// template and the norm and bill-item databases of tests/fixtures/import
// (the bill items and their norms widened to 12 fields), and a generated
// cache of the fixture cache's tables:
//   FBFX:BQItem    40%  chapters (2%) and bill items below them, 12 fields,
//                       Chinese names of 18-24 GBK bytes, a cost base whose
//                       texts are 10% distinct, 1 in 100 parents dangling
//   FBFX:NormItem  53%  12 fields, copied through the control table's query
//                       (quantity above 0; 1 in 20 is 0), 1 in 100 dangling
//   CSXM:          ten measure-item titles, measure items (2%, cost bases
//                  translated before the copy, sorted after), their norms (5%)
//   ProjectInfo, OtherItem, Summary: the fixture's few rows.
// After the copy the import processor fills bill items from the bill-item
// database and rate details from the gross-rate templates.
//
// Beside it, the two parts a user waits for most, each against its floor on
// the same file: the cache's load against simdjson's DOM parse (where the
// library was found), the unit project's save against a write and fsync of
// its bytes.
//
// Sizes: 10,000 and 100,000 records by default; 1,000,000 takes minutes and
// GBs, so it runs only when asked: VORN_BENCH_IMPORT_SIZES=10000,100000,1000000.
// Run with --benchmark_repetitions=5: the summary takes the medians.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VORN/Business/VORNSynchronizer.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "platform/engine/DQEEngine.h"
#include "platform/hostbase/LateClose.h"
#include "platform/pricing/ReferenceImport.h"
#include "platform/referencehost/ReferenceHost.h"

#include "BenchFiles.h"
#include "BenchSupport.h"
#include "RealisticData.h"

namespace {

using namespace vorn;
namespace fs = std::filesystem;
using vorn::bench::HeapInUseBytes;
using vorn::bench::PeakMemoryMB;
using vorn::bench::PrintSideBySide;
using vorn::bench::TSummaryReporter;

constexpr const char* kSizesVariable = "VORN_BENCH_IMPORT_SIZES";

// The sizes to run: the variable's list, else 10k and 100k.
std::vector<int64_t> ImportSizes() {
    std::vector<int64_t> sizes;
    if (const char* list = std::getenv(kSizesVariable)) {
        std::stringstream in(list);
        for (std::string item; std::getline(in, item, ',');)
            if (!item.empty()) sizes.push_back(std::stoll(item));
    }
    if (sizes.empty()) sizes = {10000, 100000};
    return sizes;
}

std::string Fixture(const std::string& name) { return std::string(VORN_IMPORT_FIXTURES) + "/" + name; }

// ---------------------------------------------------------------------------
// The unit template: the fixture's, its bill items and norms widened

nlohmann::ordered_json FieldJson(const char* name, const char* type) { return {{"name", name}, {"type", type}}; }

// The fields added before the table's last field (its rate detail).
void Widen(nlohmann::ordered_json& table, std::vector<nlohmann::ordered_json> added) {
    auto& fields = table["fields"];
    for (auto& field : added) fields.insert(fields.end() - 1, std::move(field));
}

void WriteTemplate(const fs::path& to) {
    std::ifstream in(Fixture("unit-template.json"), std::ios::binary);
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(in);
    for (auto& table : doc["databases"][0]["tables"]) {
        if (table["name"] == "FBFX:BQItem") {
            nlohmann::ordered_json cost = FieldJson("CostBase", "expression");
            cost["variables"] = {{"table", "CostCode"}, {"name", "Code"}, {"value", "Amount"}};
            Widen(table, {FieldJson("Price", "float"), FieldJson("Remark", "string"), cost});
        } else if (table["name"] == "FBFX:NormItem") {
            Widen(table, {FieldJson("Unit", "string"), FieldJson("Price", "float"), FieldJson("LaborCost", "float"),
                          FieldJson("MaterialCost", "float"), FieldJson("MachineCost", "float"),
                          FieldJson("Remark", "string"), FieldJson("WorkContent", "string")});
        }
    }
    std::ofstream(to, std::ios::binary) << doc.dump(2);
}

// ---------------------------------------------------------------------------
// The generated cache

struct Shape {
    int32_t chapters, items, norms, measures, measureNorms;
    static constexpr int32_t kTitles = 10;
    int64_t Total() const { return int64_t(chapters) + items + norms + kTitles + measures + measureNorms; }
};

Shape ShapeOf(int64_t n) {
    Shape s{};
    s.chapters = int32_t(n * 2 / 100);
    s.items = int32_t(n * 38 / 100);
    s.measures = int32_t(n * 2 / 100);
    s.measureNorms = int32_t(n * 5 / 100);
    s.norms = int32_t(n - s.chapters - s.items - s.measures - s.measureNorms - Shape::kTitles);
    return s;
}

// Bill-item IDs: chapters from 100 (the template's total row is 1), items after them.
constexpr int32_t kFirstChapter = 100;
int32_t FirstItem(const Shape& s) { return kFirstChapter + s.chapters; }
int32_t ChapterParent(int32_t i) { return i < 20 ? 0 : kFirstChapter + (i * 7) % i; }  // 0: top level
int32_t ItemParent(int32_t i, const Shape& s) {
    return i % 100 == 99 ? FirstItem(s) + s.items + 5 : kFirstChapter + (i * 13) % s.chapters;
}
int32_t NormBQItem(int32_t i, const Shape& s) {
    return i % 100 == 42 ? FirstItem(s) + s.items + 7 : FirstItem(s) + (i * 17) % s.items;
}
bool NormCopied(int32_t i) { return i % 20 != 3; }  // the query leaves out norms without quantity

using vorn::bench::RealisticName;

// The listed codes of the fixture's bill-item database, so that the
// processor finds every bill item there.
std::string BillCode(int32_t i) {
    static const char* const kListed[] = {"010101001", "010101002", "010401001", "010502001"};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%03d", kListed[i % 4], 1 + i % 999);
    return buf;
}

// One in ten items has a text of its own; the CostCode variables are the template's.
std::string CostBase(int32_t i, const Shape& s) {
    return "RGF*" + std::to_string(1 + i % vorn::bench::DistinctFormulaTexts(s.items)) + "/1000+JXF*0.35";
}

dqe::FieldSchema Field(const char* name, int32_t kind = dtString) {
    dqe::FieldSchema f;
    f.name = name;
    f.dataType = kind;
    return f;
}

dqe::TableSchema Table(const char* name, std::vector<dqe::FieldSchema> fields, const char* key = "ID") {
    dqe::TableSchema t;
    t.name = name;
    t.keyField = key;
    t.fields = std::move(fields);
    return t;
}

dqe::ModelSchema CacheSchema() {
    const int32_t f = dtFloat, n = dtInteger;
    return dqe::ModelSchema{{dqe::DatabaseSchema{
        "BDS",
        {Table("BDSToRQPContents", {Field("TableName"), Field("IsAddTotalRow", dtBoolean), Field("SQL")}),
         Table("ProjectInfo", {Field("ProjectInfoID", n), Field("Name"), Field("Content")}, "ProjectInfoID"),
         Table("FBFX:BQItem", {Field("PID", n), Field("Code"), Field("Name"), Field("Unit"), Field("ItemFeature"),
                               Field("WorkContent"), Field("Quantity", f), Field("LimitingRate", f),
                               Field("Price", f), Field("Remark"), Field("CostBase")}),
         Table("FBFX:NormItem", {Field("BQItemID", n), Field("Code"), Field("Name"), Field("Quantity", f),
                                 Field("Unit"), Field("Price", f), Field("LaborCost", f), Field("MaterialCost", f),
                                 Field("MachineCost", f), Field("Remark"), Field("WorkContent")}),
         Table("CSXM:MeasureItemTitle", {Field("Name")}),
         Table("CSXM:MeasureItem", {Field("MeasureItemTitleID", n), Field("Code"), Field("Name"),
                                    Field("EstiStyle", n), Field("_BaseAmount"), Field("RQP4BaseAmount"),
                                    Field("GrossRateTempletID", n)}),
         Table("CSXM:NormItem", {Field("MeasureItemID", n), Field("Code"), Field("Name"), Field("Quantity", f)}),
         Table("OtherItem", {Field("PID", n), Field("Description"), Field("BDSBaseAmount"), Field("BaseAmount"),
                             Field("Rate", f)}),
         Table("Summary", {Field("PID", n), Field("Code"), Field("Name"), Field("BDSBaseAmount"),
                           Field("BaseAmount"), Field("Rate", f), Field("RateDetailString")})}}}};
}

using vorn::bench::Append;
using vorn::bench::Ref;
using vorn::bench::TableOf;
using vorn::bench::TValues;
TDQEVariant Gbk(const char* utf8) { return TDQEVariant(text::Utf8ToGbk(utf8)); }

void FillSmallTables(const IPtr<IDQEModel>& cache) {
    IPtr<IDQETable> control = TableOf(cache, "BDSToRQPContents");
    const char* const kNormQuery = "SELECT * FROM FBFX:NormItem WHERE Quantity > 0";
    const std::pair<const char*, bool> kTables[] = {
        {"ProjectInfo", false},          {"FBFX:BQItem", true},      {"FBFX:NormItem", false},
        {"CSXM:MeasureItemTitle", false}, {"CSXM:MeasureItem", false}, {"CSXM:NormItem", false},
        {"OtherItem", true},             {"Summary", true}};
    int32_t id = 0;
    for (const auto& [name, totalRow] : kTables)
        Append(control, {{"ID", ++id}, {"TableName", name}, {"IsAddTotalRow", totalRow},
                         {"SQL", std::string(name) == "FBFX:NormItem" ? TDQEVariant(kNormQuery) : TDQEVariant()}});
    IPtr<IDQETable> info = TableOf(cache, "ProjectInfo");
    Append(info, {{"ProjectInfoID", 1001}, {"Name", Gbk("工程编号")}, {"Content", "JXL-2024-017"}});
    Append(info, {{"ProjectInfoID", 1002}, {"Name", Gbk("工程名称")}, {"Content", Gbk("教学楼")}});
    IPtr<IDQETable> other = TableOf(cache, "OtherItem");
    Append(other, {{"ID", 10}, {"PID", 1}, {"Description", Gbk("暂列金额")}, {"BDSBaseAmount", "Q1"}, {"Rate", 100.0}});
    Append(other, {{"ID", 11}, {"PID", 1}, {"Description", Gbk("总承包服务费")}, {"BDSBaseAmount", "Q2*0.02"},
                   {"Rate", 100.0}});
    IPtr<IDQETable> summary = TableOf(cache, "Summary");
    Append(summary, {{"ID", 1}, {"Code", "ZJ"}, {"Name", Gbk("工程造价")}, {"BDSBaseAmount", "F1+F2+F3"}, {"Rate", 100.0}});
    Append(summary, {{"ID", 11}, {"PID", 1}, {"Code", "FBFXHJ"}, {"Name", Gbk("分部分项工程费")},
                     {"BDSBaseAmount", "1286500"}, {"Rate", 100.0}});
    Append(summary, {{"ID", 14}, {"PID", 1}, {"Code", "GF"}, {"Name", Gbk("规费")}, {"BDSBaseAmount", "F1+F2"},
                     {"Rate", 1.5}, {"RateDetailString", Gbk("SHBXF:社会保险费=1.1;ZFGJJ:住房公积金=0.4")}});
}

void FillBills(const IPtr<IDQEModel>& cache, const Shape& s) {
    IPtr<IDQETable> bills = TableOf(cache, "FBFX:BQItem");
    for (int32_t i = 0; i < s.chapters; ++i)
        Append(bills, {{"ID", kFirstChapter + i}, {"PID", Ref(ChapterParent(i))}, {"Code", BillCode(i).substr(0, 4)},
                       {"Name", RealisticName(i)}});
    const std::string feature = text::Utf8ToGbk("1.混凝土种类 2.混凝土强度等级");
    const std::string work = text::Utf8ToGbk("模板制作、安装、拆除");
    for (int32_t i = 0; i < s.items; ++i)
        Append(bills, {{"ID", FirstItem(s) + i}, {"PID", ItemParent(i, s)}, {"Code", BillCode(i)},
                       {"Name", RealisticName(i + 3)}, {"Unit", "m3"}, {"ItemFeature", feature}, {"WorkContent", work},
                       {"Quantity", 1.5 + i % 97}, {"LimitingRate", i % 7 ? TDQEVariant() : TDQEVariant(-1.0)},
                       {"Price", 10.0 + i % 1000}, {"Remark", i % 3 ? TDQEVariant() : TDQEVariant("checked")},
                       {"CostBase", CostBase(i, s)}});
    IPtr<IDQETable> norms = TableOf(cache, "FBFX:NormItem");
    for (int32_t i = 0; i < s.norms; ++i)
        Append(norms, {{"ID", 1 + i}, {"BQItemID", NormBQItem(i, s)}, {"Code", "A5-" + std::to_string(i % 300)},
                       {"Name", RealisticName(i + 5)}, {"Quantity", NormCopied(i) ? 0.01 * (1 + i % 500) : 0.0},
                       {"Unit", "10m3"}, {"Price", 4988.2}, {"LaborCost", 1200.5 + i % 40},
                       {"MaterialCost", 3400.25}, {"MachineCost", 387.45}, {"Remark", TDQEVariant()},
                       {"WorkContent", work}});
}

void FillMeasures(const IPtr<IDQEModel>& cache, const Shape& s) {
    IPtr<IDQETable> titles = TableOf(cache, "CSXM:MeasureItemTitle");
    for (int32_t i = 0; i < Shape::kTitles; ++i) Append(titles, {{"ID", 1 + i}, {"Name", RealisticName(i)}});
    IPtr<IDQETable> measures = TableOf(cache, "CSXM:MeasureItem");
    for (int32_t i = 0; i < s.measures; ++i)
        Append(measures, {{"ID", 1 + i}, {"MeasureItemTitleID", 1 + (i * 7) % Shape::kTitles},
                          {"Code", "0117" + std::to_string(10000 + (i * 31) % 9000)}, {"Name", RealisticName(i + 7)},
                          {"EstiStyle", 1 + i % 4}, {"_BaseAmount", i % 2 ? "C1+C2" : "C1"},
                          {"GrossRateTempletID", i % 4 == 3 ? TDQEVariant(3) : TDQEVariant()}});
    IPtr<IDQETable> norms = TableOf(cache, "CSXM:NormItem");
    for (int32_t i = 0; i < s.measureNorms; ++i)
        Append(norms, {{"ID", 1 + i}, {"MeasureItemID", 1 + (i * 3) % std::max(1, s.measures)},
                       {"Code", "S1-" + std::to_string(i % 80)}, {"Name", RealisticName(i + 1)}, {"Quantity", 1.0}});
}

IPtr<IDQEModel> MakeCache(const Shape& s) {
    IPtr<IDQEModel> cache = dqe::CreateModel(CacheSchema());
    FillSmallTables(cache);
    FillBills(cache, s);
    FillMeasures(cache, s);
    return cache;
}

// ---------------------------------------------------------------------------
// SQLite

class SqliteDB {
public:
    explicit SqliteDB(const fs::path& file) {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed");
    }
    ~SqliteDB() { sqlite3_close(db_); }
    SqliteDB(const SqliteDB&) = delete;
    SqliteDB& operator=(const SqliteDB&) = delete;

    void Exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message + " in: " + sql);
        }
    }
    // The rows a query gives; an error in it raises.
    int64_t CountOf(const std::string& query) {
        const std::string sql = "SELECT count(*) FROM (" + query + ")";
        sqlite3_stmt* stmt = Prepare(sql);
        const bool row = sqlite3_step(stmt) == SQLITE_ROW;
        const int64_t n = row ? sqlite3_column_int64(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        if (!row) throw std::runtime_error("no count from: " + sql);
        return n;
    }
    sqlite3_stmt* Prepare(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
        return stmt;
    }

private:
    sqlite3* db_ = nullptr;
};

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// One value of the engine's record bound to the insert's parameter i.
void BindValue(sqlite3_stmt* insert, int i, const IPtr<IDQEField>& field) {
    if (field->IsNull()) {
        sqlite3_bind_null(insert, i);
        return;
    }
    switch (field->DataType()) {
        case dtInteger: sqlite3_bind_int64(insert, i, field->AsInteger()); break;
        case dtBoolean: sqlite3_bind_int64(insert, i, field->AsBoolean() ? 1 : 0); break;
        case dtFloat: sqlite3_bind_double(insert, i, field->AsFloat()); break;
        default: {
            const std::string value = field->AsString();
            sqlite3_bind_text(insert, i, value.data(), int(value.size()), SQLITE_TRANSIENT);
        }
    }
}

// The cache database file holds exactly the rows of our cache: each table
// made from the engine's table and filled from its records.
void WriteSqliteCache(const IPtr<IDQEModel>& cache, const fs::path& file) {
    fs::remove(file);
    SqliteDB db(file);
    db.Exec("PRAGMA journal_mode = OFF; BEGIN");
    IPtr<IDQETables> tables = cache->GetDatabase(0)->Tables();
    for (int32_t t = 0; t < tables->Count(); ++t) {
        IPtr<IDQETable> table = tables->Items(t);
        IPtr<IDQEFieldDefs> defs = table->TableDef()->FieldDefs();
        std::string columns, parameters;
        for (int32_t i = 0; i < defs->Count(); ++i) {
            const std::string name = defs->Items(i)->Name();
            const bool key = name == table->TableDef()->KeyFieldName();
            columns += (i ? ", " : "") + Quoted(name) + (key ? " INTEGER PRIMARY KEY" : "");
            parameters += i ? ", ?" : "?";
        }
        db.Exec("CREATE TABLE " + Quoted(table->Name()) + " (" + columns + ")");
        sqlite3_stmt* insert = db.Prepare("INSERT INTO " + Quoted(table->Name()) + " VALUES (" + parameters + ")");
        for (int32_t r = 0; r < table->RecordCount(); ++r) {
            IPtr<IDQERecord> record = table->Records(r);
            for (int32_t i = 0; i < defs->Count(); ++i) BindValue(insert, i + 1, record->Fields(i));
            if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("cannot fill the SQLite cache");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
    }
    db.Exec("COMMIT");
}

// The unit project's tables as the template has them, the columns the copy
// fills, with the template's rows.
const char* const kSqliteUnitSchema = R"(
CREATE TABLE unit."FBFX:BQItem" (ID INTEGER PRIMARY KEY, PID, Code, Name, Unit, ItemFeature, WorkContent,
                                 Quantity, LimitingRate, Price, Remark, CostBase);
CREATE TABLE unit."FBFX:NormItem" (ID INTEGER PRIMARY KEY, BQItemID, Code, Name, Quantity, Unit, Price,
                                   LaborCost, MaterialCost, MachineCost, Remark, WorkContent);
CREATE TABLE unit."CSXM:MeasureItemTitle" (ID INTEGER PRIMARY KEY, Name);
CREATE TABLE unit."CSXM:MeasureItem" (ID INTEGER PRIMARY KEY, MeasureItemTitleID, Code, Name, EstiStyle,
                                      RQP4BaseAmount, GrossRateTempletID);
CREATE TABLE unit."CSXM:NormItem" (ID INTEGER PRIMARY KEY, MeasureItemID, Code, Name, Quantity);
CREATE TABLE unit.OtherItem (ID INTEGER PRIMARY KEY, PID, Description, BaseAmount, Rate);
CREATE TABLE unit.Summary (ID INTEGER PRIMARY KEY, PID, Code, Name, BaseAmount, Rate, RateDetailString);
CREATE TABLE unit.ProjectInfo (ProjectInfoID INTEGER PRIMARY KEY, Name, Content);
INSERT INTO unit."FBFX:BQItem" (ID, PID, Code, Name) VALUES (1, NULL, '', 'total'), (2, 1, '0101', 'sample');
INSERT INTO unit.OtherItem (ID, PID, Description) VALUES (1, NULL, 'total'), (2, 1, 'sample');
INSERT INTO unit.Summary (ID, PID, Code, Name) VALUES (1, NULL, 'ZJ', 'total');
INSERT INTO unit.ProjectInfo VALUES (1001, 'code', ''), (1002, 'name', '');
CREATE TEMP TABLE kept (id INTEGER PRIMARY KEY);
)";

// A tree of a total-row table: rows below the kept ones go, a parent
// survives when it is an earlier source row or a kept row, a null parent
// becomes 0; a source row whose ID the template kept is lost, as in ours.
std::string TreeCopy(const std::string& table, const std::string& columns, const std::string& selected) {
    const std::string t = Quoted(table);
    return "DELETE FROM unit." + t + " WHERE PID IS NOT NULL; DELETE FROM kept; INSERT INTO kept SELECT ID FROM unit." +
           t + "; INSERT OR IGNORE INTO unit." + t + " (" + columns + ") SELECT s.ID, CASE WHEN s.PID IS NULL THEN 0 " +
           "ELSE COALESCE(p.ID, k.id) END, " + selected + " FROM main." + t + " s LEFT JOIN main." + t +
           " p ON p.ID = s.PID AND p.ID < s.ID LEFT JOIN kept k ON k.id = s.PID ORDER BY s.ID;";
}

// A table whose reference into `linked` is nulled when dangling.
std::string LinkedCopy(const std::string& table, const std::string& columns, const std::string& reference,
                       const std::string& linked, const std::string& selected, const std::string& where = "") {
    const std::string t = Quoted(table);
    return "DELETE FROM unit." + t + "; INSERT INTO unit." + t + " (" + columns + ") SELECT s.ID, l.ID, " + selected +
           " FROM main." + t + " s LEFT JOIN unit." + Quoted(linked) + " l ON l.ID = s." + reference + where +
           " ORDER BY s.ID;";
}

std::string SqliteCopy() {
    return "DELETE FROM unit.ProjectInfo; INSERT INTO unit.ProjectInfo SELECT * FROM main.ProjectInfo;" +
           TreeCopy("FBFX:BQItem",
                    "ID, PID, Code, Name, Unit, ItemFeature, WorkContent, Quantity, LimitingRate, Price, Remark, CostBase",
                    "s.Code, s.Name, s.Unit, s.ItemFeature, s.WorkContent, s.Quantity, s.LimitingRate, s.Price, "
                    "s.Remark, NULLIF(s.CostBase, '')") +
           LinkedCopy("FBFX:NormItem",
                      "ID, BQItemID, Code, Name, Quantity, Unit, Price, LaborCost, MaterialCost, MachineCost, Remark, "
                      "WorkContent",
                      "BQItemID", "FBFX:BQItem",
                      "s.Code, s.Name, s.Quantity, s.Unit, s.Price, s.LaborCost, s.MaterialCost, s.MachineCost, "
                      "s.Remark, s.WorkContent",
                      " WHERE s.Quantity > 0") +
           "DELETE FROM unit.\"CSXM:MeasureItemTitle\"; INSERT INTO unit.\"CSXM:MeasureItemTitle\" SELECT * FROM "
           "main.\"CSXM:MeasureItemTitle\";" +
           LinkedCopy("CSXM:MeasureItem", "ID, MeasureItemTitleID, Code, Name, EstiStyle, RQP4BaseAmount, GrossRateTempletID",
                      "MeasureItemTitleID", "CSXM:MeasureItemTitle",
                      "s.Code, s.Name, s.EstiStyle, s._BaseAmount, s.GrossRateTempletID") +
           LinkedCopy("CSXM:NormItem", "ID, MeasureItemID, Code, Name, Quantity", "MeasureItemID", "CSXM:MeasureItem",
                      "s.Code, s.Name, s.Quantity") +
           TreeCopy("OtherItem", "ID, PID, Description, BaseAmount, Rate", "s.Description, s.BDSBaseAmount, s.Rate") +
           TreeCopy("Summary", "ID, PID, Code, Name, BaseAmount, Rate, RateDetailString",
                    "s.Code, s.Name, s.BDSBaseAmount, s.Rate, s.RateDetailString");
}

// ---------------------------------------------------------------------------
// One size's files, made once and kept while that size is measured

struct Sample {
    int64_t n = 0;
    Shape shape{};
    fs::path folder, cacheFile, templateFile, unitFile, sqliteCache, sqliteUnit;
    double cacheBytes = 0, unitBytes = 0;  // heap each model holds after loading, and after the import
    uint64_t cacheFileBytes = 0;
};
std::unique_ptr<Sample> gSample;

std::string GbkPath(const fs::path& path) { return text::Utf8ToGbk(path.string()); }

// The reference host as the fixture tests set it up for an import.
class ImportHost {
public:
    ImportHost() {
        host_.InstallStandardServices();
        host_.DataManager()->SetModel(rqp4::LoadDQEModel(GbkPath(Fixture("bid-project.json"))));
        auto normDBs = MakeObject<platform::TReferenceNormDBs>(host_.SharedLog());
        normEntry_ = normDBs->AddFile(GbkPath(Fixture("norm-db.json")));
        auto bqdbs = MakeObject<platform::TReferenceBQDBs>(host_.SharedLog());
        bqdbs->AddFile(GbkPath(Fixture("bq-db.json")));
        platform::InstallImportFacilities(*host_.Registry()->InstanceManager(), normDBs, bqdbs);
    }
    ~ImportHost() { normEntry_.Reset(); }
    IPtr<IEXORegistry> Registry() const { return IPtr<IEXORegistry>(host_.Registry().get()); }

private:
    platform::TReferenceHost host_;
    IPtr<platform::TReferenceNormDBEntry> normEntry_;
};

ImportHost& Host() {
    static ImportHost host;
    return host;
}

// What the import leaves in the unit project's big tables.
struct Copied {
    int64_t bills = 0, norms = 0;
};

Copied Expected(const Shape& s) {
    Copied c;
    c.bills = int64_t(s.chapters) + s.items + 1;  // the template's total row stays
    for (int32_t i = 0; i < s.norms; ++i) c.norms += NormCopied(i) ? 1 : 0;
    return c;
}

Sample& SampleOf(int64_t n) {
    if (gSample && gSample->n == n) return *gSample;
    if (gSample) fs::remove_all(gSample->folder);
    gSample = std::make_unique<Sample>();
    Sample& s = *gSample;
    s.n = n;
    s.shape = ShapeOf(n);
    s.folder = fs::temp_directory_path() / ("vorn-bench-import-" + std::to_string(n));
    fs::create_directories(s.folder);
    s.cacheFile = s.folder / "2.BDS";
    s.templateFile = s.folder / "template.RQP4";
    s.unitFile = s.folder / "2.RQP4";
    s.sqliteCache = s.folder / "cache.db";
    s.sqliteUnit = s.folder / "unit.db";
    WriteTemplate(s.templateFile);
    {
        IPtr<IDQEModel> cache = MakeCache(s.shape);
        rqp4::SaveModelToFile(cache, GbkPath(s.cacheFile));
        WriteSqliteCache(cache, s.sqliteCache);
    }
    s.cacheFileBytes = uint64_t(fs::file_size(s.cacheFile));
    return s;
}

IPtr<IDQEModel> LoadFile(const fs::path& file) { return rqp4::LoadDQEModel(GbkPath(file), false, false); }

// The unit project as the import leaves it, before it is saved.
IPtr<IDQEModel> ImportedUnit(const Sample& s) {
    IPtr<IDQEModel> unit = LoadFile(s.templateFile);
    TVORNBDSCacheSynchronizer::Synchronize(Host().Registry(), unit, LoadFile(s.cacheFile));
    return unit;
}

// The heap each model holds: the cache as loaded, the unit project after the
// import. Measured in a run of its own, untimed.
void MeasureHeap(Sample& s) {
    const double before = HeapInUseBytes();
    IPtr<IDQEModel> cache = LoadFile(s.cacheFile);
    s.cacheBytes = HeapInUseBytes() - before;
    IPtr<IDQEModel> unit = LoadFile(s.templateFile);
    const double beforeImport = HeapInUseBytes();
    TVORNBDSCacheSynchronizer::Synchronize(Host().Registry(), unit, cache);
    s.unitBytes = HeapInUseBytes() - beforeImport;
}

// ---------------------------------------------------------------------------
// The benchmarks

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// The import of the plug-in's ImportCache: both files loaded, the cache
// imported, the unit file saved; the models freed as the call returns.
Copied ImportOnce(const Sample& s, double parts[3]) {
    const auto t0 = Clock::now();
    IPtr<IDQEModel> unit = LoadFile(s.templateFile);
    IPtr<IDQEModel> cache = LoadFile(s.cacheFile);
    const auto t1 = Clock::now();
    TVORNBDSCacheSynchronizer::Synchronize(Host().Registry(), unit, cache);
    const auto t2 = Clock::now();
    rqp4::SaveModelToFile(unit, GbkPath(s.unitFile));
    const auto t3 = Clock::now();
    parts[0] += Seconds(t0, t1);
    parts[1] += Seconds(t1, t2);
    parts[2] += Seconds(t2, t3);
    return {TableOf(unit, "FBFX:BQItem")->RecordCount(), TableOf(unit, "FBFX:NormItem")->RecordCount()};
}

void Finish(benchmark::State& state, const Sample& s) {
    state.counters["records"] = double(s.shape.Total());
    state.counters["peak_MB"] = PeakMemoryMB();
}

// SQLite's copy file to file (below), the peer of the whole import.
Copied SqliteImportOnce(const Sample& s, const std::string& copy);

void BM_Import(benchmark::State& state) {
    Sample& s = SampleOf(state.range(0));
    if (s.cacheBytes == 0) MeasureHeap(s);
    double parts[3] = {0, 0, 0};  // load, synchronize, save
    ImportOnce(s, parts);         // untimed: the first run also grows the heap
    parts[0] = parts[1] = parts[2] = 0;
    Copied copied;
    const std::string sqliteCopy = SqliteCopy();
    vorn::bench::TSideBySide sideBySide;
    for (auto _ : state) {
        sideBySide.Ours([&] { copied = ImportOnce(s, parts); });
        state.PauseTiming();
        fs::remove(s.sqliteUnit);
        sideBySide.Peer([&] { SqliteImportOnce(s, sqliteCopy); });
        state.ResumeTiming();
    }
    const Copied expected = Expected(s.shape);
    if (copied.bills != expected.bills || copied.norms != expected.norms)
        state.SkipWithError("the import did not copy every record it should");
    Finish(state, s);
    sideBySide.Report(state, "over_sqlite");
    const double perRecord = 1e9 / double(state.iterations()) / double(s.shape.Total());
    state.counters["load_ns"] = parts[0] * perRecord;
    state.counters["sync_ns"] = parts[1] * perRecord;
    state.counters["save_ns"] = parts[2] * perRecord;
    state.counters["cache_B_per_rec"] = s.cacheBytes / double(s.shape.Total());
    state.counters["unit_B_per_rec"] = s.unitBytes / double(s.shape.Total());
    state.counters["file_B_per_rec"] = double(s.cacheFileBytes) / double(s.shape.Total());
}

// The parts set against their floors, on the same files: our load of the
// cache file against simdjson's DOM parse of it, our save of the imported
// unit project against a write of its bytes as the save writes them.
void BM_LoadCache(benchmark::State& state) {
    Sample& s = SampleOf(state.range(0));
    vorn::bench::TSideBySide sideBySide;
#if defined(VORN_HAVE_SIMDJSON)
    simdjson::dom::parser parser;
#endif
    for (auto _ : state) {
        IPtr<IDQEModel> cache;
        sideBySide.Ours([&] { cache = LoadFile(s.cacheFile); });
        benchmark::DoNotOptimize(cache.get());
        state.PauseTiming();
        cache.Reset();  // freeing is not loading
#if defined(VORN_HAVE_SIMDJSON)
        sideBySide.Peer([&] { vorn::bench::SimdjsonParse(parser, s.cacheFile); });
#endif
        state.ResumeTiming();
    }
    Finish(state, s);
    sideBySide.Report(state, "over_simdjson");
}

#if defined(VORN_HAVE_SIMDJSON)
void BM_SimdjsonCache(benchmark::State& state) {
    Sample& s = SampleOf(state.range(0));
    simdjson::dom::parser parser;
    for (auto _ : state)
        if (!vorn::bench::SimdjsonParse(parser, s.cacheFile)) {
            state.SkipWithError("simdjson did not parse the cache file");
            break;
        }
    Finish(state, s);
}
#endif

void BM_SaveUnit(benchmark::State& state) {
    Sample& s = SampleOf(state.range(0));
    IPtr<IDQEModel> unit = ImportedUnit(s);
    rqp4::SaveModelToFile(unit, GbkPath(s.unitFile));
    const std::string bytes = vorn::bench::ReadWhole(s.unitFile);
    const fs::path copy = s.folder / "written.RQP4";
    vorn::bench::TSideBySide sideBySide;
    for (auto _ : state) {
        sideBySide.Ours([&] { rqp4::SaveModelToFile(unit, GbkPath(s.unitFile)); });
        state.PauseTiming();
        // The file the save replaced is let go on a thread after it returns;
        // the peer starts once that is done, so as not to share the disk with it.
        platform::WaitForLateCloses();
        fs::remove(copy);
        sideBySide.Peer([&] { vorn::bench::WriteDurably(copy, bytes); });
        state.ResumeTiming();
    }
    Finish(state, s);
    sideBySide.Report(state, "over_write");
}

void BM_WriteUnit(benchmark::State& state) {
    Sample& s = SampleOf(state.range(0));
    rqp4::SaveModelToFile(ImportedUnit(s), GbkPath(s.unitFile));
    const std::string bytes = vorn::bench::ReadWhole(s.unitFile);
    const fs::path copy = s.folder / "written.RQP4";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(copy);
        state.ResumeTiming();
        vorn::bench::WriteDurably(copy, bytes);
    }
    Finish(state, s);
}

Copied SqliteImportOnce(const Sample& s, const std::string& copy) {
    SqliteDB db(s.sqliteCache);
    db.Exec("ATTACH DATABASE '" + s.sqliteUnit.string() + "' AS unit");
    // A new file that is thrown away when the copy fails needs no journal;
    // the commit still syncs it (synchronous FULL), as our save syncs.
    db.Exec("PRAGMA unit.journal_mode = OFF; PRAGMA unit.synchronous = FULL; PRAGMA temp_store = MEMORY");
    db.Exec("BEGIN");
    db.Exec(kSqliteUnitSchema);
    db.Exec(copy);
    db.Exec("COMMIT");
    return {db.CountOf("SELECT * FROM unit.\"FBFX:BQItem\""), db.CountOf("SELECT * FROM unit.\"FBFX:NormItem\"")};
}

void BM_SqliteImport(benchmark::State& state) {
    Sample& s = SampleOf(state.range(0));
    const std::string copy = SqliteCopy();
    fs::remove(s.sqliteUnit);
    Copied copied = SqliteImportOnce(s, copy);  // untimed, as ours
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(s.sqliteUnit);
        state.ResumeTiming();
        copied = SqliteImportOnce(s, copy);
    }
    const Copied expected = Expected(s.shape);
    if (copied.bills != expected.bills || copied.norms != expected.norms)
        state.SkipWithError("SQLite did not copy every record it should");
    Finish(state, s);
}

// ---------------------------------------------------------------------------
// Summary

// The ratios the performance goals are stated in, each measured side by side
// with its peer in the same iterations.
void PrintGoalRatios(const TSummaryReporter& reporter, const std::vector<int64_t>& sizes) {
    std::printf("\n%9s %14s %14s %11s %12s %11s\n", "records", "import/SQLite", "load/simdjson", "save/write",
                "cache B/rec", "unit B/rec");
    for (int64_t n : sizes) {
        const auto* import = reporter.Find("BM_Import", n);
        std::printf("%9lld", static_cast<long long>(n));
        PrintSideBySide(import, "over_sqlite", 14);
        PrintSideBySide(reporter.Find("BM_LoadCache", n), "over_simdjson", 14);
        PrintSideBySide(reporter.Find("BM_SaveUnit", n), "over_write", 11);
        if (import) std::printf(" %12.0f %11.0f", import->Counter("cache_B_per_rec"), import->Counter("unit_B_per_rec"));
        std::printf("\n");
    }
    std::printf("Each ratio is measured side by side: in every iteration, ours and then its peer on the same "
                "input. import/SQLite: the whole import over SQLite's file-to-file copy; "
                "load/simdjson: our load of the cache file over simdjson's DOM parse of it, both read whole "
                "with read(); save/write: our save of the imported unit project over a write of its bytes "
                "as the save writes them (new file, fsync, rename, fsync of the folder). The unit project's "
                "bytes include the rate details the import processor adds. The copy against SQLite's "
                "faster form: bench_synchronize.\n");
    if (!vorn::bench::kHaveSimdjson) std::printf("%s.\n", vorn::bench::kNoSimdjson);
}

void PrintSummary(const TSummaryReporter& reporter, const std::vector<int64_t>& sizes) {
    std::printf("\n%9s %12s %9s %9s %9s %12s %13s %11s %11s %11s\n", "records", "import ns", "load", "sync", "save",
                "SQLite ns", "import/SQLite", "cache B/rec", "unit B/rec", "file B/rec");
    for (int64_t n : sizes) {
        const auto* a = reporter.Find("BM_Import", n);
        const auto* b = reporter.Find("BM_SqliteImport", n);
        std::printf("%9lld", static_cast<long long>(n));
        if (a) std::printf(" %12.1f %9.1f %9.1f %9.1f", a->nsPerRecord, a->Counter("load_ns"), a->Counter("sync_ns"),
                           a->Counter("save_ns"));
        else std::printf(" %12s %9s %9s %9s", "-", "-", "-", "-");
        if (b) std::printf(" %12.1f", b->nsPerRecord); else std::printf(" %12s", "-");
        if (a && b && b->nsPerRecord > 0) std::printf(" %13.2f", a->nsPerRecord / b->nsPerRecord);
        else std::printf(" %13s", "-");
        if (a) std::printf(" %11.0f %11.0f %11.0f", a->Counter("cache_B_per_rec"), a->Counter("unit_B_per_rec"),
                           a->Counter("file_B_per_rec"));
        std::printf("\n");
    }
    reporter.PrintGrowth("import", "BM_Import");
    reporter.PrintGrowth("SQLite", "BM_SqliteImport");
    reporter.PrintGrowth("load of the cache", "BM_LoadCache");
    reporter.PrintGrowth("save of the unit project", "BM_SaveUnit");
    std::printf("ns per cache record, medians of the repetitions. import: load of the unit and cache files, "
                "Synchronize (with the import processor), save of the unit file, models freed; load, sync, save: "
                "its parts. SQLite: the cache database file opened, a new one attached, its tables made, the copy "
                "with the joins, the commit. B/rec: heap bytes per record of the cache as loaded and of what the "
                "import adds to the unit project; file B/rec: the cache file. Sizes: %s (default 10000,100000).\n",
                kSizesVariable);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<int64_t> sizes = ImportSizes();
    for (int64_t n : sizes) {
        benchmark::RegisterBenchmark("BM_Import", BM_Import)->Arg(n)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("BM_SqliteImport", BM_SqliteImport)->Arg(n)->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_LoadCache", BM_LoadCache)->Arg(n)->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#if defined(VORN_HAVE_SIMDJSON)
        benchmark::RegisterBenchmark("BM_SimdjsonCache", BM_SimdjsonCache)->Arg(n)->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#endif
        benchmark::RegisterBenchmark("BM_SaveUnit", BM_SaveUnit)->Arg(n)->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_WriteUnit", BM_WriteUnit)->Arg(n)->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter, sizes);
    PrintGoalRatios(reporter, sizes);
    if (gSample) fs::remove_all(gSample->folder);
    gSample.reset();
    benchmark::Shutdown();
    return 0;
}
