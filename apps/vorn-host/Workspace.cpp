#include "Workspace.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>

#include "host/Exceptions.h"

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
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
        hash ^= static_cast<unsigned char>(*it);
        hash *= 1099511628211ull;
    }
    return hash;
}

// File by file: copying a folder into an existing one is refused by some
// standard libraries (mingw's among them).
void CopyTree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path target = to / it->path().lexically_relative(from);
        if (it->is_directory(ec)) fs::create_directories(target, ec);
        else if (it->is_regular_file(ec)) fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
        if (ec) throw Exception(Utf8Path(it->path()) + ": cannot be copied into " + Utf8Path(to) + " (" + ec.message() + ")");
    }
    if (ec) throw Exception(Utf8Path(from) + ": the workspace cannot be read (" + ec.message() + ")");
}

}  // namespace

std::string CopyWorkspace(const std::string& workspace, const std::string& requested) {
    std::error_code ec;
    fs::path target;
    if (!requested.empty()) {
        target = OsPath(requested);
        if (fs::exists(target, ec) && !(fs::is_directory(target, ec) && fs::is_empty(target, ec)))
            throw Exception(requested + ": the output folder must be new or empty");
    } else {
        fs::path source = fs::absolute(OsPath(workspace)).lexically_normal();
        if (source.filename().empty()) source = source.parent_path();
        target = fs::temp_directory_path(ec) / "vorn-host" / (Utf8Path(source.filename()) + "-" + Stamp());
    }
    fs::create_directories(target, ec);
    if (ec) throw Exception(Utf8Path(target) + ": cannot be made (" + ec.message() + ")");
    CopyTree(OsPath(workspace), target);
    return Utf8Path(fs::absolute(target).lexically_normal().make_preferred());
}

TFolderListing ListFolder(const std::string& folder) {
    TFolderListing out;
    std::error_code ec;
    const fs::path root = OsPath(folder);
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::u8string relative = it->path().lexically_relative(root).generic_u8string();
        out[std::string(relative.begin(), relative.end())] = Digest(it->path());
    }
    return out;
}

bool IsSaveLeftover(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    return name.find(".~") != std::string::npos && name.size() > 4 && name.substr(name.size() - 4) == ".tmp";
}

}  // namespace vorn::vornhost
