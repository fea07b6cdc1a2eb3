// The window-system calls the plug-in makes: a window's system menu and
// synchronous messages. Handles are plain numbers; the host answers for the
// windows it owns.
//
// The names follow the window system's own. Never include this header in a
// translation unit that also includes <windows.h>: its macros of the same
// names would collide.
//
// Implemented by the reference host's UI stand-ins, platform/referencehost/ReferenceUI.
#pragma once

#include <cstdint>

#include "host/core/RuntimeApi.h"

namespace vorn::Windows {

using HWND = uintptr_t;
using HMENU = uintptr_t;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// System-menu commands.
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr UINT SC_MAXIMIZE = 0xF030;

// Menu-item state flags of EnableMenuItem.
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;

// revert false: the window's current system menu (0 for a window the host
// does not know). revert true: the menu goes back to the default, in which
// every command is enabled; the result is 0.
VORN_API HMENU GetSystemMenu(HWND window, bool revert);
// Sets the state of one command (MF_BYCOMMAND) to MF_ENABLED or a combination
// of MF_GRAYED and MF_DISABLED. Gives the previous state, or -1 when the menu
// has no such command or the handle is unknown.
VORN_API int32_t EnableMenuItem(HMENU menu, UINT command, UINT flags);
// Delivers the message to the window and returns its reply once the window
// has handled it; 0 for a window the host does not know.
VORN_API LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace vorn::Windows
