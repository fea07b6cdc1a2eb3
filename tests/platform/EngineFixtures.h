// A small project-like model for the engine tests, built in code.
#pragma once

#include <string>

#include "TestSupport.h"
#include "host/core/Exceptions.h"
#include "platform/engine/DQEEngine.h"

namespace vorn::testing {

// Database "DB":
//   BidNode   ID, PID -> BidNode, NodeName, NodeType (integer), Amount (float)
//   Costs     ID, Code, Amount (float)              -- cost-code variables
//   Summary   ID, Code, Qty (integer), Price (float), BaseAmount (formula over
//             Costs), Total = Qty*Price (calculated), Done (Boolean),
//             RateDetail (detail: ID, Name, Rate)   -- calculation definition "Calc"
//   Option    property table: NormDBID, EstiType, Title, Locked
// Database "BusinessDB":
//   OtherItem     ID, Description, OtherItemTypeID -> OtherItemType
//   OtherItemType ID, Description
inline dqe::ModelSchema ProjectSchema() {
    dqe::FieldSchema base = Field("BaseAmount", dtExpression);
    base.variables.table = "Costs";
    dqe::FieldSchema total = Field("Total", dtCalculated);
    total.formula = "Qty*Price";
    dqe::FieldSchema detail = Field("RateDetail", dtDetail);
    detail.detail = std::make_shared<dqe::TableSchema>(
        Table("RateDetail", {Field("Name"), Field("Rate", dtFloat)}));
    dqe::TableSchema summary =
        Table("Summary", {Field("Code"), Field("Qty", dtInteger), Field("Price", dtFloat), base,
                          total, Field("Done", dtBoolean), detail});
    summary.calcDefName = "Calc";
    return dqe::ModelSchema{
        {Database("DB",
                  {Table("BidNode", {RefField("PID", "BidNode"), Field("NodeName"),
                                     Field("NodeType", dtInteger), Field("Amount", dtFloat)}),
                   Table("Costs", {Field("Code"), Field("Amount", dtFloat)}), summary,
                   Table("Option",
                         {Field("NormDBID", dtInteger), Field("EstiType", dtInteger),
                          Field("Title"), Field("Locked", dtBoolean)},
                         /*propTable=*/true)}),
         Database("BusinessDB",
                  {Table("OtherItem",
                         {Field("Description"), RefField("OtherItemTypeID", "OtherItemType")}),
                   Table("OtherItemType", {Field("Description")})})}};
}

class EngineTest : public LiveObjectTest {
protected:
    void SetUp() override {
        LiveObjectTest::SetUp();
        model = dqe::CreateModel(ProjectSchema());
    }
    void TearDown() override {
        model.Reset();
        LiveObjectTest::TearDown();
    }

    // The model's table of that name, whichever database holds it.
    IPtr<IDQETable> ModelTable(const std::string& name) { return AnyDBTable(model, name); }

    // Codes and amounts of the cost-code table.
    void AddCosts() {
        AddRecord(ModelTable("Costs"), {{"Code", "RGF"}, {"Amount", 100.0}});
        AddRecord(ModelTable("Costs"), {{"Code", "CLF"}, {"Amount", 20.5}});
    }

    IPtr<IDQEModel> model;
};

}  // namespace vorn::testing
