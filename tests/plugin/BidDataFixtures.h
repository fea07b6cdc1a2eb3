// A bid project and its project pricing file as the synchronizers and the
// edit command see them, built in code, with switches for the shapes the
// edge cases need (a table left out, an optional field).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace vorn::testing {

// Builds two in-memory models, the bid project and the project pricing file, whose tables and
// fields overlap but differ. A caller sets switches on one TBidDataShape and passes it to
// BidProjectModel and PricingModel; AddUnless drops the tables it names, and the remaining
// switches add or leave out fields. The bid project also gets values in its property tables, while
// the pricing model comes back without data. Column then reads one field down a table so that a
// test can compare whole columns.
struct TBidDataShape {
    // Matched exactly against the table name, in both models: "BidInfo" drops it from both,
    // "Summary" from the pricing model alone.
    std::set<std::string> without;          // tables left out of the model
    bool grossRateTypeID = true;            // BidSummary has GrossRateTypeID
    bool normPriceID = true;                // the bid project's BidInfo has NormPriceID
    // Three states: a field holding true, a field holding false, or an Option table without the
    // field, which differs from leaving out Option itself.
    std::optional<bool> containBidInfo;     // Option BidAddiInfoContainBidInfo; none: no such field
    bool bidInfoIsPropTable = true;         // false: a plain table without records
    bool summaryTotal = false;              // both summaries have Total, which the pricing model works out


    // The switches return the same object, so they chain on a temporary:
    // TBidDataShape().Without("Option").NoNormPriceID() sets both.
    TBidDataShape& Without(const std::string& table) { without.insert(table); return *this; }
    TBidDataShape& NoGrossRateTypeID() { grossRateTypeID = false; return *this; }
    TBidDataShape& NoNormPriceID() { normPriceID = false; return *this; }
    TBidDataShape& ContainBidInfo(bool on) { containBidInfo = on; return *this; }
    TBidDataShape& PlainBidInfo() { bidInfoIsPropTable = false; return *this; }
    TBidDataShape& SummaryTotal() { summaryTotal = true; return *this; }
};

// Surviving tables keep the order of the calls. A name in the shape that matches no table has no
// effect and raises no error.
inline void AddUnless(std::vector<dqe::TableSchema>& tables, const TBidDataShape& shape,
                      dqe::TableSchema table) {
    if (!shape.without.count(table.name)) tables.push_back(std::move(table));
}

// PricingModel passes "Summary", the table the field itself belongs to, so a base such as F1*2 can
// refer to a row of that table.
inline dqe::FieldSchema ExprField(const std::string& name, const std::string& variables) {
    dqe::FieldSchema f = Field(name, dtExpression);
    f.variables.table = variables;
    return f;
}

