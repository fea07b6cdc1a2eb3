// The maker's user-interface and file utilities.
//
// Implemented by the reference host's UI stand-ins, platform/referencehost/ReferenceUI.
#pragma once

#include <string>

#include "host/core/RuntimeApi.h"

namespace vorn::MakerUtils {

// A modal notice with an OK button; returns when the user has read it.
VORN_API void ShowPrompt(const std::string& message);
// The folder of the running executable, with a trailing path delimiter.
VORN_API std::string GetExePath();

}  // namespace vorn::MakerUtils
