// The memo editor, the first instance under the extension ID kMemoEditorID.
//
// Implemented by the reference host's services, platform/referencehost/ReferenceServices.
#pragma once

#include "host/core/InterfaceCore.h"

namespace vorn {

inline constexpr const char* kMemoEditorID = "VORN.Actions.BidNodeEditor.EditProject";

struct IVORNBidNodeMemoEditorEP : IInterface {
    VORN_INTERFACE_ID("{28642501-A984-4881-B045-C88555A4F45F}");
    // Edits the bid explorer's selected memo node; returns when the user is done.
    virtual void VORN_STDCALL Edit() = 0;
};

}  // namespace vorn
