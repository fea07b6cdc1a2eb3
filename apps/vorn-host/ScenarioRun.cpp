/*
 * Plays one parsed scenario against a reference host built in this process and hands what happens
 * to the caller's sink as JSON records. Control runs from setting up services, files and faults,
 * through finding every edit's node and loading the plug-in, to playing the edits in order on one
 * action and one host, so each edit starts from what the one before left. A log listener turns
 * host events into records while the edit code adds its own for starts, steps and outcomes; both
 * share the run folder, the mute flag and the last settings seen. Texts are GBK on the host side
 * and become UTF-8 only when they enter a record. The listener must come off before the host goes,
 * and live objects are counted only after that.
 */
#include "ScenarioRun.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "RunRecords.h"
#include "VORN/Plugins/Actions/BidNodeEditor/BidNodeEditorImpl.h"
#include "Workspace.h"
#include "apps/dqe/DQEShow.h"
#include "host/core/FileUtils.h"
#include "host/core/GBKText.h"
#include "host/exo/EXOFramework.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "host/ui/WinAPI.h"
#include "host/vorn/VORNBidModel.h"
#include "host/vorn/VORNConfigKeys.h"
#include "platform/engine/DQEEngine.h"
#include "platform/referencehost/ReferenceHost.h"

namespace vorn::vornhost {

namespace {

using nlohmann::json;
using platform::TPricingStep;
using platform::TReferenceHost;

// Scenario texts are UTF-8 and the host works in GBK, so they pass through here on their way in.
// `what` names where the text came from.
std::string Gbk(const std::string& utf8, const std::string& what) { return text::Utf8ToGbk(utf8, what); }

// For records only: different GBK bytes may be shown as the same text, so the result is no key for
// comparing host values.
std::string Utf8(const std::string& gbk) { return dqe::DisplayText(gbk); }

// The path that follows a run folder removed from a text, up to the first
// character that ends a path in a log line, with '/' between its folders on
// every platform. GBK: a trail byte 0x5C is part of its character.
std::size_t ForwardSlashes(std::string& gbkText, std::size_t from) {
    // A space is not among the end characters, so folder and file names with spaces are carried
    // through whole.
    static const std::string kEnds = "\"'),;\n";
    std::size_t i = from;
    while (i < gbkText.size() && kEnds.find(gbkText[i]) == std::string::npos) {
        const auto c = static_cast<unsigned char>(gbkText[i]);
        // 0x81 to 0xFE opens a two-byte character, and both bytes are stepped over: in 0x81 0x5C
        // the second byte looks like a backslash but must stay. A lead byte at the very end of the
        // text has no partner and is passed as a single byte.
        if (c >= 0x81 && c <= 0xFE && i + 1 < gbkText.size()) {
            i += 2;
            continue;
        }
        if (gbkText[i] == '\\') gbkText[i] = '/';
        ++i;
    }
    // The index of the end character, or the text's size, from which the caller goes on searching.
    return i;
}

// Replaces every occurrence of the run folder in a GBK text, so a log reads
// the same wherever and on whichever platform the run took place: paths
// relative to the run folder, '/' separated.
std::string Relative(const std::string& gbkText, const std::string& gbkFolder) {
    // An empty folder would be found at every position without moving the search on, and the loop
    // below would not end.
    if (gbkFolder.empty()) return gbkText;
    std::string out = gbkText;
    for (std::size_t at = out.find(gbkFolder); at != std::string::npos; at = out.find(gbkFolder, at)) {
        out.erase(at, gbkFolder.size());
        at = ForwardSlashes(out, at);
    }
    return out;
}

json EventRecord(const platform::THostEvent& e, const std::string& gbkFolder) {
    // Built member by member: a run logs hundreds of events, and an
    // initializer list would copy every value once more.
    json record = json::object();
    // A reference into `record` itself, so filling `fields` fills the record that is returned.
    json::object_t& fields = record.get_ref<json::object_t&>();
    fields.emplace(record::kKind, record::kEvent);
    fields.emplace("type", platform::EventKindName(e.kind));
    fields.emplace("subject", Utf8(Relative(e.subject, gbkFolder)));
    json::array_t args;
    args.reserve(e.args.size());
    for (const std::string& a : e.args) args.emplace_back(Utf8(Relative(a, gbkFolder)));
    fields.emplace("args", std::move(args));
    fields.emplace("text", Utf8(Relative(e.Text(), gbkFolder)));
    return record;
}

// The user's change of one field in the open pricing model.
void ApplyChange(const IPtr<IDQEModel>& model, const TStep& step) {
    // Runs while the pricing window's session is played, so whatever it throws surfaces there and
    // not during setup. The messages are put together in GBK, because ErrorRecord converts them
    // for display.
    const std::string table = Gbk(step.table, step.pointer + "/table");
    const std::string field = Gbk(step.field, step.pointer + "/field");
    IPtr<IDQETable> t = FindTableAnywhere(model, table);
    if (!t) throw Exception("The pricing model has no table " + table);
    // Null both for an unknown ID and for a position past the last record.
    IPtr<IDQERecord> r = FindRecord(t, step.record);
    if (!r) throw Exception("The table " + table + " has no record at " + RecordText(step.record));
    if (!r->FindField(field)) throw Exception("The table " + table + " has no field " + field);
    // The JSON type picks the setter. A whole number outside the 32-bit range falls through to the
    // float branch: 2147483647 is set as an integer, 2147483648 as a float. What is left at the
    // end must be text, since get<std::string> throws on anything else.
    const json& v = step.value;
    if (v.is_null()) r->SetIsNull(field, true);
    else if (v.is_boolean()) r->SetAsBoolean(field, v.get<bool>());
    else if (v.is_number_integer() && v.get<int64_t>() >= INT32_MIN && v.get<int64_t>() <= INT32_MAX)
        r->SetAsInteger(field, static_cast<int32_t>(v.get<int64_t>()));
    else if (v.is_number()) r->SetAsFloat(field, v.get<double>());
    else r->SetAsString(field, Gbk(v.get<std::string>(), step.pointer + "/value"));
}

// The words that stand under "what" in step records. The switch has no default, and the "?" after
// it is reached only by a value outside the enum.
const char* StepName(TStep::TKind kind) {
    switch (kind) {
        case TStep::TKind::Change: return "change";
        case TStep::TKind::Save: return "save";
        case TStep::TKind::Reply: return "reply";
        case TStep::TKind::Query: return "query";
        case TStep::TKind::Close: return "close";
    }
    return "?";
}

// The keys are merged into an edit's outcome beside "result". An assertion replaces the full
// message with its bare text and gives unit and line as separate keys, so an expectation can check
// each on its own; an exception of no listed class stays "Exception".
json ErrorRecord(const Exception& e) {
    json out = {{"class", "Exception"}, {"message", Utf8(e.Message())}};
    if (const auto* a = dynamic_cast<const EAssertionFailed*>(&e)) {
        out["class"] = "EAssertionFailed";
        out["message"] = Utf8(a->AssertMessage());
        out["unit"] = Utf8(a->UnitPath());
        out["line"] = a->Line();
    } else if (dynamic_cast<const EDQEError*>(&e)) {
        out["class"] = "EDQEError";
    } else if (dynamic_cast<const EConvertError*>(&e)) {
        out["class"] = "EConvertError";
    } else if (dynamic_cast<const EIntfCastError*>(&e)) {
        out["class"] = "EIntfCastError";
    }
    return out;
}

// The settings the host itself keeps, as a run reports them: texts in GBK
// with the run folder taken out, put into words (UTF-8) only for a record.
// Read after every event, so they are kept as plain values, not JSON.
struct THostSettings {
    // A setting added here must also be added to Pairs, or it appears neither in the state nor
    // among the changes.
    std::string title;
    std::optional<std::string> caption;  // none without a main form
    std::string systemName;
    int32_t tag = 0;
    int32_t closeMenu = 0;
    int32_t maximizeMenu = 0;
    int32_t updateDepth = 0;
    // This depth and the next are 0 as well when there is no bid model or it does not offer its
    // brackets.
    int32_t bidModelUpdateDepth = 0;
    int32_t bidModelEventsDisabled = 0;
    bool pricingWindowOpen = false;
    bool saveHandler = false;
    // Relative to the run folder; empty also while no data manager is registered.
    std::string projectFile;

