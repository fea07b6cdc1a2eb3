// The host's file dialogs.
//
// Implemented by the reference host's UI stand-ins, platform/referencehost/ReferenceUI.
#pragma once

#include <cstdint>
#include <string>

#include "host/core/InterfaceCore.h"
#include "host/core/RuntimeApi.h"

namespace vorn::Dialogs {

// Options of a file dialog, one bit each.
enum TOpenOption : uint32_t {
    ofReadOnly = 1u << 0,
    ofOverwritePrompt = 1u << 1,   // ask before a chosen file that exists is replaced
    ofHideReadOnly = 1u << 2,
    ofNoChangeDir = 1u << 3,
    ofShowHelp = 1u << 4,
    ofNoValidate = 1u << 5,
    ofAllowMultiSelect = 1u << 6,
    ofExtensionDifferent = 1u << 7,
    ofPathMustExist = 1u << 8,
    ofFileMustExist = 1u << 9,
    ofCreatePrompt = 1u << 10,
    ofShareAware = 1u << 11,
    ofNoReadOnlyReturn = 1u << 12,
    ofNoTestFileCreate = 1u << 13,
    ofEnableSizing = 1u << 14,
};
using TOpenOptions = uint32_t;

// What a new dialog starts with.
inline constexpr TOpenOptions kDefaultOpenOptions = ofHideReadOnly | ofEnableSizing;

// A modal dialog that asks for a file name to save to. The filter is
// "caption|pattern" pairs separated by "|"; the default extension is added to
// a chosen name that has none.
struct IVCLSaveDialog : IInterface {
    VORN_INTERFACE_ID("{6BF89450-ECFA-41EF-8411-FFDAE3960DC9}");
    virtual std::string VORN_STDCALL InitialDir() = 0;
    virtual void VORN_STDCALL SetInitialDir(const std::string& folder) = 0;
    virtual std::string VORN_STDCALL FileName() = 0;
    virtual void VORN_STDCALL SetFileName(const std::string& fileName) = 0;
    virtual std::string VORN_STDCALL Filter() = 0;
    virtual void VORN_STDCALL SetFilter(const std::string& filter) = 0;
    // The extension without or with its dot ("NKB4", ".NKB4").
    virtual std::string VORN_STDCALL DefaultExt() = 0;
    virtual void VORN_STDCALL SetDefaultExt(const std::string& ext) = 0;
    virtual TOpenOptions VORN_STDCALL Options() = 0;
    virtual void VORN_STDCALL SetOptions(TOpenOptions options) = 0;
    // Shows the dialog. True when the user confirmed; FileName then holds
    // the chosen file. False when the user cancelled; nothing changed.
    virtual bool VORN_STDCALL Execute() = 0;
};

// A new dialog with kDefaultOpenOptions. Raises Exception when no host runs.
VORN_API IPtr<IVCLSaveDialog> CreateSaveDialog();

}  // namespace vorn::Dialogs
