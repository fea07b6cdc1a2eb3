#include "VORN/Business/VORNSynchronizer.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_set>
#include <string_view>
#include <vector>

#include "VORN/Business/VORNCostBaseExprParser.h"
#include "VORN/Business/VORNProjectDQETables.h"
#include "VORN/Common/VORNLiterals.h"
#include "VORN/Common/VORNScopeExit.h"
#include "VORN/Common/VORNUtils.h"
#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "host/rqp4/RQP4PricingModel.h"
#include "host/vorn/VORNBDSCacheModel.h"
#include "host/vorn/VORNBidModel.h"

namespace vorn {

using VORNProjectDQETables::GetDatabaseTableByName;
using VORNProjectDQETables::GetTableByName;
using VORNSynchronizer::kUnitPath;

namespace {

using rqp4::kBusinessDatabase;
using rqp4::kOtherItemTable;
using rqp4::kOtherItemTypeIDField;

const std::string& SundryWorkFee() {
    static const std::string fee(gbk::kSundryWorkFee);
    return fee;
}

bool MarksSundryWork(std::string_view text) { return text::ContainsText(text, gbk::kSundryWork); }

// The sundry-work cost base, or null when the project cannot take it (it
// defines no such cost code, for example).
void SetSundryWorkFee(const IPtr<IDQERecord>& item) {
    try {
        item->SetExpression(rqp4::kBaseAmountField, SundryWorkFee());
    } catch (const Exception&) {
        item->SetIsNull(rqp4::kBaseAmountField, true);
    }
}

}  // namespace

// ===========================================================================
// Bid summary and bid edit synchronizers

namespace {

using bidmodel::kAmountField;
using bidmodel::kBaseAmountField;
using bidmodel::kBaseValueField;
using bidmodel::kBidSummaryTable;
using bidmodel::kDescriptionField;
using bidmodel::kGrossRateTypeIDField;
using bidmodel::kSummaryItemTypeField;
using rqp4::kOptionTable;
using rqp4::kSummaryTable;
constexpr int32_t kSubProjectRow = 1;  // a row standing for a child of the root node
constexpr int32_t kSubProjectsAfterRow = 3;

using bidmodel::kBidAddiInfoOptionTable;
using bidmodel::kBidAddiInfoTable;
using bidmodel::kBidderInfoTable;
using bidmodel::kBidInfoTable;
using bidmodel::kContainBidInfoField;
using bidmodel::kDataTypeField;
using bidmodel::kNormPriceIDField;
constexpr int32_t kGeneratedAddiInfoRow = 1;  // DataType of the rows a push makes from BidInfo

// How the messages name the two sides.
constexpr const char* kBidModelName = "the bid model";
constexpr const char* kPricingModelName = "the pricing model";

IPtr<IDQEDatabase> FirstDatabase(const IPtr<IDQEModel>& model) {
    return model ? model->GetDatabase(0) : nullptr;
}

// A table of the first database found through the table list; nil when the
// model, its first database or the table is absent.
IPtr<IDQETable> FindFirstDatabaseTable(const IPtr<IDQEModel>& model, const char* name) {
    IPtr<IDQEDatabase> database = FirstDatabase(model);
    return database ? database->Tables()->FindTable(name) : nullptr;
}

// A table of the first database through GetTableByName, which asserts that
// the database exists.
IPtr<IDQETable> FirstDatabaseTable(const IPtr<IDQEModel>& model, const char* name) {
    return GetTableByName(FirstDatabase(model), name);
}

[[noreturn]] void RaiseDamaged(const char* table, const char* model, const std::string& what) {
    throw Exception("The table " + text::Quoted(table) + " of " + model + " " + what);
}

// The first record, which holds the values of a one-record table.
IPtr<IDQERecord> FirstRecord(const IPtr<IDQETable>& table, const char* name, const char* model) {
    if (table->RecordCount() == 0) RaiseDamaged(name, model, "has no record");
    return table->Records(0);
}

bool IsSubProjectRow(const IPtr<IDQERecord>& row) {
    return row->GetAsInteger(kSummaryItemTypeField) == kSubProjectRow;
}

// The calculation base of a pushed row that does not stand for a child: the
// bid project's formula text, or its value when the pricing model rejects it.
void PushBaseAmount(const IPtr<IDQERecord>& source, const IPtr<IDQERecord>& row) {
    try {
        row->SetExpression(kBaseAmountField, source->GetAsString(kBaseAmountField));
    } catch (const Exception&) {
        row->SetExpression(kBaseAmountField, source->GetAsString(kBaseValueField));
    }
}

// The rate type as a whole step: a source without a value to give (no such
// field, or one that cannot be read) leaves the row's rate type null.
void PushGrossRateType(const IPtr<IDQERecord>& source, const IPtr<IDQERecord>& row) {
    try {
        IPtr<IDQEField> field = source->FindField(kGrossRateTypeIDField);
        if (!field) throw Exception("no rate type");
        if (!field->IsNull()) row->SetAsInteger(kGrossRateTypeIDField, field->AsInteger());
    } catch (const Exception&) {
        row->SetIsNull(kGrossRateTypeIDField, true);
    }
}

// The direct children of the root, in table order.
std::vector<IPtr<IDQERecord>> ChildrenOf(const IPtr<IDQERecord>& root) {
    std::vector<IPtr<IDQERecord>> children;
    IPtr<IDQETable> nodes = root->Table();
    const int32_t rootID = root->ID();
    const int32_t count = nodes->RecordCount();
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> node = nodes->Records(i);
        if (!node->IsNull(bidmodel::kParentField) && node->GetAsInteger(bidmodel::kParentField) == rootID) children.push_back(node);
    }
    return children;
}

void DeleteSubProjectRows(const IPtr<IDQETable>& summary) {
    for (int32_t i = summary->RecordCount() - 1; i >= 0; --i) {
        IPtr<IDQERecord> row = summary->Records(i);
        if (IsSubProjectRow(row)) row->Delete();
    }
}

// One past the first type-3 row, or 0.
int32_t SubProjectRowsPosition(const IPtr<IDQETable>& summary) {
    const int32_t count = summary->RecordCount();
    for (int32_t i = 0; i < count; ++i)
        if (summary->Records(i)->GetAsInteger(kSummaryItemTypeField) == kSubProjectsAfterRow)
            return i + 1;
    return 0;
}

IPtr<IDQERecord> NewSubProjectRow(const IPtr<IDQETable>& summary, const IPtr<IDQERecord>& child,
                                  int32_t sequenceNo) {
    IPtr<IDQERecord> row = summary->NewRecord();
    row->SetAsInteger(bidmodel::kRowTagField, child->ID());
    row->SetAsInteger(kSummaryItemTypeField, kSubProjectRow);
    row->SetAsString(kDescriptionField, child->GetAsString(bidmodel::kNodeNameField));
    row->SetAsString(kBaseAmountField, child->GetAsString(kAmountField));
    row->SetAsFloat(kBaseValueField, child->GetAsFloat(kAmountField));
    row->SetAsFloat(bidmodel::kCostRatioField, 100.0);
    row->SetAsString(bidmodel::kSequenceNoField, std::to_string(sequenceNo));
    return row;
}

// The values of every field of the source's first record that the
// destination's first record has too.
void AssignFirstRecordFields(const IPtr<IDQETable>& source, const char* sourceModel,
                             const IPtr<IDQETable>& dest, const char* destModel) {
    IPtr<IDQERecord> from = FirstRecord(source, kBidInfoTable, sourceModel);
    IPtr<IDQERecord> to = FirstRecord(dest, kBidInfoTable, destModel);
    const int32_t count = from->FieldCount();
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQEField> field = from->Fields(i);
        IPtr<IDQEField> target = to->FindField(field->Name());
        if (target) rqp4::AssignFieldOnlyValue(target, field, true, false, true);
    }
}

