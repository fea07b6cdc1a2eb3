// Every allocation of an operation failed in turn (with a stride where the
// operation makes many): the operation ends in an error, never in
// terminate, leaks nothing and leaves the user's files as they were or as
// they were meant to become.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#include "ReferenceHostSupport.h"
#include "alloc/FailingAllocator.h"
#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "host/ui/WinAPI.h"
#include "platform/engine/DQEExpr.h"
#include "platform/engine/DQEModelFileDocument.h"
#include "platform/framework/ReferenceFramework.h"
#include "platform/hostbase/EventLog.h"
#include "plugin/BidDataFixtures.h"
#include "plugin/UnitProjectTestSupport.h"

namespace vorn::testing {
namespace {

using alloc::AllocationsOf;

// How an operation ended with its allocation `n` failing.
struct TOutcome {
    bool ok = false;
    std::string error;  // what was raised, empty when ok
};

TOutcome RunFailingAt(int64_t n, const std::function<void()>& operation) {
    TOutcome out;
    alloc::FailAt(n);
    try {
        operation();
        out.ok = true;
    } catch (const Exception& e) {
        alloc::Disarm();
        out.error = e.Message();
    } catch (const std::bad_alloc&) {
        alloc::Disarm();
        out.error = "std::bad_alloc";
    }
    alloc::Disarm();
    return out;
}

// The allocation numbers to fail: every one up to `total`, or about
// `steps` of them spread evenly where there are more. For a run by hand,
// VORN_ALLOC_EVERY=1 in the environment fails every one of them (which
// allocations a stride hits moves with every change to what an operation
// allocates, so a fault it misses today may show in tomorrow's run), and
// VORN_ALLOC_AT=n fails only allocation n, the one a failure's trace names.
bool EveryPoint() {
    const char* every = std::getenv("VORN_ALLOC_EVERY");
    return every && std::string_view(every) == "1";
}

std::vector<int64_t> Points(int64_t total, int64_t steps) {
    if (const char* at = std::getenv("VORN_ALLOC_AT")) return {std::atoll(at)};
    std::vector<int64_t> points;
    const int64_t stride = EveryPoint() ? 1 : std::max<int64_t>(1, total / steps);
    for (int64_t n = 1; n <= total; n += stride) points.push_back(n);
    if (points.empty() || points.back() != total) points.push_back(total);
    return points;
}

class AllocationFailureTest : public ReferenceHostTest {};

TEST_F(AllocationFailureTest, AModelLoad) {
    const std::string file = ImportFixture("cache.json");
    const auto load = [&] { rqp4::LoadDQEModel(file, false, false); };
    for (int64_t n : Points(AllocationsOf(load), 400)) {
        SCOPED_TRACE(n);
        const TOutcome out = RunFailingAt(n, load);
        if (!out.ok) {
            EXPECT_NE(out.error.find(file), std::string::npos) << out.error;
        }
    }
}

// A handler the plug-in installs in a host service for one edit (the
// pricing window's save handler, the template filter of a build), taken
// back with any allocation of the call failing, is gone; one whose install
// fails is not there. An edit's guard takes it back as it ends, and a
// handler kept would call into the plug-in after the edit.
template <class Handler, class Set, class Has>
void ExpectNeverLeftBehind(const Handler& handler, Set set, Has has) {
    const auto takeBack = [&] { set(nullptr); };
    set(handler);
    for (int64_t n : Points(AllocationsOf(takeBack), 50)) {
        SCOPED_TRACE(n);
        set(handler);
        RunFailingAt(n, takeBack);
        EXPECT_FALSE(has());
    }
    const auto install = [&] { set(handler); };
    for (int64_t n : Points(AllocationsOf(install), 50)) {
        SCOPED_TRACE(n);
        set(nullptr);
        const TOutcome out = RunFailingAt(n, install);
        EXPECT_EQ(has(), out.ok);
    }
    set(nullptr);
}

TEST_F(AllocationFailureTest, AHandlerOfAnEditIsNeverLeftBehind) {
    auto& app = *host->PricingApp();
    ExpectNeverLeftBehind(
        IRQP4ApplicationEP::TSaveHandler([](const IPtr<IDQEModel>&) {}),
        [&](IRQP4ApplicationEP::TSaveHandler h) { app.SetOnSave(std::move(h)); },
        [&] { return app.HasSaveHandler(); });
    auto& builder = *host->NewUnitProject();
    ExpectNeverLeftBehind(
        IVORNNewUnitProject::TTemplateFilter([](const IPtr<IDQEModel>&, bool&) {}),
        [&](IVORNNewUnitProject::TTemplateFilter f) { builder.SetTemplateFilter(std::move(f)); },
        [&] { return builder.HasFilter(); });
}

// The instance manager's update bracket with any allocation of the call
// failing (counting it, logging it): a BeginUpdate that fails opens none,
// an EndUpdate closes it whatever fails. An edit takes its bracket back as
// it ends and has no second chance. A new manager each time: only the first
// call of an operation makes room to count it.
TEST_F(AllocationFailureTest, AnUpdateBracketIsNeverLeftOpen) {
    const auto fresh = [] {
        return MakeObject<platform::TReferenceInstanceManager>(std::make_shared<platform::TEventLog>());
    };
    int64_t begin = 0, end = 0;
    {
        auto manager = fresh();
        begin = AllocationsOf([&] { manager->BeginUpdate(); });
        end = AllocationsOf([&] { manager->EndUpdate(); });
    }
    ASSERT_GT(end, 0) << "an EndUpdate that allocates nothing cannot fail for want of memory";
    for (int64_t n : Points(begin, 50)) {
        SCOPED_TRACE(n);
        auto manager = fresh();
        const TOutcome out = RunFailingAt(n, [&] { manager->BeginUpdate(); });
        EXPECT_EQ(manager->UpdateDepth(), out.ok ? 1 : 0);
    }
    for (int64_t n : Points(end, 50)) {
        SCOPED_TRACE(n);
        auto manager = fresh();
        manager->BeginUpdate();
        RunFailingAt(n, [&] { manager->EndUpdate(); });
        EXPECT_EQ(manager->UpdateDepth(), 0);
    }
}

// Freed while a failed allocation unwinds, a document must not allocate:
// one that nests deeper than the freeing recursion goes, and one that does not.
TEST(AllocationFailureOfADocument, AnyDocumentIsFreedWithoutAllocating) {
    for (int depth : {3, 31, 32, 33, 200}) {
        SCOPED_TRACE(depth);
        nlohmann::json inner = {{"name", "a text too long for the inline buffer"}, {"values", {1, 2.5, "three"}}};
        for (int i = 0; i < depth; ++i) inner = nlohmann::json::array({inner, {{"k", i}}, "sibling"});
        dqe::modelfile::Document document(std::move(inner));
        EXPECT_EQ(AllocationsOf([&] { document.Reset(); }), 0);
        EXPECT_TRUE(document->is_null());
    }
}

// A save with each of its allocations failing leaves the old file or the
// new one, and says which file it could not save.
void ExpectSaveFailsWhole(const IPtr<IDQEModel>& model, int64_t steps) {
    ScratchFolder folder;
    const std::string file = folder.File("unit.json");
    files::WriteFileAtomically(file, "old");
    const auto save = [&] { rqp4::SaveModelToFile(model, file); };
    const int64_t total = AllocationsOf(save);
    const std::string saved = files::ReadFileBytes(file);
    for (int64_t n : Points(total, steps)) {
        SCOPED_TRACE(n);
        files::WriteFileAtomically(file, "old");
        const TOutcome out = RunFailingAt(n, save);
        const std::string bytes = files::ReadFileBytes(file);
        EXPECT_TRUE(bytes == "old" || bytes == saved) << "a save left " << bytes.size() << " bytes";
        if (!out.ok) {
            EXPECT_NE(out.error.find(file), std::string::npos) << out.error;
        }
    }
}

TEST_F(AllocationFailureTest, AModelSave) {
    ExpectSaveFailsWhole(rqp4::LoadDQEModel(ImportFixture("unit-template.json")), 200);
}

// A table of many records is made by helper threads: which allocation a
// number hits depends on how they run, but whichever fails, in whichever
// thread, the save ends as above.
TEST_F(AllocationFailureTest, AModelSaveMadeByHelperThreads) {
    IPtr<IDQEModel> big = Model({Database("DB", {Table("T", {Field("S"), Field("F", dtFloat)})})});
    IPtr<IDQETable> table = FirstDBTable(big, "T");
    for (int i = 0; i < 10000; ++i) AddRecord(table, {{"S", "row " + std::to_string(i)}, {"F", i * 0.5}});
    ExpectSaveFailsWhole(big, 100);
}

// However an append, an insertion or a new ID ends when memory runs out on
// the way, every record of the table is found by its ID and nothing else is:
// the list of records and the index by ID change together or not at all.
TEST_F(AllocationFailureTest, ATablesIndexByIDAgreesWithItsRecords) {
    constexpr int32_t kHeld = 8;  // IDs 1..8: the list's room is full
    const int32_t kTried[] = {3, kHeld + 1, 40000000, 50000000};
    const auto add = [](const IPtr<IDQETable>& table, int32_t id, int32_t position) {
        IPtr<IDQERecord> r = table->NewRecord();
        r->SetAsInteger("ID", id);
        if (position < 0)
            table->AppendRecord(r);
        else
            table->InsertRecord(position, r);
    };
    struct Change {
        const char* what;
        std::function<void(const IPtr<IDQETable>&)> make;
    };
    const Change changes[] = {
        {"the next ID appended", [&](const IPtr<IDQETable>& t) { add(t, kHeld + 1, -1); }},
        {"the next ID inserted in the middle", [&](const IPtr<IDQETable>& t) { add(t, kHeld + 1, 3); }},
        {"a far ID appended", [&](const IPtr<IDQETable>& t) { add(t, 50000000, -1); }},
        {"a far ID, then the next", [&](const IPtr<IDQETable>& t) {
             add(t, 50000000, -1);
             add(t, kHeld + 1, -1);
         }},
        {"an ID changed", [](const IPtr<IDQETable>& t) { t->Records(2)->SetAsInteger("ID", 40000000); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const auto fresh = [&] {
            IPtr<IDQEModel> model = Model({Database("DB", {Table("T", {Field("S")})})});
            for (int32_t id = 1; id <= kHeld; ++id) AddRecord(FirstDBTable(model, "T"), {{"S", "row"}});
            return model;
        };
        IPtr<IDQEModel> counted = fresh();
        const IPtr<IDQETable> countedTable = FirstDBTable(counted, "T");
        const int64_t total = AllocationsOf([&] { change.make(countedTable); });
        ASSERT_GE(total, 1);
        for (int64_t n : Points(total, 200)) {
            SCOPED_TRACE(n);
            IPtr<IDQEModel> model = fresh();
            const IPtr<IDQETable> table = FirstDBTable(model, "T");
            RunFailingAt(n, [&] { change.make(table); });
            for (int32_t i = 0; i < table->RecordCount(); ++i) {
                IPtr<IDQERecord> r = table->Records(i);
                ASSERT_EQ(table->FindRecordByID(r->ID()), r) << r->ID();
            }
            for (int32_t id : kTried)
                if (IPtr<IDQERecord> found = table->FindRecordByID(id)) {
                    ASSERT_EQ(found->ID(), id);
                    ASSERT_GE(found->Index(), 0);
                    ASSERT_EQ(table->Records(found->Index()), found);
                }
        }
    }
}

TEST_F(AllocationFailureTest, AFormulaAndAQuery) {
    IPtr<IDQEModel> model = rqp4::LoadDQEModel(ImportFixture("cache.json"));
    const std::string formula = "(A1+B2*3.5)/(C3-[费用 合计]+D4*(E5-F6))";
    const auto compile = [&] { dqe::CompiledExpr::ParseFormula(formula); };
    const std::string sql = "SELECT * FROM FBFX:BQItem WHERE ID > 0 And Not IsNull(Code) ORDER BY Code DESC, ID";
    const auto query = [&] {
        IPtr<IDQETable> rows = model->OpenQuery(sql);
        if (!rows || rows->RecordCount() == 0) throw Exception("the query found nothing");
    };
    ASSERT_NO_THROW(query());
    ASSERT_GT(AllocationsOf(compile), 5);
    ASSERT_GT(AllocationsOf(query), 50);
    // Each succeeds or ends in the engine's error quoting the text, never in terminate.
    for (const auto& operation : {std::function<void()>(compile), std::function<void()>(query)})
        for (int64_t n : Points(AllocationsOf(operation), 400)) {
            SCOPED_TRACE(n);
            const TOutcome out = RunFailingAt(n, operation);
            EXPECT_NE(out.error, "std::bad_alloc");
        }
}

// The host as an edit found it: "SystemName", the application's tag
// (`tag`), the system menu, no update bracket, no save handler, the pricing
// window closed.
void ExpectHostPutBack(platform::TReferenceHost& host, int32_t tag) {
    EXPECT_EQ(host.Registry()->ConfigValues()->GetValue("SystemName"), "VORN-BID");
    EXPECT_EQ(host.UI().App()->Tag(), tag);
    EXPECT_EQ(host.Registry()->InstanceManager()->UpdateDepth(), 0);
    for (const Windows::UINT command : {Windows::SC_CLOSE, Windows::SC_MAXIMIZE})
        EXPECT_EQ(host.UI().MenuItemState(host.UI().App()->Handle(), command),
                  static_cast<int32_t>(Windows::MF_ENABLED));
    EXPECT_FALSE(host.PricingApp()->HasSaveHandler());
    EXPECT_FALSE(host.PricingApp()->IsOpen());
}

// One whole edit of a bidder's new unit project (built from the template,
// filled from the cache, saved once, the window closed), with each of its
// allocations failing in turn: the host is put back, the cache is whole
// unless a saved pricing file holds its data, a pricing file that is there
// loads, the bid project file is the
// old one or the saved one, and nothing is left alive.
TEST(AllocationFailureOfAnEdit, TheHostIsPutBackAndNoFileIsLeftHalfWritten) {
    struct TEdit {
        std::unique_ptr<platform::TReferenceHost> host = std::make_unique<platform::TReferenceHost>();
        ScratchFolder work, templates;
        TBidderProject project = SetUpBidderProject(*host, work, templates);
        TSavedProjectFiles files = SaveBidderProject(*host, work, project.bid);
        IPtr<platform::TReferencePlugin> plugin =
            host->Registry()->LoadPlugin(text::IncludeTrailingPathDelimiter(VORN_PLUGIN_DIR) +
                                         "VORN.Actions.BidNodeEditor.json");
        IPtr<IEXOAction> action = As<IEXOAction>(plugin->CreateExtensionImpl("VORN.Actions.BidNodeEditor"));
        std::string cache = files::ReadFileBytes(work.File("2.BDS"));

        TEdit() {
            host->PresetConfigValue("SystemName", "VORN-BID");
            host->BidExplorer()->SetCurrentNode(project.node);
            host->PricingApp()->QueueSession({platform::TPricingStep::Save(), platform::TPricingStep::Close()});
        }
        ~TEdit() {
            action.Reset();
            plugin.Reset();
            project = {};
            host.reset();
        }
    };
    const int32_t liveBefore = LiveObjectCount();
    int64_t total = 0;
    {
        TEdit edit;
        total = AllocationsOf([&] { edit.action->Execute(0); });
    }
    ASSERT_GT(total, 10000) << "the edit ran";
    for (int64_t n : Points(total, 150)) {
        SCOPED_TRACE(n);
        {
            TEdit edit;
            const TOutcome out = RunFailingAt(n, [&] { edit.action->Execute(0); });
            EXPECT_NE(out.error, "std::bad_alloc") << "the error says what ran out of memory";
            ExpectHostPutBack(*edit.host, 0);
            // A build whose copy fails leaves its ".Zip", as it should; nothing else half-made stays.
            const bool nodeFileSaved = files::FileExists(edit.work.File("2.RQP4"));
            if (!nodeFileSaved) {
                EXPECT_EQ(files::ReadFileBytes(edit.work.File("2.BDS")), edit.cache);
            } else {
                EXPECT_NO_THROW(rqp4::LoadDQEModel(edit.work.File("2.RQP4")));
            }
            EXPECT_NO_THROW(rqp4::LoadDQEModel(edit.files.projectFile));
        }
        EXPECT_EQ(LiveObjectCount(), liveBefore);
    }
}


// A project-root edit (the pricing window on the project's pricing file, an
// edit saved, which pushes it into the bid project and its file, the window
// closed), the same of a project never saved (the save asks for its file)
// and a memo edit, each with every allocation failing in turn (with a
// stride): the host is put back, the bid model's brackets are closed, the
// project's files load (the old bytes or the saved ones) and nothing is left
// alive.
TEST(AllocationFailureOfAnEdit, AProjectRootOrAMemoEditPutsTheHostBack) {
    enum class TKind { ProjectRoot, NewProject, Memo };
    struct TProjectEdit {
        std::unique_ptr<platform::TReferenceHost> host = std::make_unique<platform::TReferenceHost>();
        ScratchFolder folder;
        IPtr<platform::TReferencePlugin> plugin;
        IPtr<IDQEModel> bid = BidProjectModel();
        IPtr<IEXOAction> action;
        std::string projectFile = folder.File("Tower.NKB4"), pricingFile = folder.File("project.RQP4");

        explicit TProjectEdit(TKind kind) {
            host->InstallStandardServices();
            plugin = host->Registry()->LoadPlugin(text::IncludeTrailingPathDelimiter(VORN_PLUGIN_DIR) +
                                                  "VORN.Actions.BidNodeEditor.json");
            host->PresetConfigValue("SystemTitle", "VORN");
            host->PresetConfigValue("SystemName", "VORN-BID");
            host->PresetConfigValue("BidType", "Bidder");
            host->UI().App()->SetTag(7);
            host->UI().SetExePath(folder.Path());
            IPtr<IDQETable> nodes = FirstDBTable(bid, "BidNode");
            IPtr<IDQERecord> root = AddRecord(nodes, {{"ID", 1}, {"NodeName", "Tower"}, {"NodeType", 0}});
            IPtr<IDQERecord> memo =
                AddRecord(nodes, {{"ID", 3}, {"PID", 1}, {"NodeName", "Notes"}, {"NodeType", 1}});
            AddRecord(FirstDBTable(bid, "BidSummary"),
                      {{"Code", "F1"}, {"Description", "works"}, {"SummaryItemType", 3}, {"BaseAmount", "1000"}});
            host->DataManager()->SetModel(bid);
            rqp4::SaveModelToFile(PricingModel(), pricingFile);
            host->DataManager()->SetProjectPricingFile(pricingFile);
            host->ProjectParam()->SetProjectName("Tower");
            if (kind == TKind::NewProject) {
                host->UI().AnswerSaveDialog(projectFile);
            } else {
                rqp4::SaveModelToFile(bid, projectFile);
                host->DataManager()->SetProjectFileName(projectFile);
            }
            host->BidExplorer()->SetCurrentNode(kind == TKind::Memo ? memo : root);
            host->PricingApp()->QueueSession({platform::TPricingStep::Change("edit the project data",
                                                                             [](const IPtr<IDQEModel>& m) {
                                                                                 FirstDBProps(m, "BidInfo")
                                                                                     ->SetAsString("Name", "Tower B");
                                                                             }),
                                              platform::TPricingStep::Save(), platform::TPricingStep::Close()});
            action = As<IEXOAction>(plugin->CreateExtensionImpl("VORN.Actions.BidNodeEditor"));
        }
        ~TProjectEdit() {
            action.Reset();
            plugin.Reset();
            bid.Reset();
            host.reset();
        }
    };
    for (const TKind kind : {TKind::ProjectRoot, TKind::NewProject, TKind::Memo}) {
        SCOPED_TRACE(kind == TKind::Memo ? "memo" : kind == TKind::NewProject ? "new project" : "project root");
        const int32_t liveBefore = LiveObjectCount();
        int64_t total = 0;
        {
            TProjectEdit edit(kind);
            total = AllocationsOf([&] { edit.action->Execute(0); });
            ASSERT_EQ(edit.host->PricingApp()->Sessions().size(), kind == TKind::Memo ? 0u : 1u) << "the edit ran";
            ASSERT_TRUE(files::FileExists(edit.projectFile));
        }
        for (int64_t n : Points(total, 150)) {
            SCOPED_TRACE(n);
            {
                TProjectEdit edit(kind);
                const TOutcome out = RunFailingAt(n, [&] { edit.action->Execute(0); });
                EXPECT_NE(out.error, "std::bad_alloc") << "the error says what ran out of memory";
                ExpectHostPutBack(*edit.host, 7);
                EXPECT_EQ(Brackets(edit.bid)->UpdateDepth(), 0);
                EXPECT_EQ(Brackets(edit.bid)->EventsDisabledDepth(), 0);
                if (kind != TKind::NewProject || files::FileExists(edit.projectFile)) {
                    EXPECT_NO_THROW(rqp4::LoadDQEModel(edit.projectFile));
                }
                EXPECT_NO_THROW(rqp4::LoadDQEModel(edit.pricingFile));
            }
            EXPECT_EQ(LiveObjectCount(), liveBefore);
        }
    }
}

}  // namespace
}  // namespace vorn::testing
