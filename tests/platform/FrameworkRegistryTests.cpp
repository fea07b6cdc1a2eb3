// The reference framework: declarations, configuration values, the instance
// manager and the way back from an extension to its registry.
#include <gtest/gtest.h>

#include <string>

#include "ReferenceHostSupport.h"
#include "host/core/Exceptions.h"
#include "host/exo/EXOFramework.h"
#include "platform/framework/ReferenceFramework.h"

using namespace vorn;
using namespace vorn::platform;
using vorn::testing::ReferenceHostTest;

namespace {

// 编辑 — a caption in the declaration, UTF-8 on disk and GBK in memory.
constexpr const char* kEditUtf8 = "\xE7\xBC\x96\xE8\xBE\x91";
// Two bytes for each of the two characters, against three in the UTF-8 form, so a loader that kept
// the file's bytes unconverted would fail the Caption check below.
constexpr const char* kEditGbk = "\xB1\xE0\xBC\xAD";

// The extension text is pasted in as it stands, so a caller may pass one JSON object or several
// joined by commas; kExtension + "," + kExtension gives an array of two.
std::string Declaration(const std::string& extensions) {
    return R"({ "Plugin": "Test.Plugin", "Extensions": [)" + extensions + "] }";
}

// The raw literal is broken off around Caption to splice in the UTF-8 bytes. The std::string in
// the middle is what makes the + work, since two plain character pointers cannot be added.
const std::string kExtension = R"({
    "ID": "Test.Extension", "Point": "Test.Point",
    "ConfigValues": { "BidType": "Bidder" },
    "Element": { "Name": "Test.Extension", "Attributes": { "Caption": ")" +
                               std::string(kEditUtf8) + R"(" },
                 "Children": [ { "Name": "UiActions", "Children": [
                                   { "Name": "TRLUiActions" }, { "Name": "RQP4UiActions" } ] } ] } })";

// A plain object to register.
class TThing : public Implements<IEXOConfigValues> {
public:
    // The same answer for every name: the tests using this type compare which object they were
    // given, not what it holds.
    std::string VORN_STDCALL GetValue(const std::string&) override { return "thing"; }
    void VORN_STDCALL SetValue(const std::string&, const std::string&) override {}
};

class RegistryTest : public ReferenceHostTest {
protected:
    // Goes through the host at each call, so the tests work on the registry whose activity lands
    // in host->Log().
    IPtr<TReferenceRegistry> Registry() { return host->Registry(); }
    IPtr<TReferenceInstanceManager> Manager() { return host->Registry()->InstanceManager(); }
};

TEST_F(RegistryTest, DeclarationGivesExtensionValuesAndElementTree) {
    Registry()->LoadPluginFromText(Declaration(kExtension), "", "test.json");

    // Asked for in lower case on purpose: look-up ignores case, while GetID below still gives the
    // spelling of the declaration.
    IPtr<IEXOExtension> extension = Registry()->FindExtension("test.extension");
    ASSERT_TRUE(extension);
    EXPECT_EQ(extension->GetID(), "Test.Extension");
    EXPECT_EQ(extension->GetConfigValues()->GetValue("BIDTYPE"), "Bidder");
    EXPECT_EQ(EXOFramework::GetExtensionConfigValue(extension, "BidType", "x"), "Bidder");
    // The default comes back only for a name the declaration does not set; "BidType" above is set,
    // so its "x" is ignored.
    EXPECT_EQ(EXOFramework::GetExtensionConfigValue(extension, "Unset", "fallback"), "fallback");

    IPtr<IEXOConfigElement> root = extension->GetConfigElement();
    // The text was loaded as UTF-8, and the attribute is expected in GBK, the encoding used in
    // memory.
    EXPECT_EQ(root->GetAttribute("Caption"), kEditGbk);
    IPtr<IEXOConfigElement> uiActions = root->GetChildren()->FindByName("UiActions");
    ASSERT_TRUE(uiActions);
    IPtr<IEXOConfigElements> children = uiActions->GetChildren();
    ASSERT_EQ(children->Count(), 2);
    EXPECT_EQ(children->Items(0)->GetName(), "TRLUiActions");
    EXPECT_EQ(children->FindByName("RQP4UiActions")->GetName(), "RQP4UiActions");
    EXPECT_FALSE(children->FindByName("Missing"));
    // Two children have indexes 0 and 1, so 2 is the first one out of range. An index out of range
    // raises, whereas an unknown name just gives nil.
    EXPECT_THROW(children->Items(2), Exception);
    // An element declared without "Children" still gives a list, an empty one, so callers can walk
    // the tree without a nil check.
    EXPECT_EQ(children->Items(0)->GetChildren()->Count(), 0);
}

