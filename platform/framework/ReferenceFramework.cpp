/*
 * Builds plug-ins from JSON declarations and keeps the registry that finds their extensions and
 * makes their instances. Loading turns a declaration into a plug-in with its extensions,
 * configuration values and element trees, attaches the library if one is named, and then adds the
 * plug-in to the registry. For a plug-in with a library, the registry puts factories into the
 * instance manager; asking for an instance runs them, and they call the library's exported entry.
 * Owners hold their children by reference, while the links from extension to plug-in and from
 * plug-in to registry are cut by the upper object's destructor.
 */
#include "platform/framework/ReferenceFramework.h"

#include <nlohmann/json.hpp>

#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/core/GBKText.h"
#include "platform/framework/DynamicLibrary.h"

namespace vorn::platform {

// ---------------------------------------------------------------------------
// Configuration values and declaration elements

TReferenceConfigValues::TReferenceConfigValues(std::string scope, std::shared_ptr<TEventLog> log)
    : scope_(std::move(scope)), log_(std::move(log)) {}

std::string TReferenceConfigValues::GetValue(const std::string& name) {
    for (const auto& [key, value] : values_)
        if (text::SameText(key, name)) return value;
    // A name that is absent and a name set to an empty text look the same to the caller.
    return {};
}

void TReferenceConfigValues::SetValue(const std::string& name, const std::string& value) {
    // Checked before the value is stored, so a planned fault leaves the old value in place and
    // nothing in the log.
    faults_.Check("Configuration", "SetValue");
    Preset(name, value);
    if (log_) log_->Add(THostEventKind::ConfigValueSet, scope_, {name, value});
}

// Stores a value without the fault check and the log entry. A later value replaces the earlier one
// in place and the first spelling of the name stays: "Rate" set to 1 and then "RATE" set to 2
// leave one entry, "Rate" with 2.
void TReferenceConfigValues::Preset(const std::string& name, const std::string& value) {
    for (auto& entry : values_) {
        if (!text::SameText(entry.first, name)) continue;
        entry.second = value;
        return;
    }
    values_.emplace_back(name, value);
}

namespace {

// Holds its own references, so its elements stay usable after their parent has removed them. An
// index out of range raises, while a name that is not found gives nil.
class TConfigElementList : public Implements<IEXOConfigElements> {
public:
    explicit TConfigElementList(std::vector<IPtr<IEXOConfigElement>> items)
        : items_(std::move(items)) {}

