#include "Workspace.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/core/Exceptions.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <process.h>
#define VORN_GETPID _getpid
#else
#include <unistd.h>
#define VORN_GETPID getpid
#endif

namespace vorn::vornhost {

namespace fs = std::filesystem;

fs::path OsPath(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string Utf8Path(const fs::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

std::string UserPath(const std::string& utf8) {
#if defined(_WIN32)
    if (utf8.size() < 2 || utf8[0] != '/' || utf8[1] == '/') return utf8;
    // Only wine has this export; on Windows itself a path starting with '/'
    // means the current drive's root and is kept.
    using TDosName = WCHAR*(CDECL*)(const char*);
    const auto dosName = reinterpret_cast<TDosName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!dosName) return utf8;
    WCHAR* wide = dosName(utf8.c_str());
    if (!wide) return utf8;
    const std::string out = Utf8Path(fs::path(std::wstring(wide)));
    HeapFree(GetProcessHeap(), 0, wide);
    return out;
#else
    return utf8;
#endif
}

namespace {

std::string Stamp() {
    static std::atomic<int> serial{0};
    const std::time_t now = std::time(nullptr);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", std::localtime(&now));
    return std::string(buffer) + "-" + std::to_string(VORN_GETPID()) + "-" + std::to_string(++serial);
}

uint64_t Digest(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    char buffer[1 << 16];
    while (in) {
        in.read(buffer, sizeof buffer);
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            hash ^= static_cast<unsigned char>(buffer[i]);
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

fs::path TempRoot() {
    std::error_code ec;
    return fs::temp_directory_path(ec) / "vorn-host";
}

// True when `path` is `folder` or lies below it (both canonical).
bool Inside(const fs::path& folder, const fs::path& path) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
        if (p == path.end() || *p != *f) return false;
    return true;
}

// Where a file or folder really is, every link on the way resolved. Under
// wine a Unix link is followed without being one for the program, so the
// path the system opens is asked for instead.
fs::path RealPath(const fs::path& path, std::error_code& ec) {
#if defined(_WIN32)
    ec.clear();
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ec = std::error_code(int(GetLastError()), std::system_category());
        return {};
    }
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), DWORD(buffer.size()), FILE_NAME_NORMALIZED);
    if (n == 0 || n >= buffer.size()) ec = std::error_code(int(GetLastError()), std::system_category());
    CloseHandle(h);
    if (ec) return {};
    buffer.resize(n);
    static const std::wstring kLong = L"\\\\?\\";
    if (buffer.rfind(kLong, 0) == 0) buffer.erase(0, kLong.size());
    return fs::path(buffer);
#else
    return fs::canonical(path, ec);
#endif
}

// True when the entry of the (real) folder `parent` is a link: a symbolic
// link, or a path that really lies elsewhere.
bool IsLink(const fs::directory_entry& entry, const fs::path& parent) {
    std::error_code ec;
    if (entry.is_symlink(ec)) return true;
#if defined(_WIN32)
    const fs::path real = RealPath(entry.path(), ec);
    return ec || real != parent / entry.path().filename();
#else
    (void)parent;
    return false;
#endif
}

[[noreturn]] void Refuse(const std::string& relative, const std::string& problem) {
    throw Exception(relative + ": " + problem);
}

// File by file (copying a folder into an existing one is refused by some
// standard libraries, mingw's among them); `from` is a real path (RealPath).
// A link is copied as what it points
// to when that lies inside the workspace; one that leads out of it, to
// nothing, or to a folder that holds the link is refused, so a run never
// reads or writes outside its own folder and never gets a link's folder empty.
void CopyTree(const fs::path& root, const fs::path& from, const fs::path& to, const std::string& shown) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(from, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path name = it->path().filename();
        const std::string relative = shown + (shown.empty() ? "" : "/") + Utf8Path(name);
        fs::path source = it->path();
        if (IsLink(*it, from)) {
            source = RealPath(it->path(), ec);
            if (ec) Refuse(relative, "a link to nothing (" + ec.message() + ")");
            if (!Inside(root, source))
                Refuse(relative, "a link that leads out of the workspace (to " + Utf8Path(source) + ")");
            if (fs::is_directory(source, ec) && Inside(source, from))
                Refuse(relative, "a link to a folder that holds it");
        }
        const fs::path target = to / name;
        if (fs::is_directory(source, ec)) {
            fs::create_directory(target, ec);
            if (!ec) CopyTree(root, source, target, relative);
        } else if (fs::is_regular_file(source, ec)) {
            fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
        } else if (!ec) {
            Refuse(relative, "neither a file nor a folder");
        }
        if (ec) Refuse(relative, "cannot be copied into " + Utf8Path(to) + " (" + ec.message() + ")");
    }
    if (ec) throw Exception(Utf8Path(from) + ": the workspace cannot be read (" + ec.message() + ")");
}