    // Pairs is given the same object twice, and the first value of each pair is ignored.
    json ToJson() const {
        json out = json::object();
        Pairs(*this, *this, [&](const char* key, const auto&, const auto& is) { out[key] = Record(is); });
        return out;
    }

    // Adds to `changed` each setting whose record differs from `before`'s.
    void AddChangesSince(const THostSettings& before, json& changed) const {
        Pairs(before, *this, [&](const char* key, const auto& was, const auto& is) {
            // Equal values give equal records; texts of different bytes may too (shown alike).
            if (was == is) return;
            // Converting is left until the raw values are known to differ, which keeps the
            // comparison after each event cheap.
            json now = Record(is);
            if (now != Record(was)) changed[key] = std::move(now);
        });
    }

private:
    // Every setting under its key in a record, of `a` and of `b` side by side.
    template <class TVisit>
    static void Pairs(const THostSettings& a, const THostSettings& b, TVisit visit) {
        // The one list of settings, used for the full record and for the comparison alike, so the
        // two cannot drift apart. The visitor has to be generic because the values differ in type.
        visit("title", a.title, b.title);
        visit("caption", a.caption, b.caption);
        visit("systemName", a.systemName, b.systemName);
        visit("tag", a.tag, b.tag);
        visit("closeMenu", a.closeMenu, b.closeMenu);
        visit("maximizeMenu", a.maximizeMenu, b.maximizeMenu);
        visit("updateDepth", a.updateDepth, b.updateDepth);
        visit("bidModelUpdateDepth", a.bidModelUpdateDepth, b.bidModelUpdateDepth);
        visit("bidModelEventsDisabled", a.bidModelEventsDisabled, b.bidModelEventsDisabled);
        visit("pricingWindowOpen", a.pricingWindowOpen, b.pricingWindowOpen);
        visit("saveHandler", a.saveHandler, b.saveHandler);
        visit("projectFile", a.projectFile, b.projectFile);
    }
    static json Record(const std::string& gbk) { return Utf8(gbk); }
    // JSON null means there is no main form, which keeps it apart from a form whose caption is
    // empty.
    static json Record(const std::optional<std::string>& gbk) { return gbk ? Record(*gbk) : json(nullptr); }
    static json Record(int32_t v) { return v; }
    static json Record(bool v) { return v; }
};

// One run of one scenario. It keeps references to the scenario, the options and the sink, so all
// three must outlive it.
class TRun {
public:
    TRun(const TScenario& scenario, const TRunOptions& options, const TRecordSink& sink)
        : scenario_(scenario), options_(options), sink_(sink) {}

