// Model files and queries on generated models of 10,000, 100,000 and
// 1,000,000 records of ten fields (text, Chinese text, integers, floats, a
// Boolean, a reference, a nullable note and a formula); the file operations
// also on realistic data (suffix _realistic, up to 100,000 records): twelve
// fields, Chinese names of 18-24 GBK bytes, one in ten formula texts distinct. For every operation
// the summary at the end gives the time per record, the file's MB/s for load
// and save, the peak memory, and the ratio of the cost per record at 1M to
// that at 100k: it should stay near 1 (no growth with size). Load and save
// are also set against their peers at their best: load against a bare
// nlohmann parse of the same file (read whole with read(), then parsed) and
// against simdjson's DOM parse of it (when the library was found), save
// against a bare dump of the parsed document in the save's layout and
// against a write of the saved bytes themselves, both written as the save
// writes (synced, renamed, the folder synced). The heap bytes per record of
// the generated and of a loaded model are printed too. Run it with
// --benchmark_repetitions=5 for steadier figures: the summary then gives
// the median of the repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/core/FileUtils.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "platform/engine/DQEEngine.h"
#include "platform/engine/DQEModelFile.h"
#include "platform/engine/DQEModelFileLexer.h"
#include "platform/hostbase/LateClose.h"

#include <nlohmann/json.hpp>

#include "BenchFiles.h"
#include "BenchSupport.h"
#include "RealisticData.h"

