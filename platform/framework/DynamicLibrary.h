// Loading plug-in libraries with the operating system's loader.
#pragma once

#include <string>

#include "host/core/RuntimeApi.h"

namespace vorn::platform {

// The file name of a library whose base name is given: ".dll" on Windows,
// ".so" elsewhere; a name that already ends in that suffix stays.
VORN_API std::string LibraryFileName(const std::string& baseName);

// Loads the library (GBK path). A library is loaded once per process and never
// unloaded: objects it made may outlive whoever loaded it, and their code must
// stay mapped. Raises Exception naming the library and the loader's reason.
VORN_API void* LoadPluginLibrary(const std::string& gbkPath);
// The address of an exported symbol; nullptr when the library has none.
VORN_API void* FindLibrarySymbol(void* library, const char* name);

// The folder of the running executable (GBK, trailing delimiter).
VORN_API std::string ExecutableFolder();

}  // namespace vorn::platform
