// A bidder's bid project whose unit-project node has no pricing file yet,
// set up in a reference host from the fixtures under tests/fixtures/import:
// the bid project (node 2), the node's standard-interface cache, a folder
// with the unit-project template of its region and the norm and bill-item
// databases the template names.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

class BidderProjectTest : public ReferenceHostTest {
protected:
    static constexpr int32_t kNodeID = 2;

    void SetUp() override {
        ReferenceHostTest::SetUp();
        host->InstallStandardServices();
        host->PresetConfigValue("BidType", "Bidder");
        bid = rqp4::LoadDQEModel(ImportFixture("bid-project.json"));
        node = BidNodes(bid)->FindRecordByID(kNodeID);
        // Not the name the cache gives the project, so a test sees which one survives.
        node->SetAsString("NodeName", "Civil works");
        host->DataManager()->SetModel(bid);
        host->DataManager()->SetSubProjectFolder(work.Path());
        host->ProjectParam()->SetProjectModel(bid);
        host->ProjectParam()->SetProjectPath(work.Path());
        CopyFile(ImportFixture("cache.json"), CacheFile());
        CopyFile(ImportFixture("unit-template.json"), templates.File("hubei.json"));
        host->NewUnitProject()->SetTemplateFolder(templates.Path());
        host->NormDBs()->AddFile(ImportFixture("norm-db.json"));
        host->BQDBs()->AddFile(ImportFixture("bq-db.json"));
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
