// Whether a save waits for its bytes to reach the disk. It does, always,
// except in a process that says otherwise: the scenario host's children,
// whose run folders are thrown away or only looked at, turn it off so a
// sweep of many runs does not wait on the disk for each save.
#pragma once

#include "host/core/RuntimeApi.h"

namespace vorn::platform {

// Saves made after this call sync (true, the default) or do not.
VORN_API void SetSavesDurable(bool durable);
VORN_API bool SavesDurable();

}  // namespace vorn::platform