    // The host lives inside RunInHost and is gone when that returns, so the second count holds
    // only what outlived the host. The end record follows a setup error too.
    void Go() {
        const int32_t liveAtStart = LiveObjectCount();
        RunInHost();
        sink_({{record::kKind, record::kEnd}, {"liveAtStart", liveAtStart}, {"liveAtEnd", LiveObjectCount()}});
    }

private:
    void RunInHost() {
        // Declared first and so destroyed last, after the plug-in and action pointers below.
        TReferenceHost host;
        host_ = &host;
        // Kept with its trailing delimiter, so that cutting it out of a path leaves a relative
        // name without a leading separator.
        folder_ = text::IncludeTrailingPathDelimiter(Gbk(options_.folder, "run folder"));
        // Attached before SetUp, so the events of setting up are recorded as well.
        host.Log().SetListener([this, &host](const platform::THostEvent& e) {
            // Set while State questions the plug-in: events caused by looking are no part of the
            // run.
            if (muted_) return;
            json record = EventRecord(e, folder_);
            // Whether a fault plan can make this call fail (some parts log calls without one).
            if (e.kind == platform::THostEventKind::ServiceCalled) {
                // The subject is the service ID, a dot and the operation. It is cut at the last
                // dot, so an ID with dots of its own stays whole: "a.b.Op" asks for the service
                // "a.b".
                const std::size_t dot = e.subject.rfind('.');
                record["faultable"] = dot != std::string::npos && host.FindService(e.subject.substr(0, dot));
            }
            // The key is left out when nothing changed, and SettingsChanged reports nothing
            // outside an edit.
            if (json changed = SettingsChanged(host); !changed.empty()) record["changed"] = std::move(changed);
            // The file is copied at the moment of the save, before a later save can overwrite it.
            if (e.kind == platform::THostEventKind::FileSaved)
                if (auto copy = Snapshot(e.subject)) record["snapshot"] = *copy;
            sink_(record);
        });
        // Lives outside the block below, so the plug-in pointer is released first and the action
        // last.
        IPtr<IEXOAction> action;
        {
            IPtr<platform::TReferencePlugin> plugin;
            std::vector<int32_t> nodes;
            // Any failure up to the finished action ends the run with one setup-error record and
            // no edits. Nodes are resolved before the plug-in is loaded, while the bid model is as
            // its file gave it.
            try {
                SetUp(host);
                nodes = ResolveNodes(host);
                plugin = LoadPlugin(host);
                action = FindAction(host, plugin);
            } catch (const Exception& e) {
                sink_({{record::kKind, record::kSetupError}, {"message", Utf8(e.Message())}});
                host.Log().SetListener(nullptr);
                return;
            }
            // nodes[i] belongs to edits[i]. An edit that ends in an error does not stop the ones
            // after it.
            for (std::size_t i = 0; i < scenario_.edits.size(); ++i) RunEdit(host, action, i, nodes[i]);
        }
        // Released while the listener is still attached, so events its release causes are
        // recorded. After that the listener must go, because it uses the host that is about to be
        // destroyed.
        action = nullptr;
        host.Log().SetListener(nullptr);
        host_ = nullptr;
    }

    std::string Path(const std::string& relative) const { return PathIn(options_.folder, relative); }

