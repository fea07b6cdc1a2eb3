// The built library as the reference host loads it: its declaration beside
// it, its one export, and the action object that export makes.
#include <gtest/gtest.h>

#include <string>

#include "ExportTable.h"
#include "ReferenceHostSupport.h"
#include "VORN/Plugins/Actions/BidNodeEditor/BidNodeEditorImpl.h"
#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/core/GBKText.h"
#include "host/exo/EXOFramework.h"
#include "platform/framework/DynamicLibrary.h"

using namespace vorn;
using namespace vorn::platform;
using vorn::testing::ReferenceHostTest;

namespace {

// Exercises the built plugin through the reference host. The fixture loads the declaration through
// the registry, and the tests then obtain action objects from the plugin, from the registry's
// first-instance call or from the raw exported entry. Some tests reach into the implementation
// object to set its endpoint, then compare its answers with the scripted window replies and the
// messages the host recorded. The last test works with raw pointers and live object counts to
// check who owns what.
constexpr const char* kExtensionID = "VORN.Actions.BidNodeEditor";

std::string PluginFile(const std::string& name) {
    return text::IncludeTrailingPathDelimiter(VORN_PLUGIN_DIR) + name;
}

// Counts its own releases, so a test sees what GetExtensionImpl let go.
class TProbe : public Implements<IEXOConfigValues> {
public:
    // Keeps a reference to the caller's flag, so the flag must outlive the probe: the destructor
    // writes to it.
    explicit TProbe(bool& destroyed) : destroyed_(destroyed) {}
    // The flag is set when the object is destroyed, that is after its last reference has gone, not
    // at each release.
    ~TProbe() override { destroyed_ = true; }
    std::string VORN_STDCALL GetValue(const std::string&) override { return {}; }
    void VORN_STDCALL SetValue(const std::string&, const std::string&) override {}

private:
    bool& destroyed_;
};

class PluginModuleTest : public ReferenceHostTest {
protected:
    // The base set-up comes first because the lines after it use host. Standard services are
    // installed before the plugin is loaded.
    void SetUp() override {
        ReferenceHostTest::SetUp();
        host->InstallStandardServices();
        plugin = host->Registry()->LoadPlugin(PluginFile("VORN.Actions.BidNodeEditor.json"));
    }
    void TearDown() override {
        // Drops the fixture's plugin reference while the host is still up, before the base class
        // takes its turn.
        plugin.Reset();
        ReferenceHostTest::TearDown();
    }

    IPtr<IVORNEditorWindowQuery> NewQuery() {
        return As<IVORNEditorWindowQuery>(plugin->CreateExtensionImpl(kExtensionID));
    }
    // A test stands in for an edit that holds the endpoint: the object is the
    // library's TBidNodeEditorImpl.
    static TBidNodeEditorImpl& Impl(const IPtr<IVORNEditorWindowQuery>& query) {
        // The cast has no run-time check, so the query must come from this plugin's kExtensionID.
        // Any other implementation of the interface would give undefined behaviour.
        return *static_cast<TBidNodeEditorImpl*>(query.get());
    }
    // Counts over the whole log of the test's host, not since the last call.
    size_t MessagesSent() const { return host->Log().OfKind(THostEventKind::MessageSent).size(); }

