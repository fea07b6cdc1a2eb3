// The one unit that talks to the operating system's loader; it includes the
// system headers and none of the window-system stand-ins.
#include "platform/framework/DynamicLibrary.h"

#include <filesystem>
#include <system_error>

#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/core/GBKText.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vorn::platform {

namespace {

#if defined(_WIN32)
constexpr const char* kLibrarySuffix = ".dll";
#else
constexpr const char* kLibrarySuffix = ".so";
#endif

}  // namespace

std::string LibraryFileName(const std::string& baseName) {
    const std::string suffix = kLibrarySuffix;
    if (baseName.size() >= suffix.size() &&
        text::SameText(std::string_view(baseName).substr(baseName.size() - suffix.size()), suffix))
        return baseName;
    return baseName + suffix;
}

void* LoadPluginLibrary(const std::string& gbkPath) {
    if (!files::FileExists(gbkPath)) throw Exception("Plug-in library not found: " + gbkPath);
#if defined(_WIN32)
    // The library's own folder is searched for the libraries it needs.
    HMODULE module = ::LoadLibraryExW(files::ToOsPath(gbkPath).c_str(), nullptr,
                                      LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        throw Exception("Cannot load plug-in library " + gbkPath + ": error " +
                        std::to_string(static_cast<unsigned long>(::GetLastError())));
    }
    return reinterpret_cast<void*>(module);
#else
    void* handle = ::dlopen(files::ToOsPath(gbkPath).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        throw Exception("Cannot load plug-in library " + gbkPath + ": " +
                        (reason ? reason : "unknown reason"));
    }
    return handle;
#endif
}

void* FindLibrarySymbol(void* library, const char* name) {
    if (!library) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(library), name));
#else
    return ::dlsym(library, name);
#endif
}

std::string ExecutableFolder() {
#if defined(_WIN32)
    // The ANSI form is GBK on a host whose code page is 936.
    char buffer[MAX_PATH * 2] = {};
    DWORD n = ::GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) return text::IncludeTrailingPathDelimiter(".");
    return text::ExtractFilePath(std::string(buffer, n), '\\');
#else
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) exe = std::filesystem::current_path(ec) / "program";
    try {
        return text::IncludeTrailingPathDelimiter(
            text::Utf8ToGbk(exe.parent_path().string(), "executable path"));
    } catch (const ETextConversionError&) {
        // A folder name with no GBK form: the working folder stands in.
        return text::IncludeTrailingPathDelimiter(".");
    }
#endif
}

}  // namespace vorn::platform
