/*
 * Turns the JSON text of a scenario into a TScenario, or throws EScenarioError with the file name
 * and the place of the problem. ReadWorkspace finds and reads the file, hands its text to
 * ParseScenario, then checks that some of the paths it names are on disk. ParseScenario works in
 * passes: UTF-8 check, JSON parse, a second parse for repeated keys, then TReader. TReader walks
 * the document from Scenario down, passing the JSON pointer along as a string, and stops at the
 * first refusal. Edits are read before expectations, because an expectation's edit number is
 * checked against their count.
 */
#include "Scenario.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>

namespace vorn::vornhost {

namespace {

using nlohmann::json;

// Names a found value for the "found ..." half of a refusal. Text is cut after 40 bytes so that a
// long value cannot swamp the message: 45 bytes show as the first 40 and "...". Arrays and objects
// are named by type only, and signed and unsigned integers fall to the default case.
std::string Describe(const json& j) {
    switch (j.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return j.get<bool>() ? "true" : "false";
        case json::value_t::string: {
            std::string s = j.get<std::string>();
            if (s.size() > 40) s = s.substr(0, 40) + "...";
            return "\"" + s + "\"";
        }
        case json::value_t::array: return "an array";
        case json::value_t::object: return "an object";
        case json::value_t::number_float: return "the number " + j.dump();
        default: return "the number " + j.dump();
    }
}

// Escapes a key for use as one part of a JSON pointer, so that a '/' inside the key is not read as
// a separator: "a/b~c" becomes "a~1b~0c". Going character by character keeps the '~' written for a
// '/' from being escaped again.
std::string Escape(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

// Reads one scenario document, knowing the JSON pointer of every value it
// looks at, so each refusal names its place.
class TReader {
public:
    explicit TReader(std::string file) : file_(std::move(file)) {}

    // The checks below rely on this not returning: after a failed test they go straight on to read
    // the value as the type they wanted. An empty pointer means the document itself and is shown
    // as "/".
    [[noreturn]] void Fail(const std::string& pointer, const std::string& problem) const {
        throw EScenarioError(file_ + ": " + (pointer.empty() ? std::string("/") : pointer) + ": " +
                             problem);
    }
    [[noreturn]] void Expected(const std::string& pointer, const std::string& what, const json& found) const {
        Fail(pointer, "expected " + what + ", found " + Describe(found));
    }

    // An object whose keys are all among `known`.
    const json& Object(const json& j, const std::string& pointer,
                       std::initializer_list<const char*> known) const {
        // The type is tested before the keys are walked. The result is the same object by
        // reference, so a caller can check and bind it in one expression, and it lives only as
        // long as the document does.
        if (!j.is_object()) Expected(pointer, "an object", j);
        for (auto it = j.begin(); it != j.end(); ++it) {
            const bool ok = std::any_of(known.begin(), known.end(),
                                        [&](const char* k) { return it.key() == k; });
            if (!ok) {
                std::string list;
                for (const char* k : known) list += std::string(list.empty() ? "" : ", ") + "\"" + k + "\"";
                // The pointer names the unknown key itself, not the object around it, so a
                // misspelt key can be found directly.
                Fail(pointer + "/" + Escape(it.key()), "unknown key (expected one of " + list + ")");
            }
        }
        return j;
    }

    std::string Text(const json& parent, const char* key, const std::string& pointer, bool required,
                     bool nonEmpty = false) const {
        // The presence test must come before parent[key]: on a const json that operator requires
        // the key to exist. A missing required key is reported at the parent, since it has no
        // place of its own. A missing optional one gives empty text, which a caller cannot tell
        // from "" unless it asked for nonEmpty.
        if (!parent.contains(key)) {
            if (required) Fail(pointer, std::string("missing key \"") + key + "\"");
            return {};
        }
        const json& j = parent[key];
        const std::string at = pointer + "/" + key;
        if (!j.is_string()) Expected(at, "text", j);
        if (nonEmpty && j.get<std::string>().empty()) Expected(at, "text that is not empty", j);
        return j.get<std::string>();
    }

    // A workspace-relative path: '/' separated, inside the workspace.
    std::string RelativePath(const json& parent, const char* key, const std::string& pointer,
                             bool required) const {
        // Passing contains(key) as nonEmpty refuses a path that is given but empty. An empty
        // result therefore means one thing only, that an optional key is absent, and
        // RequireInWorkspace counts on that when it skips empty paths.
        const std::string path = Text(parent, key, pointer, required, parent.contains(key));
        if (path.empty()) return path;
        const std::string at = pointer + "/" + key;
        // Refuses a leading '/', a backslash anywhere, and a colon as second character, which is
        // how a drive such as "C:" looks.
        if (path.front() == '/' || path.find('\\') != std::string::npos ||
            (path.size() > 1 && path[1] == ':'))
            Expected(at, "a path relative to the workspace, '/' separated", parent[key]);
        std::stringstream parts(path);
        // Compares whole parts, so "a..b/c" passes while "a/../b" is refused, even though that one
        // would end up inside the workspace again.
        for (std::string part; std::getline(parts, part, '/');)
            if (part == "..") Expected(at, "a path that stays inside the workspace", parent[key]);
        return path;
    }

    // A save dialog's answer: a name in the folder the dialog shows, maybe
    // with folders below it ('/' or '\\' between them, as a user types it),
    // never leaving it, so nothing is written outside the run folder.
    std::string DialogFile(const json& parent, const std::string& pointer) const {
        // Missing and empty text are treated alike here; Edit then demands "cancel": true in their
        // place.
        const std::string file = Text(parent, "file", pointer, false);
        if (file.empty()) return file;
        const bool absolute = file.front() == '/' || file.front() == '\\' || (file.size() > 1 && file[1] == ':');
        bool up = false;
        std::size_t from = 0;
        // Runs one step past the last character so that the final part is tested as well. With
        // "sub\.." the backslash at 3 ends "sub" and sets from to 4; at i = 6, the size, the part
        // from 4 is "..", and up becomes true.
        for (std::size_t i = 0; i <= file.size(); ++i) {
            // The bound is tested first, so file[i] is not examined at i == size and the end of
            // the text acts as a separator.
            if (i < file.size() && file[i] != '/' && file[i] != '\\') continue;
            up = up || file.substr(from, i - from) == "..";
            from = i + 1;
        }
        if (absolute || up)
            Expected(pointer + "/file", "a file name in the dialog's folder that stays inside it", parent["file"]);
        return file;
    }

    bool Bool(const json& parent, const char* key, const std::string& pointer, bool fallback) const {
        // Only an absent key takes the fallback; a null or a 0 is refused as not being a boolean.
        if (!parent.contains(key)) return fallback;
        const json& j = parent[key];
        if (!j.is_boolean()) Expected(pointer + "/" + key, "true or false", j);
        return j.get<bool>();
    }

    std::optional<int32_t> Integer(const json& parent, const char* key, const std::string& pointer,
                                   int64_t min) const {
        if (!parent.contains(key)) return std::nullopt;
        const json& j = parent[key];
        // The type test comes first because get<int64_t> throws a json exception on text, which
        // would lose the pointer. A number written with a fraction counts as a float, so 3.0 is
        // refused where 3 is accepted.
        if (!j.is_number_integer() || j.get<int64_t>() < min || j.get<int64_t>() > INT32_MAX)
            Expected(pointer + "/" + key, "an integer of at least " + std::to_string(min), j);
        return static_cast<int32_t>(j.get<int64_t>());
    }

    const json& Array(const json& parent, const char* key, const std::string& pointer) const {
        // Static because the function returns a reference, which would dangle if it named a local.
        // Callers can loop over the result without asking whether the key was there.
        static const json empty = json::array();
        if (!parent.contains(key)) return empty;
        const json& j = parent[key];
        if (!j.is_array()) Expected(pointer + "/" + key, "an array", j);
        return j;
    }

    std::vector<std::string> TextList(const json& parent, const char* key, const std::string& pointer,
                                      bool paths) const {
        std::vector<std::string> out;
        const json& list = Array(parent, key, pointer);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string at = pointer + "/" + key + "/" + std::to_string(i);
            if (!list[i].is_string()) Expected(at, "text", list[i]);
            if (paths) {
                // RelativePath reads a key of an object, so the item is wrapped in a one-key
                // object to go through the same checks. The result is dropped: the item is stored
                // below as written.
                json holder = {{"p", list[i]}};
                RelativePath(holder, "p", at.substr(0, at.rfind('/')), true);
            }
            out.push_back(list[i].get<std::string>());
        }
        return out;
    }

    TRecordRef Record(const json& parent, const std::string& pointer) const {
        if (!parent.contains("record")) Fail(pointer, "missing key \"record\"");
        const std::string at = pointer + "/record";
        const json& r = Object(parent["record"], at, {"id", "position"});
        // An id may be negative, while a position starts at 0.
        TRecordRef ref{Integer(r, "id", at, INT32_MIN), Integer(r, "position", at, 0)};
        // Equal means both or neither were given, so exactly one of the two gets past this line.
        if (ref.id.has_value() == ref.position.has_value())
            Fail(at, "expected either \"id\" or \"position\"");
        return ref;
    }

    json Value(const json& parent, const std::string& pointer) const {
        // Tests for the key and not for null, because null is itself a permitted value.
        if (!parent.contains("value")) Fail(pointer, "missing key \"value\"");
        const json& v = parent["value"];
        if (v.is_object() || v.is_array()) Expected(pointer + "/value", "text, a number, true, false or null", v);
        // Kept as json and not turned into text, so the number 1 and the text "1" stay different.
        return v;
    }

    THostSetup Host(const json& j, const std::string& p) const {
        // The keys are checked before a value is read, so a misspelt optional key is refused and
        // does not quietly fall back to its default. "comment" is accepted here, as in many of the
        // other objects, and nothing reads it.
        Object(j, p, {"bidType", "systemName", "systemTitle", "exePath", "commandLine", "mainForm",
                      "bidProject", "projectFile", "projectPricingFile", "projectName", "unitProjects",
                      "templates", "normDBs", "bqDBs", "action", "comment"});
        THostSetup h;
        h.bidType = Text(j, "bidType", p, true);
        // The names must match exactly, case included. The list is repeated in the message below,
        // so a new type has to be added in both places.
        static const char* const kBidTypes[] = {"Owner", "Bidder", "OwnerEstimate", "VTS", "WKR"};
        if (std::none_of(std::begin(kBidTypes), std::end(kBidTypes),
                         [&](const char* t) { return h.bidType == t; }))
            Expected(p + "/bidType", "one of \"Owner\", \"Bidder\", \"OwnerEstimate\", \"VTS\", \"WKR\"",
                     j["bidType"]);
        h.systemName = Text(j, "systemName", p, false);
        h.systemTitle = Text(j, "systemTitle", p, false);
        h.exePath = RelativePath(j, "exePath", p, false);
        // The last argument tells paths from plain text: command line items are taken as they are,
        // while the entries of normDBs and bqDBs must be relative paths.
        h.commandLine = TextList(j, "commandLine", p, false);
        h.mainForm = Bool(j, "mainForm", p, true);
        h.bidProject = RelativePath(j, "bidProject", p, true);
        h.projectFile = RelativePath(j, "projectFile", p, false);
        h.projectPricingFile = RelativePath(j, "projectPricingFile", p, true);
        h.projectName = Text(j, "projectName", p, false);
        if (j.contains("unitProjects")) UnitProjects(j["unitProjects"], p + "/unitProjects", h);
        h.templates = RelativePath(j, "templates", p, false);
        h.normDBs = TextList(j, "normDBs", p, true);
        h.bqDBs = TextList(j, "bqDBs", p, true);
        h.action = Text(j, "action", p, false);
        return h;
    }

    // Fills the setup it is given and returns nothing. Both keys are optional; an absent one
    // leaves its part of the setup as it was, or empty in the case of the folder.
    void UnitProjects(const json& j, const std::string& p, THostSetup& h) const {
        Object(j, p, {"folder", "files"});
        h.unitFolder = RelativePath(j, "folder", p, false);
        if (j.contains("files")) UnitFiles(j["files"], p + "/files", h);
    }

    // Takes the array itself and not a parent with a key, because a window is an element of
    // "pricingWindows" and has only an index. An empty array is accepted and gives a window
    // without steps.
    std::vector<TStep> Window(const json& j, const std::string& p) const {
        std::vector<TStep> steps;
        if (!j.is_array()) Expected(p, "an array of steps", j);
        for (std::size_t i = 0; i < j.size(); ++i) steps.push_back(Step(j[i], p + "/" + std::to_string(i)));
        return steps;
    }

    TStep Step(const json& j, const std::string& p) const {
        if (!j.is_object()) Expected(p, "a step (an object with \"do\")", j);
        TStep s;
        s.pointer = p;
        // "do" is read before the keys are checked, because the permitted keys depend on it: a
        // "value" is right for a change or a reply and is refused as unknown for a save.
        const std::string what = Text(j, "do", p, true);
        if (what == "change") {
            Object(j, p, {"do", "table", "record", "field", "value", "comment"});
            s.kind = TStep::TKind::Change;
            s.table = Text(j, "table", p, true, true);
            s.record = Record(j, p);
            s.field = Text(j, "field", p, true, true);
            s.value = Value(j, p);
        } else if (what == "save" || what == "query" || what == "close") {
            Object(j, p, {"do", "comment"});
            s.kind = what == "save" ? TStep::TKind::Save : what == "query" ? TStep::TKind::Query : TStep::TKind::Close;
        } else if (what == "reply") {
            Object(j, p, {"do", "value", "comment"});
            s.kind = TStep::TKind::Reply;
            // Integer gives nullopt only for a missing key, and this line rules that out, so the
            // dereference on the next line but one has a value.
            if (!j.contains("value")) Fail(p, "missing key \"value\"");
            s.reply = *Integer(j, "value", p, INT32_MIN);
        } else {
            Expected(p + "/do", "one of \"change\", \"save\", \"reply\", \"query\", \"close\"", j["do"]);
        }
        return s;
    }

    TEdit Edit(const json& j, const std::string& p) const {
        Object(j, p, {"name", "node", "canEdit", "syncSubProject", "saveDialogs", "pricingWindows", "comment"});
        TEdit e;
        e.pointer = p;
        e.name = Text(j, "name", p, false);
        if (!j.contains("node")) Fail(p, "missing key \"node\"");
        e.node = Node(j["node"], p + "/node");
        e.canEdit = Bool(j, "canEdit", p, true);
        // Assigned only when the key is present; otherwise the member keeps the default that TEdit
        // gives it, which "absent" must not overwrite with true.
        if (j.contains("syncSubProject")) e.syncSubProject = Bool(j, "syncSubProject", p, true);
        const json& dialogs = Array(j, "saveDialogs", p);
        for (std::size_t i = 0; i < dialogs.size(); ++i) {
            const std::string at = p + "/saveDialogs/" + std::to_string(i);
            const json& d = Object(dialogs[i], at, {"file", "cancel"});
            TSaveAnswer a{Bool(d, "cancel", at, false), DialogFile(d, at)};
            // Exactly one of the two must hold. A file without cancel compares false with true and
            // passes; both together compare true with true, and neither compares false with false,
            // so both of those are refused.
            if (a.cancel == !a.file.empty()) Fail(at, "expected either \"file\" or \"cancel\": true");
            e.saveDialogs.push_back(a);
        }
        const json& windows = Array(j, "pricingWindows", p);
        for (std::size_t i = 0; i < windows.size(); ++i)
            e.pricingWindows.push_back(Window(windows[i], p + "/pricingWindows/" + std::to_string(i)));
        return e;
    }

    TNodeRef Node(const json& j, const std::string& p) const {
        Object(j, p, {"id", "path"});
        TNodeRef n;
        n.id = Integer(j, "id", p, INT32_MIN);
        n.path = TextList(j, "path", p, false);
        // Tests the presence of "path" and not its length, so that an empty array without an id
        // reaches the next line and gets the more exact message.
        if (n.id.has_value() == j.contains("path")) Fail(p, "expected either \"id\" or \"path\"");
        if (j.contains("path") && n.path.empty()) Expected(p + "/path", "at least one name", j["path"]);
        return n;
    }

    TFault Fault(const json& j, const std::string& p) const {
        Object(j, p, {"service", "absent", "operation", "call", "message", "comment"});
        TFault f;
        f.service = Text(j, "service", p, true, true);
        f.absent = Bool(j, "absent", p, false);
        f.operation = Text(j, "operation", p, false);
        // A missing "call" and a given 0 both end up as 0, so later code cannot tell them apart.
        f.call = Integer(j, "call", p, 0).value_or(0);
        f.message = Text(j, "message", p, false);
        // The same either-or test as for save dialogs: "absent" together with an operation is
        // refused, and so is a fault with neither.
        if (f.absent == !f.operation.empty())
            Fail(p, "expected either \"absent\": true or an \"operation\" that fails");
        return f;
    }

    TExpectation Expect(const json& j, const std::string& p, std::size_t editCount) const {
        if (!j.is_object()) Expected(p, "an expectation (an object)", j);
        TExpectation x;
        x.pointer = p;
        // The kind of expectation follows from which key is present, tried in this order: outcome,
        // after or during, event, then file. Each branch then runs Object with its own keys, so a
        // mixture such as "outcome" with "file" is refused and not read as one of the two.
        if (j.contains("outcome")) return ExpectOutcome(j, p, editCount, x);
        if (j.contains("after") || j.contains("during")) return ExpectState(j, p, editCount, x);
        if (j.contains("event")) {
            Object(j, p, {"event", "seen", "edit", "comment"});
            x.kind = TExpectation::TKind::Event;
            x.event = Text(j, "event", p, true, true);
            x.want = Bool(j, "seen", p, true);
            // Optional for an event, unlike in ExpectOutcome and ExpectState, where EditNumber
            // refuses a missing number.
            if (j.contains("edit")) x.edit = EditNumber(j, p, editCount);
            return x;
        }
        if (!j.contains("file")) Fail(p, "expected \"file\", \"event\", \"outcome\", \"after\" or \"during\"");
        x.file = RelativePath(j, "file", p, true);
        if (j.contains("written") || j.contains("deleted")) {
            const char* key = j.contains("written") ? "written" : "deleted";
            // The list holds only the chosen key. When both are given, "written" wins above and
            // "deleted" is refused here as unknown.
            Object(j, p, {"file", key, "comment"});
            x.kind = j.contains("written") ? TExpectation::TKind::Written : TExpectation::TKind::Deleted;
            x.want = Bool(j, key, p, true);
            return x;
        }
        // "exists" serves two kinds: without "table" it asks about the file, with "table" about
        // one record in it. This test has to come before "table" is read as required.
        if (j.contains("exists") && !j.contains("table")) {
            Object(j, p, {"file", "exists", "comment"});
            x.kind = TExpectation::TKind::File;
            x.want = Bool(j, "exists", p, true);
            return x;
        }
        x.table = Text(j, "table", p, true, true);
        x.record = Record(j, p);
        if (j.contains("exists")) {
            Object(j, p, {"file", "table", "record", "exists", "comment"});
            x.kind = TExpectation::TKind::Record;
            x.want = Bool(j, "exists", p, true);
            return x;
        }
        // What is left must be a field's value. "table" and "record" have been read by now, so a
        // missing one is reported before an unknown key.
        Object(j, p, {"file", "table", "record", "field", "value", "comment"});
        x.kind = TExpectation::TKind::FieldValue;
        x.field = Text(j, "field", p, true, true);
        x.value = Value(j, p);
        return x;
    }

    // "edit": the edit's number as the log shows it, from 1.
    std::size_t EditNumber(const json& j, const std::string& p, std::size_t editCount) const {
        // The minimum of 1 keeps the subtraction below from wrapping round. The result counts from
        // 0: with three edits, "edit": 3 gives 2, while 0 and 4 are refused.
        const std::optional<int32_t> n = Integer(j, "edit", p, 1);
        if (!n) Fail(p, "missing key \"edit\" (the edit's number, from 1)");
        if (std::size_t(*n) > editCount)
            Expected(p + "/edit", "the number of an edit, 1 to " + std::to_string(editCount), j["edit"]);
        return std::size_t(*n) - 1;
    }

    TExpectation& ExpectOutcome(const json& j, const std::string& p, std::size_t editCount, TExpectation& x) const {
        x.kind = TExpectation::TKind::Outcome;
        x.outcome = Text(j, "outcome", p, true);
        static const char* const kOutcomes[] = {"ok", "error", "assertion", "abort", "crash"};
        if (std::none_of(std::begin(kOutcomes), std::end(kOutcomes), [&](const char* o) { return x.outcome == o; }))
            Expected(p + "/outcome", "one of \"ok\", \"error\", \"assertion\", \"abort\", \"crash\"", j["outcome"]);
        // "message" belongs to errors and assertions, "unit" and "line" to assertions alone.
        // Because the wrong ones are refused here, the reads below can be the same for all
        // outcomes and simply find nothing.
        if (x.outcome == "assertion") Object(j, p, {"edit", "outcome", "message", "unit", "line", "comment"});
        else if (x.outcome == "error") Object(j, p, {"edit", "outcome", "message", "comment"});
        else Object(j, p, {"edit", "outcome", "comment"});
        x.edit = EditNumber(j, p, editCount);
        x.message = Text(j, "message", p, false);
        x.unit = Text(j, "unit", p, false);
        x.line = Integer(j, "line", p, 1);
        return x;
    }

    TExpectation& ExpectState(const json& j, const std::string& p, std::size_t editCount, TExpectation& x) const {
        x.kind = TExpectation::TKind::State;
        // With both keys present "during" is chosen, and Object then refuses "after" as unknown.
        x.during = j.contains("during");
        const char* key = x.during ? "during" : "after";
        Object(j, p, {"edit", key, "comment"});
        x.edit = EditNumber(j, p, editCount);
        const std::string at = p + "/" + key;
        const std::vector<std::string> known = x.during ? StateKeysDuring() : StateKeysAfter();
        const json& state = j[key];
        // An empty object is refused because it would expect nothing and so could not fail.
        if (!state.is_object() || state.empty()) Expected(at, "an object of state values", state);
        for (auto it = state.begin(); it != state.end(); ++it) {
            if (std::find(known.begin(), known.end(), it.key()) == known.end()) {
                std::string list;
                for (const std::string& k : known) list += (list.empty() ? "\"" : ", \"") + k + "\"";
                Fail(at + "/" + Escape(it.key()), "unknown state key (expected one of " + list + ")");
            }
            // State values are compared as single values, so nested ones are refused. The whole
            // object is copied into the expectation only after each entry has passed.
            if (it.value().is_object() || it.value().is_array())
                Expected(at + "/" + Escape(it.key()), "text, a number, true, false or null", it.value());
        }
        x.state = state;
        return x;
    }

    TScenario Scenario(const json& j) const {
        // The document's own pointer is empty, so that the parts added below give "/host" and
        // "/edits/0" without a doubled slash.
        Object(j, "", {"version", "description", "host", "edits", "faults", "expect", "comment"});
        if (!j.contains("version")) Fail("", "missing key \"version\"");
        if (j["version"] != kScenarioVersion) Expected("/version", std::to_string(kScenarioVersion), j["version"]);
        TScenario s;
        s.file = file_;
        s.description = Text(j, "description", "", false);
        if (!j.contains("host")) Fail("", "missing key \"host\"");
        s.host = Host(j["host"], "/host");
        const json& edits = Array(j, "edits", "");
        // Array gives an empty list for a missing key, so a missing and an empty "edits" get this
        // same message.
        if (edits.empty()) Fail("/edits", "expected at least one edit");
        for (std::size_t i = 0; i < edits.size(); ++i) s.edits.push_back(Edit(edits[i], "/edits/" + std::to_string(i)));
        const json& faults = Array(j, "faults", "");
        for (std::size_t i = 0; i < faults.size(); ++i) s.faults.push_back(Fault(faults[i], "/faults/" + std::to_string(i)));
        const json& expect = Array(j, "expect", "");
        // Needs the finished list of edits: its size is the upper limit for an expectation's
        // "edit".
        for (std::size_t i = 0; i < expect.size(); ++i) s.expect.push_back(Expect(expect[i], "/expect/" + std::to_string(i), s.edits.size()));
        return s;
    }

    void UnitFiles(const json& files, const std::string& p, THostSetup& h) const {
        if (!files.is_object()) Expected(p, "an object of node IDs", files);
        for (auto it = files.begin(); it != files.end(); ++it) {
            const std::string at = p + "/" + Escape(it.key());
            int32_t id = 0;
            try {
                std::size_t used = 0;
                id = std::stoi(it.key(), &used);
                // stoi stops at the first character that is not a digit, so "12a" gives 12 with
                // used at 2. Comparing used with the key's length of 3 turns that into an error,
                // and the catch below treats it like a key with no number or one out of int range.
                if (used != it.key().size()) throw std::invalid_argument(it.key());
            } catch (const std::exception&) {
                Fail(at, "expected a node ID as the key");
            }
            const json& entry = Object(it.value(), at, {"file", "cache"});
            h.unitFiles[id] = {RelativePath(entry, "file", at, true), RelativePath(entry, "cache", at, true)};
        }
    }

private:
    std::string file_;
};

// Line and column (in characters) of a byte of UTF-8 text, counted from 1.
std::string LineAndColumn(const std::string& text, std::size_t byte) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {  // not a continuation byte
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The offset of the first byte that is not well-formed UTF-8 (an overlong
// form, a surrogate or a code point past U+10FFFF included); npos when the
// whole text is.
std::size_t FirstBadUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        uint32_t min = 0, code = 0;
        // The lead byte gives the length of the sequence, its first payload bits and min, the
        // smallest code point that needs this length. A continuation byte in this place fits no
        // pattern and is refused.
        if (c < 0x80) length = 1, code = c;
        else if ((c & 0xE0) == 0xC0) length = 2, min = 0x80, code = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) length = 3, min = 0x800, code = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) length = 4, min = 0x10000, code = c & 0x07;
        else return i;
        // A sequence cut off by the end of the text is refused here, before the loop would read
        // past it.
        if (i + length > text.size()) return i;
        for (std::size_t k = 1; k < length; ++k) {
            const auto t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80) return i;
            code = (code << 6) | (t & 0x3F);
        }
        // Needs the complete code point. C0 80 decodes to 0, below the 0x80 that two bytes
        // require; ED A0 80 gives 0xD800, a surrogate; F4 90 80 80 gives 0x110000, past the end.
        // The offset returned is that of the lead byte.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
        i += length;
    }
    return std::string::npos;
}

