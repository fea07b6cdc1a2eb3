/*
 * Keeps host events in the order they were added and turns them into readable text. Add is the way
 * in: it stores an event and then passes it to the listener, if one is set. Text picks the wording
 * by the event's kind, and Lines and Dump build on it, so a change of wording there shows in both.
 * Nothing is formatted until text is asked for, and the only shared state is the event list and
 * the listener.
 */
#include "platform/hostbase/EventLog.h"

#include <utility>

#include "host/core/GBKText.h"

namespace vorn::platform {

using text::Quoted;

namespace {

// Gives an empty string for an index past the end, so an event logged with fewer arguments than
// its kind expects still yields a line, with gaps, instead of reading out of range.
std::string Arg(const THostEvent& e, std::size_t i) {
    return i < e.args.size() ? e.args[i] : std::string();
}

std::string Join(const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ", ";
        out += args[i];
    }
    return out;
}

}  // namespace

const char* EventKindName(THostEventKind kind) {
    switch (kind) {
        case THostEventKind::TitleSet: return "TitleSet";
        case THostEventKind::MainFormCaptionSet: return "MainFormCaptionSet";
        case THostEventKind::ConfigValueSet: return "ConfigValueSet";
        case THostEventKind::TagSet: return "TagSet";
        case THostEventKind::SystemMenuChanged: return "SystemMenuChanged";
        case THostEventKind::UpdateBegun: return "UpdateBegun";
        case THostEventKind::UpdateEnded: return "UpdateEnded";
        case THostEventKind::PromptShown: return "PromptShown";
        case THostEventKind::ErrorShown: return "ErrorShown";
        case THostEventKind::SaveDialogShown: return "SaveDialogShown";
        case THostEventKind::SaveDialogClosed: return "SaveDialogClosed";
        case THostEventKind::MessageSent: return "MessageSent";
        case THostEventKind::ServiceCalled: return "ServiceCalled";
        case THostEventKind::InstanceCreated: return "InstanceCreated";
        case THostEventKind::RegistryLookup: return "RegistryLookup";
        case THostEventKind::FileLoaded: return "FileLoaded";
        case THostEventKind::FileSaved: return "FileSaved";
        case THostEventKind::FileDeleted: return "FileDeleted";
        case THostEventKind::Note: return "Note";
    }
    // The switch has no default, so a value outside the listed kinds ends here; a new kind needs a
    // case here and in Text().
    return "?";
}

std::string THostEvent::Text() const {
    switch (kind) {
        case THostEventKind::TitleSet: return "title := " + Quoted(subject);
        case THostEventKind::MainFormCaptionSet: return "main form caption := " + Quoted(subject);
        case THostEventKind::ConfigValueSet:
            // The scope is bracketed only when there is one: subject "A.B" with name "BidType"
            // starts "config [A.B] BidType := ", an empty subject "config BidType := ".
            return "config " + (subject.empty() ? std::string() : "[" + subject + "] ") + Arg(*this, 0) +
                   " := " + Quoted(Arg(*this, 1));
        case THostEventKind::TagSet: return "tag := " + subject;
        case THostEventKind::SystemMenuChanged:
            // With fewer than two arguments only the first is shown, which avoids a trailing
            // space: "reverted" alone gives "system menu of Main: reverted", while a command and a
            // state are joined by a space.
            return "system menu of " + subject + ": " +
                   (args.size() < 2 ? Arg(*this, 0) : Arg(*this, 0) + " " + Arg(*this, 1));
        case THostEventKind::UpdateBegun: return "instance manager BeginUpdate (depth " + subject + ")";
        case THostEventKind::UpdateEnded: return "instance manager EndUpdate (depth " + subject + ")";
        case THostEventKind::PromptShown: return "prompt: " + Quoted(subject);
        case THostEventKind::ErrorShown: return "error shown: " + Quoted(subject);
        case THostEventKind::SaveDialogShown:
            return "save dialog: folder=" + Quoted(Arg(*this, 0)) + " name=" + Quoted(Arg(*this, 1)) +
                   " filter=" + Quoted(Arg(*this, 2)) + " ext=" + Quoted(Arg(*this, 3)) +
                   " options=" + Arg(*this, 4);
        case THostEventKind::SaveDialogClosed:
            // An empty file name is what marks a cancelled dialog.
            return subject.empty() ? std::string("save dialog cancelled")
                                   : "save dialog confirmed: " + Quoted(subject);
        case THostEventKind::MessageSent:
            return "message " + Arg(*this, 0) + " (" + Arg(*this, 1) + ", " + Arg(*this, 2) + ") to " +
                   subject + " -> " + Arg(*this, 3);
        case THostEventKind::ServiceCalled: return "call " + subject + "(" + Join(args) + ")";
        case THostEventKind::InstanceCreated: return "instance created: " + subject;
        case THostEventKind::RegistryLookup: return "registry " + subject + "(" + Arg(*this, 0) + ")";
        case THostEventKind::FileLoaded: return "file loaded: " + subject;
        case THostEventKind::FileSaved: return "file saved: " + subject;
        case THostEventKind::FileDeleted: return "file deleted: " + subject;
        case THostEventKind::Note: return subject;
    }
    return subject;
}

void TEventLog::Add(THostEventKind kind, std::string subject, std::vector<std::string> args) {
    // Stored before the listener runs, so a listener that reads the log finds this event in it,
    // and the event stays logged even if the listener throws.
    events_.push_back(THostEvent{kind, std::move(subject), std::move(args)});
    // Calling an empty std::function would throw, hence the test. The listener receives a
    // reference into the list, so it must copy whatever it wants to keep.
    if (listener_) listener_(events_.back());
}

std::vector<THostEvent> TEventLog::OfKind(THostEventKind kind) const {
    std::vector<THostEvent> out;
    for (const THostEvent& e : events_)
        if (e.kind == kind) out.push_back(e);
    return out;
}

std::vector<std::string> TEventLog::Lines(std::size_t from) const {
    std::vector<std::string> out;
    // A start at or past the end gives no lines, so passing an earlier Size() yields just the
    // events added since, provided the log was not cleared in between.
    for (std::size_t i = from; i < events_.size(); ++i) out.push_back(events_[i].Text());
    return out;
}

std::string TEventLog::Dump() const {
    std::string out;
    for (const THostEvent& e : events_) {
        if (!out.empty()) out += "\n";
        out += e.Text();
    }
    return out;
}

}  // namespace vorn::platform