TEST_F(RegistryTest, ExtensionReachesItsRegistryUntilTheRegistryIsGone) {
    IPtr<IEXOExtension> extension;
    {
        // A registry of the test's own rather than the host's, so that it goes away at the closing
        // brace while the extension, declared outside, lives on.
        auto registry = MakeObject<TReferenceRegistry>();
        registry->LoadPluginFromText(Declaration(kExtension), "", "test.json");
        extension = registry->FindExtension("Test.Extension");
        EXPECT_EQ(EXOFramework::GetExtensionRegistry(extension).get(),
                  static_cast<IEXORegistry*>(registry.get()));
    }
    // The extension outlives its registry: the way up gives nil, not freed memory.
    EXPECT_FALSE(extension->GetPlugin());
    EXPECT_FALSE(EXOFramework::GetExtensionRegistry(extension));
}

TEST_F(RegistryTest, BadDeclarationsNameTheFileAndPlaceAndChangeNothing) {
    // The expected text is only a fragment of the message, searched for below, so the wording
    // around it may change without breaking a row.
    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    } cases[] = {
        {"not JSON", "{ \"Plugin\": ", "test.json: not a valid declaration at byte"},
        {"no plugin name", R"({ "Extensions": [] })", "\"Plugin\" is missing"},
        {"no extension ID", Declaration(R"({ "Point": "x" })"), "Extensions[0]: \"ID\" is missing"},
        {"child without name", Declaration(R"({ "ID": "A", "Element": { "Children": [ {} ] } })"),
         "Element.Children[0]: \"Name\" is missing"},
        {"value not text", Declaration(R"({ "ID": "A", "ConfigValues": { "BidType": 1 } })"),
         "ConfigValues.BidType: a text is expected"},
        {"missing library", R"({ "Plugin": "P", "Library": "NoSuchLibrary", "Extensions": [] })",
         "Plug-in library not found"},
        {"extension twice", Declaration(kExtension + "," + kExtension), "twice"},
    };
    // All rows load into the same registry. The check for no plug-ins at the end of each pass
    // therefore also ensures that the next row starts from an empty one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Registry()->LoadPluginFromText(c.text, "", "test.json");
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_NE(e.Message().find(c.expected), std::string::npos) << e.Message();
        }
        EXPECT_TRUE(Registry()->Plugins().empty());
    }
}

TEST_F(RegistryTest, ASecondPluginMayNotDeclareAKnownExtension) {
    Registry()->LoadPluginFromText(Declaration(kExtension), "", "a.json");
    EXPECT_THROW(Registry()->LoadPluginFromText(Declaration(kExtension), "", "b.json"), Exception);
    // The plug-in that remains is the one from a.json; the refused load neither replaces it nor
    // adds a second entry.
    EXPECT_EQ(Registry()->Plugins().size(), 1u);
}

TEST_F(RegistryTest, ConfigValuesAreEmptyUntilSetAndEverySetIsLogged) {
    IPtr<IEXOConfigValues> values = Registry()->GetConfigValues();
    EXPECT_EQ(values->GetValue("SystemName"), "");
    values->SetValue("SystemName", "RQP4");
    // Same key in another case: the value is overwritten, not stored beside the first, yet the log
    // keeps the spelling each caller used.
    values->SetValue("systemname", "VORN");
    EXPECT_EQ(values->GetValue("SYSTEMNAME"), "VORN");
    EXPECT_EQ(host->Log().Lines(), (std::vector<std::string>{"config SystemName := \"RQP4\"",
                                                             "config systemname := \"VORN\""}));
    host->PresetConfigValue("SystemTitle", "T");
    EXPECT_EQ(values->GetValue("SystemTitle"), "T");
    // Still the two lines from the SetValue calls: a preset value can be read like any other but
    // leaves no trace in the log.
    EXPECT_EQ(host->Log().Size(), 2u);
}

TEST_F(RegistryTest, FindNeverCreatesCreateFirstInstanceCreatesOnceAndKeeps) {
    int made = 0;
    Manager()->RegisterFactory("Svc.A", [&]() -> IPtr<IInterface> {
        ++made;
        return MakeObject<TThing>();
    });
    IPtr<IEXORegistry> registry = Registry();
    // With only a factory registered, both find calls give nil and leave the counter at 0.
    EXPECT_FALSE(EXOFramework::FindFirstInstance(registry, "Svc.A"));
    EXPECT_FALSE(Manager()->FindInstance("Svc.A"));
    EXPECT_EQ(made, 0);

    // The first call runs the factory and keeps the result; the second, in another case, gets the
    // same object, so the counter stays at 1.
    IPtr<IInterface> first = EXOFramework::CreateFirstInstance(registry, "svc.a", false);
    IPtr<IInterface> again = EXOFramework::CreateFirstInstance(registry, "SVC.A", false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, again);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(EXOFramework::FindFirstInstance(registry, "Svc.A"), first);
    EXPECT_EQ(Manager()->FindInstance("Svc.A"), first);
    // Every look-up is logged (the sweep fails each in turn); an instance is made once.
    EXPECT_EQ(host->Log().Lines(), (std::vector<std::string>{
                                       "registry FindFirstInstance(Svc.A)", "registry FindInstance(Svc.A)",
                                       "registry CreateFirstInstance(svc.a)", "instance created: svc.a",
                                       "registry CreateFirstInstance(SVC.A)", "registry FindFirstInstance(Svc.A)",
                                       "registry FindInstance(Svc.A)"}));

    // A fresh one on request, not kept.
    IPtr<IInterface> fresh = EXOFramework::CreateFirstInstance(registry, "Svc.A", true);
    EXPECT_NE(fresh, first);
    EXPECT_EQ(EXOFramework::FindFirstInstance(registry, "Svc.A"), first);

    // An ID nobody registered gives nil rather than an exception.
    EXPECT_FALSE(EXOFramework::CreateFirstInstance(registry, "Svc.None", false));
}