void CopyBidInfo(const IPtr<IDQEModel>& sourceModel, const char* sourceName,
                 const IPtr<IDQEModel>& destModel, const char* destName) {
    IPtr<IDQETable> source = FirstDatabaseTable(sourceModel, kBidInfoTable);
    IPtr<IDQETable> dest = FirstDatabaseTable(destModel, kBidInfoTable);
    if (!source || !dest) return;
    AssignFirstRecordFields(source, sourceName, dest, destName);
}

void CopyBidderInfo(const IPtr<IDQEModel>& sourceModel, const IPtr<IDQEModel>& destModel) {
    IPtr<IDQEPropTable> source = As<IDQEPropTable>(FindFirstDatabaseTable(sourceModel, kBidderInfoTable));
    IPtr<IDQEPropTable> dest = As<IDQEPropTable>(FindFirstDatabaseTable(destModel, kBidderInfoTable));
    if (!source || !dest) return;
    VORNProjectDQETables::AssignPropTableFieldValues(source, dest);
}

// The bid project's switch for the generated rows. Absent, as a field or as
// the whole Option table, it is on: that is the default of a bid project.
bool ContainsBidInfo(const IPtr<IDQEModel>& bid) {
    IPtr<IDQEPropTable> option = As<IDQEPropTable>(FirstDatabaseTable(bid, kOptionTable));
    if (!option || !option->FindField(kContainBidInfoField)) return true;
    return option->GetAsBoolean(kContainBidInfoField);
}

void AppendGeneratedRow(const IPtr<IDQETable>& table, std::string_view name, const std::string& value) {
    IPtr<IDQERecord> row = table->NewRecord();
    row->SetAsString(bidmodel::kCodeField, std::string());
    row->SetAsString(bidmodel::kNameField, std::string(name));
    row->SetAsString(bidmodel::kValueField, value);
    row->SetAsInteger(kDataTypeField, kGeneratedAddiInfoRow);
    table->AppendRecord(row);
}

// The pricing model's Option record that takes NormPriceID: nil when the
// pricing model has no Option table, which then has nowhere to keep it.
IPtr<IDQERecord> NormPriceTarget(const IPtr<IDQEModel>& unit) {
    IPtr<IDQETable> option = FindFirstDatabaseTable(unit, kOptionTable);
    return option ? FirstRecord(option, kOptionTable, kPricingModelName) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// TVORNBidSummarySynchronizer

void TVORNBidSummarySynchronizer::PullSummary(const IPtr<IDQEModel>& source,
                                              const IPtr<IDQEModel>& dest) {
    if (!source || !dest) return;
    IPtr<IDQETable> bidSummary = FindFirstDatabaseTable(dest, kBidSummaryTable);
    IPtr<IDQETable> summary = FindFirstDatabaseTable(source, kSummaryTable);
    if (!bidSummary || !summary) return;
    // Every row reads its BaseAmount field; without one there is no base to
    // pull, and the bid project's rows must not be dropped for nothing. With
    // no rows nothing is read, and the empty summary is the result.
    const int32_t count = summary->RecordCount();
    if (count > 0 && summary->TableDef()->FieldDefs()->IndexOf(kBaseAmountField) == -1)
        RaiseDamaged(kSummaryTable, kPricingModelName, "has no field " + text::Quoted(kBaseAmountField));

    bidSummary->Clear();
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> row = summary->Records(i);
        IPtr<IDQERecord> pulled = bidSummary->NewRecord();
        rqp4::CopyRecordByFieldsEx(pulled, row, {kBaseAmountField, kAmountField, bidmodel::kPricePerSqmField, bidmodel::kShadowAmountField},
                                   true);
        pulled->SetAsString(kBaseAmountField, row->FindField(kBaseAmountField)->Expression());
        pulled->SetAsFloat(kBaseValueField, row->GetAsFloat(kBaseAmountField));
        bidSummary->AppendRecord(pulled);
    }
}

void TVORNBidSummarySynchronizer::PushSummary(const IPtr<IDQEModel>& bid, const IPtr<IDQEModel>& dest) {
    if (!bid || !dest) return;
    dest->SetUpdateState(1);
    TScopeExit closeUpdateState([&] { dest->SetUpdateState(2); });

    IPtr<IDQETable> bidSummary = FindFirstDatabaseTable(bid, kBidSummaryTable);
    IPtr<IDQETable> summary = FindFirstDatabaseTable(dest, kSummaryTable);
    if (!bidSummary || !summary) return;

    summary->Clear();
    const int32_t count = bidSummary->RecordCount();
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> source = bidSummary->Records(i);
        // Appended before any field is set: the pricing model checks formulas
        // against the table the row is in.
        IPtr<IDQERecord> row = summary->NewRecord();
        summary->AppendRecord(row);
        rqp4::CopyRecordByFieldsEx(row, source, {kBaseAmountField, kGrossRateTypeIDField, kAmountField}, true);
        if (IsSubProjectRow(source)) {
            row->SetExpression(kBaseAmountField, source->GetAsString(kAmountField));
            continue;
        }
        PushBaseAmount(source, row);
        PushGrossRateType(source, row);
    }
}

