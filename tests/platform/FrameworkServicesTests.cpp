// The reference services: presence, answers, planned failures, the files
// they write and the pricing application's scripted sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ReferenceHostSupport.h"
#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/exo/EXOFramework.h"
#include "host/rqp4/RQP4ImportFacilities.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "host/ui/WinAPI.h"

using namespace vorn;
using namespace vorn::platform;
using vorn::testing::AddNode;
using vorn::testing::BidModel;
using vorn::testing::BidNodes;
using vorn::testing::FirstDBProps;
using vorn::testing::ReferenceHostTest;
using vorn::testing::ProjectNameOf;
using vorn::testing::ScratchFolder;
using vorn::testing::WriteTemplate;

namespace {

// Drives the reference services the way a plugin would, through registry ids and interface
// pointers, while the host's concrete objects plan their answers and report what happened. Every
// fixture here rests on this one, whose SetUp installs the standard services after the base set-up
// has made the host. NewUnitProjectTest adds a folder of templates and a target zip; PricingTest
// adds sessions that are queued first and then played by EditFile. Results are read from three
// places: the host log, the calls each service records, and files reloaded from scratch folders.
class ServicesTest : public ReferenceHostTest {
protected:
    void SetUp() override {
        ReferenceHostTest::SetUp();
        host->InstallStandardServices();
    }
    // Makes the instance when there is none yet. A removed id gives null here, not an exception,
    // so callers can test the result directly.
    IPtr<IInterface> Create(const char* id) {
        return EXOFramework::CreateFirstInstance(host->Registry(), id, false);
    }
    // Only looks up: the result stays null for a service that is made on first use until Create
    // has run for the same id.
    IPtr<IInterface> Find(const char* id) {
        return EXOFramework::FindFirstInstance(host->Registry(), id);
    }
};

// A model in a file, with one node named `name`.
std::string WriteNodeModel(const ScratchFolder& folder, const std::string& fileName,
                           const std::string& name) {
    IPtr<IDQEModel> model = BidModel();
    AddNode(model, 1, nullptr, name, 0);
    std::string path = folder.File(fileName);
    rqp4::SaveModelToFile(model, path);
    return path;
}

// Reads record 0 without checking, so the model needs at least one node.
std::string FirstNodeName(const IPtr<IDQEModel>& model) {
    return BidNodes(model)->Records(0)->GetAsString("NodeName");
}

TEST_F(ServicesTest, EachServiceIsFoundTheWayThePluginLooksItUp) {
    // Made on first use.
    for (const char* id : {kDataManagerID, kSyncProjectDataID, kBDSCacheSynEventsID, kNewUnitProjectID,
                           kPricingApplicationID, kMemoEditorID}) {
        SCOPED_TRACE(id);
        // The order of the three checks matters: the first lookup shows that nothing existed
        // before, and the last shows that Create left its instance registered instead of handing
        // out a loose object.
        EXPECT_FALSE(Find(id));
        EXPECT_TRUE(Create(id));
        EXPECT_TRUE(Find(id));
    }
    // Present without being made.
    EXPECT_TRUE(Find(kBidExplorerActionsID));
    EXPECT_TRUE(host->Registry()->InstanceManager()->FindInstance(kProjectParamID));

    // A non-null instance says nothing about its type, so each one is also asked for the interface
    // that the plugin will use.
    EXPECT_TRUE(Supports<IVORNDataManagerEP>(Create(kDataManagerID)));
    EXPECT_TRUE(Supports<IRQP4ApplicationEP>(Create(kPricingApplicationID)));
    EXPECT_TRUE(Supports<IVORNBidNodeMemoEditorEP>(Create(kMemoEditorID)));
    EXPECT_TRUE(Supports<IVORNNewUnitProject>(Create(kNewUnitProjectID)));
}

TEST_F(ServicesTest, ServicesCanBeRemovedReplacedAndPutBack) {
    host->RemoveService(kDataManagerID);
    EXPECT_FALSE(Create(kDataManagerID));
    // The sync tool is registered under the data manager's id. Because it does not offer
    // IVORNDataManagerEP, the check that follows can tell the replacement from the original.
    host->ReplaceService(kDataManagerID, IPtr<IVORNSyncProjectData>(host->SyncProjectData()));
    EXPECT_FALSE(Supports<IVORNDataManagerEP>(Create(kDataManagerID)));
    // Installing over the replacement is enough to bring the standard service back; no
    // RemoveService is needed first.
    host->InstallService(kDataManagerID);
    EXPECT_TRUE(Supports<IVORNDataManagerEP>(Create(kDataManagerID)));
    EXPECT_THROW(host->InstallService("No.Such.Service"), Exception);
}

TEST_F(ServicesTest, PlannedFailuresHitTheChosenCallOnly) {
    IPtr<IVORNBidExplorerActions> explorer = host->BidExplorer();
    // The number picks one call, counted from the plan: the first Refresh passes, the second
    // throws the given message, and the third passes again. RefreshCount still ends at 3, so the
    // failing call is counted too.
    host->BidExplorer()->Faults().FailOn("Refresh", 2, "explorer is gone");
    explorer->Refresh();
    try {
        explorer->Refresh();
        // Reached only when the second Refresh did not throw. Without this line a plan that never
        // fires would go unnoticed, since the catch block would simply be skipped.
        ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "explorer is gone");
    }
    explorer->Refresh();
    EXPECT_EQ(host->BidExplorer()->RefreshCount(), 3);

