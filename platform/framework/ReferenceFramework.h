// The reference plug-in framework: a registry built from plug-in declaration
// files, the plug-ins' libraries loaded with the operating system's loader,
// application-wide configuration values and an instance manager.
//
// A declaration file (UTF-8 JSON, beside the library) looks like
//     { "Plugin": "VORN.Actions.BidNodeEditor",
//       "Library": "VORN.Actions.BidNodeEditor",        (optional; ".so"/".dll" added)
//       "Extensions": [
//         { "ID": "VORN.Actions.BidNodeEditor",
//           "Point": "VORN.Main.BidExplorer.NodeActions",  (optional)
//           "ConfigValues": { "BidType": "" },
//           "Element": { "Name": "...", "Attributes": { ... },
//                        "Children": [ { "Name": "UiActions", "Children": [ ... ] } ] } } ] }
// Each extension of a plug-in with a library gets a factory in the instance
// manager, under its ID and (when given) under its point, that asks the
// library's GetExtensionImpl for the implementation object.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/core/InterfaceCore.h"
#include "host/exo/EXOFramework.h"
#include "platform/hostbase/EventLog.h"
#include "platform/hostbase/FaultPlan.h"

namespace vorn::platform {

// Named values; every change is logged with the scope ("" for application-wide).
class VORN_API TReferenceConfigValues : public Implements<IEXOConfigValues> {
public:
    TReferenceConfigValues(std::string scope, std::shared_ptr<TEventLog> log);

    std::string VORN_STDCALL GetValue(const std::string& name) override;
    void VORN_STDCALL SetValue(const std::string& name, const std::string& value) override;

    // Sets without logging (initial contents read from a declaration).
    void Preset(const std::string& name, const std::string& value);
    // Every value, in the order first set.
    const std::vector<std::pair<std::string, std::string>>& Values() const { return values_; }
    // Planned failures of SetValue ("Configuration.SetValue failed"); a
    // failed write changes nothing and is not logged.
    TFaultPlan& Faults() { return faults_; }

private:
    std::string scope_;
    std::shared_ptr<TEventLog> log_;
    std::vector<std::pair<std::string, std::string>> values_;
    TFaultPlan faults_;
};

class VORN_API TReferenceConfigElement : public Implements<IEXOConfigElement> {
public:
    explicit TReferenceConfigElement(std::string name);

    std::string VORN_STDCALL GetName() override { return name_; }
    std::string VORN_STDCALL GetAttribute(const std::string& name) override;
    IPtr<IEXOConfigElements> VORN_STDCALL GetChildren() override;

    void SetAttribute(const std::string& name, const std::string& value);
    IPtr<TReferenceConfigElement> AddChild(const std::string& name);
    // Takes a child away (so a test can make the declaration lack it).
    bool RemoveChild(const std::string& name);

private:
    std::string name_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    std::vector<IPtr<TReferenceConfigElement>> children_;
};

class TReferencePlugin;
class TReferenceRegistry;

class VORN_API TReferenceExtension : public Implements<IEXOExtension> {
public:
    TReferenceExtension(std::string id, std::string pointID, std::shared_ptr<TEventLog> log);

    std::string VORN_STDCALL GetID() override { return id_; }
    IPtr<IEXOConfigElement> VORN_STDCALL GetConfigElement() override;
    IPtr<IEXOConfigValues> VORN_STDCALL GetConfigValues() override;
    IPtr<IEXOPlugin> VORN_STDCALL GetPlugin() override;

    const std::string& PointID() const { return pointID_; }
    const IPtr<TReferenceConfigElement>& Element() const { return element_; }
    const IPtr<TReferenceConfigValues>& ConfigValues() const { return values_; }
    void SetElement(IPtr<TReferenceConfigElement> element) { element_ = std::move(element); }

private:
    friend class TReferencePlugin;
    std::string id_;
    std::string pointID_;
    IPtr<TReferenceConfigValues> values_;
    IPtr<TReferenceConfigElement> element_;
    TReferencePlugin* plugin_ = nullptr;  // not owned; cleared by the plug-in's destructor
};

class VORN_API TReferencePlugin : public Implements<IEXOPlugin> {
public:
    explicit TReferencePlugin(std::string name);
    ~TReferencePlugin() override;

    std::string VORN_STDCALL GetName() override { return name_; }
    IPtr<IEXORegistry> VORN_STDCALL GetRegistry() override;

    void AddExtension(const IPtr<TReferenceExtension>& extension);
    const std::vector<IPtr<TReferenceExtension>>& Extensions() const { return extensions_; }
    IPtr<TReferenceExtension> FindExtension(const std::string& id) const;

