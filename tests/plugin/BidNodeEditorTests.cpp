// The edit command as the host runs it: the action made by the built library
// from its declaration, on the reference host, with the pricing window's
// user steps scripted. What the host sees is read from the event log.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BidDataFixtures.h"
#include "ReferenceHostSupport.h"
#include "VORN/Common/VORNLiterals.h"
#include "VORN/Common/VORNTypes.h"
#include "VORN/Common/VORNUtils.h"
#include "VORN/Plugins/Actions/BidNodeEditor/BidNodeEditorImpl.h"
#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "host/ui/WinAPI.h"

namespace vorn::testing {
namespace {

using platform::TPricingStep;
using platform::THostEventKind;

// Runs the edit action on a scripted host and checks what it changes there, what it puts back and
// what it writes to disk. SetUp loads the plugin and prepares a bid project, a pricing file and
// known host settings. A test then queues the pricing window's steps or breaks a service, and
// calls Execute, which plays those steps before it returns. Steps, dialog answers and faults must
// therefore be in place first, and values from the middle of an edit are caught by callbacks. The
// host's log is shared and keeps growing, so tests note its size before Execute and compare the
// lines added since.
constexpr const char* kExtensionID = "VORN.Actions.BidNodeEditor";
// The caption expected while no project file name can be had: before a new project's first save,
// or without a data manager.
const std::string kNewProject(gbk::kNewProject);  // 新建项目

std::string PluginFile(const std::string& name) {
    return text::IncludeTrailingPathDelimiter(VORN_PLUGIN_DIR) + name;
}

// Starts every test with a new project that has a pricing file but no project file name, and with
// the root node selected. Tests that need a saved project call SavedProject before Execute.
class BidNodeEditorTest : public ReferenceHostTest {
protected:
    void SetUp() override {
        // The base comes first because it makes the host that the next lines use.
        ReferenceHostTest::SetUp();
        host->InstallStandardServices();
        plugin = host->Registry()->LoadPlugin(PluginFile("VORN.Actions.BidNodeEditor.json"));
        // SystemTitle gives the "-VORN" ending that ProjectTitle adds, SystemName is the value an
        // edit must put back, and BidType decides the save dialog's file kind.
        host->PresetConfigValue("SystemTitle", "VORN");
        host->PresetConfigValue("SystemName", "VORN-BID");
        host->PresetConfigValue("BidType", "Bidder");
        // Neither 0 nor the edit's own 100, so a tag that was merely cleared or left behind can be
        // told from one put back.
        host->UI().App()->SetTag(7);
        // The save dialog's default folder is built on this path, which keeps it inside the
        // scratch folder.
        host->UI().SetExePath(folder.Path());

        bid = BidProjectModel();
        IPtr<IDQETable> nodes = FirstDBTable(bid, "BidNode");
        // NodeType picks the editor: the root's 0 leads to the pricing window, and the 1 of
        // "Notes" to the memo editor.
        root = AddRecord(nodes, {{"ID", 1}, {"NodeName", "Tower"}, {"NodeType", 0}});
        AddRecord(nodes, {{"ID", 2}, {"PID", 1}, {"NodeName", "Hall"}, {"NodeType", 2}, {"Amount", 300.0}});
        memo = AddRecord(nodes, {{"ID", 3}, {"PID", 1}, {"NodeName", "Notes"}, {"NodeType", 1}});
        AddRecord(FirstDBTable(bid, "BidSummary"),
                  {{"Code", "F1"}, {"Description", "works"}, {"SummaryItemType", 3}, {"BaseAmount", "1000"}});
        AddRecord(FirstDBTable(bid, "BidAddiInfo"), {{"Name", "Site"}, {"Value", "North"}, {"DataType", 0}});
        host->DataManager()->SetModel(bid);

        pricingFile = folder.File("project.RQP4");
        IPtr<IDQEModel> pricing = PricingModel();
        // No node of the bid project has this ID or name, so its absence after an edit shows that
        // the node tree was replaced.
        AddRecord(FirstDBTable(pricing, "BidNode"), {{"ID", 99}, {"NodeName", "stale"}});
        // This write is logged as a saved file too, so a test that counts over the whole log has
        // to include it.
        rqp4::SaveModelToFile(pricing, pricingFile);
        host->DataManager()->SetProjectPricingFile(pricingFile);
        host->ProjectParam()->SetProjectName("Tower");
        host->BidExplorer()->SetCurrentNode(root);
    }
    void TearDown() override {
        // Members would otherwise live until the fixture is destroyed, which is after the base has
        // torn down the host. The records go before the model they belong to, and the plugin last.
        root.Reset();
        memo.Reset();
        bid.Reset();
        plugin.Reset();
        ReferenceHostTest::TearDown();
    }

public:  // for the tables of cases
    using ReferenceHostTest::host;
    // A project saved before: its bid project file exists.
    void SavedProject() {
        // The file holds the bid project as it is at this call; changes made to the model
        // afterwards are not in it.
        projectFile = folder.File("Tower.NKB4");
        rqp4::SaveModelToFile(bid, projectFile);
        host->DataManager()->SetProjectFileName(projectFile);
    }
    // A fresh action for each call, so one edit's state can't carry over into the next through the
    // action object.
    IPtr<IEXOAction> NewAction() { return As<IEXOAction>(plugin->CreateExtensionImpl(kExtensionID)); }
    std::string ProjectTitle(const std::string& caption) const { return caption + "-VORN"; }
    std::string SystemName() const { return host->Registry()->ConfigValues()->GetValue("SystemName"); }
    // MF_ENABLED is 0, so a menu item compares equal to it only when neither the grayed nor the
    // disabled flag is left.
    int32_t MenuState(Windows::UINT command) const {
        return host->UI().MenuItemState(host->UI().App()->Handle(), command);
    }
    // Counts update brackets still open: 1 during an edit, 0 once BeginUpdate and EndUpdate
    // balance.
    int32_t UpdateDepth() const { return host->Registry()->InstanceManager()->UpdateDepth(); }

