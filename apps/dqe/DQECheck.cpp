/*
 * Holds a loaded model to two rules: no formula value may depend on itself, and no required field
 * may be null. RunCheck looks for cycles in the whole model first; for each table FindFormulaCycle
 * examines the definitions of the calculated fields and, if they are in order, computes the
 * formula values of the records. Required fields are tested afterwards, together with the
 * counting. Each search returns the place of the first problem, and an empty string means go on.
 * Cycle messages stay in GBK until RunCheck converts them, while places of missing values are
 * built in UTF-8.
 */
#include "DQECheck.h"

#include <cstdint>
#include <ostream>
#include <vector>

#include "DQEArguments.h"
#include "DQEShow.h"
#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "platform/engine/DQEEngine.h"
#include "platform/engine/DQEExpr.h"

namespace vorn::dqe {

namespace {

using text::Quoted;

// The calculated fields of one table shape and which of them each one's
// formula names.
struct CalcGraph {
    std::vector<std::string> names;
    // uses[f] holds indexes into names, so both vectors must keep the same length and order.
    std::vector<std::vector<size_t>> uses;
};

// Works in two passes: the first collects names and formulas side by side, the second turns the
// names inside each formula into indexes.
CalcGraph CalculatedFields(const IPtr<IDQEFieldDefs>& defs) {
    CalcGraph g;
    std::vector<std::string> formulas;
    for (int32_t i = 0; i < defs->Count(); ++i) {
        IPtr<IDQEFieldDef> fd = defs->Items(i);
        if (fd->DataType() != dtCalculated) continue;
        g.names.push_back(fd->Name());
        formulas.push_back(fd->Formula());
    }
    // The links wait until all names are known, because a formula may name a field that is defined
    // after it.
    g.uses.resize(g.names.size());
    for (size_t f = 0; f < formulas.size(); ++f) {
        CompiledExpr formula;
        try {
            formula = CompiledExpr::ParseFormula(formulas[f]);
        } catch (const EDQEExprError&) {
            continue;  // the engine has accepted it; nothing to follow
        }
        // A name that matches no calculated field adds no link.
        for (const std::string_view name : formula.Names())
            for (size_t k = 0; k < g.names.size(); ++k)
                if (text::SameText(name, g.names[k])) g.uses[f].push_back(k);
    }
    return g;
}

// Depth-first over the graph; on reaching a field that is still open, the
// open path from it is the cycle.
bool FindCycle(const CalcGraph& g, size_t at, std::vector<int>& state, std::vector<size_t>& path,
               std::vector<size_t>& cycle) {
    // The states are 0 for not visited, 1 for on the open path and 2 for finished without a cycle.
    state[at] = 1;
    path.push_back(at);
    for (size_t next : g.uses[at]) {
        if (state[next] == 1) {
            // State 1 guarantees that next is on the path, so this search needs no end test. With
            // A using B, B using C and C using B, the path is A, B, C and next is B; the cycle
            // becomes B, C, B, and A, which merely leads there, is left out.
            auto from = path.begin();
            while (*from != next) ++from;
            cycle.assign(from, path.end());
            cycle.push_back(next);
            return true;
        }
        if (state[next] == 0 && FindCycle(g, next, state, path, cycle)) return true;
    }
    // Nothing reachable from this field leads back to the open path, so state 2 lets later
    // searches skip it.
    path.pop_back();
    state[at] = 2;
    return false;
}

// Reads definitions alone, so a cycle is found even in a table without records. Returns the
// message for the first cycle, or an empty string.
std::string CalculatedCycle(const IPtr<IDQETableDef>& def, const std::string& place) {
    IPtr<IDQEFieldDefs> defs = def->FieldDefs();
    const CalcGraph g = CalculatedFields(defs);
    std::vector<int> state(g.names.size(), 0);
    for (size_t f = 0; f < g.names.size(); ++f) {
        // A search that fails has popped all it pushed; one that succeeds leaves path and state as
        // they are, which is harmless because the function returns at once.
        std::vector<size_t> path, cycle;
        if (state[f] != 0 || !FindCycle(g, f, state, path, cycle)) continue;
        std::string chain;
        for (size_t k : cycle) chain += (chain.empty() ? "" : " -> ") + Quoted(g.names[k]);
        return place + ": the calculated fields " + chain + " depend on their own values";
    }
    // The table's own fields are clear, so the definitions of its detail tables are searched in
    // the same way, at any depth.
    for (int32_t i = 0; i < defs->Count(); ++i) {
        IPtr<IDQEFieldDef> fd = defs->Items(i);
        if (fd->DataType() != dtDetail) continue;
        const std::string found = CalculatedCycle(fd->DetailDef(), place + ", field " + Quoted(fd->Name()));
        if (!found.empty()) return found;
    }
    return {};
}

// Declared ahead because RecordCycleAt and RecordCycle call each other, one level of detail tables
// at a time.
std::string RecordCycle(const IPtr<IDQETable>& table, const std::string& place);

// The record's formula values, and those of its detail records.
std::string RecordCycleAt(const IPtr<IDQERecord>& record, const IPtr<IDQEFieldDefs>& defs,
                          const std::string& place) {
    for (int32_t i = 0; i < defs->Count(); ++i) {
        IPtr<IDQEFieldDef> fd = defs->Items(i);
        const int32_t kind = fd->DataType();
        if (kind == dtDetail) {
            const std::string found =
                RecordCycle(record->DetailTable(fd->Name()), place + ", detail " + Quoted(fd->Name()));
            if (!found.empty()) return found;
            continue;
        }
        // Other kinds hold plain values with no formula to follow.
        if (kind != dtExpression && kind != dtCalculated) continue;
        // The value itself is dropped; the call is made for the exception it may raise. The cycle
        // handler stands first, as handlers are tried in order and the second one swallows what it
        // catches.
        try {
            (void)record->GetValue(fd->Name());
        } catch (const EDQEFormulaCycle& e) {
            return place + ", field " + Quoted(fd->Name()) + ": " + e.Message();
        } catch (const EDQEError&) {
            // Another reason the value cannot be had (a division by zero, a
            // text where a number belongs) is a matter of the data.
        }
    }
    return {};
}

// Stops at the first record with a cycle. The place gives index and ID, such as records[0] (ID 7),
// but a property table's record is named without either.
std::string RecordCycle(const IPtr<IDQETable>& table, const std::string& place) {
    IPtr<IDQEFieldDefs> defs = table->TableDef()->FieldDefs();
    const bool prop = table->TableDef()->IsPropTable();
    for (int32_t r = 0; r < table->RecordCount(); ++r) {
        IPtr<IDQERecord> record = table->Records(r);
        const std::string at = prop ? place + ", record"
                                    : place + ", records[" + std::to_string(r) + "] (ID " +
                                          std::to_string(record->ID()) + ")";
        const std::string found = RecordCycleAt(record, defs, at);
        if (!found.empty()) return found;
    }
    return {};
}

// Records of the table and of its detail tables, all of them.
int64_t CountRecords(const IPtr<IDQETable>& table) {
    // Each level adds its own records and those of the details below: 2 records with 3 detail
    // records each give 2 + 3 + 3 = 8.
    int64_t n = table->RecordCount();
    IPtr<IDQEFieldDefs> defs = table->TableDef()->FieldDefs();
    for (int32_t i = 0; i < defs->Count(); ++i) {
        IPtr<IDQEFieldDef> fd = defs->Items(i);
        if (fd->DataType() != dtDetail) continue;
        for (int32_t r = 0; r < table->RecordCount(); ++r)
            n += CountRecords(table->Records(r)->DetailTable(fd->Name()));
    }
    return n;
}

// Zero takes the plural form, as in "0 tables".
std::string Plural(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Converts to UTF-8 at once, unlike Quoted, so its result must not go through Utf8Text again.
std::string Quote(const std::string& gbk) { return "\"" + Utf8Text(gbk) + "\""; }

// The place (UTF-8) of the first record of the table, or of its detail
// tables, that leaves a required field null; empty when every record has
// its required values. The engine keeps "required" as a declaration only, so
// this is where a model file is held to it.
std::string FirstMissingRequired(const IPtr<IDQETable>& table, const std::string& place) {
    // Goes depth-first in record order and, within a record, in the order of the field
    // definitions, which decides what counts as first.
    IPtr<IDQETableDef> def = table->TableDef();
    IPtr<IDQEFieldDefs> defs = def->FieldDefs();
    for (int32_t r = 0; r < table->RecordCount(); ++r) {
        IPtr<IDQERecord> record = table->Records(r);
        const std::string recordPlace =
            place + (def->IsPropTable() ? std::string(", record")
                                        : ", records[" + std::to_string(r) + "] (ID " +
                                              std::to_string(record->ID()) + ")");
        for (int32_t i = 0; i < defs->Count(); ++i) {
            IPtr<IDQEFieldDef> fd = defs->Items(i);
            // A detail field is judged by the records inside it; its own required mark is not
            // looked at. Calculated fields are exempt below, since their values come from a
            // formula.
            if (fd->DataType() == dtDetail) {
                const std::string found = FirstMissingRequired(
                    record->DetailTable(fd->Name()), recordPlace + ", detail " + Quote(fd->Name()));
                if (!found.empty()) return found;
            } else if (fd->Required() && fd->DataType() != dtCalculated &&
                       record->IsNull(fd->Name())) {
                return recordPlace + ", field " + Quote(fd->Name());
            }
        }
    }
    return {};
}

}  // namespace

std::string FindFormulaCycle(const IPtr<IDQEModel>& model) {
    for (int32_t d = 0; d < model->DatabaseCount(); ++d) {
        IPtr<IDQEDatabase> db = model->GetDatabase(d);
        IPtr<IDQETables> tables = db->Tables();
        for (int32_t t = 0; t < tables->Count(); ++t) {
            IPtr<IDQETable> table = tables->Items(t);
            const std::string place =
                "database " + Quoted(db->Name()) + ", table " + Quoted(table->Name());
            // Definitions go first: a cycle among calculated fields is then reported once as a
            // chain of names, rather than at whichever record happens to meet it.
            std::string found = CalculatedCycle(table->TableDef(), place);
            if (found.empty()) found = RecordCycle(table, place);
            if (!found.empty()) return found;
        }
    }
    return {};
}

// The counts on `out`; problems, cycles of formulas among them, on `err`.
int RunCheck(const std::string& fileUtf8, std::ostream& out, std::ostream& err) {
    IPtr<IDQEModel> model = LoadModelOrReport(fileUtf8, err);
    if (!model) return 1;
    const std::string cycle = FindFormulaCycle(model);
    if (!cycle.empty()) {
        err << "Model file \"" << fileUtf8 << "\": " << Utf8Text(cycle) << "\n";
        return 1;
    }
    int64_t tables = 0, records = 0;
    for (int32_t d = 0; d < model->DatabaseCount(); ++d) {
        IPtr<IDQEDatabase> db = model->GetDatabase(d);
        IPtr<IDQETables> list = db->Tables();
        tables += list->Count();
        for (int32_t t = 0; t < list->Count(); ++t) {
            IPtr<IDQETable> table = list->Items(t);
            // Tested before the table is counted. The first missing value ends the command, so
            // nothing has reached out by then.
            const std::string missing = FirstMissingRequired(
                table, "database " + Quote(db->Name()) + ", table " + Quote(table->Name()));
            if (!missing.empty()) {
                err << fileUtf8 << ": " << missing << ": required, but null\n";
                return 1;
            }
            records += CountRecords(table);
        }
    }
    // Reached when all tables have passed; the record total includes detail records.
    out << fileUtf8 << ": ok (" << Plural(model->DatabaseCount(), "database", "databases") << ", "
        << Plural(tables, "table", "tables") << ", " << Plural(records, "record", "records")
        << ")\n";
    return 0;
}

}  // namespace vorn::dqe
