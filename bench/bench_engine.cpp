// Growth of the engine's basic operations with the size of a table. Google
// Benchmark fits the complexity; the expected fits are O(1) for
// FindRecordByID and appending, O(n log n) for Sort and O(n) for Locate.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "platform/engine/DQEEngine.h"

namespace {

using namespace vorn;

// Gives each benchmark a fresh model of its own; Items then looks the table up by the same
// database position and name, and Fill loads it, inside the timed part only in BM_Append.
IPtr<IDQEModel> MakeModel() {
    dqe::TableSchema t;
    t.name = "Items";
    for (auto [name, kind] : {std::pair{"Code", dtString}, {"Qty", dtInteger}, {"Price", dtFloat}}) {
        dqe::FieldSchema f;
        f.name = name;
        f.dataType = kind;
        t.fields.push_back(f);
    }
    return dqe::CreateModel(dqe::ModelSchema{{dqe::DatabaseSchema{"DB", {t}}}});
}

IPtr<IDQETable> Items(const IPtr<IDQEModel>& model) {
    return model->GetDatabase(0)->Tables()->FindTable("Items");
}

void Fill(const IPtr<IDQETable>& table, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        // 7919 shares no factor with the powers of ten used as n, so the codes are all different:
        // for n = 1000, records 0, 1 and 2 get C0, C919 and C838.
        IPtr<IDQERecord> r = table->NewRecord();
        // Codes in scrambled order so Sort has work to do.
        r->SetAsString("Code", "C" + std::to_string((i * 7919) % n));
        r->SetAsInteger("Qty", int32_t(i % 100));
        r->SetAsFloat("Price", double(i) * 0.5);
        table->AppendRecord(r);
    }
}

void BM_FindRecordByID(benchmark::State& state) {
    IPtr<IDQEModel> model = MakeModel();
    IPtr<IDQETable> table = Items(model);
    Fill(table, state.range(0));
    int32_t id = 1;
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(table->FindRecordByID(id));
        // Walks the ids 1 to n and wraps: with n = 1000, id 1000 gives 0 + 1 = 1.
        id = id % n + 1;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FindRecordByID)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity(benchmark::o1);

void BM_Append(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        IPtr<IDQEModel> model = MakeModel();
        IPtr<IDQETable> table = Items(model);
        state.ResumeTiming();
        Fill(table, state.range(0));
        state.PauseTiming();
        // Released while the timer is paused; left to the end of the scope, the teardown would be
        // timed. The timer must run again before the iteration ends.
        table.Reset();
        model.Reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
// One iteration appends n records, so a constant cost per append shows up as O(n) here.
BENCHMARK(BM_Append)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void BM_Sort(benchmark::State& state) {
    IPtr<IDQEModel> model = MakeModel();
    IPtr<IDQETable> table = Items(model);
    Fill(table, state.range(0));
    bool up = true;
    for (auto _ : state) {
        table->Sort(up ? "Code" : "Code DESC");
        // Turns the direction round so that no pass asks for the order the previous one has just
        // set.
        up = !up;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Sort)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity(benchmark::oNLogN)
    ->Unit(benchmark::kMillisecond);

void BM_LocateMiss(benchmark::State& state) {
    IPtr<IDQEModel> model = MakeModel();
    IPtr<IDQETable> table = Items(model);
    Fill(table, state.range(0));
    // Every code Fill writes starts with "C", so no record matches, although Qty 1 does occur; the
    // search cannot end early on a hit.
    const TDQEVariantArray values{TDQEVariant("absent"), TDQEVariant(int32_t(1))};
    for (auto _ : state) benchmark::DoNotOptimize(table->Locate("Code;Qty", values));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LocateMiss)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
