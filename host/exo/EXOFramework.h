// The host's plug-in framework as a plug-in sees it.
//
// A registry knows the loaded plug-ins, each plug-in the extensions it
// declares. An extension carries its own configuration values and a tree of
// declaration elements; the registry carries the application-wide values and
// the instance manager, which hands out the objects registered under an
// extension ID (host services, editors, listeners).
//
// Ownership runs downwards: registry -> plug-ins -> extensions -> elements.
// The way back up (GetPlugin, GetRegistry) does not own; once the owner is
// gone it gives nil.
//
// Implemented by the reference framework, platform/framework.
#pragma once

#include <cstdint>
#include <string>

#include "host/core/InterfaceCore.h"
#include "host/core/RuntimeApi.h"

namespace vorn {

struct IEXORegistry;
struct IEXOPlugin;

// Named text values. Names are compared without regard to ASCII case.
struct IEXOConfigValues : IInterface {
    VORN_INTERFACE_ID("{D81C6A67-423E-458A-9F25-0EC4D056CD70}");
    // Empty when the value was never set.
    virtual std::string VORN_STDCALL GetValue(const std::string& name) = 0;
    virtual void VORN_STDCALL SetValue(const std::string& name, const std::string& value) = 0;
};

struct IEXOConfigElement;

// The children of a declaration element, in declaration order.
struct IEXOConfigElements : IInterface {
    VORN_INTERFACE_ID("{553320C7-EEAA-49F7-BAEB-4579F8EE030D}");
    virtual int32_t VORN_STDCALL Count() = 0;
    // Raises Exception when index is out of range.
    virtual IPtr<IEXOConfigElement> VORN_STDCALL Items(int32_t index) = 0;
    // The first child of that name (without regard to ASCII case); nil when none.
    virtual IPtr<IEXOConfigElement> VORN_STDCALL FindByName(const std::string& name) = 0;
};

// One element of an extension's declaration: a name, text attributes, children.
struct IEXOConfigElement : IInterface {
    VORN_INTERFACE_ID("{5A5D103A-05EC-403C-A4B1-5A852797E19D}");
    virtual std::string VORN_STDCALL GetName() = 0;
    // Empty when the element has no such attribute.
    virtual std::string VORN_STDCALL GetAttribute(const std::string& name) = 0;
    // Never nil; empty for a leaf.
    virtual IPtr<IEXOConfigElements> VORN_STDCALL GetChildren() = 0;
};

struct IEXOExtension : IInterface {
    VORN_INTERFACE_ID("{BC24AF1E-115C-4592-B24D-B721982723F8}");
    virtual std::string VORN_STDCALL GetID() = 0;
    // The root of the extension's declaration; never nil.
    virtual IPtr<IEXOConfigElement> VORN_STDCALL GetConfigElement() = 0;
    // The extension's own values (see GetExtensionConfigValue).
    virtual IPtr<IEXOConfigValues> VORN_STDCALL GetConfigValues() = 0;
    // The plug-in that declares the extension; nil once it was unloaded.
    virtual IPtr<IEXOPlugin> VORN_STDCALL GetPlugin() = 0;
};

struct IEXOPlugin : IInterface {
    VORN_INTERFACE_ID("{89B82D72-5737-45E9-BD20-A5FA9F8C7039}");
    virtual std::string VORN_STDCALL GetName() = 0;
    // nil once the registry is gone.
    virtual IPtr<IEXORegistry> VORN_STDCALL GetRegistry() = 0;
};

// Objects registered under an ID. An ID may have several entries (the
// extensions contributed to an extension point, in registration order); the
// "first instance" is the object of the first entry.
struct IEXOInstanceManager : IInterface {
    VORN_INTERFACE_ID("{6DDC3FD0-B66D-4F86-94BE-D58EF1122150}");
    // Brackets a stretch in which the host defers its own instance upkeep.
    // Each EndUpdate must match a BeginUpdate; an unmatched one raises Exception.
    virtual void VORN_STDCALL BeginUpdate() = 0;
    virtual void VORN_STDCALL EndUpdate() = 0;
    // The first existing object among the ID's entries; nil when none. Never creates.
    virtual IPtr<IInterface> VORN_STDCALL FindInstance(const std::string& id) = 0;
    // The first entry's object when it exists; nil otherwise. Never creates.
    virtual IPtr<IInterface> VORN_STDCALL FindFirstInstance(const std::string& id) = 0;
    // The first entry's object, created from its factory when it does not
    // exist yet and then kept. With createNew the factory makes a fresh
    // object that is not kept. nil when the ID has no entries or the entry
    // cannot make one.
    virtual IPtr<IInterface> VORN_STDCALL CreateFirstInstance(const std::string& id,
                                                              bool createNew) = 0;
};

struct IEXORegistry : IInterface {
    VORN_INTERFACE_ID("{2F14D574-F57D-4770-B931-512F580C78F1}");
    // The application-wide values ("BidType", "SystemName", "SystemTitle").
    virtual IPtr<IEXOConfigValues> VORN_STDCALL GetConfigValues() = 0;
    virtual IPtr<IEXOInstanceManager> VORN_STDCALL GetInstanceManager() = 0;
    // nil when no loaded plug-in declares an extension of that ID.
    virtual IPtr<IEXOExtension> VORN_STDCALL FindExtension(const std::string& id) = 0;
};

// The action interface the host queries on an extension's implementation object.
struct IEXOAction : IInterface {
    VORN_INTERFACE_ID("{C5057305-BBDF-445F-9F16-FD775CDCEDC7}");
    virtual void VORN_STDCALL Execute(int32_t param) = 0;
    virtual IPtr<IEXOExtension> VORN_STDCALL GetExtension() = 0;
};

// The entry every plug-in library exports under kGetExtensionImplName: makes
// a new implementation object for the extension and stores its basic
// interface into *result, releasing what *result held before.
using TGetExtensionImplProc = void(VORN_STDCALL*)(IInterface** result, IEXOExtension* extension);
inline constexpr const char* kGetExtensionImplName = "GetExtensionImpl";

// The framework's utilities. Each accepts nil where it says so and never
// keeps what it is given.
namespace EXOFramework {

// The extension's own value, or `defaultValue` when it is empty or the
// extension is nil.
VORN_API std::string GetExtensionConfigValue(const IPtr<IEXOExtension>& extension,
                                             const std::string& name,
                                             const std::string& defaultValue);
// The registry's instance manager; nil for a nil registry.
VORN_API IPtr<IEXOInstanceManager> FindInstanceManager(const IPtr<IEXORegistry>& registry);
// IEXOInstanceManager::CreateFirstInstance of the registry's manager; nil when
// the registry or its manager is nil.
VORN_API IPtr<IInterface> CreateFirstInstance(const IPtr<IEXORegistry>& registry,
                                              const std::string& id, bool createNew);
// IEXOInstanceManager::FindFirstInstance of the registry's manager; never creates.
VORN_API IPtr<IInterface> FindFirstInstance(const IPtr<IEXORegistry>& registry,
                                            const std::string& id);
// The registry of the extension's plug-in; nil when either is gone.
VORN_API IPtr<IEXORegistry> GetExtensionRegistry(const IPtr<IEXOExtension>& extension);

}  // namespace EXOFramework

// The base of an extension's action object. It keeps the extension it was
// made for and answers IEXOAction plus the interfaces a derived class adds:
//     class TMyAction : public TEXOActionImpl<IMyQuery> { ... };
// One Implements<> list serves them all, so the object has one reference
// count and one basic interface (that of IEXOAction).
template <class... MoreInterfaces>
class TEXOActionImpl : public Implements<IEXOAction, MoreInterfaces...> {
public:
    // The action container is the host's; actions made by a plug-in entry get nil.
    TEXOActionImpl(IPtr<IEXOExtension> extension, IPtr<IInterface> actionContainer, int32_t tag)
        : FExtension(std::move(extension)),
          FActionContainer(std::move(actionContainer)),
          FTag(tag) {}

    // The default action does nothing.
    void VORN_STDCALL Execute(int32_t) override {}
    IPtr<IEXOExtension> VORN_STDCALL GetExtension() override { return FExtension; }

    // The framework's registry, reached through the extension's plug-in; nil
    // once the plug-in is gone.
    IPtr<IEXORegistry> GetRegistry() const {
        return EXOFramework::GetExtensionRegistry(FExtension);
    }
    const IPtr<IInterface>& ActionContainer() const { return FActionContainer; }
    int32_t Tag() const { return FTag; }

protected:
    IPtr<IEXOExtension> FExtension;
    IPtr<IInterface> FActionContainer;
    int32_t FTag;
};

}  // namespace vorn
