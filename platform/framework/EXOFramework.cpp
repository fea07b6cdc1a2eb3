// The framework utilities the plug-in calls; they only go through the
// contracts, so they serve any registry.
#include "host/exo/EXOFramework.h"

namespace vorn::EXOFramework {

std::string GetExtensionConfigValue(const IPtr<IEXOExtension>& extension, const std::string& name,
                                    const std::string& defaultValue) {
    if (!extension) return defaultValue;
    IPtr<IEXOConfigValues> values = extension->GetConfigValues();
    // An empty text counts as unset: a value stored as empty yields the default, just as a missing
    // extension or a missing values object does.
    std::string value = values ? values->GetValue(name) : std::string();
    return value.empty() ? defaultValue : value;
}

IPtr<IEXOInstanceManager> FindInstanceManager(const IPtr<IEXORegistry>& registry) {
    return registry ? registry->GetInstanceManager() : nullptr;
}

IPtr<IInterface> CreateFirstInstance(const IPtr<IEXORegistry>& registry, const std::string& id,
                                     bool createNew) {
    IPtr<IEXOInstanceManager> manager = FindInstanceManager(registry);
    // A nil registry and a registry without an instance manager both end here as nil, so callers
    // need to test only the result.
    return manager ? manager->CreateFirstInstance(id, createNew) : nullptr;
}

IPtr<IInterface> FindFirstInstance(const IPtr<IEXORegistry>& registry, const std::string& id) {
    IPtr<IEXOInstanceManager> manager = FindInstanceManager(registry);
    return manager ? manager->FindFirstInstance(id) : nullptr;
}

IPtr<IEXORegistry> GetExtensionRegistry(const IPtr<IEXOExtension>& extension) {
    if (!extension) return nullptr;
    // Each link upwards may be nil, for instance when the extension has outlived its plug-in, so
    // both steps are tested before the next call.
    IPtr<IEXOPlugin> plugin = extension->GetPlugin();
    return plugin ? plugin->GetRegistry() : nullptr;
}

}  // namespace vorn::EXOFramework
