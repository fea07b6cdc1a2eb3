// Whole edits of a unit-project node as the host runs them: the action made
// by the built library from its declaration, on the reference host, with a
// template folder, the node's cache and a saved bid project; the pricing
// window's user steps scripted. What the host sees is read from the event
// log and the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BidDataFixtures.h"
#include "UnitProjectTestSupport.h"
#include "VORN/Business/VORNNewSubProjectBuilder.h"
#include "VORN/Common/VORNLiterals.h"
#include "VORN/Plugins/Actions/BidNodeEditor/BidNodeEditorImpl.h"
#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/rqp4/RQP4ModelUtils.h"

namespace vorn::testing {
namespace {

using platform::TPricingStep;
using platform::TReferenceNewUnitProject;
using V = std::vector<std::string>;

constexpr const char* kExtensionID = "VORN.Actions.BidNodeEditor";

std::string PluginFile(const std::string& name) {
    return text::IncludeTrailingPathDelimiter(VORN_PLUGIN_DIR) + name;
}

// What the user types as the project's name in the pricing window.
TPricingStep RenameProject(const std::string& name) {
    return TPricingStep::Change("rename the project", [name](const IPtr<IDQEModel>& model) {
        FirstDBTable(model, "ProjectInfo")->FindRecordByID(1002)->SetAsString("Content", name);
    });
}

class UnitProjectEditTest : public BidderProjectTest {
protected:
    void SetUp() override {
        BidderProjectTest::SetUp();
        plugin = host->Registry()->LoadPlugin(PluginFile("VORN.Actions.BidNodeEditor.json"));
        host->PresetConfigValue("SystemTitle", "VORN");
        host->PresetConfigValue("SystemName", "VORN-BID");
        host->BidExplorer()->SetCurrentNode(node);

        const TSavedProjectFiles saved = SaveBidderProject(*host, work, bid);
        pricingFile = saved.pricingFile;
        projectFile = saved.projectFile;
        action = As<IEXOAction>(plugin->CreateExtensionImpl(kExtensionID));
    }
    void TearDown() override {
        action.Reset();
        plugin.Reset();
        BidderProjectTest::TearDown();
    }

    void Edit(std::vector<TPricingStep> steps) {
        host->PricingApp()->QueueSession(std::move(steps));
        action->Execute(0);
    }
    const platform::TReferencePricingApp::TSession& LastSession() const {
        return host->PricingApp()->Sessions().back();
    }
    // The log lines since `from` that start with one of the prefixes.
    V LinesStarting(std::size_t from, const V& prefixes) const {
        V lines;
        for (const std::string& line : LinesSince(from))
            for (const std::string& prefix : prefixes)
                if (line.rfind(prefix, 0) == 0) {
                    lines.push_back(line);
                    break;
                }
        return lines;
    }
    void ExpectNothingHeld() {
        EXPECT_EQ(host->Registry()->ConfigValues()->GetValue("SystemName"), "VORN-BID");
        EXPECT_EQ(host->Registry()->InstanceManager()->UpdateDepth(), 0);
        EXPECT_FALSE(host->PricingApp()->HasSaveHandler());
        EXPECT_FALSE(host->NewUnitProject()->HasFilter());
        EXPECT_FALSE(As<IVORNEditorWindowQuery>(action)->QueryEditorWindow());
        EXPECT_EQ(host->UI().App()->Title(), "Tower.NKB4-VORN");
    }
    IPtr<IDQERecord> AddSibling(int32_t id, const std::string& name) {
        return AddRecord(BidNodes(bid), {{"ID", id}, {"PID", 1}, {"NodeName", name}, {"NodeType", 2}});
    }