    // "{workspace}" stands for the run folder (with its trailing delimiter),
    // so a command line can name a folder of the workspace wherever it runs.
    std::string WithRunFolder(std::string param) const {
        static const std::string kPlaceholder = "{workspace}";
        for (std::size_t at = param.find(kPlaceholder); at != std::string::npos;
             at = param.find(kPlaceholder, at + folder_.size()))
            param.replace(at, kPlaceholder.size(), folder_);
        return param;
    }

    // The standard services come first because the later calls configure them, and the faults come
    // last so that no call made here can meet one. Loading the plug-in and creating its action
    // follow afterwards and can.
    void SetUp(TReferenceHost& host) {
        const THostSetup& h = scenario_.host;
        host.InstallStandardServices();
        host.PresetConfigValue(config::kBidType, h.bidType);
        // An empty name or title presets nothing, so the key is left as it was and not set to an
        // empty text.
        if (!h.systemName.empty()) host.PresetConfigValue(config::kSystemName, Gbk(h.systemName, "/host/systemName"));
        if (!h.systemTitle.empty()) host.PresetConfigValue(config::kSystemTitle, Gbk(h.systemTitle, "/host/systemTitle"));
        host.UI().SetExePath(text::IncludeTrailingPathDelimiter(h.exePath.empty() ? folder_ : Path(h.exePath)));
        std::vector<std::string> params;
        // Converted first and expanded second, since the run folder that is put in is already GBK.
        for (const std::string& p : h.commandLine) params.push_back(WithRunFolder(Gbk(p, "/host/commandLine")));
        host.UI().SetCommandLine(params);
        host.UI().SetMainFormPresent(h.mainForm);

        host.DataManager()->SetModel(rqp4::LoadDQEModel(Path(h.bidProject), false, false));
        // Path of an empty name would be the run folder itself, so a project that was never saved
        // is passed on as an empty text.
        host.DataManager()->SetProjectFileName(h.projectFile.empty() ? std::string() : Path(h.projectFile));
        host.DataManager()->SetProjectPricingFile(Path(h.projectPricingFile));
        host.DataManager()->SetSubProjectFolder(
            text::IncludeTrailingPathDelimiter(h.unitFolder.empty() ? folder_ : Path(h.unitFolder)));
        for (const auto& [id, files] : h.unitFiles)
            host.DataManager()->SetSubProjectFiles(id, Path(files.first), Path(files.second));
        // The project parameters get the data manager's own model, not a second load of the file,
        // so both services refer to one object.
        host.ProjectParam()->SetProjectModel(host.DataManager()->Model());
        host.ProjectParam()->SetProjectName(Gbk(h.projectName, "/host/projectName"));
        host.ProjectParam()->SetProjectPath(folder_);
        AddTemplates(host);
        InstallCollections(host);
        PlanFaults(host);
    }

    void AddTemplates(TReferenceHost& host) {
        // Without a template folder in the scenario the service keeps its own setting.
        if (!scenario_.host.templates.empty())
            host.NewUnitProject()->SetTemplateFolder(text::IncludeTrailingPathDelimiter(Path(scenario_.host.templates)));
    }

    void InstallCollections(TReferenceHost& host) {
        for (const std::string& f : scenario_.host.normDBs) host.NormDBs()->AddFile(Path(f));
        for (const std::string& f : scenario_.host.bqDBs) host.BQDBs()->AddFile(Path(f));
    }

    // Faults come from two sources: the list in the scenario, and the options, which can add a
    // call hook and one single fault point. An unknown service raises, which RunInHost reports as
    // a setup error.
    void PlanFaults(TReferenceHost& host) {
        auto service = [&](const std::string& id) {
            platform::TReferenceService* s = host.FindService(id);
            if (!s) throw Exception("The reference host has no service " + id);
            return s;
        };
        for (const TFault& f : scenario_.faults) {
            if (f.absent) {
                // Called only for its check: a misspelt service raises here and does not pass as
                // one taken away.
                service(f.service);
                host.RemoveService(f.service);
            } else {
                service(f.service)->Faults().FailOn(f.operation, f.call, Gbk(f.message, "fault message"));
            }
        }
        // Must stand before the return below, because a hook can be given without a fault point.
        if (options_.callHook) ObserveCalls(host, *options_.callHook);
        if (!options_.fault) return;
        const TFaultPoint& fault = *options_.fault;
        if (fault.service == kFileCalls) return PlanFileFault(host, fault);
        // kAbsent is no real operation; it asks for the whole service to be taken away.
        if (fault.operation == kAbsent) {
            service(fault.service);
            return host.RemoveService(fault.service);
        }
        PlanOf(host, fault.service).FailOn(fault.operation, fault.call);
    }

