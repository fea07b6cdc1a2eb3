// The application object and the windowed controls of the host's user
// interface, as far as the plug-in touches them.
//
// Implemented by the reference host's UI stand-ins, platform/referencehost/ReferenceUI.
#pragma once

#include <cstdint>
#include <string>

#include "host/core/InterfaceCore.h"
#include "host/core/RuntimeApi.h"
#include "host/ui/WinAPI.h"

namespace vorn::Forms {

// A control that owns a window.
struct IVCLWinControl : IInterface {
    VORN_INTERFACE_ID("{91E8A857-EE91-4BF3-8C79-F12ED56571DB}");
    virtual Windows::HWND VORN_STDCALL Handle() = 0;
};

struct IVCLForm : IVCLWinControl {
    VORN_INTERFACE_ID("{2832F8BD-F09F-4EF9-BFBE-62AD0A6F56C4}");
    using Super = IVCLWinControl;
    virtual std::string VORN_STDCALL Caption() = 0;
    virtual void VORN_STDCALL SetCaption(const std::string& caption) = 0;
};

// The application object: its title (shown on the task bar), a free integer
// tag the host's parts use to tell each other what is going on, the
// application window and the main form.
struct IVCLApplication : IInterface {
    VORN_INTERFACE_ID("{AB51C898-1A97-423C-8BC5-BE7C2899BD7D}");
    virtual std::string VORN_STDCALL Title() = 0;
    virtual void VORN_STDCALL SetTitle(const std::string& title) = 0;
    virtual int32_t VORN_STDCALL Tag() = 0;
    virtual void VORN_STDCALL SetTag(int32_t tag) = 0;
    // The application window (the one whose system menu the task bar shows).
    virtual Windows::HWND VORN_STDCALL Handle() = 0;
    // nil while the application has no main form.
    virtual IPtr<IVCLForm> VORN_STDCALL MainForm() = 0;
};

// The running application's object. Raises Exception when no host runs.
VORN_API IPtr<IVCLApplication> Application();

}  // namespace vorn::Forms
