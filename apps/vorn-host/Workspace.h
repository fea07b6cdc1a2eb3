// The files of a workspace folder: a fresh copy for each run (the input is
// never edited) and a listing of what a folder holds, to tell afterwards
// which files were lost, changed or left half-written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace vorn::vornhost {

// A UTF-8 path as the file system's path, and back.
std::filesystem::path OsPath(const std::string& utf8);
std::string Utf8Path(const std::filesystem::path& path);

// A path as the user gave it on the command line (UTF-8). Under wine an
// absolute Unix path ("/home/me/ws") becomes the DOS path wine maps it to,
// so a script can hand both platforms the same path; anything else is kept.
std::string UserPath(const std::string& utf8);

// Makes `requested` (when given; it must not exist: the folder is made in
// one step, so two runs never share it) or else a new folder named after the
// workspace below `root` (empty: the system's temporary folder's
// "vorn-host"), and copies the workspace into it; links inside the workspace
// are copied as what they point to, links that lead out of it are refused.
// Gives the folder (UTF-8). Raises Exception, leaving no folder behind.
std::string CopyWorkspace(const std::string& workspace, const std::string& requested, const std::string& root = {});

// The folder a new copy of `workspace` below `root` (empty: the system's
// temporary folder's "vorn-host") would be, without making it: the name
// CopyWorkspace gives one it is not told.
std::string RunFolderFor(const std::string& workspace, const std::string& root = {});

// Removes the folder and all below it; one that is not there is no error,
// and what cannot be removed stays.
void RemoveFolder(const std::string& folder);

// Where a sweep makes the folders of its fault points, which it throws away
// as soon as a point passes: "vorn-host" in a file system held in memory
// where the system has one (Linux's /dev/shm) with `room` bytes free, else
// in the temporary folder. On disk, writing and removing those folders is
// most of a sweep's own time; a memory file system too small for the runs
// would fail their saves.
std::string ScratchRoot(std::uintmax_t room);

// The bytes of the regular files below `folder` (links followed).
std::uintmax_t FolderBytes(const std::string& folder);

// A run folder that is to stay, moved out of the scratch root into the
// system's temporary folder, so that it outlives the memory it was made in;
// gives where it is now (`folder` itself when it is elsewhere already or
// cannot be moved).
std::string KeepFolder(const std::string& folder);

// Every regular file below `folder`: workspace-relative path ('/' separated,
// UTF-8) -> a digest of its bytes.
using TFolderListing = std::map<std::string, uint64_t>;
TFolderListing ListFolder(const std::string& folder);

// A new file name (UTF-8) below `root` (empty: the system's temporary
// folder's "vorn-host"), for what a child process hands back; the caller
// removes the file.
std::string TempFileName(const std::string& tag, const std::string& root = {});

// The whole file's bytes; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& file);

// True for the name of a file a save writes beside its target before moving
// it over the target: one left behind is a save cut short.
bool IsSaveLeftover(const std::string& relative);

}  // namespace vorn::vornhost
