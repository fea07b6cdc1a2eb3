// The action object of the library: what the host runs when the user edits
// the selected node of the bid explorer, and the host's question whether the
// pricing window such an edit keeps open can let go.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "VORN/Common/VORNTypes.h"
#include "host/EXOFramework.h"
#include "host/InterfaceCore.h"
#include "host/RQP4ApplicationEP.h"
#include "host/VORNBidNodeEditorEP.h"
#include "host/WinAPI.h"

namespace vorn {

// Answered by the action object; the host asks it about the pricing window.
struct IVORNEditorWindowQuery : IInterface {
    VORN_INTERFACE_ID("{099D7D1B-4024-4C24-8B25-898037E495E2}");
    virtual bool VORN_STDCALL QueryEditorWindow() = 0;
};

namespace BidNodeEditorImpl {

inline constexpr const char* kUnitPath = "VORN\\Plugins\\Actions\\BidNodeEditor\\BidNodeEditorImpl";

// The message sent to the pricing window; a reply of 0 means yes.
inline constexpr Windows::UINT kEditorWindowQueryMessage = 2025;

inline constexpr std::size_t kNodeTypeCount = 3;
// The extension whose first instance edits a node, by TBidNodeType.
extern const std::array<std::string_view, kNodeTypeCount> NodeTypeEditorIDs;

}  // namespace BidNodeEditorImpl

class TBidNodeEditorImpl : public TEXOActionImpl<IVORNEditorWindowQuery> {
public:
    using TEXOActionImpl::TEXOActionImpl;

    // The edit command. Not built yet: raises Exception saying so.
    void VORN_STDCALL Execute(int32_t param) override;

    // False unless an edit holds the pricing endpoint open; then true exactly
    // when the pricing window answers message 2025 (both parameters 0) with 0.
    bool VORN_STDCALL QueryEditorWindow() override;

    // The state of one edit; between edits both references are nil and
    // FKeepFile keeps the value of the last edit.
    bool FKeepFile = false;                       // the edited file stays when the edit ends
    IPtr<IRQP4ApplicationEP> FApplicationEP;      // the pricing endpoint an edit holds open
    IPtr<IVORNBidNodeMemoEditorEP> FMemoEditorEP; // the memo editor of a running memo edit
};

}  // namespace vorn