void TVORNBidSummarySynchronizer::RebuildSubProjectRows(const IPtr<IDQEModel>& bid) {
    IPtr<IDQERecord> root = VORNUtils::FindRootBidNode(bid);
    if (!root) return;
    IPtr<IDQETable> summary = FindFirstDatabaseTable(bid, kBidSummaryTable);
    // A bid project without a summary has no rows to generate; the pulls and
    // pushes skip it as well.
    if (!summary) return;

    const std::vector<IPtr<IDQERecord>> children = ChildrenOf(root);
    DeleteSubProjectRows(summary);
    // Worked out on the rows that remain: fixed before the removal, it would
    // point past old type-1 rows that stood before the type-3 row.
    const int32_t position = SubProjectRowsPosition(summary);
    for (int32_t k = static_cast<int32_t>(children.size()) - 1; k >= 0; --k)
        summary->InsertRecord(position, NewSubProjectRow(summary, children[static_cast<size_t>(k)], k + 1));
}

void TVORNBidSummarySynchronizer::RefreshBidSummary(const IPtr<IEXORegistry>& registry) {
    IPtr<IVORNDataManagerEP> dataManager = VORNUtils::RequireDataManager(registry);
    IPtr<IDQEModel> bid = dataManager->GetModel();
    if (!bid) throw Exception("The data manager holds no bid project");

    std::string path;
    IPtr<IDQEModel> file;
    {
        bid->BeginUpdate();
        TScopeExit endUpdate([&] { bid->EndUpdate(); });
        bid->DisableEvents();
        TScopeExit enableEvents([&] { bid->EnableEvents(); });

        path = dataManager->GetProjectPricingFile();
        Assert(files::FileExists(path), kUnitPath, VORNSynchronizer::kLineOfNoProjectPricingFile);
        file = rqp4::LoadDQEModel(path, false, false);
        PullSummary(file, bid);
        RebuildSubProjectRows(bid);
        PushSummary(bid, file);
        PullSummary(file, bid);
    }
    files::FileSetReadOnly(path, false);
    rqp4::SaveModelToFile(file, path);
}

// ---------------------------------------------------------------------------
// TVORNBidEditSynchronizer

void TVORNBidEditSynchronizer::PullBidAddiInfo(const IPtr<IDQEModel>& bid, const IPtr<IDQEModel>& unit) {
    IPtr<IDQETable> source = FirstDatabaseTable(unit, kBidAddiInfoTable);
    IPtr<IDQETable> dest = FirstDatabaseTable(bid, kBidAddiInfoTable);
    if (!source || !dest) return;
    IPtr<IDQEView> ownRows =
        source->CreateView(std::string(kDataTypeField) + "<>" + std::to_string(kGeneratedAddiInfoRow));
    dest->Clear();
    rqp4::AssignViewOnlyDestExist(dest, ownRows, false, true);
}

void TVORNBidEditSynchronizer::PullBidderInfo(const IPtr<IDQEModel>& bid, const IPtr<IDQEModel>& unit) {
    CopyBidderInfo(unit, bid);
}

void TVORNBidEditSynchronizer::PullBidInfo(const IPtr<IDQEModel>& bid, const IPtr<IDQEModel>& unit) {
    CopyBidInfo(unit, kPricingModelName, bid, kBidModelName);
}

void TVORNBidEditSynchronizer::PushBidAddiInfo(const IPtr<IDQEModel>& bid, const IPtr<IDQEModel>& unit) {
    IPtr<IDQETable> unitRows = FirstDatabaseTable(unit, kBidAddiInfoTable);
    IPtr<IDQETable> bidRows = FirstDatabaseTable(bid, kBidAddiInfoTable);
    if (!unitRows || !bidRows) return;
    const bool generated = ContainsBidInfo(bid);
    // Looked up before anything changes, so a bid project that cannot give
    // the generated rows leaves the pricing file as it was.
    IPtr<IDQEPropTable> bidInfo;
    IPtr<IDQERecord> normPriceTarget;
    if (generated) {
        bidInfo = As<IDQEPropTable>(FirstDatabaseTable(bid, kBidInfoTable));
        if (!bidInfo) RaiseDamaged(kBidInfoTable, kBidModelName, "is missing; it gives the project's code and name");
        if (bidInfo->FindField(kNormPriceIDField)) normPriceTarget = NormPriceTarget(unit);
    }

    unitRows->Clear();
    if (generated) {
        AppendGeneratedRow(unitRows, gbk::kProjectCode, bidInfo->GetAsString(bidmodel::kCodeField));
        AppendGeneratedRow(unitRows, gbk::kProjectName, bidInfo->GetAsString(bidmodel::kNameField));
        if (normPriceTarget)
            normPriceTarget->SetAsInteger(kNormPriceIDField, bidInfo->FieldByName(kNormPriceIDField)->AsInteger());
        unitRows->AppendRecordsFrom(bidRows);
        return;
    }
    rqp4::AssignViewOnlyDestExist(unitRows, As<IDQEView>(bidRows), false, true);
    IPtr<IDQETable> bidOptions = FirstDatabaseTable(bid, kBidAddiInfoOptionTable);
    IPtr<IDQETable> unitOptions = FirstDatabaseTable(unit, kBidAddiInfoOptionTable);
    if (!bidOptions || !unitOptions) return;
    unitOptions->Clear();
    rqp4::AssignViewOnlyDestExist(unitOptions, As<IDQEView>(bidOptions), false, true);
}

void TVORNBidEditSynchronizer::PushBidderInfo(const IPtr<IDQEModel>& bid, const IPtr<IDQEModel>& unit) {
    CopyBidderInfo(bid, unit);
}

void TVORNBidEditSynchronizer::PushBidInfo(const IPtr<IDQEModel>& bid, const IPtr<IDQEModel>& unit) {
    CopyBidInfo(bid, kBidModelName, unit, kPricingModelName);
}

// ===========================================================================
// TVORNBDSCacheSynchronizer: cost-base translation

struct TVORNBDSCacheSynchronizer::TTranslation {
    const char* table;
    const char* sourceField;
    const char* targetField;
    bool tableRequired;   // a missing table is an assertion failure, not a skip
    bool fieldsChecked;   // both field definitions must exist, else a skip
};

void TVORNBDSCacheSynchronizer::TranslateBaseAmount(const IPtr<IDQEModel>& cacheModel,
                                                    TVORNCostBaseExprParser& parser,
                                                    const TTranslation& what) {
    IPtr<IDQETable> table = GetTableByName(cacheModel->GetDatabase(0), what.table);
    if (!table) {
        if (what.tableRequired) Assert(false, kUnitPath, VORNSynchronizer::kLineOfNoSummaryTable);
        return;
    }
    if (what.fieldsChecked) {
        IPtr<IDQEFieldDefs> defs = table->TableDef()->FieldDefs();
        if (defs->IndexOf(what.sourceField) == -1 || defs->IndexOf(what.targetField) == -1) return;
    }
    const int32_t count = table->RecordCount();
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> record = table->Records(i);
        const std::string source = record->GetAsString(what.sourceField);
        // An empty source clears the target, so no stale translation survives.
        record->SetAsString(what.targetField, source.empty() ? std::string() : parser.Parse(source));
    }
}

