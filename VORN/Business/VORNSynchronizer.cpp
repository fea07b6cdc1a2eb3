#include "VORN/Business/VORNSynchronizer.h"

#include <string_view>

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
