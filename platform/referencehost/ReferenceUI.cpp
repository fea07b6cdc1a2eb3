/*
 * Turns calls to the host's free functions into work on one object, the UI that gCurrentUI points
 * to, so callers need no reference to it. Windows are map entries keyed by handle, and messages,
 * system menus and the main form all find their state through that handle. A save dialog only
 * gathers properties until Execute hands them to the current UI, which takes the next queued
 * answer, so answers must be queued beforehand. What happens is kept in the UI's own lists or
 * fields, and also goes to the event log when there is one. With no current UI, the window and
 * parameter functions return a neutral value, while the others raise.
 */
#include "platform/referencehost/ReferenceUI.h"

#include <cstdio>
#include <utility>

#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4AppInstance.h"
#include "host/ui/MakerUtils.h"
#include "host/ui/ProcessParams.h"
#include "platform/framework/DynamicLibrary.h"

namespace vorn::platform {

using namespace vorn::Windows;

namespace {

// Not owned. Activate sets it and Deactivate clears it, which the destructor also calls, so it
// does not outlive the UI it points to.
TReferenceUI* gCurrentUI = nullptr;

constexpr UINT SC_SIZE_ = 0xF000;
constexpr UINT SC_MOVE_ = 0xF010;
constexpr UINT SC_MINIMIZE_ = 0xF020;
constexpr UINT SC_RESTORE_ = 0xF120;
constexpr UINT MF_BYPOSITION_ = 0x0400;
// The only flag bits stored as an item's state. MF_ENABLED is zero, so flags with neither bit mean
// enabled.
constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED;

// One shared read-only table. A window gets its own copy only when its menu is fetched or changed,
// so a change in one window does not show in another.
const std::map<UINT, UINT>& DefaultMenu() {
    static const std::map<UINT, UINT> menu = {{SC_RESTORE_, MF_ENABLED}, {SC_MOVE_, MF_ENABLED},
                                              {SC_SIZE_, MF_ENABLED},    {SC_MINIMIZE_, MF_ENABLED},
                                              {SC_MAXIMIZE, MF_ENABLED}, {SC_CLOSE, MF_ENABLED}};
    return menu;
}

std::string CommandName(UINT command) {
    switch (command) {
        case SC_CLOSE: return "SC_CLOSE";
        case SC_MAXIMIZE: return "SC_MAXIMIZE";
        case SC_MINIMIZE_: return "SC_MINIMIZE";
        case SC_RESTORE_: return "SC_RESTORE";
        case SC_MOVE_: return "SC_MOVE";
        case SC_SIZE_: return "SC_SIZE";
    }
    return std::to_string(command);
}

std::string StateName(UINT state) {
    // Compared first because MF_ENABLED is zero and has no bit to test. Both other bits together
    // give "grayed+disabled".
    if (state == MF_ENABLED) return "enabled";
    std::string out;
    if (state & MF_GRAYED) out = "grayed";
    if (state & MF_DISABLED) out += out.empty() ? "disabled" : "+disabled";
    return out;
}

// Names follow the order of this table, so equal option sets give equal log text, such as
// "[ofOverwritePrompt,ofPathMustExist]". A bit without an entry here is left out of the text.
std::string OptionsText(Dialogs::TOpenOptions options) {
    static const std::pair<Dialogs::TOpenOption, const char*> names[] = {
        {Dialogs::ofReadOnly, "ofReadOnly"},
        {Dialogs::ofOverwritePrompt, "ofOverwritePrompt"},
        {Dialogs::ofHideReadOnly, "ofHideReadOnly"},
        {Dialogs::ofNoChangeDir, "ofNoChangeDir"},
        {Dialogs::ofShowHelp, "ofShowHelp"},
        {Dialogs::ofNoValidate, "ofNoValidate"},
        {Dialogs::ofAllowMultiSelect, "ofAllowMultiSelect"},
        {Dialogs::ofExtensionDifferent, "ofExtensionDifferent"},
        {Dialogs::ofPathMustExist, "ofPathMustExist"},
        {Dialogs::ofFileMustExist, "ofFileMustExist"},
        {Dialogs::ofCreatePrompt, "ofCreatePrompt"},
        {Dialogs::ofShareAware, "ofShareAware"},
        {Dialogs::ofNoReadOnlyReturn, "ofNoReadOnlyReturn"},
        {Dialogs::ofNoTestFileCreate, "ofNoTestFileCreate"},
        {Dialogs::ofEnableSizing, "ofEnableSizing"},
    };
    std::string out;
    for (const auto& [bit, name] : names) {
        if (!(options & bit)) continue;
        out += out.empty() ? "[" : ",";
        out += name;
    }
    return out.empty() ? "[]" : out + "]";
}

// Looks at the first two characters only: a leading slash of either kind, or a colon in second
// place as in "C:\bid".
bool IsAbsolutePath(const std::string& path) {
    if (path.empty()) return false;
    if (path[0] == '/' || path[0] == '\\') return true;
    return path.size() > 1 && path[1] == ':';
}

// The default extension may come with or without its dot: "bid" becomes "bid.dat" with either
// "dat" or ".dat". A name that already has an extension is kept.
std::string WithDefaultExt(const std::string& fileName, const std::string& defaultExt) {
    if (defaultExt.empty() || !text::ExtractFileExt(fileName).empty()) return fileName;
    return defaultExt[0] == '.' ? fileName + defaultExt : fileName + "." + defaultExt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Forms

TReferenceForm::TReferenceForm(HWND handle, bool isMainForm, std::shared_ptr<TEventLog> log)
    : handle_(handle), isMainForm_(isMainForm), log_(std::move(log)) {}

void TReferenceForm::SetCaption(const std::string& caption) {
    caption_ = caption;
    // Only the main form's caption is an event; other forms just store theirs.
    if (log_ && isMainForm_) log_->Add(THostEventKind::MainFormCaptionSet, caption);
}

TReferenceApplication::TReferenceApplication(HWND handle, std::shared_ptr<TEventLog> log)
    : handle_(handle), log_(std::move(log)) {}

void TReferenceApplication::SetTitle(const std::string& title) {
    title_ = title;
    if (log_) log_->Add(THostEventKind::TitleSet, title);
}

void TReferenceApplication::SetTag(int32_t tag) {
    tag_ = tag;
    if (log_) log_->Add(THostEventKind::TagSet, std::to_string(tag));
}

namespace {

// The setters have no effect outside this object; the UI first sees the values in Execute. Since
// the UI is looked up at that moment, the dialog is not tied to the one that was current when it
// was created.
class TReferenceSaveDialog : public Implements<Dialogs::IVCLSaveDialog> {
public:
    std::string VORN_STDCALL InitialDir() override { return record_.initialDir; }
    void VORN_STDCALL SetInitialDir(const std::string& folder) override { record_.initialDir = folder; }
    std::string VORN_STDCALL FileName() override { return record_.fileName; }
    void VORN_STDCALL SetFileName(const std::string& fileName) override { record_.fileName = fileName; }
    std::string VORN_STDCALL Filter() override { return record_.filter; }
    void VORN_STDCALL SetFilter(const std::string& filter) override { record_.filter = filter; }
    std::string VORN_STDCALL DefaultExt() override { return record_.defaultExt; }
    void VORN_STDCALL SetDefaultExt(const std::string& ext) override { record_.defaultExt = ext; }
    Dialogs::TOpenOptions VORN_STDCALL Options() override { return record_.options; }
    void VORN_STDCALL SetOptions(Dialogs::TOpenOptions options) override { record_.options = options; }

    bool VORN_STDCALL Execute() override {
        std::string chosen;
        // The UI works on a copy of the record, so its outcome fields do not come back here. After
        // a cancel, FileName still returns what the caller set.
        if (!TReferenceUI::RequireCurrent().RunSaveDialog(record_, chosen)) return false;
        record_.fileName = chosen;
        return true;
    }

private:
    // Filled by position, so the values must stay in step with the field order of
    // TSaveDialogRecord.
    TSaveDialogRecord record_{{}, {}, {}, {}, Dialogs::kDefaultOpenOptions, false, {}};
};

}  // namespace

// ---------------------------------------------------------------------------
// The UI

TReferenceUI::TReferenceUI(std::shared_ptr<TEventLog> log)
    : log_(std::move(log)), exePath_(ExecutableFolder()) {
    // The application must exist before SetMainFormPresent, which stores the form in it. The order
    // also fixes the handles: 0x10010 for the application, 0x10020 for the first main form.
    app_ = MakeObject<TReferenceApplication>(AddWindow("Application"), log_);
    SetMainFormPresent(true);
}

TReferenceUI::~TReferenceUI() { Deactivate(); }

TReferenceUI* TReferenceUI::Current() { return gCurrentUI; }

TReferenceUI& TReferenceUI::RequireCurrent() {
    if (!gCurrentUI) throw Exception("No host application is running");
    return *gCurrentUI;
}

void TReferenceUI::Activate() {
    // Activating the current UI again is harmless; only a different one raises.
    if (gCurrentUI == this) return;
    if (gCurrentUI) throw Exception("Another host application is already running");
    gCurrentUI = this;
}

void TReferenceUI::Deactivate() {
    // The comparison keeps a UI that is not current from switching off the one that is, for
    // instance when it is destroyed.
    if (gCurrentUI == this) gCurrentUI = nullptr;
}

HWND TReferenceUI::AddWindow(const std::string& name) {
    HWND handle = nextHandle_;
    // The step leaves room for the menu handle, which is the window handle plus one. The counter
    // only goes up, so a removed window's handle is not given to a later window.
    nextHandle_ += 0x10;
    windows_[handle].name = name;
    return handle;
}

// The window's handler, replies and menu state go with it. An unknown handle is ignored.
void TReferenceUI::RemoveWindow(HWND window) { windows_.erase(window); }

bool TReferenceUI::WindowExists(HWND window) const { return LookUpWindow(window) != nullptr; }

// Also works for a handle that has no window, giving for example "window 0x10020", so error
// messages and log entries can name a removed window.
std::string TReferenceUI::WindowName(HWND window) const {
    const TWindow* w = LookUpWindow(window);
    if (w) return w->name;
    char buf[32];
    std::snprintf(buf, sizeof buf, "window 0x%llX", static_cast<unsigned long long>(window));
    return buf;
}

// The pointer leads into the map: it stays valid while other windows come and go, but not once
// this window is removed.
TReferenceUI::TWindow* TReferenceUI::LookUpWindow(HWND window) {
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : &it->second;
}

const TReferenceUI::TWindow* TReferenceUI::LookUpWindow(HWND window) const {
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : &it->second;
}

void TReferenceUI::SetMessageHandler(HWND window, TMessageHandler handler) {
    TWindow* w = LookUpWindow(window);
    if (!w) throw Exception("No window " + WindowName(window));
    // An empty handler takes the old one away, and the prepared replies answer again.
    w->handler = std::move(handler);
}

void TReferenceUI::SetMessageReply(HWND window, UINT message, LRESULT reply) {
    TWindow* w = LookUpWindow(window);
    if (!w) throw Exception("No window " + WindowName(window));
    w->replies[message] = reply;
}

// A message to an unknown window gets 0 but is still recorded and logged.
LRESULT TReferenceUI::Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT reply = 0;
    if (TWindow* w = LookUpWindow(window)) {
        if (w->handler) {
            // Copied: the handler may replace itself.
            TMessageHandler handler = w->handler;
            reply = handler(message, wParam, lParam);
        } else if (auto it = w->replies.find(message); it != w->replies.end()) {
            reply = it->second;
        }
    }
    // Recorded after the handler returns, so messages the handler itself sends come earlier in the
    // list. The window pointer is not used from here on, which lets a handler remove its own
    // window.
    sent_.push_back(TSentMessage{window, message, reply});
    if (log_)
        log_->Add(THostEventKind::MessageSent, WindowName(window),
                  {std::to_string(message), std::to_string(wParam), std::to_string(lParam),
                   std::to_string(reply)});
    return reply;
}

HWND TReferenceUI::WindowOfMenu(HMENU menu) const {
    // Zero marks a window whose menu has not been fetched; without this test, menu 0 would match
    // the first such window.
    if (menu == 0) return 0;
    for (const auto& [handle, w] : windows_)
        if (w.menuHandle == menu) return handle;
    return 0;
}

HMENU TReferenceUI::SystemMenu(HWND window, bool revert) {
    TWindow* w = LookUpWindow(window);
    if (!w) return 0;
    if (revert) {
        // Empty stands for the default menu, so clearing undoes the changes. The menu handle is
        // kept and an earlier one goes on working, while the call itself returns 0, as the Windows
        // function does on a revert.
        w->menu.clear();
        if (log_) log_->Add(THostEventKind::SystemMenuChanged, w->name, {"reverted"});
        return 0;
    }
    if (w->menu.empty()) w->menu = DefaultMenu();
    // Derived once per window: window 0x10020 gets menu 0x10021.
    if (w->menuHandle == 0) w->menuHandle = window + 1;
    return w->menuHandle;
}

int32_t TReferenceUI::EnableMenuItem(HMENU menu, UINT command, UINT flags) {
    TWindow* w = LookUpWindow(WindowOfMenu(menu));
    // Items are keyed by command and have no positions, so a request by position fails like an
    // unknown menu.
    if (!w || (flags & MF_BYPOSITION_)) return -1;
    // The menu can be empty here although its handle is known, namely after a revert.
    if (w->menu.empty()) w->menu = DefaultMenu();
    auto item = w->menu.find(command);
    if (item == w->menu.end()) return -1;
    const UINT previous = item->second;
    item->second = flags & kStateBits;
    if (log_)
        log_->Add(THostEventKind::SystemMenuChanged, w->name,
                  {CommandName(command), StateName(item->second)});
    // The state before the change, as in Windows: graying a fresh SC_CLOSE returns MF_ENABLED, and
    // doing it again returns MF_GRAYED.
    return static_cast<int32_t>(previous);
}

int32_t TReferenceUI::MenuItemState(HWND window, UINT command) const {
    const TWindow* w = LookUpWindow(window);
    if (!w) return -1;
    // Reads the defaults in place, so asking for a state does not give the window its own menu.
    const std::map<UINT, UINT>& menu = w->menu.empty() ? DefaultMenu() : w->menu;
    auto item = menu.find(command);
    return item == menu.end() ? -1 : static_cast<int32_t>(item->second);
}

void TReferenceUI::SetMainFormPresent(bool present, const std::string& caption) {
    if (!present) {
        // The window goes first, because its handle is read from the form that the next line
        // releases. A form added later gets a new handle.
        if (const auto& form = app_->ReferenceMainForm()) RemoveWindow(form->Handle());
        app_->SetMainForm(nullptr);
        return;
    }
    if (!app_->ReferenceMainForm())
        app_->SetMainForm(MakeObject<TReferenceForm>(AddWindow("MainForm"), true, log_));
    // An empty caption leaves the present one alone and logs nothing.
    if (!caption.empty()) app_->ReferenceMainForm()->SetCaption(caption);
}

void TReferenceUI::AnswerSaveDialog(std::string fileName, bool confirmOverwrite) {
    dialogAnswers_.push_back(TDialogAnswer{true, std::move(fileName), confirmOverwrite});
}

void TReferenceUI::CancelSaveDialog() { dialogAnswers_.push_back(TDialogAnswer{false, {}, true}); }

bool TReferenceUI::RunSaveDialog(TSaveDialogRecord record, std::string& chosenFile) {
    // Comes before everything else, so a planned failure leaves no event or record and does not
    // use up a prepared answer.
    dialogFaults_.Check("SaveDialog", "Execute");
    if (log_)
        log_->Add(THostEventKind::SaveDialogShown, {},
                  {record.initialDir, record.fileName, record.filter, record.defaultExt,
                   OptionsText(record.options)});
    TDialogAnswer answer{false, {}, true};
    if (!dialogAnswers_.empty()) {
        answer = std::move(dialogAnswers_.front());
        dialogAnswers_.pop_front();
    }
    std::string chosen;
    if (answer.confirm) {
        chosen = WithDefaultExt(answer.fileName, record.defaultExt);
        // The folder is put in front as it stands: "C:\out\" and "bid.dat" give "C:\out\bid.dat".
        // Extension and folder are settled before the existence check, so that it tests the final
        // path.
        if (!IsAbsolutePath(chosen)) chosen = record.initialDir + chosen;
        if ((record.options & Dialogs::ofOverwritePrompt) && files::FileExists(chosen)) {
            // The prompt is recorded whichever way it is answered; a refusal turns the whole
            // dialog into a cancel.
            ShowPrompt(chosen + " already exists. Do you want to replace it?");
            if (!answer.confirmOverwrite) answer.confirm = false;
        }
    }
    record.confirmed = answer.confirm;
    record.chosenFile = answer.confirm ? chosen : std::string();
    saveDialogs_.push_back(record);
    if (log_) log_->Add(THostEventKind::SaveDialogClosed, record.chosenFile);
    if (!answer.confirm) return false;
    // Written only on confirmation, so the caller's string is untouched after a cancel.
    chosenFile = chosen;
    return true;
}

void TReferenceUI::ShowPrompt(const std::string& message) {
    prompts_.push_back(message);
    if (log_) log_->Add(THostEventKind::PromptShown, message);
}

void TReferenceUI::DoneAppInstance() {
    // The file name stays, so AppInstanceFile still returns the last one after the instance is
    // done.
    appInstanceActive_ = false;
    if (log_) log_->Add(THostEventKind::ServiceCalled, "RQP4.AppInstance.DoneAppInstance");
}

void TReferenceUI::InitAppInstance(const std::string& fileName) {
    appInstanceActive_ = true;
    appInstanceFile_ = fileName;
    if (log_)
        log_->Add(THostEventKind::ServiceCalled, "RQP4.AppInstance.InitAppInstance",
                  {text::Quoted(fileName)});
}

}  // namespace vorn::platform

// ---------------------------------------------------------------------------
// The host's free functions, served by the current UI.

namespace vorn::Forms {
IPtr<IVCLApplication> Application() { return platform::TReferenceUI::RequireCurrent().App(); }
}  // namespace vorn::Forms

namespace vorn::Dialogs {
IPtr<IVCLSaveDialog> CreateSaveDialog() {
    // Called only for its exception, so that creating a dialog without a host fails here and not
    // later in Execute.
    platform::TReferenceUI::RequireCurrent();
    return MakeObject<platform::TReferenceSaveDialog>();
}
}  // namespace vorn::Dialogs

namespace vorn::Windows {

HMENU GetSystemMenu(HWND window, bool revert) {
    platform::TReferenceUI* ui = platform::TReferenceUI::Current();
    return ui ? ui->SystemMenu(window, revert) : 0;
}

int32_t EnableMenuItem(HMENU menu, UINT command, UINT flags) {
    platform::TReferenceUI* ui = platform::TReferenceUI::Current();
    return ui ? ui->EnableMenuItem(menu, command, flags) : -1;
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    platform::TReferenceUI* ui = platform::TReferenceUI::Current();
    return ui ? ui->Dispatch(window, message, wParam, lParam) : 0;
}

}  // namespace vorn::Windows

namespace vorn::MakerUtils {
void ShowPrompt(const std::string& message) { platform::TReferenceUI::RequireCurrent().ShowPrompt(message); }
std::string GetExePath() {
    return text::IncludeTrailingPathDelimiter(platform::TReferenceUI::RequireCurrent().ExePath());
}
}  // namespace vorn::MakerUtils

namespace vorn::rqp4 {
void DoneAppInstance() { platform::TReferenceUI::RequireCurrent().DoneAppInstance(); }
void InitAppInstance(const std::string& fileName) {
    platform::TReferenceUI::RequireCurrent().InitAppInstance(fileName);
}
}  // namespace vorn::rqp4

namespace vorn::System {

int32_t ParamCount() {
    platform::TReferenceUI* ui = platform::TReferenceUI::Current();
    return ui ? static_cast<int32_t>(ui->Params().size()) : 0;
}

std::string ParamStr(int32_t index) {
    platform::TReferenceUI* ui = platform::TReferenceUI::Current();
    if (!ui) return {};
    if (index == 0) return ui->ExePath() + "VORN.exe";
    // Parameters count from 1: with two of them, 1 and 2 return text and 3 returns an empty
    // string, as does a negative index.
    if (index < 0 || index > static_cast<int32_t>(ui->Params().size())) return {};
    return ui->Params()[static_cast<size_t>(index - 1)];
}

}  // namespace vorn::System
