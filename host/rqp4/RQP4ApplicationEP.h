// The in-process pricing application, reached under the extension ID
// kPricingApplicationID.
//
// Implemented by the reference host's pricing application, platform/referencehost/ReferenceServices.
#pragma once

#include <functional>
#include <string>

#include "host/core/InterfaceCore.h"
#include "host/dqe/DQE.h"
#include "host/exo/EXOFramework.h"
#include "host/ui/VCLForms.h"

namespace vorn {

inline constexpr const char* kPricingApplicationID = "RQP4.EndPoint.Application";

struct IRQP4ApplicationEP : IInterface {
    VORN_INTERFACE_ID("{F181DE30-DB30-4DA3-A2A3-5808D9FC9D62}");

    // Called with the model of the open file each time the user saves it.
    using TSaveHandler = std::function<void(const IPtr<IDQEModel>& model)>;

    // Installs the save handler for the next EditFile; an empty handler
    // removes it. Nothing says the endpoint lets go of a handler by itself:
    // whoever installs one takes it back (with an empty one) when the edit
    // ends, on every path. Raises what the endpoint raises.
    virtual void VORN_STDCALL SetOnSave(TSaveHandler handler) = 0;
    // Opens the file in the pricing window with the user-interface actions
    // the element declares (nil: the window's own set) and returns when the
    // user has closed the window. Save handlers run nested inside this call.
    virtual void VORN_STDCALL EditFile(const std::string& fileName,
                                       const IPtr<IEXOConfigElement>& uiActions) = 0;
    // The pricing window's control; never nil.
    virtual IPtr<Forms::IVCLWinControl> VORN_STDCALL GetWindow() = 0;
};

}  // namespace vorn
