// How the plug-in reaches the host: accessors, context queries, node naming,
// window titles, the system menu and the constant tables.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ReferenceHostSupport.h"
#include "VORN/Common/VORNLiterals.h"
#include "VORN/Common/VORNTypes.h"
#include "VORN/Common/VORNUtils.h"
#include "VORN/Plugins/Actions/BidNodeEditor/BidNodeEditorImpl.h"
#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/ui/VCLForms.h"
#include "host/ui/WinAPI.h"

using namespace vorn;
using namespace vorn::platform;
using vorn::testing::AddNode;
using vorn::testing::BidModel;
using vorn::testing::BidNodes;
using vorn::testing::ReferenceHostTest;
using vorn::testing::ScratchFolder;

namespace {

// Double-byte characters whose trail byte is 0x5C, the code of '\'.
constexpr const char* kDoubleByte5C = "\x81\x5C";      // 乗
constexpr const char* kOtherDoubleByte5C = "\xAC\x5C";  // 琝

// Ties the expected assertion to the VORNUtils unit, so a test names only the line constant.
void ExpectAssertion(const std::function<void()>& call, int32_t line) {
    vorn::testing::ExpectAssertion(call, VORNUtils::kUnitPath, line);
}

// A host with the services installed and an extension of the plug-in's ID
// (declared in code, no library).
class VORNUtilsTest : public ReferenceHostTest {
protected:
    // The plug-in text is loaded before its extension is looked up, and SystemTitle is preset
    // because the window title tests expect it as the ending.
    void SetUp() override {
        ReferenceHostTest::SetUp();
        host->InstallStandardServices();
        host->Registry()->LoadPluginFromText(
            R"({ "Plugin": "P", "Extensions": [ { "ID": "VORN.Actions.BidNodeEditor" } ] })", "", "P.json");
        extension = host->Registry()->FindReferenceExtension("VORN.Actions.BidNodeEditor");
        registry = host->Registry();
        model = BidModel();
        host->DataManager()->SetModel(model);
        host->PresetConfigValue("SystemTitle", "VORN");
    }
    // The fixture lets go of its references first, so none of them is still held when the base
    // class tears down the host.
    void TearDown() override {
        extension.Reset();
        registry.Reset();
        model.Reset();
        ReferenceHostTest::TearDown();
    }