namespace {

using namespace vorn;
namespace fs = std::filesystem;

const int64_t kSizes[] = {10000, 100000, 1000000};
const int64_t kLargestRealistic = 100000;

using vorn::bench::HeapInUseBytes;
using vorn::bench::PeakMemoryMB;

dqe::FieldSchema Field(const char* name, int32_t dataType) {
    dqe::FieldSchema f;
    f.name = name;
    f.dataType = dataType;
    return f;
}

// The realistic data: two more text fields, longer names, one in ten
// formula texts distinct.
using vorn::bench::Suffix;
using vorn::bench::TData;

dqe::ModelSchema Schema(TData data) {
    dqe::TableSchema codes;
    codes.name = "Codes";
    codes.fields = {Field("Code", dtString), Field("Amount", dtFloat)};
    dqe::FieldSchema pid = Field("PID", dtReference);
    pid.linkTable = "Items";
    dqe::FieldSchema cost = Field("Cost", dtExpression);
    cost.variables.table = "Codes";
    dqe::TableSchema items;
    items.name = "Items";
    items.fields = {Field("ID", dtInteger),   pid,
                    Field("Code", dtString),  Field("Name", dtString),
                    Field("Qty", dtInteger),  Field("Price", dtFloat),
                    Field("Rate", dtFloat),   Field("Done", dtBoolean),
                    Field("Note", dtString),  cost};
    if (data == TData::Realistic)
        items.fields.insert(items.fields.begin() + 4, {Field("Unit", dtString), Field("Feature", dtString)});
    dqe::DatabaseSchema db;
    db.name = "DB";
    db.tables = {items, codes};
    dqe::ModelSchema schema;
    schema.databases = {db};
    return schema;
}

std::string CostText(int64_t i, int64_t n, TData data) {
    const std::string factor =
        data == TData::Realistic ? std::to_string(1 + i % vorn::bench::DistinctFormulaTexts(n)) : "2";
    return "C" + std::to_string(i % 10) + " * " + factor + " + C" + std::to_string((i + 3) % 10);
}

IPtr<IDQEModel> Generate(int64_t n, TData data) {
    IPtr<IDQEModel> model = dqe::CreateModel(Schema(data));
    IPtr<IDQETables> tables = model->GetDatabase(0)->Tables();
    IPtr<IDQETable> codes = tables->FindTable("Codes");
    for (int i = 0; i < 10; ++i) {
        IPtr<IDQERecord> r = codes->NewRecord();
        r->SetAsString("Code", "C" + std::to_string(i));
        r->SetAsFloat("Amount", 100.0 + i * 12.5);
        codes->AppendRecord(r);
    }
    IPtr<IDQETable> items = tables->FindTable("Items");
    const std::string name = text::Utf8ToGbk("分部分项工程");
    const std::string feature = text::Utf8ToGbk("1.混凝土种类 2.混凝土强度等级");
    const bool realistic = data == TData::Realistic;
    for (int64_t i = 0; i < n; ++i) {
        IPtr<IDQERecord> r = items->NewRecord();
        const int32_t id = int32_t(i + 1);
        r->SetAsInteger("ID", id);
        if (i > 0) r->SetAsInteger("PID", int32_t(i / 2 + 1));
        r->SetAsString("Code", "ITM-" + std::to_string(i));
        r->SetAsString("Name", realistic ? vorn::bench::RealisticName(i) : name + std::to_string(i % 1000));
        if (realistic) {
            r->SetAsString("Unit", "m3");
            r->SetAsString("Feature", feature);
        }
        r->SetAsInteger("Qty", int32_t(i % 100));
        r->SetAsFloat("Price", double(i) * 0.37);
        r->SetAsFloat("Rate", 1.0 / double(i + 3));
        r->SetAsBoolean("Done", i % 3 == 0);
        if (i % 2 == 0) r->SetAsString("Note", "note " + std::to_string(i % 17));
        items->AppendRecord(r);
        r->SetExpression("Cost", CostText(i, n, data));
    }
    return model;
}

// The model, its file and its size for the size now being measured; the
// previous size's are dropped first so that peak memory is that of one size.
struct Sample {
    int64_t n = 0;
    TData data = TData::Today;
    IPtr<IDQEModel> model;
    std::string file;  // GBK
    fs::path path;
    uint64_t bytes = 0;
    double modelBytes = 0;  // heap held by the generated model
};

Sample& CurrentSample() {
    static Sample sample;
    return sample;
}

void DropSample() {
    Sample& sample = CurrentSample();
    sample.model.Reset();
    if (!sample.file.empty()) files::DeleteFile(sample.file);
    sample = Sample();
}

Sample& SampleOf(int64_t n, TData data) {
    Sample& sample = CurrentSample();
    if (sample.n == n && sample.data == data) return sample;
    DropSample();
    sample.n = n;
    sample.data = data;
    const double before = HeapInUseBytes();
    sample.model = Generate(n, data);
    sample.modelBytes = HeapInUseBytes() - before;
    const fs::path path =
        fs::temp_directory_path() / ("vorn-bench-model-" + std::to_string(n) + Suffix(data) + ".json");
    sample.file = text::Utf8ToGbk(path.string());
    rqp4::SaveModelToFile(sample.model, sample.file);
    sample.bytes = uint64_t(fs::file_size(path));
    sample.path = path;
    return sample;
}

IPtr<IDQETable> Items(const IPtr<IDQEModel>& model) {
    return model->GetDatabase(0)->Tables()->FindTable("Items");
}

void Finish(benchmark::State& state, int64_t recordsPerIteration, uint64_t fileBytes) {
    state.counters["records"] = double(recordsPerIteration);
    state.counters["peak_MB"] = PeakMemoryMB();
    if (fileBytes) state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fileBytes));
}

// Side by side with each save: a write of the saved bytes as the save
// writes them (see TSideBySide).
void BM_Save(benchmark::State& state, TData data) {
    Sample& s = SampleOf(state.range(0), data);
    rqp4::SaveModelToFile(s.model, s.file);
    const std::string bytes = vorn::bench::ReadWhole(s.path);
    const fs::path copy = s.path.string() + ".copy";
    vorn::bench::TSideBySide sideBySide;
    for (auto _ : state) {
        sideBySide.Ours([&] { rqp4::SaveModelToFile(s.model, s.file); });
        state.PauseTiming();
        // The file the save replaced is let go on a thread after it returns;
        // the peer starts once that is done, so as not to share the disk with it.
        platform::WaitForLateCloses();
        fs::remove(copy);
        sideBySide.Peer([&] { vorn::bench::WriteDurably(copy, bytes); });
        state.ResumeTiming();
    }
    fs::remove(copy);
    Finish(state, s.n, s.bytes);
    sideBySide.Report(state, "over_write");
}

