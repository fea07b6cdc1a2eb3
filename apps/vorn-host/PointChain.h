// Fault points run in chains, where the system can fork a running process.
// A chain is one run of the scenario without a fault, in a copy of the
// workspace of its own. At the call of each of its points it forks: the fork
// fails that call and runs to the end, exactly as a run of that point alone
// would (every call before it ran the same way), while the chain waits for
// it, takes a copy of its run folder as it was at the call in place of the
// folder the fork left, and goes on to its next point. So a point pays only
// for what follows its call, not for starting, reading the workspace, setting
// up the host, loading the plug-in and the edits before its call again.
#pragma once

#if !defined(_WIN32)

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "RunReport.h"
#include "ScenarioRun.h"

namespace vorn::vornhost {

// A point's run as its chain tells it: the caller's index for the point, its
// records and the folder it left, how long its fork ran and its processor time.
struct TChainedRun {
    std::size_t index = 0;
    TRunReport report;
    std::chrono::microseconds runTime{0};
    std::chrono::microseconds cpuTime{0};
};

// Runs `points` (the index of a point its place there) in `jobs` chains at
// once, the points dealt to them in turn. Each chain runs with `options` (its
// folder its own copy of `workspace`, made below `root`, as are the points'
// folders and files); a fork that runs longer than `timeoutSeconds` is
// killed, and so is a chain that tells nothing for twice that and 10 s more. `finish`
// takes each point's run as it ends, while the chains go on; the caller
// removes its folder. Gives the indices of the points no chain ran, in
// order, for the caller to run on their own: those that take a service away
// (no call to fork at), and any a chain did not reach or could not run
// (its copy of the folder failed, it could not fork, it ended early).
// Raises Exception when the workspace cannot be copied for a chain.
std::vector<std::size_t> RunChains(const TRunOptions& options, const std::string& workspace,
                                   const std::vector<TFaultPoint>& points, std::size_t jobs, const std::string& root,
                                   int timeoutSeconds, const std::function<void(TChainedRun)>& finish);

}  // namespace vorn::vornhost

#endif
