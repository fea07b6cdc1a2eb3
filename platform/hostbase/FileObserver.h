// The reference host watching the file system: told after every file read by
// files::ReadFileBytes (so every model loaded), every file written by
// files::WriteFileAtomically and every file removed by files::DeleteFile,
// whoever called them (the host's services or a plug-in), so that a host's
// event log shows file effects in order with the others.
#pragma once

#include <functional>
#include <string>

#include "host/core/RuntimeApi.h"

namespace vorn::platform {

enum class TFileEvent { Loaded, Saved, Deleted };
using TFileObserver = std::function<void(TFileEvent, const std::string& gbkPath)>;

// Installs the observer for the whole process (an empty one removes it);
// gives back the previous one.
VORN_API TFileObserver SetFileObserver(TFileObserver observer);

// Tells the observer, when there is one, of a file event.
VORN_API void NotifyFileObserver(TFileEvent event, const std::string& gbkPath);

}  // namespace vorn::platform