// Side by side with each load: simdjson's DOM parse of the same file.
void BM_Load(benchmark::State& state, TData data) {
    Sample& s = SampleOf(state.range(0), data);
    double loadedBytes = 0;
    vorn::bench::TSideBySide sideBySide;
#if defined(VORN_HAVE_SIMDJSON)
    simdjson::dom::parser parser;
#endif
    for (auto _ : state) {
        const double before = HeapInUseBytes();
        IPtr<IDQEModel> loaded;
        sideBySide.Ours([&] { loaded = rqp4::LoadDQEModel(s.file); });
        benchmark::DoNotOptimize(loaded.get());
        state.PauseTiming();
        loadedBytes = HeapInUseBytes() - before;
        loaded.Reset();  // freeing is not loading
#if defined(VORN_HAVE_SIMDJSON)
        sideBySide.Peer([&] { vorn::bench::SimdjsonParse(parser, s.path); });
#endif
        state.ResumeTiming();
    }
    Finish(state, s.n, s.bytes);
    sideBySide.Report(state, "over_simdjson");
    state.counters["model_B_per_rec"] = s.modelBytes / double(s.n);
    state.counters["loaded_B_per_rec"] = loadedBytes / double(s.n);
}

using vorn::bench::ReadWhole;
using vorn::bench::WriteDurably;

// A document as the save lays out its text: two spaces a level, one field
// definition and one record a line.
void DumpAsSaved(const nlohmann::json& value, int depth, std::string& out) {
    const auto indent = [&](int level) { out.append(std::size_t(2 * level), ' '); };
    const auto oneALine = [](const std::string& key) { return key == "fields" || key == "records"; };
    if (value.is_object() && !value.empty()) {
        out += "{\n";
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ",\n";
            first = false;
            indent(depth + 1);
            out += nlohmann::json(key).dump() + ": ";
            if (oneALine(key) && member.is_array() && !member.empty()) {
                out += "[\n";
                for (std::size_t i = 0; i < member.size(); ++i) {
                    indent(depth + 2);
                    out += member[i].dump();
                    out += i + 1 < member.size() ? ",\n" : "\n";
                }
                indent(depth + 1);
                out += "]";
            } else {
                DumpAsSaved(member, depth + 1, out);
            }
        }
        out += "\n";
        indent(depth);
        out += "}";
    } else if (value.is_array() && !value.empty()) {
        out += "[\n";
        for (std::size_t i = 0; i < value.size(); ++i) {
            indent(depth + 1);
            DumpAsSaved(value[i], depth + 1, out);
            out += i + 1 < value.size() ? ",\n" : "\n";
        }
        indent(depth);
        out += "]";
    } else {
        out += value.dump();
    }
}

// What loading is set against: the file read whole and parsed into a DOM.
void BM_ParseJSON(benchmark::State& state, TData data) {
    Sample& s = SampleOf(state.range(0), data);
    for (auto _ : state) {
        nlohmann::json doc = nlohmann::json::parse(ReadWhole(s.path));
        benchmark::DoNotOptimize(doc.size());
        state.PauseTiming();
        doc = nullptr;
        state.ResumeTiming();
    }
    Finish(state, s.n, s.bytes);
}

