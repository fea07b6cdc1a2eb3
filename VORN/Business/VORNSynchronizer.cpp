#include "VORN/Business/VORNSynchronizer.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "VORN/Business/VORNCostBaseExprParser.h"
#include "VORN/Business/VORNProjectDQETables.h"
#include "host/Exceptions.h"
#include "host/GBKLiterals.h"
#include "host/GBKText.h"

namespace vorn {

using VORNProjectDQETables::GetDatabaseTableByName;
using VORNProjectDQETables::GetTableByName;
using VORNSynchronizer::kUnitPath;

namespace {

constexpr const char* kBusinessDBName = "BusinessDB";
constexpr const char* kOtherItemTable = "OtherItem";
constexpr const char* kDescriptionField = "Description";
constexpr const char* kOtherItemTypeIDField = "OtherItemTypeID";
constexpr const char* kBaseAmountField = "BaseAmount";

const std::string& SundryWorkFee() {
    static const std::string fee(gbk::kSundryWorkFee);
    return fee;
}

bool MarksSundryWork(std::string_view text) { return text::ContainsText(text, gbk::kSundryWork); }

// The sundry-work cost base, or null when the project cannot take it (it
// defines no such cost code, for example).
void SetSundryWorkFee(const IPtr<IDQERecord>& item) {
    try {
        item->SetExpression(kBaseAmountField, SundryWorkFee());
    } catch (const Exception&) {
        item->SetIsNull(kBaseAmountField, true);
    }
}

}  // namespace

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
                                                    const IPtr<IDQEModel>& bidModel,
                                                    const TTranslation& what) {
    if (!cacheModel || !bidModel) return;
    TVORNCostBaseExprParser parser(bidModel);
    IPtr<IDQETable> table = GetTableByName(cacheModel->GetDatabase(0), what.table);
    if (!table) {
        if (what.tableRequired) Assert(false, kUnitPath, 1146);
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
                                                           const IPtr<IDQEModel>& bidModel) {
    TranslateBaseAmount(cacheModel, bidModel,
                        {"Summary", "BDSBaseAmount", "BaseAmount", /*tableRequired=*/true,
                         /*fieldsChecked=*/false});
}

void TVORNBDSCacheSynchronizer::TranslateMeasureItemBaseAmount(const IPtr<IDQEModel>& cacheModel,
                                                               const IPtr<IDQEModel>& bidModel) {
    TranslateBaseAmount(cacheModel, bidModel,
                        {"CSXM:MeasureItem", "_BaseAmount", "RQP4BaseAmount", false, true});
}

void TVORNBDSCacheSynchronizer::TranslateOtherItemBaseAmount(const IPtr<IDQEModel>& cacheModel,
                                                             const IPtr<IDQEModel>& bidModel) {
    TranslateBaseAmount(cacheModel, bidModel,
                        {kOtherItemTable, "BDSBaseAmount", kBaseAmountField, false, true});
}

// ===========================================================================
// TVORNBDSCacheSynchronizer: other-item completion

void TVORNBDSCacheSynchronizer::AssignOtherItemTypes(const IPtr<IDQEModel>& unitModel) {
    IPtr<IDQETable> items = GetDatabaseTableByName(unitModel, kBusinessDBName, kOtherItemTable);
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
    IPtr<IDQETable> types = GetDatabaseTableByName(unitModel, kBusinessDBName, typeTableName);
    // Without the type table there is nothing to match against.
    if (!types) return;

    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> item = items->Records(i);
        std::string description = item->GetAsString(kDescriptionField);
        if (MarksSundryWork(description)) description = SundryWorkFee();
        IPtr<IDQERecord> type = types->Locate(kDescriptionField, {TDQEVariant(description)});
        if (type) item->SetAsInteger(kOtherItemTypeIDField, type->ID());
    }
}

void TVORNBDSCacheSynchronizer::FillSundryWorkBaseAmount(const IPtr<IDQEModel>& unitModel) {
    IPtr<IDQETable> items = GetDatabaseTableByName(unitModel, kBusinessDBName, kOtherItemTable);
    if (!items || items->RecordCount() == 0) return;
    const int32_t count = items->RecordCount();

    // By the row's own description.
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> item = items->Records(i);
        const bool unset = item->IsNull(kBaseAmountField) || item->GetExpression(kBaseAmountField) == "0";
        if (unset && MarksSundryWork(item->GetAsString(kDescriptionField))) SetSundryWorkFee(item);
    }

    // By the row's type.
    IPtr<IDQEField> typeField = items->Records(0)->FindField(kOtherItemTypeIDField);
    if (!typeField || typeField->DataType() != dtReference) return;
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> item = items->Records(i);
        if (!item->IsNull(kBaseAmountField) || item->IsNull(kOtherItemTypeIDField)) continue;
        // A type ID that names no type record gives the row nothing to go by.
        IPtr<IDQERecord> type = item->FindField(kOtherItemTypeIDField)->LinkedRecord();
        if (type && MarksSundryWork(type->GetAsString(kDescriptionField))) SetSundryWorkFee(item);
    }
}

}  // namespace vorn

// ===========================================================================
// TVORNSubProjectImportProcessor

