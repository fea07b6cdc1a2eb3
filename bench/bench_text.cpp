// GBK <-> UTF-8 conversion, as loading and saving a model file does it for
// every text value: a short name of Chinese characters with digits, and a
// long text. "throughput" counts the bytes of the input (M/s is MB/s). The
// bare iconv calls beside them are the platform codec alone, without tables.
#include <benchmark/benchmark.h>

#include <string>

#include "host/core/GBKText.h"

#if !defined(_WIN32)
#include <iconv.h>
#endif

namespace {

using namespace vorn;

// About 30 bytes of UTF-8, like most names and descriptions in a model.
const std::string kShortUtf8 = "第3标段土建工程12号楼";

// A paragraph of mixed Chinese and ASCII, repeated to about 64 KB.
std::string LongUtf8() {
    const std::string paragraph =
        "本工程为某市第二人民医院门诊综合楼，建筑面积 23456.78 m2，地上 12 层、地下 2 层；"
        "工程量清单按 GB 50500-2013 计价规范编制，含土石方、混凝土及钢筋混凝土、砌筑、"
        "门窗、屋面防水、装饰装修等分部分项工程（共 386 项），暂列金额 1,200,000.00 元。\n";
    std::string text;
    while (text.size() < 64 * 1024) text += paragraph;
    return text;
}

const std::string& Input(bool longText, bool gbk) {
    static const std::string shortGbk = text::Utf8ToGbk(kShortUtf8);
    static const std::string longUtf8 = LongUtf8();
    static const std::string longGbk = text::Utf8ToGbk(longUtf8);
    if (longText) return gbk ? longGbk : longUtf8;
    return gbk ? shortGbk : kShortUtf8;
}

void CountBytes(benchmark::State& state, const std::string& input) {
    const double bytes = double(state.iterations()) * double(input.size());
    state.counters["throughput"] =
        benchmark::Counter(bytes, benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

// Text of a name (range 0) or of a long text (range 1).
void BM_GbkToUtf8(benchmark::State& state) {
    const std::string& gbk = Input(state.range(0) != 0, true);
    benchmark::DoNotOptimize(text::GbkToUtf8(gbk));  // tables made before timing
    for (auto _ : state) benchmark::DoNotOptimize(text::GbkToUtf8(gbk));
    CountBytes(state, gbk);
}
BENCHMARK(BM_GbkToUtf8)->ArgName("long")->Arg(0)->Arg(1);

void BM_Utf8ToGbk(benchmark::State& state) {
    const std::string& utf8 = Input(state.range(0) != 0, false);
    benchmark::DoNotOptimize(text::Utf8ToGbk(utf8));
    for (auto _ : state) benchmark::DoNotOptimize(text::Utf8ToGbk(utf8));
    CountBytes(state, utf8);
}
BENCHMARK(BM_Utf8ToGbk)->ArgName("long")->Arg(0)->Arg(1);

#if !defined(_WIN32)

// One whole-string iconv call into a buffer that is large enough.
void IconvOnce(iconv_t cd, const std::string& in, std::string& out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
}

void RunIconv(benchmark::State& state, const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("no iconv converter");
        return;
    }
    std::string out(in.size() * 2 + 16, '\0');
    for (auto _ : state) {
        IconvOnce(cd, in, out);
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    CountBytes(state, in);
}

void BM_IconvGbkToUtf8(benchmark::State& state) {
    RunIconv(state, "UTF-8", "CP936", Input(state.range(0) != 0, true));
}
BENCHMARK(BM_IconvGbkToUtf8)->ArgName("long")->Arg(0)->Arg(1);

void BM_IconvUtf8ToGbk(benchmark::State& state) {
    RunIconv(state, "CP936", "UTF-8", Input(state.range(0) != 0, false));
}
BENCHMARK(BM_IconvUtf8ToGbk)->ArgName("long")->Arg(0)->Arg(1);

#endif

}  // namespace

BENCHMARK_MAIN();