    // Without a call number the plan holds for each GetModel call until Clear, which is why two
    // calls in a row throw.
    host->DataManager()->Faults().FailOn("GetModel");
    IPtr<IVORNDataManagerEP> dataManager = host->DataManager();
    EXPECT_THROW(dataManager->GetModel(), Exception);
    EXPECT_THROW(dataManager->GetModel(), Exception);
    host->DataManager()->Faults().Clear();
    EXPECT_NO_THROW(dataManager->GetModel());
    // The call is logged before it fails.
    EXPECT_EQ(host->Log().OfKind(THostEventKind::ServiceCalled).size(), 6u);
}

TEST_F(ServicesTest, DataManagerSavesTheBidModelAndKeepsTheName) {
    ScratchFolder folder;
    IPtr<IVORNDataManagerEP> dataManager = host->DataManager();
    // There is no model to save yet. The failed call leaves no trace that matters later: the file
    // name is still empty below, and only one FileSaved event is found at the end.
    EXPECT_THROW(dataManager->SaveProject(folder.File("x.NKB4")), Exception);

    IPtr<IDQEModel> model = BidModel();
    AddNode(model, 1, nullptr, "Tower", 0);
    host->DataManager()->SetModel(model);
    // Setting a model does not name the project; the name comes from a successful SaveProject.
    EXPECT_EQ(dataManager->GetProjectFileName(), "");
    const std::string file = folder.File("Tower.NKB4");
    dataManager->SaveProject(file);
    EXPECT_EQ(dataManager->GetProjectFileName(), file);
    EXPECT_EQ(FirstNodeName(rqp4::LoadDQEModel(file)), "Tower");
    auto saved = host->Log().OfKind(THostEventKind::FileSaved);
    // Must stop the test on a mismatch, because the next line indexes the first event.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].Text(), "file saved: " + file);
}

