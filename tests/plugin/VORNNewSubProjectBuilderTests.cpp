// A bidder's new unit-project file: built from a template the builder's
// filter accepts, filled from the node's cache, locked and saved; the
// template rules; the failed builds that leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "UnitProjectTestSupport.h"
#include "VORN/Business/VORNNewSubProjectBuilder.h"
#include "VORN/Common/VORNLiterals.h"
#include "VORN/Common/VORNUtils.h"
#include "host/core/Exceptions.h"

namespace vorn::testing {
namespace {

using platform::TReferenceNewUnitProject;
using VORNNewSubProjectBuilder::CreateNewSubProjectFile;

// Binds the unit path, so a test names only the line constant it expects. The pair of path and
// line tells one assertion of the builder from another.
void ExpectBuilderAssertion(const std::function<void()>& body, int32_t line) {
    ExpectAssertion(body, VORNNewSubProjectBuilder::kUnitPath, line);
}

IPtr<IDQEPropTable> FirstOption(const IPtr<IDQEModel>& model) {
    return FirstDBProps(model, "Option");
}

// Adds to the bidder project the one extension that both CreateNewSubProjectFile and
// TNewSubProjectBuilder are handed. The extension is looked up anew for each test.
class BuilderTest : public BidderProjectTest {
protected:
    void SetUp() override {
        BidderProjectTest::SetUp();
        // The registry has to load the plugin text before the lookup, and the ID in the text must
        // equal the one looked up below.
        host->Registry()->LoadPluginFromText(
            R"({ "Plugin": "P", "Extensions": [ { "ID": "VORN.Actions.BidNodeEditor" } ] })", "", "P.json");
        extension = host->Registry()->FindReferenceExtension("VORN.Actions.BidNodeEditor");
    }
    void TearDown() override {
        // The reference is dropped before the base takes its own state down, the reverse of the
        // order in SetUp.
        extension.Reset();
        BidderProjectTest::TearDown();
    }

    // The file name starts as "stale", so a test that expects "" also proves that the call
    // overwrote the out parameter and did not merely leave it alone.
    std::string Build(bool renameNode = false) {
        std::string fileName = "stale";
        CreateNewSubProjectFile(extension, node, renameNode, fileName);
        return fileName;
    }
    // Asks the host on each call instead of keeping the service, because tests remove and
    // reinstall it midway.
    TReferenceNewUnitProject& Service() { return *host->NewUnitProject(); }
    std::vector<std::string> ServiceCallsMade() const { return ServiceCalls(host->Log(), "vorn.main.NewUnitProject."); }

