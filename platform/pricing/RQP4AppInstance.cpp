#include "host/rqp4/RQP4AppInstance.h"

#include <string_view>

#include "host/core/GBKText.h"
#include "host/ui/ProcessParams.h"

// The application instance's record (DoneAppInstance, InitAppInstance) is kept
// by the reference host's UI, which serves those calls.
namespace vorn::rqp4 {

namespace {
constexpr std::string_view kProjectFolderKey = "ProjectFolder=";
}  // namespace

TRQP4CmdParamParser::TRQP4CmdParamParser() {
    const int32_t count = System::ParamCount();
    for (int32_t i = 1; i <= count; ++i) {
        std::string param = System::ParamStr(i);
        if (param.size() < 1 + kProjectFolderKey.size()) continue;
        if (param[0] != '/' && param[0] != '-') continue;
        if (!text::SameText(std::string_view(param).substr(1, kProjectFolderKey.size()),
                            kProjectFolderKey))
            continue;
        projectFolderGiven_ = true;
        projectFolder_ = param.substr(1 + kProjectFolderKey.size());
    }
}

}  // namespace vorn::rqp4
