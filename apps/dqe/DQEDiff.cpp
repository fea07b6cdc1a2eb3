/*
 * Compares two models and reports what was added, removed or changed. DiffModels pairs tables by
 * database and table name and passes each pair to TDiffer, which pairs records by ID and fields by
 * name and appends its entries to one shared TModelDiff. Detail tables are compared recursively
 * and get entries of their own. The result is plain data that FormatDiff renders as text and
 * DiffJson as JSON; names are made displayable while it is built, text values when they are
 * rendered. RunDiff ties this to files and exit codes.
 */
#include "DQEDiff.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>

#include "DQEArguments.h"
#include "DQEShow.h"
#include "host/core/GBKText.h"

namespace vorn::dqe {

namespace {

using TStatus = TTableDiff::TStatus;

// A field's name and kind, copied from the definition so that the comparison can go over the
// fields repeatedly without asking the table again.
struct TFieldInfo {
    std::string name;  // GBK
    int32_t kind;
};

// Calculated fields are left out, so neither their values nor their presence or formulas count as
// a difference.
std::vector<TFieldInfo> ComparedFields(const IPtr<IDQETable>& table) {
    std::vector<TFieldInfo> fields;
    IPtr<IDQEFieldDefs> defs = table->TableDef()->FieldDefs();
    for (int32_t i = 0; i < defs->Count(); ++i) {
        IPtr<IDQEFieldDef> def = defs->Items(i);
        if (def->DataType() != dtCalculated) fields.push_back({def->Name(), def->DataType()});
    }
    return fields;
}

// The pointer leads into the given vector and holds as long as that vector is unchanged; null
// means the field is absent.
const TFieldInfo* FindField(const std::vector<TFieldInfo>& fields, const std::string& name) {
    for (const TFieldInfo& f : fields)
        if (text::SameText(f.name, name)) return &f;
    return nullptr;
}

// Reduces a field to something comparable. An expression field yields its expression rather than
// the computed result, so a changed input is reported at the input and not again here. A detail
// field yields its number of records.
TDiffValue ValueOf(const IPtr<IDQERecord>& record, const TFieldInfo& field) {
    TDiffValue v;
    if (field.kind == dtExpression) {
        v.formula = true;
        // A null expression is not asked for its text; the value stays as constructed.
        if (!record->IsNull(field.name)) v.value = record->GetExpression(field.name);
    } else if (field.kind == dtDetail) {
        v.detail = true;
        v.value = record->DetailTable(field.name)->RecordCount();
    } else {
        v.value = record->GetValue(field.name);
    }
    return v;
}

// Two nulls are equal and a null never equals a value. Values of different kinds differ before
// their contents are compared, so the text "1" is not the number 1.
bool SameValue(const TDiffValue& a, const TDiffValue& b) {
    if (a.value.IsNull() || b.value.IsNull()) return a.value.IsNull() == b.value.IsNull();
    if (a.value.GetKind() != b.value.GetKind()) return false;
    return a.value == b.value;
}

// Lists the contents of a record that exists on one side. The key field is skipped because the ID
// is carried separately, and nulls and empty detail tables are skipped to keep the list to what
// the record holds.
TRecordValues ValuesOf(const IPtr<IDQERecord>& record, const std::vector<TFieldInfo>& fields,
                       const std::string& keyField) {
    TRecordValues out{record->ID(), {}};
    for (const TFieldInfo& f : fields) {
        if (text::SameText(f.name, keyField)) continue;
        TDiffValue v = ValueOf(record, f);
        if (v.value.IsNull() || (v.detail && v.value.AsInteger() == 0)) continue;
        out.values.emplace_back(DisplayText(f.name), std::move(v));
    }
    return out;
}

// Collects table entries in the diff it is given. It keeps a reference, so that diff must outlive
// it.
class TDiffer {
public:
    explicit TDiffer(TModelDiff& diff) : diff_(diff) {}

