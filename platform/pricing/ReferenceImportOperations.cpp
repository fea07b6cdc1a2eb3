// The pricing package's completion of imported bill items, rate details and
// rate-detail text, on the reference engine.
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4ImportFacilities.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "platform/engine/DQEInlineVector.h"
#include "platform/engine/DQEModelImpl.h"
#include "platform/engine/DQERecordImpl.h"
#include "platform/engine/DQETableImpl.h"

namespace vorn::rqp4 {

namespace {

bool IsWritableValue(int32_t kind) { return kind != dtCalculated && kind != dtDetail; }

// Whether the field holds no value, or empty text: what its field object's
// IsNull and AsString tell, read in place (no field object, no copy of the
// text), since every bill item asks it of every field it shares.
bool HoldsNothing(dqe::TRecordImpl& record, int32_t index) {
    if (record.IsNullAt(index)) return true;
    return record.FieldDefAt(index).kind() == dtString && record.StoredText(index).empty();
}

// The stand-in reads the reference engine's records in place where it
// would otherwise make a field object for each value it looks at.
dqe::TRecordImpl& EngineRecord(const IPtr<IDQERecord>& record) {
    auto* r = dqe::EngineObject<dqe::TRecordImpl>(record.get());
    if (!r) throw EDQEError("not a record of the reference engine");
    return *r;
}

// The first table of that name in the model's databases, in database order;
// nil when there is none. The model is the reference engine's.
dqe::TTableImpl* FindModelTable(const IPtr<IDQEModel>& model, std::string_view name) {
    if (!model) return nullptr;
    auto* engineModel = dqe::EngineObject<dqe::TModelImpl>(model.get());
    if (!engineModel) throw EDQEError("not a model of the reference engine");
    return engineModel->FindTableAnywhere(name);
}

// Pairs of (destination, source) field positions: fields of the same name
// that the destination can take, without its key, `skipped` and references
// (an ID from another model names nothing in this one).
std::vector<std::pair<int32_t, int32_t>> SharedFields(const IPtr<IDQETableDef>& dest,
                                                      const IPtr<IDQETableDef>& source,
                                                      std::string_view skipped) {
    std::vector<std::pair<int32_t, int32_t>> shared;
    IPtr<IDQEFieldDefs> destDefs = dest->FieldDefs();
    shared.reserve(size_t(destDefs->Count()));
    IPtr<IDQEFieldDefs> sourceDefs = source->FieldDefs();
    const std::string key = dest->KeyFieldName();
    for (int32_t i = 0; i < destDefs->Count(); ++i) {
        IPtr<IDQEFieldDef> def = destDefs->Items(i);
        const std::string name = def->Name();
        if (text::SameText(name, key) || !IsWritableValue(def->DataType())) continue;
        if (text::SameText(name, skipped) || def->DataType() == dtReference) continue;
        const int32_t j = sourceDefs->IndexOf(name);
        if (j >= 0) shared.emplace_back(i, j);
    }
    return shared;
}

// ---------------------------------------------------------------------------
// Rate-detail text

struct TRateDetailRow {
    std::string code;
    std::string name;
    double rate = 0.0;
};

std::string Trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

[[noreturn]] void BadRateDetail(int32_t recordID, size_t offset, const std::string& why) {
    throw EConvertError("Rate-detail text of record " + std::to_string(recordID) + ", byte " +
                        std::to_string(offset) + ": " + why);
}

// "[Code:]Name=Rate" items separated by ";". The delimiters are all below
// 0x40, so none of them can be the trail byte of a GBK character and a plain
// byte scan finds them.
std::vector<TRateDetailRow> ParseRateDetails(const std::string& text, int32_t recordID) {
    std::vector<TRateDetailRow> rows;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view item = std::string_view(text).substr(start, end - start);
        if (!Trimmed(item).empty()) {
            const size_t eq = item.find('=');
            if (eq == std::string_view::npos) BadRateDetail(recordID, start, "\"=\" expected");
            std::string_view head = item.substr(0, eq);
            TRateDetailRow row;
            const size_t colon = head.find(':');
            if (colon != std::string_view::npos) {
                row.code = Trimmed(head.substr(0, colon));
                head = head.substr(colon + 1);
            }
            row.name = Trimmed(head);
            if (row.name.empty()) BadRateDetail(recordID, start, "name expected");
            const std::string rate = Trimmed(item.substr(eq + 1));
            if (rate.empty()) BadRateDetail(recordID, start + eq + 1, "rate expected");
            try {
                row.rate = TDQEVariant(rate).AsFloat();
            } catch (const EConvertError&) {
                BadRateDetail(recordID, start + eq + 1, text::Quoted(rate) + " is not a number");
            }
            rows.push_back(std::move(row));
        }
        start = end + 1;
    }
    return rows;
}

void SetIfPresent(const IPtr<IDQERecord>& row, const char* field, const TDQEVariant& value) {
    if (row->FindField(field)) row->SetValue(field, value);
}

// Every record of the view, deleted (the view may be a part of its table).
void DeleteViewRecords(const IPtr<IDQEView>& view) {
    std::vector<IPtr<IDQERecord>> records;
    const int32_t count = view->RecordCount();
    records.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) records.push_back(view->Records(i));
    for (auto& r : records) r->Delete();
}

