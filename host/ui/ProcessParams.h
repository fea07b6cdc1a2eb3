// The command line the process was started with.
//
// Implemented by the reference host's UI stand-ins, platform/referencehost/ReferenceUI.
#pragma once

#include <cstdint>
#include <string>

#include "host/core/RuntimeApi.h"

namespace vorn::System {

// The number of parameters after the program name.
VORN_API int32_t ParamCount();
// Parameter `index` (1 .. ParamCount; 0 is the program); empty outside that range.
VORN_API std::string ParamStr(int32_t index);

}  // namespace vorn::System