    IPtr<platform::TReferenceExtension> extension;
};

TEST_F(BuilderTest, BuildsTheNodesFileFromTheTemplateAndFillsItFromTheCache) {
    EXPECT_EQ(Build(), NodeFile());

    EXPECT_FALSE(files::FileExists(ZipFile()));
    EXPECT_TRUE(files::FileExists(CacheFile()));
    IPtr<IDQEModel> unit = rqp4::LoadDQEModel(NodeFile());
    // The cache names the project differently; the name the new file had survives.
    EXPECT_EQ(ProjectNameOf(unit), "Civil works");
    // The lock and the record below are read from the file on disk, not from a model in memory, so
    // they also prove that the result was saved.
    EXPECT_TRUE(FirstOption(unit)->GetAsBoolean("BQLocked"));
    EXPECT_TRUE(TableOf(unit, "BusinessDB", "FBFX:BQItem")->FindRecordByID(102));
    EXPECT_EQ(node->GetAsString("NodeName"), "Civil works");

    // ASSERT rather than EXPECT: the next line takes element 0, which must not be read when no
    // request was recorded.
    ASSERT_EQ(Service().Requests().size(), 1u);
    const auto& request = Service().Requests()[0];
    EXPECT_EQ(request.name, "");
    EXPECT_TRUE(request.flag);
    EXPECT_EQ(request.folder, VORNUtils::GetDQEFilesDir(work.Path()));
    EXPECT_EQ(request.zipFileName, ZipFile());
    EXPECT_EQ(request.nodeName, "Civil works");
    EXPECT_EQ(request.trade, 1);
    // The filter is gone before the builder is.
    EXPECT_EQ(ServiceCallsMade().front(), "vorn.main.NewUnitProject.SetTemplateFilter(filter)");
    EXPECT_EQ(ServiceCallsMade().back(), "vorn.main.NewUnitProject.SetTemplateFilter(nil)");
    EXPECT_FALSE(Service().HasFilter());
}

TEST_F(BuilderTest, RenamesTheNodeAfterTheServiceWhenAsked) {
    // The service now names the project itself. With renaming asked for, that name must reach the
    // node and also survive in the file after the fill from the cache.
    Service().SetNameFromTemplate(true);
    EXPECT_EQ(Build(true), NodeFile());
    const std::string templateName = Gbk("新建单位工程");
    EXPECT_EQ(node->GetAsString("NodeName"), templateName);
    EXPECT_EQ(ProjectNameOf(rqp4::LoadDQEModel(NodeFile())), templateName);
}

// The two refusals differ in their result: another bid type gives an empty name, while an existing
// file gives its own path.
TEST_F(BuilderTest, NothingIsBuiltForOtherBidTypesOrAnExistingFile) {
    host->PresetConfigValue("BidType", "Owner");
    EXPECT_EQ(Build(), "");
    EXPECT_FALSE(files::FileExists(NodeFile()));

    host->PresetConfigValue("BidType", "Bidder");
    // The text is no valid model, so getting the path back with the bytes unchanged shows that an
    // existing file is neither parsed nor rewritten.
    files::WriteFileAtomically(NodeFile(), "kept as it is");
    EXPECT_EQ(Build(), NodeFile());
    EXPECT_EQ(files::ReadFileBytes(NodeFile()), "kept as it is");
    // Covers both halves of the test: neither the wrong bid type nor the existing file gets as far
    // as the service.
    EXPECT_TRUE(ServiceCallsMade().empty());
}

// The order of the steps matters. The missing cache comes last because it leaves the node's file
// in place, and with that file there Build returns early, so a later step would not reach its
// assertion.
TEST_F(BuilderTest, AssertionsOfTheBuild) {
    ExpectBuilderAssertion([&] {
        std::string fileName;
        CreateNewSubProjectFile(extension, nullptr, false, fileName);
    }, VORNNewSubProjectBuilder::kLineOfNoNodeAssigned);

    host->RemoveService(kNewUnitProjectID);
    ExpectBuilderAssertion([&] { Build(); }, VORNNewSubProjectBuilder::kLineOfNoNewUnitProjectService);
    // The service is needed again, since the next step must build the file before it finds the
    // cache missing.
    host->InstallService(kNewUnitProjectID);

    // A missing cache: nothing to fill the built file from, and nothing lost
    // by keeping it; it stays for the next edit to open.
    files::DeleteFile(CacheFile());
    ExpectBuilderAssertion([&] { Build(); }, VORNNewSubProjectBuilder::kLineOfMissingCacheFile);
    EXPECT_TRUE(files::FileExists(NodeFile()));
    EXPECT_FALSE(files::FileExists(ZipFile()));
}

// Failures up to and including the copy are reported by an empty file name and not by an
// exception, unlike the failing imports of the next test.
TEST_F(BuilderTest, AFailedBuildLeavesTheNodeAndItsFileAlone) {
    using O = TReferenceNewUnitProject::TOutcome;
    struct Case {
        const char* what;
        std::function<void(TReferenceNewUnitProject&)> script;
        // Whether the service's zip is still there after the failure. Of these cases only the
        // empty name and the failed copy leave it.
        bool zipStays;
    };
    const Case cases[] = {
        {"service raises", [](auto& s) { s.Faults().FailOn("CreateUnitProject"); }, false},
        {"no template accepted", [](auto& s) { s.SetTemplateFolder(""); }, false},
        {"empty name", [](auto& s) { s.SetOutcome(O::EmptyName); }, true},
        {"made file missing", [](auto& s) { s.SetOutcome(O::MissingFile); }, false},
        {"copy fails", [](auto& s) { s.SetOutcome(O::DamagedFile); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host->InstallService(kNewUnitProjectID);
        c.script(Service());
        // Renaming is asked for so that the check of NodeName below means something: a node
        // renamed before the build had succeeded would show there.
        EXPECT_EQ(Build(true), "");
        EXPECT_FALSE(files::FileExists(NodeFile()));
        EXPECT_EQ(files::FileExists(ZipFile()), c.zipStays);
        EXPECT_EQ(node->GetAsString("NodeName"), "Civil works");
        EXPECT_FALSE(Service().HasFilter());
        EXPECT_FALSE(Service().CallFilterLate());
        // Undoes whatever the case scripted. The zip is deleted too, because "empty name" leaves
        // one and the following "made file missing" expects none.
        Service().Faults().Clear();
        Service().SetOutcome(O::Made);
        Service().SetTemplateFolder(templates.Path());
        files::DeleteFile(ZipFile());
    }
}

// Here the file is already built when the import fails, so the exception goes out to the caller
// and the built file is removed. A damaged cache thus differs from a missing one, which keeps the
// file.
TEST_F(BuilderTest, AFailingImportRemovesTheBuiltFileAndKeepsTheCache) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"cache unreadable", [&] { files::WriteFileAtomically(CacheFile(), "{ damaged"); }},
        {"synchronisation raises", [&] { host->BDSCacheSynEvents()->Faults().FailOn("AfterSynchronize"); }},
        {"save fails", [&] {
             // The handler runs after the synchronisation and before the save, so the build gets
             // that far and then meets a read-only file. The clean-up must be able to remove that
             // read-only file as well.
             host->BDSCacheSynEvents()->SetOnAfter(
                 [&](const IPtr<IDQEModel>&, const IPtr<IDQEModel>&) { files::FileSetReadOnly(NodeFile(), true); });
         }},
        {"template without project name", [&] {
             WriteTemplate(templates.Path(), "a-nameless.json", {Gbk("湖北")});
             IPtr<IDQEModel> nameless = rqp4::LoadDQEModel(templates.File("a-nameless.json"));
             // Record 1002 of ProjectInfo holds the project name; without it the built file has no
             // name to preserve.
             FirstDBTable(nameless, "ProjectInfo")->FindRecordByID(1002)->Delete();
             rqp4::SaveModelToFile(nameless, templates.File("a-nameless.json"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cacheBytes = files::ReadFileBytes(CacheFile());
        c.arrange();
        // Read after arranging, because the first case damages the cache itself: the build must
        // leave the bytes as it found them, damaged or not. The earlier copy serves only to
        // restore the cache.
        const std::string arranged = files::ReadFileBytes(CacheFile());
        EXPECT_THROW(Build(), Exception);
        EXPECT_FALSE(files::FileExists(NodeFile()));
        EXPECT_FALSE(files::FileExists(ZipFile()));
        EXPECT_EQ(files::ReadFileBytes(CacheFile()), arranged);
        EXPECT_FALSE(Service().HasFilter());

        files::WriteFileAtomically(CacheFile(), cacheBytes);
        host->BDSCacheSynEvents()->Faults().Clear();
        // A handler left in place would make the file read-only in the next round too and hide
        // that case's own cause.
        host->BDSCacheSynEvents()->SetOnAfter(nullptr);
        files::DeleteFile(templates.File("a-nameless.json"));
    }
    // With the cause gone, the next build succeeds.
    EXPECT_EQ(Build(), NodeFile());
}

TEST_F(BuilderTest, TheFilterIsClearedWhenThePresetOfAWKRProjectFails) {
    host->PresetConfigValue("BidType", "WKR");
    // 3 is one of the types that are preset; with 1 or 5 SetEstiType would not be called and the
    // fault would never fire.
    FirstOption(bid)->SetAsInteger("EstiType", 3);
    Service().Faults().FailOn("SetEstiType");
    TNewSubProjectBuilder builder(extension);
    std::string newName;
    EXPECT_THROW(builder.BuildFile(NodeFile(), newName, "Civil works", 1), Exception);
    // The builder is still in scope, so it is BuildFile that cleared the filter on its way out,
    // not the builder's destructor.
    EXPECT_FALSE(Service().HasFilter());
}

TEST_F(BuilderTest, AWKRProjectPresetsOnlyTheEstimateTypesTheServiceTakes) {
    host->PresetConfigValue("BidType", "WKR");
    for (int32_t estiType : {2, 3, 1, 5}) {
        SCOPED_TRACE(estiType);
        host->InstallService(kNewUnitProjectID);
        // The log keeps the calls of earlier rounds, so the search below starts at the first call
        // of this one.
        const auto before = ServiceCallsMade().size();
        FirstOption(bid)->SetAsInteger("EstiType", estiType);
        TNewSubProjectBuilder builder(extension);
        std::string newName;
        builder.BuildFile(NodeFile(), newName, "Civil works", 1);
        const auto calls = ServiceCallsMade();
        const bool preset = std::find(calls.begin() + before, calls.end(),
                                      "vorn.main.NewUnitProject.SetEstiType(" + std::to_string(estiType) + ")") !=
                            calls.end();
        EXPECT_EQ(preset, estiType == 2 || estiType == 3);
    }
}

// ---------------------------------------------------------------------------
// Template rules

struct MatchCase {
    const char* what;
    // Chooses the rule. Bidder, Owner and OwnerEstimate compare the project's region with the
    // template's; VTS and WKR compare it with the region of the template's norm database and also
    // require equal estimate types.
    const char* bidType;
    std::optional<std::string> projectRegion;  // no value: no Region field
    std::optional<std::string> templateRegion;
    int32_t normDBID;  // 101 is in the collection, for the region 湖北
    int32_t projectEstiType;
    int32_t templateEstiType;
    bool accepted;
};

class TemplateMatchTest : public BuilderTest, public ::testing::WithParamInterface<MatchCase> {
protected:
    void SetUp() override {
        BuilderTest::SetUp();
        // A second norm database, whose region is written in capitals.
        IPtr<IDQEModel> content =
            Model({Database("NormDB", {Table("NormDBInfo", {Field("Name"), Field("Region")}, true)})});
        IPtr<IDQEPropTable> info = FirstDBProps(content, "NormDBInfo");
        // The ID by which a case refers to this database: project region "hubei" with norm
        // database 102 meets "HUBEI" and is accepted.
        info->SetAsInteger("ID", 102);
        info->SetAsString("Region", "HUBEI");
        host->NormDBs()->Add(content);
    }
};

TEST_P(TemplateMatchTest, AcceptsTheTemplatesOfTheProjectsRegion) {
    const MatchCase& c = GetParam();
    host->PresetConfigValue("BidType", c.bidType);
    // The project's own norm database is 0 in every case, so only the template's can decide the
    // outcome.
    TemplateShape project{c.projectRegion, 0, c.projectEstiType};
    host->ProjectParam()->SetProjectModel(TemplateModel(project));
    TNewSubProjectBuilder builder(extension);
    EXPECT_EQ(builder.TemplateMatches(TemplateModel({c.templateRegion, c.normDBID, c.templateEstiType})),
              c.accepted);
}

const std::string kDaqing(gbk::kRegionDaqing);
const std::string kHeilongjiang(gbk::kRegionHeilongjiang);
const std::string kHubei(gbk::kRegionHubei);
const std::string kWuhan(gbk::kRegionHubeiWuhan);
const std::string kYichang(gbk::kRegionHubeiYichang);
const std::string kGeneral(gbk::kRegionHubeiGeneral);

// Wuhan and Yichang both count as Hubei when regions are compared directly, so a Bidder case
// accepts them. Under VTS a Wuhan project is refused a norm database of Hubei, as no such folding
// takes place. An unknown database such as 999 acts as an empty region: it fits an empty project
// region but not Hubei.
INSTANTIATE_TEST_SUITE_P(
    Regions, TemplateMatchTest,
    ::testing::Values(
        MatchCase{"Daqing in Heilongjiang", "Bidder", kDaqing, kHeilongjiang, 0, 2, 2, true},
        MatchCase{"Heilongjiang takes Daqing", "Owner", kHeilongjiang, kDaqing, 0, 2, 2, true},
        MatchCase{"Wuhan and Yichang both Hubei", "Bidder", kWuhan, kYichang, 0, 2, 2, true},
        MatchCase{"Hubei general", "OwnerEstimate", kHubei, kGeneral, 0, 2, 2, true},
        MatchCase{"Heilongjiang is not Hubei", "Bidder", kHeilongjiang, kHubei, 0, 2, 2, false},
        MatchCase{"Region on neither side", "Bidder", std::nullopt, std::nullopt, 0, 2, 2, true},
        MatchCase{"Region on one side only", "Bidder", kHubei, std::nullopt, 0, 2, 2, false},
        MatchCase{"estimate type not compared", "Bidder", kHubei, kHubei, 0, 2, 3, true},
        MatchCase{"norm region and estimate type", "VTS", kHubei, kDaqing, 101, 2, 2, true},
        MatchCase{"estimate types differ", "WKR", kHubei, kHubei, 101, 2, 3, false},
        MatchCase{"no normalisation of the norm region", "VTS", kWuhan, kHubei, 101, 2, 2, false},
        MatchCase{"norm region in ASCII case", "VTS", std::string("hubei"), kHubei, 102, 2, 2, true},
        MatchCase{"unknown norm database, empty region", "WKR", std::string(), kHubei, 999, 3, 3, true},
        MatchCase{"unknown norm database, estimate types differ", "WKR", std::string(), kHubei, 999, 3, 2, false},
        MatchCase{"unknown norm database, project region", "VTS", kHubei, kHubei, 999, 2, 2, false}),
    [](const ::testing::TestParamInfo<MatchCase>& param) {
        // GoogleTest wants unique names without spaces or punctuation, so only letters and digits
        // are kept: "Hubei general" becomes "Hubeigeneral". Two descriptions must therefore differ
        // in more than spacing.
        std::string name;
        for (const char* p = param.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

// A template that is null or lacks the Option table is simply refused, while a missing project
// model is an error and throws.
TEST_F(BuilderTest, ATemplateWithoutOptionFitsNothing) {
    TNewSubProjectBuilder builder(extension);
    EXPECT_FALSE(builder.TemplateMatches(Model({Database("DB", {})})));
    EXPECT_FALSE(builder.TemplateMatches(nullptr));
    host->ProjectParam()->SetProjectModel(nullptr);
    EXPECT_THROW(builder.TemplateMatches(TemplateModel({kHubei})), Exception);
}

}  // namespace
}  // namespace vorn::testing