// The value of a field that is not null as an integer, as
// ValueAt(index).AsInteger() gives it; an integer field's read in place.
int32_t IntegerAt(dqe::TRecordImpl& record, int32_t index) {
    if (record.FieldDefAt(index).kind() == dtInteger) return record.StoredInteger(index);
    return record.ValueAt(index).AsInteger();
}

// A template's items: a few, held without a block of their own.
using TTempletItems = dqe::TInlineVector<dqe::TRecordImpl*, 8>;

// The template items that apply to the estimate type, in order: all of them
// when their table has no estimate type, else those that name none, 0 or
// estiType.
TTempletItems ItemsFor(dqe::TTableImpl& templetItems, TEstiType estiType) {
    const int32_t typeIndex = templetItems.def().Find(kEstiTypeField);
    const int32_t count = templetItems.RecordCount();
    TTempletItems items;
    items.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        dqe::TRecordImpl* item = templetItems.At(i);
        if (typeIndex >= 0) {
            const int32_t type = item->IsNullAt(typeIndex) ? 0 : IntegerAt(*item, typeIndex);
            if (type != 0 && type != estiType) continue;
        }
        items.emplace_back(item);
    }
    return items;
}

}  // namespace

// ---------------------------------------------------------------------------

void TRQP4BQSycnFromDB::Execute(const IPtr<IBQDB>& bqdb, const IPtr<IDQEModel>& model) {
    if (!bqdb || !model) return;
    IPtr<IDQEDatabase> first = model->GetDatabase(0);
    IPtr<IDQETable> items = first ? first->Tables()->FindTable(kBQItemTable) : nullptr;
    if (!items || items->TableDef()->FieldDefs()->IndexOf(kCodeField) < 0) return;

    std::vector<std::pair<int32_t, int32_t>> shared;
    IPtr<IDQETable> standardTable;  // the table the shared fields were worked out for
    const int32_t count = items->RecordCount();
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> item = items->Records(i);
        IPtr<IDQERecord> standard = bqdb->FindItem(item->GetAsString(kCodeField));
        if (!standard) continue;
        IPtr<IDQETable> table = standard->Table();
        if (!(table == standardTable)) {
            shared = SharedFields(items->TableDef(), table->TableDef(), kCodeField);
            standardTable = table;
        }
        dqe::TRecordImpl& dest = EngineRecord(item);
        dqe::TRecordImpl& source = EngineRecord(standard);
        for (const auto& [destIndex, sourceIndex] : shared) {
            if (!HoldsNothing(dest, destIndex) || source.IsNullAt(sourceIndex)) continue;
            AssignFieldValue(standard->Fields(sourceIndex), item->Fields(destIndex), false, true);
        }
    }
}