    IPtr<platform::TReferencePlugin> plugin;
    IPtr<IEXOAction> action;
    std::string pricingFile;
    std::string projectFile;
};

TEST_F(UnitProjectEditTest, ABuiltFileNeverSavedGoesAndTheNextEditBuildsItAgain) {
    const std::size_t start = host->Log().Size();
    Edit({TPricingStep::Close()});

    EXPECT_EQ(LastSession().fileName, NodeFile());
    EXPECT_TRUE(LastSession().opened);
    EXPECT_EQ(LastSession().uiActions, "RQP4UiActions");
    EXPECT_FALSE(files::FileExists(NodeFile()));
    EXPECT_FALSE(files::FileExists(ZipFile()));
    EXPECT_TRUE(files::FileExists(CacheFile()));
    // Built and saved before the window opened, deleted after it closed.
    EXPECT_EQ(LinesStarting(start, {"file saved", "file deleted", "pricing window"}),
              (V{"file saved: " + ZipFile(), "file saved: " + NodeFile(), "file deleted: " + ZipFile(),
                 "file saved: " + NodeFile(),
                 "pricing window opened: " + NodeFile(), "pricing window closed: " + NodeFile(),
                 "file deleted: " + NodeFile()}));
    ExpectNothingHeld();

    Edit({TPricingStep::Close()});
    EXPECT_EQ(host->NewUnitProject()->Requests().size(), 2u);
    EXPECT_TRUE(LastSession().opened);
    EXPECT_FALSE(files::FileExists(NodeFile()));
    EXPECT_TRUE(files::FileExists(CacheFile()));
}

TEST_F(UnitProjectEditTest, OneSaveKeepsTheBuiltFileAndBringsTheBidProjectUpToDate) {
    std::string titleDuringSave;
    std::string systemNameDuringEdit;
    IPtr<IDQEModel> opened;
    const std::size_t start = host->Log().Size();
    Edit({TPricingStep::Change("look", [&](const IPtr<IDQEModel>& model) {
              opened = model;
              systemNameDuringEdit = host->Registry()->ConfigValues()->GetValue("SystemName");
          }),
          TPricingStep::Save(),
          TPricingStep::Run("look", [&] { titleDuringSave = host->UI().App()->Title(); }),
          TPricingStep::Close()});
    ASSERT_TRUE(LastSession().errors.empty()) << LastSession().errors.front();
    EXPECT_EQ(LastSession().saves, 1);

    EXPECT_TRUE(files::FileExists(NodeFile()));
    EXPECT_FALSE(files::FileExists(CacheFile()));
    EXPECT_EQ(systemNameDuringEdit, "RQP4");
    EXPECT_EQ(titleDuringSave, "Tower.NKB4[Civil works]-VORN");
    ASSERT_EQ(host->SyncProjectData()->Calls().size(), 1u);
    EXPECT_EQ(host->SyncProjectData()->Calls()[0].operation, "SyncSubProject");
    EXPECT_EQ(host->SyncProjectData()->Calls()[0].nodeID, kNodeID);
    // The unit project first, then the bid project.
    EXPECT_EQ(host->SyncProjectData()->Calls()[0].first, opened.get());
    EXPECT_EQ(host->SyncProjectData()->Calls()[0].second, bid.get());
    opened.Reset();

    // The save: the tool, the summary refreshed into the project pricing
    // file, the unit file and the bid project saved, the title, the summary
    // refreshed again; then, after the window closed, the cache deleted.
    const std::size_t save = start + [&] {
        const V lines = LinesSince(start);
        return std::find(lines.begin(), lines.end(), "pricing: save") - lines.begin();
    }();
    EXPECT_EQ(LinesStarting(save, {"file saved", "file deleted", "call VORN.Tools", "call VORN.Global.DataManager.SaveProject", "title"}),
              (V{"call VORN.Tools.DataTransfer.SyncProjectData.SyncSubProject(model, model, 2)",
                 "file saved: " + pricingFile, "file saved: " + NodeFile(),
                 "call VORN.Global.DataManager.SaveProject(\"" + projectFile + "\")", "file saved: " + projectFile,
                 "title := \"Tower.NKB4[Civil works]-VORN\"", "file saved: " + pricingFile,
                 "file deleted: " + CacheFile(), "title := \"Tower.NKB4-VORN\""}));

    // The unit project's row after the row of type 3, in the bid model, the
    // saved bid project and the project pricing file.
    for (const IPtr<IDQEModel>& model : {bid, rqp4::LoadDQEModel(projectFile)}) {
        IPtr<IDQETable> summary = FirstDBTable(model, "BidSummary");
        EXPECT_EQ(Column(summary, "SummaryItemType"), (V{"3", "1"}));
        EXPECT_EQ(summary->Records(1)->GetAsString("Description"), "Civil works");
        EXPECT_EQ(summary->Records(1)->GetAsInteger("RowTag"), kNodeID);
        EXPECT_DOUBLE_EQ(summary->Records(1)->GetAsFloat("BaseValue"), 830000);
    }
    IPtr<IDQEModel> pricing = rqp4::LoadDQEModel(pricingFile);
    IPtr<IDQETable> pricingSummary = FirstDBTable(pricing, "Summary");
    EXPECT_EQ(Column(pricingSummary, "SummaryItemType"), (V{"3", "1"}));
    EXPECT_EQ(Column(pricingSummary, "Description"), (V{Gbk("单位工程费汇总"), "Civil works"}));

    // The name the new file had before the import, not the cache's.
    EXPECT_EQ(ProjectNameOf(rqp4::LoadDQEModel(NodeFile())), "Civil works");
    EXPECT_EQ(node->GetAsString("NodeName"), "Civil works");
    ExpectNothingHeld();
}

TEST_F(UnitProjectEditTest, AnOwnerProjectOpensTheMissingFileAndBuildsNothing) {
    host->PresetConfigValue("BidType", "Owner");
    Edit({TPricingStep::Close()});
    EXPECT_TRUE(host->NewUnitProject()->Requests().empty());
    EXPECT_EQ(LastSession().fileName, NodeFile());
    EXPECT_FALSE(LastSession().opened);
    EXPECT_FALSE(files::FileExists(NodeFile()));
    EXPECT_FALSE(files::FileExists(CacheFile()));
    ExpectNothingHeld();
}

TEST_F(UnitProjectEditTest, ANodeFromAStandardInterfaceImportOnlyShowsThePrompt) {
    host->BidExplorer()->SetCanEdit(false);
    action->Execute(0);
    EXPECT_EQ(host->UI().Prompts(), (V{std::string(gbk::kImportedUnitProjectNotEditable)}));
    EXPECT_TRUE(host->PricingApp()->Sessions().empty());
    EXPECT_TRUE(host->NewUnitProject()->Requests().empty());
    EXPECT_TRUE(files::FileExists(CacheFile()));
    ExpectNothingHeld();
}

TEST_F(UnitProjectEditTest, AToolThatDeclinesTheUnitProjectStillRefreshesTheSummary) {
    host->SyncProjectData()->SetSyncSubProjectAnswer(false);
    const std::size_t start = host->Log().Size();
    Edit({RenameProject("Hall"), TPricingStep::Save(), TPricingStep::Close()});
    const V lines = LinesSince(start);
    const std::size_t save = start + (std::find(lines.begin(), lines.end(), "pricing: save") - lines.begin());

    EXPECT_EQ(LinesStarting(save, {"file saved", "title", "call VORN.Global.DataManager.SaveProject"}),
              (V{"file saved: " + pricingFile, "title := \"Tower.NKB4-VORN\""}));
    EXPECT_EQ(node->GetAsString("NodeName"), "Civil works");
    EXPECT_EQ(Column(FirstDBTable(bid, "BidSummary"), "SummaryItemType"), (V{"3", "1"}));
    // The save passed the bid project file: the built file stays.
    EXPECT_EQ(ProjectNameOf(rqp4::LoadDQEModel(NodeFile())), "Civil works");
    EXPECT_FALSE(files::FileExists(CacheFile()));
}

TEST_F(UnitProjectEditTest, ACancelledFirstSaveOfANewProjectSyncsNothingAndTheBuiltFileGoes) {
    host->DataManager()->SetProjectFileName("");
    files::DeleteFile(projectFile);
    host->UI().CancelSaveDialog();
    Edit({TPricingStep::Save(), TPricingStep::Close()});
    EXPECT_EQ(host->UI().SaveDialogs().size(), 1u);
    EXPECT_TRUE(LastSession().errors.empty());
    const V lines = LinesSince(0);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "pricing: save aborted"), lines.end());
    EXPECT_TRUE(host->SyncProjectData()->Calls().empty());
    EXPECT_FALSE(files::FileExists(NodeFile()));
    EXPECT_TRUE(files::FileExists(CacheFile()));
}