void TVORNBDSCacheSynchronizer::TranslateSummaryBaseAmount(const IPtr<IDQEModel>& cacheModel,
                                                           TVORNCostBaseExprParser& parser) {
    TranslateBaseAmount(cacheModel, parser,
                        {rqp4::kSummaryTable, bdscache::kBaseAmountField, bidmodel::kBaseAmountField,
                         /*tableRequired=*/true,
                         /*fieldsChecked=*/false});
}

void TVORNBDSCacheSynchronizer::TranslateMeasureItemBaseAmount(const IPtr<IDQEModel>& cacheModel,
                                                               TVORNCostBaseExprParser& parser) {
    TranslateBaseAmount(cacheModel, parser,
                        {rqp4::kMeasureItemTable, bdscache::kMeasureBaseAmountField,
                         bdscache::kMeasurePricingBaseAmountField, false, true});
}

void TVORNBDSCacheSynchronizer::TranslateOtherItemBaseAmount(const IPtr<IDQEModel>& cacheModel,
                                                             TVORNCostBaseExprParser& parser) {
    TranslateBaseAmount(cacheModel, parser,
                        {kOtherItemTable, bdscache::kBaseAmountField, rqp4::kBaseAmountField, false, true});
}

void TVORNBDSCacheSynchronizer::TranslateSummaryBaseAmount(const IPtr<IDQEModel>& cacheModel,
                                                           const IPtr<IDQEModel>& bidModel) {
    if (!cacheModel || !bidModel) return;
    TVORNCostBaseExprParser parser(bidModel);
    TranslateSummaryBaseAmount(cacheModel, parser);
}

void TVORNBDSCacheSynchronizer::TranslateMeasureItemBaseAmount(const IPtr<IDQEModel>& cacheModel,
                                                               const IPtr<IDQEModel>& bidModel) {
    if (!cacheModel || !bidModel) return;
    TVORNCostBaseExprParser parser(bidModel);
    TranslateMeasureItemBaseAmount(cacheModel, parser);
}

void TVORNBDSCacheSynchronizer::TranslateOtherItemBaseAmount(const IPtr<IDQEModel>& cacheModel,
                                                             const IPtr<IDQEModel>& bidModel) {
    if (!cacheModel || !bidModel) return;
    TVORNCostBaseExprParser parser(bidModel);
    TranslateOtherItemBaseAmount(cacheModel, parser);
}

// ===========================================================================
// TVORNBDSCacheSynchronizer: other-item completion

void TVORNBDSCacheSynchronizer::AssignOtherItemTypes(const IPtr<IDQEModel>& unitModel) {
    IPtr<IDQETable> items = GetDatabaseTableByName(unitModel, kBusinessDatabase, kOtherItemTable);
    // A unit project without other items has nothing to complete.
    if (!items) return;
    IPtr<IDQEFieldDef> typeDef = items->TableDef()->FieldDefs()->FindFieldDef(kOtherItemTypeIDField);
    if (!typeDef || typeDef->DataType() != dtReference) return;

    const int32_t count = items->RecordCount();
    // Types are only guessed while none is set: one set type means the rows
    // came typed, and guessing would overwrite that work.
    for (int32_t i = 0; i < count; ++i)
        if (items->Records(i)->GetAsInteger(kOtherItemTypeIDField) > 0) return;

    const std::string typeTableName = As<IDQELinkFieldDef>(typeDef)->LinkTableName();
    IPtr<IDQETable> types = GetDatabaseTableByName(unitModel, kBusinessDatabase, typeTableName);
    // Without the type table there is nothing to match against.
    if (!types) return;

    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> item = items->Records(i);
        std::string description = item->GetAsString(rqp4::kDescriptionField);
        if (MarksSundryWork(description)) description = SundryWorkFee();
        IPtr<IDQERecord> type = types->Locate(rqp4::kDescriptionField, {TDQEVariant(description)});
        if (type) item->SetAsInteger(kOtherItemTypeIDField, type->ID());
    }
}

void TVORNBDSCacheSynchronizer::FillSundryWorkBaseAmount(const IPtr<IDQEModel>& unitModel) {
    IPtr<IDQETable> items = GetDatabaseTableByName(unitModel, kBusinessDatabase, kOtherItemTable);
    if (!items || items->RecordCount() == 0) return;
    const int32_t count = items->RecordCount();

    // By the row's own description.
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> item = items->Records(i);
        const bool unset = item->IsNull(rqp4::kBaseAmountField) || item->GetExpression(rqp4::kBaseAmountField) == "0";
        if (unset && MarksSundryWork(item->GetAsString(rqp4::kDescriptionField))) SetSundryWorkFee(item);
    }

    // By the row's type.
    IPtr<IDQEField> typeField = items->Records(0)->FindField(kOtherItemTypeIDField);
    if (!typeField || typeField->DataType() != dtReference) return;
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> item = items->Records(i);
        if (!item->IsNull(rqp4::kBaseAmountField) || item->IsNull(kOtherItemTypeIDField)) continue;
        // A type ID that names no type record gives the row nothing to go by.
        IPtr<IDQERecord> type = item->FindField(kOtherItemTypeIDField)->LinkedRecord();
        if (type && MarksSundryWork(type->GetAsString(rqp4::kDescriptionField))) SetSundryWorkFee(item);
    }
}

// ===========================================================================
// TVORNBDSCacheSynchronizer: the synchronization and the table copy

