// The action object of the library: what the host runs when the user edits
// the selected node of the bid explorer, and the host's question whether the
// pricing window such an edit keeps open can let go.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "VORN/Common/VORNTypes.h"
#include "host/core/InterfaceCore.h"
#include "host/dqe/DQE.h"
#include "host/exo/EXOFramework.h"
#include "host/rqp4/RQP4ApplicationEP.h"
#include "host/ui/WinAPI.h"
#include "host/vorn/VORNBidNodeEditorEP.h"
#include "host/vorn/VORNHostServices.h"

namespace vorn {

// Answered by the action object; the host asks it about the pricing window.
struct IVORNEditorWindowQuery : IInterface {
    VORN_INTERFACE_ID("{099D7D1B-4024-4C24-8B25-898037E495E2}");
    virtual bool VORN_STDCALL QueryEditorWindow() = 0;
};

namespace BidNodeEditorImpl {

inline constexpr const char* kUnitPath = "VORN\\Plugins\\Actions\\BidNodeEditor\\BidNodeEditorImpl";
// The lines the unit's assertion failures report.
inline constexpr int32_t kLineOfNoNodeForProjectSave = 89;       // OnProjectSave
inline constexpr int32_t kLineOfNoBidExplorer = 266;             // Execute
inline constexpr int32_t kLineOfNoUiActions = 271;               // Execute: the declaration lacks "UiActions"
inline constexpr int32_t kLineOfNoPricingEndpoint = 281;         // Execute
inline constexpr int32_t kLineOfNoMemoEditor = 291;              // Execute
inline constexpr int32_t kLineOfUnknownNodeType = 301;           // Execute: a node type without an editor
inline constexpr int32_t kLineOfNoNodeForUnitProjectSave = 192;  // OnUnitProjectSave
inline constexpr int32_t kLineOfNoUnitProjectEndpoint = 356;     // EditUnitProject

// The application object's tag while an edit runs.
inline constexpr int32_t kEditTag = 100;
// What a pricing edit sets "SystemName" to.
inline constexpr const char* kPricingSystemName = "RQP4";

// The message sent to the pricing window; a reply of 0 means yes.
inline constexpr Windows::UINT kEditorWindowQueryMessage = 2025;

inline constexpr std::size_t kNodeTypeCount = 3;
// The extension whose first instance edits a node, by TBidNodeType.
extern const std::array<std::string_view, kNodeTypeCount> NodeTypeEditorIDs;

}  // namespace BidNodeEditorImpl

class TBidNodeEditorImpl : public TEXOActionImpl<IVORNEditorWindowQuery> {
public:
    using TEXOActionImpl::TEXOActionImpl;

    // The edit command: edits the bid explorer's selected node with the
    // editor of its type (the pricing application for the project root and
    // unit projects, the memo editor for memos) and returns when the editor
    // is closed. Meanwhile the application window's Close and Maximize are
    // off, the application tag is 100, "SystemName" is "RQP4" for pricing
    // edits, and the instance manager is inside BeginUpdate; afterwards all
    // of it is back, the bid explorer refreshed, both editor fields nil, the
    // pricing endpoint without a save handler of this action and the title
    // the project's. Errors propagate unchanged, after every restoring
    // step has run; one that a restoring step raises while another is on
    // its way out is dropped. Memory running out leaves as EOutOfMemory. The
    // argument is not used.
    void VORN_STDCALL Execute(int32_t param) override;

    // False unless an edit holds the pricing endpoint open; then true exactly
    // when the pricing window answers message 2025 (both parameters 0) with 0.
    bool VORN_STDCALL QueryEditorWindow() override;