    int32_t VORN_STDCALL Count() override { return static_cast<int32_t>(items_.size()); }
    IPtr<IEXOConfigElement> VORN_STDCALL Items(int32_t index) override {
        if (index < 0 || index >= Count())
            throw Exception("Element index " + std::to_string(index) + " out of range");
        return items_[static_cast<size_t>(index)];
    }
    IPtr<IEXOConfigElement> VORN_STDCALL FindByName(const std::string& name) override {
        for (const auto& item : items_)
            if (text::SameText(item->GetName(), name)) return item;
        return nullptr;
    }

private:
    std::vector<IPtr<IEXOConfigElement>> items_;
};

}  // namespace

TReferenceConfigElement::TReferenceConfigElement(std::string name) : name_(std::move(name)) {}

std::string TReferenceConfigElement::GetAttribute(const std::string& name) {
    for (const auto& [key, value] : attributes_)
        if (text::SameText(key, name)) return value;
    return {};
}

IPtr<IEXOConfigElements> TReferenceConfigElement::GetChildren() {
    // A snapshot: a list handed out earlier does not change under its holder.
    std::vector<IPtr<IEXOConfigElement>> items(children_.begin(), children_.end());
    return MakeObject<TConfigElementList>(std::move(items));
}

void TReferenceConfigElement::SetAttribute(const std::string& name, const std::string& value) {
    for (auto& entry : attributes_) {
        if (!text::SameText(entry.first, name)) continue;
        entry.second = value;
        return;
    }
    attributes_.emplace_back(name, value);
}

// Names may repeat among children; lookup by name and RemoveChild both reach the one added first.
IPtr<TReferenceConfigElement> TReferenceConfigElement::AddChild(const std::string& name) {
    auto child = MakeObject<TReferenceConfigElement>(name);
    children_.push_back(child);
    return child;
}

bool TReferenceConfigElement::RemoveChild(const std::string& name) {
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if (!text::SameText((*it)->GetName(), name)) continue;
        children_.erase(it);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Extensions and plug-ins

TReferenceExtension::TReferenceExtension(std::string id, std::string pointID,
                                         std::shared_ptr<TEventLog> log)
    : id_(std::move(id)),
      pointID_(std::move(pointID)),
      values_(MakeObject<TReferenceConfigValues>(id_, std::move(log))),
      element_(MakeObject<TReferenceConfigElement>(id_)) {}

IPtr<IEXOConfigElement> TReferenceExtension::GetConfigElement() { return element_; }
IPtr<IEXOConfigValues> TReferenceExtension::GetConfigValues() { return values_; }
IPtr<IEXOPlugin> TReferenceExtension::GetPlugin() { return IPtr<IEXOPlugin>(plugin_); }

TReferencePlugin::TReferencePlugin(std::string name) : name_(std::move(name)) {}

TReferencePlugin::~TReferencePlugin() {
    // Someone else may still hold an extension. Without this cut its GetPlugin would hand out a
    // pointer to a destroyed plug-in; with it the answer is nil.
    for (const auto& extension : extensions_) extension->plugin_ = nullptr;
}

IPtr<IEXORegistry> TReferencePlugin::GetRegistry() {
    return IPtr<IEXORegistry>(static_cast<IEXORegistry*>(registry_));
}

void TReferencePlugin::AddExtension(const IPtr<TReferenceExtension>& extension) {
    // Tested before anything is linked, so a refused extension keeps its former plug-in. IDs that
    // differ only in case count as the same.
    if (FindExtension(extension->GetID()))
        throw Exception("Plug-in " + name_ + " declares the extension " + extension->GetID() +
                        " twice");
    extension->plugin_ = this;
    extensions_.push_back(extension);
}

IPtr<TReferenceExtension> TReferencePlugin::FindExtension(const std::string& id) const {
    for (const auto& extension : extensions_)
        if (text::SameText(extension->GetID(), id)) return extension;
    return nullptr;
}

void TReferencePlugin::AttachLibrary(const std::string& gbkPath) {
    void* library = LoadPluginLibrary(gbkPath);
    void* entry = FindLibrarySymbol(library, kGetExtensionImplName);
    if (!entry)
        throw Exception("Plug-in library " + gbkPath + " does not export " + kGetExtensionImplName);
    // Set only once both the library and its entry are found, so a failed attach leaves the
    // plug-in as it was.
    entry_ = reinterpret_cast<TGetExtensionImplProc>(entry);
    libraryPath_ = gbkPath;
}

IPtr<IInterface> TReferencePlugin::CreateExtensionImpl(const std::string& extensionID) {
    if (!entry_) throw Exception("Plug-in " + name_ + " has no library");
    IPtr<TReferenceExtension> extension = FindExtension(extensionID);
    if (!extension)
        throw Exception("Plug-in " + name_ + " declares no extension " + extensionID);
    // One entry serves all extensions of the library and learns from its second argument which one
    // is meant. It stays nil here if the entry makes nothing.
    IInterface* result = nullptr;
    entry_(&result, static_cast<IEXOExtension*>(extension.get()));
    // The entry passes a reference of its own through the out-parameter. Adopt takes that over
    // without adding another, which would keep the object from ever being freed.
    return IPtr<IInterface>::Adopt(result);
}

// ---------------------------------------------------------------------------
// Instance manager

TReferenceInstanceManager::TReferenceInstanceManager(std::shared_ptr<TEventLog> log)
    : log_(std::move(log)) {}

// Counting and logging a call allocate (the first count of an operation
// makes its entry), so each may run out of memory or, for the count, meet a
// planned fault. A bracket opens only after both, so a failing BeginUpdate
// leaves none open; it closes before them, so a failing EndUpdate still
// closes it: a caller that takes its bracket back on the way out has no
// second chance.
void TReferenceInstanceManager::BeginUpdate() {
    faults_.Check("InstanceManager", "BeginUpdate");
    // Logs the depth the bracket is about to have: two nested pairs log 1 and 2 on the way in,
    // then 1 and 0 on the way out.
    if (log_) log_->Add(THostEventKind::UpdateBegun, std::to_string(updateDepth_ + 1));
    ++updateDepth_;
}

void TReferenceInstanceManager::EndUpdate() {
    // Raised before the depth is touched, so an unmatched call cannot take it below zero.
    if (updateDepth_ == 0) throw Exception("EndUpdate without BeginUpdate");
    --updateDepth_;
    faults_.Check("InstanceManager", "EndUpdate");
    if (log_) log_->Add(THostEventKind::UpdateEnded, std::to_string(updateDepth_));
}

// Gives nil for an ID never registered and for an empty list alike, so a caller that gets a list
// may use front() at once. The pointer must not be kept across code that may register or
// unregister entries, such as a factory.
std::vector<TReferenceInstanceManager::Entry>* TReferenceInstanceManager::EntriesOf(
    const std::string& id) {
    // Keys are stored in upper case, so each access to the map has to convert the ID in the same
    // way.
    auto it = entries_.find(text::UpperCase(id));
    if (it == entries_.end() || it->second.empty()) return nullptr;
    return &it->second;
}

void TReferenceInstanceManager::Looked(const char* operation, const std::string& id) {
    // Logged before the fault check, so a lookup stopped by a planned fault still appears in the
    // log.
    if (log_) log_->Add(THostEventKind::RegistryLookup, operation, {id});
    faults_.Check("InstanceManager", operation);
}

// Asks without a trace: unlike the lookups it writes no log entry and makes no fault check.
bool TReferenceInstanceManager::Registered(const std::string& id) const {
    auto it = entries_.find(text::UpperCase(id));
    return it != entries_.end() && !it->second.empty();
}

// Takes the first entry that has an instance, passing over factories that have not stored one.
// FindFirstInstance looks at the first entry alone: with a factory registered first and an
// instance second, this call returns the instance and that one nil.
IPtr<IInterface> TReferenceInstanceManager::FindInstance(const std::string& id) {
    Looked("FindInstance", id);
    std::vector<Entry>* entries = EntriesOf(id);
    if (!entries) return nullptr;
    for (const Entry& entry : *entries)
        if (entry.instance) return entry.instance;
    return nullptr;
}

IPtr<IInterface> TReferenceInstanceManager::FindFirstInstance(const std::string& id) {
    Looked("FindFirstInstance", id);
    std::vector<Entry>* entries = EntriesOf(id);
    return entries ? entries->front().instance : nullptr;
}

// With createNew the first entry's factory runs on every call and its product is neither stored
// nor logged as created. Without it the first product is kept in the entry, and later calls return
// the same object.
IPtr<IInterface> TReferenceInstanceManager::CreateFirstInstance(const std::string& id,
                                                                bool createNew) {
    Looked("CreateFirstInstance", id);
    std::vector<Entry>* entries = EntriesOf(id);
    if (!entries) return nullptr;
    // Copied: a factory may register further entries and move the vector.
    TFactory factory = entries->front().factory;
    if (createNew) return factory ? factory() : nullptr;
    if (entries->front().instance) return entries->front().instance;
    if (!factory) return nullptr;
    IPtr<IInterface> made = factory();
    if (!made) return nullptr;
    // Fetched afresh, since the factory may have changed the entries of this ID. If they are gone,
    // the new object goes to the caller unstored; if a nested call has stored an instance
    // meanwhile, that one is returned so that callers share a single object.
    entries = EntriesOf(id);
    if (!entries) return made;
    if (entries->front().instance) return entries->front().instance;
    // Stored before logging: if the log entry fails, the next call still finds this instance
    // instead of making a second.
    entries->front().instance = made;
    if (log_) log_->Add(THostEventKind::InstanceCreated, id);
    return made;
}

void TReferenceInstanceManager::RegisterInstance(const std::string& id, IPtr<IInterface> instance) {
    // Appended, not replaced: several entries may share an ID, and the earliest one serves the
    // calls for the first instance.
    entries_[text::UpperCase(id)].push_back(Entry{std::move(instance), nullptr});
}

void TReferenceInstanceManager::RegisterFactory(const std::string& id, TFactory factory) {
    entries_[text::UpperCase(id)].push_back(Entry{nullptr, std::move(factory)});
}

void TReferenceInstanceManager::Unregister(const std::string& id) {
    auto it = entries_.find(text::UpperCase(id));
    if (it == entries_.end()) return;
    // Released outside the map: an object's destructor may call back in.
    std::vector<Entry> gone = std::move(it->second);
    // The entries in `gone` are destroyed when the function returns, after this erase. A
    // destructor that calls back finds the ID unregistered and may register it anew.
    entries_.erase(it);
}

void TReferenceInstanceManager::Clear() {
    // Objects are released at the end of the function, when the map is already empty and usable
    // for callbacks. The explicit clear is needed because a moved-from map has no guaranteed
    // content.
    auto gone = std::move(entries_);
    entries_.clear();
}

// ---------------------------------------------------------------------------
// Registry

TReferenceRegistry::TReferenceRegistry(std::shared_ptr<TEventLog> log)
    : log_(log),
      values_(MakeObject<TReferenceConfigValues>(std::string(), log)),
      instances_(MakeObject<TReferenceInstanceManager>(log)) {}

TReferenceRegistry::~TReferenceRegistry() {
    // First: nobody may reach this registry from below once it is going.
    for (const auto& plugin : plugins_) plugin->registry_ = nullptr;
    // The factories hold references to their plug-ins. Clearing them here lets the plug-ins go
    // even if someone still holds the instance manager.
    instances_->Clear();
}

IPtr<IEXOConfigValues> TReferenceRegistry::GetConfigValues() { return values_; }

IPtr<IEXOInstanceManager> TReferenceRegistry::GetInstanceManager() {
    // While instancesPresent_ is false the registry behaves as one without an instance manager,
    // yet the registered entries are kept.
    return instancesPresent_ ? IPtr<IEXOInstanceManager>(instances_) : nullptr;
}

IPtr<IEXOExtension> TReferenceRegistry::FindExtension(const std::string& id) {
    return FindReferenceExtension(id);
}

IPtr<TReferenceExtension> TReferenceRegistry::FindReferenceExtension(const std::string& id) const {
    for (const auto& plugin : plugins_)
        if (auto extension = plugin->FindExtension(id)) return extension;
    return nullptr;
}

void TReferenceRegistry::AddPlugin(const IPtr<TReferencePlugin>& plugin) {
    // Every ID is checked against the plug-ins already added before anything changes, so a refused
    // plug-in leaves the registry untouched.
    for (const auto& extension : plugin->Extensions())
        if (FindReferenceExtension(extension->GetID()))
            throw Exception("Extension " + extension->GetID() + " is declared twice");
    plugin->registry_ = this;
    plugins_.push_back(plugin);
    if (plugin->HasLibrary()) RegisterFactories(plugin);
}

// Registers the same factory under the extension's ID and, if it has one, under its point ID.
// Extensions sharing a point queue up in the order they were added, so the first of them serves
// CreateFirstInstance for the point. The entries store instances separately: asking once by ID and
// once by a different point ID makes two objects.
void TReferenceRegistry::RegisterFactories(const IPtr<TReferencePlugin>& plugin) {
    for (const auto& extension : plugin->Extensions()) {
        std::string id = extension->GetID();
        // The captured reference keeps the plug-in alive as long as the factory is registered. The
        // extension itself is looked up by ID on each call.
        auto factory = [plugin, id]() { return plugin->CreateExtensionImpl(id); };
        instances_->RegisterFactory(id, factory);
        if (!extension->PointID().empty()) instances_->RegisterFactory(extension->PointID(), factory);
    }
}

namespace {

using nlohmann::json;

// Text of the declaration is UTF-8; the system works in GBK.
std::string Gbk(const json& value, const std::string& where) {
    if (!value.is_string()) throw Exception(where + ": a text is expected");
    return text::Utf8ToGbk(value.get<std::string>(), where);
}

// The result points into the parsed document and is good only while that document lives.
const json* Member(const json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Fills an element its caller has already made, since the name is needed to make it. That is why a
// missing name is dealt with by the caller: an error for a child, a fallback for the root.
void ReadElement(const json& node, const IPtr<TReferenceConfigElement>& element,
                 const std::string& where) {
    if (!node.is_object()) throw Exception(where + ": an object is expected");
    if (const json* attributes = Member(node, "Attributes")) {
        if (!attributes->is_object()) throw Exception(where + ".Attributes: an object is expected");
        for (auto it = attributes->begin(); it != attributes->end(); ++it)
            element->SetAttribute(text::Utf8ToGbk(it.key(), where),
                                  Gbk(it.value(), where + ".Attributes." + it.key()));
    }
    const json* children = Member(node, "Children");
    if (!children) return;
    if (!children->is_array()) throw Exception(where + ".Children: an array is expected");
    for (size_t i = 0; i < children->size(); ++i) {
        const json& child = (*children)[i];
        // The place grows with each level so that an error names its spot: "a.json:
        // Extensions[0].Element" with i = 2 becomes "a.json: Extensions[0].Element.Children[2]".
        std::string childWhere = where + ".Children[" + std::to_string(i) + "]";
        // A child that is not an object is reported as lacking its name too.
        const json* name = child.is_object() ? Member(child, "Name") : nullptr;
        if (!name) throw Exception(childWhere + ": \"Name\" is missing");
        ReadElement(child, element->AddChild(Gbk(*name, childWhere + ".Name")), childWhere);
    }
}

IPtr<TReferenceExtension> ReadExtension(const json& node, const std::string& where,
                                        const std::shared_ptr<TEventLog>& log) {
    if (!node.is_object()) throw Exception(where + ": an object is expected");
    const json* id = Member(node, "ID");
    if (!id) throw Exception(where + ": \"ID\" is missing");
    const json* point = Member(node, "Point");
    auto extension = MakeObject<TReferenceExtension>(
        Gbk(*id, where + ".ID"), point ? Gbk(*point, where + ".Point") : std::string(), log);
    if (const json* values = Member(node, "ConfigValues")) {
        if (!values->is_object()) throw Exception(where + ".ConfigValues: an object is expected");
        // Preset, not SetValue: values from the declaration are the starting state, so they leave
        // no log entries and meet no planned faults.
        for (auto it = values->begin(); it != values->end(); ++it)
            extension->ConfigValues()->Preset(text::Utf8ToGbk(it.key(), where),
                                              Gbk(it.value(), where + ".ConfigValues." + it.key()));
    }
    if (const json* element = Member(node, "Element")) {
        // An unnamed root takes the extension's ID. If the element is not an object, the name is
        // nil as well and ReadElement raises.
        const json* name = element->is_object() ? Member(*element, "Name") : nullptr;
        auto root = MakeObject<TReferenceConfigElement>(
            name ? Gbk(*name, where + ".Element.Name") : extension->GetID());
        ReadElement(*element, root, where + ".Element");
        extension->SetElement(root);
    }
    return extension;
}

// Up to and including the last delimiter. Paths from the build tools use "/"
// on Windows too; "/" is never a trail byte, so it needs no double-byte care.
std::string FolderOf(const std::string& path) {
    // A GBK trail byte can equal a backslash, so the native delimiter is sought through
    // LastDelimiter. On Windows "C:\plug/a.json" has the backslash at 2 and the slash at 7; the
    // later one wins and the result is "C:\plug/". A bare file name gives an empty folder.
    std::string::size_type native = text::LastDelimiter(path, text::PathDelim());
    std::string::size_type slash = path.rfind('/');
    if (native == std::string::npos) native = slash;
    if (slash != std::string::npos && slash > native) native = slash;
    return native == std::string::npos ? std::string() : path.substr(0, native + 1);
}

}  // namespace

IPtr<TReferencePlugin> TReferenceRegistry::LoadPlugin(const std::string& declarationFile) {
    std::string bytes = files::ReadFileBytes(declarationFile);
    // The file path serves twice: its folder is the base for a relative library name, and the
    // whole path opens each error message about the declaration.
    return LoadPluginFromText(bytes, FolderOf(declarationFile), declarationFile);
}

IPtr<TReferencePlugin> TReferenceRegistry::LoadPluginFromText(const std::string& utf8Json,
                                                              const std::string& folder,
                                                              const std::string& where) {
    json root;
    // parse_error derives from json::exception, so its handler has to come first or the byte
    // position would be lost.
    try {
        root = json::parse(utf8Json);
    } catch (const json::parse_error& e) {
        throw Exception(where + ": not a valid declaration at byte " + std::to_string(e.byte) +
                        " (" + e.what() + ")");
    } catch (const json::exception& e) {
        // A number past the range of a double, refused without a place.
        throw Exception(where + ": not a valid declaration (" + std::string(e.what()) + ")");
    }
    if (!root.is_object()) throw Exception(where + ": the declaration must be an object");
    const json* name = Member(root, "Plugin");
    if (!name) throw Exception(where + ": \"Plugin\" is missing");
    auto plugin = MakeObject<TReferencePlugin>(Gbk(*name, where + ": Plugin"));

    const json* extensions = Member(root, "Extensions");
    // An empty array is accepted and gives a plug-in without extensions; leaving the member out is
    // an error.
    if (!extensions || !extensions->is_array())
        throw Exception(where + ": \"Extensions\" must be an array");
    for (size_t i = 0; i < extensions->size(); ++i)
        plugin->AddExtension(ReadExtension((*extensions)[i],
                                           where + ": Extensions[" + std::to_string(i) + "]", log_));

    // Has to precede AddPlugin, which registers factories only for a plug-in that already has its
    // library.
    if (const json* library = Member(root, "Library")) {
        std::string file = LibraryFileName(Gbk(*library, where + ": Library"));
        // A relative name is taken from the declaration's folder: outside Windows, "cost" declared
        // in "plugins/a.json" loads "plugins/cost.so".
        plugin->AttachLibrary(files::ToOsPath(file).is_absolute() ? file : folder + file);
    }
    // The registry is first changed here, so a declaration that fails at an earlier step leaves no
    // trace in it.
    AddPlugin(plugin);
    return plugin;
}

}  // namespace vorn::platform