    // The restoring steps as the log shows them, in their order.
    std::vector<std::string> RestoringLines(bool refresh, const std::string& projectCaption) const {
        // The order is part of what is checked: the tag returns while the update bracket is still
        // open, and the system menu comes last. With the refresh there are seven lines, without it
        // six.
        std::vector<std::string> lines;
        if (refresh) lines.push_back("call VORN.Main.Navigator.BidExplorer.Actions.Refresh()");
        lines.push_back("config SystemName := \"VORN-BID\"");
        lines.push_back("title := \"" + ProjectTitle(projectCaption) + "\"");
        // Restoring writes the caption to the main form as well, whereas the edit sets the
        // application title alone.
        lines.push_back("main form caption := \"" + ProjectTitle(projectCaption) + "\"");
        lines.push_back("tag := 7");
        lines.push_back("instance manager EndUpdate (depth 0)");
        lines.push_back("system menu of Application: reverted");
        return lines;
    }
    // The log lines since `from` that are restoring steps or service calls
    // of the restoring part, without the data manager's lookups.
    std::vector<std::string> HostSettingLines(std::size_t from) const {
        std::vector<std::string> lines;
        for (const std::string& line : LinesSince(from)) {
            // rfind with position 0 is a "starts with" test. The refresh is compared as a whole
            // line, so other bid explorer calls, such as reading the current node, stay out of the
            // result.
            const bool setting = line.rfind("config ", 0) == 0 || line.rfind("title := ", 0) == 0 ||
                                 line.rfind("main form caption", 0) == 0 || line.rfind("tag := ", 0) == 0 ||
                                 line.rfind("instance manager ", 0) == 0 || line.rfind("system menu", 0) == 0 ||
                                 line == "call VORN.Main.Navigator.BidExplorer.Actions.Refresh()";
            if (setting) lines.push_back(line);
        }
        return lines;
    }
    // Call it after Execute, with the action still alive, since the last check asks the action
    // itself. The expected values are those SetUp preset.
    void ExpectNothingHeld(const IPtr<IEXOAction>& action) {
        EXPECT_EQ(host->UI().App()->Tag(), 7);
        EXPECT_EQ(SystemName(), "VORN-BID");
        EXPECT_EQ(UpdateDepth(), 0);
        EXPECT_EQ(MenuState(Windows::SC_CLOSE), static_cast<int32_t>(Windows::MF_ENABLED));
        EXPECT_EQ(MenuState(Windows::SC_MAXIMIZE), static_cast<int32_t>(Windows::MF_ENABLED));
        // Neither side may keep hold of the other: the pricing application has dropped its save
        // handler, and the action reports no editor window.
        EXPECT_FALSE(host->PricingApp()->HasSaveHandler());
        EXPECT_FALSE(As<IVORNEditorWindowQuery>(action)->QueryEditorWindow());
    }
    size_t FilesSavedSince(std::size_t from) const {
        size_t n = 0;
        // The comparison adds 1 for a matching line and 0 otherwise.
        for (const std::string& line : LinesSince(from)) n += line.rfind("file saved: ", 0) == 0;
        return n;
    }

