// Every input of the seed corpus and every saved finding of the fuzz targets,
// replayed through the same calls the fuzz programs make: a finding that was
// fixed stays fixed, in every build (the Windows one included).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "fuzz/FuzzTargets.h"

namespace {

namespace fs = std::filesystem;
using namespace vorn;

struct TargetCase {
    const char* name;  // the folder under fuzz/corpus and fuzz/regressions
    fuzz::Target target;
};

const TargetCase kTargets[] = {
    {"model_file", fuzz::ModelFile}, {"formulas", fuzz::Formulas}, {"query", fuzz::Query},
    {"cost_base", fuzz::CostBase},   {"gbk", fuzz::GbkText},
    {"plugin_declaration", fuzz::PluginDeclaration}, {"scenario", fuzz::Scenario},
    {"cache_import", fuzz::CacheImport}, {"json_events", fuzz::JsonEvents},
};

std::vector<fs::path> InputsOf(const char* name) {
    std::vector<fs::path> inputs;
    for (const char* folder : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(VORN_FUZZ_DIR) / folder / name;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

class FuzzReplayTest : public vorn::testing::LiveObjectTest,
                       public ::testing::WithParamInterface<TargetCase> {};

TEST_P(FuzzReplayTest, EveryCorpusAndRegressionInputPasses) {
    const std::vector<fs::path> inputs = InputsOf(GetParam().name);
    EXPECT_FALSE(inputs.empty()) << "no seed corpus for " << GetParam().name;
    for (const fs::path& input : inputs) {
        std::ifstream in(input, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(input.string());
        EXPECT_EQ(GetParam().target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayTest, ::testing::ValuesIn(kTargets),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
