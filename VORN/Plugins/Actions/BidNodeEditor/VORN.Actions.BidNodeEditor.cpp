// The library module: its one export, through which the host's framework
// obtains the action object of the extension declared for this library.
#include <utility>

#include "VORN/Plugins/Actions/BidNodeEditor/BidNodeEditorImpl.h"

#if defined(_WIN32)
#define VORN_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define VORN_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Stores a new action object's basic interface into *result, releasing what
// *result held. The library keeps no reference: the object lives as long as
// the host holds it.
VORN_MODULE_EXPORT void VORN_STDCALL GetExtensionImpl(vorn::IInterface** result,
                                                      vorn::IEXOExtension* extension) {
    // Held for the length of the call, as the caller may drop it meanwhile.
    vorn::IPtr<vorn::IEXOExtension> held(extension);
    vorn::IPtr<vorn::TBidNodeEditorImpl> action =
        vorn::MakeObject<vorn::TBidNodeEditorImpl>(held, nullptr, 0);
    if (!result) return;
    vorn::IInterface* basic = action->BasicInterface();
    basic->AddRef();
    if (vorn::IInterface* previous = std::exchange(*result, basic)) previous->Release();
}