namespace {

using bdscache::kControlTable;
constexpr const char* kParentCondition = "Not IsNull(PID)";

bool ListedWithoutCase(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (text::SameText(n, name)) return true;
    return false;
}

// The bid project's model, which holds the cost-code mapping; nil without a
// data manager, and then the translations do nothing.
IPtr<IDQEModel> BidModel(const IPtr<IEXORegistry>& registry) {
    IPtr<IVORNDataManagerEP> dataManager = VORNUtils::GetDataManager(registry);
    return dataManager ? dataManager->GetModel() : nullptr;
}

// Which IDs a referenced table holds, to check a reference without fetching
// the record it names. For a copy of many rows the IDs are gathered once, in
// order (a lookup per row would reach every referenced record at random);
// for a few rows each is looked up in the table.
class TLinkedIDs {
public:
    TLinkedIDs(IPtr<IDQETable> table, int32_t lookups) : table_(std::move(table)) {
        if (!table_) return;
        const int32_t count = table_->RecordCount();
        gathered_ = lookups >= count / 4;
        if (!gathered_) return;
        for (int32_t i = 0; i < count; ++i) Add(table_->Records(i)->ID());
    }
    bool Contains(int32_t id) const {
        if (!table_) return false;
        if (!gathered_) return bool(table_->FindRecordByID(id));
        if (id >= 0 && id < kDenseLimit) return size_t(id) < dense_.size() && dense_[size_t(id)];
        return sparse_.count(id) > 0;
    }
    // A record just added to the table (when it is the table being filled).
    void Add(int32_t id) {
        if (!gathered_) return;
        if (id < 0 || id >= kDenseLimit) {
            sparse_.insert(id);
            return;
        }
        if (size_t(id) >= dense_.size()) dense_.resize(std::max(size_t(id) + 1, dense_.size() * 2));
        dense_[size_t(id)] = true;
    }
    bool Is(const IPtr<IDQETable>& table) const { return table_ && table_.get() == table.get(); }

private:
    static constexpr int32_t kDenseLimit = 1 << 24;  // IDs below it are bits
    IPtr<IDQETable> table_;
    bool gathered_ = false;
    std::vector<bool> dense_;
    std::unordered_set<int32_t> sparse_;
};

// How one destination field is filled, worked out once per table: every
// record of a table has the same fields, and the unit project's tables do
// not change while a table is copied except the destination itself.
struct TFieldRule {
    enum class Copy : uint8_t { Skip, Value, Expression, Reference };
    Copy copy = Copy::Skip;
    std::string name;        // the destination field
    std::string sourceName;  // the same-named source field, as the source spells it
    // References:
    bool nullIsZero = false;    // the referenced table is a total-row table
    bool required = false;
    std::unique_ptr<TLinkedIDs> linked;  // of the referenced table in the unit project
};

TFieldRule::Copy CopyOf(int32_t kind, int32_t sourceKind, bool deferred) {
    if (kind == dtCalculated || kind == dtDetail || sourceKind == dtDetail) return TFieldRule::Copy::Skip;
    if (kind == dtReference) return TFieldRule::Copy::Reference;
    if (kind == dtExpression) return deferred ? TFieldRule::Copy::Skip : TFieldRule::Copy::Expression;
    return TFieldRule::Copy::Value;
}

std::vector<TFieldRule> FieldRules(const IPtr<IDQETable>& source, const IPtr<IDQETable>& dest,
                                   const std::vector<std::string>& totalRowTables, bool deferred) {
    IPtr<IDQEFieldDefs> destDefs = dest->TableDef()->FieldDefs();
    IPtr<IDQEFieldDefs> sourceDefs = source->TableDef()->FieldDefs();
    IPtr<IDQEDatabase> unitDB = dest->Model()->GetDatabase(0);
    std::vector<TFieldRule> rules;
    for (int32_t i = 0; i < destDefs->Count(); ++i) {
        IPtr<IDQEFieldDef> def = destDefs->Items(i);
        const int32_t sourceIndex = sourceDefs->IndexOf(def->Name());
        if (sourceIndex < 0) continue;
        IPtr<IDQEFieldDef> sourceDef = sourceDefs->Items(sourceIndex);
        TFieldRule rule;
        rule.copy = CopyOf(def->DataType(), sourceDef->DataType(), deferred);
        if (rule.copy == TFieldRule::Copy::Skip) continue;
        rule.name = def->Name();
        rule.sourceName = sourceDef->Name();
        if (rule.copy == TFieldRule::Copy::Reference) {
            const std::string linkTable = As<IDQELinkFieldDef>(def)->LinkTableName();
            rule.nullIsZero = ListedWithoutCase(totalRowTables, linkTable);
            rule.required = def->Required();
            // A referenced table the unit project lacks holds no record the
            // reference could name: its references are dangling, like
            // references to a missing record (null, or the assertion for a
            // required field). Engines that keep a reference's table in its
            // own database, as the reference engine does, never get here.
            // The IDs of the table being filled are always gathered: they
            // must tell the rows copied so far from those still to come.
            IPtr<IDQETable> linked = GetTableByName(unitDB, linkTable);
            const bool self = linked && linked.get() == dest.get();
            rule.linked = std::make_unique<TLinkedIDs>(
                std::move(linked), self ? std::numeric_limits<int32_t>::max() : source->RecordCount());
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

// A new record's fields are null, so a null or dangling reference is left
// unwritten.
void CopyReference(const TFieldRule& rule, const IPtr<IDQERecord>& sourceRecord,
                   const IPtr<IDQERecord>& record) {
    const TDQEVariant value = sourceRecord->GetValue(rule.sourceName);
    if (value.IsNull()) {
        if (rule.nullIsZero) record->SetAsInteger(rule.name, 0);
        return;
    }
    const int32_t id = value.AsInteger();
    if (rule.linked->Contains(id)) {
        record->SetAsInteger(rule.name, id);
        return;
    }
    Assert(!rule.required, kUnitPath, VORNSynchronizer::kLineOfDanglingRequiredReference);
}

void FixGrossRate(const IPtr<IDQERecord>& record) {
    record->SetAsInteger(rqp4::kInnerGrossRateTempletIDField, record->GetAsInteger(rqp4::kGrossRateTempletIDField));
}

// Values go by name, from record to record: a source value that is null
// makes the destination null, a formula's computed value goes into a plain
// field, a formula field takes the source's text.
void CopyRecordByRecord(const IPtr<IDQETable>& source, const IPtr<IDQETable>& dest,
                        const std::vector<TFieldRule>& rules, const std::vector<TLinkedIDs*>& selfLinks,
                        bool grossRateFix) {
    const int32_t count = source->RecordCount();
    for (int32_t r = 0; r < count; ++r) {
        IPtr<IDQERecord> sourceRecord = source->Records(r);
        IPtr<IDQERecord> record = dest->NewRecord();
        for (const TFieldRule& rule : rules) {
            switch (rule.copy) {
                case TFieldRule::Copy::Reference: CopyReference(rule, sourceRecord, record); break;
                case TFieldRule::Copy::Expression:
                    record->SetExpression(rule.name, sourceRecord->GetAsString(rule.sourceName));
                    break;
                case TFieldRule::Copy::Value:
                    record->SetValue(rule.name, sourceRecord->GetValue(rule.sourceName));
                    break;
                case TFieldRule::Copy::Skip: break;
            }
        }
        // A record the table refuses (a duplicate ID, say) is lost; the copy
        // goes on with the next.
        try {
            dest->AppendRecord(record);
            for (TLinkedIDs* link : selfLinks) link->Add(record->ID());
            if (grossRateFix) FixGrossRate(record);
        } catch (const Exception&) {
        }
    }
}

// Whether the table's own copy of every record (AppendRecordsFrom) gives
// what the record-by-record copy gives, once the references are checked
// afterwards: it too takes the same-named fields, converts values, gives a
// formula field the source's text and leaves calculated fields out. It
// differs where a nested table would travel (the copy leaves them out), a
// formula field would take a source formula's text (the copy takes its
// value), deferred formulas would be set at once, a reference would come
// from text, and a source ID the destination holds would be renumbered (the
// copy loses that record).
bool BulkCopyFits(const IPtr<IDQETable>& source, const IPtr<IDQETable>& dest, bool deferred) {
    IPtr<IDQEFieldDefs> destDefs = dest->TableDef()->FieldDefs();
    IPtr<IDQEFieldDefs> sourceDefs = source->TableDef()->FieldDefs();
    for (int32_t i = 0; i < destDefs->Count(); ++i) {
        IPtr<IDQEFieldDef> def = destDefs->Items(i);
        const int32_t sourceIndex = sourceDefs->IndexOf(def->Name());
        if (sourceIndex < 0) continue;
        const int32_t sourceKind = sourceDefs->Items(sourceIndex)->DataType();
        switch (def->DataType()) {
            case dtReference:
                // Empty text is null to the table's copy but the ID 0 to
                // the other.
                if (sourceKind == dtString) return false;
                break;
            case dtDetail:
                if (sourceKind == dtDetail) return false;
                break;
            case dtExpression:
                if (deferred || sourceKind == dtExpression) return false;
                break;
            default: break;
        }
    }
    const int32_t kept = dest->RecordCount();
    for (int32_t i = 0; i < kept; ++i)
        if (source->FindRecordByID(dest->Records(i)->ID())) return false;
    return true;
}

// The references of the records from `first` on, checked in order as the
// record-by-record copy checks them before appending: a dangling one made
// null, a null one into a total-row table 0. A dangling required reference
// takes its record and every later one out of the table again before the
// assertion, so the table holds what the other copy would have left.
void CheckCopiedReferences(const IPtr<IDQETable>& dest, int32_t first, const std::vector<TFieldRule>& rules,
                           const std::vector<TLinkedIDs*>& selfLinks, bool grossRateFix) {
    // A table has a few references among many fields: picked out once.
    std::vector<const TFieldRule*> references;
    for (const TFieldRule& rule : rules)
        if (rule.copy == TFieldRule::Copy::Reference) references.push_back(&rule);
    const int32_t count = dest->RecordCount();
    for (int32_t r = first; r < count; ++r) {
        IPtr<IDQERecord> record = dest->Records(r);
        for (const TFieldRule* reference : references) {
            const TFieldRule& rule = *reference;
            const TDQEVariant value = record->GetValue(rule.name);
            if (value.IsNull()) {
                if (rule.nullIsZero) record->SetAsInteger(rule.name, 0);
                continue;
            }
            if (rule.linked->Contains(value.AsInteger())) continue;
            if (rule.required) {
                for (int32_t last = dest->RecordCount() - 1; last >= r; --last) dest->Records(last)->Delete();
                Assert(false, kUnitPath, VORNSynchronizer::kLineOfDanglingRequiredReference);
            }
            record->SetIsNull(rule.name, true);
        }
        for (TLinkedIDs* link : selfLinks) link->Add(record->ID());
        if (grossRateFix) FixGrossRate(record);
    }
}

// The whole source at once, then the references. A copy that stops part way
// (a value that does not convert, a formula naming an unknown variable)
// still has its records so far checked, as the other copy would have.
void BulkCopy(const IPtr<IDQETable>& source, const IPtr<IDQETable>& dest, const std::vector<TFieldRule>& rules,
              const std::vector<TLinkedIDs*>& selfLinks, bool grossRateFix) {
    const int32_t first = dest->RecordCount();
    try {
        dest->AppendRecordsFrom(source);
    } catch (const Exception&) {
        CheckCopiedReferences(dest, first, rules, selfLinks, grossRateFix);
        throw;
    }
    CheckCopiedReferences(dest, first, rules, selfLinks, grossRateFix);
}

}  // namespace

bool TVORNBDSCacheSynchronizer::Synchronize(const IPtr<IEXORegistry>& registry,
                                            const IPtr<IDQEModel>& unitModel,
                                            const IPtr<IDQEModel>& cacheModel) {
    if (!unitModel || !cacheModel)
        throw Exception("Synchronizing a standard-interface cache needs a unit project and a cache");
    IPtr<IDQETable> control = GetTableByName(cacheModel->GetDatabase(0), kControlTable);
    std::vector<std::string> totalRowTables;

    NotifyBeforeSynchronize(registry, unitModel, cacheModel);
    // One look-up of the bid project and one reading of its mapping for the
    // three translations; without a bid project they do nothing.
    if (IPtr<IDQEModel> bidModel = BidModel(registry)) {
        TVORNCostBaseExprParser parser(bidModel);
        TranslateSummaryBaseAmount(cacheModel, parser);
        TranslateMeasureItemBaseAmount(cacheModel, parser);
        TranslateOtherItemBaseAmount(cacheModel, parser);
    }

    if (!control)
        throw Exception("The standard-interface cache has no table " + text::Quoted(kControlTable) +
                        "; nothing of it can be imported");
    IPtr<IDQEDatabase> unitDB = unitModel->GetDatabase(0);
    IPtr<IDQEDatabase> cacheDB = cacheModel->GetDatabase(0);
    const int32_t count = control->RecordCount();
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> entry = control->Records(i);
        const std::string tableName = entry->GetAsString(bdscache::kTableNameField);
        IPtr<IDQETable> dest = GetTableByName(unitDB, tableName);
        Assert(dest, kUnitPath, VORNSynchronizer::kLineOfNoDestinationTable);
        const bool addTotalRow = entry->GetAsBoolean(bdscache::kAddTotalRowField);
        const std::string sql = entry->GetAsString(bdscache::kQueryField);
        IPtr<IDQETable> source =
            sql.empty() ? GetTableByName(cacheDB, tableName) : cacheModel->OpenQuery(sql);
        if (!source) continue;
        if (addTotalRow) totalRowTables.push_back(tableName);
        CopyTable(source, dest, addTotalRow, totalRowTables);
    }

    AssignOtherItemTypes(unitModel);
    FillSundryWorkBaseAmount(unitModel);
    VORNSynchronizer::ProcessImportedSubProject(registry, unitModel);
    NotifyAfterSynchronize(registry, unitModel, cacheModel);
    return true;
}

void TVORNBDSCacheSynchronizer::NotifyBeforeSynchronize(const IPtr<IEXORegistry>& registry,
                                                        const IPtr<IDQEModel>& unitModel,
                                                        const IPtr<IDQEModel>& cacheModel) {
    if (IPtr<IVORNBDSCacheSynEventsEP> events = VORNUtils::GetBDSCacheSynEvents(registry))
        events->BeforeSynchronize(unitModel, cacheModel);
}

void TVORNBDSCacheSynchronizer::NotifyAfterSynchronize(const IPtr<IEXORegistry>& registry,
                                                       const IPtr<IDQEModel>& unitModel,
                                                       const IPtr<IDQEModel>& cacheModel) {
    if (IPtr<IVORNBDSCacheSynEventsEP> events = VORNUtils::GetBDSCacheSynEvents(registry))
        events->AfterSynchronize(unitModel, cacheModel);
}

bool TVORNBDSCacheSynchronizer::ExpressionsDeferred(const IPtr<IDQETable>& dest) {
    IPtr<IDQECalcDef> calcDef = dest->TableDef()->CalcDef();
    return calcDef && !calcDef->Name().empty();
}

void TVORNBDSCacheSynchronizer::CopyTable(const IPtr<IDQETable>& source, const IPtr<IDQETable>& dest,
                                          bool addTotalRow,
                                          const std::vector<std::string>& totalRowTables) {
    if (Supports<IDQEPropTable>(dest)) {
        // A source without a record has no settings to give: the
        // destination keeps the template's.
        if (source->RecordCount() == 0) return;
        dest->Records(0)->Assign(source->Records(0));
        return;
    }
    const bool deferred = ExpressionsDeferred(dest);

    if (addTotalRow)
        dest->Model()->DeleteRecords(dest->SelectRecords(kParentCondition));
    else if (source->RecordCount() > 0)
        dest->Clear();

    const std::vector<TFieldRule> rules = FieldRules(source, dest, totalRowTables, deferred);
    IPtr<IDQEFieldDefs> destDefs = dest->TableDef()->FieldDefs();
    const bool grossRateFix =
        destDefs->IndexOf(rqp4::kInnerGrossRateTempletIDField) >= 0 &&
        destDefs->IndexOf(rqp4::kGrossRateTempletIDField) >= 0;
    std::vector<TLinkedIDs*> selfLinks;  // references into the table being filled
    for (const TFieldRule& rule : rules)
        if (rule.linked && rule.linked->Is(dest)) selfLinks.push_back(rule.linked.get());

    if (BulkCopyFits(source, dest, deferred))
        BulkCopy(source, dest, rules, selfLinks, grossRateFix);
    else
        CopyRecordByRecord(source, dest, rules, selfLinks, grossRateFix);

    if (deferred) CopyDeferredExpressions(source, dest);
}

void TVORNBDSCacheSynchronizer::CopyDeferredExpressions(const IPtr<IDQETable>& source,
                                                        const IPtr<IDQETable>& dest) {
    IPtr<IDQEFieldDefs> destDefs = dest->TableDef()->FieldDefs();
    IPtr<IDQEFieldDefs> sourceDefs = source->TableDef()->FieldDefs();
    std::vector<std::pair<int32_t, int32_t>> expressions;  // (dest, source or -1)
    for (int32_t i = 0; i < destDefs->Count(); ++i)
        if (destDefs->Items(i)->DataType() == dtExpression)
            expressions.emplace_back(i, sourceDefs->IndexOf(destDefs->Items(i)->Name()));
    if (expressions.empty()) return;

    const int32_t count = dest->RecordCount();
    for (int32_t r = 0; r < count; ++r) {
        IPtr<IDQERecord> record = dest->Records(r);
        IPtr<IDQERecord> sourceRecord = source->FindRecordByID(record->ID());
        if (!sourceRecord) continue;
        for (const auto& [destIndex, sourceIndex] : expressions) {
            IPtr<IDQEField> field = record->Fields(destIndex);
            bool written = false;
            if (sourceIndex >= 0) {
                try {
                    IPtr<IDQEField> sourceField = sourceRecord->Fields(sourceIndex);
                    field->SetExpression(sourceField->DataType() == dtExpression ? sourceField->Expression()
                                                                                 : sourceField->AsString());
                    written = true;
                } catch (const Exception&) {
                }
            }
            if (!written) field->SetIsNull(true);
        }
    }
}

// ===========================================================================
// TVORNSubProjectSynchronizer

void TVORNSubProjectSynchronizer::SetProjectName(const IPtr<IDQEModel>& unit, const std::string& name) {
    // A pricing file without the table has no place for the name; that is
    // not this step's to repair.
    IPtr<IDQETable> info = GetTableByName(unit->GetDatabase(0), rqp4::kProjectInfoTable);
    IPtr<IDQERecord> record = info ? info->FindRecordByID(rqp4::kProjectNameRecordID) : nullptr;
    if (record) record->SetAsString(rqp4::kProjectNameField, name);
}

// ===========================================================================
// TVORNSubProjectImportProcessor

namespace {

using rqp4::kBQItemTable;
using rqp4::kCodeField;
using rqp4::kEstiTypeField;
using rqp4::kGrossRateTempletIDField;
using rqp4::kOptionTable;
using rqp4::kRateDetailField;
using rqp4::kEstiStyleField;
using rqp4::kMeasureItemTable;
using rqp4::kMeasureItemTitleIDField;

// The factor that separates the measure items of one title from the next in
// the sort tag. It must exceed every code's length, or a long code reaches
// into the next title's range and titles interleave; at least 10, so that
// codes shorter than that get the tags they always had.
constexpr int64_t kMinTitleFactor = 10;

IPtr<IDQETable> BusinessTable(const IPtr<IDQEModel>& model, const char* name) {
    return GetTableByName(model->FindDatabase(kBusinessDatabase), name);
}

IPtr<IDQEFieldDef> FindFieldDef(const IPtr<IDQETable>& table, const char* name) {
    return table->TableDef()->FieldDefs()->FindFieldDef(name);
}

// The title a measure item belongs to; nil for an item without one, and for
// a table whose items carry no title reference at all.
IPtr<IDQERecord> TitleOf(const IPtr<IDQERecord>& item) {
    IPtr<IDQEField> title = item->FindField(kMeasureItemTitleIDField);
    if (!title || title->DataType() != dtReference) return nullptr;
    return title->LinkedRecord();
}

}  // namespace

TVORNSubProjectImportProcessor::TVORNSubProjectImportProcessor(IPtr<IEXORegistry> registry,
                                                               IPtr<IDQEModel> model) {
    Assert(model && registry, kUnitPath, VORNSynchronizer::kLineOfNoModelOrRegistry);
    Model = std::move(model);
    Registry = std::move(registry);
    NormDBs = As<INormDBs>(rqp4::GetNormDBs(Registry));
    BQDBs = As<IBQDBs>(rqp4::GetBQDBs(Registry));
    NormDBID = ReadNormDBID();
    if (NormDBs)
        if (IPtr<INormDBEntry> entry = NormDBs->FindByID(NormDBID)) NormDB = entry->Open(-1, -1);
    EstiType = ReadEstiType();
}

IPtr<IDQEPropTable> TVORNSubProjectImportProcessor::FirstDatabaseOption() {
    IPtr<IDQEPropTable> option = As<IDQEPropTable>(GetTableByName(Model->GetDatabase(0), kOptionTable));
    if (!option) throw Exception("The unit project has no table \"Option\" in its first database");
    return option;
}

int32_t TVORNSubProjectImportProcessor::ReadNormDBID() {
    return FirstDatabaseOption()->GetAsInteger(rqp4::kNormDBIDField);
}

TEstiType TVORNSubProjectImportProcessor::ReadEstiType() {
    return static_cast<TEstiType>(FirstDatabaseOption()->GetAsInteger(kEstiTypeField));
}

void TVORNSubProjectImportProcessor::SyncBQItemsFromDB() {
    if (!GetTableByName(Model->GetDatabase(0), kBQItemTable)) return;
    const int32_t id = FirstDatabaseOption()->GetAsInteger(rqp4::kBQDBIDField);
    if (!BQDBs) return;
    IPtr<IBQDBEntry> entry = BQDBs->FindByID(id);
    if (!entry) return;
    rqp4::TRQP4BQSycnFromDB::Execute(entry->GetBQDB(), Model);
}

void TVORNSubProjectImportProcessor::ExpandTableRateDetails(const IPtr<IDQETable>& table) {
    if (!FindFieldDef(table, kRateDetailField)) return;
    const int32_t count = table->RecordCount();
    // One array for every record: it holds one view at a time.
    TDQEViewDynArray views(1);
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> record = table->Records(i);
        views[0] = As<IDQEView>(record->DetailTable(kRateDetailField));
        const int32_t templetID = rqp4::GetGrossRateTempletID(record, EstiType);
        rqp4::TRQP4RateDetailSynchronizer::RateTemplateToNestedViews(templetID, Model, views, EstiType);
    }
}

void TVORNSubProjectImportProcessor::ExpandRateDetails(bool resolveMeasureItemTemplets) {
    for (const char* name : {kBQItemTable, rqp4::kBQNormItemTable, rqp4::kMeasureNormItemTable})
        if (IPtr<IDQETable> table = BusinessTable(Model, name)) ExpandTableRateDetails(table);

    IPtr<IDQETable> measureItems = BusinessTable(Model, kMeasureItemTable);
    if (!measureItems) return;
    if (!resolveMeasureItemTemplets) {
        ExpandTableRateDetails(measureItems);
        return;
    }
    if (!FindFieldDef(measureItems, kEstiStyleField) ||
        !FindFieldDef(measureItems, kGrossRateTempletIDField) ||
        !FindFieldDef(measureItems, kRateDetailField))
        return;

    IPtr<IDQEPropTable> options = FirstDatabaseOption();
    const int32_t count = measureItems->RecordCount();
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> item = measureItems->Records(i);
        IPtr<IDQEField> templet = item->FindField(kGrossRateTempletIDField);
        switch (item->GetAsInteger(kEstiStyleField)) {
            case 1:
            case 3:
                templet->SetIsNull(true);
                break;
            case 2:
                if (options->FindField(rqp4::kMeasureGrossRateTempletIDField))
                    templet->SetAsInteger(options->GetAsInteger(rqp4::kMeasureGrossRateTempletIDField));
                else if (options->FindField(kGrossRateTempletIDField))
                    templet->SetAsInteger(options->GetAsInteger(kGrossRateTempletIDField));
                else
                    templet->SetIsNull(true);
                break;
            default:
                break;
        }
    }
    ExpandTableRateDetails(measureItems);
}

