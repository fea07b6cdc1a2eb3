#include "PointChain.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "ChildProcess.h"
#include "JsonLine.h"
#include "Workspace.h"
#include "host/core/Exceptions.h"
#include "platform/hostbase/FileDurability.h"

namespace vorn::vornhost {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Where one point's run goes: its records, its output streams and the
// folder it leaves, named by the sweep before any chain starts.
struct TPointFiles {
    std::string channel;
    std::string output;
    std::string folder;
};

// Removes a point's channel and output files once read, or left by a run cut short.
void RemovePointFiles(const TPointFiles& files) {
    std::error_code ec;
    std::filesystem::remove(OsPath(files.channel), ec);
    std::filesystem::remove(OsPath(files.output), ec);
}

// How a call is looked up among a chain's points.
std::string KeyOf(const TFaultPoint& point) {
    return point.service + '\n' + point.operation + '\n' + std::to_string(point.call);
}

// Writes all of `bytes`; false when the system refuses.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

// What a chain tells the sweep when a point's fork has ended, as one line
// of tab-separated fields: the point's index, whether the fork exited, its
// code, its run and processor time in microseconds, and how it ended in words.
struct TPointEnd {
    std::size_t index = 0;
    TExitStatus status;
    std::chrono::microseconds runTime{0};
    std::chrono::microseconds cpuTime{0};
};

std::string Encoded(const TPointEnd& end) {
    return std::to_string(end.index) + '\t' + (end.status.normal ? "1" : "0") + '\t' +
           std::to_string(end.status.code) + '\t' + std::to_string(end.runTime.count()) + '\t' +
           std::to_string(end.cpuTime.count()) + '\t' + end.status.text + '\n';
}

std::optional<TPointEnd> Decoded(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (std::size_t tab; fields.size() < 5 && (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
        fields.push_back(line.substr(at, tab - at));
    if (fields.size() < 5) return std::nullopt;
    try {
        TPointEnd end;
        end.index = std::stoul(fields[0]);
        end.status.normal = fields[1] == "1";
        end.status.code = std::stoi(fields[2]);
        end.runTime = std::chrono::microseconds(std::stoll(fields[3]));
        end.cpuTime = std::chrono::microseconds(std::stoll(fields[4]));
        end.status.text = line.substr(at);
        return end;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Swaps the names of two folders of one file system; false when it cannot.
bool Exchange(const std::string& a, const std::string& b) {
#if defined(RENAME_EXCHANGE)
    if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
#endif
    // A file system without the swap: by a third name.
    const std::string aside = a + ".aside";
    if (std::rename(a.c_str(), aside.c_str()) != 0) return false;
    if (std::rename(b.c_str(), a.c_str()) != 0) {
        std::rename(aside.c_str(), a.c_str());
        return false;
    }
    return std::rename(aside.c_str(), b.c_str()) == 0;
}

// The chain's own process: the scenario's run without a fault, forking at
// its points' calls. In a fork the same object goes on as that point's run.
class TChain {
public:
    TChain(const TRunOptions& options, const std::vector<TFaultPoint>& points, const std::vector<std::size_t>& mine,
           const std::vector<TPointFiles>& files, int timeoutSeconds, int tell)
        : options_(options), files_(files), timeout_(timeoutSeconds), tell_(tell) {
        std::set<std::string> kinds;
        for (std::size_t i : mine) {
            at_[KeyOf(points[i])] = i;
            kinds.insert(points[i].service);
        }
        kinds_.assign(kinds.begin(), kinds.end());
    }

    int Run() {
        // Its run folder is thrown away or only looked at: no save waits on the disk.
        platform::SetSavesDurable(false);
        TScenario scenario;
        try {
            scenario = ReadWorkspace(options_.folder, options_.scenarioName);
        } catch (const Exception&) {
            return 0;  // its points then run on their own, and tell why
        }
        TRunOptions options = options_;
        options.callHook = TCallHook{kinds_, [this](const TFaultPoint& call) { return AtCall(call); }};
        RunScenarioHere(scenario, options, [this](const json& record) { Record(record); });
        if (channel_ >= 0) close(channel_);
        return 0;
    }

private:
    // Until a fork, the records are kept for each fork to begin its own
    // with; a fork writes each to its channel the moment it is made, so a
    // crash keeps those before it.
    void Record(const json& record) {
        line_.clear();
        AppendJson(line_, record);
        line_ += '\n';
        if (!forked_) prefix_ += line_;
        else if (channel_ >= 0) WriteAll(channel_, line_);
    }

    // True (in the fork) when the call is to fail as its point's run fails it.
    bool AtCall(const TFaultPoint& call) {
        if (forked_ || lost_) return false;
        const auto found = at_.find(KeyOf(call));
        if (found == at_.end()) return false;
        const std::size_t index = found->second;
        const TPointFiles& files = files_[index];
        // The run folder as it is at this call, for the chain to go on from.
        try {
            CopyWorkspace(options_.folder, files.folder);
        } catch (const Exception&) {
            return false;
        }
        std::unique_ptr<TChildProcess> fork;
        try {
            fork = TChildProcess::ForkHere(files.output);
        } catch (const Exception&) {
            RemoveFolder(files.folder);
            return false;
        }
        if (!fork) {
            BecomeFork(files);
            return true;
        }
        TPointEnd end{index, {}, {}, {}};
        const auto started = Clock::now();
        const auto deadline = started + std::chrono::seconds(timeout_);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (fork->WaitFor(std::max(left, std::chrono::milliseconds(0)) + std::chrono::milliseconds(1))) break;
            if (Clock::now() > deadline) fork->Kill();
        }
        end.runTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
        end.status = fork->Status();
        end.cpuTime = fork->CpuTime();
        // The fork's folder becomes the point's, the copy the chain's own.
        if (!Exchange(options_.folder, files.folder)) {
            lost_ = true;  // its folder is no longer as its run left it: no more forks
            return false;
        }
        WriteAll(tell_, Encoded(end));
        return false;
    }

    void BecomeFork(const TPointFiles& files) {
        forked_ = true;
        close(tell_);  // the sweep hears of the point from the chain
#if defined(__linux__)
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // a chain that is killed takes its fork along
#endif
        channel_ = open(files.channel.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (channel_ >= 0) WriteAll(channel_, prefix_);
        std::string().swap(prefix_);
    }

    const TRunOptions& options_;
    const std::vector<TPointFiles>& files_;
    int timeout_;
    int tell_;
    std::map<std::string, std::size_t> at_;
    std::vector<std::string> kinds_;
    std::string prefix_;
    std::string line_;  // its room is kept from record to record
    bool forked_ = false;
    bool lost_ = false;
    int channel_ = -1;
};

// A chain as the sweep sees it: its process, and the pipe it tells on.
class TChainProcess {
public:
    TChainProcess(const TRunOptions& options, const std::string& workspace, const std::vector<TFaultPoint>& points,
                  const std::vector<std::size_t>& mine, const std::vector<TPointFiles>& files, const std::string& root,
                  int timeoutSeconds)
        : folder_(CopyWorkspace(workspace, {}, root)), output_(TempFileName("chain", root)) {
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
            RemoveFolder(folder_);
            throw Exception(std::string("Cannot start a chain of fault points: ") + strerror(errno));
        }
        TRunOptions own = options;
        own.folder = folder_;
        try {
            process_ = std::make_unique<TChildProcess>(
                [&] {
                    close(pipeEnds[0]);
                    return TChain(own, points, mine, files, timeoutSeconds, pipeEnds[1]).Run();
                },
                output_);
        } catch (...) {
            close(pipeEnds[0]);
            close(pipeEnds[1]);
            RemoveFolder(folder_);
            throw;
        }
        close(pipeEnds[1]);
        read_ = pipeEnds[0];
        heard_ = Clock::now();
    }
    ~TChainProcess() {
        process_.reset();
        if (read_ >= 0) close(read_);
        RemoveFolder(folder_);
        std::error_code ec;
        std::filesystem::remove(OsPath(output_), ec);
    }
    TChainProcess(const TChainProcess&) = delete;
    TChainProcess& operator=(const TChainProcess&) = delete;

    bool Running() const { return read_ >= 0; }
    int Descriptor() const { return read_; }
    Clock::duration Silence() const { return Clock::now() - heard_; }

    // Reads what the chain told since; adds each point's end told in full.
    // At the chain's end waits for it and stops running.
    void Read(std::vector<TPointEnd>& ends) {
        char buffer[4096];
        const ssize_t n = ::read(read_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) return End();
        heard_ = Clock::now();
        told_.append(buffer, std::size_t(n));
        for (std::size_t newline; (newline = told_.find('\n')) != std::string::npos;) {
            if (auto end = Decoded(told_.substr(0, newline))) ends.push_back(std::move(*end));
            told_.erase(0, newline + 1);
        }
    }
    // Ends a chain that stopped telling (its fork goes with it).
    void Kill() {
        process_->Kill();
        End();
    }

private:
    void End() {
        process_->Wait();
        close(read_);
        read_ = -1;
    }

    std::string folder_;
    std::string output_;
    std::unique_ptr<TChildProcess> process_;
    int read_ = -1;
    std::string told_;
    Clock::time_point heard_;
};

}  // namespace

std::vector<std::size_t> RunChains(const TRunOptions& options, const std::string& workspace,
                                   const std::vector<TFaultPoint>& points, std::size_t jobs, const std::string& root,
                                   int timeoutSeconds, const std::function<void(TChainedRun)>& finish) {
    // The points that call something, dealt to the chains in turn, so that
    // they go on side by side through the scenario.
    std::vector<std::vector<std::size_t>> dealt(std::max<std::size_t>(jobs, 1));
    std::vector<TPointFiles> files(points.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].operation == kAbsent) continue;
        dealt[n++ % dealt.size()].push_back(i);
        files[i] = {TempFileName("channel", root), TempFileName("output", root), RunFolderFor(workspace, root)};
    }
    std::vector<bool> ran(points.size(), false);
    {
        std::vector<std::unique_ptr<TChainProcess>> chains;
        for (const std::vector<std::size_t>& mine : dealt)
            if (!mine.empty())
                chains.push_back(
                    std::make_unique<TChainProcess>(options, workspace, points, mine, files, root, timeoutSeconds));
        // A chain tells nothing while it runs up to its next point and while
        // that point's fork runs: each may take the time a run may take.
        const auto silenceAllowed = 2 * std::chrono::seconds(timeoutSeconds) + std::chrono::seconds(10);
        for (;;) {
            std::vector<pollfd> waiting;
            std::vector<TChainProcess*> of;
            for (const auto& chain : chains)
                if (chain->Running()) {
                    waiting.push_back({chain->Descriptor(), POLLIN, 0});
                    of.push_back(chain.get());
                }
            if (waiting.empty()) break;
            if (poll(waiting.data(), nfds_t(waiting.size()), 1000) < 0 && errno != EINTR)
                throw Exception(std::string("Cannot wait for the chains of fault points: ") + strerror(errno));
            for (std::size_t c = 0; c < waiting.size(); ++c) {
                if (waiting[c].revents == 0) {
                    if (of[c]->Silence() > silenceAllowed) of[c]->Kill();
                    continue;
                }
                std::vector<TPointEnd> ends;
                of[c]->Read(ends);
                for (TPointEnd& end : ends) {
                    if (end.index >= points.size() || ran[end.index]) continue;
                    ran[end.index] = true;
                    const TPointFiles& f = files[end.index];
                    TChainedRun run{end.index, ChildReport(f.folder, f.channel, end.status, f.output), end.runTime,
                                    end.cpuTime};
                    RemovePointFiles(f);
                    finish(std::move(run));
                }
            }
        }
    }
    std::vector<std::size_t> unrun;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (ran[i]) continue;
        unrun.push_back(i);
        // What a point cut short left: its copy of the folder, its fork's files.
        if (files[i].folder.empty()) continue;
        RemoveFolder(files[i].folder);
        RemovePointFiles(files[i]);
    }
    return unrun;
}

}  // namespace vorn::vornhost

#endif