// A handler that takes every event and keeps nothing.
struct TEventsTaken {
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(int64_t) { return true; }
    bool number_unsigned(uint64_t) { return true; }
    bool number_float(double, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    bool key(std::string&) { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

// The lexer's share of a load: the file read whole and every event of it
// handed to a handler that keeps nothing.
void BM_Lex(benchmark::State& state, TData data) {
    Sample& s = SampleOf(state.range(0), data);
    for (auto _ : state) {
        const std::string text = ReadWhole(s.path);
        TEventsTaken events;
        if (!vorn::dqe::modelfile::ParseJsonEvents(text, events)) {
            state.SkipWithError("the lexer did not read the model file");
            break;
        }
    }
    Finish(state, s.n, s.bytes);
}

#if defined(VORN_HAVE_SIMDJSON)
// The floor of loading: simdjson's DOM of the same file, read whole.
void BM_SimdjsonDOM(benchmark::State& state, TData data) {
    Sample& s = SampleOf(state.range(0), data);
    simdjson::dom::parser parser;
    for (auto _ : state)
        if (!vorn::bench::SimdjsonParse(parser, s.path)) {
            state.SkipWithError("simdjson did not parse the model file");
            break;
        }
    Finish(state, s.n, s.bytes);
}
#endif

// What saving is set against: that DOM dumped in the save's layout and
// written as the save writes, syncs included.
void BM_DumpJSON(benchmark::State& state, TData data) {
    Sample& s = SampleOf(state.range(0), data);
    const nlohmann::json doc = nlohmann::json::parse(ReadWhole(s.path));
    const fs::path out = s.path.string() + ".dump";
    std::size_t written = 0;
    for (auto _ : state) {
        std::string text;
        text.reserve(std::size_t(s.bytes) + std::size_t(s.bytes) / 8);
        DumpAsSaved(doc, 0, text);
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
        WriteDurably(out, text);
        written = text.size();
    }
    fs::remove(out);
    Finish(state, s.n, s.bytes);
    state.counters["dump_B_per_file_B"] = double(written) / double(s.bytes);
}

// The floor of saving: the saved file's own bytes, written as the save writes.
void BM_WriteSync(benchmark::State& state, TData data) {
    Sample& s = SampleOf(state.range(0), data);
    const std::string bytes = ReadWhole(s.path);
    const fs::path out = s.path.string() + ".copy";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
        WriteDurably(out, bytes);
    }
    fs::remove(out);
    Finish(state, s.n, s.bytes);
}

// Lookups by ID in random order; "records" is the number of lookups.
void BM_FindRecordByID(benchmark::State& state, TData data) {
    Sample& s = SampleOf(state.range(0), data);
    IPtr<IDQETable> items = Items(s.model);
    std::mt19937 random(42);
    std::uniform_int_distribution<int32_t> pick(1, int32_t(s.n));
    std::vector<int32_t> ids(1000);
    for (int32_t& id : ids) id = pick(random);
    for (auto _ : state)
        for (int32_t id : ids) benchmark::DoNotOptimize(items->FindRecordByID(id).get());
    Finish(state, int64_t(ids.size()), 0);
}

// Locate of a record three quarters down the table: a scan of 3n/4 records.
void BM_Locate(benchmark::State& state, TData data) {
    Sample& s = SampleOf(state.range(0), data);
    IPtr<IDQETable> items = Items(s.model);
    const TDQEVariantArray key{TDQEVariant("ITM-" + std::to_string(s.n * 3 / 4))};
    for (auto _ : state) benchmark::DoNotOptimize(items->Locate("Code", key).get());
    Finish(state, s.n * 3 / 4, 0);
}

void BM_SelectRecords(benchmark::State& state, TData data) {
    Sample& s = SampleOf(state.range(0), data);
    IPtr<IDQETable> items = Items(s.model);
    for (auto _ : state)
        benchmark::DoNotOptimize(items->SelectRecords("Qty > 90 And Not IsNull(Note)").get());
    Finish(state, s.n, 0);
}

void BM_OpenQuery(benchmark::State& state, TData data) {
    Sample& s = SampleOf(state.range(0), data);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            s.model->OpenQuery("SELECT ID, Code, Price FROM Items WHERE Qty < 10 ORDER BY Price DESC")
                .get());
    Finish(state, s.n, 0);
}

using vorn::bench::PrintSideBySide;
using vorn::bench::TSummaryReporter;

// The figure of `a` over that of `b`, or "-" when either did not run.
void PrintRatio(const TSummaryReporter::TFigure* a, const TSummaryReporter::TFigure* b) {
    if (a && b && b->nsPerRecord > 0) std::printf(" %14.2f", a->nsPerRecord / b->nsPerRecord);
    else std::printf(" %14s", "-");
}

void PrintAgainstPeers(const TSummaryReporter& reporter) {
    std::printf("\n%-10s %9s %14s %14s %14s %14s %14s %14s\n", "data", "records", "load/parse", "load/simdjson",
                "save/dump", "save/write", "model B/rec", "loaded B/rec");
    for (TData data : {TData::Today, TData::Realistic}) {
        const auto find = [&](const char* family, int64_t n) {
            return reporter.Find(std::string(family) + Suffix(data), n);
        };
        for (int64_t n : kSizes) {
            const auto* load = find("BM_Load", n);
            const auto* save = find("BM_Save", n);
            if (!load && !save) continue;
            std::printf("%-10s %9lld", data == TData::Realistic ? "realistic" : "today", static_cast<long long>(n));
            PrintRatio(load, find("BM_ParseJSON", n));
            PrintSideBySide(load, "over_simdjson", 14);
            PrintRatio(save, find("BM_DumpJSON", n));
            PrintSideBySide(save, "over_write", 14);
            if (load)
                std::printf(" %14.0f %14.0f", load->Counter("model_B_per_rec"), load->Counter("loaded_B_per_rec"));
            std::printf("\n");
        }
    }
    std::printf("load/parse: our load over a bare nlohmann parse of the same file read with read(); "
                "load/simdjson: over simdjson's DOM parse of it, measured side by side (in every iteration our "
                "load, then simdjson's parse). save/dump: our save over a bare "
                "nlohmann dump in the save's layout; save/write: over a write of the saved file's own "
                "bytes, side by side as well; both written as the save writes (new file, fsync, rename, fsync of the folder). "
                "B/rec: heap bytes per record of the generated model and of a loaded one. Realistic data: "
                "12 fields, Chinese names of 18-24 GBK bytes, one in ten formula texts distinct; at 10k "
                "and 100k records.\n");
    if (!vorn::bench::kHaveSimdjson) std::printf("%s.\n", vorn::bench::kNoSimdjson);
}

void PrintSummary(const TSummaryReporter& reporter) {
    if (reporter.Repeated()) std::printf("\nFigures are the medians of the repetitions.");
    std::printf("\n%-26s %9s %12s %12s %8s %9s\n", "operation", "records", "ns/record", "cpu ns/rec", "MB/s",
                "peak MB");
    for (const std::string& family : reporter.Families()) {
        for (int64_t n : reporter.Sizes(family)) {
            const auto* f = reporter.Find(family, n);
            std::printf("%-26s %9lld %12.1f %12.1f ", family.c_str(), static_cast<long long>(n), f->nsPerRecord,
                        f->cpuNsPerRecord);
            const double mbPerSecond = f->Counter("bytes_per_second") / (1024.0 * 1024.0);
            if (mbPerSecond > 0)
                std::printf("%8.1f", mbPerSecond);
            else
                std::printf("%8s", "-");
            std::printf(" %9.0f\n", f->Counter("peak_MB"));
        }
        reporter.PrintGrowth(family, family);
    }
    PrintAgainstPeers(reporter);
    std::printf("MB = 2^20 bytes of the model file. Peak memory is the process's so far: "
                "while loading, the generated model being measured is held as well.\n");
}

}  // namespace

