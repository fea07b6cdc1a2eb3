// The reference runtime's file calls: plain file-system calls on GBK names,
// each write and removal reported to the reference host's file observer.
#include "host/core/FileUtils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <utility>
#include <system_error>

#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "platform/hostbase/FileDurability.h"
#include "platform/hostbase/FileFaults.h"
#include "platform/hostbase/FileObserver.h"
#include "platform/hostbase/FileWriter.h"
#include "platform/hostbase/FolderListing.h"
#include "platform/hostbase/LateClose.h"
#include "platform/hostbase/WriteBehind.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h maps DeleteFile to DeleteFileA/W; ours is vorn::files::DeleteFile.
#undef DeleteFile
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vorn::platform {

namespace {
bool gSavesDurable = true;
}  // namespace

void SetSavesDurable(bool durable) { gSavesDurable = durable; }
bool SavesDurable() { return gSavesDurable; }

}  // namespace vorn::platform

namespace vorn::files {

using text::Quoted;

namespace fs = std::filesystem;

namespace {

// A name that cannot be converted cannot name an existing file, so the
// yes/no queries answer no instead of raising.
bool TryOsPath(const std::string& gbkPath, fs::path& out) {
    try {
        out = ToOsPath(gbkPath);
        return true;
    } catch (const ETextConversionError&) {
        return false;
    }
}

// The stem of a file's temporary names: a hash of its name, so that the
// temporary name is short whatever the name's length (a name the file system
// takes may leave no room to add to it) and still tells whose it is.
std::string TemporaryStem(const fs::path& file) {
    const auto name = file.filename().u8string();
    uint32_t hash = 2166136261u;  // FNV-1a
    for (char8_t c : name) hash = (hash ^ uint8_t(c)) * 16777619u;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", unsigned(hash));
    return std::string(".~") + hex + "-";
}

unsigned long CurrentProcessID() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// A name beside `file` that no other writer in this or another process
// picks: .~STEM-PID-N.tmp.
fs::path TemporaryPathFor(const fs::path& file) {
    static std::atomic<unsigned> counter{0};
    const std::string name =
        TemporaryStem(file) + std::to_string(CurrentProcessID()) + "-" + std::to_string(++counter) + ".tmp";
    return file.parent_path() / fs::path(name);
}

#if defined(_WIN32)

std::string LastErrorText() {
    DWORD code = GetLastError();
    char buf[256] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buf, sizeof buf, nullptr);
    std::string text(buf, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}

// Writes the bytes `make` hands on into a new file and flushes it; the
// error text on failure, after which the rest is not written. What `make`
// raises leaves the call, the file closed.
bool WriteNewFile(const fs::path& path, const std::function<void(const platform::TPieceWriter&)>& make,
                  std::string& error) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = LastErrorText();
        return false;
    }
    platform::TWriteBehind behind([&](std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
            DWORD written = 0;
            if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr) || written != chunk) {
                error = LastErrorText();
                return false;
            }
            done += written;
        }
        return true;
    });
    try {
        make([&](std::string_view piece) { behind.Add(piece); });
    } catch (...) {
        behind.Finish();
        CloseHandle(h);
        throw;
    }
    bool ok = behind.Finish();
    if (ok && platform::SavesDurable() && !FlushFileBuffers(h)) {
        ok = false;
        error = LastErrorText();
    }
    if (!CloseHandle(h) && ok) {
        error = LastErrorText();
        ok = false;
    }
    return ok;
}

bool MoveOver(const fs::path& from, const fs::path& to, std::string& error) {
    const DWORD through = platform::SavesDurable() ? MOVEFILE_WRITE_THROUGH : 0;
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | through))
        return true;
    error = LastErrorText();
    return false;
}

void RemoveQuietly(const fs::path& path) { DeleteFileW(path.c_str()); }