void TVORNSubProjectImportProcessor::ParseSummaryDetails() {
    if (IPtr<IDQETable> summary = BusinessTable(Model, rqp4::kSummaryTable))
        rqp4::TRQP4RateDetailStringParser::Execute(summary);

    IPtr<IDQEPropTable> projectOption = VORNProjectDQETables::GetOptionPropTable(Model);
    // Without the project's settings there is no estimate type that asks for
    // the trade summaries.
    if (!projectOption || projectOption->GetAsInteger(kEstiTypeField) != 2) return;
    IPtr<IDQETable> trades = GetTableByName(Model->GetDatabase(0), rqp4::kTradeSummaryTable);
    if (!trades || trades->TableDef()->FieldDefs()->IndexOf(rqp4::kSummaryDetailField) < 0) return;
    const int32_t count = trades->RecordCount();
    for (int32_t i = 0; i < count; ++i)
        rqp4::TRQP4RateDetailStringParser::Execute(trades->Records(i)->DetailTable(rqp4::kSummaryDetailField));
}

void TVORNSubProjectImportProcessor::ClearNonPositiveLimitingRates() {
    IPtr<IDQETable> items = BusinessTable(Model, kBQItemTable);
    if (!items) return;
    const int32_t k = items->TableDef()->FieldDefs()->IndexOf(rqp4::kLimitingRateField);
    if (k < 0) return;
    const int32_t count = items->RecordCount();
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQEField> rate = items->Records(i)->Fields(k);
        if (!(rate->AsFloat() > 0.0)) rate->SetIsNull(true);
    }
}