TEST_F(ServicesTest, SubProjectFilesPerNodeOrByTheFolderRule) {
    IPtr<IVORNDataManagerEP> dataManager = host->DataManager();
    host->DataManager()->SetSubProjectFolder("D:\\Bid\\");
    // An entry for a single node wins over the folder rule. Node 7 gets exactly the names given
    // here, while node 8 has no entry and gets folder + id + extension, as in "D:\\Bid\\" + "8" +
    // ".RQP4".
    host->DataManager()->SetSubProjectFiles(7, "a.RQP4", "a.BDS");
    EXPECT_EQ(dataManager->GetSubProjectFiles(7)->GetFileName(), "a.RQP4");
    EXPECT_EQ(dataManager->GetSubProjectFiles(7)->GetCacheFileName(), "a.BDS");
    EXPECT_EQ(dataManager->GetSubProjectFiles(8)->GetFileName(), "D:\\Bid\\8.RQP4");
    EXPECT_EQ(dataManager->GetSubProjectFiles(8)->GetCacheFileName(), "D:\\Bid\\8.BDS");
    EXPECT_EQ(host->Log().Lines().back(), "call VORN.Global.DataManager.GetSubProjectFiles(8)");
}

TEST_F(ServicesTest, SyncToolAnswersAsConfiguredAndRecordsItsArguments) {
    IPtr<IVORNSyncProjectData> sync = host->SyncProjectData();
    IPtr<IDQEModel> unit = BidModel();
    IPtr<IDQEModel> bid = BidModel();
    // The answer is true until a test sets another one.
    EXPECT_TRUE(sync->SyncSubProject(unit, bid, 3));
    host->SyncProjectData()->SetSyncSubProjectAnswer(false);
    EXPECT_FALSE(sync->SyncSubProject(unit, bid, 3));
    // The callback takes precedence over the fixed answer, which is still false here: for id 4
    // with the same unit model it returns true, and that is what the caller gets.
    host->SyncProjectData()->SetOnSyncSubProject(
        [&](const IPtr<IDQEModel>& u, const IPtr<IDQEModel>&, int32_t id) { return u == unit && id == 4; });
    EXPECT_TRUE(sync->SyncSubProject(unit, bid, 4));
    sync->SyncProject(1, unit, nullptr);

    const auto& calls = host->SyncProjectData()->Calls();
    // Three SyncSubProject calls and one SyncProject call share one list in call order, so index 3
    // is the SyncProject call.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].operation, "SyncProject");
    // Compared by address: the service must have received this very model, not an equal one.
    EXPECT_EQ(calls[3].first, unit.get());
    EXPECT_FALSE(calls[3].second);
    EXPECT_EQ(host->Log().Lines().back(),
              "call VORN.Tools.DataTransfer.SyncProjectData.SyncProject(1, model, nil)");
}

// Gives each test three templates, an empty work folder and the path of the zip to be made. No
// filter is installed by default, so a test that needs a selection calls AcceptRegion before
// Create.
class NewUnitProjectTest : public ServicesTest {
protected:
    void SetUp() override {
        // Has to come first, since it installs the service that the rest of this method
        // configures.
        ServicesTest::SetUp();
        // Written out of order: the service asks in the order of the names.
        WriteTemplate(templates.Path(), "b-henan.json", {"Henan", 0, 2, "Henan project"});
        WriteTemplate(templates.Path(), "a-hubei.json", {"Hubei", 0, 2, "Hubei project"});
        WriteTemplate(templates.Path(), "c-hubei.json", {"Hubei", 0, 3, "Second Hubei project"});
        host->NewUnitProject()->SetTemplateFolder(templates.Path());
        service = host->NewUnitProject();
    }
    void TearDown() override {
        // Drops the fixture's own reference before the base tear-down, so that this pointer is no
        // longer holding the service when the host's turn comes.
        service.Reset();
        ServicesTest::TearDown();
    }
    static void AcceptRegion(IVORNNewUnitProject& to, std::string region) {
        // The region is captured by value because the filter is stored and called long after this
        // function has returned. The verdict goes back through the accept reference, not a return
        // value.
        to.SetTemplateFilter([region](const IPtr<IDQEModel>& t, bool& accept) {
            accept = FirstDBProps(t, "Option")
                         ->GetAsString("Region") == region;
        });
    }
    // CreateUnitProject for the node "Civil works" into <work>/9.Zip; the name it gives.
    std::string Create(std::string& made) {
        // Starts empty and is filled by the service, so an empty result means that no name was
        // given. The path of the made file comes back separately through made.
        std::string name;
        service->CreateUnitProject(name, true, work.Path(), zip, "Civil works", 3, made);
        return name;
    }