// Makes the folder itself, so that of two runs given the same folder only
// one gets it; the folders above it are made as needed.
void MakeNewFolder(const fs::path& target, const std::string& shown) {
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    if (fs::create_directory(target, ec)) return;
    if (ec) throw Exception(shown + ": cannot be made (" + ec.message() + ")");
    throw Exception(shown + ": the output folder must be new, and it exists");
}

}  // namespace

std::string CopyWorkspace(const std::string& workspace, const std::string& requested, const std::string& root) {
    std::error_code ec;
    const fs::path source = fs::absolute(OsPath(workspace), ec).lexically_normal();
    fs::path target = fs::absolute(OsPath(requested.empty() ? RunFolderFor(workspace, root) : requested), ec);
    target = target.lexically_normal().make_preferred();
    MakeNewFolder(target, requested.empty() ? Utf8Path(target) : requested);
    try {
        const fs::path real = RealPath(source, ec);
        if (ec) throw Exception(workspace + ": the workspace cannot be read (" + ec.message() + ")");
        CopyTree(real, real, target, {});
    } catch (...) {
        fs::remove_all(target, ec);  // a copy cut short is no run folder
        throw;
    }
    return Utf8Path(target);
}

std::string RunFolderFor(const std::string& workspace, const std::string& root) {
    std::error_code ec;
    const fs::path source = fs::absolute(OsPath(workspace), ec).lexically_normal();
    const fs::path named = source.filename().empty() ? source.parent_path() : source;
    return Utf8Path((root.empty() ? TempRoot() : OsPath(root)) / (Utf8Path(named.filename()) + "-" + Stamp()));
}

void RemoveFolder(const std::string& folder) {
    std::error_code ec;
    fs::remove_all(OsPath(folder), ec);
}

std::string ScratchRoot(std::uintmax_t room) {
#if defined(__linux__)
    std::error_code ec;
    const fs::path shm = "/dev/shm";
    const fs::path root = shm / "vorn-host";
    // Another user's folder of that name is no place for this one's runs.
    const bool usable = fs::exists(root, ec) ? access(root.c_str(), W_OK | X_OK) == 0
                                              : fs::is_directory(shm, ec) && access(shm.c_str(), W_OK | X_OK) == 0;
    if (usable) {
        const fs::space_info space = fs::space(shm, ec);
        if (!ec && space.available >= room) return Utf8Path(root);
    }
#else
    (void)room;
#endif
    return Utf8Path(TempRoot());
}

std::uintmax_t FolderBytes(const std::string& folder) {
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(OsPath(folder), fs::directory_options::follow_directory_symlink, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) bytes += it->file_size(sizeError);
    }
    return bytes;
}

std::string KeepFolder(const std::string& folder) {
    const fs::path from = OsPath(folder);
    const fs::path temp = TempRoot();
    std::error_code ec;
    if (from.parent_path() == temp) return folder;
    const fs::path to = temp / from.filename();
    if (fs::exists(to, ec) || ec) return folder;
    fs::create_directories(temp, ec);
    fs::rename(from, to, ec);
    if (!ec) return Utf8Path(to);
    // Another file system: copied, then removed where it was.
    ec.clear();
    fs::copy(from, to, fs::copy_options::recursive, ec);
    if (ec) {
        fs::remove_all(to, ec);
        return folder;
    }
    fs::remove_all(from, ec);
    return Utf8Path(to);
}

TFolderListing ListFolder(const std::string& folder) {
    TFolderListing out;
    std::error_code ec;
    const fs::path root = OsPath(folder);
    // Links are followed as a copy of the workspace follows them.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::u8string relative = it->path().lexically_relative(root).generic_u8string();
        out[std::string(relative.begin(), relative.end())] = Digest(it->path());
    }
    return out;
}

std::string TempFileName(const std::string& tag, const std::string& root) {
    std::error_code ec;
    const fs::path dir = root.empty() ? TempRoot() : OsPath(root);
    fs::create_directories(dir, ec);
    return Utf8Path(dir / (tag + "-" + Stamp()));
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool IsSaveLeftover(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    return name.find(".~") != std::string::npos && name.size() > 4 && name.substr(name.size() - 4) == ".tmp";
}

}  // namespace vorn::vornhost
