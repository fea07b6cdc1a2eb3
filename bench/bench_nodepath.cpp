// GetNodePath over a chain of bid nodes as deep as the range: the path is
// built once from the names collected on the way up, so the fit is O(n).
#include <benchmark/benchmark.h>

#include <string>

#include "VORN/Common/VORNUtils.h"
#include "platform/engine/DQEEngine.h"

namespace {

using namespace vorn;

IPtr<IDQEModel> MakeBidNodeModel() {
    dqe::TableSchema t;
    t.name = "BidNode";
    dqe::FieldSchema pid;
    pid.name = "PID";
    pid.dataType = dtReference;
    pid.linkTable = "BidNode";
    dqe::FieldSchema name;
    name.name = "NodeName";
    dqe::FieldSchema type;
    type.name = "NodeType";
    type.dataType = dtInteger;
    t.fields = {pid, name, type};
    return dqe::CreateModel(dqe::ModelSchema{{dqe::DatabaseSchema{"DB", {t}}}});
}

// A root and `depth` unit-project nodes, each below the one before; the deepest.
IPtr<IDQERecord> FillChain(const IPtr<IDQETable>& table, int64_t depth) {
    IPtr<IDQERecord> parent;
    for (int64_t i = 0; i <= depth; ++i) {
        IPtr<IDQERecord> r = table->NewRecord();
        if (parent) r->SetAsInteger("PID", parent->ID());
        r->SetAsString("NodeName", "Node" + std::to_string(i));
        r->SetAsInteger("NodeType", i == 0 ? 0 : 2);
        table->AppendRecord(r);
        parent = r;
    }
    return parent;
}

void BM_GetNodePath(benchmark::State& state) {
    IPtr<IDQEModel> model = MakeBidNodeModel();
    IPtr<IDQETable> table = model->GetDatabase(0)->Tables()->FindTable("BidNode");
    IPtr<IDQERecord> deepest = FillChain(table, state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(VORNUtils::GetNodePath(deepest, "."));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GetNodePath)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