// False when no process `pid` runs, or when it started after `file` was last
// written; true when it may be the process writing the file.
bool ProcessMayOwn(unsigned long pid, const fs::path& file) {
    if (pid == 0 || pid > 0xFFFFFFFFul) return false;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!h) return GetLastError() != ERROR_INVALID_PARAMETER;  // denied: it exists
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool timed = GetProcessTimes(h, &created, &exited, &kernel, &user) != 0;
    DWORD code = 0;
    const bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    if (!alive) return false;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!timed || !GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return true;
    auto ticks = [](const FILETIME& t) {
        return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    const uint64_t slack = 2 * 10000000ull;  // 2 s in 100 ns units
    return ticks(data.ftLastWriteTime) + slack >= ticks(created);
}

// The move is made with MOVEFILE_WRITE_THROUGH, which returns only once the
// new name is on disk; Windows has no folder handle to flush besides.
bool SyncFolderOf(const fs::path&, std::string&) { return true; }

#else

std::string ErrnoText(int code) { return std::strerror(code); }

#if defined(__linux__)
// How much of a large file is written between two flushes of the disk's cache.
constexpr std::size_t kDataSyncEvery = std::size_t(4) << 20;

// After a durable save's bytes from `start` to `end` are written: the disk
// starts on them now, while the next piece is made, so the sync at the end
// waits for less (a hint only: the sync decides). And a disk with a write
// cache keeps what it was handed until a sync flushes it, which takes as
// long as what it holds: flushing every few pieces here, beside the making
// of the next ones, leaves the sync at the end only the last of them. That
// flush is no hint: the kernel tells a write-back error once per open file,
// so the sync at the end would not see one it reports. `synced` is where the
// last flush reached; false with `error` on failure.
bool StartOnDisk(int fd, off_t start, off_t end, off_t& synced, std::string& error) {
    ::sync_file_range(fd, start, end - start, SYNC_FILE_RANGE_WRITE);
    if (end - synced < off_t(kDataSyncEvery)) return true;
    if (::fdatasync(fd) != 0) {
        error = ErrnoText(errno);
        return false;
    }
    synced = end;
    return true;
}
#endif

// Writes the bytes `make` hands on into a new file and flushes it;
// `keepMode`, when given, is the previous file's permissions for the copy to
// keep. The error text on failure, after which the rest is not written.
// What `make` raises leaves the call, the file closed.
bool WriteNewFile(const fs::path& path, const std::function<void(const platform::TPieceWriter&)>& make,
                  const mode_t* keepMode, std::string& error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = ErrnoText(errno);
        return false;
    }
    const bool durable = platform::SavesDurable();
    off_t offset = 0;
    [[maybe_unused]] off_t synced = 0;  // where the last flush of the disk's cache reached
    platform::TWriteBehind behind([&](std::string_view bytes) {
        const off_t start = offset;
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = ErrnoText(n < 0 ? errno : EIO);
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
            offset += n;
        }
#if defined(__linux__)
        if (durable) return StartOnDisk(fd, start, offset, synced, error);
#else
        (void)start;
#endif
        return true;
    });
    try {
        make([&](std::string_view piece) { behind.Add(piece); });
    } catch (...) {
        behind.Finish();
        ::close(fd);
        throw;
    }
    bool ok = behind.Finish();
    if (ok && keepMode && ::fchmod(fd, *keepMode) != 0) {
        ok = false;
        error = ErrnoText(errno);
    }
    if (ok && durable && ::fsync(fd) != 0) {
        ok = false;
        error = ErrnoText(errno);
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = ErrnoText(errno);
    }
    return ok;
}

bool MoveOver(const fs::path& from, const fs::path& to, std::string& error) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = ErrnoText(errno);
    return false;
}

void RemoveQuietly(const fs::path& path) { ::unlink(path.c_str()); }

#if defined(__linux__)
// From this size on, a file a save replaces is let go after the save.
constexpr off_t kReleaseLaterFrom = off_t(1) << 20;
#endif

