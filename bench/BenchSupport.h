// Shared by the benchmark programs: the process's peak memory, and the
// options of their own console reporters.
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

#include <cstddef>

namespace vorn::bench {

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
// included; the difference across making a model is what the model costs.
// 0 where the C library cannot tell.
inline double HeapInUseBytes() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
#else
    return 0;
#endif
}

}  // namespace vorn::bench