    // The library's entry, once AttachLibrary has run.
    void AttachLibrary(const std::string& gbkPath);
    bool HasLibrary() const { return entry_ != nullptr; }
    const std::string& LibraryPath() const { return libraryPath_; }
    // A new implementation object for the extension from the library's
    // GetExtensionImpl (each call a new one). Raises Exception when the
    // plug-in has no library or no such extension.
    IPtr<IInterface> CreateExtensionImpl(const std::string& extensionID);

private:
    friend class TReferenceRegistry;
    std::string name_;
    std::string libraryPath_;
    TGetExtensionImplProc entry_ = nullptr;
    std::vector<IPtr<TReferenceExtension>> extensions_;
    TReferenceRegistry* registry_ = nullptr;  // not owned; cleared by the registry's destructor
};

class VORN_API TReferenceInstanceManager : public Implements<IEXOInstanceManager> {
public:
    using TFactory = std::function<IPtr<IInterface>()>;

    explicit TReferenceInstanceManager(std::shared_ptr<TEventLog> log);

    // BeginUpdate opens a bracket once the call is counted (Faults) and
    // logged; when either raises, none is open. EndUpdate closes one before
    // it counts and logs the call, so it is closed even when that raises
    // (out of memory, a planned fault); without an open bracket it raises
    // Exception.
    void VORN_STDCALL BeginUpdate() override;
    void VORN_STDCALL EndUpdate() override;
    IPtr<IInterface> VORN_STDCALL FindInstance(const std::string& id) override;
    IPtr<IInterface> VORN_STDCALL FindFirstInstance(const std::string& id) override;
    IPtr<IInterface> VORN_STDCALL CreateFirstInstance(const std::string& id, bool createNew) override;

    // Adds an entry under the ID (IDs without regard to ASCII case) that
    // already holds its object.
    void RegisterInstance(const std::string& id, IPtr<IInterface> instance);
    // Adds an entry whose object the factory makes on first use.
    void RegisterFactory(const std::string& id, TFactory factory);
    // Removes every entry of the ID (releasing the objects).
    void Unregister(const std::string& id);
    // Whether anything is registered under the ID; neither logged nor
    // counted as a look-up.
    bool Registered(const std::string& id) const;
    // Releases every object and forgets every entry.
    void Clear();
    int32_t UpdateDepth() const { return updateDepth_; }
    TFaultPlan& Faults() { return faults_; }

private:
    // Logs a look-up, then raises when a failure is planned for it.
    void Looked(const char* operation, const std::string& id);
    struct Entry {
        IPtr<IInterface> instance;
        TFactory factory;
    };
    std::vector<Entry>* EntriesOf(const std::string& id);

    std::shared_ptr<TEventLog> log_;
    std::map<std::string, std::vector<Entry>> entries_;  // by upper-cased ID
    int32_t updateDepth_ = 0;
    TFaultPlan faults_;
};

class VORN_API TReferenceRegistry : public Implements<IEXORegistry> {
public:
    explicit TReferenceRegistry(std::shared_ptr<TEventLog> log = nullptr);
    ~TReferenceRegistry() override;

    IPtr<IEXOConfigValues> VORN_STDCALL GetConfigValues() override;
    IPtr<IEXOInstanceManager> VORN_STDCALL GetInstanceManager() override;
    IPtr<IEXOExtension> VORN_STDCALL FindExtension(const std::string& id) override;

    // Reads a declaration file, loads its library and registers its
    // extensions. Raises Exception naming the file and the place for a
    // declaration it cannot use, and for a library that does not load or
    // lacks GetExtensionImpl; the registry is unchanged then.
    IPtr<TReferencePlugin> LoadPlugin(const std::string& declarationFile);
    // The same from declaration text; `folder` is where the library lies.
    IPtr<TReferencePlugin> LoadPluginFromText(const std::string& utf8Json, const std::string& folder,
                                              const std::string& where);
    // Adds a plug-in made in code (no library); its extensions get no factories.
    void AddPlugin(const IPtr<TReferencePlugin>& plugin);

    const IPtr<TReferenceConfigValues>& ConfigValues() const { return values_; }
    const IPtr<TReferenceInstanceManager>& InstanceManager() const { return instances_; }
    // Takes the instance manager away (GetInstanceManager gives nil), or puts it back.
    void SetInstanceManagerPresent(bool present) { instancesPresent_ = present; }
    const std::vector<IPtr<TReferencePlugin>>& Plugins() const { return plugins_; }
    IPtr<TReferenceExtension> FindReferenceExtension(const std::string& id) const;

private:
    void RegisterFactories(const IPtr<TReferencePlugin>& plugin);

    std::shared_ptr<TEventLog> log_;
    IPtr<TReferenceConfigValues> values_;
    IPtr<TReferenceInstanceManager> instances_;
    bool instancesPresent_ = true;
    std::vector<IPtr<TReferencePlugin>> plugins_;
};

}  // namespace vorn::platform
