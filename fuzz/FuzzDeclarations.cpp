// The readers of the JSON that comes with a plug-in or a workspace: the
// plug-in declaration and the scenario of vorn-host.
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/vorn-host/Scenario.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"
#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "platform/framework/ReferenceFramework.h"

namespace vorn::fuzz {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kDeclarationName = "fuzz-declaration.json";
constexpr const char* kScenarioName = "fuzz-scenario.json";

// An empty folder of this process's own, where a declaration's library is
// looked for: whatever library it names, none is there to load.
class TEmptyFolder {
public:
    TEmptyFolder() {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (int n = 0; path_.empty(); ++n) {
            fs::path candidate = fs::temp_directory_path() / ("vorn-fuzz-" + std::to_string(stamp) + "-" + std::to_string(n));
            std::error_code ec;
            if (fs::create_directory(candidate, ec)) path_ = candidate;
        }
        const auto u8 = path_.u8string();
        gbk_ = text::IncludeTrailingPathDelimiter(text::Utf8ToGbk(std::string(u8.begin(), u8.end())));
    }
    ~TEmptyFolder() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    TEmptyFolder(const TEmptyFolder&) = delete;
    TEmptyFolder& operator=(const TEmptyFolder&) = delete;

    const std::string& Gbk() const { return gbk_; }

private:
    fs::path path_;
    std::string gbk_;
};

const std::string& LibraryFolder() {
    static const TEmptyFolder folder;
    return folder.Gbk();
}

// A library named as a path (a folder, a drive, an absolute name) would be
// loaded from wherever it points, running that library's code in the fuzz
// program: such a declaration is read without its "Library", so only names
// inside the empty folder are ever tried.
bool NamesLibraryByPath(const json& root) {
    if (!root.is_object() || !root.contains("Library") || !root["Library"].is_string()) return false;
    std::string name;
    try {
        name = text::Utf8ToGbk(root["Library"].get<std::string>());
    } catch (const ETextConversionError&) {
        return false;  // refused before any load
    }
    return name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos;
}

std::string WithoutLibraryPath(const std::string& declaration) {
    json root = json::parse(declaration, nullptr, false);
    if (root.is_discarded() || !NamesLibraryByPath(root)) return declaration;
    root.erase("Library");
    return root.dump();
}

// Walks the element tree through the interface, as a host reads it; an
// explicit stack, so that the walk holds at any depth the reader took.
void ReadElements(const IPtr<IEXOConfigElement>& root) {
    std::vector<IPtr<IEXOConfigElement>> pending{root};
    while (!pending.empty()) {
        IPtr<IEXOConfigElement> element = pending.back();
        pending.pop_back();
        (void)element->GetAttribute(element->GetName());
        IPtr<IEXOConfigElements> children = element->GetChildren();
        Require(bool(children), "an element has a list of children");
        for (int32_t i = 0; i < children->Count(); ++i) {
            IPtr<IEXOConfigElement> child = children->Items(i);
            Require(bool(child), "a listed child is there");
            Require(bool(children->FindByName(child->GetName())), "a child is found by its name");
            pending.push_back(child);
        }
    }
}

void CheckLoadedPlugin(platform::TReferenceRegistry& registry, const IPtr<platform::TReferencePlugin>& plugin) {
    Require(registry.Plugins().size() == 1, "the registry holds the plug-in it read");
    for (const auto& extension : plugin->Extensions()) {
        IPtr<IEXOExtension> found = registry.FindExtension(extension->GetID());
        Require(found && text::SameText(found->GetID(), extension->GetID()), "an extension is found by its ID");
        Require(extension->GetPlugin().get() == static_cast<IEXOPlugin*>(plugin.get()),
                "an extension knows its plug-in");
        IPtr<IEXOConfigElement> element = extension->GetConfigElement();
        Require(bool(element), "an extension has a declaration element");
        ReadElements(element);
        for (const auto& [name, value] : extension->ConfigValues()->Values())
            (void)extension->GetConfigValues()->GetValue(name);
    }
}

// A workspace path the scenario accepted: '/' separated, relative, never
// going up, so the run reads and writes inside its folder only.
bool StaysInside(const std::string& path, const char* separators) {
    if (path.empty()) return true;
    if (std::string(separators).find(path.front()) != std::string::npos) return false;
    if (path.size() > 1 && path[1] == ':') return false;
    size_t from = 0;
    while (from <= path.size()) {
        size_t to = path.find_first_of(separators, from);
        if (to == std::string::npos) to = path.size();
        if (path.compare(from, to - from, "..") == 0 && to - from == 2) return false;
        from = to + 1;
    }
    return true;
}

void RequireWorkspacePath(const std::string& path) {
    Require(StaysInside(path, "/") && path.find('\\') == std::string::npos,
            "an accepted workspace path is relative, '/' separated and stays inside");
}

void CheckAcceptedScenario(const vornhost::TScenario& s) {
    Require(!s.edits.empty(), "an accepted scenario has an edit");
    const vornhost::THostSetup& h = s.host;
    for (const std::string* path : {&h.exePath, &h.bidProject, &h.projectFile, &h.projectPricingFile,
                                    &h.unitFolder, &h.templates})
        RequireWorkspacePath(*path);
    for (const auto& [id, files] : h.unitFiles) {
        RequireWorkspacePath(files.first);
        RequireWorkspacePath(files.second);
    }
    for (const auto* list : {&h.normDBs, &h.bqDBs})
        for (const std::string& path : *list) RequireWorkspacePath(path);
    for (const vornhost::TEdit& edit : s.edits)
        for (const vornhost::TSaveAnswer& answer : edit.saveDialogs)
            Require(StaysInside(answer.file, "/\\"), "an accepted save-dialog answer stays in the dialog's folder");
    for (const vornhost::TExpectation& x : s.expect) {
        RequireWorkspacePath(x.file);
        Require(!x.edit || *x.edit < s.edits.size(), "an expectation names an edit of the scenario");
    }
}


}  // namespace

int PluginDeclaration(const uint8_t* data, size_t size) {
    const std::string declaration = WithoutLibraryPath(Text(data, size));
    platform::TReferenceRegistry registry;
    IPtr<platform::TReferencePlugin> plugin;
    try {
        plugin = registry.LoadPluginFromText(declaration, LibraryFolder(), kDeclarationName);
    } catch (const Exception& e) {
        const std::string message = e.Message();
        Require(message.find(kDeclarationName) != std::string::npos || message.find(LibraryFolder()) != std::string::npos,
                "a refused declaration names the file or the library");
        Require(registry.Plugins().empty(), "a refused declaration leaves the registry as it was");
        return 0;
    }
    CheckLoadedPlugin(registry, plugin);
    return 0;
}

int Scenario(const uint8_t* data, size_t size) {
    const std::string text = Text(data, size);
    vornhost::TScenario scenario;
    try {
        scenario = vornhost::ParseScenario(text, kScenarioName);
    } catch (const vornhost::EScenarioError& e) {
        Require(e.Message().rfind(std::string(kScenarioName) + ": ", 0) == 0, "a refused scenario names its file first");
        return 0;
    }
    CheckAcceptedScenario(scenario);
    return 0;
}

}  // namespace vorn::fuzz