    // Both tables exist; appends the table's entry (when it differs), then
    // those of the detail tables of the records both have.
    void CompareTables(const IPtr<IDQETable>& a, const IPtr<IDQETable>& b, const std::string& title) {
        TTableDiff entry;
        entry.title = title;
        const std::vector<TFieldInfo> fa = ComparedFields(a), fb = ComparedFields(b);
        std::vector<TFieldInfo> common;
        // Fields on both sides go to common, with the kind they have in a; the rest are named once
        // for the table rather than for each record.
        for (const TFieldInfo& f : fa) {
            if (FindField(fb, f.name)) common.push_back(f);
            else entry.fieldsRemoved.push_back(DisplayText(f.name));
        }
        for (const TFieldInfo& f : fb)
            if (!FindField(fa, f.name)) entry.fieldsAdded.push_back(DisplayText(f.name));

        const std::string keyA = a->TableDef()->KeyFieldName();
        // The pairs are kept for the detail tables, which are compared after this table's entry
        // has been stored.
        std::vector<std::pair<IPtr<IDQERecord>, IPtr<IDQERecord>>> matched;
        for (int32_t i = 0; i < a->RecordCount(); ++i) {
            IPtr<IDQERecord> ra = a->Records(i);
            // Records are matched by ID alone, so a different order is no difference, and a record
            // given a new ID appears as one removed and one added. With IDs 1, 2 before and 2, 3
            // after, 1 is removed, 3 is added and 2 is compared field by field.
            IPtr<IDQERecord> rb = b->FindRecordByID(ra->ID());
            if (!rb) {
                entry.recordsRemoved.push_back(ValuesOf(ra, fa, keyA));
                continue;
            }
            matched.emplace_back(ra, rb);
            for (const TFieldInfo& f : common) {
                // Detail contents are compared record by record further down, not as a change of
                // count.
                if (f.kind == dtDetail) continue;
                TDiffValue va = ValueOf(ra, f), vb = ValueOf(rb, f);
                if (!SameValue(va, vb))
                    entry.changes.push_back({ra->ID(), DisplayText(f.name), std::move(va), std::move(vb)});
            }
        }
        // The key field is taken from b's own definition, as its name may differ from the one in
        // a.
        const std::string keyB = b->TableDef()->KeyFieldName();
        for (int32_t i = 0; i < b->RecordCount(); ++i) {
            IPtr<IDQERecord> rb = b->Records(i);
            if (!a->FindRecordByID(rb->ID())) entry.recordsAdded.push_back(ValuesOf(rb, fb, keyB));
        }
        // Tables without a difference leave no entry. The entry is moved from here, so it must not
        // be used below.
        if (!entry.fieldsAdded.empty() || !entry.fieldsRemoved.empty() || !entry.recordsAdded.empty() ||
            !entry.recordsRemoved.empty() || !entry.changes.empty())
            diff_.tables.push_back(std::move(entry));

        // Runs after the push so that a table's entry precedes those of its details. Both sides
        // must hold the field as a detail.
        for (const TFieldInfo& f : common) {
            if (f.kind != dtDetail || !FindDetail(fb, f.name)) continue;
            // Details of added or removed records are not entered; those records show just a
            // count. The title grows with each level, for example "Db.Orders, ID 7, Lines".
            for (const auto& [ra, rb] : matched)
                CompareTables(ra->DetailTable(f.name), rb->DetailTable(f.name),
                              title + ", ID " + std::to_string(ra->ID()) + ", " + DisplayText(f.name));
        }
    }

    // For a table that one model lacks: its record count is noted, not the records themselves.
    void OneSided(const IPtr<IDQETable>& table, const std::string& title, TStatus status) {
        TTableDiff entry;
        entry.title = title;
        entry.status = status;
        entry.recordCount = table->RecordCount();
        diff_.tables.push_back(std::move(entry));
    }

private:
    static bool FindDetail(const std::vector<TFieldInfo>& fields, const std::string& name) {
        const TFieldInfo* f = FindField(fields, name);
        return f && f->kind == dtDetail;
    }