    IPtr<TReferencePlugin> plugin;
};

// The pointers are asserted rather than expected because the following lines dereference them.
TEST_F(PluginModuleTest, DeclarationBesideTheLibraryDeclaresTheExtension) {
    ASSERT_TRUE(plugin->HasLibrary());
    EXPECT_EQ(plugin->GetName(), "VORN.Actions.BidNodeEditor");
    IPtr<IEXOExtension> extension = host->Registry()->FindExtension(kExtensionID);
    ASSERT_TRUE(extension);
    EXPECT_EQ(extension->GetConfigValues()->GetValue("BidType"), "");
    IPtr<IEXOConfigElement> uiActions = extension->GetConfigElement()->GetChildren()->FindByName("UiActions");
    ASSERT_TRUE(uiActions);
    EXPECT_TRUE(uiActions->GetChildren()->FindByName("TRLUiActions"));
    EXPECT_TRUE(uiActions->GetChildren()->FindByName("RQP4UiActions"));
}

// Comparing whole sets fails on an extra exported symbol as well as on a missing entry point.
TEST_F(PluginModuleTest, LibraryExportsExactlyGetExtensionImpl) {
    const std::string library = plugin->LibraryPath();
    EXPECT_EQ(vorn::testing::ExportedNames(files::ToOsPath(library).string()),
              std::set<std::string>{"GetExtensionImpl"});
}

TEST_F(PluginModuleTest, ActionObjectAnswersTheHostsInterfacesAndKeepsItsExtension) {
    IPtr<IInterface> object = plugin->CreateExtensionImpl(kExtensionID);
    IPtr<IEXOAction> action = As<IEXOAction>(object);
    ASSERT_TRUE(Supports<IVORNEditorWindowQuery>(object));
    // One object: the basic interface of each is the same.
    EXPECT_EQ(Supports<IInterface>(action), Supports<IInterface>(As<IVORNEditorWindowQuery>(object)));
    // Compares addresses, so the action must hold the very extension object the registry has, not
    // one with equal content.
    EXPECT_EQ(action->GetExtension().get(),
              static_cast<IEXOExtension*>(host->Registry()->FindReferenceExtension(kExtensionID).get()));
    EXPECT_EQ(Impl(As<IVORNEditorWindowQuery>(object)).GetRegistry().get(),
              static_cast<IEXORegistry*>(host->Registry().get()));
    EXPECT_FALSE(Impl(As<IVORNEditorWindowQuery>(object)).FKeepFile);
}

// The second call must return the object the first one made. This differs from
// CreateExtensionImpl, which makes a new object at each call.
TEST_F(PluginModuleTest, RegistryMakesTheActionOnFirstUseUnderTheExtensionID) {
    IPtr<IInterface> first = EXOFramework::CreateFirstInstance(host->Registry(), kExtensionID, false);
    ASSERT_TRUE(Supports<IVORNEditorWindowQuery>(first));
    EXPECT_EQ(EXOFramework::CreateFirstInstance(host->Registry(), kExtensionID, false), first);
}

// The endpoint is left as the new object has it. The message count shows that the false answer
// comes without asking a window.
TEST_F(PluginModuleTest, QueryEditorWindowWithoutEndpointIsFalseAndSendsNothing) {
    IPtr<IVORNEditorWindowQuery> query = NewQuery();
    EXPECT_FALSE(query->QueryEditorWindow());
    EXPECT_EQ(MessagesSent(), 0u);
}

TEST_F(PluginModuleTest, QueryEditorWindowFollowsThePricingWindowsReply) {
    IPtr<IVORNEditorWindowQuery> query = NewQuery();
    Impl(query).FApplicationEP = host->PricingApp();
    struct {
        Windows::LRESULT reply;
        // Only reply 0 means true. The other rows cover a positive value, a negative one and one
        // equal to the message number, and all must give false.
        bool expected;
    } cases[] = {{0, true}, {1, false}, {-1, false}, {2025, false}};
    for (const auto& c : cases) {
        host->PricingApp()->SetQueryReply(c.reply);
        EXPECT_EQ(query->QueryEditorWindow(), c.expected) << "reply " << c.reply;
    }
    const auto& sent = host->UI().SentMessages();
    // Four cases with one query each make four messages. This is an assertion because the first
    // log entry is indexed below.
    ASSERT_EQ(sent.size(), 4u);
    for (const auto& message : sent) {
        EXPECT_EQ(message.window, host->PricingApp()->WindowHandle());
        EXPECT_EQ(message.message, 2025u);
    }
    EXPECT_EQ(host->Log().OfKind(THostEventKind::MessageSent)[0].Text(),
              "message 2025 (0, 0) to RQP4 pricing window -> 0");

    // The edit is over: no endpoint, no message.
    Impl(query).FApplicationEP = nullptr;
    EXPECT_FALSE(query->QueryEditorWindow());
    EXPECT_EQ(sent.size(), 4u);
}

// The endpoint belongs to the object and not to the library: setting it on the first must leave
// the second answering false.
TEST_F(PluginModuleTest, EachCallMakesAnIndependentObject) {
    IPtr<IVORNEditorWindowQuery> first = NewQuery();
    IPtr<IVORNEditorWindowQuery> second = NewQuery();
    ASSERT_NE(first, second);
    Impl(first).FApplicationEP = host->PricingApp();
    EXPECT_TRUE(first->QueryEditorWindow());
    EXPECT_FALSE(second->QueryEditorWindow());

    // Releasing the first object must not disturb the second, which gets its own endpoint next and
    // then follows a changed reply.
    first.Reset();
    Impl(second).FApplicationEP = host->PricingApp();
    EXPECT_TRUE(second->QueryEditorWindow());
    host->PricingApp()->SetQueryReply(3);
    EXPECT_FALSE(second->QueryEditorWindow());
}

TEST_F(PluginModuleTest, EntryReleasesWhatTheCallersVariableHeld) {
    // Fetches the exported function by name and calls it directly, so the test controls the
    // variable that receives the object.
    auto entry = reinterpret_cast<TGetExtensionImplProc>(
        FindLibrarySymbol(LoadPluginLibrary(plugin->LibraryPath()), kGetExtensionImplName));
    ASSERT_NE(entry, nullptr);
    IPtr<IEXOExtension> extension = host->Registry()->FindExtension(kExtensionID);
    // The baseline is taken after the extension is fetched, so later differences come from the
    // probe and the action objects alone.
    const int32_t live = LiveObjectCount();

    bool destroyed = false;
    // Detach hands the probe's reference to the raw variable. No smart pointer will release it, so
    // its destruction must come from the entry call.
    IInterface* variable = MakeObject<TProbe>(destroyed).Detach();
    entry(&variable, extension.get());
    EXPECT_TRUE(destroyed);
    ASSERT_NE(variable, nullptr);
    EXPECT_TRUE(Supports<IVORNEditorWindowQuery>(variable));

    // A second call replaces the first object, which goes.
    IInterface* before = variable;
    entry(&variable, extension.get());
    EXPECT_NE(variable, before);
    // One more than the baseline is the second action object: the probe and the first action are
    // both gone.
    EXPECT_EQ(LiveObjectCount(), live + 1);
    // The raw variable owns its reference, so it is released by hand. This brings the count back
    // to the baseline for the last check.
    variable->Release();

    // Without a variable to store into, nothing is kept.
    entry(nullptr, extension.get());
    // An object made for the null call and then left behind would show here as one above the
    // baseline.
    EXPECT_EQ(LiveObjectCount(), live);
}

}  // namespace