    // The bid model of the host's data manager, asked anew on every call.
    // Raises Exception when there is no data manager.
    IPtr<IDQEModel> GetBidModel();
    // The bid project file to save to. A project file that exists is taken
    // as it is; otherwise the user chooses one in a save dialog, and the
    // pricing package's application-instance record starts again for it.
    // Either way FKeepFile becomes true. A cancelled dialog is a silent
    // abort (EAbort), with nothing changed.
    void EnsureProjectFile(std::string& fileName);
    // Before the project pricing file is opened: made writable, loaded, given
    // the bid project's node tree, summary, bidder, bid and additional bid
    // information, and saved.
    void PrepareProjectPricingFile(const std::string& fileName);
    // The save handler of the project pricing file: the summary and the bid
    // data pulled into the bid project, the host's synchronisation tool run,
    // then the pricing file and the bid project file saved and the title
    // renewed, for the node the edit opened even if the selection has moved
    // since. Without a node selected: assertion, kLineOfNoNodeForProjectSave. A
    // cancelled first-save dialog is a silent abort before anything changes.
    void OnProjectSave(const IPtr<IDQEModel>& model);
    // The unit-project edit, run by Execute for a node of type 2. A node
    // whose data came straight from a standard-interface import (canEdit
    // false) gets a prompt and nothing else. A bidder's node without a
    // pricing file first gets one built (nothing happens, silently, when
    // that fails). The file is opened in the endpoint of editorID with
    // OnUnitProjectSave installed; when the window closes, the node's cache
    // file is deleted if the file stays (FKeepFile), else the built file,
    // which was never saved, and the handler is taken back (also when
    // EditFile raises). No endpoint: assertion, kLineOfNoUnitProjectEndpoint,
    // with "<editorID> not exists.".
    void EditUnitProject(bool canEdit, const IPtr<IDQERecord>& node,
                         const IPtr<IEXOConfigElement>& uiActions, const std::string& editorID);
    // The save handler of a unit project's pricing file: the bid project
    // file made sure of, the unit project taken into the bid project by the
    // host's synchronisation tool, and when the tool takes it: the node's name
    // following the project's, the bid summary refreshed, both files saved
    // and the title renewed. The bid summary is refreshed again in any case.
    // All of it for the node the edit opened, even if the selection has
    // moved since. Without a node selected: assertion, kLineOfNoNodeForUnitProjectSave. A
    // cancelled first-save dialog is a silent abort before anything changes.
    void OnUnitProjectSave(const IPtr<IDQEModel>& model);
    // When the unit project's name differs from the node's (ASCII letters
    // compared without regard to case), the node takes it, made unique among
    // its siblings, and the model takes the node's final name back. A model
    // without the name record is left alone.
    void SyncNodeNameFromProject(const IPtr<IDQERecord>& node, const IPtr<IDQEModel>& model);

    // The state of one edit; between edits both references are nil and
    // FKeepFile keeps the value of the last edit.
    bool FKeepFile = false;                       // the edited file stays when the edit ends
    IPtr<IRQP4ApplicationEP> FApplicationEP;      // the pricing endpoint an edit holds open
    IPtr<IVORNBidNodeMemoEditorEP> FMemoEditorEP; // the memo editor of a running memo edit
    IPtr<IDQERecord> FEditedNode;                 // the node a running edit opened

private:
    void ExecuteEdit();
    // The node a save acts on: the node the running edit opened (the
    // selected node when no edit runs). A node must still be selected:
    // assertion at `line` otherwise.
    IPtr<IDQERecord> NodeToSave(const IPtr<IEXORegistry>& registry, int32_t line);
    // The inner part of Execute, inside the update bracket: the selected
    // node, its editor and the edit.
    void EditSelectedNode(const IPtr<IEXORegistry>& registry,
                          IPtr<IVORNBidExplorerActions>& explorer, IPtr<IDQERecord>& node);
    void EditProjectRoot(const IPtr<IEXORegistry>& registry, const std::string& editorID,
                         const IPtr<IEXOConfigElement>& uiActions);
    void EditMemo(const IPtr<IEXORegistry>& registry, const std::string& editorID);
    // FApplicationEP := the first instance of editorID as a pricing
    // endpoint. None: assertion at `line`, "<editorID> not exists.".
    void OpenPricingEndpoint(const IPtr<IEXORegistry>& registry, const std::string& editorID, int32_t line);
    // A save handler that calls `save` of this action, holding the action.
    using TSaveMethod = void (TBidNodeEditorImpl::*)(const IPtr<IDQEModel>&);
    IRQP4ApplicationEP::TSaveHandler SaveHandler(TSaveMethod save);
};

}  // namespace vorn
