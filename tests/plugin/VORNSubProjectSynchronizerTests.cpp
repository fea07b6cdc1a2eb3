// The unit project's name in its pricing file: Content of ProjectInfo record 1002.
#include <gtest/gtest.h>

#include <string>

#include "ReferenceHostSupport.h"
#include "VORN/Business/VORNProjectDQETables.h"
#include "VORN/Business/VORNSynchronizer.h"
#include "host/core/Exceptions.h"

namespace vorn::testing {
namespace {

class SubProjectSynchronizerTest : public LiveObjectTest {
protected:
    static IPtr<IDQETable> Info(const IPtr<IDQEModel>& model) {
        return FirstDBTable(model, "ProjectInfo");
    }
};

TEST_F(SubProjectSynchronizerTest, StoresTheNameAsGivenInRecord1002Only) {
    IPtr<IDQEModel> unit = TemplateModel({});
    // The second name differs from the first only in case, so a store that compared names without
    // case would fail here. The empty name comes last, when there is a stored one to replace.
    for (const std::string& name : {std::string("Hall B"), std::string("hall b"), std::string()}) {
        TVORNSubProjectSynchronizer::SetProjectName(unit, name);
        EXPECT_EQ(ProjectNameOf(unit), name);
    }
    // Record 1001 and the Name field of 1002 keep their values, and the count of 2 shows that 1002
    // was changed in place, not added again.
    IPtr<IDQERecord> code = Info(unit)->FindRecordByID(1001);
    EXPECT_EQ(code->GetAsString("Content"), "T-1");
    EXPECT_EQ(Info(unit)->FindRecordByID(1002)->GetAsString("Name"), "Name");
    EXPECT_EQ(Info(unit)->RecordCount(), 2);
}

TEST_F(SubProjectSynchronizerTest, AModelWithoutThePlaceForTheNameStaysAsItIs) {
    IPtr<IDQEModel> unit = TemplateModel({});
    // With record 1002 gone the name is dropped: no record is created for it, and 1001 does not
    // take it.
    Info(unit)->FindRecordByID(1002)->Delete();
    TVORNSubProjectSynchronizer::SetProjectName(unit, "Hall B");
    EXPECT_EQ(Info(unit)->RecordCount(), 1);
    EXPECT_EQ(Info(unit)->Records(0)->GetAsString("Content"), "T-1");

    IPtr<IDQEModel> noTable = Model({Database("DB", {Table("Option", {Field("Region")}, true)})});
    EXPECT_NO_THROW(TVORNSubProjectSynchronizer::SetProjectName(noTable, "Hall B"));
    EXPECT_EQ(noTable->GetDatabase(0)->Tables()->Count(), 1);

    // A model with no database at all is not passed over silently: the assertion comes from the
    // table lookup unit.
    ExpectAssertion([] { TVORNSubProjectSynchronizer::SetProjectName(Model({}), "Hall B"); },
                    VORNProjectDQETables::kUnitPath, VORNProjectDQETables::kLineOfNoDatabase);
}

}  // namespace
}  // namespace vorn::testing
