// A scenario file: what the host is, what the user does in each edit, which
// host services fail, and what must hold afterwards. The format is described
// in docs/workspace.md. Reading checks everything before anything runs: a bad
// file is refused with the file, the JSON pointer of the place and what was
// expected there.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/core/Exceptions.h"

namespace vorn::vornhost {

// The name of the scenario file inside a workspace folder.
inline constexpr const char* kScenarioFileName = "scenario.json";
inline constexpr int kScenarioVersion = 1;
// A scenario is a page or two of text; a larger file is refused before it is read.
inline constexpr std::uintmax_t kMaxScenarioBytes = 16u * 1024 * 1024;

// A scenario or workspace that cannot be used; the message names the file and
// the place. Texts are UTF-8.
class EScenarioError : public Exception {
public:
    using Exception::Exception;
};

// A record by ID or by position in its table (0-based).
struct TRecordRef {
    std::optional<int32_t> id;
    std::optional<int32_t> position;
};

// The selected bid node: by ID or by its path of names from the root.
struct TNodeRef {
    std::optional<int32_t> id;
    std::vector<std::string> path;  // UTF-8
};

// One thing the user does in a pricing window.
struct TStep {
    enum class TKind { Change, Save, Reply, Query, Close };
    TKind kind = TKind::Save;
    std::string table;  // Change: table name (UTF-8), searched in every database
    std::string field;  // Change: field name (UTF-8)
    TRecordRef record;  // Change
    nlohmann::json value;  // Change: text, number, true/false or null
    int32_t reply = 0;     // Reply: the window's answer to message 2025 from now on
    std::string pointer;   // where the step stands in the file
};

struct TSaveAnswer {
    bool cancel = false;
    std::string file;  // UTF-8; relative names are taken in the dialog's folder
};

struct TEdit {
    std::string name;
    TNodeRef node;
    bool canEdit = true;
    std::optional<bool> syncSubProject;
    std::vector<TSaveAnswer> saveDialogs;
    std::vector<std::vector<TStep>> pricingWindows;  // one session per EditFile, in order
    std::string pointer;
};

// A host service absent, or failing on the Nth call of an operation (0: every call).
struct TFault {
    std::string service;
    bool absent = false;
    std::string operation;
    int32_t call = 0;
    std::string message;
};

// One thing that must hold after the run (docs/workspace.md, "expect").
struct TExpectation {
    enum class TKind {
        FieldValue,  // a field of a record of a model file has a value
        Record,      // a record of a model file is there (want) or absent
        File,        // the file exists (want) or is absent after the run
        Written,     // the run wrote the file (want) or left it alone
        Deleted,     // the run deleted the file (want) or did not
        Event,       // some line of the readable log contains the text (want) or none does
        Outcome,     // how an edit ended
        State,       // the host's state after an edit, or a value it took during it
    };
    TKind kind = TKind::Event;
    bool want = true;
    std::optional<std::size_t> edit;  // 0-based; Event (optional), Outcome, State
    std::string file;  // workspace-relative, '/' separated
    std::string table;
    std::string field;
    TRecordRef record;
    nlohmann::json value;
    std::string event;    // a text that some line of the readable log contains
    std::string outcome;  // "ok", "error", "assertion", "abort" or "crash"
    std::string message;  // error, assertion: a text the message contains
    std::string unit;     // assertion: the unit path
    std::optional<int32_t> line;  // assertion: the line number
    bool during = false;  // State: a value the log shows set during the edit, not the state after it
    nlohmann::json state;  // State: key -> value
    std::string pointer;
};

// The keys of the host state an expectation can ask for after an edit, and
// those the log shows being set during one.
std::vector<std::string> StateKeysAfter();
std::vector<std::string> StateKeysDuring();

struct THostSetup {
    std::string bidType;  // "Bidder", "Owner", "OwnerEstimate", "VTS", "WKR"
    std::string systemName;
    std::string systemTitle;
    std::string exePath;  // workspace-relative folder; empty: the workspace itself
    std::vector<std::string> commandLine;
    bool mainForm = true;
    std::string bidProject;          // the model file loaded as the bid model
    std::string projectFile;         // the project file the data manager knows; empty: never saved
    std::string projectPricingFile;  // the project pricing file
    std::string projectName;
    std::string unitFolder;  // unit-project files <folder><ID>.RQP4 / .BDS
    std::map<int32_t, std::pair<std::string, std::string>> unitFiles;  // node ID -> file, cache
    std::string templates;             // folder of template model files
    std::vector<std::string> normDBs;  // norm-database model files
    std::vector<std::string> bqDBs;    // bill-item database model files
    std::string action;                // the action's extension ID; empty: the declaration's first
};

struct TScenario {
    std::string file;  // as given, UTF-8
    std::string description;
    THostSetup host;
    std::vector<TEdit> edits;
    std::vector<TFault> faults;
    std::vector<TExpectation> expect;
};

// Reads and checks the scenario text; `file` names it in messages. Raises
// EScenarioError naming the file, the JSON pointer (or line and column for
// text that is not JSON) and what was expected.
TScenario ParseScenario(const std::string& utf8Json, const std::string& file);

// Reads WORKSPACE/scenario.json (UTF-8 folder name) and checks that the
// files it names are in the workspace. Messages name the file `shownAs` when
// given (a copy's scenario under the user's name). Raises EScenarioError.
TScenario ReadWorkspace(const std::string& folder, const std::string& shownAs = {});

}  // namespace vorn::vornhost
