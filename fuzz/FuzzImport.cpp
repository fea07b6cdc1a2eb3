// The cache-import target: a standard-interface cache generated from the
// input, imported into the unit-project template of the import tests.
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "VORN/Business/VORNSynchronizer.h"
#include "VORN/Common/VORNLiterals.h"
#include "fuzz/FuzzImportFixtures.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"
#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4PricingModel.h"
#include "host/vorn/VORNBDSCacheModel.h"
#include "platform/engine/DQEEngine.h"
#include "platform/engine/DQEModelFile.h"
#include "platform/pricing/ReferenceImport.h"
#include "platform/referencehost/ReferenceHost.h"

namespace vorn::fuzz {

namespace {

// A name the unit project has no table of: its entry fails the import's
// assertion.
const char* const kMissingTable = "NoSuchTable";
// The most records of a generated table and entries of the control table.
constexpr int32_t kMaxRows = 10;
constexpr size_t kMaxEntries = 12;

// The fixture's cache as plain values: what choice 0 gives, so that an
// input that chooses little imports much as the import tests do.
struct TCachedRow {
    int32_t id = 0;
    std::vector<std::pair<std::string, TDQEVariant>> values;  // by field name
};
struct TCachedTable {
    std::string name;
    std::vector<TCachedRow> rows;
};

std::vector<TCachedTable> CachedTables(const IPtr<IDQEModel>& cache) {
    std::vector<TCachedTable> tables;
    IPtr<IDQETables> all = cache->GetDatabase(0)->Tables();
    for (int32_t t = 0; t < all->Count(); ++t) {
        IPtr<IDQETable> table = all->Items(t);
        TCachedTable cached{table->TableDef()->Name(), {}};
        for (int32_t r = 0; r < table->RecordCount(); ++r) {
            IPtr<IDQERecord> record = table->Records(r);
            TCachedRow row{record->ID(), {}};
            for (int32_t f = 0; f < record->FieldCount(); ++f)
                row.values.emplace_back(record->Fields(f)->Name(), record->Fields(f)->Value());
            cached.rows.push_back(std::move(row));
        }
        tables.push_back(std::move(cached));
    }
    return tables;
}

// The row's value of the field; none when the table has no such field.
std::optional<TDQEVariant> FindValue(const TCachedRow& row, const std::string& field) {
    for (const auto& [name, value] : row.values)
        if (text::SameText(name, field)) return value;
    return std::nullopt;
}

// What every input starts from, read once: the fixtures' texts, the shape of
// the template's first database, which the cache's tables follow, and the
// fixture's cache.
struct TImportFixtures {
    std::string bidProject = ImportFixture("bid-project");
    std::string unitTemplate = ImportFixture("unit-template");
    std::string normDB = ImportFixture("norm-db");
    std::string bqDB = ImportFixture("bq-db");
    dqe::DatabaseSchema unitDB = dqe::DescribeModel(dqe::ModelFromJsonText(unitTemplate, "unit-template.json"))
                                     .databases.front();
    std::vector<TCachedTable> cache = CachedTables(dqe::ModelFromJsonText(ImportFixture("cache"), "cache.json"));

