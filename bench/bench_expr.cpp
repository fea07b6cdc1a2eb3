// Cost of the expression language on a formula over ten cost-code variables:
// compiling it (done once per formula field) against evaluating the compiled
// tree (done on every recalculation), plus a typical view filter.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "host/Exceptions.h"
#include "host/GBKText.h"
#include "platform/DQEExpr.h"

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

}  // namespace

BENCHMARK_MAIN();
