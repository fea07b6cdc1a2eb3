// The names in a folder, read with the system's own calls. The standard
// library's directory iterators end the process when an allocation inside
// them fails (they allocate within noexcept functions), so every listing of
// the reference platform goes through here instead.
#pragma once

#include <filesystem>
#include <functional>

#include "host/core/RuntimeApi.h"

namespace vorn::platform {

// Calls `visit` with the name (not the whole path) of every entry of
// `folder` but "." and "..", in the system's order. False when the folder
// cannot be opened; what `visit` raises reaches the caller, the folder
// closed.
VORN_API bool ForEachName(const std::filesystem::path& folder,
                          const std::function<void(const std::filesystem::path& name)>& visit);

}  // namespace vorn::platform
