// Shared by the benchmark programs: the process's peak memory, the options
// of their own console reporters, and the reporter that gathers the figures
// of their summaries.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#define PSAPI_VERSION 2
#include <windows.h>
#include <psapi.h>
#include <io.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/dqe/DQE.h"
#include "platform/engine/DQERecordArena.h"

namespace vorn::bench {

// A figure and its peer measured side by side: within each iteration, what
// the benchmark times and then, with the timer paused, its peer on the same
// input. Their ratio (sums over the iterations) sees the same machine in the
// same minutes, which the ratio of two benchmarks run one after the other
// does not on a shared machine whose speed swings.
class TSideBySide {
public:
    template <class F>
    void Ours(F&& run) {
        ours_ += Seconds(run);
    }
    template <class F>
    void Peer(F&& run) {
        peer_ += Seconds(run);
    }
    // The counter `name`: ours over the peer's, when the peer ran.
    void Report(benchmark::State& state, const char* name) const {
        if (peer_ > 0) state.counters[name] = ours_ / peer_;
    }

private:
    template <class F>
    static double Seconds(F& run) {
        const auto start = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    double ours_ = 0;
    double peer_ = 0;
};

// Peak resident memory of this process so far, in MB.
inline double PeakMemoryMB() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS pmc{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) return 0;
    return double(pmc.PeakWorkingSetSize) / (1024.0 * 1024.0);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
#endif
}

// For a console reporter a program makes itself: colours only when standard
// output is a terminal, so that output sent to a file is plain text. (The
// library decides this for its own reporter, not for one handed to it.)
inline benchmark::ConsoleReporter::OutputOptions ConsoleOptions() {
#if defined(_WIN32)
    const bool terminal = _isatty(_fileno(stdout)) != 0;
#else
    const bool terminal = isatty(fileno(stdout)) != 0;
#endif
    using Reporter = benchmark::ConsoleReporter;
    return terminal ? Reporter::OO_Defaults : Reporter::OO_Tabular;
}

// Bytes the heap has handed out and not yet taken back, chunk overheads
// included, less the record arenas' spare chunks (free memory kept for the
// next model); the difference across making a model is what the model
// costs. 0 where the C library cannot tell.
inline double HeapInUseBytes() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd) - double(dqe::RecordArena::SpareBytes());
#else
    return 0;
#endif
}

// Building a benchmark's models: a table of the first database by name, a
// record appended with the values given (null ones left out), a reference
// value (0: none).
inline IPtr<IDQETable> TableOf(const IPtr<IDQEModel>& model, const char* name) {
    return model->GetDatabase(0)->Tables()->FindTable(name);
}

using TValues = std::vector<std::pair<const char*, TDQEVariant>>;

inline void Append(const IPtr<IDQETable>& table, const TValues& values) {
    IPtr<IDQERecord> r = table->NewRecord();
    for (const auto& [name, value] : values)
        if (!value.IsNull()) r->SetValue(name, value);
    table->AppendRecord(r);
}

inline TDQEVariant Ref(int32_t id) { return id ? TDQEVariant(id) : TDQEVariant(); }

// The console's report, and per benchmark family and size (the argument
// after the slash) the figures of every repetition, of which a program's
// summary takes the medians. A run counts its records in the counter
// "records"; runs that stopped with an error are left out.
class TSummaryReporter : public benchmark::ConsoleReporter {
public:
    struct TFigure {
        double nsPerRecord = 0;     // wall-clock
        double cpuNsPerRecord = 0;  // steadier on a shared machine
        std::map<std::string, double> counters;
        // The counter's value; 0 when the run did not set it.
        double Counter(const std::string& key) const {
            auto it = counters.find(key);
            return it == counters.end() ? 0.0 : it->second;
        }
    };

    TSummaryReporter() : ConsoleReporter(ConsoleOptions()) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
            const std::string name = run.benchmark_name();
            const auto slash = name.find('/');
            if (slash == std::string::npos) continue;
            const std::string family = name.substr(0, slash);
            const int64_t n = std::stoll(name.substr(slash + 1));
            TFigure f;
            for (const auto& [key, counter] : run.counters) f.counters[key] = double(counter);
            const double records = f.Counter("records");
            if (records > 0) {
                f.nsPerRecord = run.real_accumulated_time / double(run.iterations) * 1e9 / records;
                f.cpuNsPerRecord = run.cpu_accumulated_time / double(run.iterations) * 1e9 / records;
            }
            auto& repetitions = runs_[family][n];
            repetitions.push_back(f);
            medians_[family][n] = Median(repetitions);
            if (std::find(families_.begin(), families_.end(), family) == families_.end())
                families_.push_back(family);
        }
    }

    // The medians of the family's repetitions at size n; nil when none ran.
    const TFigure* Find(const std::string& family, int64_t n) const {
        auto it = medians_.find(family);
        if (it == medians_.end()) return nullptr;
        auto f = it->second.find(n);
        return f == it->second.end() ? nullptr : &f->second;
    }
    // The families in the order they first reported, and the sizes of one.
    const std::vector<std::string>& Families() const { return families_; }
    std::vector<int64_t> Sizes(const std::string& family) const {
        std::vector<int64_t> sizes;
        if (auto it = medians_.find(family); it != medians_.end())
            for (const auto& entry : it->second) sizes.push_back(entry.first);
        return sizes;
    }
    // True when some size ran more than once (--benchmark_repetitions).
    bool Repeated() const {
        for (const auto& family : runs_)
            for (const auto& size : family.second)
                if (size.second.size() > 1) return true;
        return false;
    }
    // "<who>: cost per record 1M/100k R (cpu C)", when both sizes ran.
    void PrintGrowth(const std::string& who, const std::string& family) const {
        const TFigure* big = Find(family, 1000000);
        const TFigure* mid = Find(family, 100000);
        if (big && mid && mid->nsPerRecord > 0 && mid->cpuNsPerRecord > 0)
            std::printf("%s: cost per record 1M/100k %.2f (cpu %.2f)\n", who.c_str(),
                        big->nsPerRecord / mid->nsPerRecord, big->cpuNsPerRecord / mid->cpuNsPerRecord);
    }

private:
    // Each member the median of its own, so that one slow repetition on a
    // shared machine does not make the figure.
    static double MedianOf(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t mid = values.size() / 2;
        return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    }
    static TFigure Median(const std::vector<TFigure>& runs) {
        const auto of = [&](auto read) {
            std::vector<double> values;
            for (const TFigure& f : runs) values.push_back(read(f));
            return MedianOf(std::move(values));
        };
        TFigure m;
        m.nsPerRecord = of([](const TFigure& f) { return f.nsPerRecord; });
        m.cpuNsPerRecord = of([](const TFigure& f) { return f.cpuNsPerRecord; });
        for (const auto& entry : runs.front().counters)
            m.counters[entry.first] = of([&](const TFigure& f) { return f.Counter(entry.first); });
        return m;
    }

    std::map<std::string, std::map<int64_t, std::vector<TFigure>>> runs_;
    std::map<std::string, std::map<int64_t, TFigure>> medians_;
    std::vector<std::string> families_;
};

// Prints, `width` wide, the side-by-side ratio `counter` (TSideBySide) of the
// figure `f`, or "-" when it did not run.
inline void PrintSideBySide(const TSummaryReporter::TFigure* f, const char* counter, int width) {
    if (f && f->Counter(counter) > 0)
        std::printf(" %*.2f", width, f->Counter(counter));
    else
        std::printf(" %*s", width, "-");
}

}  // namespace vorn::bench