// Finds the first key that an object of the document holds twice: the
// parser keeps the last one without a word, and a scenario must not hide a
// value that way.
class TDuplicateKeys : public json::json_sax_t {
public:
    // The JSON pointer of the repeated key; empty when there is none.
    const std::string& Found() const { return found_; }

    bool null() override { return Value(); }
    bool boolean(bool) override { return Value(); }
    bool number_integer(json::number_integer_t) override { return Value(); }
    bool number_unsigned(json::number_unsigned_t) override { return Value(); }
    bool number_float(json::number_float_t, const json::string_t&) override { return Value(); }
    bool string(json::string_t&) override { return Value(); }
    bool binary(json::binary_t&) override { return Value(); }
    bool start_object(std::size_t) override { return Open(false); }
    bool start_array(std::size_t) override { return Open(true); }
    bool end_object() override { return Close(); }
    bool end_array() override { return Close(); }
    bool key(json::string_t& name) override {
        TFrame& f = frames_.back();
        f.key = name;
        // The frame's key is set before this test, so Pointer ends in the repeated name. Returning
        // false stops the parse with the frames still describing the place.
        if (f.keys.insert(name).second) return true;
        found_ = Pointer();
        return false;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct TFrame {
        bool array = false;
        // Counts the elements already ended, which makes it the index of the element being read.
        std::size_t index = 0;
        std::set<std::string> keys;
        std::string key;
    };

    std::string Pointer() const {
        std::string p;
        // For {"edits":[{},{"name":1,"name":2}]} the frames at the second "name" hold the key
        // "edits", index 1 and the key "name", which gives "/edits/1/name". A found pointer starts
        // with a slash, so it cannot be mistaken for the empty "none".
        for (const TFrame& f : frames_) p += "/" + (f.array ? std::to_string(f.index) : Escape(f.key));
        return p;
    }
    // A value ended: the next one of an array has the next index.
    bool Value() {
        if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
        return true;
    }
    bool Open(bool array) {
        frames_.push_back(TFrame{array, 0, {}, {}});
        return true;
    }
    bool Close() {
        // The frame goes first, so that Value counts the closed object or array as an ended
        // element of the array around it. At the end of the document no frame is left, which Value
        // allows for.
        frames_.pop_back();
        return Value();
    }

    std::vector<TFrame> frames_;
    std::string found_;
};

std::filesystem::path OsPath(const std::string& utf8) {
    // Going through u8string tells the path that the bytes are UTF-8. A plain std::string would be
    // read in the system's own narrow encoding, which on Windows need not be UTF-8.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

void RequireInWorkspace(const TScenario& s, const std::string& folder, const std::string& rel,
                        const std::string& pointer, bool isFolder) {
    // Empty stands for an optional path that was not given, which is no error.
    if (rel.empty()) return;
    const std::filesystem::path p = OsPath(folder) / OsPath(rel);
    std::error_code ec;
    // The error_code overloads do not throw, so a path that cannot be examined counts as not there
    // and gets the message below.
    const bool ok = isFolder ? std::filesystem::is_directory(p, ec) : std::filesystem::is_regular_file(p, ec);
    if (!ok)
        throw EScenarioError(s.file + ": " + pointer + ": expected " + (isFolder ? "a folder" : "a file") +
                             " of the workspace, \"" + rel + "\" is not there");
}

}  // namespace

// ExpectState accepts no key outside this list for "after". The shorter list for "during" holds
// only names that are also in this one.
std::vector<std::string> StateKeysAfter() {
    return {"title",       "caption",    "systemName",         "tag",        "closeMenu",
            "maximizeMenu", "updateDepth", "bidModelUpdateDepth", "bidModelEventsDisabled",
            "editorHeld",  "pricingWindowOpen", "saveHandler", "projectFile"};
}

std::vector<std::string> StateKeysDuring() { return {"title", "caption", "systemName", "tag"}; }

TScenario ParseScenario(const std::string& utf8Json, const std::string& file) {
    // Comes before the parser so that a bad byte is reported with its line and column in the same
    // form as a syntax error.
    if (const std::size_t bad = FirstBadUtf8(utf8Json); bad != std::string::npos)
        throw EScenarioError(file + ": not UTF-8 at " + LineAndColumn(utf8Json, bad) +
                             " (a scenario is UTF-8 text)");
    json doc;
    try {
        doc = json::parse(utf8Json);
    } catch (const json::parse_error& e) {
        throw EScenarioError(file + ": not valid JSON at " + LineAndColumn(utf8Json, e.byte > 0 ? e.byte - 1 : 0) +
                             ": " + e.what());
    } catch (const json::exception& e) {
        // A number past the range of a double, and whatever else the parser
        // refuses without a place.
        throw EScenarioError(file + ": not valid JSON: " + e.what());
    }
    TDuplicateKeys duplicates;
    // Reads the text again, since doc no longer shows that a key was repeated. The text has
    // already parsed once, so the result of this call is not needed: Found alone tells whether a
    // key occurred twice.
    json::sax_parse(utf8Json, &duplicates);
    if (!duplicates.Found().empty())
        throw EScenarioError(file + ": " + duplicates.Found() + ": the key is given twice in its object");
    return TReader(file).Scenario(doc);
}

TScenario ReadWorkspace(const std::string& folder, const std::string& shownAs) {
    const std::filesystem::path dir = OsPath(folder);
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        throw EScenarioError(folder + ": expected a workspace folder");
    const std::filesystem::path file = dir / kScenarioFileName;
    const auto u8 = file.u8string();
    // The name used in messages from here on, those of ParseScenario included; shownAs replaces
    // the real path when it is given.
    const std::string name = shownAs.empty() ? std::string(u8.begin(), u8.end()) : shownAs;
    const auto size = std::filesystem::file_size(file, ec);
    // The size is checked before the file is read into memory. If it cannot be determined, nothing
    // is reported here and the attempt to open the file decides.
    if (!ec && size > kMaxScenarioBytes)
        throw EScenarioError(name + ": " + std::to_string(size / (1024 * 1024)) + " MiB; a scenario may hold at most " +
                             std::to_string(kMaxScenarioBytes / (1024 * 1024)) + " MiB");
    // Binary mode leaves line ends as they are, so the offsets in messages match the bytes of the
    // file.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw EScenarioError(name + ": cannot be read (a workspace holds its scenario in this file)");
    std::stringstream text;
    text << in.rdbuf();
    TScenario s = ParseScenario(text.str(), name);
    const THostSetup& h = s.host;
    // These checks need the folder, which ParseScenario does not know. They cover the bid project,
    // the two folders and the database lists; the other paths of the host have only had their form
    // checked.
    RequireInWorkspace(s, folder, h.bidProject, "/host/bidProject", false);
    RequireInWorkspace(s, folder, h.exePath, "/host/exePath", true);
    RequireInWorkspace(s, folder, h.templates, "/host/templates", true);
    for (std::size_t i = 0; i < h.normDBs.size(); ++i)
        RequireInWorkspace(s, folder, h.normDBs[i], "/host/normDBs/" + std::to_string(i), false);
    for (std::size_t i = 0; i < h.bqDBs.size(); ++i)
        RequireInWorkspace(s, folder, h.bqDBs[i], "/host/bqDBs/" + std::to_string(i), false);
    return s;
}

}  // namespace vorn::vornhost