void TVORNSubProjectImportProcessor::SortMeasureItems() {
    IPtr<IDQETable> items = GetDatabaseTableByName(Model, kBusinessDatabase, kMeasureItemTable);
    // A unit project without measure items has nothing to order.
    if (!items) return;
    const int32_t count = items->RecordCount();
    std::vector<int64_t> lengths(static_cast<size_t>(count));
    int64_t factor = kMinTitleFactor;
    for (int32_t i = 0; i < count; ++i) {
        lengths[size_t(i)] = int64_t(items->Records(i)->GetAsString(kCodeField).size());
        factor = std::max(factor, lengths[size_t(i)] + 1);
    }
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> item = items->Records(i);
        IPtr<IDQERecord> title = TitleOf(item);
        const int64_t tag = lengths[size_t(i)] + (title ? factor * title->Index() : 0);
        if (tag > std::numeric_limits<int32_t>::max())
            throw Exception("Too many measure-item titles, or too long codes, to put the measure items in order");
        item->SetTag(int32_t(tag));
    }
    items->Sort("@Tag;Code");
    for (int32_t i = 0; i < count; ++i) items->Records(i)->SetTag(0);
}

// The whole run, in its fixed order.
void VORNSynchronizer::ProcessImportedSubProject(const IPtr<IEXORegistry>& registry,
                                                 const IPtr<IDQEModel>& model) {
    TVORNSubProjectImportProcessor processor(registry, model);
    processor.SyncBQItemsFromDB();
    processor.ExpandRateDetails(true);
    processor.ParseSummaryDetails();
    processor.ClearNonPositiveLimitingRates();
    processor.SortMeasureItems();
}

}  // namespace vorn