// The file a save is about to replace, held across the rename so that its
// blocks are freed by the last close, after the save, instead of inside the
// rename (see LateClose.h). Linux only, and only for a large file.
class TReplacedFile {
public:
    TReplacedFile(const fs::path& target, const struct stat* st) {
#if defined(__linux__)
        if (st && st->st_size >= kReleaseLaterFrom) fd_ = ::open(target.c_str(), O_PATH | O_CLOEXEC);
#else
        (void)target;
        (void)st;
#endif
    }
    ~TReplacedFile() {
        if (fd_ < 0) return;
        if (replaced_)
            platform::CloseLater(fd_);
        else
            ::close(fd_);  // still linked: closing it frees nothing
    }
    TReplacedFile(const TReplacedFile&) = delete;
    TReplacedFile& operator=(const TReplacedFile&) = delete;
    void Replaced() { replaced_ = true; }

private:
    int fd_ = -1;
    bool replaced_ = false;
};

// When process `pid` started, in seconds since the epoch, from /proc.
std::optional<time_t> ProcessStartTime(unsigned long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    const size_t afterName = line.rfind(')');  // the name may hold blanks and parentheses
    if (afterName == std::string::npos) return std::nullopt;
    // Fields count from 1 and the name is the second; the 22nd is the start,
    // in clock ticks after boot.
    std::istringstream fields(line.substr(afterName + 1));
    std::string field;
    int number = 2;
    while (number < 22 && fields >> field) ++number;
    if (number != 22) return std::nullopt;
    std::ifstream procStat("/proc/stat");
    for (std::string key; procStat >> key;) {
        if (key != "btime") continue;
        long long bootTime = 0;
        procStat >> bootTime;
        const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
        long long ticks = 0;
        const auto parsed = std::from_chars(field.data(), field.data() + field.size(), ticks);
        if (ticksPerSecond <= 0 || parsed.ec != std::errc()) return std::nullopt;
        return time_t(bootTime + ticks / ticksPerSecond);
    }
    return std::nullopt;
}

// False when no process `pid` runs, or when it started after `file` was last
// written; true when it may be the process writing the file.
bool ProcessMayOwn(unsigned long pid, const fs::path& file) {
    if (pid == 0 || pid > 0x7FFFFFFFul) return false;  // never kill(0) or kill(-1)
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return false;
    struct stat st {};
    const std::optional<time_t> started = ProcessStartTime(pid);
    if (!started || ::stat(file.c_str(), &st) != 0) return true;
    return st.st_mtime + 2 >= *started;  // the boot time is whole seconds
}

// A rename is durable only once the folder holding both names is on disk.
// A folder that cannot be opened or a file system that cannot sync folders
// leaves nothing to do; any other failure is the save's.
bool SyncFolderOf(const fs::path& target, std::string& error) {
    if (!platform::SavesDurable()) return true;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    if (!ok) error = "the folder could not be synced after the move: " + ErrnoText(errno);
    ::close(fd);
    return ok;
}

#endif

// The process named by a temporary file `name` that starts with `prefix`
// (PREFIX PID-N.tmp), or nothing for another name.
std::optional<unsigned long> TemporaryOwner(const fs::path::string_type& name,
                                            const fs::path::string_type& prefix) {
    const fs::path::string_type suffix = fs::path(".tmp").native();
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    unsigned long pid = 0;
    size_t digits = 0, i = prefix.size();
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i, ++digits) {
        if (digits == 10) return std::nullopt;
        pid = pid * 10 + unsigned(name[i] - '0');
    }
    if (digits == 0 || name[i] != '-') return std::nullopt;
    const size_t end = name.size() - suffix.size();
    if (++i >= end) return std::nullopt;
    for (; i < end; ++i)
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
    return pid;
}

// A save killed while it wrote leaves its temporary file behind; before the
// next save of the same target such files go, unless the process named in
// the file's name runs and may have written it (a save in progress).
// The temporary names are those of TemporaryPathFor, and the longer
// NAME.~PID-N.tmp that earlier saves wrote.
void RemoveStaleTemporaries(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const fs::path::string_type prefixes[] = {fs::path(TemporaryStem(target)).native(),
                                              target.filename().native() + fs::path(".~").native()};
    // A folder that cannot be listed has nothing to clean up.
    platform::ForEachName(folder, [&](const fs::path& name) {
        for (const auto& prefix : prefixes) {
            const std::optional<unsigned long> pid = TemporaryOwner(name.native(), prefix);
            if (pid && !ProcessMayOwn(*pid, folder / name)) RemoveQuietly(folder / name);
        }
    });
}

