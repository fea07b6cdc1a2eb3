// Runs many child processes, a few at a time: the sweep's fault points and
// the suite's workspaces.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <thread>
#include <utility>

namespace vorn::vornhost {

// Runs jobs 0 to count-1, at most `jobs` at once. start(i) gives a job (a
// pointer to something with `bool Poll(int timeoutSeconds)`, true once it
// ended, and `void WaitFor(std::chrono::milliseconds)`, which returns when it
// ends or the time has passed); finish(i, job) takes each as it ends, in the
// order they end. While none has ended the oldest is waited on, so a lone
// job is taken the moment it ends. The jobs that take the places of ended
// ones are started before those are finished, so that finishing one (the
// sweep judges its run there) goes on while the next runs.
template <class TStart, class TFinish>
void RunParallel(std::size_t count, std::size_t jobs, int timeoutSeconds, TStart start, TFinish finish) {
    using TJob = decltype(start(std::size_t{0}));
    std::deque<std::pair<std::size_t, TJob>> running;
    std::deque<std::pair<std::size_t, TJob>> ended;
    std::size_t next = 0;
    while (next < count || !running.empty() || !ended.empty()) {
        while (next < count && running.size() < jobs) {
            running.emplace_back(next, start(next));
            ++next;
        }
        for (auto& [index, job] : ended) finish(index, *job);
        ended.clear();
        for (auto it = running.begin(); it != running.end();) {
            if (!it->second->Poll(timeoutSeconds)) {
                ++it;
                continue;
            }
            ended.push_back(std::move(*it));
            it = running.erase(it);
        }
        if (ended.empty() && !running.empty()) running.front().second->WaitFor(std::chrono::milliseconds(5));
    }
}

// Half the processors, at least one: the default number of children at once.
inline std::size_t DefaultJobs() {
    const unsigned n = std::thread::hardware_concurrency() / 2;
    return n > 0 ? n : 1;
}

}  // namespace vorn::vornhost
