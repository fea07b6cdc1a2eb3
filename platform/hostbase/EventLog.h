// The record of every effect the reference host shows to the outside, in the
// order they happened, so a test can assert on the order and a demo host can
// print it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/core/RuntimeApi.h"

namespace vorn::platform {

enum class THostEventKind : uint8_t {
    TitleSet,            // subject: the new application title
    MainFormCaptionSet,  // subject: the new caption
    ConfigValueSet,      // subject: scope ("" application-wide, else extension ID); args: name, value
    TagSet,              // subject: the new tag
    SystemMenuChanged,   // subject: window name; args: command name, state ("enabled", "grayed+disabled", ...) or "reverted"
    UpdateBegun,         // subject: depth after the call
    UpdateEnded,         // subject: depth after the call
    PromptShown,         // subject: the text
    ErrorShown,          // subject: the message of an error a host window showed
    SaveDialogShown,     // args: folder, name, filter, default extension, options
    SaveDialogClosed,    // subject: chosen file, or empty when cancelled
    MessageSent,         // subject: window name; args: message, wParam, lParam, reply
    ServiceCalled,       // subject: "<ID>.<operation>"; args: the arguments as text
    InstanceCreated,     // subject: the ID
    RegistryLookup,      // subject: the instance manager's operation; args: the ID looked up
    FileLoaded,          // subject: the file
    FileSaved,           // subject: the file
    FileDeleted,         // subject: the file
    Note,                // subject: free text of a host part (windows opened or closed, ...)
};

VORN_API const char* EventKindName(THostEventKind kind);

struct VORN_API THostEvent {
    THostEventKind kind;
    std::string subject;
    std::vector<std::string> args;

    // One readable line, GBK like the texts it quotes.
    std::string Text() const;
};

class VORN_API TEventLog {
public:
    using TListener = std::function<void(const THostEvent&)>;

    // Logs the event, then tells the listener.
    void Add(THostEventKind kind, std::string subject, std::vector<std::string> args = {});
    // A watcher told of every event as it is added (an empty one removes it),
    // so a host can pass the log on while it grows.
    void SetListener(TListener listener) { listener_ = std::move(listener); }
    const std::vector<THostEvent>& Events() const { return events_; }
    std::size_t Size() const { return events_.size(); }
    void Clear() { events_.clear(); }

    // The events of one kind, in order.
    std::vector<THostEvent> OfKind(THostEventKind kind) const;
    // Text() of every event (optionally from position `from`), one per entry.
    std::vector<std::string> Lines(std::size_t from = 0) const;
    // All lines joined with "\n".
    std::string Dump() const;

private:
    std::vector<THostEvent> events_;
    TListener listener_;
};

}  // namespace vorn::platform