    ScratchFolder folder;
    IPtr<platform::TReferencePlugin> plugin;
    IPtr<IDQEModel> bid;
    // Records of the bid model, kept so that tests can select or alter the nodes directly.
    IPtr<IDQERecord> root;
    IPtr<IDQERecord> memo;
    std::string pricingFile;
    // Empty until SavedProject has run.
    std::string projectFile;
};

// What the user changes in the project pricing file.
void UserEditsProjectData(const IPtr<IDQEModel>& model) {
    // Touches each kind of data a save has to carry back: an added summary row whose base refers
    // to another row, a changed value in two property tables, and an added information row. The
    // new row goes into "Summary" here and is expected in "BidSummary" afterwards.
    AddRecord(FirstDBTable(model, "Summary"),
              {{"Code", "F2"}, {"Description", "added"}, {"SummaryItemType", 4}, {"BaseAmount", "F1*2"}});
    FirstDBProps(model, "BidInfo")->SetAsString("Name", "Tower B");
    FirstDBProps(model, "BidderInfo")->SetAsString("Phone", "555-0199");
    AddRecord(FirstDBTable(model, "BidAddiInfo"), {{"Name", "Floors"}, {"Value", "12"}, {"DataType", 0}});
}

// The full path of a root edit: settings during it, their order in the log, two saves, and the
// contents of the model and both files afterwards.
TEST_F(BidNodeEditorTest, ProjectRootEditOfASavedProject) {
    SavedProject();
    IPtr<IEXOAction> action = NewAction();
    // Fetched before Execute, because the "look" step asks it while Execute is still running.
    IPtr<IVORNEditorWindowQuery> query = As<IVORNEditorWindowQuery>(action);
    const std::string editTitle = ProjectTitle("Tower.NKB4");
    struct {
        std::string title, systemName;
        int32_t tag = 0, close = 0, maximize = 0, depth = 0;
        bool window = false;
    } during;
    // Holding the window's model keeps its address from being reused, so the pointer comparison
    // with the synchronisation call below means the same object.
    IPtr<IDQEModel> opened;
    host->PricingApp()->QueueSession({
        TPricingStep::Run("look",
                          [&] {
                              // The braces fill the members in the order they are declared; a
                              // member added to the struct has to be added here at the same place.
                              during = {host->UI().App()->Title(), SystemName(), host->UI().App()->Tag(),
                                        MenuState(Windows::SC_CLOSE), MenuState(Windows::SC_MAXIMIZE),
                                        UpdateDepth(), query->QueryEditorWindow()};
                          }),
        TPricingStep::Change("edit the project data",
                             [&](const IPtr<IDQEModel>& model) {
                                 opened = model;
                                 UserEditsProjectData(model);
                             }),
        TPricingStep::Save(),
        TPricingStep::Change("edit again",
                             [](const IPtr<IDQEModel>& m) {
                                 // Made after the first save, so just the second save can carry
                                 // it; "Builder Group" in both files shows that save wrote them
                                 // again.
                                 FirstDBProps(m, "BidderInfo")->SetAsString("Bidder", "Builder Group");
                             }),
        TPricingStep::Save(),
        TPricingStep::Close(),
    });
    // Marks the end of the set-up's log lines, so that those are not taken for the edit's.
    const std::size_t start = host->Log().Size();
    action->Execute(0);

    // During the edit.
    EXPECT_EQ(during.title, editTitle);
    EXPECT_EQ(during.systemName, "RQP4");
    EXPECT_EQ(during.tag, 100);
    EXPECT_EQ(during.close, static_cast<int32_t>(Windows::MF_GRAYED | Windows::MF_DISABLED));
    EXPECT_EQ(during.maximize, static_cast<int32_t>(Windows::MF_DISABLED));
    EXPECT_EQ(during.depth, 1);
    EXPECT_TRUE(during.window);

    // Host settings: made in their order, put back in reverse.
    std::vector<std::string> expected = {
        "system menu of Application: SC_CLOSE grayed+disabled",
        "system menu of Application: SC_MAXIMIZE disabled",
        "tag := 100",
        "instance manager BeginUpdate (depth 1)",
        "title := \"" + editTitle + "\"",
        "config SystemName := \"RQP4\"",
        "title := \"" + editTitle + "\"",  // the first save renews the title
        "title := \"" + editTitle + "\"",  // and the second
    };
    // The edit's eight lines are followed by the seven restoring ones. The refresh is expected
    // because the bid explorer was available.
    for (const std::string& line : RestoringLines(true, "Tower.NKB4")) expected.push_back(line);
    // The lists must be equal, so an extra or repeated setting fails as much as a missing one.
    EXPECT_EQ(HostSettingLines(start), expected);

    // No dialog for a saved project; both saves wrote both files.
    const auto& session = host->PricingApp()->Sessions().at(0);
    // This text comes from the extension's declaration; the NoUiActions case below removes it and
    // expects an assertion.
    EXPECT_EQ(session.uiActions, "TRLUiActions");
    EXPECT_EQ(session.saves, 2);
    EXPECT_TRUE(session.errors.empty()) << session.errors.front();
    EXPECT_TRUE(host->UI().SaveDialogs().empty());
    // One synchronisation for each save, on node 1, the project root.
    EXPECT_EQ(host->SyncProjectData()->Calls().size(), 2u);
    EXPECT_EQ(host->SyncProjectData()->Calls().at(0).nodeID, 1);
    // The project pricing model the window had open, then the bid project.
    EXPECT_EQ(host->SyncProjectData()->Calls().at(0).first, opened.get());
    EXPECT_EQ(host->SyncProjectData()->Calls().at(0).second, bid.get());
    // Released only now that the addresses have been compared.
    opened.Reset();
    EXPECT_EQ(host->DataManager()->CallCount("SaveProject"), 2);

    // The bid model and both files hold the pulled data.
    IPtr<IDQEModel> savedProject = rqp4::LoadDQEModel(projectFile);
    // Read back from disk, so the checks below can't pass on changes that were made in memory
    // alone.
    IPtr<IDQEModel> savedPricing = rqp4::LoadDQEModel(pricingFile);
    // The open model and the reloaded file get the same checks, so a save that updated just one of
    // them fails.
    for (const IPtr<IDQEModel>& m : {bid, savedProject}) {
        EXPECT_EQ(Column(FirstDBTable(m, "BidSummary"), "Code"), (std::vector<std::string>{"F1", "F2"}));
        EXPECT_EQ(FirstDBTable(m, "BidSummary")->Records(1)->GetAsString("BaseAmount"), "F1*2");
        EXPECT_EQ(FirstDBProps(m, "BidInfo")->GetAsString("Name"), "Tower B");
        EXPECT_EQ(FirstDBProps(m, "BidderInfo")->GetAsString("Phone"), "555-0199");
        EXPECT_EQ(FirstDBProps(m, "BidderInfo")->GetAsString("Bidder"), "Builder Group");
        EXPECT_EQ(Column(FirstDBTable(m, "BidAddiInfo"), "Name"), (std::vector<std::string>{"Site", "Floors"}));
    }
    EXPECT_EQ(FirstDBProps(savedPricing, "BidderInfo")->GetAsString("Bidder"), "Builder Group");
    // The pricing file began with an empty Summary and the user added F2 alone, so F1 shows that
    // the bid project's rows were pushed into it beforehand.
    EXPECT_EQ(Column(FirstDBTable(savedPricing, "Summary"), "Code"), (std::vector<std::string>{"F1", "F2"}));
    // The node tree pushed before the window opened replaced the stale one.
    EXPECT_EQ(Column(FirstDBTable(savedPricing, "BidNode"), "NodeName"),
              (std::vector<std::string>{"Tower", "Hall", "Notes"}));
    // The parent link must survive along with the names: Hall still hangs under node 1.
    EXPECT_EQ(FirstDBTable(savedPricing, "BidNode")->FindRecordByID(2)->GetAsInteger("PID"), 1);

    EXPECT_EQ(host->UI().App()->Title(), ProjectTitle("Tower.NKB4"));
    EXPECT_EQ(host->UI().App()->ReferenceMainForm()->Caption(), ProjectTitle("Tower.NKB4"));
    ExpectNothingHeld(action);
}

// The preparation writes the node tree into the pricing file before the window opens, so a
// read-only flag has to be gone by then. No steps are queued, as opening is all that matters.
TEST_F(BidNodeEditorTest, PreparationMakesAReadOnlyPricingFileWritable) {
    SavedProject();
    files::FileSetReadOnly(pricingFile, true);
    IPtr<IEXOAction> action = NewAction();
    action->Execute(0);
    EXPECT_FALSE(files::FileIsReadOnly(pricingFile));
    ASSERT_TRUE(host->PricingApp()->Sessions().at(0).opened);
}

// SavedProject is left out, so the project has no file name yet. Two saves run but one dialog
// answer is given: the second save must go to the chosen file without asking.
TEST_F(BidNodeEditorTest, NewProjectAsksForTheFileOnTheFirstSaveOnly) {
    const std::string chosen = folder.File("Chosen.NKB4");
    host->UI().AnswerSaveDialog(chosen);
    host->PricingApp()->QueueSession({TPricingStep::Change("edit the project data", UserEditsProjectData),
                                      TPricingStep::Save(), TPricingStep::Save(), TPricingStep::Close()});
    IPtr<IEXOAction> action = NewAction();
    const std::size_t start = host->Log().Size();
    action->Execute(0);

    ASSERT_EQ(host->UI().SaveDialogs().size(), 1u);
    const platform::TSaveDialogRecord& dialog = host->UI().SaveDialogs()[0];
    // No folder is given on the command line, so the dialog starts in the project files folder
    // under the executable's path.
    EXPECT_EQ(dialog.initialDir, folder.Path() + std::string(gbk::kProjectFilesFolder));
    // The suggested name is the project's, without an extension; the dialog gets that separately.
    EXPECT_EQ(dialog.fileName, "Tower");
    EXPECT_EQ(dialog.filter, std::string(VORNTypes::BidTypeSaveFilters[btBidder]));
    EXPECT_EQ(dialog.defaultExt, ".NKB4");
    EXPECT_EQ(dialog.options, Dialogs::kDefaultOpenOptions | Dialogs::ofOverwritePrompt);
    // The first save also has to register the chosen file for the running instance.
    EXPECT_EQ(host->UI().AppInstanceFile(), chosen);
    EXPECT_EQ(host->DataManager()->CallCount("SaveProject"), 2);
    EXPECT_TRUE(files::FileExists(chosen));
    IPtr<IDQEModel> saved = rqp4::LoadDQEModel(chosen);
    EXPECT_EQ(FirstDBProps(saved, "BidInfo")->GetAsString("Name"), "Tower B");

    // The edit's title was that of a new project; the closing one names the chosen file.
    std::vector<std::string> titles;
    for (const auto& e : host->Log().OfKind(THostEventKind::TitleSet)) titles.push_back(e.subject);
    // Counted from the end, since the log also holds titles set earlier: the last four are the
    // edit's own, one after each of the two saves, and the closing one.
    EXPECT_EQ(titles.at(titles.size() - 4), ProjectTitle(kNewProject));
    EXPECT_EQ(titles.back(), ProjectTitle("Chosen.NKB4"));
    std::vector<std::string> lines = LinesSince(start);
    // Just the presence of the call is checked, not its place among the others.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "call RQP4.AppInstance.DoneAppInstance()"), lines.end());
    ExpectNothingHeld(action);
}

// The first save of a new project offers the file kind of the bid type; an
// owner's estimate is saved as an owner's project.
struct TFirstSaveCase {
    // Also becomes the test's name, so it has to be unique and made of letters and digits.
    const char* bidType;     // the configuration value
    const char* filterUtf8;  // the dialog's filter, readable
    const char* fileExt;
};

// SetUp runs anew for each case, so a bid type preset by one case doesn't reach the next.
class FirstSaveDialogTest : public BidNodeEditorTest, public ::testing::WithParamInterface<TFirstSaveCase> {};

// Checks the filter, the default extension and the resulting file name together: "Chosen" with bid
// type Owner has to end up as Chosen.NKA4.
TEST_P(FirstSaveDialogTest, OffersTheFileKindOfTheBidType) {
    const TFirstSaveCase& c = GetParam();
    // Replaces the "Bidder" of SetUp, and so has to come before the action runs.
    host->PresetConfigValue("BidType", c.bidType);
    host->UI().AnswerSaveDialog(folder.File("Chosen"));  // typed without an extension
    host->PricingApp()->QueueSession({TPricingStep::Save(), TPricingStep::Close()});
    NewAction()->Execute(0);

    ASSERT_EQ(host->UI().SaveDialogs().size(), 1u);
    const platform::TSaveDialogRecord& dialog = host->UI().SaveDialogs()[0];
    // The table is readable UTF-8 while the dialog holds GBK text, so the expected filter is
    // converted before comparing.
    EXPECT_EQ(dialog.filter, Gbk(c.filterUtf8));
    EXPECT_EQ(dialog.defaultExt, c.fileExt);
    EXPECT_TRUE(files::FileExists(folder.File(std::string("Chosen") + c.fileExt)));
}

INSTANTIATE_TEST_SUITE_P(
    BidTypes, FirstSaveDialogTest,
    ::testing::Values(TFirstSaveCase{"Owner", "招标工程文件(*.NKA4)|*.NKA4", ".NKA4"},
                      TFirstSaveCase{"Bidder", "投标工程文件(*.NKB4)|*.NKB4", ".NKB4"},
                      TFirstSaveCase{"OwnerEstimate", "招标工程文件(*.NKA4)|*.NKA4", ".NKA4"},
                      TFirstSaveCase{"VTS", "概算项目工程文件(*.VTS9)|*.VTS9", ".VTS9"},
                      TFirstSaveCase{"WKR", "预算项目工程文件(*.WKR9)|*.WKR9", ".WKR9"}),
    [](const ::testing::TestParamInfo<TFirstSaveCase>& param) { return std::string(param.param.bidType); });

// Cancelling must end the save alone: no error is shown, nothing is transferred or written, and
// the edit then closes normally with the settings put back.
TEST_F(BidNodeEditorTest, CancelledFirstSaveIsSilentAndSavesNothing) {
    host->UI().CancelSaveDialog();
    host->PricingApp()->QueueSession({TPricingStep::Change("edit the project data", UserEditsProjectData),
                                      TPricingStep::Save(), TPricingStep::Close()});
    IPtr<IEXOAction> action = NewAction();
    action->Execute(0);

    const auto& session = host->PricingApp()->Sessions().at(0);
    // An attempted save counts here even though it was aborted, which is why the log is also
    // searched for the abort.
    EXPECT_EQ(session.saves, 1);
    EXPECT_TRUE(session.errors.empty());
    EXPECT_TRUE(host->Log().OfKind(THostEventKind::ErrorShown).empty());
    EXPECT_EQ(host->UI().SaveDialogs().size(), 1u);
    // A silent abort, not a save that returned as if done.
    const std::vector<std::string> lines = LinesSince(0);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "pricing: save aborted"), lines.end());
    EXPECT_EQ(host->DataManager()->CallCount("SaveProject"), 0);
    // With no synchronisation call, the file name must have been asked for before any data was
    // moved.
    EXPECT_TRUE(host->SyncProjectData()->Calls().empty());
    EXPECT_TRUE(host->UI().AppInstanceFile().empty());  // the instance record was not renewed
    // Nothing pulled into the bid project.
    EXPECT_EQ(Column(FirstDBTable(bid, "BidSummary"), "Code"), std::vector<std::string>{"F1"});
    EXPECT_EQ(FirstDBProps(bid, "BidInfo")->GetAsString("Name"), "Tower");
    // Only the preparation wrote the pricing file.
    EXPECT_EQ(host->Log().OfKind(THostEventKind::FileSaved).size(), 2u);  // the fixture's and the preparation's
    ExpectNothingHeld(action);
}