// The host window stays usable while the pricing window is open: a save
// after the user selected a sibling still belongs to the node being edited.
TEST_F(UnitProjectEditTest, ASaveAfterTheSelectionMovedActsOnTheEditedNode) {
    IPtr<IDQERecord> sibling = AddSibling(10, "Hall");
    const std::string siblingFile = work.File("10.RQP4");
    const std::string siblingCache = work.File("10.BDS");
    CopyFile(ImportFixture("unit-template.json"), siblingFile);
    CopyFile(ImportFixture("cache.json"), siblingCache);
    const std::string siblingBytes = files::ReadFileBytes(siblingFile);

    Edit({TPricingStep::Run("select the sibling", [&] { host->BidExplorer()->SetCurrentNode(sibling); }),
          RenameProject("Roads"), TPricingStep::Save(), TPricingStep::Close()});
    ASSERT_TRUE(LastSession().errors.empty()) << LastSession().errors.front();

    ASSERT_EQ(host->SyncProjectData()->Calls().size(), 1u);
    EXPECT_EQ(host->SyncProjectData()->Calls()[0].nodeID, kNodeID);
    EXPECT_EQ(node->GetAsString("NodeName"), "Roads");
    EXPECT_EQ(ProjectNameOf(rqp4::LoadDQEModel(NodeFile())), "Roads");
    EXPECT_FALSE(files::FileExists(CacheFile()));
    // The sibling's name, file and cache are as they were.
    EXPECT_EQ(sibling->GetAsString("NodeName"), "Hall");
    EXPECT_EQ(files::ReadFileBytes(siblingFile), siblingBytes);
    EXPECT_TRUE(files::FileExists(siblingCache));
    EXPECT_EQ(host->UI().App()->Title(), "Tower.NKB4-VORN");
    host->BidExplorer()->SetCurrentNode(nullptr);
}