namespace vorn {

namespace {

constexpr const char* kOptionTable = "Option";
constexpr const char* kBQItemTable = "FBFX:BQItem";
constexpr const char* kMeasureItemTable = "CSXM:MeasureItem";
constexpr const char* kRateDetailField = "RateDetail";
constexpr const char* kGrossRateTempletIDField = "GrossRateTempletID";
constexpr const char* kCSXMGrossRateTempletIDField = "CSXMGrossRateTempletID";
constexpr const char* kEstiStyleField = "EstiStyle";
constexpr const char* kEstiTypeField = "EstiType";
constexpr const char* kCodeField = "Code";
constexpr const char* kMeasureItemTitleIDField = "MeasureItemTitleID";

// The factor that separates the measure items of one title from the next in
// the sort tag. It must exceed every code's length, or a long code reaches
// into the next title's range and titles interleave; at least 10, so that
// codes shorter than that get the tags they always had.
constexpr int64_t kMinTitleFactor = 10;

IPtr<IDQETable> BusinessTable(const IPtr<IDQEModel>& model, const char* name) {
    return GetTableByName(model->FindDatabase(kBusinessDBName), name);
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
    Assert(model && registry, kUnitPath, 1763);
    Model = std::move(model);
    Registry = std::move(registry);
    NormDBs = As<INormDBs>(rqp4::GetNormDBs(Registry));
    BQDBs = As<IBQDBs>(rqp4::GetBQDBs(Registry));
    NormDBID = ReadNormDBID();
    if (NormDBs)
        if (IPtr<INormDBEntry> entry = NormDBs->FindByID(NormDBID)) NormDB = entry->Open(-1, -1);
    EstiType = ReadEstiType();
}

TVORNSubProjectImportProcessor::~TVORNSubProjectImportProcessor() {
    Model.Reset();
    Registry.Reset();
    NormDB.Reset();
    NormDBs.Reset();
    BQDBs.Reset();
}

IPtr<IDQEPropTable> TVORNSubProjectImportProcessor::FirstDatabaseOption() {
    IPtr<IDQEPropTable> option = As<IDQEPropTable>(GetTableByName(Model->GetDatabase(0), kOptionTable));
    if (!option) throw Exception("The unit project has no table \"Option\" in its first database");
    return option;
}

int32_t TVORNSubProjectImportProcessor::ReadNormDBID() {
    return FirstDatabaseOption()->GetAsInteger("NormDBID");
}

TEstiType TVORNSubProjectImportProcessor::ReadEstiType() {
    return static_cast<TEstiType>(FirstDatabaseOption()->GetAsInteger(kEstiTypeField));
}

void TVORNSubProjectImportProcessor::SyncBQItemsFromDB() {
    if (!GetTableByName(Model->GetDatabase(0), kBQItemTable)) return;
    const int32_t id = FirstDatabaseOption()->GetAsInteger("BQDBID");
    if (!BQDBs) return;
    IPtr<IBQDBEntry> entry = BQDBs->FindByID(id);
    if (!entry) return;
    rqp4::TRQP4BQSycnFromDB::Execute(entry->GetBQDB(), Model);
}

void TVORNSubProjectImportProcessor::ExpandTableRateDetails(const IPtr<IDQETable>& table) {
    if (!FindFieldDef(table, kRateDetailField)) return;
    const int32_t count = table->RecordCount();
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> record = table->Records(i);
        const TDQEViewDynArray views = {As<IDQEView>(record->DetailTable(kRateDetailField))};
        const int32_t templetID = rqp4::GetGrossRateTempletID(record, EstiType);
        rqp4::TRQP4RateDetailSynchronizer::RateTemplateToNestedViews(templetID, Model, views, EstiType);
    }
}

void TVORNSubProjectImportProcessor::ExpandRateDetails(bool resolveMeasureItemTemplets) {
    for (const char* name : {kBQItemTable, "FBFX:NormItem", "CSXM:NormItem"})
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
                if (options->FindField(kCSXMGrossRateTempletIDField))
                    templet->SetAsInteger(options->GetAsInteger(kCSXMGrossRateTempletIDField));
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
    if (IPtr<IDQETable> summary = BusinessTable(Model, "Summary"))
        rqp4::TRQP4RateDetailStringParser::Execute(summary);

    IPtr<IDQEPropTable> projectOption = VORNProjectDQETables::GetOptionPropTable(Model);
    // Without the project's settings there is no estimate type that asks for
    // the trade summaries.
    if (!projectOption || projectOption->GetAsInteger(kEstiTypeField) != 2) return;
    IPtr<IDQETable> trades = GetTableByName(Model->GetDatabase(0), "TradeSummary");
    if (!trades || trades->TableDef()->FieldDefs()->IndexOf("SummaryDetail") < 0) return;
    const int32_t count = trades->RecordCount();
    for (int32_t i = 0; i < count; ++i)
        rqp4::TRQP4RateDetailStringParser::Execute(trades->Records(i)->DetailTable("SummaryDetail"));
}

void TVORNSubProjectImportProcessor::ClearNonPositiveLimitingRates() {
    IPtr<IDQETable> items = BusinessTable(Model, kBQItemTable);
    if (!items) return;
    const int32_t k = items->TableDef()->FieldDefs()->IndexOf("LimitingRate");
    if (k < 0) return;
    const int32_t count = items->RecordCount();
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQEField> rate = items->Records(i)->Fields(k);
        if (!(rate->AsFloat() > 0.0)) rate->SetIsNull(true);
    }
}

void TVORNSubProjectImportProcessor::SortMeasureItems() {
    IPtr<IDQETable> items = GetDatabaseTableByName(Model, kBusinessDBName, kMeasureItemTable);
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

// ===========================================================================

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