// The host window stays usable while the pricing window is open: a save
// after the user selected a unit project still belongs to the project root.
TEST_F(BidNodeEditorTest, ASaveAfterTheSelectionMovedActsOnTheProjectRoot) {
    SavedProject();
    IPtr<IDQERecord> hall = FirstDBTable(bid, "BidNode")->FindRecordByID(2);
    // Named after Hall's node ID and placed in the sub-project folder, so a save that followed the
    // selection would have a real file to overwrite.
    const std::string hallFile = folder.File("2.RQP4");
    host->DataManager()->SetSubProjectFolder(folder.Path());
    rqp4::SaveModelToFile(PricingModel(), hallFile);
    // Taken before the edit and compared byte for byte afterwards, so that a rewrite with altered
    // contents shows.
    const std::string hallBytes = files::ReadFileBytes(hallFile);
    std::string titleAfterSave;
    // The selection moves before the save, and the title is read after it but before the window
    // closes and the settings are put back.
    host->PricingApp()->QueueSession({
        TPricingStep::Run("select a unit project", [&] { host->BidExplorer()->SetCurrentNode(hall); }),
        TPricingStep::Change("edit the project data", UserEditsProjectData), TPricingStep::Save(),
        TPricingStep::Run("look", [&] { titleAfterSave = host->UI().App()->Title(); }), TPricingStep::Close()});
    IPtr<IEXOAction> action = NewAction();
    action->Execute(0);

    ASSERT_TRUE(host->PricingApp()->Sessions().at(0).errors.empty());
    ASSERT_EQ(host->SyncProjectData()->Calls().size(), 1u);
    EXPECT_EQ(host->SyncProjectData()->Calls()[0].nodeID, 1);
    // The project's caption without a node name in brackets, as a title renewed from the selected
    // node might have had.
    EXPECT_EQ(titleAfterSave, ProjectTitle("Tower.NKB4"));
    EXPECT_EQ(FirstDBProps(rqp4::LoadDQEModel(pricingFile), "BidInfo")->GetAsString("Name"), "Tower B");
    EXPECT_EQ(hall->GetAsString("NodeName"), "Hall");
    EXPECT_EQ(files::ReadFileBytes(hallFile), hallBytes);
    host->BidExplorer()->SetCurrentNode(root);
    ExpectNothingHeld(action);
}