// "Point" gets two entries in this order: a factory that yields nothing, then a ready object. The
// FirstInstance calls look at the factory alone and give nil, while FindInstance goes past it to
// the object.
TEST_F(RegistryTest, FirstInstanceIsTheFirstEntrysFindInstanceAnyExistingOne) {
    auto existing = MakeObject<TThing>();
    Manager()->RegisterFactory("Point", []() -> IPtr<IInterface> { return nullptr; });
    Manager()->RegisterInstance("Point", existing);
    EXPECT_FALSE(Manager()->FindFirstInstance("Point"));
    EXPECT_EQ(Manager()->FindInstance("Point").get(), static_cast<IInterface*>(existing->BasicInterface()));
    // The first entry cannot make one: nothing to give.
    EXPECT_FALSE(Manager()->CreateFirstInstance("Point", false));
    Manager()->Unregister("point");
    // FindInstance reached the ready object a moment ago, so nil here shows that its entry went
    // too, not just the factory's.
    EXPECT_FALSE(Manager()->FindInstance("Point"));
}

TEST_F(RegistryTest, UpdateBracketsNestAndAnUnmatchedEndRaises) {
    Manager()->BeginUpdate();
    Manager()->BeginUpdate();
    Manager()->EndUpdate();
    Manager()->EndUpdate();
    EXPECT_THROW(Manager()->EndUpdate(), Exception);
    // The depth logged is the one after the call: 1, 2, 1, 0. The unmatched third EndUpdate raises
    // and adds no line.
    EXPECT_EQ(host->Log().Lines(),
              (std::vector<std::string>{"instance manager BeginUpdate (depth 1)",
                                        "instance manager BeginUpdate (depth 2)",
                                        "instance manager EndUpdate (depth 1)",
                                        "instance manager EndUpdate (depth 0)"}));
}

TEST_F(RegistryTest, UtilitiesGiveNilWithoutRegistryOrInstanceManager) {
    EXPECT_FALSE(EXOFramework::FindInstanceManager(nullptr));
    EXPECT_FALSE(EXOFramework::CreateFirstInstance(nullptr, "X", false));
    EXPECT_FALSE(EXOFramework::FindFirstInstance(nullptr, "X"));
    EXPECT_EQ(EXOFramework::GetExtensionConfigValue(nullptr, "BidType", "d"), "d");
    EXPECT_FALSE(EXOFramework::GetExtensionRegistry(nullptr));

    // Installed before the manager is hidden, so the success at the end shows that hiding it loses
    // no registrations.
    host->InstallStandardServices();
    Registry()->SetInstanceManagerPresent(false);
    EXPECT_FALSE(EXOFramework::CreateFirstInstance(Registry(), kDataManagerID, false));
    Registry()->SetInstanceManagerPresent(true);
    EXPECT_TRUE(EXOFramework::CreateFirstInstance(Registry(), kDataManagerID, false));
}

TEST_F(RegistryTest, InstanceManagerCanBeMadeToFail) {
    // Calls are counted per operation: the first BeginUpdate passes and the second fails, and
    // neither counts towards the EndUpdate planned further down.
    Manager()->Faults().FailOn("BeginUpdate", 2);
    Manager()->BeginUpdate();
    EXPECT_THROW(Manager()->BeginUpdate(), Exception);
    // The failed BeginUpdate opened no bracket, so the depth stays at 1 and a single EndUpdate is
    // owed.
    EXPECT_EQ(Manager()->UpdateDepth(), 1);
    // A failing EndUpdate still closes its bracket: the caller taking it
    // back on the way out has no second chance.
    Manager()->Faults().FailOn("EndUpdate", 1);
    EXPECT_THROW(Manager()->EndUpdate(), Exception);
    EXPECT_EQ(Manager()->UpdateDepth(), 0);
}

}  // namespace