    // Each call of the hook's kinds is put to it as a fault point, and fails
    // as that point's run fails it when the hook says so.
    void ObserveCalls(TReferenceHost& host, const TCallHook& hook) {
        // The observers keep references to the host, the plan and the hook, so the options that
        // hold the hook must last as long as the host can make calls.
        for (const std::string& kind : hook.kinds) {
            if (kind == kFileCalls) {
                host.FileFaults().SetCallObserver([&host, &hook](platform::TFileCall call, int32_t number) {
                    const char* operation = FileOperationOf(call);
                    // A stage that has no fault point is not put to the hook at all.
                    if (!operation) return;
                    const TFaultPoint point{kFileCalls, operation, number, 0, {}};
                    if (hook.at(point)) PlanFileFault(host, point);
                });
                continue;
            }
            platform::TFaultPlan& plan = PlanOf(host, kind);
            // The fault is planned under the number of the call being observed, so it is tied to
            // that one call. `kind` is copied into the observer, while the plan is held by
            // reference.
            plan.SetCallObserver([&plan, &hook, kind](const std::string& operation, int32_t call) {
                if (hook.at(TFaultPoint{kind, operation, call, 0, {}})) plan.FailOn(operation, call);
            });
        }
    }

    // The operation a file fault point names a stage of the file calls by;
    // nil for a stage no point fails.
    static const char* FileOperationOf(platform::TFileCall call) {
        // The reverse of the choice in PlanFileFault; a stage added to one needs its counterpart
        // in the other.
        switch (call) {
            case platform::TFileCall::Read: return "load";
            case platform::TFileCall::Write: return "save";
            case platform::TFileCall::Delete: return "delete";
            default: return nullptr;
        }
    }

    // The fault plan that fails calls of the kind: the host's own, or a service's.
    static platform::TFaultPlan& PlanOf(TReferenceHost& host, const std::string& kind) {
        // These three kinds are not service IDs, so they are matched before the lookup among the
        // services.
        if (kind == kSaveDialogs) return host.UI().DialogFaults();
        if (kind == kRegistryLookups) return host.Registry()->InstanceManager()->Faults();
        if (kind == kConfigWrites) return host.Registry()->ConfigValues()->Faults();
        platform::TReferenceService* s = host.FindService(kind);
        if (!s) throw Exception("The reference host has no service " + kind);
        return s->Faults();
    }

    // A load fails with an I/O error, a save's write for want of space, a
    // deletion for want of access: the faults each call meets most.
    static void PlanFileFault(TReferenceHost& host, const TFaultPoint& fault) {
        using platform::TFileCall;
        using platform::TFileError;
        // The operation names are those FileOperationOf gives. Any other name raises, so a wrong
        // fault point shows up as a setup error.
        if (fault.operation == "load") host.FileFaults().FailOn(TFileCall::Read, fault.call, TFileError::IOError);
        else if (fault.operation == "save") host.FileFaults().FailOn(TFileCall::Write, fault.call, TFileError::NoSpace);
        else if (fault.operation == "delete")
            host.FileFaults().FailOn(TFileCall::Delete, fault.call, TFileError::AccessDenied);
        else throw Exception("No file call " + fault.operation + " can be made to fail");
    }

    // Every edit's node, found before anything runs (a later edit may rename it).
    std::vector<int32_t> ResolveNodes(TReferenceHost& host) {
        // One ID for each edit in the scenario's order, which RunInHost relies on when it pairs
        // them. IDs are kept because they still fit after a rename.
        IPtr<IDQETable> nodes = FindTableAnywhere(host.DataManager()->Model(), "BidNode");
        if (!nodes) throw Exception(scenario_.host.bidProject + ": the bid project has no table BidNode");
        std::vector<int32_t> ids;
        for (const TEdit& edit : scenario_.edits) ids.push_back(ResolveNode(nodes, edit));
        return ids;
    }

    int32_t ResolveNode(const IPtr<IDQETable>& nodes, const TEdit& edit) const {
        const std::string where = scenario_.file + ": " + edit.pointer + "/node";
        // An ID takes precedence over a path and is only checked to exist.
        if (edit.node.id) {
            if (!nodes->FindRecordByID(*edit.node.id))
                throw Exception(where + ": the bid project has no node with ID " + std::to_string(*edit.node.id));
            return *edit.node.id;
        }
        // Walks down one name at a time; null stands for the level above the roots. For the path
        // A, B it looks for A among the nodes without a parent, then for B among those whose
        // parent field holds A's ID.
        IPtr<IDQERecord> current;
        for (const std::string& name : edit.node.path) {
            const std::string gbk = Gbk(name, where);
            IPtr<IDQERecord> next;
            // Stops at the first match, so of two siblings with the same name the earlier one in
            // the table is taken.
            for (int32_t i = 0; i < nodes->RecordCount() && !next; ++i) {
                IPtr<IDQERecord> r = nodes->Records(i);
                const bool child = current ? (!r->IsNull(bidmodel::kParentField) && r->GetAsInteger(bidmodel::kParentField) == current->ID())
                                           : r->IsNull(bidmodel::kParentField);
                if (child && r->GetAsString(bidmodel::kNodeNameField) == gbk) next = r;
            }
            if (!next) throw Exception(where + ": no node \"" + gbk + "\" on that path in the bid project");
            current = next;
        }
        // Needs a path of at least one name; with none, `current` would still be null here.
        return current->ID();
    }