// The folder may be given with a slash or a dash, an asterisk stands for a space, and a path
// delimiter ends the result exactly once: "My*Bid*Projects" becomes "My Bid Projects" plus the
// delimiter, while "Bids" that already has one gets no second.
TEST_F(BidNodeEditorTest, CommandLineProjectFolderOpensTheDialog) {
    const std::string d(1, text::PathDelim());
    struct {
        std::string parameter;
        std::string folder;
    } cases[] = {
        {"/ProjectFolder=My*Bid*Projects", "My Bid Projects" + d},
        {"-ProjectFolder=Bids" + d, "Bids" + d},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameter);
        // Another parameter comes first, so the folder has to be found by its name and not by its
        // position.
        host->UI().SetCommandLine({"/quiet", c.parameter});
        // Cancelling is enough, since the dialog has recorded its starting folder by then. Answer
        // and session are used up by each run, so both are queued again for every case.
        host->UI().CancelSaveDialog();
        host->PricingApp()->QueueSession({TPricingStep::Save(), TPricingStep::Close()});
        NewAction()->Execute(0);
        // Dialog records add up over the cases; the last one belongs to this run.
        EXPECT_EQ(host->UI().SaveDialogs().back().initialDir, c.folder);
    }
}

// A memo node goes to the memo editor and opens no pricing session. The configuration value stays
// as it was during the edit, yet the common restoring steps still write it back at the end.
TEST_F(BidNodeEditorTest, MemoEditLeavesSystemNameAloneUntilItIsWrittenBack) {
    SavedProject();
    host->BidExplorer()->SetCurrentNode(memo);
    // Stays empty if the callback doesn't run, and then the comparison below fails.
    std::optional<std::string> systemNameDuring;
    int32_t tagDuring = 0;
    host->MemoEditor()->SetOnEdit([&] {
        systemNameDuring = SystemName();
        tagDuring = host->UI().App()->Tag();
    });
    IPtr<IEXOAction> action = NewAction();
    const std::size_t start = host->Log().Size();
    action->Execute(0);

    EXPECT_EQ(systemNameDuring, "VORN-BID");
    EXPECT_EQ(tagDuring, 100);
    std::vector<std::string> expected = {
        "system menu of Application: SC_CLOSE grayed+disabled",
        "system menu of Application: SC_MAXIMIZE disabled",
        "tag := 100",
        "instance manager BeginUpdate (depth 1)",
        "title := \"" + ProjectTitle("Tower.NKB4[Notes]") + "\"",
    };
    // Six setting lines would be expected of a root edit at this point; here there are five, as no
    // line sets SystemName to "RQP4".
    for (const std::string& line : RestoringLines(true, "Tower.NKB4")) expected.push_back(line);
    EXPECT_EQ(HostSettingLines(start), expected);
    EXPECT_EQ(host->MemoEditor()->CallCount("Edit"), 1);
    EXPECT_TRUE(host->PricingApp()->Sessions().empty());
    ExpectNothingHeld(action);
}