    ScratchFolder templates;
    ScratchFolder work;
    // Has to stay below work: members are initialised in the order of their declaration, and this
    // initialiser calls work.File.
    const std::string zip = work.File("9.Zip");
    IPtr<IVORNNewUnitProject> service;
};

TEST_F(NewUnitProjectTest, MakesTheFirstAcceptedTemplateInNameOrderUnderTheNodeName) {
    AcceptRegion(*service, "Hubei");
    std::string made;
    EXPECT_EQ(Create(made), "Civil works");
    EXPECT_EQ(made, zip);
    IPtr<IDQEModel> project = rqp4::LoadDQEModel(zip);
    EXPECT_EQ(ProjectNameOf(project), "Civil works");
    // Tells the two Hubei templates apart: a-hubei.json was written with 2 and c-hubei.json with
    // 3.
    EXPECT_EQ(FirstDBProps(project, "Option")->GetAsInteger("EstiType"), 2);

    const TReferenceNewUnitProject& reported = *host->NewUnitProject();
    // The filter is asked about all three templates even though the first one is accepted at once.
    // Accepted therefore lists both Hubei files, and the chosen one is the first of them.
    EXPECT_EQ(reported.AskedTemplates(), (std::vector<std::string>{"a-hubei.json", "b-henan.json", "c-hubei.json"}));
    EXPECT_EQ(reported.AcceptedTemplates(), (std::vector<std::string>{"a-hubei.json", "c-hubei.json"}));
    EXPECT_EQ(reported.ChosenTemplate(), "a-hubei.json");
    ASSERT_EQ(reported.Requests().size(), 1u);
    const auto& request = reported.Requests()[0];
    // The request keeps the name as it was passed in, which is empty, not the "Civil works" that
    // the call gave back.
    EXPECT_EQ(request.name, "");
    EXPECT_TRUE(request.flag);
    EXPECT_EQ(request.folder, work.Path());
    EXPECT_EQ(request.zipFileName, zip);
    EXPECT_EQ(request.nodeName, "Civil works");
    EXPECT_EQ(request.trade, 3);
}

TEST_F(NewUnitProjectTest, TakesTheTemplatesNameAndThePresetEstimateTypeWhenAsked) {
    AcceptRegion(*service, "Henan");
    // Preset before the call, this replaces the template's own value: the Henan template carries
    // 2, and the made project ends up with 3.
    service->SetEstiType(3);
    // Switches the source of the name: the result is "Henan project", and the node name "Civil
    // works" passed by Create is not used.
    host->NewUnitProject()->SetNameFromTemplate(true);
    std::string made;
    EXPECT_EQ(Create(made), "Henan project");
    IPtr<IDQEModel> project = rqp4::LoadDQEModel(made);
    EXPECT_EQ(ProjectNameOf(project), "Henan project");
    EXPECT_EQ(FirstDBProps(project, "Option")->GetAsInteger("EstiType"), 3);
    EXPECT_EQ(host->NewUnitProject()->EstiType(), 3);
}

TEST_F(NewUnitProjectTest, NoAcceptedTemplateMakesNothing) {
    AcceptRegion(*service, "Hunan");
    // A non-empty start value shows that the service clears made when it makes nothing, instead of
    // leaving the old path in place.
    std::string made = "stale";
    EXPECT_EQ(Create(made), "");
    EXPECT_EQ(made, "");
    EXPECT_FALSE(files::FileExists(zip));
    EXPECT_EQ(host->NewUnitProject()->AcceptedTemplates().size(), 0u);
    EXPECT_EQ(host->NewUnitProject()->ChosenTemplate(), "");

    // No folder: no template at all.
    host->NewUnitProject()->SetTemplateFolder("");
    service->SetTemplateFilter(nullptr);
    EXPECT_EQ(Create(made), "");
    // The call before this one asked about three templates, so an empty list also shows that the
    // answers do not pile up from call to call.
    EXPECT_EQ(host->NewUnitProject()->AskedTemplates().size(), 0u);
}

