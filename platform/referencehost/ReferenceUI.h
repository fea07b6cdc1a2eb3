// The reference host's user interface and process: windows that answer
// messages and keep a system menu, the application object and its main form,
// save dialogs answered from a prepared list, prompts, the executable's folder,
// the command line and the pricing package's application-instance record.
//
// The host's free functions (Forms::Application, Dialogs::CreateSaveDialog,
// Windows::SendMessage, MakerUtils::ShowPrompt, System::ParamStr,
// rqp4::InitAppInstance, ...) act on the UI that is current; one UI at a time
// is, from Activate until Deactivate or its destruction.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/core/InterfaceCore.h"
#include "host/ui/VCLDialogs.h"
#include "host/ui/VCLForms.h"
#include "host/ui/WinAPI.h"
#include "platform/hostbase/EventLog.h"
#include "platform/hostbase/FaultPlan.h"

namespace vorn::platform {

class VORN_API TReferenceForm : public Implements<Forms::IVCLForm> {
public:
    TReferenceForm(Windows::HWND handle, bool isMainForm, std::shared_ptr<TEventLog> log);

    Windows::HWND VORN_STDCALL Handle() override { return handle_; }
    std::string VORN_STDCALL Caption() override { return caption_; }
    void VORN_STDCALL SetCaption(const std::string& caption) override;

private:
    Windows::HWND handle_;
    bool isMainForm_;
    std::shared_ptr<TEventLog> log_;
    std::string caption_;
};

class VORN_API TReferenceApplication : public Implements<Forms::IVCLApplication> {
public:
    TReferenceApplication(Windows::HWND handle, std::shared_ptr<TEventLog> log);

    std::string VORN_STDCALL Title() override { return title_; }
    void VORN_STDCALL SetTitle(const std::string& title) override;
    int32_t VORN_STDCALL Tag() override { return tag_; }
    void VORN_STDCALL SetTag(int32_t tag) override;
    Windows::HWND VORN_STDCALL Handle() override { return handle_; }
    IPtr<Forms::IVCLForm> VORN_STDCALL MainForm() override { return mainForm_; }

    void SetMainForm(IPtr<TReferenceForm> form) { mainForm_ = std::move(form); }
    const IPtr<TReferenceForm>& ReferenceMainForm() const { return mainForm_; }

private:
    Windows::HWND handle_;
    std::shared_ptr<TEventLog> log_;
    std::string title_;
    int32_t tag_ = 0;
    IPtr<TReferenceForm> mainForm_;
};

class VORN_API TReferenceWinControl : public Implements<Forms::IVCLWinControl> {
public:
    explicit TReferenceWinControl(Windows::HWND handle) : handle_(handle) {}
    Windows::HWND VORN_STDCALL Handle() override { return handle_; }

private:
    Windows::HWND handle_;
};

// What a shown save dialog held, and how it ended.
struct TSaveDialogRecord {
    std::string initialDir;
    std::string fileName;
    std::string filter;
    std::string defaultExt;
    Dialogs::TOpenOptions options = 0;
    bool confirmed = false;
    std::string chosenFile;
};

class VORN_API TReferenceUI {
public:
    using TMessageHandler =
        std::function<Windows::LRESULT(Windows::UINT message, Windows::WPARAM, Windows::LPARAM)>;

    // Makes the application window, the application object and a main form.
    explicit TReferenceUI(std::shared_ptr<TEventLog> log);
    ~TReferenceUI();
    TReferenceUI(const TReferenceUI&) = delete;
    TReferenceUI& operator=(const TReferenceUI&) = delete;

    // nullptr when no UI is current.
    static TReferenceUI* Current();
    // Raises Exception when no UI is current.
    static TReferenceUI& RequireCurrent();
    // Raises Exception when another UI is current.
    void Activate();
    void Deactivate();

    const std::shared_ptr<TEventLog>& Log() const { return log_; }

