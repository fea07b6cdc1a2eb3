/*
 * Runs a child, either another program or a fork of this process, with its standard output and
 * error going to one file, and follows it to its end. There is one implementation for Windows,
 * built on a process handle, and one for POSIX, built on a process id and, where available, a
 * descriptor for it. The constructors start the child; Finished, Wait and WaitFor collect its exit
 * status and CPU time once and set finished_, after which they no longer ask the system.
 * Destroying the object kills a child still running.
 */
#include "ChildProcess.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "host/core/Exceptions.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// this process's environment.
extern char** environ;
#endif

namespace vorn::vornhost {

#if defined(_WIN32)

namespace {

// The first call only measures, the second fills the buffer. Empty text returns early because the
// API treats a length of 0 as an error.
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(n > 0 ? n : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// One argument quoted the way the child's CommandLineToArgvW splits it back.
std::wstring Quoted(const std::wstring& arg) {
    // An empty argument needs its quotes, or it would vanish from the command line. Backslashes
    // alone need none, as they are special only before a quote.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote: a\"b becomes
        // a\\\"b inside the quotes. Before any other character they stay as they are.
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

std::string ExceptionName(DWORD code) {
    switch (code) {
        case 0xC0000005: return "access violation";
        case 0xC00000FD: return "stack overflow";
        case 0xC0000094: return "integer division by zero";
        case 0xC0000409: return "stack buffer overrun";
        case 0xC000001D: return "illegal instruction";
        default: return "exception";
    }
}

}  // namespace

std::string SelfExecutable() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    buffer.resize(n);
    return Narrow(buffer);
}

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::string& outputFile) {
    // The handle must be inheritable for the child to write through it. Sharing for reading lets
    // others open the file while the child runs.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = CreateFileW(Wide(outputFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) throw Exception("Cannot create " + outputFile);
    // The program comes first, as the child expects its own name in argv[0]. CreateProcessW may
    // write into this buffer, so it has to be a modifiable string.
    std::wstring commandLine = Quoted(Wide(program));
    for (const std::string& a : args) commandLine += L" " + Quoted(Wide(a));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(Wide(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, nullptr, &startup, &info);
    // The child holds its own inherited handle by now; this copy would keep the file open for as
    // long as the parent had it.
    CloseHandle(out);
    if (!started) throw Exception("Cannot start " + program + " (error " + std::to_string(GetLastError()) + ")");
    CloseHandle(info.hThread);
    process_ = info.hProcess;
}

TChildProcess::~TChildProcess() {
    if (!process_) return;
    // Kill also waits for the end, so the handle is still valid for everything it does.
    if (!finished_) Kill();
    CloseHandle(process_);
}

bool TChildProcess::Finished() {
    if (finished_) return true;
    // A limit of 0 makes this a poll that returns at once.
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    finished_ = true;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (GetProcessTimes(process_, &created, &exited, &kernel, &user)) {
        // In steps of 100 ns.
        auto steps = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
        // Ten steps make a microsecond: 150000 kernel and 50000 user steps give 20000
        // microseconds.
        cpu_ = std::chrono::microseconds((steps(kernel) + steps(user)) / 10);
    }
    status_.code = int32_t(code);
    // Codes from 0xC0000000 up are the system's error statuses, such as 0xC0000005, shown as
    // "ended by access violation (0xC0000005)".
    if (code >= 0xC0000000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        status_.text = "ended by " + ExceptionName(code) + " (" + hex + ")";
    } else if (code == 3) {
        status_.text = "aborted (exit code 3)";
    } else {
        status_.normal = true;
        status_.text = "exit code " + std::to_string(code);
    }
    return true;
}

void TChildProcess::Wait() {
    while (!Finished()) WaitForSingleObject(process_, INFINITE);
}

bool TChildProcess::WaitFor(std::chrono::milliseconds limit) {
    if (Finished()) return true;
    // The result comes from asking again, not from the wait, so the status is already recorded
    // when this returns true.
    WaitForSingleObject(process_, DWORD(limit.count()));
    return Finished();
}

void TChildProcess::Kill() {
    if (finished_) return;
    TerminateProcess(process_, 0xC000013A);
    Wait();
    // Set after Wait, because Finished has just written a status decoded from the code given to
    // TerminateProcess.
    status_.normal = false;
    status_.text = "killed (ran too long)";
}

#else

namespace {

// When normal is false, code holds the signal number instead of an exit code: signal 11 reads
// "killed by signal 11 (SIGSEGV)". A signal without a known abbreviation shows its number only.
TExitStatus Decoded(int raw) {
    if (WIFEXITED(raw)) return {true, WEXITSTATUS(raw), "exit code " + std::to_string(WEXITSTATUS(raw))};
    const int sig = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    const char* name = sig ? sigabbrev_np(sig) : nullptr;
    return {false, sig, "killed by signal " + std::to_string(sig) + (name ? std::string(" (SIG") + name + ")" : "")};
}

}  // namespace

std::string SelfExecutable() {
    std::string buffer(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0) throw Exception("Cannot find this program's executable");
    // readlink adds no terminating null; its result is the length.
    buffer.resize(std::size_t(n));
    return buffer;
}

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::string& outputFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these out in order: the file becomes descriptor 1, then 2 is made a copy
    // of it. The other way round, errors would go to the parent's output.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `all`, which must stay unchanged until posix_spawn
    // returns.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number rather than setting errno.
    if (error != 0) throw Exception("Cannot start " + program + ": " + strerror(error));
#if defined(SYS_pidfd_open)
    // Lets WaitFor sleep until the child ends. If the call fails, pidfd_ is -1 and WaitFor naps
    // instead.
    pidfd_ = int(syscall(SYS_pidfd_open, pid_, 0));
#endif
}

TChildProcess::TChildProcess(const std::function<int()>& body, const std::string& outputFile) {
    // Only the parent returns from this constructor; the child runs body and ends at _exit below.
    if (Fork(outputFile)) return;
    int code = 0;
    try {
        code = body();
    } catch (...) {
        std::abort();  // as an exception would end the program started again
    }
    // _exit writes out no buffers, so whatever body printed must be flushed here.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();  // what the end of a program started again would report
#endif
    // Not exit(): the parent's objects of static duration are its own,
    // and so is what its exit handlers would clean up.
    _exit(code);
}

// Returns in both processes: the parent gets the child object, while the child gets null and
// carries on with the caller's code.
std::unique_ptr<TChildProcess> TChildProcess::ForkHere(const std::string& outputFile) {
    std::unique_ptr<TChildProcess> child(new TChildProcess());
    if (child->Fork(outputFile)) return child;
    child->pid_ = -1;  // this is the child: it has none to wait for
    return nullptr;
}

bool TChildProcess::Fork(const std::string& outputFile) {
    // Opened before the fork so that a failure can be thrown in the parent. The close-on-exec flag
    // does not pass to the copies dup2 makes, so descriptors 1 and 2 survive an exec.
    const int output = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0) throw Exception("Cannot create " + outputFile + ": " + strerror(errno));
    // Text still buffered would be written twice, once by each process.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
        // Saved first, as close may change errno.
        const int error = errno;
        close(output);
        throw Exception(std::string("Cannot start a child: ") + strerror(error));
    }
    if (pid_ == 0) {
        dup2(output, 1);
        dup2(output, 2);
        close(output);
        return false;
    }
    close(output);
