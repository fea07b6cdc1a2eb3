// The scheduler of the sweep's and the suite's children.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "apps/vorn-host/Parallel.h"

namespace vorn::vornhost {
namespace {

// A job that ends after a number of polls, writing what happens to a shared log.
class TFakeJob {
public:
    TFakeJob(std::size_t index, int polls, std::vector<std::string>& log, int& running, int& most)
        : index_(index), polls_(polls), log_(log), running_(running) {
        log_.push_back("start " + std::to_string(index_));
        most = std::max(most, ++running_);
    }
    bool Poll(int) {
        if (ended_) return true;
        if (--polls_ > 0) return false;
        ended_ = true;
        --running_;
        return true;
    }
    void WaitFor(std::chrono::milliseconds) {}

private:
    std::size_t index_;
    int polls_;
    std::vector<std::string>& log_;
    int& running_;
    bool ended_ = false;
};

struct TCase {
    std::size_t jobs;
    std::size_t count;
};

TEST(RunParallelTest, EveryJobRunsOnceWithAtMostJobsAtOnceAndTheNextStartsBeforeOneIsFinished) {
    for (const TCase c : {TCase{1, 5}, TCase{3, 10}, TCase{4, 2}, TCase{2, 0}}) {
        SCOPED_TRACE(std::to_string(c.jobs) + " at once, " + std::to_string(c.count) + " jobs");
        std::vector<std::string> log;
        int running = 0, most = 0;
        std::vector<int> finished(c.count, 0);
        RunParallel(
            c.count, c.jobs, 600,
            [&](std::size_t i) { return std::make_unique<TFakeJob>(i, int(i % 3) + 1, log, running, most); },
            [&](std::size_t i, TFakeJob&) {
                log.push_back("finish " + std::to_string(i));
                ++finished[i];
            });
        EXPECT_EQ(finished, std::vector<int>(c.count, 1));
        EXPECT_LE(std::size_t(most), c.jobs);
        if (c.jobs == 1 && c.count > 1) {
            // One at a time, the one that ended is finished after the next started.
            EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4),
                      (std::vector<std::string>{"start 0", "start 1", "finish 0", "start 2"}));
        }
    }
}

}  // namespace
}  // namespace vorn::vornhost
