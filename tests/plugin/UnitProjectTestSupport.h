// A bidder's bid project whose unit-project node has no pricing file yet,
// set up in a reference host from the fixtures under tests/fixtures/import:
// the bid project (node 2), the node's standard-interface cache, a folder
// with the unit-project template of its region and the norm and bill-item
// databases the template names.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BidDataFixtures.h"
#include "ReferenceHostSupport.h"
#include "host/core/FileUtils.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4ModelUtils.h"

namespace vorn::testing {

inline void CopyFile(const std::string& from, const std::string& to) {
    files::WriteFileAtomically(to, files::ReadFileBytes(from));
}

// The texts of the service calls whose subject starts with `prefix`, without "call ".
inline std::vector<std::string> ServiceCalls(const platform::TEventLog& log, const std::string& prefix) {
    std::vector<std::string> calls;
    for (const auto& event : log.OfKind(platform::THostEventKind::ServiceCalled))
        if (event.subject.rfind(prefix, 0) == 0) calls.push_back(event.Text().substr(5));
    return calls;
}

// The unit-project node of the bidder fixtures, and its files in a folder.
inline constexpr int32_t kBidderNodeID = 2;

struct TBidderProject {
    IPtr<IDQEModel> bid;
    IPtr<IDQERecord> node;  // the unit-project node, without a pricing file yet
};

// Sets the host up with the bidder's bid project of the fixtures: the data
// manager and the project parameters hold it, the node's files are named
// below `work` (its cache copied there), the templates are in `templates`
// and the norm and bill-item databases are registered.
inline TBidderProject SetUpBidderProject(platform::TReferenceHost& host, const ScratchFolder& work,
                                         const ScratchFolder& templates) {
    host.InstallStandardServices();
    host.PresetConfigValue("BidType", "Bidder");
    TBidderProject project;
    project.bid = rqp4::LoadDQEModel(ImportFixture("bid-project.json"));
    project.node = BidNodes(project.bid)->FindRecordByID(kBidderNodeID);
    // Not the name the cache gives the project, so a test sees which one survives.
    project.node->SetAsString("NodeName", "Civil works");
    host.DataManager()->SetModel(project.bid);
    host.DataManager()->SetSubProjectFolder(work.Path());
    host.ProjectParam()->SetProjectModel(project.bid);
    host.ProjectParam()->SetProjectPath(work.Path());
    CopyFile(ImportFixture("cache.json"), work.File("2.BDS"));
    CopyFile(ImportFixture("unit-template.json"), templates.File("hubei.json"));
    host.NewUnitProject()->SetTemplateFolder(templates.Path());
    host.NormDBs()->AddFile(ImportFixture("norm-db.json"));
    host.BQDBs()->AddFile(ImportFixture("bq-db.json"));
    return project;
}

// The files of a bid project saved before: the bid project file, and the
// project pricing file as the last project-root edit left it (the bid
// project's summary pushed into it), both named by the data manager.
struct TSavedProjectFiles {
    std::string pricingFile;
    std::string projectFile;
};

inline TSavedProjectFiles SaveBidderProject(platform::TReferenceHost& host, const ScratchFolder& work,
                                            const IPtr<IDQEModel>& bid) {
    TSavedProjectFiles files{work.File("project.RQP4"), work.File("Tower.NKB4")};
    IPtr<IDQEModel> pricing = PricingModel();
    AddRecord(FirstDBTable(pricing, "Summary"), {{"Code", "HJ"}, {"Description", Gbk("单位工程费汇总")},
                                                 {"SummaryItemType", 3}, {"BaseAmount", "0"},
                                                 {"CostRatio", 100.0}});
    rqp4::SaveModelToFile(pricing, files.pricingFile);
    host.DataManager()->SetProjectPricingFile(files.pricingFile);
    rqp4::SaveModelToFile(bid, files.projectFile);
    host.DataManager()->SetProjectFileName(files.projectFile);
    return files;
}

class BidderProjectTest : public ReferenceHostTest {
protected:
    static constexpr int32_t kNodeID = kBidderNodeID;

    void SetUp() override {
        ReferenceHostTest::SetUp();
        TBidderProject project = SetUpBidderProject(*host, work, templates);
        bid = project.bid;
        node = project.node;
    }
    void TearDown() override {
        node.Reset();
        bid.Reset();
        ReferenceHostTest::TearDown();
    }

    std::string NodeFile() const { return work.File("2.RQP4"); }
    std::string CacheFile() const { return work.File("2.BDS"); }
    std::string ZipFile() const { return work.File("2.Zip"); }

    ScratchFolder work;
    ScratchFolder templates;
    IPtr<IDQEModel> bid;
    IPtr<IDQERecord> node;
};

}  // namespace vorn::testing