#if defined(SYS_pidfd_open)
    pidfd_ = int(syscall(SYS_pidfd_open, pid_, 0));
#endif
    return true;
}

TChildProcess::~TChildProcess() {
    // The test for a positive id matters: kill() takes 0 as the whole process group and -1 as
    // every process it may signal.
    if (pid_ > 0 && !finished_) Kill();
    if (pidfd_ >= 0) close(pidfd_);
}

bool TChildProcess::WaitFor(std::chrono::milliseconds limit) {
    if (Finished()) return true;
    if (pidfd_ >= 0) {
        pollfd fd{pidfd_, POLLIN, 0};
        // The descriptor becomes readable when the child ends. A signal can cut the wait short, so
        // false means not ended yet, not that the limit has passed.
        poll(&fd, 1, int(limit.count()));
    } else {
        // No descriptor to wait on: the shortest useful nap.
        const timespec nap{0, 1000000};
        nanosleep(&nap, nullptr);
    }
    return Finished();
}

bool TChildProcess::Finished() {
    if (finished_) return true;
    int raw = 0;
    rusage usage{};
    // Returns 0 while the child runs. Once it returns the id the child is reaped, so its status
    // can be had only this once.
    const pid_t done = wait4(pid_, &raw, WNOHANG, &usage);
    if (done == 0) return false;
    Ended(done, raw, usage);
    return true;
}

void TChildProcess::Wait() {
    while (!finished_) {
        int raw = 0;
        rusage usage{};
        const pid_t done = wait4(pid_, &raw, 0, &usage);
        // A signal that interrupts the wait says nothing about the child; without the retry it
        // would be recorded as lost.
        if (done < 0 && errno == EINTR) continue;
        Ended(done, raw, usage);
    }
}

void TChildProcess::Ended(int done, int raw, const ::rusage& usage) {
    // Set even when the wait failed, so that no later call waits for or kills an id the system may
    // have given to another process.
    finished_ = true;
    if (done < 0) {
        status_ = TExitStatus{false, 0, "lost (waitpid failed)"};
        return;
    }
    status_ = Decoded(raw);
    auto micros = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    cpu_ = micros(usage.ru_utime) + micros(usage.ru_stime);
}

void TChildProcess::Kill() {
    if (finished_) return;
    kill(pid_, SIGKILL);
    Wait();
    // Replaces what Ended recorded, "killed by signal 9 (SIGKILL)"; the code stays 9.
    status_.normal = false;
    status_.text = "killed (ran too long)";
}

#endif

}  // namespace vorn::vornhost