// Both read the engine's tables and records in place: they are asked once
// an item, and the item's own field, the template table and its items are
// found without a field object or a reference for each.
int32_t GetGrossRateTempletID(const IPtr<IDQERecord>& record, TEstiType estiType) {
    if (!record) return 0;
    dqe::TRecordImpl& values = EngineRecord(record);
    const int32_t own = values.FindIndex(kGrossRateTempletIDField);
    if (own >= 0) return values.IsNullAt(own) ? 0 : IntegerAt(values, own);
    dqe::TTableImpl* templets = FindModelTable(record->Table()->Model(), kGrossRateTempletTable);
    if (!templets) return 0;
    const int32_t typeIndex = templets->def().Find(kEstiTypeField);
    if (typeIndex < 0) return 0;
    const int32_t count = templets->RecordCount();
    for (int32_t i = 0; i < count; ++i) {
        dqe::TRecordImpl& templet = *templets->At(i);
        if (!templet.IsNullAt(typeIndex) && IntegerAt(templet, typeIndex) == estiType)
            return templet.ID();
    }
    return 0;
}

void TRQP4RateDetailSynchronizer::RateTemplateToNestedViews(int32_t templetID,
                                                            const IPtr<IDQEModel>& model,
                                                            const TDQEViewDynArray& views,
                                                            TEstiType estiType) {
    if (templetID <= 0) return;
    dqe::TTableImpl* templets = FindModelTable(model, kGrossRateTempletTable);
    if (!templets) return;
    dqe::TRecordImpl* templet = templets->FindByID(templetID);
    if (!templet) return;
    const int32_t itemsIndex = templets->def().Find(kTempletItemsField);
    if (itemsIndex < 0 || templets->def().field(itemsIndex).kind() != dtDetail) return;
    IPtr<IDQETable> templetItems = templet->DetailTableAt(itemsIndex);
    auto& items = static_cast<dqe::TTableImpl&>(*templetItems);

    for (const IPtr<IDQEView>& view : views) {
        if (!view) continue;
        IPtr<IDQETable> target = view->ViewTable();
        DeleteViewRecords(view);
        // One row per item, as a new record whose same-named fields each take
        // the item's value (AssignFieldValue) would be; the engine copies the
        // values slot to slot, on a plan made once for the pair of tables.
        auto* rows = dqe::EngineObject<dqe::TTableImpl>(target.get());
        if (!rows) throw EDQEError("rate details go into a table of the reference engine");
        const TTempletItems sources = ItemsFor(items, estiType);
        rows->AppendEngineValueCopies(std::span<dqe::TRecordImpl* const>(sources.begin(), sources.size()));
    }
}

void TRQP4RateDetailStringParser::Execute(const IPtr<IDQETable>& table) {
    if (!table) return;
    IPtr<IDQEFieldDefs> defs = table->TableDef()->FieldDefs();
    IPtr<IDQEFieldDef> detailDef = defs->FindFieldDef(kRateDetailField);
    if (defs->IndexOf(kRateDetailStringField) < 0 || !detailDef || detailDef->DataType() != dtDetail)
        return;
    const int32_t count = table->RecordCount();
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> record = table->Records(i);
        const std::string text = record->GetAsString(kRateDetailStringField);
        if (Trimmed(text).empty()) continue;
        // Parsed first, so a text that cannot be read changes nothing.
        const std::vector<TRateDetailRow> rows = ParseRateDetails(text, record->ID());
        IPtr<IDQETable> details = record->DetailTable(kRateDetailField);
        details->Clear();
        for (const TRateDetailRow& r : rows) {
            IPtr<IDQERecord> row = details->NewRecord();
            if (!r.code.empty()) SetIfPresent(row, kCodeField, TDQEVariant(r.code));
            SetIfPresent(row, "Name", TDQEVariant(r.name));
            SetIfPresent(row, "Rate", TDQEVariant(r.rate));
            details->AppendRecord(row);
        }
    }
}

}  // namespace vorn::rqp4