// The file a save replaces: the target, or the file a symbolic link there
// leads to (through every link), so that the link stays and the file it
// names gets the bytes. A link that leads to nothing is an error naming it.
fs::path FileToReplace(const fs::path& target, const std::string& gbkPath) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(target, ec))) return target;
    fs::path resolved = fs::canonical(target, ec);
    if (ec) throw Exception("Cannot write file " + Quoted(gbkPath) + ": it is a link to a file that does not exist");
    return resolved;
}

}  // namespace

fs::path ToOsPath(std::string_view gbkPath) {
#if defined(_WIN32)
    // Code page 936 whatever the process's ANSI code page is.
    if (gbkPath.empty()) return {};
    std::string checked = text::GbkToUtf8(gbkPath, "file name");  // says where a name is bad
    (void)checked;
    int n = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gbkPath.data(), int(gbkPath.size()),
                                nullptr, 0);
    std::wstring wide(std::size_t(n > 0 ? n : 0), L'\0');
    if (n <= 0 || MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gbkPath.data(),
                                      int(gbkPath.size()), wide.data(), n) <= 0)
        throw ETextConversionError("file name: not valid GBK text");
    return fs::path(wide);
#else
    // A backslash is a delimiter here too, as on Windows. In UTF-8 the byte
    // 0x5C is only ever the backslash itself, so a GBK trail byte 0x5C,
    // converted with its character, is never taken for one.
    std::string utf8 = text::GbkToUtf8(gbkPath, "file name");
    std::replace(utf8.begin(), utf8.end(), '\\', '/');
    return fs::path(utf8);
#endif
}

bool FileExists(const std::string& gbkPath) {
    fs::path p;
    if (!TryOsPath(gbkPath, p)) return false;
    std::error_code ec;
    auto st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

namespace {
bool RemoveFile(const fs::path& p) {
#if defined(_WIN32)
    return ::DeleteFileW(p.c_str()) != 0;
#else
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(p, ec))) return false;
    return ::unlink(p.c_str()) == 0;
#endif
}
}  // namespace

bool DeleteFile(const std::string& gbkPath) {
    fs::path p;
    if (!TryOsPath(gbkPath, p)) return false;
    // Planned failures count the deletions of files that are there, as the
    // log shows deletions.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) return false;
    if (PlannedFileFault(platform::TFileCall::Delete, gbkPath)) return false;
    if (!RemoveFile(p)) return false;
    platform::NotifyFileObserver(platform::TFileEvent::Deleted, gbkPath);
    return true;
}

bool FileSetReadOnly(const std::string& gbkPath, bool readOnly) {
    fs::path p;
    if (!TryOsPath(gbkPath, p)) return false;
    if (PlannedFileFault(platform::TFileCall::SetReadOnly, gbkPath)) return false;
#if defined(_WIN32)
    DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return false;
    attrs = readOnly ? (attrs | FILE_ATTRIBUTE_READONLY) : (attrs & ~DWORD(FILE_ATTRIBUTE_READONLY));
    return SetFileAttributesW(p.c_str(), attrs) != 0;
#else
    std::error_code ec;
    if (readOnly) {
        fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove, ec);
    } else {
        // Writable for its owner only: clearing the flag never opens a file to everyone.
        fs::permissions(p, fs::perms::owner_write, fs::perm_options::add, ec);
    }
    return !ec;
#endif
}