// The bid project: everything in "DB". A BidSummary row's Amount is worked
// out from its base and rate.
inline IPtr<IDQEModel> BidProjectModel(const TBidDataShape& shape = {}) {
    std::vector<dqe::TableSchema> tables;
    AddUnless(tables, shape, Table("BidNode", {RefField("PID", "BidNode"), Field("NodeName"),
                                               Field("NodeType", dtInteger), Field("Amount", dtFloat)}));
    // BaseAmount is plain text here but an expression in the pricing model; the number it comes to
    // has its own field, BaseValue.
    std::vector<dqe::FieldSchema> summary = {
        Field("Code"), Field("Description"), Field("SummaryItemType", dtInteger), Field("RowTag", dtInteger),
        Field("BaseAmount"), Field("BaseValue", dtFloat), Field("CostRatio", dtFloat), Field("SequenceNo"),
        Field("PricePerSqm", dtFloat), Field("_Amount", dtFloat)};
    // With BaseValue 1000 and CostRatio 5, the formula gives 1000*5/100 = 50.
    dqe::FieldSchema amount = Field("Amount", dtCalculated);
    amount.formula = "BaseValue*CostRatio/100";
    summary.push_back(amount);
    if (shape.grossRateTypeID) summary.push_back(Field("GrossRateTypeID", dtInteger));
    if (shape.summaryTotal) summary.push_back(Field("Total", dtFloat));
    AddUnless(tables, shape, Table("BidSummary", summary));
    std::vector<dqe::FieldSchema> option;
    if (shape.containBidInfo) option.push_back(Field("BidAddiInfoContainBidInfo", dtBoolean));
    AddUnless(tables, shape, Table("Option", option, true));
    std::vector<dqe::FieldSchema> bidInfo = {Field("Code"), Field("Name"), Field("BidOnly")};
    if (shape.normPriceID) bidInfo.push_back(Field("NormPriceID", dtInteger));
    AddUnless(tables, shape, Table("BidInfo", bidInfo, shape.bidInfoIsPropTable));
    AddUnless(tables, shape, Table("BidderInfo", {Field("Bidder"), Field("Phone"), Field("BidderOnly")}, true));
    AddUnless(tables, shape, Table("BidAddiInfo", {Field("Code"), Field("Name"), Field("Value"),
                                                   Field("DataType", dtInteger)}));
    AddUnless(tables, shape, Table("BidAddiInfoOption", {Field("Name"), Field("Value")}));
    IPtr<IDQEModel> model = Model({Database("DB", tables)});

    // Tables are looked up by name, since a table left out shifts the positions of those after it.
    IPtr<IDQETables> list = model->GetDatabase(0)->Tables();
    if (IPtr<IDQEPropTable> p = Supports<IDQEPropTable>(list->FindTable("Option")); p && shape.containBidInfo)
        p->SetAsBoolean("BidAddiInfoContainBidInfo", *shape.containBidInfo);
    if (IPtr<IDQEPropTable> p = Supports<IDQEPropTable>(list->FindTable("BidInfo"))) {
        p->SetAsString("Code", "P-001");
        p->SetAsString("Name", "Tower");
        // The pricing model's BidInfo has no such field, so this value shows whether a transfer
        // leaves unmatched fields alone.
        p->SetAsString("BidOnly", "kept in the bid project");
        if (shape.normPriceID) p->SetAsInteger("NormPriceID", 42);
    }
    if (IPtr<IDQEPropTable> p = Supports<IDQEPropTable>(list->FindTable("BidderInfo"))) {
        p->SetAsString("Bidder", "Builder Ltd");
        p->SetAsString("Phone", "555-0100");
    }
    return model;
}

// The project pricing file's model: its first database "DB".
inline IPtr<IDQEModel> PricingModel(const TBidDataShape& shape = {}) {
    // Of the shape, just the left-out tables and the Total switch count here; the other switches
    // concern the bid project alone.
    std::vector<dqe::TableSchema> tables;
    AddUnless(tables, shape, Table("BidNode", {RefField("PID", "BidNode"), Field("NodeName"),
                                               Field("NodeType", dtInteger)}));
    std::vector<dqe::FieldSchema> summary = {
        Field("Code"), Field("Description"), Field("SummaryItemType", dtInteger), Field("RowTag", dtInteger),
        ExprField("BaseAmount", "Summary"), Field("CostRatio", dtFloat), Field("SequenceNo"),
        Field("Amount", dtFloat), Field("PricePerSqm", dtFloat), Field("GrossRateTypeID", dtInteger)};
    if (shape.summaryTotal) {
        // In the bid project Total is a stored number; here it is calculated: base 1000 at ratio
        // 20 gives 200.
        dqe::FieldSchema total = Field("Total", dtCalculated);
        total.formula = "BaseAmount*CostRatio/100";
        summary.push_back(total);
    }
    AddUnless(tables, shape, Table("Summary", summary));
    // NormPriceID sits in Option here, but in BidInfo in the bid project.
    AddUnless(tables, shape, Table("Option", {Field("NormPriceID", dtInteger)}, true));
    AddUnless(tables, shape, Table("BidInfo", {Field("Code"), Field("Name"), Field("UnitOnly")}, true));
    AddUnless(tables, shape, Table("BidderInfo", {Field("Bidder"), Field("Phone")}, true));
    AddUnless(tables, shape, Table("BidAddiInfo", {Field("Code"), Field("Name"), Field("Value"),
                                                   Field("DataType", dtInteger)}));
    AddUnless(tables, shape, Table("BidAddiInfoOption", {Field("Name"), Field("Value")}));
    return Model({Database("DB", tables)});
}

// One text field of every row, in table order.
inline std::vector<std::string> Column(const IPtr<IDQETable>& table, const std::string& field) {
    // An empty table gives an empty list; the table itself must exist, as it is used at once.
    std::vector<std::string> values;
    for (int32_t i = 0; i < table->RecordCount(); ++i) values.push_back(table->Records(i)->GetAsString(field));
    return values;
}

}  // namespace vorn::testing