    // --- windows
    Windows::HWND AddWindow(const std::string& name);
    void RemoveWindow(Windows::HWND window);
    bool WindowExists(Windows::HWND window) const;
    std::string WindowName(Windows::HWND window) const;
    // The handler answers every message; without one, the replies set with
    // SetMessageReply answer, and 0 any other message.
    void SetMessageHandler(Windows::HWND window, TMessageHandler handler);
    void SetMessageReply(Windows::HWND window, Windows::UINT message, Windows::LRESULT reply);
    Windows::LRESULT Dispatch(Windows::HWND window, Windows::UINT message, Windows::WPARAM wParam,
                              Windows::LPARAM lParam);
    // The messages delivered so far, in order.
    struct TSentMessage {
        Windows::HWND window;
        Windows::UINT message;
        Windows::LRESULT reply;
    };
    const std::vector<TSentMessage>& SentMessages() const { return sent_; }

    // --- system menus (of every window: restore, move, size, minimise, maximise, close)
    Windows::HMENU SystemMenu(Windows::HWND window, bool revert);
    int32_t EnableMenuItem(Windows::HMENU menu, Windows::UINT command, Windows::UINT flags);
    // MF_ENABLED, or the MF_GRAYED/MF_DISABLED bits; -1 for a command the menu lacks.
    int32_t MenuItemState(Windows::HWND window, Windows::UINT command) const;

    // --- application object
    const IPtr<TReferenceApplication>& App() const { return app_; }
    // Gives the application a main form (with that caption) or takes it away.
    void SetMainFormPresent(bool present, const std::string& caption = {});

    // --- save dialogs: each Execute takes the next prepared answer; with none
    // prepared the user cancels. A confirmed name without extension gets the
    // dialog's default extension; a relative one is taken in the initial folder.
    void AnswerSaveDialog(std::string fileName, bool confirmOverwrite = true);
    void CancelSaveDialog();
    bool RunSaveDialog(TSaveDialogRecord record, std::string& chosenFile);
    // Planned failures of a save dialog's Execute ("SaveDialog.Execute failed"),
    // raised before the dialog shows.
    TFaultPlan& DialogFaults() { return dialogFaults_; }
    const std::vector<TSaveDialogRecord>& SaveDialogs() const { return saveDialogs_; }

    // --- prompts
    void ShowPrompt(const std::string& message);
    const std::vector<std::string>& Prompts() const { return prompts_; }

    // --- process
    void SetExePath(std::string folder) { exePath_ = std::move(folder); }
    // The executable's real folder unless SetExePath said otherwise.
    const std::string& ExePath() const { return exePath_; }
    // Parameters after the program name.
    void SetCommandLine(std::vector<std::string> params) { params_ = std::move(params); }
    const std::vector<std::string>& Params() const { return params_; }

    // --- the pricing package's application-instance record
    void DoneAppInstance();
    void InitAppInstance(const std::string& fileName);
    bool AppInstanceActive() const { return appInstanceActive_; }
    const std::string& AppInstanceFile() const { return appInstanceFile_; }

private:
    TFaultPlan dialogFaults_;
    struct TWindow {
        std::string name;
        TMessageHandler handler;
        std::map<Windows::UINT, Windows::LRESULT> replies;
        std::map<Windows::UINT, Windows::UINT> menu;  // command -> state; empty: default menu
        Windows::HMENU menuHandle = 0;
    };
    struct TDialogAnswer {
        bool confirm;
        std::string fileName;
        bool confirmOverwrite;
    };
    TWindow* LookUpWindow(Windows::HWND window);
    const TWindow* LookUpWindow(Windows::HWND window) const;
    Windows::HWND WindowOfMenu(Windows::HMENU menu) const;

    std::shared_ptr<TEventLog> log_;
    std::map<Windows::HWND, TWindow> windows_;
    Windows::HWND nextHandle_ = 0x10010;
    std::vector<TSentMessage> sent_;
    IPtr<TReferenceApplication> app_;
    std::deque<TDialogAnswer> dialogAnswers_;
    std::vector<TSaveDialogRecord> saveDialogs_;
    std::vector<std::string> prompts_;
    std::string exePath_;
    std::vector<std::string> params_;
    bool appInstanceActive_ = false;
    std::string appInstanceFile_;
};

}  // namespace vorn::platform
