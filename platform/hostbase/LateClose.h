// Closing a file after the call that needed it has returned. A save that
// replaces a large file frees the old one's blocks on its last close, which
// for tens of mebibytes takes about as long as syncing them did; holding the
// old file open across the rename and closing it here moves that work off
// the save's own path.
#pragma once

#include "host/core/RuntimeApi.h"

namespace vorn::platform {

// Takes `fd` (a file descriptor; negative: nothing) and closes it on a
// thread of its own; where no thread can start, and on Windows, closes it at
// once. Raises nothing. Safe in a child forked meanwhile, which has nothing
// pending.
VORN_API void CloseLater(int fd);
// Returns once every descriptor handed to CloseLater so far is closed.
VORN_API void WaitForLateCloses();

}  // namespace vorn::platform