    const TCachedTable* Cached(const std::string& name) const {
        for (const TCachedTable& table : cache)
            if (text::SameText(table.name, name)) return &table;
        return nullptr;
    }
};

const TImportFixtures& Fixtures() {
    static const TImportFixtures fixtures;
    return fixtures;
}

const dqe::FieldSchema* FindField(const dqe::TableSchema& table, std::string_view name) {
    for (const dqe::FieldSchema& field : table.fields)
        if (text::SameText(field.name, std::string(name))) return &field;
    return nullptr;
}

int32_t IndexOfTable(const dqe::DatabaseSchema& db, const std::string& name) {
    for (size_t i = 0; i < db.tables.size(); ++i)
        if (text::SameText(db.tables[i].name, name)) return int32_t(i);
    return -1;
}

// Whether the import keeps a total row of the table: a tree, as the fixture's
// cache marks its bill items, other items and summary.
bool IsTree(const dqe::TableSchema& table) {
    for (const dqe::FieldSchema& field : table.fields)
        if (field.dataType == dtReference && text::SameText(field.linkTable, table.name)) return true;
    return false;
}

// How the cache holds a field of the unit project: choice 0 as a standard
// interface writes it (a reference as its ID, a formula as its text, a
// calculated value as a number; nested tables not at all), the others in
// another kind. -1: the cache goes without it.
int32_t SourceKind(int32_t unitKind, size_t choice) {
    const int32_t kOtherKinds[] = {dtInteger, dtFloat, dtString, dtBoolean, dtExpression};
    if (choice > 0) return kOtherKinds[(choice - 1) % std::size(kOtherKinds)];
    switch (unitKind) {
        case dtReference: return dtInteger;
        case dtExpression: return dtString;
        case dtCalculated: return dtFloat;
        case dtDetail: return -1;
        default: return unitKind;
    }
}

dqe::FieldSchema Field(const std::string& name, int32_t kind) {
    dqe::FieldSchema field;
    field.name = name;
    field.dataType = kind;
    return field;
}

// The cache's own fields of a table: the calculation bases as the standard
// interface writes them, beside the fields the pricing file computes from them.
void AddBaseAmountFields(TChoices& c, const dqe::TableSchema& unit, dqe::TableSchema& cache) {
    const std::pair<const char*, const char*> kBases[] = {
        {bdscache::kBaseAmountField, rqp4::kBaseAmountField},
        {bdscache::kMeasureBaseAmountField, bdscache::kMeasurePricingBaseAmountField}};
    for (const auto& [cacheField, unitField] : kBases)
        if ((FindField(unit, unitField) != nullptr) != c.Bit()) cache.fields.push_back(Field(cacheField, dtString));
}

dqe::TableSchema SourceTable(TChoices& c, const dqe::TableSchema& unit) {
    dqe::TableSchema cache;
    cache.name = c.Bit() ? text::UpperCase(unit.name) : unit.name;
    cache.keyField = unit.keyField;
    for (const dqe::FieldSchema& field : unit.fields) {
        if (text::SameText(field.name, unit.keyField)) {
            cache.fields.push_back(Field(field.name, dtInteger));
            continue;
        }
        if (c.Bit()) continue;
        const int32_t kind = SourceKind(field.dataType, c.Below(6));
        if (kind >= 0) cache.fields.push_back(Field(field.name, kind));
    }
    AddBaseAmountFields(c, unit, cache);
    return cache;
}

dqe::TableSchema ControlTable() {
    dqe::TableSchema table;
    table.name = bdscache::kControlTable;
    table.fields = {Field("ID", dtInteger), Field(bdscache::kTableNameField, dtString),
                    Field(bdscache::kAddTotalRowField, dtBoolean), Field(bdscache::kQueryField, dtString)};
    return table;
}

// Text from the input, UTF-8 as a cache file holds it; what has no GBK form
// is left out, as no file could give it.
TDQEVariant InputText(TChoices& c) {
    try {
        return TDQEVariant(text::Utf8ToGbk(c.Bytes()));
    } catch (const ETextConversionError&) {
        return TDQEVariant();
    }
}

// Rows past those of the fixture's table have the IDs 100 (t + 1) + row
// (t the table's place in the unit project).
int32_t OrdinaryID(int32_t t, int32_t row) { return 100 * (t + 1) + row; }

// The value a standard interface would write: the fixture's, where its table
// has the row and field; otherwise a reference to a row that exists (a
// tree's first row a root), a small count or amount, a code.
TDQEVariant OrdinaryValue(const TCachedTable* cached, const dqe::FieldSchema& unitField, int32_t kind,
                          int32_t self, int32_t link, int32_t row) {
    if (cached && size_t(row) < cached->rows.size())
        if (std::optional<TDQEVariant> value = FindValue(cached->rows[size_t(row)], unitField.name)) return *value;
    const char* const kTexts[] = {"C1+C2", "RGF", gbk::kSundryWork.data(), "m3"};
    switch (kind) {
        case dtInteger:
            if (unitField.dataType != dtReference) return TDQEVariant(row % 3 + 1);
            if (link == self) return row == 0 ? TDQEVariant() : TDQEVariant(OrdinaryID(self, row - 1));
            return link < 0 ? TDQEVariant(row) : TDQEVariant(OrdinaryID(link, row % 3));
        case dtFloat: return TDQEVariant(12.5 * (row + 1));
        case dtBoolean: return TDQEVariant(row % 2 == 0);
        default: return TDQEVariant(std::string(kTexts[row % 4]));
    }
}

TDQEVariant EdgeValue(TChoices& c, int32_t kind) {
    switch (kind) {
        case dtInteger: {
            const TDQEVariant kValues[] = {TDQEVariant(), TDQEVariant(0), TDQEVariant(1), TDQEVariant(-1),
                                           TDQEVariant(999), TDQEVariant(INT32_MAX), TDQEVariant(INT32_MIN)};
            return c.OneOf(kValues);
        }
        case dtFloat: {
            const TDQEVariant kValues[] = {TDQEVariant(), TDQEVariant(0.0), TDQEVariant(-1.0),
                                           TDQEVariant(0.08), TDQEVariant(1e300), TDQEVariant(-1e-300)};
            return c.OneOf(kValues);
        }
        case dtBoolean: {
            const TDQEVariant kValues[] = {TDQEVariant(), TDQEVariant(true), TDQEVariant(false)};
            return c.OneOf(kValues);
        }
        default: {
            const TDQEVariant kValues[] = {TDQEVariant(), TDQEVariant(""), TDQEVariant("0"),
                                           TDQEVariant("C1"), TDQEVariant("RGF+JXF*0.02"),
                                           TDQEVariant("ZYGCZGJ"), TDQEVariant("1+2"),
                                           TDQEVariant(std::string(gbk::kSundryWorkFee)),
                                           TDQEVariant("(C1"), TDQEVariant("FBFXHJ+CSXMHJ+QTXMHJ")};
            const size_t i = c.Below(std::size(kValues) + 1);
            return i < std::size(kValues) ? kValues[i] : InputText(c);
        }
    }
}

// The ordinary ID, or one that collides with another row, a template's row
// or nothing at all, or lies at an end.
int32_t RecordID(TChoices& c, int32_t ordinary, int32_t previous) {
    const int32_t kIDs[] = {ordinary, previous, 1, 0, -1, INT32_MAX, INT32_MIN};
    return c.OneOf(kIDs);
}

void FillTable(TChoices& c, const IPtr<IDQETable>& table, const dqe::TableSchema& cache,
               const dqe::TableSchema& unit, const TImportFixtures& fixtures) {
    const dqe::DatabaseSchema& unitDB = fixtures.unitDB;
    const TCachedTable* cached = fixtures.Cached(unit.name);
    const int32_t self = IndexOfTable(unitDB, unit.name);
    const int32_t ordinaryCount = cached ? int32_t(cached->rows.size()) : 3;
    const int32_t count = (ordinaryCount + c.Byte()) % (kMaxRows + 1);
    int32_t previous = 0;
    for (int32_t row = 0; row < count; ++row) {
        IPtr<IDQERecord> record = table->NewRecord();
        const int32_t ordinaryID = cached && row < ordinaryCount ? cached->rows[size_t(row)].id : OrdinaryID(self, row);
        previous = RecordID(c, ordinaryID, previous);
        record->SetAsInteger(cache.keyField, previous);
        std::vector<std::pair<std::string, std::string>> formulas;
        for (const dqe::FieldSchema& field : cache.fields) {
            if (text::SameText(field.name, cache.keyField)) continue;
            const dqe::FieldSchema* unitField = FindField(unit, field.name);
            const bool ordinary = unitField && !c.Bit();
            const int32_t link = unitField ? IndexOfTable(unitDB, unitField->linkTable) : -1;
            const int32_t kind = field.dataType == dtExpression ? dtString : field.dataType;
            const TDQEVariant value = ordinary ? OrdinaryValue(cached, *unitField, kind, self, link, row) : EdgeValue(c, kind);
            try {
                if (field.dataType == dtExpression) {
                    if (!value.IsNull()) formulas.emplace_back(field.name, value.AsString());
                } else {
                    record->SetValue(field.name, value);
                }
            } catch (const Exception&) {
            }
        }
        try {
            table->AppendRecord(record);
        } catch (const Exception&) {
            continue;  // a duplicate ID: the cache keeps the first
        }
        for (const auto& [name, formula] : formulas) {
            try {
                record->SetExpression(name, formula);
            } catch (const Exception&) {
            }
        }
    }
}

// A query over the table the entry names, or text from the input.
TDQEVariant EntryQuery(TChoices& c, const std::string& table, const dqe::TableSchema* unit) {
    const std::string field = unit && !unit->fields.empty() ? unit->fields[c.Below(unit->fields.size())].name : "ID";
    switch (c.Below(5)) {
        case 0: return TDQEVariant();
        case 1: return TDQEVariant("SELECT * FROM " + table);
        case 2: return TDQEVariant("SELECT * FROM " + table + " WHERE " + field + " > 0");
        case 3: return TDQEVariant("SELECT * FROM " + table + " ORDER BY " + field);
        default: return InputText(c);
    }
}

void AddEntry(const IPtr<IDQETable>& control, const TDQEVariant& table, const TDQEVariant& totalRow,
              const TDQEVariant& query) {
    IPtr<IDQERecord> entry = control->NewRecord();
    entry->SetValue(bdscache::kTableNameField, table);
    entry->SetValue(bdscache::kAddTotalRowField, totalRow);
    entry->SetValue(bdscache::kQueryField, query);
    control->AppendRecord(entry);
}

// Choice 0: the fixture's entries; otherwise up to kMaxEntries entries of
// any table, a missing one or none, any total-row flag and a query.
void FillControlTable(TChoices& c, const IPtr<IDQETable>& control, const TImportFixtures& fixtures) {
    const dqe::DatabaseSchema& unitDB = fixtures.unitDB;
    const size_t count = c.Byte();
    if (count == 0) {
        for (const TCachedRow& row : fixtures.Cached(bdscache::kControlTable)->rows)
            AddEntry(control, FindValue(row, bdscache::kTableNameField).value_or(TDQEVariant()),
                     FindValue(row, bdscache::kAddTotalRowField).value_or(TDQEVariant()),
                     FindValue(row, bdscache::kQueryField).value_or(TDQEVariant()));
        return;
    }
    for (size_t i = 0; i < count % (kMaxEntries + 1); ++i) {
        const size_t t = c.Below(unitDB.tables.size() + 2);
        const dqe::TableSchema* unit = t < unitDB.tables.size() ? &unitDB.tables[t] : nullptr;
        const TDQEVariant name = unit ? TDQEVariant(unit->name) : t == unitDB.tables.size() ? TDQEVariant(kMissingTable) : TDQEVariant();
        const size_t totalRow = c.Below(3);
        const TDQEVariant flag = totalRow == 2 ? TDQEVariant() : TDQEVariant((unit && IsTree(*unit)) != (totalRow == 1));
        AddEntry(control, name, flag, EntryQuery(c, name.IsNull() ? kMissingTable : name.AsString(), unit));
    }
}

// The cache: its control table and a table for each table of the unit
// project, each unless a choice leaves it out.
IPtr<IDQEModel> CacheModel(TChoices& c, const TImportFixtures& fixtures) {
    const dqe::DatabaseSchema& unitDB = fixtures.unitDB;
    dqe::DatabaseSchema cache{"BDS", {}};
    const bool hasControl = !c.Bit();
    if (hasControl) cache.tables.push_back(ControlTable());
    std::vector<size_t> cached;  // indexes into unitDB.tables
    for (size_t t = 0; t < unitDB.tables.size(); ++t) {
        if (c.Bit()) continue;
        cache.tables.push_back(SourceTable(c, unitDB.tables[t]));
        cached.push_back(t);
    }
    IPtr<IDQEModel> model = dqe::CreateModel(dqe::ModelSchema{{cache}});
    IPtr<IDQETables> tables = model->GetDatabase(0)->Tables();
    const size_t first = hasControl ? 1 : 0;
    for (size_t i = 0; i < cached.size(); ++i) {
        const dqe::TableSchema& schema = cache.tables[first + i];
        FillTable(c, tables->FindTable(schema.name), schema, unitDB.tables[cached[i]], fixtures);
    }
    if (hasControl) FillControlTable(c, tables->FindTable(bdscache::kControlTable), fixtures);
    return model;
}

void RequireSavesAlike(const IPtr<IDQEModel>& unit) {
    std::string saved;
    try {
        saved = dqe::ModelToJsonText(unit);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        Require(false, "the imported unit project saves");
    }
    IPtr<IDQEModel> reloaded = dqe::ModelFromJsonText(saved, "unit.json");
    Require(dqe::ModelToJsonText(reloaded) == saved, "the imported unit project loads and saves to the same bytes");
}

}  // namespace

int CacheImport(const uint8_t* data, size_t size) {
    const TImportFixtures& fixtures = Fixtures();
    TChoices choices(data, size);
    platform::TReferenceHost host;
    host.InstallStandardServices();
    // Without a bid project the cost bases stay as the cache has them.
    if (!choices.Bit()) host.DataManager()->SetModel(dqe::ModelFromJsonText(fixtures.bidProject, "bid-project.json"));
    auto normDBs = MakeObject<platform::TReferenceNormDBs>(host.SharedLog());
    IPtr<platform::TReferenceNormDBEntry> normDB =
        normDBs->Add(dqe::ModelFromJsonText(fixtures.normDB, "norm-db.json"), "norm-db.json");
    auto bqDBs = MakeObject<platform::TReferenceBQDBs>(host.SharedLog());
    bqDBs->Add(dqe::ModelFromJsonText(fixtures.bqDB, "bq-db.json"), "bq-db.json");
    platform::InstallImportFacilities(*host.Registry()->InstanceManager(), normDBs, bqDBs);

    IPtr<IDQEModel> unit = dqe::ModelFromJsonText(fixtures.unitTemplate, "unit-template.json");
    IPtr<IDQEModel> cache = CacheModel(choices, fixtures);
    try {
        Require(TVORNBDSCacheSynchronizer::Synchronize(IPtr<IEXORegistry>(host.Registry().get()), unit, cache),
                "Synchronize answers true when it returns");
    } catch (const Exception&) {
        // a cache it cannot import (no control table, a table the unit
        // project lacks, a dangling required reference): the unit project
        // keeps what was copied so far, and must still be whole
    }
    Require(normDB->OpenCount() == 0, "the norm database the import opened is closed again");
    ReadEverything(unit);
    RequireSavesAlike(unit);
    return 0;
}

}  // namespace vorn::fuzz