// Each host service the edit needs, absent or failing on its first call: the
// error leaves Execute as it was raised, and every restoring step has run.
struct TFailureCase {
    // Becomes the test's name through FailureCaseName, so it is unique and has no spaces.
    const char* name;
    // Runs after SavedProject and before the action is made, so it can change services, nodes and
    // the plugin's declaration alike.
    std::function<void(BidNodeEditorTest&)> breakIt;
    // Compared in full for an assertion failure and as a prefix for other errors. An empty text
    // matches any message.
    std::string message;               // the error's message, or the start of it
    // A value also demands that the error is an assertion failure; none demands that it is not.
    std::optional<int32_t> line;       // for assertion failures
    // False where the bid explorer itself is missing, as there is then nothing to refresh.
    bool refresh = true;               // the bid explorer was obtained
    std::string caption = "Tower.NKB4";  // of the closing title
};

class EditFailureTest : public BidNodeEditorTest, public ::testing::WithParamInterface<TFailureCase> {};

// Checks the error's kind and text first, then that the log ends with the complete restoring
// sequence, wherever in the edit the failure came.
TEST_P(EditFailureTest, ErrorLeavesExecuteAfterEveryRestoringStep) {
    const TFailureCase& c = GetParam();
    SavedProject();
    c.breakIt(*this);
    IPtr<IEXOAction> action = NewAction();
    const std::size_t start = host->Log().Size();
    // Handlers are tried from the top, so the specific kinds stand before Exception, which would
    // otherwise take them and hide a silent abort.
    try {
        action->Execute(0);
        ADD_FAILURE() << "no error";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.AssertMessage(), c.message);
        // Stops here if the case expects no assertion, because the next line reads the optional
        // line number.
        ASSERT_TRUE(c.line) << e.Message();
        EXPECT_EQ(e.Line(), *c.line);
    } catch (const EAbort&) {
        ADD_FAILURE() << "silent abort";
    } catch (const Exception& e) {
        EXPECT_FALSE(c.line) << e.Message();
        // For the missing pricing file the expected text is empty: a prefix of length 0 equals it,
        // so any ordinary error is accepted.
        EXPECT_EQ(e.Message().substr(0, c.message.size()), c.message);
    }
    const std::vector<std::string> lines = HostSettingLines(start);
    const std::vector<std::string> restoring = RestoringLines(c.refresh, c.caption);
    // Guards the subtraction below: with fewer lines than restoring steps, the iterator would
    // point before the start of the list.
    ASSERT_GE(lines.size(), restoring.size());
    // How many settings were made before the failure differs from case to case, so just the tail
    // is compared: the last seven lines, or six without the refresh.
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(restoring.size()), lines.end()),
              restoring);
    ExpectNothingHeld(action);
}

