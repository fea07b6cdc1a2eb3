// A child process of this program: started with arguments, its standard
// output and error going to a file, watched until it ends, and how it ended
// told in words (an exit code, a signal, a Windows exception code).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
struct rusage;  // <sys/resource.h>
#endif

namespace vorn::vornhost {

// This program's own executable (UTF-8).
std::string SelfExecutable();

struct TExitStatus {
    bool normal = false;  // ended by exiting (not by a signal or an exception)
    int32_t code = 0;     // the exit code, or the signal / exception code
    std::string text;     // "exit code 0", "killed by signal 11 (SIGSEGV)", ...
};

class TChildProcess {
public:
    // Starts `program` (UTF-8) with `args` (UTF-8); both output streams go to
    // `outputFile` (UTF-8, created). Raises Exception when it cannot start.
    TChildProcess(const std::string& program, const std::vector<std::string>& args,
                  const std::string& outputFile);
#if !defined(_WIN32)
    // Runs `body` in a copy of this process instead of a new program: what
    // starting this program with arguments that lead to body would do,
    // without starting it again. Its exit code is body's; an exception that
    // escapes body aborts it. Both output streams go to `outputFile` (UTF-8,
    // created). Raises Exception when it cannot start.
    TChildProcess(const std::function<int()>& body, const std::string& outputFile);
    // Forks here: in this process gives the child, in the child (whose
    // output streams then go to `outputFile`, UTF-8, created) gives nil, and
    // the child goes on from here as this process would; it ends when it
    // leaves the body of the TChildProcess it runs in, or by exit. Raises
    // Exception when it cannot fork.
    static std::unique_ptr<TChildProcess> ForkHere(const std::string& outputFile);
#endif
    // Kills a child still running.
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // True once the child has ended (does not wait).
    bool Finished();
    // Waits until the child ends or `limit` has passed, whichever comes
    // first, on the child itself (no sleep in steps); true once it ended.
    bool WaitFor(std::chrono::milliseconds limit);
    // Waits for the end.
    void Wait();
    // Ends the child at once (when it ran too long).
    void Kill();
    // How it ended; REQUIRES: Finished().
    const TExitStatus& Status() const { return status_; }
    // The processor time it used, in its own code and in the system's for
    // it, as the system counts it (on Windows in clock ticks, and under wine
    // with the threads wine adds); REQUIRES: Finished(). Zero where the
    // system does not tell.
    std::chrono::microseconds CpuTime() const { return cpu_; }

private:
    bool finished_ = false;
    TExitStatus status_;
    std::chrono::microseconds cpu_{0};
#if defined(_WIN32)
    void* process_ = nullptr;
#else
    TChildProcess() = default;
    // Forks: true in this process, which then has the child; false in the
    // child, whose output streams go to `outputFile`.
    bool Fork(const std::string& outputFile);
    // Takes what wait4 told of its end (`done` < 0: it could not tell).
    void Ended(int done, int raw, const ::rusage& usage);
    int pid_ = -1;
    int pidfd_ = -1;  // to wait on with poll; -1 where the system has none
#endif
};

}  // namespace vorn::vornhost
