// A plug-in whose action behaves as its extension's config value "Mode"
// says, so the scenario host's tests can show what it reports:
//   "abort"     prints two lines on the error stream and ends the process
//   "throw"     raises something that is not an error of the host
//   "careless"  sets the application's Tag to 100, asks the bid explorer for
//               its node and refreshes it, then puts the Tag back, but not
//               when a call fails
//   "careful"   the same with the Tag put back on every path
//   "leaves-tag" sets the Tag to 100 and never puts it back
//   "hoards"    restores everything but keeps an object of its own alive
//               from its first edit until it is released
//   "half-writes" asks the bid explorer as "careful" does; when a call
//               fails it leaves the pricing file (project.RQP4 beside the
//               host's program) with half its text, and raises; without a
//               bid explorer it writes the file whole again, a line longer
//   "aborts-on-fault" asks the bid explorer as "careful" does; when a call
//               fails it prints a line and ends the process
//   "hangs-on-fault" the same, but when a call fails it never returns
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "host/core/FileUtils.h"
#include "host/core/InterfaceCore.h"
#include "host/exo/EXOFramework.h"
#include "host/ui/MakerUtils.h"
#include "host/ui/VCLForms.h"
#include "host/vorn/VORNHostServices.h"

#if defined(_WIN32)
#define VORN_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define VORN_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using namespace vorn;

// False when the host has no bid explorer.
bool UseBidExplorer(const IPtr<IEXOExtension>& extension) {
    IPtr<IVORNBidExplorerActions> explorer = Supports<IVORNBidExplorerActions>(
        EXOFramework::FindFirstInstance(EXOFramework::GetExtensionRegistry(extension), kBidExplorerActionsID));
    if (!explorer) return false;
    explorer->GetCurrentNode();
    explorer->Refresh();
    return true;
}

class TScriptedAction : public TEXOActionImpl<> {
public:
    using TEXOActionImpl::TEXOActionImpl;

    void VORN_STDCALL Execute(int32_t) override {
        const std::string mode = EXOFramework::GetExtensionConfigValue(GetExtension(), "Mode", "");
        if (mode == "abort") {
            std::fputs("ScriptedAction: ending the process\nas its mode says\n", stderr);
            std::fflush(stderr);
            std::abort();
        }
        if (mode == "throw") throw 42;
        if (mode == "half-writes") {
            const std::string file = MakerUtils::GetExePath() + "project.RQP4";
            const std::string text = files::ReadFileBytes(file);
            try {
                if (!UseBidExplorer(GetExtension())) files::WriteFileAtomically(file, text + "\n");
            } catch (...) {
                files::WriteFileAtomically(file, text.substr(0, text.size() / 2));
                throw;
            }
            return;
        }
        if (mode == "aborts-on-fault" || mode == "hangs-on-fault") {
            try {
                UseBidExplorer(GetExtension());
            } catch (...) {
                std::fputs("ScriptedAction: a call failed,\nending the process\n", stderr);
                std::fflush(stderr);
                if (mode == "aborts-on-fault") std::abort();
                for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            return;
        }
        IPtr<Forms::IVCLApplication> app = Forms::Application();
        if (mode == "leaves-tag") return app->SetTag(100);
        if (mode == "hoards") {
            if (!hoard_) hoard_ = MakeObject<TScriptedAction>(GetExtension(), nullptr, 0);
            return;
        }
        const int32_t held = app->Tag();
        app->SetTag(100);
        if (mode == "careful") {
            struct TPutBack {
                IPtr<Forms::IVCLApplication> app;
                int32_t tag;
                ~TPutBack() { app->SetTag(tag); }
            } putBack{app, held};
            UseBidExplorer(GetExtension());
            return;
        }
        UseBidExplorer(GetExtension());
        app->SetTag(held);
    }

private:
    IPtr<TScriptedAction> hoard_;
};

}  // namespace

VORN_MODULE_EXPORT void VORN_STDCALL GetExtensionImpl(IInterface** result, IEXOExtension* extension) {
    IPtr<IEXOExtension> held(extension);
    IPtr<TScriptedAction> action = MakeObject<TScriptedAction>(held, nullptr, 0);
    if (!result) return;
    IInterface* basic = action->BasicInterface();
    basic->AddRef();
    if (IInterface* previous = std::exchange(*result, basic)) previous->Release();
}