TEST_F(NewUnitProjectTest, ScriptedOutcomes) {
    using O = TReferenceNewUnitProject::TOutcome;
    // What a caller can observe after each outcome. The name and the file vary independently:
    // EmptyName leaves a good zip but no name, MissingFile gives a name without a file, and
    // DamagedFile gives a name and a file that cannot be loaded.
    struct Case {
        O outcome;
        bool named;
        bool written;
        bool loads;
    };
    for (const Case& c : {Case{O::EmptyName, false, true, true}, Case{O::MissingFile, true, false, false},
                          Case{O::DamagedFile, true, true, false}}) {
        SCOPED_TRACE(static_cast<int>(c.outcome));
        // The cases share one path. Without the delete, the good zip left by EmptyName would still
        // be there when MissingFile expects none.
        files::DeleteFile(zip);
        host->NewUnitProject()->SetOutcome(c.outcome);
        std::string made;
        EXPECT_EQ(Create(made).empty(), !c.named);
        // The path is reported in all three cases, so a caller cannot conclude from it that the
        // file exists.
        EXPECT_EQ(made, zip);
        EXPECT_EQ(files::FileExists(zip), c.written);
        if (c.written) {
            if (c.loads)
                EXPECT_NO_THROW(rqp4::LoadDQEModel(zip));
            else
                EXPECT_THROW(rqp4::LoadDQEModel(zip), EDQEFileError);
        }
    }
    host->NewUnitProject()->Faults().FailOn("CreateUnitProject");
    std::string made;
    EXPECT_THROW(Create(made), Exception);
}

