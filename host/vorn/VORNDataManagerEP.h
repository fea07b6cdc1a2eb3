// The host's data manager: the bid project in memory and the files it names.
// Reached under the extension ID kDataManagerID.
//
// Implemented by the reference host's services, platform/referencehost/ReferenceServices.
#pragma once

#include <cstdint>
#include <string>

#include "host/core/InterfaceCore.h"
#include "host/dqe/DQE.h"

namespace vorn {

inline constexpr const char* kDataManagerID = "VORN.Global.DataManager";

// The two files of one unit-project node.
struct IVORNSubProjectFiles : IInterface {
    VORN_INTERFACE_ID("{4913A000-4039-46C1-9B3B-6F1D32968369}");
    // The node's pricing file (which need not exist).
    virtual std::string VORN_STDCALL GetFileName() = 0;
    // The node's standard-interface cache file (which need not exist).
    virtual std::string VORN_STDCALL GetCacheFileName() = 0;
};

struct IVORNDataManagerEP : IInterface {
    VORN_INTERFACE_ID("{656E34C1-6BF3-40F2-B7D9-EBDC3163030D}");
    // The bid model; it belongs to the data manager.
    virtual IPtr<IDQEModel> VORN_STDCALL GetModel() = 0;
    // The bid project file; empty for a project that was never saved.
    virtual std::string VORN_STDCALL GetProjectFileName() = 0;
    // The pricing file holding the project-level data.
    virtual std::string VORN_STDCALL GetProjectPricingFile() = 0;
    // Writes the bid model to `fileName`, which becomes the project file.
    virtual void VORN_STDCALL SaveProject(const std::string& fileName) = 0;
    // The files of the unit-project node with that ID; never nil.
    virtual IPtr<IVORNSubProjectFiles> VORN_STDCALL GetSubProjectFiles(int32_t nodeID) = 0;
};

}  // namespace vorn