std::string FailureCaseName(const ::testing::TestParamInfo<TFailureCase>& param) { return param.param.name; }

using namespace BidNodeEditorImpl;

// A removed service stays away while the settings are put back, but a fault set for the first call
// is over by then. That is why NoDataManager expects the new project's caption, while
// DataManagerFails still expects "Tower.NKB4": the later request for the file name succeeds.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditFailureTest,
    ::testing::Values(
        TFailureCase{"NoBidExplorer", [](BidNodeEditorTest& fx) { fx.host->RemoveService(kBidExplorerActionsID); },
                     kAssertionFailure, kLineOfNoBidExplorer, false},
        TFailureCase{"BidExplorerFails",
                     [](BidNodeEditorTest& fx) { fx.host->BidExplorer()->Faults().FailOn("GetCurrentNode", 1); },
                     "VORN.Main.Navigator.BidExplorer.Actions.GetCurrentNode failed", std::nullopt},
        TFailureCase{"NoNodeSelected", [](BidNodeEditorTest& fx) { fx.host->BidExplorer()->SetCurrentNode(nullptr); },
                     kAssertionFailure, VORNUtils::kLineOfNoNodeForType},
        TFailureCase{"NodeType7", [](BidNodeEditorTest& fx) { fx.root->SetAsInteger("NodeType", 7); },
                     kAssertionFailure, kLineOfUnknownNodeType},
        TFailureCase{"NoUiActions",
                     [](BidNodeEditorTest& fx) {
                         // Alters the declaration as loaded, before the action is created from it.
                         // SetUp loads the plugin again for the next case.
                         fx.host->Registry()->FindReferenceExtension(kExtensionID)->Element()->RemoveChild("UiActions");
                     },
                     kAssertionFailure, kLineOfNoUiActions},
        TFailureCase{"NoDataManager", [](BidNodeEditorTest& fx) { fx.host->RemoveService(kDataManagerID); },
                     "VORN.Global.DataManager not exists.", std::nullopt, true, kNewProject},
        TFailureCase{"DataManagerFails",
                     [](BidNodeEditorTest& fx) { fx.host->DataManager()->Faults().FailOn("GetProjectFileName", 1); },
                     "VORN.Global.DataManager.GetProjectFileName failed", std::nullopt},
        TFailureCase{"NoPricingEndpoint",
                     [](BidNodeEditorTest& fx) { fx.host->RemoveService(kPricingApplicationID); },
                     "RQP4.EndPoint.Application not exists.", kLineOfNoPricingEndpoint},
        TFailureCase{"PricingEndpointFails",
                     [](BidNodeEditorTest& fx) { fx.host->PricingApp()->Faults().FailOn("EditFile", 1); },
                     "RQP4.EndPoint.Application.EditFile failed", std::nullopt},
        TFailureCase{"NoProjectPricingFile", [](BidNodeEditorTest& fx) { files::DeleteFile(fx.pricingFile); }, "",
                     std::nullopt},
        TFailureCase{"NoMemoEditor",
                     [](BidNodeEditorTest& fx) {
                         // The memo node has to be selected first; with the root selected, the
                         // edit would go to the pricing window and not need this service.
                         fx.host->BidExplorer()->SetCurrentNode(fx.memo);
                         fx.host->RemoveService(kMemoEditorID);
                     },
                     "VORN.Actions.BidNodeEditor.EditProject not exists.", kLineOfNoMemoEditor},
        TFailureCase{"MemoEditorFails",
                     [](BidNodeEditorTest& fx) {
                         // Selects the memo branch, so that Edit is the call that fails.
                         fx.host->BidExplorer()->SetCurrentNode(fx.memo);
                         fx.host->MemoEditor()->Faults().FailOn("Edit", 1);
                     },
                     "VORN.Actions.BidNodeEditor.EditProject.Edit failed", std::nullopt}),
    FailureCaseName);

