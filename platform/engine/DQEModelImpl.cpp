/*
 * Holds a model's databases and their tables, finds them by position or name, and runs the model's
 * brackets, deletions and queries. Name look-ups go through TNameIndex, whose stored positions
 * stay right because both lists are only appended to or emptied whole. Teardown runs downwards:
 * the model's destructor kills its databases, and each of those kills its tables. A query is
 * parsed, its field names are turned into indexes, and the source rows are filtered, sorted and
 * copied into a new table that is added to no database.
 */
#include "platform/engine/DQEModelImpl.h"

#include <algorithm>
#include <new>
#include <map>

#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "platform/engine/DQERecordImpl.h"
#include "platform/engine/DQEViewImpl.h"

namespace vorn::dqe {

using text::Quoted;

// ---------------------------------------------------------------------------
// TDatabaseImpl

TDatabaseImpl::TDatabaseImpl(std::string name, TModelImpl* model)
    : name_(std::move(name)), model_(model) {}

TDatabaseImpl::~TDatabaseImpl() { Kill(); }

// Runs when the model dies and again from the destructor; the second run finds tables_ empty and
// does nothing. Clearing model_ first makes CheckAlive raise from then on, and the swap empties
// the member list before any table's Kill runs, while the local vector still holds the references.
void TDatabaseImpl::Kill() {
    model_ = nullptr;
    byName_.Clear();
    std::vector<IPtr<TTableImpl>> tables;
    tables.swap(tables_);
    for (auto& t : tables) t->Kill();
}

void TDatabaseImpl::CheckAlive() const {
    if (!model_) throw EDQEError("database no longer exists: " + Quoted(name_));
}

std::string TDatabaseImpl::Name() {
    CheckAlive();
    return name_;
}

IPtr<IDQETables> TDatabaseImpl::Tables() {
    CheckAlive();
    return IPtr<IDQETables>(this);
}

IPtr<IDQEModel> TDatabaseImpl::Model() {
    CheckAlive();
    return IPtr<IDQEModel>(model_);
}

int32_t TDatabaseImpl::Count() {
    CheckAlive();
    return tableCount();
}

IPtr<IDQETable> TDatabaseImpl::Items(int32_t index) {
    CheckAlive();
    // Raises on a bad index, unlike TModelImpl::GetDatabase, which returns null for one.
    if (index < 0 || index >= tableCount())
        throw EDQEError("table index " + std::to_string(index) + " out of range in database " +
                        Quoted(name_));
    return IPtr<IDQETable>(static_cast<IDQETable*>(TableAt(index)));
}

IPtr<IDQETable> TDatabaseImpl::FindTable(const std::string& name) {
    CheckAlive();
    TTableImpl* t = Find(name);
    return t ? IPtr<IDQETable>(static_cast<IDQETable*>(t)) : nullptr;
}

void TDatabaseImpl::AddTable(IPtr<TTableImpl> table) {
    table->SetDatabase(this);
    // The position is the list's size before the push, so this must come before push_back; it also
    // reads the table before the pointer is moved away. A table whose name folds like an earlier
    // one's is still appended, but only its index reaches it.
    byName_.Add(table->name(), int32_t(tables_.size()));
    tables_.push_back(std::move(table));
}

TTableImpl* TDatabaseImpl::Find(std::string_view name) const {
    const int32_t at = byName_.Find(name);
    return at < 0 ? nullptr : tables_[size_t(at)].get();
}

// ---------------------------------------------------------------------------
// TModelImpl

TModelImpl::TModelImpl() : link_(std::make_shared<ModelLink>()) { link_->model = this; }

TModelImpl::~TModelImpl() {
    // The link is shared with query results, which no database owns and the loop below therefore
    // does not kill. Clearing it tells its holders that the model is gone.
    link_->model = nullptr;
    byName_.Clear();
    std::vector<IPtr<TDatabaseImpl>> databases;
    databases.swap(databases_);
    for (auto& d : databases) d->Kill();
}

IPtr<IDQEDatabase> TModelImpl::GetDatabase(int32_t index) {
    if (index < 0 || index >= databaseCount()) return nullptr;
    return IPtr<IDQEDatabase>(DatabaseAt(index));
}

IPtr<IDQEDatabase> TModelImpl::FindDatabase(const std::string& name) {
    TDatabaseImpl* d = Find(name);
    return d ? IPtr<IDQEDatabase>(d) : nullptr;
}

void TModelImpl::AddDatabase(IPtr<TDatabaseImpl> database) {
    byName_.Add(database->name(), int32_t(databases_.size()));
    databases_.push_back(std::move(database));
}

TDatabaseImpl* TModelImpl::Find(std::string_view name) const {
    const int32_t at = byName_.Find(name);
    return at < 0 ? nullptr : databases_[size_t(at)].get();
}

// Databases are searched in the order they were added, so a table name found in two of them
// resolves to the earlier database.
TTableImpl* TModelImpl::FindTableAnywhere(std::string_view name) const {
    for (const auto& d : databases_)
        if (TTableImpl* t = d->Find(name)) return t;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Brackets

namespace {
const char* BracketName(int kind) {
    // Indexed by TBracket's numeric value, so the order here must match the enum's.
    static const char* const names[] = {"BeginUpdate", "DisableEvents", "SetUpdateState(1)"};
    return names[kind];
}
}  // namespace

void TModelImpl::Open(TBracket kind, int32_t& depth) {
    openBrackets_.push_back(kind);
    ++depth;
}

// Closes only the innermost bracket. After BeginUpdate and DisableEvents, EndUpdate finds
// updateDepth_ at 1 but Events on top of the stack, and raises. Both checks come before any
// change, so EnableEvents followed by EndUpdate still works afterwards. The depth test also guards
// back(): a depth above zero means the stack holds at least one entry.
void TModelImpl::Close(TBracket kind, int32_t& depth, const char* withoutOpen) {
    if (depth == 0) throw EDQEError(withoutOpen);
    if (openBrackets_.back() != kind)
        throw EDQEError(std::string("Brackets crossed: closing a ") + BracketName(int(kind)) +
                        " bracket while the " + BracketName(int(openBrackets_.back())) +
                        " bracket opened inside it is still open");
    openBrackets_.pop_back();
    --depth;
}

void TModelImpl::EndUpdate() {
    Close(TBracket::Update, updateDepth_, "EndUpdate without a matching BeginUpdate");
}

void TModelImpl::EnableEvents() {
    Close(TBracket::Events, eventsDisabledDepth_, "EnableEvents without a matching DisableEvents");
}

// State 1 nests: two calls with 1 need two calls with 2. Any other value raises and leaves the
// brackets as they were.
void TModelImpl::SetUpdateState(int32_t state) {
    if (state == 1) {
        Open(TBracket::UpdateState, updateStateDepth_);
        return;
    }
    if (state != 2)
        throw EDQEError("SetUpdateState: unknown state " + std::to_string(state) +
                        " (1 opens, 2 closes)");
    Close(TBracket::UpdateState, updateStateDepth_, "SetUpdateState(2) without a matching SetUpdateState(1)");
}

// ---------------------------------------------------------------------------
// Deleting a selection

void TModelImpl::DeleteRecords(const IPtr<IDQEView>& selection) {
    if (!selection) return;
    // Taken in full first: deleting from the table changes what a live view
    // (or the table itself, as a view) holds.
    std::vector<IPtr<IDQERecord>> records;
    const int32_t n = selection->RecordCount();
    records.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i) records.push_back(selection->Records(i));

    // Grouping finishes for the whole selection before the first removal, so a record that fails a
    // check below raises with nothing deleted. The raw record pointers stay valid because the
    // vector above holds references.
    std::map<TTableImpl*, std::vector<TRecordImpl*>> byTable;
    for (const auto& record : records) {
        auto* r = EngineObject<TRecordImpl>(record.get());
        // Records already detached from their table, and those that are not engine records, are
        // skipped without an error.
        if (!r || !r->IsAttached()) continue;
        TTableImpl* table = r->table();
        if (table->model() != this)
            throw EDQEError("DeleteRecords: the selection holds records of another model");
        if (table->def().propTable())
            throw EDQEError("DeleteRecords: property table " + Quoted(table->name()) +
                            " holds exactly one record");
        byTable[table].push_back(r);
    }
    for (auto& [table, list] : byTable) table->RemoveMany(list);
}

// ---------------------------------------------------------------------------
// Queries

namespace {

// The field definitions a query result has: those selected (the key first
// when it was not selected, so that records keep their IDs). A calculated
// field whose names are not all selected becomes a float field holding the
// value computed at query time.
IPtr<TTableDefImpl> QueryDef(TTableDefImpl& source, const std::vector<int32_t>& selected) {
    const bool keySelected =
        std::find(selected.begin(), selected.end(), source.keyIndex()) != selected.end();
    auto def = MakeObject<TTableDefImpl>(source.name(), source.keyField(), false,
                                         source.calcDefName());
    std::vector<int32_t> fields = selected;
    if (!keySelected) fields.insert(fields.begin(), source.keyIndex());
    for (int32_t i : fields) {
        TFieldDefImpl& f = source.field(i);
        FieldSchema schema = f.schema();
        bool keepCalc = false;
        if (f.kind() == dtCalculated && f.calcFormula()) {
            // The test runs against fields, not selected, so a formula that uses the key stays
            // calculated even when the key was added above. With a total computed from price and
            // qty, selecting total and price alone turns total into a float field.
            keepCalc = std::all_of(
                f.calcFormula()->Names().begin(), f.calcFormula()->Names().end(),
                [&](std::string_view name) {
                    const int32_t j = source.Find(name);
                    return std::find(fields.begin(), fields.end(), j) != fields.end();
                });
            if (!keepCalc) schema.dataType = dtFloat;
        }
        auto field = MakeObject<TFieldDefImpl>(schema, IPtr<TTableDefImpl>(f.detailDef()));
        if (keepCalc) field->SetCalcFormula(*f.calcFormula());
        def->AddField(std::move(field));
    }
    def->LayOutRecord();
    return def;
}

}  // namespace

IPtr<IDQETable> TModelImpl::OpenQuery(const std::string& sql) {
    try {
        return RunQuery(sql);
    } catch (const std::bad_alloc&) {
        throw EDQEError("Not enough memory for the query: " + ExcerptAround(sql, 0));
    }
}

IPtr<IDQETable> TModelImpl::RunQuery(const std::string& sql) {
    const SelectQuery query = SelectQuery::Parse(sql);
    // An unknown table gives a null result rather than an error.
    TTableImpl* source = FindTableAnywhere(query.table);
    if (!source) return nullptr;
    TTableDefImpl& sourceDef = source->def();

    std::vector<int32_t> selected;
    if (query.selectAll) {
        for (int32_t i = 0; i < sourceDef.fieldCount(); ++i) selected.push_back(i);
    } else {
        CheckFieldNames(query.fields, sourceDef, sql);
        for (const std::string& name : query.fields) {
            // Find's result is used as an index untested, so the name check above has to come
            // first. A repeated field keeps its first place: selecting a, b, a gives a, b.
            const int32_t i = sourceDef.Find(name);
            if (std::find(selected.begin(), selected.end(), i) == selected.end())
                selected.push_back(i);
        }
    }
    if (query.where) CheckFieldNames(query.where->Names(), sourceDef, sql);
    std::vector<std::pair<int32_t, bool>> orderBy;
    for (const SelectQuery::OrderKey& key : query.orderBy) {
        // Sort keys need not be selected, because sorting works on the source rows before they are
        // copied.
        CheckFieldNames({key.field}, sourceDef, sql);
        orderBy.emplace_back(sourceDef.Find(key.field), key.descending);
    }

    std::vector<TRecordImpl*> rows;
    for (int32_t i = 0; i < source->count(); ++i) {
        TRecordImpl* r = source->At(i);
        if (!query.where || query.where->Test(RecordContext(*r))) rows.push_back(r);
    }
    if (!orderBy.empty()) {
        // The leading keys' values are read once per row, as many keys as a
        // fixed budget of values holds; the others, needed only to break
        // ties, are read when two rows are compared. The sort's memory does
        // not grow with the number of keys.
        constexpr size_t kCachedValueBudget = size_t(1) << 20;
        // With 400,000 rows the budget of 1,048,576 allows two keys per row; with 2,000,000 the
        // division gives 0 and the outer max raises it to one. The inner max avoids dividing by
        // zero when no row matched.
        const size_t cached =
            std::min(orderBy.size(), std::max<size_t>(1, kCachedValueBudget / std::max<size_t>(1, rows.size())));
        std::vector<TDQEVariant> keys(rows.size() * cached);
        for (size_t i = 0; i < rows.size(); ++i)
            for (size_t k = 0; k < cached; ++k) keys[i * cached + k] = rows[i]->ValueAt(orderBy[k].first);
        // Row numbers are sorted instead of the rows, so the number that finds a row also finds
        // its cached values, at number * cached + k.
        std::vector<uint32_t> order(rows.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            for (size_t k = 0; k < orderBy.size(); ++k) {
                const int c = k < cached ? TDQEVariant::Compare(keys[a * cached + k], keys[b * cached + k])
                                         : TDQEVariant::Compare(rows[a]->ValueAt(orderBy[k].first),
                                                                rows[b]->ValueAt(orderBy[k].first));
                // Descending order flips the test instead of reversing the result. Rows equal on
                // every key compare false both ways, so the stable sort leaves them in table order
                // in either direction.
                if (c != 0) return orderBy[k].second ? c > 0 : c < 0;
            }
            return false;
        });
        std::vector<TRecordImpl*> sorted;
        sorted.reserve(rows.size());
        for (uint32_t i : order) sorted.push_back(rows[i]);
        rows.swap(sorted);
    }

    auto result = MakeObject<TTableImpl>(QueryDef(sourceDef, selected), link_);
    // The plan depends only on the two definitions, so it is made once and reused for every row.
    const auto plan = TRecordImpl::PlanCopy(*result, sourceDef);
    for (TRecordImpl* row : rows) {
        auto copy = TRecordImpl::MakeCopy(result.get(), true, *row, *plan);
        result->AppendNewRecord(copy.get());
    }
    return IPtr<IDQETable>(static_cast<IDQETable*>(result.get()));
}

}  // namespace vorn::dqe
