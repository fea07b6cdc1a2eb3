/*
 * Checks the lookups that find the project's databases and tables in a DQE model, and the copying
 * of field values between two property tables. The tests build their models in memory, so results
 * depend only on the schemas written in each test. A missing table gives nil, and so does a
 * missing project database. A nil model or database, or a missing database asked for by name, is
 * an assertion, told apart by its line constant.
 */
#include "VORN/Business/VORNProjectDQETables.h"

#include <functional>

#include "TestSupport.h"
#include "host/core/Exceptions.h"

namespace vorn {
namespace {

using namespace VORNProjectDQETables;
using testing::Database;
using testing::Field;
using testing::Model;
using testing::Table;

class ProjectDQETablesTest : public testing::LiveObjectTest {};

void ExpectAssertion(const std::function<void()>& call, int32_t line) {
    testing::ExpectAssertion(call, kUnitPath, line);
}

// Passing true as the third argument of Table makes Option a property table, which
// GetOptionPropTable needs. BusinessDB must stay second, since a test fetches it as
// GetDatabase(1).
IPtr<IDQEModel> ProjectModel() {
    return Model({Database("DB", {Table("BidNode", {Field("NodeName")}),
                                  Table("Option", {Field("NormDBID", dtInteger)}, true),
                                  Table("Plain", {Field("Name")})}),
                  Database("BusinessDB", {Table("OtherItem", {Field("Description")})})});
}

TEST_F(ProjectDQETablesTest, LooksUpProjectTablesByName) {
    IPtr<IDQEModel> model = ProjectModel();
    EXPECT_EQ(GetProjectDB(model)->Name(), "DB");
    EXPECT_EQ(GetBidNodeTable(model)->Name(), "BidNode");
    EXPECT_TRUE(GetOptionPropTable(model));
    EXPECT_EQ(GetTableByName(model->GetDatabase(1), "OtherItem")->Name(), "OtherItem");
    EXPECT_EQ(GetDatabaseTableByName(model, "BusinessDB", "OtherItem")->Name(), "OtherItem");
}

TEST_F(ProjectDQETablesTest, MissingTablesGiveNil) {
    // Both databases exist, so each nil below comes from a missing table; a missing BusinessDB
    // would assert instead.
    IPtr<IDQEModel> model = Model({Database("DB", {Table("Plain", {Field("Name")})}),
                                   Database("BusinessDB", {})});
    EXPECT_FALSE(GetTableByName(model->GetDatabase(0), "Nothing"));
    EXPECT_FALSE(GetDatabaseTableByName(model, "BusinessDB", "OtherItem"));
    EXPECT_FALSE(GetOptionPropTable(model));
    EXPECT_FALSE(GetBidNodeTable(model));

    // Without DB the two table getters pass the nil on and do not assert as GetTableByName does
    // for a nil database.
    IPtr<IDQEModel> noDB = Model({Database("Other", {})});
    EXPECT_FALSE(GetProjectDB(noDB));
    EXPECT_FALSE(GetOptionPropTable(noDB));
    EXPECT_FALSE(GetBidNodeTable(noDB));
}

TEST_F(ProjectDQETablesTest, AssertsOnMissingDatabaseOrModel) {
    IPtr<IDQEModel> model = Model({Database("DB", {})});
    ExpectAssertion([] { GetTableByName(nullptr, "BidNode"); }, kLineOfNoDatabase);
    ExpectAssertion([] { GetDatabaseTableByName(nullptr, "DB", "BidNode"); }, kLineOfNoModel);
    ExpectAssertion([&] { GetDatabaseTableByName(model, "BusinessDB", "OtherItem"); },
                    kLineOfNoNamedDatabase);
}

TEST_F(ProjectDQETablesTest, OptionTableThatIsNoPropertyTableFailsTheCast) {
    // Option is found here but is a plain table, so the cast raises; only an absent table gives
    // nil.
    IPtr<IDQEModel> model = Model({Database("DB", {Table("Option", {Field("X")})})});
    EXPECT_THROW(GetOptionPropTable(model), EIntfCastError);
}

TEST_F(ProjectDQETablesTest, AssignPropTableFieldValuesCopiesSharedFieldsOnly) {
    // The formula yields 2 while the source holds 99 under the same name, so an overwrite would
    // show.
    dqe::FieldSchema calculated = Field("Calc", dtCalculated);
    calculated.formula = "1+1";
    // Calculated in Source but plain in Dest, so the copy has to store the computed value: Count
    // is 7, hence 14.
    dqe::FieldSchema calculatedSource = Field("Twice", dtCalculated);
    calculatedSource.formula = "Count*2";
    IPtr<IDQEModel> model = Model({Database(
        "DB", {Table("Source", {Field("Name"), Field("Count", dtInteger), Field("OnlySource"),
                                Field("Calc", dtFloat), calculatedSource},
                     true),
               Table("Dest", {Field("Name"), Field("Count", dtFloat), Field("OnlyDest"), calculated,
                              Field("Twice", dtFloat)},
                     true)})});
    IPtr<IDQETables> tables = model->GetDatabase(0)->Tables();
    IPtr<IDQEPropTable> source = As<IDQEPropTable>(tables->FindTable("Source"));
    IPtr<IDQEPropTable> dest = As<IDQEPropTable>(tables->FindTable("Dest"));
    source->SetAsString("Name", "\xD6\xD0\xCE\xC4");  // 中文
    source->SetAsInteger("Count", 7);
    source->SetAsString("OnlySource", "ignored");
    source->FieldByName("Calc")->SetAsFloat(99);
    dest->SetAsString("OnlyDest", "kept");

    AssignPropTableFieldValues(source, dest);

    EXPECT_EQ(dest->GetAsString("Name"), "\xD6\xD0\xCE\xC4");
    // The integer 7 arrives in a float field, so the types of two fields with one name may differ.
    EXPECT_DOUBLE_EQ(dest->GetAsFloat("Count"), 7.0);
    EXPECT_EQ(dest->GetAsString("OnlyDest"), "kept");
    EXPECT_DOUBLE_EQ(dest->GetAsFloat("Calc"), 2.0) << "a calculated destination is left alone";
    EXPECT_DOUBLE_EQ(dest->GetAsFloat("Twice"), 14.0) << "a calculated source gives its value";
}

TEST_F(ProjectDQETablesTest, AssignPropTableFieldValuesWithoutSourceFieldsChangesNothing) {
    IPtr<IDQEModel> model =
        Model({Database("DB", {Table("Source", {}, true), Table("Dest", {Field("Name")}, true)})});
    IPtr<IDQETables> tables = model->GetDatabase(0)->Tables();
    IPtr<IDQEPropTable> dest = As<IDQEPropTable>(tables->FindTable("Dest"));
    // Set beforehand so that clearing a field that Source lacks would be noticed.
    dest->SetAsString("Name", "before");
    IPtr<IDQEPropTable> source = As<IDQEPropTable>(tables->FindTable("Source"));
    // The key field is the only field of Source; it names nothing Dest has but ID.
    AssignPropTableFieldValues(source, dest);
    EXPECT_EQ(dest->GetAsString("Name"), "before");
}

}  // namespace
}  // namespace vorn