    TModelDiff& diff_;
};

std::string TitleOf(const IPtr<IDQEDatabase>& db, const IPtr<IDQETable>& table) {
    return DisplayText(db->Name()) + "." + DisplayText(table->Name());
}

// Null when either the database or the table is missing, so a database found in one model alone
// has its tables reported one by one as added or removed.
IPtr<IDQETable> FindTableIn(const IPtr<IDQEModel>& model, const IPtr<IDQEDatabase>& db,
                            const std::string& tableName) {
    IPtr<IDQEDatabase> other = model->FindDatabase(db->Name());
    return other ? other->Tables()->FindTable(tableName) : nullptr;
}

// -- text

std::string ValueText(const TDiffValue& v) {
    // Null is tested first, as it has no content to convert, and detail before the kind, as its
    // value is a bare count: 3 records print as [3]. Text is quoted, which keeps the text "null"
    // apart from a null.
    if (v.value.IsNull()) return "null";
    if (v.detail) return "[" + std::to_string(v.value.AsInteger()) + "]";
    switch (v.value.GetKind()) {
        case TDQEVariant::Kind::Text: return "\"" + DisplayText(v.value.AsString()) + "\"";
        case TDQEVariant::Kind::Float: return FloatToStr(v.value.AsFloat());
        case TDQEVariant::Kind::Boolean: return v.value.AsBoolean() ? "true" : "false";
        default: return v.value.AsString();
    }
}

std::string Counted(std::size_t n, const char* what) { return std::to_string(n) + " " + what; }

// Gives, for example, "Db.Orders: 2 added, 1 changed" or "Db.Orders: table removed (1 record)".
std::string Heading(const TTableDiff& t) {
    if (t.status != TStatus::Changed)
        return t.title + ": table " + (t.status == TStatus::Added ? "added" : "removed") + " (" +
               std::to_string(t.recordCount) + (t.recordCount == 1 ? " record)" : " records)");
    std::vector<std::string> parts;
    if (!t.recordsAdded.empty()) parts.push_back(Counted(t.recordsAdded.size(), "added"));
    if (!t.recordsRemoved.empty()) parts.push_back(Counted(t.recordsRemoved.size(), "removed"));
    // Counts changed fields, not records: one record with three changed fields counts as 3.
    if (!t.changes.empty()) parts.push_back(Counted(t.changes.size(), "changed"));
    if (!t.fieldsAdded.empty() || !t.fieldsRemoved.empty()) parts.push_back("fields differ");
    std::string out = t.title + ":";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : " ") + parts[i];
    return out;
}

// Gives a line such as + ID 5: Name "x", Count 2. A record without listed values ends after its
// ID.
std::string RecordLine(char sign, const TRecordValues& r) {
    std::string line = std::string("  ") + sign + " ID " + std::to_string(r.id);
    for (std::size_t i = 0; i < r.values.size(); ++i)
        line += (i ? ", " : ": ") + r.values[i].first + " " + ValueText(r.values[i].second);
    return line;
}

std::string NameList(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
    return out;
}

// -- JSON

nlohmann::json ValueJson(const TDiffValue& v) {
    if (v.value.IsNull()) return nullptr;
    // A detail count is wrapped in an object so that a reader can tell it from an ordinary number.
    if (v.detail) return {{"records", v.value.AsInteger()}};
    switch (v.value.GetKind()) {
        case TDQEVariant::Kind::Text: {
            // As `dqe show` converts it: a byte with no Unicode form is '?', never an error.
            const std::string s = Utf8Text(v.value.AsString());
            // A formula is wrapped likewise, to keep it apart from a plain text with the same
            // characters.
            return v.formula ? nlohmann::json{{"formula", s}} : nlohmann::json(s);
        }
        case TDQEVariant::Kind::Float: return v.value.AsFloat();
        case TDQEVariant::Kind::Boolean: return v.value.AsBoolean();
        default: return v.value.AsInteger();
    }
}

nlohmann::json RecordJson(const TRecordValues& r) {
    // Made an object up front, so a record without values gives {} and not null. Its names come
    // out sorted, unlike the definition order of the text form.
    nlohmann::json values = nlohmann::json::object();
    for (const auto& [name, value] : r.values) values[name] = ValueJson(value);
    return {{"ID", r.id}, {"values", values}};
}

const char* StatusName(TStatus s) {
    switch (s) {
        case TStatus::Added: return "added";
        case TStatus::Removed: return "removed";
        // Leaves the switch for the shared return, which also gives compilers a value on every
        // path.
        case TStatus::Changed: break;
    }
    return "changed";
}

}  // namespace

// The first pass, over before, yields changed and removed tables; the second, over after, adds
// those that before lacks. Added tables therefore come last.
TModelDiff DiffModels(const IPtr<IDQEModel>& before, const IPtr<IDQEModel>& after,
                      const std::string& tableName) {
    TModelDiff diff;
    TDiffer differ(diff);
    // An empty name selects all tables. The name is tested against the tables of a database;
    // detail tables follow the table that holds them.
    auto wanted = [&](const IPtr<IDQETable>& t) { return tableName.empty() || text::SameText(t->Name(), tableName); };
    for (int32_t d = 0; d < before->DatabaseCount(); ++d) {
        IPtr<IDQEDatabase> db = before->GetDatabase(d);
        IPtr<IDQETables> tables = db->Tables();
        for (int32_t t = 0; t < tables->Count(); ++t) {
            IPtr<IDQETable> a = tables->Items(t);
            if (!wanted(a)) continue;
            IPtr<IDQETable> b = FindTableIn(after, db, a->Name());
            if (b) differ.CompareTables(a, b, TitleOf(db, a));
            else differ.OneSided(a, TitleOf(db, a), TStatus::Removed);
        }
    }
    for (int32_t d = 0; d < after->DatabaseCount(); ++d) {
        IPtr<IDQEDatabase> db = after->GetDatabase(d);
        IPtr<IDQETables> tables = db->Tables();
        for (int32_t t = 0; t < tables->Count(); ++t) {
            IPtr<IDQETable> b = tables->Items(t);
            // Tables present in both models were compared in the first pass and must not be
            // entered twice.
            if (wanted(b) && !FindTableIn(before, db, b->Name()))
                differ.OneSided(b, TitleOf(db, b), TStatus::Added);
        }
    }
    return diff;
}

