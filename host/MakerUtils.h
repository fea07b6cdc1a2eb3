// The maker's user-interface and file utilities.
#pragma once

#include <string>

#include "host/RuntimeApi.h"

namespace vorn::MakerUtils {

// A modal notice with an OK button; returns when the user has read it.
VORN_API void ShowPrompt(const std::string& message);
// The folder of the running executable, with a trailing path delimiter.
VORN_API std::string GetExePath();

}  // namespace vorn::MakerUtils
