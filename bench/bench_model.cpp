// Model files and queries on generated models of 10,000, 100,000 and
// 1,000,000 records of ten fields (text, Chinese text, integers, floats, a
// Boolean, a reference, a nullable note and a formula). For every operation
// the summary at the end gives the time per record, the file's MB/s for load
// and save, the peak memory, and the ratio of the cost per record at 1M to
// that at 100k: it should stay near 1 (no growth with size). Load and save
// are also set against a bare nlohmann parse of the same file (read whole,
// then parsed) and a bare dump of that parsed document written to a file;
// the heap bytes per record of the generated and of a loaded model are
// printed too. Run it with --benchmark_repetitions=3 for steadier figures:
// the summary then gives the median of the repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/core/FileUtils.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "platform/engine/DQEEngine.h"
#include "platform/engine/DQEModelFile.h"

#include <nlohmann/json.hpp>

#include "BenchSupport.h"

namespace {

using namespace vorn;
namespace fs = std::filesystem;

const int64_t kSizes[] = {10000, 100000, 1000000};

using vorn::bench::HeapInUseBytes;
using vorn::bench::PeakMemoryMB;

dqe::FieldSchema Field(const char* name, int32_t dataType) {
    dqe::FieldSchema f;
    f.name = name;
    f.dataType = dataType;
    return f;
}

dqe::ModelSchema Schema() {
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
    dqe::DatabaseSchema db;
    db.name = "DB";
    db.tables = {items, codes};
    dqe::ModelSchema schema;
    schema.databases = {db};
    return schema;
}

IPtr<IDQEModel> Generate(int64_t n) {
    IPtr<IDQEModel> model = dqe::CreateModel(Schema());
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
    for (int64_t i = 0; i < n; ++i) {
        IPtr<IDQERecord> r = items->NewRecord();
        const int32_t id = int32_t(i + 1);
        r->SetAsInteger("ID", id);
        if (i > 0) r->SetAsInteger("PID", int32_t(i / 2 + 1));
        r->SetAsString("Code", "ITM-" + std::to_string(i));
        r->SetAsString("Name", name + std::to_string(i % 1000));
        r->SetAsInteger("Qty", int32_t(i % 100));
        r->SetAsFloat("Price", double(i) * 0.37);
        r->SetAsFloat("Rate", 1.0 / double(i + 3));
        r->SetAsBoolean("Done", i % 3 == 0);
        if (i % 2 == 0) r->SetAsString("Note", "note " + std::to_string(i % 17));
        items->AppendRecord(r);
        r->SetExpression("Cost", "C" + std::to_string(i % 10) + " * 2 + C" +
                                     std::to_string((i + 3) % 10));
    }
    return model;
}

// The model, its file and its size for the size now being measured; the
// previous size's are dropped first so that peak memory is that of one size.
struct Sample {
    int64_t n = 0;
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

Sample& SampleOf(int64_t n) {
    Sample& sample = CurrentSample();
    if (sample.n == n) return sample;
    DropSample();
    sample.n = n;
    const double before = HeapInUseBytes();
    sample.model = Generate(n);
    sample.modelBytes = HeapInUseBytes() - before;
    const fs::path path = fs::temp_directory_path() / ("vorn-bench-model-" + std::to_string(n) + ".json");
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

void BM_Save(benchmark::State& state) {
    Sample& s = SampleOf(state.range(0));
    for (auto _ : state) rqp4::SaveModelToFile(s.model, s.file);
    Finish(state, s.n, s.bytes);
}

void BM_Load(benchmark::State& state) {
    Sample& s = SampleOf(state.range(0));
    double loadedBytes = 0;
    for (auto _ : state) {
        const double before = HeapInUseBytes();
        IPtr<IDQEModel> loaded = rqp4::LoadDQEModel(s.file);
        benchmark::DoNotOptimize(loaded.get());
        state.PauseTiming();
        loadedBytes = HeapInUseBytes() - before;
        loaded.Reset();  // freeing is not loading
        state.ResumeTiming();
    }
    Finish(state, s.n, s.bytes);
    state.counters["model_B_per_rec"] = s.modelBytes / double(s.n);
    state.counters["loaded_B_per_rec"] = loadedBytes / double(s.n);
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What loading is set against: the file read whole and parsed into a DOM.
void BM_ParseJSON(benchmark::State& state) {
    Sample& s = SampleOf(state.range(0));
    for (auto _ : state) {
        nlohmann::json doc = nlohmann::json::parse(ReadWhole(s.path));
        benchmark::DoNotOptimize(doc.size());
        state.PauseTiming();
        doc = nullptr;
        state.ResumeTiming();
    }
    Finish(state, s.n, s.bytes);
}

// What saving is set against: that DOM dumped and written to a file.
void BM_DumpJSON(benchmark::State& state) {
    Sample& s = SampleOf(state.range(0));
    const nlohmann::json doc = nlohmann::json::parse(ReadWhole(s.path));
    const fs::path out = s.path.string() + ".dump";
    for (auto _ : state) {
        const std::string text = doc.dump();
        std::ofstream(out, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    }
    fs::remove(out);
    Finish(state, s.n, s.bytes);
}

// Lookups by ID in random order; "records" is the number of lookups.
void BM_FindRecordByID(benchmark::State& state) {
    Sample& s = SampleOf(state.range(0));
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
void BM_Locate(benchmark::State& state) {
    Sample& s = SampleOf(state.range(0));
    IPtr<IDQETable> items = Items(s.model);
    const TDQEVariantArray key{TDQEVariant("ITM-" + std::to_string(s.n * 3 / 4))};
    for (auto _ : state) benchmark::DoNotOptimize(items->Locate("Code", key).get());
    Finish(state, s.n * 3 / 4, 0);
}

void BM_SelectRecords(benchmark::State& state) {
    Sample& s = SampleOf(state.range(0));
    IPtr<IDQETable> items = Items(s.model);
    for (auto _ : state)
        benchmark::DoNotOptimize(items->SelectRecords("Qty > 90 And Not IsNull(Note)").get());
    Finish(state, s.n, 0);
}

void BM_OpenQuery(benchmark::State& state) {
    Sample& s = SampleOf(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            s.model->OpenQuery("SELECT ID, Code, Price FROM Items WHERE Qty < 10 ORDER BY Price DESC")
                .get());
    Finish(state, s.n, 0);
}

using vorn::bench::TSummaryReporter;

void PrintAgainstJSON(const TSummaryReporter& reporter) {
    std::printf("\n%9s %14s %14s %14s %14s\n", "records", "load/parse", "save/dump", "model B/rec",
                "loaded B/rec");
    for (int64_t n : kSizes) {
        const auto* load = reporter.Find("BM_Load", n);
        const auto* parse = reporter.Find("BM_ParseJSON", n);
        const auto* save = reporter.Find("BM_Save", n);
        const auto* dump = reporter.Find("BM_DumpJSON", n);
        if (!load && !save) continue;
        std::printf("%9lld", static_cast<long long>(n));
        if (load && parse && parse->nsPerRecord > 0) std::printf(" %14.2f", load->nsPerRecord / parse->nsPerRecord);
        else std::printf(" %14s", "-");
        if (save && dump && dump->nsPerRecord > 0) std::printf(" %14.2f", save->nsPerRecord / dump->nsPerRecord);
        else std::printf(" %14s", "-");
        if (load) std::printf(" %14.0f %14.0f", load->Counter("model_B_per_rec"), load->Counter("loaded_B_per_rec"));
        std::printf("\n");
    }
    std::printf("load/parse: our load over a bare nlohmann parse of the same file; save/dump: our save "
                "over a bare dump of it written to a file. B/rec: heap bytes per record of the "
                "generated model and of a loaded one.\n");
}

void PrintSummary(const TSummaryReporter& reporter) {
    if (reporter.Repeated()) std::printf("\nFigures are the medians of the repetitions.");
    std::printf("\n%-18s %9s %12s %12s %8s %9s\n", "operation", "records", "ns/record", "cpu ns/rec", "MB/s",
                "peak MB");
    for (const std::string& family : reporter.Families()) {
        for (int64_t n : reporter.Sizes(family)) {
            const auto* f = reporter.Find(family, n);
            std::printf("%-18s %9lld %12.1f %12.1f ", family.c_str(), static_cast<long long>(n), f->nsPerRecord,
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
    PrintAgainstJSON(reporter);
    std::printf("MB = 2^20 bytes of the model file. Peak memory is the process's so far: "
                "while loading, the generated model being measured is held as well.\n");
}

}  // namespace

int main(int argc, char** argv) {
    using Fn = void (*)(benchmark::State&);
    const std::pair<const char*, Fn> operations[] = {
        {"BM_Save", BM_Save},           {"BM_Load", BM_Load},
        {"BM_DumpJSON", BM_DumpJSON},   {"BM_ParseJSON", BM_ParseJSON},
        {"BM_FindRecordByID", BM_FindRecordByID}, {"BM_Locate", BM_Locate},
        {"BM_SelectRecords", BM_SelectRecords}, {"BM_OpenQuery", BM_OpenQuery},
    };
    // By size first, so that one generated model serves every operation of its size.
    for (int64_t n : kSizes)
        for (const auto& [name, fn] : operations)
            benchmark::RegisterBenchmark(name, fn)->Arg(n)->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter);
    DropSample();
    benchmark::Shutdown();
    return 0;
}
