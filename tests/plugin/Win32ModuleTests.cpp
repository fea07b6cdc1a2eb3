// The shipped module as the Windows loader sees it: loaded with LoadLibrary,
// its entry found by its undecorated name and called through a stdcall
// pointer, as the host's framework does.
#if defined(_WIN32) && defined(VORN_PLUGIN_MODULE_FILE)

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <type_traits>

#include "host/core/InterfaceCore.h"
#include "host/exo/EXOFramework.h"

using namespace vorn;

namespace {

using TStdcallEntry = void(__stdcall*)(IInterface** result, IEXOExtension* extension);
static_assert(std::is_same_v<TStdcallEntry, TGetExtensionImplProc>,
              "the host's entry type must be stdcall on 32-bit Windows");

// The smallest extension a framework could hand over.
class TTestExtension : public Implements<IEXOExtension> {
public:
    std::string VORN_STDCALL GetID() override { return "VORN.Actions.BidNodeEditor"; }
    IPtr<IEXOConfigElement> VORN_STDCALL GetConfigElement() override { return nullptr; }
    IPtr<IEXOConfigValues> VORN_STDCALL GetConfigValues() override { return nullptr; }
    IPtr<IEXOPlugin> VORN_STDCALL GetPlugin() override { return nullptr; }
};

// Something the caller's variable held before the call.
class TPrevious : public Implements<IEXOConfigValues> {
public:
    explicit TPrevious(bool& destroyed) : destroyed_(destroyed) {}
    ~TPrevious() override { destroyed_ = true; }
    std::string VORN_STDCALL GetValue(const std::string&) override { return {}; }
    void VORN_STDCALL SetValue(const std::string&, const std::string&) override {}

private:
    bool& destroyed_;
};

std::wstring ModulePath() {
    std::string path = std::string(VORN_PLUGIN_DIR) + "\\" + VORN_PLUGIN_MODULE_FILE;
    return std::wstring(path.begin(), path.end());  // build paths are ASCII
}

class Win32ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept loaded: the process may still hold objects the module made.
        module_ = LoadLibraryW(ModulePath().c_str());
        ASSERT_NE(module_, nullptr) << "LoadLibrary failed with error " << GetLastError();
        FARPROC proc = GetProcAddress(module_, "GetExtensionImpl");
        ASSERT_NE(proc, nullptr);
        entry_ = reinterpret_cast<TStdcallEntry>(reinterpret_cast<void (*)()>(proc));
    }
    void TearDown() override { EXPECT_EQ(LiveObjectCount(), liveAtStart_); }

    // Calls the entry as the framework does and takes over the result.
    IPtr<IInterface> Call(IPtr<IEXOExtension> extension, IInterface* previous = nullptr) {
        IInterface* result = previous;
        entry_(&result, extension.get());
        return IPtr<IInterface>::Adopt(result);
    }

    int32_t liveAtStart_ = LiveObjectCount();
    HMODULE module_ = nullptr;
    TStdcallEntry entry_ = nullptr;
};

TEST_F(Win32ModuleTest, EntryIsExportedUndecoratedOnly) {
    EXPECT_EQ(GetProcAddress(module_, "_GetExtensionImpl@8"), nullptr);
    EXPECT_EQ(GetProcAddress(module_, "GetExtensionImpl@8"), nullptr);
}

TEST_F(Win32ModuleTest, EntryMakesAnActionForTheExtension) {
    IPtr<TTestExtension> extension = MakeObject<TTestExtension>();
    {
        IPtr<IInterface> object = Call(extension);
        ASSERT_TRUE(object);
        // The basic interface: a query for IInterface gives the same pointer.
        EXPECT_EQ(Supports<IInterface>(object).get(), object.get());
        IPtr<IEXOAction> action = Supports<IEXOAction>(object);
        ASSERT_TRUE(action);
        EXPECT_EQ(action->GetExtension().get(), static_cast<IEXOExtension*>(extension.get()));
    }
    // Everything the module made is gone; it kept no reference of its own.
    EXPECT_EQ(extension->RefCount(), 1);
}

TEST_F(Win32ModuleTest, EntryReleasesWhatTheVariableHeld) {
    bool destroyed = false;
    IPtr<TPrevious> previous = MakeObject<TPrevious>(destroyed);
    IInterface* held = previous->BasicInterface();
    held->AddRef();  // the caller's variable owns this reference
    previous.Reset();
    ASSERT_FALSE(destroyed);

    IPtr<IInterface> object = Call(MakeObject<TTestExtension>(), held);
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(Supports<IEXOAction>(object));
}

TEST_F(Win32ModuleTest, EachCallMakesAnIndependentObject) {
    IPtr<TTestExtension> extension = MakeObject<TTestExtension>();
    IPtr<IInterface> first = Call(extension);
    IPtr<IInterface> second = Call(extension);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first.get(), second.get());
    first.Reset();
    IPtr<IEXOAction> action = Supports<IEXOAction>(second);
    ASSERT_TRUE(action);
    EXPECT_EQ(action->GetExtension().get(), static_cast<IEXOExtension*>(extension.get()));
}

}  // namespace

#endif
