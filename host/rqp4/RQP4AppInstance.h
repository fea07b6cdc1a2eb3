// The pricing package's record of the running application instance, and its
// reading of the command line.
//
// Implemented by the pricing stand-ins, platform/pricing/RQP4AppInstance.cpp.
#pragma once

#include <string>

#include "host/core/RuntimeApi.h"

namespace vorn::rqp4 {

// Ends the record of the instance (the project it works on).
VORN_API void DoneAppInstance();
// Starts the record again for the project file `fileName`.
VORN_API void InitAppInstance(const std::string& fileName);

// Reads the process's parameters (System::ParamStr) once, when made. A
// project folder is given as  /ProjectFolder=<folder>  (or with "-"; the key
// without regard to case); blanks in the folder may be written as "*", which
// the parser leaves as they are.
class VORN_API TRQP4CmdParamParser {
public:
    TRQP4CmdParamParser();
    TRQP4CmdParamParser(const TRQP4CmdParamParser&) = delete;
    TRQP4CmdParamParser& operator=(const TRQP4CmdParamParser&) = delete;

    // True when the command line names a project folder (even an empty one).
    bool ProjectFolderGiven() const { return projectFolderGiven_; }
    // The folder as written; empty when none was given.
    const std::string& ProjectFolder() const { return projectFolder_; }

private:
    bool projectFolderGiven_ = false;
    std::string projectFolder_;
};

}  // namespace vorn::rqp4
