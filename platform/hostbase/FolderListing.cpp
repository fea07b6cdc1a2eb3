/*
 * Lists a folder through FindFirstFileW on Windows and opendir elsewhere, handing each name to the
 * callback as it is read, so no list is built up.
 */
#include "platform/hostbase/FolderListing.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#undef DeleteFile
#else
#include <dirent.h>
#endif

#include <cwchar>
#include <cstring>

namespace vorn::platform {

#if defined(_WIN32)

bool ForEachName(const std::filesystem::path& folder,
                 const std::function<void(const std::filesystem::path& name)>& visit) {
    const std::wstring pattern = (folder / L"*").native();
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    // No match at all still counts as a listed folder with nothing in it; other errors mean it
    // could not be opened.
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    struct TClose {
        HANDLE h;
        ~TClose() { FindClose(h); }
    } close{h};
    // FindFirstFileW has already filled in the first entry, so it is visited before FindNextFileW
    // is asked for another.
    do {
        if (std::wcscmp(data.cFileName, L".") == 0 || std::wcscmp(data.cFileName, L"..") == 0) continue;
        visit(std::filesystem::path(data.cFileName));
    } while (FindNextFileW(h, &data));
    return true;
}

#else

bool ForEachName(const std::filesystem::path& folder,
                 const std::function<void(const std::filesystem::path& name)>& visit) {
    // An empty path means the current folder, as the bare "*" pattern does on Windows.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return false;
    struct TClose {
        DIR* dir;
        ~TClose() { ::closedir(dir); }
    } close{dir};
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        visit(std::filesystem::path(entry->d_name));
    }
    return true;
}

#endif

}  // namespace vorn::platform