bool FileIsReadOnly(const std::string& gbkPath) {
    fs::path p;
    if (!TryOsPath(gbkPath, p)) return false;
#if defined(_WIN32)
    DWORD attrs = GetFileAttributesW(p.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0;
#else
    std::error_code ec;
    auto st = fs::status(p, ec);
    if (ec || !fs::exists(st)) return false;
    return (st.permissions() & fs::perms::owner_write) == fs::perms::none;
#endif
}

std::string ReadFileBytes(const std::string& gbkPath) {
    fs::path p = ToOsPath(gbkPath);
    std::error_code ec;
    if (fs::is_directory(p, ec)) throw Exception("Cannot read file " + Quoted(gbkPath) + ": it is a folder");
    std::ifstream in(p, std::ios::binary);
    if (!in) throw Exception("Cannot open file " + Quoted(gbkPath));
    // Planned failures count the reads of files that are there, as the log
    // shows loads.
    if (auto fault = PlannedFileFault(platform::TFileCall::Read, gbkPath))
        throw Exception("Cannot read file " + Quoted(gbkPath) + ": " + platform::FileErrorText(*fault));
    // Straight into a string of the file's size; whatever a writer adds
    // meanwhile is read after it.
    std::string bytes;
    const std::uintmax_t size = fs::file_size(p, ec);
    if (!ec && size > 0 && size < std::uintmax_t(bytes.max_size())) {
        bytes.resize(std::size_t(size));
        in.read(bytes.data(), std::streamsize(size));
        bytes.resize(std::size_t(in.gcount()));
    }
    char buf[65536];
    while (in && (in.read(buf, sizeof buf) || in.gcount() > 0))
        bytes.append(buf, std::size_t(in.gcount()));
    if (in.bad()) throw Exception("Cannot read file " + Quoted(gbkPath));
    platform::NotifyFileObserver(platform::TFileEvent::Loaded, gbkPath);
    return bytes;
}

std::string TemporaryNamePrefix(const std::string& gbkPath) { return TemporaryStem(ToOsPath(gbkPath)); }

namespace {
void WriteInPieces(const std::string& gbkPath, const std::function<void(const platform::TPieceWriter&)>& make);
}  // namespace

void WriteFileAtomically(const std::string& gbkPath, std::string_view bytes) {
    WriteInPieces(gbkPath, [bytes](const platform::TPieceWriter& write) { write(bytes); });
}

namespace {

void WriteInPieces(const std::string& gbkPath, const std::function<void(const platform::TPieceWriter&)>& make) {
    const fs::path target = FileToReplace(ToOsPath(gbkPath), gbkPath);
    if (FileIsReadOnly(gbkPath))
        throw Exception("Cannot write file " + Quoted(gbkPath) + ": the file is read-only");
    RemoveStaleTemporaries(target);
    const auto fail = [&](const std::string& error) {
        throw Exception("Cannot write file " + Quoted(gbkPath) + ": " + error);
    };
    if (auto fault = PlannedFileFault(platform::TFileCall::Write, gbkPath)) fail(platform::FileErrorText(*fault));
    const fs::path temp = TemporaryPathFor(target);
    std::string error;
    bool written = false;
#if !defined(_WIN32)
    struct stat st {};
    const bool replacing = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
    try {
#if defined(_WIN32)
        written = WriteNewFile(temp, make, error);
#else
        const mode_t previousMode = st.st_mode & 07777;
        written = WriteNewFile(temp, make, replacing ? &previousMode : nullptr, error);
#endif
    } catch (...) {
        RemoveQuietly(temp);  // the bytes could not all be made: the target stays
        throw;
    }
    // A planned failure of the sync or the rename comes after the bytes are
    // written, as a real one would: the temporary file goes, the target stays.
    for (auto stage : {platform::TFileCall::Sync, platform::TFileCall::Rename}) {
        if (!written) break;
        if (auto fault = PlannedFileFault(stage, gbkPath)) {
            written = false;
            error = platform::FileErrorText(*fault);
        }
    }
#if !defined(_WIN32)
    TReplacedFile replaced(target, written && replacing ? &st : nullptr);
#endif
    if (!written || !MoveOver(temp, target, error)) {
        RemoveQuietly(temp);
        fail(error);
    }
#if !defined(_WIN32)
    replaced.Replaced();
#endif
    if (!SyncFolderOf(target, error)) fail(error);
    platform::NotifyFileObserver(platform::TFileEvent::Saved, gbkPath);
}

}  // namespace

}  // namespace vorn::files

namespace vorn::platform {

void WriteFileInPieces(const std::string& gbkPath, const std::function<void(const TPieceWriter&)>& make) {
    files::WriteInPieces(gbkPath, make);
}

}  // namespace vorn::platform