    IPtr<TReferenceExtension> extension;
    IPtr<IEXORegistry> registry;
    IPtr<IDQEModel> model;
};

// --- bid type -----------------------------------------------------------------

TEST_F(VORNUtilsTest, BidTypeFromExtensionValueElseApplicationValue) {
    // An empty string stands for a value that is not set. Matching ignores case but not blanks, so
    // " Bidder" asserts, and so does the shortened "Own".
    struct Case {
        const char* own;
        const char* global;
        int expected;  // -1: assertion
    } cases[] = {
        {"Bidder", "", btBidder},         {"bidder", "", btBidder},
        {"OWNER", "", btOwner},           {"OwnerEstimate", "", btOwnerEstimate},
        {"ownerestimate", "", btOwnerEstimate}, {"VTS", "", btVTS},
        {"wkr", "", btWKR},               {"", "WKR", btWKR},
        {"Owner", "Bidder", btOwner},     {" Bidder", "", -1},
        {"Bidder ", "", -1},              {"Own", "", -1},
        {"", "", -1},                     {"", "Tenderer", -1},
        // The application-wide value stands in for a missing value only, not a wrong one.
        {"Tenderer", "Bidder", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("own '") + c.own + "' global '" + c.global + "'");
        // Both values are preset for each case, so nothing carries over from the case before.
        extension->ConfigValues()->Preset("BidType", c.own);
        host->PresetConfigValue("BidType", c.global);
        if (c.expected < 0)
            ExpectAssertion([&] { VORNUtils::GetBidType(extension); }, VORNUtils::kLineOfUnknownBidType);
        else
            EXPECT_EQ(VORNUtils::GetBidType(extension), c.expected);
    }
}

TEST(VORNTypesTables, NodeTypesShareTheEditor) {
    using BidNodeEditorImpl::NodeTypeEditorIDs;
    // The table is indexed by node type: project and unit project nodes give the same ID, memo
    // nodes one of their own.
    EXPECT_EQ(NodeTypeEditorIDs[ntProject], "RQP4.EndPoint.Application");
    EXPECT_EQ(NodeTypeEditorIDs[ntMemo], "VORN.Actions.BidNodeEditor.EditProject");
    EXPECT_EQ(NodeTypeEditorIDs[ntUnitProject], NodeTypeEditorIDs[ntProject]);
}

// --- accessors ----------------------------------------------------------------

TEST_F(VORNUtilsTest, AccessorsFindEachServiceUnderItsID) {
    // The cast gives the service object's pointer for that very interface, so equality shows that
    // the registered object itself came back and not a substitute.
    EXPECT_EQ(VORNUtils::GetDataManager(registry).get(),
              static_cast<IVORNDataManagerEP*>(host->DataManager().get()));
    EXPECT_EQ(VORNUtils::GetExtensionDataManager(extension).get(),
              static_cast<IVORNDataManagerEP*>(host->DataManager().get()));
    EXPECT_EQ(VORNUtils::GetBidExplorerActions(registry).get(),
              static_cast<IVORNBidExplorerActions*>(host->BidExplorer().get()));
    EXPECT_EQ(VORNUtils::GetProjectParam(registry).get(),
              static_cast<IVORNProjectParamEP*>(host->ProjectParam().get()));
    EXPECT_EQ(VORNUtils::GetSyncProjectData(registry).get(),
              static_cast<IVORNSyncProjectData*>(host->SyncProjectData().get()));
    EXPECT_EQ(VORNUtils::GetBDSCacheSynEvents(registry).get(),
              static_cast<IVORNBDSCacheSynEventsEP*>(host->BDSCacheSynEvents().get()));
}

TEST_F(VORNUtilsTest, AccessorsGiveNilWhenAbsentAndRaiseForAForeignObject) {
    using Accessor = bool (*)(const IPtr<IEXORegistry>&);
    struct Case {
        const char* id;
        // Reduces accessors with different return types to one signature, so that a single loop
        // can run them all.
        Accessor found;
    } cases[] = {
        {kDataManagerID, [](const IPtr<IEXORegistry>& r) { return bool(VORNUtils::GetDataManager(r)); }},
        {kBidExplorerActionsID,
         [](const IPtr<IEXORegistry>& r) { return bool(VORNUtils::GetBidExplorerActions(r)); }},
        {kProjectParamID, [](const IPtr<IEXORegistry>& r) { return bool(VORNUtils::GetProjectParam(r)); }},
        {kSyncProjectDataID,
         [](const IPtr<IEXORegistry>& r) { return bool(VORNUtils::GetSyncProjectData(r)); }},
        {kBDSCacheSynEventsID,
         [](const IPtr<IEXORegistry>& r) { return bool(VORNUtils::GetBDSCacheSynEvents(r)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_TRUE(c.found(registry));
        // Each accessor meets three states: service present, ID empty, and an object of another
        // kind under the ID. Only the last raises; an empty ID is an ordinary nil.
        host->RemoveService(c.id);
        EXPECT_FALSE(c.found(registry));
        // Something that is not the service sits under the ID.
        host->ReplaceService(c.id, IPtr<IVORNBidNodeMemoEditorEP>(host->MemoEditor()));
        EXPECT_THROW(c.found(registry), EIntfCastError);
        // Puts the real service back so that the next case starts from a complete host.
        host->InstallService(c.id);
    }
    // A nil registry or extension counts as an absent service and does not raise.
    EXPECT_FALSE(VORNUtils::GetDataManager(nullptr));
    EXPECT_FALSE(VORNUtils::GetExtensionDataManager(nullptr));
}

TEST_F(VORNUtilsTest, BidExplorerAndProjectParamAreNeverCreated) {
    // Offered only as factories: the accessors that must not create find nothing.
    auto manager = host->Registry()->InstanceManager();
    // The installed instances have to go first, or the accessors would find them and the factories
    // would not be tested.
    manager->Unregister(kBidExplorerActionsID);
    manager->Unregister(kProjectParamID);
    manager->RegisterFactory(kBidExplorerActionsID, [this] { return IPtr<IInterface>(host->BidExplorer()); });
    manager->RegisterFactory(kProjectParamID, [this] { return IPtr<IInterface>(host->ProjectParam()); });
    EXPECT_FALSE(VORNUtils::GetBidExplorerActions(registry));
    EXPECT_FALSE(VORNUtils::GetProjectParam(registry));
    // The log is checked as well as the nil results, since an instance made and then discarded
    // would still leave an entry.
    EXPECT_TRUE(host->Log().OfKind(THostEventKind::InstanceCreated).empty());
    // The data manager is made on first use.
    EXPECT_TRUE(VORNUtils::GetDataManager(registry));
    // The two lookups before left no entry, so this single one belongs to the data manager.
    EXPECT_EQ(host->Log().OfKind(THostEventKind::InstanceCreated).size(), 1u);
}

// --- files --------------------------------------------------------------------

TEST(VORNUtilsFiles, DQEFilesDirWithOrWithoutTheFinalDelimiter) {
    // This path ends in the bytes 81 5C. A plain comparison of the last byte with '\' would take
    // the folder for already delimited and join DQEFiles straight onto its name.
    const std::string dbc5C = std::string("D:\\Bids\\") + kDoubleByte5C;
    struct Case {
        std::string base;
        char delim;
        std::string expected;
    } cases[] = {
        {"D:\\Bids", '\\', "D:\\Bids\\DQEFiles\\"},
        {"D:\\Bids\\", '\\', "D:\\Bids\\DQEFiles\\"},
        {"/srv/bids", '/', "/srv/bids/DQEFiles/"},
        {"/srv/bids/", '/', "/srv/bids/DQEFiles/"},
        // The last byte is a trail byte, not a delimiter: one is added.
        {dbc5C, '\\', dbc5C + "\\DQEFiles\\"},
        {dbc5C + "\\", '\\', dbc5C + "\\DQEFiles\\"},
        {std::string("D:\\") + kOtherDoubleByte5C + kDoubleByte5C, '\\',
         std::string("D:\\") + kOtherDoubleByte5C + kDoubleByte5C + "\\DQEFiles\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(VORNUtils::GetDQEFilesDir(c.base, c.delim), c.expected) << c.base;
    // Without a delimiter argument the platform's own applies, so the expected path is built with
    // the text helper, not written out.
    EXPECT_EQ(VORNUtils::GetDQEFilesDir("base"),
              text::IncludeTrailingPathDelimiter(text::IncludeTrailingPathDelimiter("base") + "DQEFiles"));
}

TEST(VORNUtilsFiles, ProjectCaptionIsTheFileNameOrNewProject) {
    // The byte 5C sits inside the file name: cutting after it would leave only ".NKB4" as the
    // caption.
    const std::string name5C = std::string("Tower") + kDoubleByte5C + ".NKB4";
    EXPECT_EQ(VORNUtils::GetProjectCaption("D:\\Bids\\" + name5C, '\\'), name5C);
    // Here the double-byte character is in the folder, directly before a real delimiter, and only
    // the real one separates.
    EXPECT_EQ(VORNUtils::GetProjectCaption(std::string("D:\\") + kDoubleByte5C + "\\Tower.NKB4", '\\'),
              "Tower.NKB4");
    EXPECT_EQ(VORNUtils::GetProjectCaption("/srv/Tower.NKB4", '/'), "Tower.NKB4");
    EXPECT_EQ(VORNUtils::GetProjectCaption("", '\\'), gbk::kNewProject);
}

TEST_F(VORNUtilsTest, DeleteSubProjectFilesRemovesOnlyWhatExists) {
    ScratchFolder folder;
    host->DataManager()->SetSubProjectFiles(5, folder.File("5.RQP4"), folder.File("5.BDS"));
    files::WriteFileAtomically(folder.File("5.RQP4"), "pricing");
    files::WriteFileAtomically(folder.File("5.BDS"), "cache");

    // Pricing file and cache file are deleted by separate calls, and removing the cache must leave
    // the pricing file in place.
    VORNUtils::DeleteSubProjectCacheFile(extension, 5);
    EXPECT_FALSE(files::FileExists(folder.File("5.BDS")));
    EXPECT_TRUE(files::FileExists(folder.File("5.RQP4")));
    VORNUtils::DeleteSubProjectCacheFile(extension, 5);  // already gone: nothing happens
    VORNUtils::DeleteSubProjectFile(extension, 5);
    EXPECT_FALSE(files::FileExists(folder.File("5.RQP4")));
    EXPECT_NO_THROW(VORNUtils::DeleteSubProjectFile(extension, 5));
    // Each of the four delete calls asks the data manager for the paths anew, including the two
    // that found nothing to delete.
    EXPECT_EQ(host->DataManager()->CallCount("GetSubProjectFiles"), 4);

    // Without a data manager the paths cannot be had; that raises, whereas a file already gone is
    // accepted quietly.
    host->RemoveService(kDataManagerID);
    EXPECT_THROW(VORNUtils::DeleteSubProjectFile(extension, 5), Exception);
}

// --- nodes --------------------------------------------------------------------

TEST_F(VORNUtilsTest, NodeTypeIsTheLowByteAndNeedsANode) {
    IPtr<IDQERecord> root = AddNode(model, 1, nullptr, "Root", 0);
    EXPECT_EQ(VORNUtils::GetNodeType(root), ntProject);
    EXPECT_EQ(VORNUtils::GetNodeType(AddNode(model, 2, root, "Memo", 1)), ntMemo);
    // 258 is 256 + 2: the low byte 2 is the unit project type, and the higher bits must not affect
    // it.
    EXPECT_EQ(VORNUtils::GetNodeType(AddNode(model, 3, root, "Unit", 258)), ntUnitProject);
    // The low byte is returned as it stands, so 7 comes back as 7 and raises nothing.
    EXPECT_EQ(static_cast<int>(VORNUtils::GetNodeType(AddNode(model, 4, root, "Odd", 7))), 7);
    ExpectAssertion([] { VORNUtils::GetNodeType(nullptr); }, VORNUtils::kLineOfNoNodeForType);
}

TEST_F(VORNUtilsTest, RootIsTheFirstNodeWithoutParent) {
    EXPECT_FALSE(VORNUtils::FindRootBidNode(model));  // empty table
    IPtr<IDQERecord> a = AddNode(model, 10, nullptr, "A", 2);
    // Parent 12 does not exist yet when node 10 is added, so the link is set by number. The first
    // record thus has a parent, and the search must pass 10 and 11 to reach 12; 13 also has no
    // parent but comes later.
    a->SetAsInteger("PID", 12);
    AddNode(model, 11, a, "B", 2);
    AddNode(model, 12, nullptr, "Root", 0);
    AddNode(model, 13, nullptr, "Second root", 0);
    IPtr<IDQERecord> root = VORNUtils::FindRootBidNode(model);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->ID(), 12);

    // A nil model and a model without a node table both give nil, the same answer as an empty
    // table.
    EXPECT_FALSE(VORNUtils::FindRootBidNode(nullptr));
    EXPECT_FALSE(VORNUtils::FindRootBidNode(vorn::testing::Model({vorn::testing::Database("DB", {})})));
}

// Adds a chain of three nodes to the host's model: Tower (1), Building A (2) below it, Civil works
// (3) below that.
class NodeTreeTest : public VORNUtilsTest {
protected:
    void SetUp() override {
        VORNUtilsTest::SetUp();
        root = AddNode(model, 1, nullptr, "Tower", 0);
        building = AddNode(model, 2, root, "Building A", 2);
        civil = AddNode(model, 3, building, "Civil works", 2);
    }
    void TearDown() override {
        root.Reset();
        building.Reset();
        civil.Reset();
        VORNUtilsTest::TearDown();
    }
    IPtr<IDQERecord> root, building, civil;
};

TEST_F(NodeTreeTest, NodePathNamesTheNodesBelowTheRoot) {
    EXPECT_EQ(VORNUtils::GetNodePath(civil, "."), "Building A.Civil works");
    EXPECT_EQ(VORNUtils::GetNodePath(building, "."), "Building A");
    // The root's own name is left out of every path, so the root itself has an empty one, as has a
    // nil node.
    EXPECT_EQ(VORNUtils::GetNodePath(root, "."), "");
    EXPECT_EQ(VORNUtils::GetNodePath(nullptr, "."), "");
    // The separator is used exactly as given; an empty one runs the names together.
    EXPECT_EQ(VORNUtils::GetNodePath(civil, ""), "Building ACivil works");
    EXPECT_EQ(VORNUtils::GetNodePath(civil, "\\"), "Building A\\Civil works");
}

TEST_F(NodeTreeTest, NodePathOfADeepChainListsEveryNameTopDown) {
    IPtr<IDQERecord> parent = civil;
    std::string expected = "Building A.Civil works";
    // Adds 2000 nodes, IDs 4 to 2003, each below the last. A guard against circular trees must not
    // mistake such a long chain for a circle.
    for (int32_t id = 4; id < 2004; ++id) {
        // Node 1000 has no name, so the path reads "N999..N1001" at that place.
        const std::string name = id == 1000 ? "" : "N" + std::to_string(id);  // an empty name keeps its separators
        parent = AddNode(model, id, parent, name, 2);
        expected += "." + name;
    }
    EXPECT_EQ(VORNUtils::GetNodePath(parent, "."), expected);
}

TEST_F(NodeTreeTest, NodePathOfACircularTreeRaisesInsteadOfHanging) {
    building->SetAsInteger("PID", 3);  // Building A below Civil works below Building A
    // From Civil works the parents lead to Building A and back again, never to the root, so the
    // walk has to notice this by itself.
    EXPECT_THROW(VORNUtils::GetNodePath(civil, "."), Exception);
}

TEST_F(NodeTreeTest, WindowTitlesNameProjectNodePathAndSystem) {
    EXPECT_EQ(VORNUtils::FormatWindowTitle(registry, "A"), "A-VORN");
    // An empty caption drops the hyphen too. The reverse does not hold: with an empty system title
    // the hyphen stays, as in "Tower.NKB4-" below.
    EXPECT_EQ(VORNUtils::FormatWindowTitle(registry, ""), "VORN");
    EXPECT_EQ(VORNUtils::GetSystemTitle(registry), "VORN");
    EXPECT_EQ(VORNUtils::GetSystemTitle(nullptr), "");

    const std::string newProject(gbk::kNewProject);
    // No project file name is set yet, so the title starts with the new project caption.
    EXPECT_EQ(VORNUtils::GetNodeTitle(registry, civil), newProject + "[Building A.Civil works]-VORN");
    // The folder is joined with the platform's delimiter, so the title's file name is split off
    // correctly wherever the test runs.
    host->DataManager()->SetProjectFileName(text::IncludeTrailingPathDelimiter("bids") + "Tower.NKB4");
    EXPECT_EQ(VORNUtils::GetNodeTitle(registry, civil), "Tower.NKB4[Building A.Civil works]-VORN");
    EXPECT_EQ(VORNUtils::GetNodeTitle(registry, building), "Tower.NKB4[Building A]-VORN");
    // The root's path is empty, and the brackets disappear with it.
    EXPECT_EQ(VORNUtils::GetNodeTitle(registry, root), "Tower.NKB4-VORN");
    host->PresetConfigValue("SystemTitle", "");
    EXPECT_EQ(VORNUtils::GetNodeTitle(registry, root), "Tower.NKB4-");

    ExpectAssertion([&] { VORNUtils::GetNodeTitle(registry, nullptr); },
                    VORNUtils::kLineOfNoNodeForTitle);
    host->RemoveService(kDataManagerID);
    // The project's file name comes from the data manager, so a title cannot be formed without
    // one, even for the root.
    EXPECT_THROW(VORNUtils::GetNodeTitle(registry, root), Exception);
}

TEST_F(NodeTreeTest, UniqueNamesCountOnlyTheParentsChildren) {
    AddNode(model, 4, building, "Hall", 2);
    AddNode(model, 5, building, "Hall1", 2);
    AddNode(model, 6, root, "Hall2", 2);  // another parent's child
    EXPECT_TRUE(VORNUtils::NodeNameExists("Hall", building));
    // Names are compared with case, so "hall" does not clash with "Hall".
    EXPECT_FALSE(VORNUtils::NodeNameExists("hall", building));
    EXPECT_FALSE(VORNUtils::NodeNameExists("Hall2", building));
    // Hall and Hall1 are taken below the building, so the number goes on to 2. The Hall2 below the
    // root does not count here.
    EXPECT_EQ(VORNUtils::MakeUniqueNodeName("Hall", building), "Hall2");
    // The number is appended to the whole name: a taken Hall2 becomes Hall21, not Hall3.
    EXPECT_EQ(VORNUtils::MakeUniqueNodeName("Hall2", root), "Hall21");
    EXPECT_EQ(VORNUtils::MakeUniqueNodeName("Roads", building), "Roads");

    // Once Hall is free it is given without a number, although Hall1 still exists.
    BidNodes(model)->FindRecordByID(4)->Delete();  // only Hall1 left
    EXPECT_EQ(VORNUtils::MakeUniqueNodeName("Hall", building), "Hall");
    // Without a parent there are no children to compare with; this raises and does not answer
    // false.
    EXPECT_THROW(VORNUtils::NodeNameExists("Hall", nullptr), Exception);
}

// --- the application window ------------------------------------------------------

TEST_F(VORNUtilsTest, SystemMenuLosesCloseAndMaximizeUntilEnabledAgain) {
    using namespace Windows;
    HWND window = Forms::Application()->Handle();
    VORNUtils::EnableSystemMenu(false);
    // Close is both grayed and disabled, Maximize only disabled, so the two flag values must not
    // be merged into one.
    EXPECT_EQ(host->UI().MenuItemState(window, SC_CLOSE), static_cast<int32_t>(MF_GRAYED | MF_DISABLED));
    EXPECT_EQ(host->UI().MenuItemState(window, SC_MAXIMIZE), static_cast<int32_t>(MF_DISABLED));
    VORNUtils::EnableSystemMenu(true);
    EXPECT_EQ(host->UI().MenuItemState(window, SC_CLOSE), static_cast<int32_t>(MF_ENABLED));
    EXPECT_EQ(host->UI().MenuItemState(window, SC_MAXIMIZE), static_cast<int32_t>(MF_ENABLED));
    // Enabling leaves one "reverted" line: the menu is reset as a whole, not item by item.
    EXPECT_EQ(host->Log().Lines(),
              (std::vector<std::string>{"system menu of Application: SC_CLOSE grayed+disabled",
                                        "system menu of Application: SC_MAXIMIZE disabled",
                                        "system menu of Application: reverted"}));
}

// --- the project pricing file's node tree ---------------------------------------

TEST_F(VORNUtilsTest, CopyBidNodeTableReplacesThePricingFilesTreeWithIDsAndParents) {
    IPtr<IDQEModel> bid = BidModel();
    IPtr<IDQERecord> root = AddNode(bid, 10, nullptr, "Tower", 0);
    IPtr<IDQERecord> building = AddNode(bid, 12, root, "Building", 2);
    // Node 11 is added after its parent 12, so the records are not in ID order, and a copy that
    // sorted them would fail below.
    AddNode(bid, 11, building, "Hall", 2);
    IPtr<IDQEModel> pricing = BidModel();
    AddNode(pricing, 1, nullptr, "stale", 0);
    // Its ID also occurs in the source. The old records must be cleared before copying, or the two
    // would collide.
    AddNode(pricing, 11, nullptr, "stale too", 2);

    VORNUtils::CopyBidNodeTable(pricing, bid);
    IPtr<IDQETable> copied = BidNodes(pricing);
    ASSERT_EQ(copied->RecordCount(), 3);
    struct {
        int32_t id;
        const char* name;
        int32_t parent;  // 0: none
    } expected[] = {{10, "Tower", 0}, {12, "Building", 10}, {11, "Hall", 12}};
    // Compares by position, so the order of the records is checked along with their IDs.
    for (int32_t i = 0; i < 3; ++i) {
        IPtr<IDQERecord> node = copied->Records(i);
        EXPECT_EQ(node->ID(), expected[i].id);
        EXPECT_EQ(node->GetAsString("NodeName"), expected[i].name);
        // The root's PID has to stay null and not become 0, because having no parent is what marks
        // a root.
        if (expected[i].parent) EXPECT_EQ(node->GetAsInteger("PID"), expected[i].parent);
        else EXPECT_TRUE(node->IsNull("PID"));
    }

    // Either table absent: nothing is copied, nothing cleared.
    IPtr<IDQEModel> bare = vorn::testing::Model({vorn::testing::Database("DB", {})});
    // The source has no node table. This must be found out before the destination is cleared, or
    // the pricing file would lose its three nodes.
    VORNUtils::CopyBidNodeTable(pricing, bare);
    VORNUtils::CopyBidNodeTable(bare, bid);
    EXPECT_EQ(copied->RecordCount(), 3);
}

}  // namespace