// The host refuses to take "SystemName" back: the error leaves Execute, and
// every other setting is back all the same (the title first of all, which
// would otherwise name the edited node).
TEST_F(BidNodeEditorTest, ARefusedWriteBackOfSystemNameLeavesTheOtherSettingsBack) {
    SavedProject();
    host->BidExplorer()->SetCurrentNode(memo);
    host->Registry()->ConfigValues()->Faults().FailOn("SetValue", 1);
    IPtr<IEXOAction> action = NewAction();
    EXPECT_EQ(MessageOf([&] { action->Execute(0); }), "Configuration.SetValue failed");
    EXPECT_EQ(host->UI().App()->Title(), ProjectTitle("Tower.NKB4"));
    EXPECT_EQ(host->UI().App()->ReferenceMainForm()->Caption(), ProjectTitle("Tower.NKB4"));
    EXPECT_EQ(host->UI().App()->Tag(), 7);
    EXPECT_EQ(UpdateDepth(), 0);
    EXPECT_EQ(MenuState(Windows::SC_CLOSE), static_cast<int32_t>(Windows::MF_ENABLED));
    EXPECT_FALSE(As<IVORNEditorWindowQuery>(action)->QueryEditorWindow());
}

// Before the update bracket opens only the tag and the system menu have
// been set, and only they are put back.
TEST_F(BidNodeEditorTest, NoUpdateBracketPutsTheTagBackAndTheMenu) {
    struct {
        const char* name;
        std::function<void()> breakIt;
    } cases[] = {
        {"no instance manager", [this] { host->Registry()->SetInstanceManagerPresent(false); }},
        {"BeginUpdate fails",
         [this] { host->Registry()->InstanceManager()->Faults().FailOn("BeginUpdate", 1); }},
    };
    SavedProject();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created while the host is still complete, so the error can come from Execute alone.
        IPtr<IEXOAction> action = NewAction();
        c.breakIt();
        const std::size_t start = host->Log().Size();
        EXPECT_THROW(action->Execute(0), Exception);
        EXPECT_EQ(HostSettingLines(start), (std::vector<std::string>{
                                               "system menu of Application: SC_CLOSE grayed+disabled",
                                               "system menu of Application: SC_MAXIMIZE disabled",
                                               "tag := 100",
                                               "tag := 7",
                                               "system menu of Application: reverted",
                                           }));
        // Both breakages are undone, whichever was used: the check below asks the instance manager
        // for its depth, and the next case needs it working.
        host->Registry()->SetInstanceManagerPresent(true);
        host->Registry()->InstanceManager()->Faults().Clear();
        ExpectNothingHeld(action);
    }
}

// Errors inside a save are the pricing window's to show; the edit goes on
// and ends as usual. A save that fails before the pricing file is written
// writes no file; one whose bid project save fails has written the pricing
// file only.
TEST_F(BidNodeEditorTest, AFailingSaveIsShownAndTheEditEndsAsUsual) {
    struct {
        const char* name;
        std::function<void()> breakIt;
        std::string shown;
        // Steps to run before the save; most cases need none.
        std::vector<TPricingStep> session;
        // Two where the bid project's save fails, because the pricing file has been written a
        // second time by then.
        size_t filesSaved = 1;  // the preparation's save of the pricing file
    } cases[] = {
        {"no synchronisation tool", [this] { host->RemoveService(kSyncProjectDataID); },
         "VORN.Tools.DataTransfer.SyncProjectData not exists.", {}},
        {"synchronisation tool fails", [this] { host->SyncProjectData()->Faults().FailOn("SyncProject"); },
         "VORN.Tools.DataTransfer.SyncProjectData.SyncProject failed", {}},
        {"bid project save fails", [this] { host->DataManager()->Faults().FailOn("SaveProject"); },
         "VORN.Global.DataManager.SaveProject failed", {}, 2},
        {"no node at save time", [] {},
         EAssertionFailed(kAssertionFailure, BidNodeEditorImpl::kUnitPath, BidNodeEditorImpl::kLineOfNoNodeForProjectSave)
             .Message(),
         {TPricingStep::Run("unselect", [this] { host->BidExplorer()->SetCurrentNode(nullptr); })}},
    };
    SavedProject();
    // Not const, as the save and close steps are added to the case's own session.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings back a service the previous case removed. It comes before the faults are cleared,
        // so that clearing acts on the services now in use.
        host->InstallStandardServices();
        host->DataManager()->Faults().Clear();
        host->SyncProjectData()->Faults().Clear();
        // A case may have left nothing selected, and an edit without a node would fail before the
        // window opens.
        host->BidExplorer()->SetCurrentNode(root);
        // Added after the case's own steps, so "unselect" takes effect before the save looks for
        // its node.
        c.session.push_back(TPricingStep::Save());
        c.session.push_back(TPricingStep::Close());
        host->PricingApp()->QueueSession(c.session);
        // Comes after the clean-up above, which would otherwise undo it.
        c.breakIt();
        IPtr<IEXOAction> action = NewAction();
        const std::size_t start = host->Log().Size();
        EXPECT_NO_THROW(action->Execute(0));
        const auto errors = host->Log().OfKind(THostEventKind::ErrorShown);
        ASSERT_FALSE(errors.empty());
        // The log still holds the errors of earlier cases; the last one belongs to this run.
        EXPECT_EQ(errors.back().subject, c.shown);
        // Counted from the start mark, which leaves out the files written by SetUp and
        // SavedProject.
        EXPECT_EQ(FilesSavedSince(start), c.filesSaved);
        const std::vector<std::string> lines = HostSettingLines(start);
        const std::vector<std::string> restoring = RestoringLines(true, "Tower.NKB4");
        ASSERT_GE(lines.size(), restoring.size());
        // The tail alone is compared, since the failed saves may differ in the setting lines they
        // leave before it.
        EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(restoring.size()), lines.end()),
                  restoring);
        ExpectNothingHeld(action);
    }
}

}  // namespace
}  // namespace vorn::testing