// A node whose cache is gone has nothing to fill a built file from: the
// first edit stops at the missing cache and keeps the built file, the next
// one opens it.
TEST_F(UnitProjectEditTest, WithoutACacheTheBuiltFileStaysForTheNextEdit) {
    files::DeleteFile(CacheFile());
    try {
        Edit({TPricingStep::Close()});
        ADD_FAILURE() << "no assertion failure";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Line(), VORNNewSubProjectBuilder::kLineOfMissingCacheFile);
    }
    EXPECT_TRUE(host->PricingApp()->Sessions().empty());
    EXPECT_TRUE(files::FileExists(NodeFile()));
    ExpectNothingHeld();

    Edit({TPricingStep::Close()});
    EXPECT_EQ(host->NewUnitProject()->Requests().size(), 1u);
    EXPECT_EQ(LastSession().fileName, NodeFile());
    EXPECT_TRUE(LastSession().opened);
    EXPECT_TRUE(files::FileExists(NodeFile()));
    ExpectNothingHeld();
}

// One action object for several edits: what one edit leaves in FKeepFile
// must not decide the files of the next.
TEST_F(UnitProjectEditTest, ASavedEditLeavesNothingThatKeepsTheNextBuiltFile) {
    AddSibling(10, "Hall");
    CopyFile(ImportFixture("unit-template.json"), work.File("10.RQP4"));
    host->BidExplorer()->SetCurrentNode(BidNodes(bid)->FindRecordByID(10));
    Edit({TPricingStep::Save(), TPricingStep::Close()});
    ASSERT_TRUE(LastSession().errors.empty()) << LastSession().errors.front();
    EXPECT_EQ(LastSession().saves, 1);

    host->BidExplorer()->SetCurrentNode(node);
    Edit({TPricingStep::Close()});
    EXPECT_TRUE(LastSession().opened);
    EXPECT_FALSE(files::FileExists(NodeFile()));
    EXPECT_TRUE(files::FileExists(CacheFile()));
}

// The endpoint keeps a handler until it is taken back: the edit takes it
// back however the pricing window ends.
TEST_F(UnitProjectEditTest, TheSaveHandlerIsTakenBackWhenEditFileFails) {
    host->PricingApp()->Faults().FailOn("EditFile", 1);
    EXPECT_THROW(action->Execute(0), Exception);
    EXPECT_EQ(ServiceCalls(host->Log(), "RQP4.EndPoint.Application.SetOnSave"),
              (V{"RQP4.EndPoint.Application.SetOnSave(handler)", "RQP4.EndPoint.Application.SetOnSave(nil)"}));
    ExpectNothingHeld();
}

// ---------------------------------------------------------------------------
// The node's name follows the project's

struct RenameCase {
    const char* what;
    V siblings;
    std::string nodeName;
    std::string typed;
    std::string expected;  // the node's name afterwards, and the saved file's
    std::string fileKeeps; // the saved file's project name
};

