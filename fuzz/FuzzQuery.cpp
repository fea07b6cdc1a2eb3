// The query target: OpenQuery over a model generated from the input.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"
#include "host/core/Exceptions.h"
#include "platform/engine/DQEEngine.h"

namespace vorn::fuzz {

namespace {

const char* const kTables[] = {"Items", "Codes", "Parts"};
// The table whose records are the variables of the expression fields.
const char* const kVariablesTable = "Codes";

// Every table offers these fields, in these kinds unless a choice changes
// one. "PID" refers to its own table, "Ref" to the next table of the model.
struct TMenuField {
    const char* name;
    int32_t kind;
};
const TMenuField kMenu[] = {{"PID", dtReference}, {"Code", dtString},       {"Qty", dtInteger},
                            {"Price", dtFloat},   {"Done", dtBoolean},      {"Amount", dtCalculated},
                            {"Cost", dtExpression}, {"Ref", dtReference}};
const int32_t kOtherKinds[] = {dtString, dtInteger, dtFloat, dtBoolean};
// The first is the ordinary formula of "Amount"; the others name a missing
// field, the field itself, a reference, a text, a condition.
const char* const kFormulas[] = {"Qty * Price", "Price / Qty", "Amount + 1", "Code",
                                 "Qty > 1 And Done", "IsNull(Price)", "Ref", "Nothing * 2"};
// Texts of plain fields (the first four the ordinary ones) and of expressions.
const char* const kTexts[] = {"RGF", "A", "b", "\xB2\xC4\xC1\xCF" /* 材料 */, "", "rgf", "1e999", "Qty"};
const char* const kExpressions[] = {"RGF * 2", "1/RGF", "", "RGF + Nothing", "(((RGF)))", "RGF / 0"};

dqe::TableSchema TableOf(TChoices& c, size_t index, size_t tableCount) {
    dqe::TableSchema table;
    table.name = kTables[index];
    for (const TMenuField& menu : kMenu) {
        if (c.Bit()) continue;  // this table goes without it
        dqe::FieldSchema field;
        field.name = menu.name;
        const size_t kind = c.Below(1 + std::size(kOtherKinds));
        field.dataType = kind == 0 ? menu.kind : kOtherKinds[kind - 1];
        if (field.dataType == dtReference)
            field.linkTable = std::strcmp(menu.name, "PID") == 0 ? kTables[index] : kTables[(index + 1) % tableCount];
        if (field.dataType == dtCalculated) field.formula = c.OneOf(kFormulas);
        if (field.dataType == dtExpression && !c.Bit()) field.variables.table = kVariablesTable;
        table.fields.push_back(field);
    }
    return table;
}

// Ordinary IDs run 1, 2, 3...; the others collide, or lie at the ends.
int32_t RecordID(TChoices& c, int32_t row) {
    const int32_t kIDs[] = {row + 1, 0, -1, 1, 2, INT32_MAX, INT32_MIN};
    return c.OneOf(kIDs);
}

TDQEVariant OrdinaryValue(int32_t kind, int32_t row) {
    switch (kind) {
        case dtReference: return row == 0 ? TDQEVariant() : TDQEVariant(row);  // the record before
        case dtInteger: return TDQEVariant(row * 2 - 1);
        case dtFloat: return TDQEVariant(1.5 * row);
        case dtBoolean: return TDQEVariant(row % 2 == 0);
        default: return TDQEVariant(std::string(kTexts[row % 4]));
    }
}

TDQEVariant EdgeValue(TChoices& c, int32_t kind) {
    switch (kind) {
        case dtReference:
        case dtInteger: {
            const TDQEVariant kValues[] = {TDQEVariant(), TDQEVariant(0), TDQEVariant(-1),
                                           TDQEVariant(INT32_MAX), TDQEVariant(INT32_MIN), TDQEVariant(9)};
            return c.OneOf(kValues);
        }
        case dtFloat: {
            const TDQEVariant kValues[] = {TDQEVariant(), TDQEVariant(0.0), TDQEVariant(-0.0),
                                           TDQEVariant(1e300), TDQEVariant(-1e-300), TDQEVariant(2.5)};
            return c.OneOf(kValues);
        }
        case dtBoolean: {
            const TDQEVariant kValues[] = {TDQEVariant(), TDQEVariant(true), TDQEVariant(false)};
            return c.OneOf(kValues);
        }
        default: {
            const size_t i = c.Below(std::size(kTexts) + 1);
            return i == 0 ? TDQEVariant() : TDQEVariant(std::string(kTexts[i - 1]));
        }
    }
}

void FillTable(TChoices& c, const IPtr<IDQETable>& table, const dqe::TableSchema& schema) {
    // Three records unless a choice says otherwise: a query has rows to sort
    // and references to follow.
    const int32_t count = (3 + c.Byte()) % 10;
    for (int32_t row = 0; row < count; ++row) {
        IPtr<IDQERecord> record = table->NewRecord();
        record->SetAsInteger(table->TableDef()->KeyFieldName(), RecordID(c, row));
        std::vector<std::pair<std::string, std::string>> expressions;
        for (const dqe::FieldSchema& field : schema.fields) {
            if (field.dataType == dtCalculated) continue;
            const bool ordinary = !c.Bit();
            if (field.dataType == dtExpression) {
                expressions.emplace_back(field.name, ordinary ? kExpressions[row % 2] : c.OneOf(kExpressions));
                continue;
            }
            const TDQEVariant value = ordinary ? OrdinaryValue(field.dataType, row) : EdgeValue(c, field.dataType);
            try {
                record->SetValue(field.name, value);
            } catch (const Exception&) {
            }
        }
        try {
            table->AppendRecord(record);
        } catch (const Exception&) {
            continue;  // a duplicate ID: the table keeps the first
        }
        // A formula compiles against its variables table, which a record
        // only has once it is in its table.
        for (const auto& [name, formula] : expressions) {
            try {
                record->SetExpression(name, formula);
            } catch (const Exception&) {
            }
        }
    }
}

// One to three tables (three where the input ends); nil when the engine
// refuses the shape the choices make (a cycle of formulas, say).
IPtr<IDQEModel> QueryModel(TChoices& c) {
    const size_t tableCount = 3 - c.Below(3);
    dqe::DatabaseSchema database{"DB", {}};
    for (size_t t = 0; t < tableCount; ++t) database.tables.push_back(TableOf(c, t, tableCount));
    IPtr<IDQEModel> model;
    try {
        model = dqe::CreateModel(dqe::ModelSchema{{database}});
    } catch (const Exception&) {
        return nullptr;
    }
    IPtr<IDQETables> tables = model->GetDatabase(0)->Tables();
    for (const dqe::TableSchema& schema : database.tables) FillTable(c, tables->FindTable(schema.name), schema);
    return model;
}

}  // namespace

int Query(const uint8_t* data, size_t size) {
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t textSize = end ? size_t(end - data) : size;
    TChoices choices(data + textSize + (end ? 1 : 0), size - textSize - (end ? 1 : 0));
    IPtr<IDQEModel> model = QueryModel(choices);
    if (!model) return 0;
    try {
        ReadEverything(model->OpenQuery(Text(data, textSize)));
    } catch (const Exception&) {
    }
    return 0;
}

}  // namespace vorn::fuzz
