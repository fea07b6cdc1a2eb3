#include "VORN/Plugins/Actions/BidNodeEditor/BidNodeEditorImpl.h"

#include "host/Exceptions.h"
#include "host/VCLForms.h"

namespace vorn {

namespace BidNodeEditorImpl {

// Constant data: nothing runs to fill it when the library loads. A unit
// project is edited by the same pricing application as the project root.
constinit const std::array<std::string_view, kNodeTypeCount> NodeTypeEditorIDs = {
    kPricingApplicationID,  // ntProject
    kMemoEditorID,          // ntMemo
    kPricingApplicationID,  // ntUnitProject
};

}  // namespace BidNodeEditorImpl

void TBidNodeEditorImpl::Execute(int32_t) {
    throw Exception("The bid node edit command is not implemented yet");
}

bool TBidNodeEditorImpl::QueryEditorWindow() {
    if (!FApplicationEP) return false;
    IPtr<Forms::IVCLWinControl> window = FApplicationEP->GetWindow();
    if (!window) return false;
    Windows::LRESULT reply = Windows::SendMessage(
        window->Handle(), BidNodeEditorImpl::kEditorWindowQueryMessage, 0, 0);
    return reply == 0;
}

}  // namespace vorn