// One-sided tables have empty lists and so print just their heading. A change reads like "~ ID 5,
// Count: 2 -> 3".
std::string FormatDiff(const TModelDiff& diff) {
    if (diff.Empty()) return "no differences\n";
    std::string out;
    for (const TTableDiff& t : diff.tables) {
        out += Heading(t) + "\n";
        if (!t.fieldsAdded.empty()) out += "  fields added: " + NameList(t.fieldsAdded) + "\n";
        if (!t.fieldsRemoved.empty()) out += "  fields removed: " + NameList(t.fieldsRemoved) + "\n";
        for (const TRecordValues& r : t.recordsAdded) out += RecordLine('+', r) + "\n";
        for (const TRecordValues& r : t.recordsRemoved) out += RecordLine('-', r) + "\n";
        for (const TFieldChange& c : t.changes)
            out += "  ~ ID " + std::to_string(c.id) + ", " + c.field + ": " + ValueText(c.before) +
                   " -> " + ValueText(c.after) + "\n";
    }
    return out;
}

nlohmann::json DiffJson(const TModelDiff& diff) {
    nlohmann::json tables = nlohmann::json::array();
    for (const TTableDiff& t : diff.tables) {
        nlohmann::json entry = {{"table", t.title}, {"status", StatusName(t.status)}};
        // One-sided tables carry a count under "records" and none of the lists below.
        if (t.status != TStatus::Changed) {
            entry["records"] = t.recordCount;
            tables.push_back(std::move(entry));
            continue;
        }
        entry["fieldsAdded"] = t.fieldsAdded;
        entry["fieldsRemoved"] = t.fieldsRemoved;
        // The arrays are created even when nothing follows, so readers find [] instead of a
        // missing key.
        entry["added"] = nlohmann::json::array();
        for (const TRecordValues& r : t.recordsAdded) entry["added"].push_back(RecordJson(r));
        entry["removed"] = nlohmann::json::array();
        for (const TRecordValues& r : t.recordsRemoved) entry["removed"].push_back(RecordJson(r));
        entry["changed"] = nlohmann::json::array();
        for (const TFieldChange& c : t.changes)
            entry["changed"].push_back({{"ID", c.id},
                                        {"field", c.field},
                                        {"before", ValueJson(c.before)},
                                        {"after", ValueJson(c.after)}});
        tables.push_back(std::move(entry));
    }
    return nlohmann::json{{"same", diff.Empty()}, {"tables", tables}};
}

std::string DiffToJson(const TModelDiff& diff) {
    // An indent of -1 puts everything on one line, and non-ASCII characters stay unescaped. The
    // replace handler substitutes invalid UTF-8, where the default would throw.
    return DiffJson(diff).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Returns 0 for no differences, 1 for differences and 2 when a file or the table name cannot be
// used. The first problem ends the run, so a bad first file means the second is not loaded.
int RunDiff(const std::string& fileA, const std::string& fileB, const std::string& tableUtf8,
            bool asJson, std::ostream& out, std::ostream& err) {
    IPtr<IDQEModel> a = LoadModelOrReport(fileA, err);
    if (!a) return 2;
    IPtr<IDQEModel> b = LoadModelOrReport(fileB, err);
    if (!b) return 2;
    const std::optional<std::string> table = TableNameOrReport(tableUtf8, err);
    if (!table) return 2;
    const TModelDiff diff = DiffModels(a, b, *table);
    // FormatDiff ends its own lines, while the JSON text needs the line break added.
    out << (asJson ? DiffToJson(diff) + "\n" : FormatDiff(diff));
    return diff.Empty() ? 0 : 1;
}

}  // namespace vorn::dqe