TEST_F(NewUnitProjectTest, ADamagedTemplateIsReportedByName) {
    // The name sorts after the three good templates. The call fails all the same, so a broken file
    // matters even when an earlier template could have been chosen, and the zip is not written
    // before the error.
    files::WriteFileAtomically(templates.File("d-broken.json"), "{ not json");
    std::string made;
    try {
        Create(made);
        ADD_FAILURE() << "no error";
    } catch (const EDQEFileError& e) {
        EXPECT_NE(e.Message().find("d-broken.json"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(files::FileExists(zip));
}

TEST_F(NewUnitProjectTest, ALateFilterCallReachesOnlyAnInstalledFilter) {
    int32_t calls = 0;
    // Captures the local counter by reference, so the filter must be taken back before the test
    // ends; the null filter below does that.
    service->SetTemplateFilter([&](const IPtr<IDQEModel>&, bool&) { ++calls; });
    // Calls the filter outside CreateUnitProject. The result tells whether one was installed: true
    // raises the count to 1, and false after removal leaves it there.
    EXPECT_TRUE(host->NewUnitProject()->CallFilterLate());
    EXPECT_EQ(calls, 1);
    service->SetTemplateFilter(nullptr);
    EXPECT_FALSE(host->NewUnitProject()->CallFilterLate());
    EXPECT_EQ(calls, 1);
}

TEST_F(ServicesTest, StandardServicesIncludeTheDatabaseCollections) {
    IPtr<IEXORegistry> registry(host->Registry().get());
    // Compares identity after converting both sides to the same interface, so the lookup must
    // return the host's own object.
    EXPECT_EQ(As<INormDBs>(rqp4::GetNormDBs(registry)), IPtr<INormDBs>(host->NormDBs()));
    EXPECT_EQ(As<IBQDBs>(rqp4::GetBQDBs(registry)), IPtr<IBQDBs>(host->BQDBs()));
    host->RemoveService(rqp4::kNormDBsID);
    // Looking up a removed collection gives null and does not throw.
    EXPECT_FALSE(rqp4::GetNormDBs(registry));
}

class PricingTest : public ServicesTest {
protected:
    // The interface the plugin sees. Tests act through it and use host->PricingApp() for scripting
    // and inspection.
    IPtr<IRQP4ApplicationEP> Endpoint() { return host->PricingApp(); }
    // Sends message 2025 with zero parameters to the pricing window, and works both inside a
    // running session and outside one.
    Windows::LRESULT Ask() {
        return Windows::SendMessage(Endpoint()->GetWindow()->Handle(), 2025, 0, 0);
    }
    ScratchFolder folder;
};

TEST_F(PricingTest, SessionChangesTheModelAndEachSaveCallsTheHandler) {
    const std::string file = WriteNodeModel(folder, "unit.RQP4", "Before");
    std::vector<std::string> seen;
    Endpoint()->SetOnSave([&](const IPtr<IDQEModel>& model) { seen.push_back(FirstNodeName(model)); });
    // Traced through: the first Save reports "Before", Change renames the node in memory, the
    // second Save reports "After", and Close ends the session. The Save behind Close never runs,
    // hence two saves and not three.
    host->PricingApp()->QueueSession(
        {TPricingStep::Save(),
         TPricingStep::Change("rename", [](const IPtr<IDQEModel>& m) {
             BidNodes(m)->Records(0)->SetAsString("NodeName", "After");
         }),
         TPricingStep::Save(), TPricingStep::Close(), TPricingStep::Save()});

    // Plays the whole queued session before it returns, so everything can be checked directly
    // afterwards.
    Endpoint()->EditFile(file, nullptr);

    EXPECT_EQ(seen, (std::vector<std::string>{"Before", "After"}));
    ASSERT_EQ(host->PricingApp()->Sessions().size(), 1u);
    EXPECT_EQ(host->PricingApp()->Sessions()[0].saves, 2);
    EXPECT_TRUE(host->PricingApp()->Sessions()[0].opened);
    EXPECT_FALSE(host->PricingApp()->IsOpen());
    // The handler stays until whoever installed it takes it back.
    EXPECT_TRUE(host->PricingApp()->HasSaveHandler());
    Endpoint()->SetOnSave(nullptr);
    EXPECT_FALSE(host->PricingApp()->HasSaveHandler());
    // The endpoint writes nothing itself.
    EXPECT_EQ(FirstNodeName(rqp4::LoadDQEModel(file)), "Before");
}

TEST_F(PricingTest, WindowAnswersMessage2025AsScripted) {
    const std::string file = WriteNodeModel(folder, "unit.RQP4", "N");
    // The window exists and answers 0 before any file has been opened.
    EXPECT_EQ(Ask(), 0);
    std::vector<Windows::LRESULT> replies;
    // The same question is asked on both sides of QueryReply(1), giving 0 and then 1: the reply
    // changes at that step and not when the session starts.
    host->PricingApp()->QueueSession({TPricingStep::Run("ask", [&] { replies.push_back(Ask()); }),
                                      TPricingStep::QueryReply(1),
                                      TPricingStep::Run("ask", [&] { replies.push_back(Ask()); })});
    Endpoint()->EditFile(file, nullptr);
    EXPECT_EQ(replies, (std::vector<Windows::LRESULT>{0, 1}));
    host->PricingApp()->SetQueryReply(0);
    EXPECT_EQ(Ask(), 0);
}

TEST_F(PricingTest, ErrorsOfAStepAreShownAndTheSessionGoesOn) {
    const std::string file = WriteNodeModel(folder, "unit.RQP4", "N");
    int saves = 0;
    Endpoint()->SetOnSave([&](const IPtr<IDQEModel>&) {
        if (++saves == 1) throw EAssertionFailed("Assertion failure", "VORN\\X", 89);
        if (saves == 2) Abort();
    });
    host->PricingApp()->QueueSession({TPricingStep::Save(), TPricingStep::Save(), TPricingStep::Save()});
    // Marks the log position just before the call, so the front and back lines checked below
    // belong to this session.
    const std::size_t from = host->Log().Size();
    Endpoint()->EditFile(file, nullptr);

    EXPECT_EQ(saves, 3);
    const auto& session = host->PricingApp()->Sessions().back();
    // Only the assertion counts as an error. The abort is silent to the user and leaves just its
    // own log line.
    ASSERT_EQ(session.errors.size(), 1u);
    EXPECT_NE(session.errors[0].find("line 89"), std::string::npos);
    auto lines = LinesSince(from);
    EXPECT_EQ(lines.front(), "call RQP4.EndPoint.Application.EditFile(\"" + file + "\", nil)");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "pricing: save aborted"), lines.end());
    EXPECT_EQ(lines.back(), "pricing window closed: " + file);
}

TEST_F(PricingTest, MissingOrBrokenFileIsShownAndNothingRuns) {
    bool ran = false;
    // A session is queued for each of the two attempts, so a step that ran by mistake would set
    // the flag in either case.
    host->PricingApp()->QueueSession({TPricingStep::Run("x", [&] { ran = true; })});
    Endpoint()->EditFile(folder.File("none.RQP4"), nullptr);
    files::WriteFileAtomically(folder.File("broken.RQP4"), "{ not a model");
    host->PricingApp()->QueueSession({TPricingStep::Run("x", [&] { ran = true; })});
    Endpoint()->EditFile(folder.File("broken.RQP4"), nullptr);

    EXPECT_FALSE(ran);
    // One shown error per file. EditFile itself does not throw for a file that it cannot open.
    EXPECT_EQ(host->Log().OfKind(THostEventKind::ErrorShown).size(), 2u);
    for (const auto& session : host->PricingApp()->Sessions()) EXPECT_FALSE(session.opened);
}

TEST_F(PricingTest, EditFileInsideASessionIsRefusedAndFailuresCanBePlanned) {
    const std::string file = WriteNodeModel(folder, "unit.RQP4", "N");
    // The inner call throws inside a step, so the refusal ends up in the errors of the outer
    // session and does not leave the outer EditFile. It adds no session of its own, which keeps
    // the count at 1.
    host->PricingApp()->QueueSession(
        {TPricingStep::Run("nested", [&] { Endpoint()->EditFile(file, nullptr); })});
    Endpoint()->EditFile(file, nullptr);
    ASSERT_EQ(host->PricingApp()->Sessions().size(), 1u);
    EXPECT_EQ(host->PricingApp()->Sessions()[0].errors,
              std::vector<std::string>{"The pricing window is already open"});

    host->PricingApp()->Faults().FailOn("EditFile");
    // Unlike an error inside a step, a planned failure of EditFile reaches the caller.
    EXPECT_THROW(Endpoint()->EditFile(file, nullptr), Exception);
}

TEST_F(ServicesTest, MemoEditorAndCacheListenerRunTheirHooks) {
    int edits = 0;
    host->MemoEditor()->SetOnEdit([&] { ++edits; });
    IPtr<IVORNBidNodeMemoEditorEP>(host->MemoEditor())->Edit();
    EXPECT_EQ(edits, 1);

    std::vector<std::string> order;
    host->BDSCacheSynEvents()->SetOnBefore([&](const IPtr<IDQEModel>&, const IPtr<IDQEModel>&) {
        order.push_back("before");
    });
    host->BDSCacheSynEvents()->SetOnAfter([&](const IPtr<IDQEModel>&, const IPtr<IDQEModel>&) {
        order.push_back("after");
    });
    IPtr<IVORNBDSCacheSynEventsEP> events = host->BDSCacheSynEvents();
    // The hooks receive whatever models are passed, here null for both, and they ignore them.
    events->BeforeSynchronize(nullptr, nullptr);
    events->AfterSynchronize(nullptr, nullptr);
    EXPECT_EQ(order, (std::vector<std::string>{"before", "after"}));
    host->BDSCacheSynEvents()->Faults().FailOn("AfterSynchronize");
    EXPECT_THROW(events->AfterSynchronize(nullptr, nullptr), Exception);
}

}  // namespace