class RenameTest : public UnitProjectEditTest, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameTest, TheNodeTakesTheProjectsNameUniqueAmongItsSiblings) {
    const RenameCase& c = GetParam();
    node->SetAsString("NodeName", c.nodeName);
    for (std::size_t i = 0; i < c.siblings.size(); ++i) AddSibling(10 + static_cast<int32_t>(i), c.siblings[i]);
    Edit({RenameProject(c.typed), TPricingStep::Save(), TPricingStep::Close()});
    ASSERT_TRUE(LastSession().errors.empty()) << LastSession().errors.front();
    EXPECT_EQ(node->GetAsString("NodeName"), c.expected);
    EXPECT_EQ(ProjectNameOf(rqp4::LoadDQEModel(NodeFile())), c.fileKeeps);
    EXPECT_EQ(BidNodes(rqp4::LoadDQEModel(projectFile))->FindRecordByID(kNodeID)->GetAsString("NodeName"),
              c.expected);
}

// Double-byte characters whose trail bytes are the ASCII letters 'A' and 'a'.
const std::string kTrailUpper = "X\x81\x41";
const std::string kTrailLower = "X\x81\x61";

INSTANTIATE_TEST_SUITE_P(
    Names, RenameTest,
    ::testing::Values(
        RenameCase{"SiblingsName", {"Hall"}, "Civil works", "Hall", "Hall1", "Hall1"},
        RenameCase{"FirstFreeNumber", {"Hall", "Hall1"}, "Civil works", "Hall", "Hall2", "Hall2"},
        RenameCase{"FreeName", {"Hall"}, "Civil works", "Roads", "Roads", "Roads"},
        RenameCase{"LetterCaseOnly", {}, "Civil works", "CIVIL WORKS", "Civil works", "CIVIL WORKS"},
        RenameCase{"TrailByteIsNoLetter", {}, kTrailUpper, kTrailLower, kTrailLower, kTrailLower}),
    [](const ::testing::TestParamInfo<RenameCase>& param) { return std::string(param.param.what); });

// ---------------------------------------------------------------------------
// Builds that fail, and the two ways the build must not leave a trap

TEST_F(UnitProjectEditTest, AFailedBuildOpensAndDeletesNothing) {
    host->NewUnitProject()->SetOutcome(TReferenceNewUnitProject::TOutcome::EmptyName);
    Edit({TPricingStep::Close()});
    EXPECT_TRUE(host->PricingApp()->Sessions().empty());
    EXPECT_TRUE(files::FileExists(CacheFile()));
    EXPECT_FALSE(files::FileExists(NodeFile()));
    ExpectNothingHeld();
}

TEST_F(UnitProjectEditTest, NoFilterCallReachesTheBuilderOnceItIsGone) {
    Edit({TPricingStep::Close()});
    EXPECT_FALSE(host->NewUnitProject()->CallFilterLate());
    EXPECT_EQ(ServiceCalls(host->Log(), "vorn.main.NewUnitProject.SetTemplateFilter"),
              (V{"vorn.main.NewUnitProject.SetTemplateFilter(filter)", "vorn.main.NewUnitProject.SetTemplateFilter(nil)"}));
}

TEST_F(UnitProjectEditTest, AFailingImportLeavesNoBuiltFileAndKeepsTheCache) {
    host->BDSCacheSynEvents()->Faults().FailOn("BeforeSynchronize", 0, "listener failed");
    const std::string cache = files::ReadFileBytes(CacheFile());
    try {
        action->Execute(0);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "listener failed");
    }
    EXPECT_TRUE(host->PricingApp()->Sessions().empty());
    EXPECT_FALSE(files::FileExists(NodeFile()));
    EXPECT_EQ(files::ReadFileBytes(CacheFile()), cache);
    ExpectNothingHeld();

    // With the listener mended, the next edit builds the file and fills it.
    host->BDSCacheSynEvents()->Faults().Clear();
    Edit({TPricingStep::Save(), TPricingStep::Close()});
    EXPECT_TRUE(files::FileExists(NodeFile()));
    EXPECT_TRUE(TableOf(rqp4::LoadDQEModel(NodeFile()), "BusinessDB", "FBFX:BQItem")
                    ->FindRecordByID(102));
}

TEST_F(UnitProjectEditTest, WithoutAPricingEndpointTheEditStopsWithItsName) {
    host->RemoveService(kPricingApplicationID);
    try {
        action->Execute(0);
        ADD_FAILURE() << "no assertion failure";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.AssertMessage(), std::string(kPricingApplicationID) + " not exists.");
        EXPECT_EQ(e.UnitPath(), BidNodeEditorImpl::kUnitPath);
        EXPECT_EQ(e.Line(), BidNodeEditorImpl::kLineOfNoUnitProjectEndpoint);
    }
    ExpectNothingHeld();
}

}  // namespace
}  // namespace vorn::testing
