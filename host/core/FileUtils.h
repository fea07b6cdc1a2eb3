// File-system calls on GBK file names.
//
// Implemented by the reference platform in platform/hostbase/FileUtils.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "host/core/RuntimeApi.h"

namespace vorn::files {

// The OS form of a GBK path (UTF-8 on Linux, UTF-16 from code page 936 on
// Windows). A backslash that is no trail byte separates folders on both.
VORN_API std::filesystem::path ToOsPath(std::string_view gbkPath);
VORN_API bool FileExists(const std::string& gbkPath);
// True when the file was deleted; false for a folder, a missing file or a
// deletion that failed.
// A translation unit that calls it must not include <windows.h>, whose
// DeleteFile macro would rename the call.
VORN_API bool DeleteFile(const std::string& gbkPath);
// Sets or clears the read-only attribute; true on success.
VORN_API bool FileSetReadOnly(const std::string& gbkPath, bool readOnly);
VORN_API bool FileIsReadOnly(const std::string& gbkPath);
// Whole-file read; raises Exception naming the file when it cannot be read.
VORN_API std::string ReadFileBytes(const std::string& gbkPath);
// Writes beside the target (.~STEM-PID-N.tmp, short whatever the target's
// name), flushes it and renames it over the target; raises Exception naming
// the file on failure, leaving any previous file whole. A target that is a
// symbolic link keeps the link: the file it leads to is the one replaced, in
// that file's folder; a link to nothing raises. Afterwards the new content is on disk under the
// target's name: on Linux the folder is synced after the rename; on Windows
// the move is made with MOVEFILE_WRITE_THROUGH, which returns once it is on
// disk. Before writing, temporary files of the same target left by a save
// that was killed are removed: those whose process no longer runs, or
// started after the file was last written.
VORN_API void WriteFileAtomically(const std::string& gbkPath, std::string_view bytes);
// How the names of the temporary files of a save of `gbkPath` start
// (".~STEM-"), without the folder; for tools that look for what a killed
// save left.
VORN_API std::string TemporaryNamePrefix(const std::string& gbkPath);

}  // namespace vorn::files
