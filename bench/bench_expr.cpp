// Cost of the expression language on a formula over ten cost-code variables:
// compiling it (done once per formula field) against evaluating the compiled
// tree (done on every recalculation), plus a typical view filter; and the
// memory that formulas of the longest length take while they are compiled
// and afterwards, per byte of their text.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "platform/engine/DQEExpr.h"

namespace {

using namespace vorn;

class VectorContext : public dqe::EvalContext {
public:
    explicit VectorContext(std::vector<std::pair<std::string, TDQEVariant>> values)
        : values_(std::move(values)) {}
    TDQEVariant Lookup(std::string_view name) const override {
        for (const auto& [key, value] : values_)
            if (text::SameText(key, name)) return value;
        throw EDQEError("Unknown name");
    }

private:
    std::vector<std::pair<std::string, TDQEVariant>> values_;
};

const char* const kFormula =
    "(RGF + CLF + JXF) * (1 + GLF / 100) + ZJF * 0.03 - (QTF - SJ) / 2 + LR * -1.5 + GF + CSF";

VectorContext TenVariables() {
    std::vector<std::pair<std::string, TDQEVariant>> values;
    const char* names[] = {"RGF", "CLF", "JXF", "GLF", "ZJF", "QTF", "SJ", "LR", "GF", "CSF"};
    double v = 1.25;
    for (const char* n : names) values.emplace_back(n, TDQEVariant(v += 3.5));
    return VectorContext(std::move(values));
}

void BM_ParseFormula10Vars(benchmark::State& state) {
    for (auto _ : state) {
        dqe::CompiledExpr e = dqe::CompiledExpr::ParseFormula(kFormula);
        benchmark::DoNotOptimize(e);
    }
}
BENCHMARK(BM_ParseFormula10Vars);

void BM_EvaluateFormula10Vars(benchmark::State& state) {
    const dqe::CompiledExpr e = dqe::CompiledExpr::ParseFormula(kFormula);
    const VectorContext ctx = TenVariables();
    for (auto _ : state) benchmark::DoNotOptimize(e.Evaluate(ctx));
}
BENCHMARK(BM_EvaluateFormula10Vars);

void BM_TestCondition(benchmark::State& state) {
    const dqe::CompiledExpr e =
        dqe::CompiledExpr::ParseCondition("DataType<>1 And Not IsNull(PID) And Code>='B'");
    const VectorContext row({{"DataType", 4}, {"PID", 7}, {"Code", "B12"}});
    for (auto _ : state) benchmark::DoNotOptimize(e.Test(row));
}
BENCHMARK(BM_TestCondition);

// Bytes held through operator new, now and at most, for the memory figures.
// Every allocation of the process comes here, the engine's library's too.
std::atomic<size_t> gLiveBytes{0};
std::atomic<size_t> gPeakBytes{0};

// A formula of `length` bytes made of `piece` repeated, joined by '+';
// `distinct` numbers each piece so that every name is new.
std::string LongFormula(const std::string& piece, bool distinct, size_t length) {
    std::string f;
    for (size_t i = 0; f.size() < length; ++i) {
        std::string next = (f.empty() ? "" : "+") + piece + (distinct ? std::to_string(i) : "");
        if (f.size() + next.size() > length) break;
        f += next;
    }
    return f;
}

// Compiles a formula of the longest length the language takes; the counters
// give the peak while compiling and what the compiled form keeps, in bytes
// per byte of text.
void BM_CompileLongestFormula(benchmark::State& state, const std::string& piece, bool distinct) {
    const std::string text = LongFormula(piece, distinct, dqe::kMaxExpressionLength);
    double peak = 0, kept = 0;
    for (auto _ : state) {
        const size_t before = gLiveBytes.load();
        gPeakBytes.store(before);
        {
            dqe::CompiledExpr e = dqe::CompiledExpr::ParseFormula(text);
            kept = double(gLiveBytes.load() - before - text.size()) / double(text.size());
            benchmark::DoNotOptimize(e);
        }
        peak = double(gPeakBytes.load() - before) / double(text.size());
    }
    state.counters["peak_B_per_byte"] = peak;
    state.counters["kept_B_per_byte"] = kept;
}
BENCHMARK_CAPTURE(BM_CompileLongestFormula, numbers, std::string("1"), false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileLongestFormula, one_name, std::string("a"), false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileLongestFormula, distinct_names, std::string("x"), true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileLongestFormula, negated_groups, std::string("-(a*2)"), false)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The size of each block sits in front of it, for the counters above.
void* operator new(size_t size) {
    void* p = std::malloc(size + sizeof(std::max_align_t));
    if (!p) throw std::bad_alloc();
    *static_cast<size_t*>(p) = size;
    const size_t live = gLiveBytes.fetch_add(size) + size;
    size_t peak = gPeakBytes.load();
    while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(p) + sizeof(std::max_align_t);
}

// GCC takes the free below for one of a pointer from new; it is malloc's block.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    if (!p) return;
    char* block = static_cast<char*>(p) - sizeof(std::max_align_t);
    gLiveBytes.fetch_sub(*reinterpret_cast<size_t*>(block));
    std::free(block);
}

void operator delete(void* p, size_t) noexcept { operator delete(p); }

BENCHMARK_MAIN();