int main(int argc, char** argv) {
    using Fn = void (*)(benchmark::State&, TData);
    const std::pair<const char*, Fn> fileOperations[] = {
        {"BM_Save", BM_Save},           {"BM_Load", BM_Load},
        {"BM_DumpJSON", BM_DumpJSON},   {"BM_WriteSync", BM_WriteSync},
        {"BM_ParseJSON", BM_ParseJSON}, {"BM_Lex", BM_Lex},
#if defined(VORN_HAVE_SIMDJSON)
        {"BM_SimdjsonDOM", BM_SimdjsonDOM},
#endif
    };
    const std::pair<const char*, Fn> queries[] = {
        {"BM_FindRecordByID", BM_FindRecordByID}, {"BM_Locate", BM_Locate},
        {"BM_SelectRecords", BM_SelectRecords}, {"BM_OpenQuery", BM_OpenQuery},
    };
    const auto add = [](const char* name, Fn fn, TData data, int64_t n) {
        benchmark::RegisterBenchmark((std::string(name) + Suffix(data)).c_str(),
                                     [fn, data](benchmark::State& state) { fn(state, data); })
            ->Arg(n)->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    // By size and data first, so that one generated model serves every
    // operation of its size; the realistic data up to 100k records.
    for (int64_t n : kSizes) {
        for (const auto& [name, fn] : fileOperations) add(name, fn, TData::Today, n);
        for (const auto& [name, fn] : queries) add(name, fn, TData::Today, n);
        if (n <= kLargestRealistic)
            for (const auto& [name, fn] : fileOperations) add(name, fn, TData::Realistic, n);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter);
    DropSample();
    benchmark::Shutdown();
    return 0;
}