    IPtr<platform::TReferencePlugin> LoadPlugin(TReferenceHost& host) {
        // The prefix tells a load failure from the other setup errors, which share one record kind
        // and are told apart by their message alone.
        try {
            return host.Registry()->LoadPlugin(Gbk(options_.declaration, "declaration file"));
        } catch (const Exception& e) {
            throw Exception("The plug-in cannot be loaded: " + e.Message());
        }
    }

    IPtr<IEXOAction> FindAction(TReferenceHost& host, const IPtr<platform::TReferencePlugin>& plugin) {
        std::string id = scenario_.host.action;
        // With no ID in the scenario the first declared extension is taken. A plug-in that
        // declares none leaves the ID empty, and the check below reports it.
        if (id.empty() && !plugin->Extensions().empty()) id = plugin->Extensions().front()->GetID();
        IPtr<IInterface> made = EXOFramework::CreateFirstInstance(host.Registry(), id, false);
        IPtr<IEXOAction> action = Supports<IEXOAction>(made);
        if (!action) throw Exception("The plug-in has no action under the extension ID \"" + id + "\"");
        return action;
    }

    void RunEdit(TReferenceHost& host, const IPtr<IEXOAction>& action, std::size_t index, int32_t nodeID) {
        const TEdit& edit = scenario_.edits[index];
        // Taken before anything is prepared, so that it can be held against the "state" of the
        // outcome record.
        const json before = State(host, action);
        // The baseline for the changes reported with each event. Without this option it stays
        // empty and events carry no "changed" key.
        if (options_.settingsPerEvent) settings_ = Settings(host);
        // Sent before the node is selected, so the events of preparing the edit come after its
        // record and can be counted to it.
        sink_({{record::kKind, record::kEdit}, {"index", index}, {"name", edit.name}, {"before", before}});
        host.BidExplorer()->SetCurrentNode(
            FindTableAnywhere(host.DataManager()->Model(), "BidNode")->FindRecordByID(nodeID));
        host.BidExplorer()->SetCanEdit(edit.canEdit);
        // An edit that says nothing about this leaves the service's answer untouched.
        if (edit.syncSubProject) host.SyncProjectData()->SetSyncSubProjectAnswer(*edit.syncSubProject);
        for (const TSaveAnswer& a : edit.saveDialogs) {
            if (a.cancel) host.UI().CancelSaveDialog();
            else host.UI().AnswerSaveDialog(Gbk(a.file, "save dialog answer"));
        }
        // All sessions must be queued before Execute, which opens the windows that play them.
        for (std::size_t w = 0; w < edit.pricingWindows.size(); ++w)
            host.PricingApp()->QueueSession(Session(host, action.get(), index, w));

        // Starts as "ok"; only the handlers below change it.
        json outcome = {{record::kKind, record::kOutcome}, {"edit", index}, {"result", "ok"}};
        const auto started = std::chrono::steady_clock::now();
        try {
            action->Execute(0);
        } catch (const EAbort&) {
            // EAbort is caught ahead of the general Exception, so an abort keeps its own result
            // and carries neither class nor message.
            outcome["result"] = "abort";
        } catch (const Exception& e) {
            outcome["result"] = "error";
            outcome.update(ErrorRecord(e));
        } catch (const std::exception& e) {
            // For errors from the standard library or the JSON library that are not of the host's
            // own Exception type.
            outcome["result"] = "error";
            outcome["class"] = "std::exception";
            outcome["message"] = e.what();
        }
        // Edits that left the host nothing to play drop their sessions.
        outcome["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Ends the reporting of changes: what happens between two edits is not measured against
        // this edit's settings.
        settings_.reset();
        outcome["state"] = State(host, action);
        sink_(outcome);
    }

    // Each scripted step becomes a marker followed by the step itself, so change, save gives four
    // entries. The action is a bare pointer: queued steps add no reference to it, and RunInHost's
    // own pointer keeps it alive during the edits.
    std::vector<TPricingStep> Session(TReferenceHost& host, IEXOAction* action, std::size_t edit, std::size_t window) {
        std::vector<TPricingStep> steps;
        const std::vector<TStep>& script = scenario_.edits[edit].pricingWindows[window];
        for (std::size_t k = 0; k < script.size(); ++k) {
            const TStep& step = script[k];
            // Sent to the sink when the step's turn comes, not when the session is built, so it
            // lands among the events just ahead of those the step causes.
            json marker = {{record::kKind, record::kStep}, {"edit", edit}, {"window", window}, {"step", k}, {"what", StepName(step.kind)}};
            steps.push_back(TPricingStep::Run("step", [this, marker] { sink_(marker); }));
            switch (step.kind) {
                case TStep::TKind::Change:
                    // The label is built now, but the change is made only when the step is played.
                    // `step` is captured by reference, which holds because the scenario outlives
                    // the run.
                    steps.push_back(TPricingStep::Change(
                        "change " + Gbk(step.table, "table") + "." + Gbk(step.field, "field") + " of " +
                            RecordText(step.record),
                        [&step](const IPtr<IDQEModel>& model) { ApplyChange(model, step); }));
                    break;
                case TStep::TKind::Save: steps.push_back(TPricingStep::Save()); break;
                case TStep::TKind::Reply: steps.push_back(TPricingStep::QueryReply(step.reply)); break;
                case TStep::TKind::Close: steps.push_back(TPricingStep::Close()); break;
                case TStep::TKind::Query:
                    steps.push_back(TPricingStep::Run("query", [&host, action] {
                        // An action without this interface counts as answering false.
                        IPtr<IVORNEditorWindowQuery> query = Supports<IVORNEditorWindowQuery>(action);
                        const bool answer = query && query->QueryEditorWindow();
                        host.Log().Add(platform::THostEventKind::Note,
                                       std::string("host asked QueryEditorWindow: ") + (answer ? "true" : "false"));
                    }));
                    break;
            }
        }
        return steps;
    }

    // The records the bid model holds: objects an edit may add to it as its
    // data, which a leak check must not count as left behind.
    static int32_t RecordsOf(const IPtr<IDQEModel>& model) {
        int32_t records = 0;
        // A null model ends the loop before its first turn and gives 0.
        for (int32_t d = 0; model && d < model->DatabaseCount(); ++d) {
            IPtr<IDQETables> tables = model->GetDatabase(d)->Tables();
            for (int32_t t = 0; t < tables->Count(); ++t) records += tables->Items(t)->RecordCount();
        }
        return records;
    }

    // What the host looks like after an edit: every setting an edit must put back.
    json State(TReferenceHost& host, const IPtr<IEXOAction>& action) {
        // QueryEditorWindow calls into the plug-in, and whatever that logs must not appear as part
        // of the edit.
        muted_ = true;
        IPtr<IVORNEditorWindowQuery> query = Supports<IVORNEditorWindowQuery>(action);
        bool editorHeld = false;
        try {
            editorHeld = query && query->QueryEditorWindow();
        } catch (const Exception&) {
            editorHeld = true;  // it reached for an editor it should have let go
        }
        muted_ = false;
        json state = Settings(host).ToJson();
        state["editorHeld"] = editorHeld;
        // Read together with the record count on the next line: if live objects go from 100 to 103
        // and records from 40 to 43, the three new objects are accounted for by data and nothing
        // was left behind.
        state["liveObjects"] = LiveObjectCount();
        state["bidModelRecords"] = RecordsOf(host.DataManager()->Model());
        return state;
    }

    // The bid project file as the plug-in can learn it: none without a data manager.
    static std::string KnownProjectFile(TReferenceHost& host) {
        // Asking the registry first gives an empty name when the data manager was taken away, as
        // the plug-in would find it.
        if (!host.Registry()->InstanceManager()->Registered(kDataManagerID)) return {};
        return host.DataManager()->ProjectFileName();
    }

    // The settings the host itself keeps, read without calling the plug-in,
    // so they can be read after every event.
    THostSettings Settings(TReferenceHost& host) const {
        const Windows::HWND window = host.UI().App()->Handle();
        const auto& form = host.UI().App()->ReferenceMainForm();
        IPtr<IDQEModel> bidModel = host.DataManager()->Model();
        // The depths come from an extra interface of the model; without a model or that interface
        // both are reported as 0.
        IPtr<dqe::IDQEModelBrackets> brackets = bidModel ? Supports<dqe::IDQEModelBrackets>(bidModel) : nullptr;
        THostSettings now;
        // The run folder is cut out here, so settings compare equal wherever the run takes place.
        now.title = Relative(host.UI().App()->Title(), folder_);
        // Left without a value when there is no main form.
        if (form) now.caption = Relative(form->Caption(), folder_);
        now.systemName = host.Registry()->ConfigValues()->GetValue(config::kSystemName);
        now.tag = host.UI().App()->Tag();
        now.closeMenu = host.UI().MenuItemState(window, Windows::SC_CLOSE);
        now.maximizeMenu = host.UI().MenuItemState(window, Windows::SC_MAXIMIZE);
        now.updateDepth = host.Registry()->InstanceManager()->UpdateDepth();
        now.bidModelUpdateDepth = brackets ? brackets->UpdateDepth() : 0;
        now.bidModelEventsDisabled = brackets ? brackets->EventsDisabledDepth() : 0;
        now.pricingWindowOpen = host.PricingApp()->IsOpen();
        now.saveHandler = host.PricingApp()->HasSaveHandler();
        now.projectFile = Relative(KnownProjectFile(host), folder_);
        return now;
    }

    // The settings an event changed, by key; empty outside an edit.
    json SettingsChanged(TReferenceHost& host) {
        json changed = json::object();
        // No baseline means no edit is running, or that settings per event were not asked for.
        if (!settings_) return changed;
        THostSettings now = Settings(host);
        now.AddChangesSince(*settings_, changed);
        // The new values become the baseline, so a change is reported once, with the first event
        // after it. A tag going from 0 to 5 and back gives one record with 5 and a later one with
        // 0.
        settings_ = std::move(now);
        return changed;
    }

    // The saved file copied to the snapshot folder; its number, or none when
    // no snapshots are kept or the copy failed (the page then shows no diff of that save).
    std::optional<int> Snapshot(const std::string& gbkPath) {
        if (options_.snapshots.empty()) return std::nullopt;
        namespace fs = std::filesystem;
        std::error_code ec;
        // The number goes up before the copy is tried, so a failed copy uses one up: if the second
        // fails, the next good one is 3. The error code keeps a failed copy from throwing and
        // ending the run.
        const fs::path copy = OsPath(options_.snapshots) / std::to_string(++snapshots_);
        if (!fs::copy_file(OsPath(text::GbkToUtf8(gbkPath)), copy, fs::copy_options::overwrite_existing, ec))
            return std::nullopt;
        return snapshots_;
    }

    const TScenario& scenario_;
    const TRunOptions& options_;
    const TRecordSink& sink_;
    TReferenceHost* host_ = nullptr;
    // The run folder in GBK with its trailing delimiter, set before the listener that needs it is
    // attached.
    std::string folder_;
    // True only while State asks the plug-in about its editor.
    bool muted_ = false;
    std::optional<THostSettings> settings_;  // the host settings after the last event of the edit running
    int snapshots_ = 0;  // the copies made so far
};

}  // namespace

// Takes UTF-8 and returns GBK. Replacing '/' byte by byte cannot split a character, because 0x2F
// is never the second byte of one in GBK. An empty relative name gives the folder itself.
std::string PathIn(const std::string& folderUtf8, const std::string& relative) {
    std::string path = text::IncludeTrailingPathDelimiter(text::Utf8ToGbk(folderUtf8, "run folder"));
    std::string rel = text::Utf8ToGbk(relative, "workspace path");
    for (char& c : rel)
        if (c == '/') c = text::PathDelim();
    return path + rel;
}

// Databases are searched in order and the first table of that name wins; null when none has it.
// The model must not be null.
IPtr<IDQETable> FindTableAnywhere(const IPtr<IDQEModel>& model, const std::string& gbkName) {
    for (int32_t d = 0; d < model->DatabaseCount(); ++d)
        if (IPtr<IDQETable> t = model->GetDatabase(d)->Tables()->FindTable(gbkName)) return t;
    return nullptr;
}

// The ID wins when both are given, and one of the two must be set. Only the upper end of a
// position is checked: with 5 records position 4 is the last, and 5 gives null.
IPtr<IDQERecord> FindRecord(const IPtr<IDQETable>& table, const TRecordRef& ref) {
    if (ref.id) return table->FindRecordByID(*ref.id);
    return *ref.position < table->RecordCount() ? table->Records(*ref.position) : nullptr;
}

// Follows the same precedence as FindRecord, so a message names the reference that was actually
// used.
std::string RecordText(const TRecordRef& ref) {
    return ref.id ? "ID " + std::to_string(*ref.id) : "position " + std::to_string(*ref.position);
}

// Null means either that the file is missing or that it cannot be loaded; a caller that must tell
// the two apart has to check for the file itself.
IPtr<IDQEModel> LoadModelIfReadable(const std::string& gbkPath) {
    try {
        return files::FileExists(gbkPath) ? rqp4::LoadDQEModel(gbkPath, false, false) : nullptr;
    } catch (const Exception&) {
        return nullptr;
    }
}

// Returns when the whole run is over and its host is gone. The arguments are only referred to, so
// they need to last no longer than this call.
void RunScenarioHere(const TScenario& scenario, const TRunOptions& options, const TRecordSink& sink) {
    TRun(scenario, options, sink).Go();
}

}  // namespace vorn::vornhost
