/*
 * Keeps a table in memory as an ordered list of records, with an index from integer ID to record
 * and a cache of parsed formulas. A record being added is checked against its table, takes its own
 * ID or a fresh one, enters the index, then the list, and is attached at its position. The index
 * first reads IDs straight off the list, then turns into an array and finally a hash table, so
 * code that reorders the list or removes from its middle must stop that mirroring before it moves
 * a record. Stored positions are renumbered lazily, on the first request after such a change.
 * Sorting, searching and bulk copying resolve field names through the table's definition before
 * they visit the records.
 */
#include "platform/engine/DQETableImpl.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>
#include <new>
#include <span>

#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "platform/engine/DQEEngine.h"
#include "platform/engine/DQEModelImpl.h"
#include "platform/engine/DQERecordImpl.h"
#include "platform/engine/DQEViewImpl.h"

namespace vorn::dqe {

using text::Quoted;

namespace {

std::string Trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// Splits on semicolons, trims each part and drops the empty ones: "Name; ;Tag ;" gives "Name" and
// "Tag". Locate therefore counts only the names that remain when it compares them with the number
// of values.
std::vector<std::string> SplitList(const std::string& list) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The bound is inclusive so that a list ending in a separator still gets its last, empty part
    // looked at. The loop ends because `start` becomes size + 1 once `end` has reached the size.
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string part = Trim(std::string_view(list).substr(start, end - start));
        if (!part.empty()) parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// The word must follow a blank and cannot be the whole string. "Price DESC" matches because the
// character at index 10 - 4 - 1 = 5 is a space, while a field called just "DESC" does not. The
// size test also keeps that index from going below zero.
bool EndsWithWord(const std::string& s, std::string_view word) {
    if (s.size() <= word.size()) return false;
    const std::string_view tail = std::string_view(s).substr(s.size() - word.size());
    const char before = s[s.size() - word.size() - 1];
    return text::SameText(tail, word) && (before == ' ' || before == '\t');
}

// Fields of these kinds are read through ValueAt, which works the value out, where other kinds can
// be read as stored.
bool IsComputed(int32_t kind) { return kind == dtExpression || kind == dtCalculated; }

struct SortKey {
    int32_t field = -1;  // -1: the record's tag
    bool descending = false;
    bool computed = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// Formula cache

CompiledExpr FormulaCache::Compile(std::string_view text) {
    if (slots_.empty()) slots_.resize(kFirstSlots);
    const std::size_t hash = HashOf(text);
    if (const CompiledExpr& held = SlotOf(text, hash)) return held;
    // Parsing comes before any sweep or growth, so a text that fails to parse takes up no slot.
    CompiledExpr formula = CompiledExpr::ParseFormula(text);
    if (count_ >= room_) {
        Place(slots_.size(), true);
        // Room for as many again as are in use, so that a sweep comes only
        // after as many new texts as it keeps.
        room_ = std::max(kFirstRoom, 2 * count_);
    }
    // Keeps the slots at most three quarters full, which guarantees SlotOf an empty slot to stop
    // at. With 64 slots the 48th formula still fits (4 * 48 = 192, not above 192); the 49th
    // doubles the table to 128.
    if (4 * (count_ + 1) > 3 * slots_.size()) Place(2 * slots_.size(), false);
    // The slot is looked up again because either call to Place may have replaced the slots since
    // the first lookup.
    SlotOf(text, hash) = formula;
    ++count_;
    return formula;
}

// Counts the formulas that somebody besides the cache still holds, since the cache itself accounts
// for one holder of each.
std::size_t FormulaCache::TreesHeld() const {
    return std::size_t(std::count_if(slots_.begin(), slots_.end(),
                                     [](const CompiledExpr& f) { return f.Holders() > 1; }));
}

// Linear probing: returns the slot holding this text or, failing that, the empty slot where it
// belongs. The caller tells the two apart by testing the formula.
CompiledExpr& FormulaCache::SlotOf(std::string_view text, std::size_t hash) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        CompiledExpr& s = slots_[i];
        if (!s || s.Text() == text) return s;
    }
}

// Rebuilds the slots at the given size and recounts what is kept. With `dropUnused` it leaves out
// formulas held by the cache alone. Rebuilding, rather than emptying single slots, keeps every
// probe chain unbroken.
void FormulaCache::Place(std::size_t slots, bool dropUnused) {
    std::vector<CompiledExpr> old(slots);
    old.swap(slots_);
    count_ = 0;
    for (CompiledExpr& formula : old) {
        // The cache's own hold does not count.
        if (!formula || (dropUnused && formula.Holders() == 1)) continue;
        const std::string_view text = formula.Text();
        SlotOf(text, HashOf(text)) = std::move(formula);
        ++count_;
    }
}

// ---------------------------------------------------------------------------
// ID index

TRecordImpl* IDIndex::Find(int32_t id) const {
    if (mode_ == Mode::Mirror) {
        const int64_t at = int64_t(id) - base_;
        return at >= 0 && at < int64_t(records_.size()) ? records_[size_t(at)].get() : nullptr;
    }
    if (mode_ == Mode::Dense) {
        const int64_t at = int64_t(id) - base_;
        return at >= 0 && at < int64_t(array_.size()) ? array_[size_t(at)] : nullptr;
    }
    // Hash mode: the probe ends at the first empty slot, which exists because at most half the
    // slots are ever filled.
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = Home(id);; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (!s.record) return nullptr;
        if (s.id == id) return s.record;
    }
}

// Must run before the record enters the list. In Mirror mode the test below expects the list to
// hold exactly `count_` records, and StopMirroring copies the list as it stands. The caller makes
// sure the ID is not held yet.
void IDIndex::Insert(int32_t id, TRecordImpl* record, bool appended) {
    if (count_ == 0) {
        // Nothing held: start over from this ID (the room reserved stays).
        mode_ = Mode::Mirror;
        base_ = id;
        array_.clear();
        slots_.clear();
    }
    if (mode_ == Mode::Mirror) {
        // Mirroring survives only an append that continues the run of IDs. With base_ 5 and three
        // records, an appended ID 8 costs just a count, whereas ID 10, or an insertion in the
        // middle, forces a switch to the array.
        if (appended && records_.size() == count_ && int64_t(id) == base_ + int64_t(count_)) {
            ++count_;
            return;
        }
        StopMirroring();
    }
    if (mode_ == Mode::Dense && !FitsDense(id)) SwitchToHash();
    if (mode_ == Mode::Dense)
        InsertDense(id, record);
    else
        InsertHash(id, record);
    ++count_;
}

// In Mirror mode this is called after the record has left the list, and only the last record can
// go this way. For any other removal the caller stops mirroring first, or the remaining IDs would
// no longer match their positions.
void IDIndex::Erase(int32_t id) {
    if (mode_ == Mode::Mirror) {
        // The last record, gone from the list already.
        if (records_.size() + 1 == count_ && int64_t(id) == base_ + int64_t(records_.size())) --count_;
        return;
    }
    if (!Find(id)) return;
    --count_;
    if (mode_ == Mode::Dense)
        array_[size_t(int64_t(id) - base_)] = nullptr;
    else
        EraseHash(id);
}

// Swapping with empty vectors gives the memory back, which clear() alone would not do.
void IDIndex::Clear() {
    count_ = 0;
    mode_ = Mode::Mirror;
    base_ = 0;
    std::vector<TRecordImpl*>().swap(array_);
    std::vector<Slot>().swap(slots_);
}

// Mirror mode needs no room of its own, as the list is the index.
void IDIndex::Reserve(size_t more) {
    if (mode_ == Mode::Mirror) return;
    if (mode_ == Mode::Dense)
        array_.reserve(array_.size() + more);
    else if ((count_ + more) * 2 > slots_.size())
        Rehash(std::size_t(count_) + more);
}

// Dense while the array would span at most about twice the records held.
bool IDIndex::FitsDense(int32_t id) const {
    if (array_.empty()) return true;
    // The span is measured over the whole array, including nulls left as room. With base_ 1 and
    // 1000 records in 1000 entries, ID 3024 still fits (span 3024, limit 2 * 1000 + 1024), and ID
    // 3025 sends the index to the hash table.
    const int64_t low = std::min<int64_t>(base_, id);
    const int64_t high = std::max<int64_t>(base_ + int64_t(array_.size()) - 1, id);
    return high - low + 1 <= 2 * int64_t(count_) + 1024;
}

void IDIndex::InsertDense(int32_t id, TRecordImpl* record) {
    if (array_.empty()) base_ = id;
    // Example: with base_ 100 and three entries, inserting ID 99 needs one place but makes three.
    // base_ becomes 97, the old entries move to 3 to 5, and ID 99 lands at index 2.
    if (id < base_) {
        // Growing downwards leaves as much room below as is held, so that
        // IDs arriving in descending order do not move the array each time.
        const size_t grow = size_t(base_ - id);
        const size_t room = std::max(grow, array_.size());
        // `room` nil entries before the first.
        const std::size_t held = array_.size();
        array_.resize(held + room);
        std::move_backward(array_.begin(), array_.begin() + held, array_.end());
        std::fill(array_.begin(), array_.begin() + room, nullptr);
        base_ -= int64_t(room);
    }
    const size_t at = size_t(int64_t(id) - base_);
    if (at >= array_.size()) array_.resize(at + 1);
    array_[at] = record;
}

// Each change of mode makes its new room first: running out of memory leaves
// the index as it was.
void IDIndex::StopMirroring() {
    if (mode_ != Mode::Mirror) return;
    // Array index equals list position here, so base_ stays valid. The copy is right only while
    // the list still has the order and the members the index was built on, which is why callers
    // come here before they move records.
    std::vector<TRecordImpl*> array(records_.size());
    for (std::size_t i = 0; i < records_.size(); ++i) array[i] = records_[i].get();
    array_.swap(array);
    mode_ = Mode::Dense;
}

void IDIndex::SwitchToHash() {
    // Room for one more than is held, because the insertion that caused the switch follows at
    // once.
    Rehash(count_ + 1);
    for (size_t i = 0; i < array_.size(); ++i)
        if (array_[i]) PlaceHash(int32_t(base_ + int64_t(i)), array_[i]);
    mode_ = Mode::Hash;
    std::vector<TRecordImpl*>().swap(array_);
}

// With 16 slots, IDs 16, 32 and 48 go to slots 14, 12 and 10, where taking the low bits would put
// all three in slot 0. The shift is 32 minus the number of bits in the slot count, so the result
// is always below that count.
size_t IDIndex::Home(int32_t id) const {
    // Fibonacci hashing: the top bits of the product, so that IDs with a
    // common stride still spread over the whole table.
    return size_t((uint32_t(id) * 2654435769u) >> shift_);
}

// Picks the smallest power of two, from 16 up, that is at least twice `count`, and places the old
// entries anew. shift_ has to be set before the first PlaceHash, since Home depends on it.
void IDIndex::Rehash(size_t count) {
    size_t capacity = 16;
    int bits = 4;
    while (capacity < count * 2) {
        capacity *= 2;
        ++bits;
    }
    std::vector<Slot> old(capacity, Slot{0, nullptr});
    old.swap(slots_);
    shift_ = uint8_t(32 - bits);
    for (const Slot& s : old)
        if (s.record) PlaceHash(s.id, s.record);
}

void IDIndex::InsertHash(int32_t id, TRecordImpl* record) {
    if ((std::size_t(count_) + 1) * 2 > slots_.size()) Rehash(std::size_t(count_) + 1);
    PlaceHash(id, record);
}

// Does not look for the ID or make room: the caller guarantees that the ID is absent and that a
// slot is free.
void IDIndex::PlaceHash(int32_t id, TRecordImpl* record) {
    const size_t mask = slots_.size() - 1;
    size_t i = Home(id);
    while (slots_[i].record) i = (i + 1) & mask;
    slots_[i] = Slot{id, record};
}

// The ID must be present, or the search for its slot could go on without end; Erase checks that
// with Find.
void IDIndex::EraseHash(int32_t id) {
    // Linear probing without tombstones: the entries after the freed slot
    // that would no longer be reachable move back into it.
    const size_t mask = slots_.size() - 1;
    size_t hole = Home(id);
    while (slots_[hole].id != id || !slots_[hole].record) hole = (hole + 1) & mask;
    slots_[hole].record = nullptr;
    for (size_t i = (hole + 1) & mask; slots_[i].record; i = (i + 1) & mask) {
        const size_t home = Home(slots_[i].id);
        // Movable when its home does not lie cyclically in (hole, i].
        const bool homeBetween = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (homeBetween) continue;
        slots_[hole] = slots_[i];
        slots_[i].record = nullptr;
        hole = i;
    }
}

// ---------------------------------------------------------------------------
// Life cycle

namespace {
// A serial is not reused, as an address can be, so notes about a table that is gone cannot match a
// newer one. Counting is atomic because the counter is shared by all tables of the process.
uint64_t NextTableSerial() {
    static std::atomic<uint64_t> next{0};
    return ++next;
}
}  // namespace

TTableImpl::TTableImpl(IPtr<TTableDefImpl> def, std::shared_ptr<ModelLink> modelLink)
    : def_(std::move(def)), modelLink_(std::move(modelLink)), serial_(NextTableSerial()) {
    if (!def_->propTable()) return;
    // A property table is born with its one record of settings.
    auto settings = TRecordImpl::Make(this, /*holdTable=*/false);
    Add(0, settings.get());
}

TTableImpl::~TTableImpl() { KillRecords(false); }

// The property interface is denied to ordinary tables, although the class implements its methods
// for both sorts.
bool TTableImpl::AnswersInterface(const TGUID& iid) const {
    return !(iid == IDQEPropTable::IID) || def_->propTable();
}

// Cuts the table off from its database and owner as well as its records. The object itself stays
// for whoever still holds it, and CheckAlive then refuses further use.
void TTableImpl::Kill() {
    alive_ = false;
    database_ = nullptr;
    ownerRecord_ = nullptr;
    KillRecords(false);
}

void TTableImpl::KillRecords(bool deleted) {
    // The list is taken out first, so the table is already empty and its index cleared while the
    // records are being killed. highestID_ is left alone, so a cleared table goes on counting from
    // where it was.
    TRecordList records(std::move(records_));
    byID_.Clear();
    textIndex_.reset();
    positionsValid_ = true;
    const std::size_t blockBytes = TRecordImpl::BlockBytes(*def_);
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i + TRecordImpl::kPrefetchAhead < records.size())
            TRecordImpl::Prefetch(records[i + TRecordImpl::kPrefetchAhead].get(), blockBytes);
        records[i]->Kill(deleted);
    }
}

void TTableImpl::CheckAliveSlow() const {
    if (!alive_) throw EDQEError("table no longer exists: " + Quoted(def_->name()));
    // A detail table of a record that is itself cut off (a detached record
    // whose table has gone) is as unusable as its owner.
    if (!ownerRecord_) return;
    ownerRecord_->CheckAlive();
    // The flag is set only when the owner has passed its own check and is attached to a table that
    // has no owner itself or already carries the flag. It thus stands for an unbroken chain of
    // attached owners up to the outermost table.
    const TTableImpl* ownerTable = ownerRecord_->table();
    if (ownerRecord_->IsAttached() && (!ownerTable->ownerRecord_ || ownerTable->diesWithOwner_))
        diesWithOwner_ = true;
}

// ---------------------------------------------------------------------------
// Identity

std::string TTableImpl::Name() {
    CheckAlive();
    return def_->name();
}

IPtr<IDQETableDef> TTableImpl::TableDef() {
    CheckAlive();
    return IPtr<IDQETableDef>(def_.get());
}

IPtr<IDQEModel> TTableImpl::Model() {
    CheckAlive();
    if (!model())
        throw EDQEError("the model of table " + Quoted(def_->name()) + " no longer exists");
    return IPtr<IDQEModel>(model());
}

IPtr<IDQEDatabase> TTableImpl::Database() {
    CheckAlive();
    return database_ ? IPtr<IDQEDatabase>(database_) : nullptr;
}

IPtr<IDQETable> TTableImpl::ViewTable() {
    CheckAlive();
    return IPtr<IDQETable>(static_cast<IDQETable*>(this));
}

// Searches from the nearest context outwards: a table in a database asks only that database. A
// detail table answers to its own name first, then passes the question to its owner's table, level
// by level. A table with neither falls back on the model, and without a model the result is null.
TTableImpl* TTableImpl::FindRelatedTable(std::string_view name) const {
    if (database_) return database_->Find(name);
    if (ownerRecord_) {
        if (text::SameText(name, def_->name())) return const_cast<TTableImpl*>(this);
        return ownerRecord_->table()->FindRelatedTable(name);
    }
    return model() ? model()->FindTableAnywhere(name) : nullptr;
}

// ---------------------------------------------------------------------------
// Records

int32_t TTableImpl::RecordCount() {
    CheckAlive();
    return count();
}

IPtr<IDQERecord> TTableImpl::Records(int32_t index) {
    CheckAlive();
    if (index < 0 || index >= count())
        throw EDQEError("record index " + std::to_string(index) + " out of range in table " +
                        Quoted(def_->name()) + " (" + std::to_string(count()) + " records)");
    return IPtr<IDQERecord>(At(index));
}

IPtr<IDQERecord> TTableImpl::NewRecord() {
    CheckAlive();
    return TRecordImpl::Make(this, true, textRoomGuess_);
}

// Remembers the long text size of the record just added, as the guess for the next NewRecord. The
// cap must fit in 16 bits for the cast to keep the value.
void TTableImpl::NoteTextRoom(const TRecordImpl& added) {
    textRoomGuess_ = uint16_t(std::min(added.LongTextBytes(), TRecordImpl::kMostGuessedTextRoom));
}

// Shared gate for appending and inserting: the record must be alive, made by this engine for this
// very table and not yet attached. A property table refuses any addition, since its single record
// is put in by the constructor, which calls Add directly.
TRecordImpl* TTableImpl::CheckNewRecord(const IPtr<IDQERecord>& record) {
    CheckAlive();
    if (!record) throw EDQEError("no record to add to table " + Quoted(def_->name()));
    auto* r = EngineObject<TRecordImpl>(record.get());
    if (!r) throw EDQEError("not a record of this engine");
    r->CheckAlive();
    if (r->IsAttached()) throw EDQEError("the record is already in a table");
    if (r->table() != this)
        throw EDQEError("the record belongs to table " + Quoted(r->table()->name()) +
                        ", not to " + Quoted(def_->name()));
    if (def_->propTable())
        throw EDQEError("property table " + Quoted(def_->name()) + " holds exactly one record");
    return r;
}

void TTableImpl::AppendRecord(const IPtr<IDQERecord>& record) {
    // Holds the table to the end of the call, whatever becomes of the record's own hold on it once
    // it is attached.
    IPtr<IDQETable> self(static_cast<IDQETable*>(this));
    TRecordImpl* r = CheckNewRecord(record);
    Add(count(), r);
    NoteTextRoom(*r);
}

void TTableImpl::InsertRecord(int32_t position, const IPtr<IDQERecord>& record) {
    IPtr<IDQETable> self(static_cast<IDQETable*>(this));
    TRecordImpl* r = CheckNewRecord(record);
    Add(std::clamp(position, int32_t(0), count()), r);
    NoteTextRoom(*r);
}

// One above the highest ID ever noted, but at least 1: after ID 7 comes 8, and with only negative
// IDs comes 1. Gaps are not filled, so once the largest 32-bit ID has been noted no fresh one is
// given, even if lower IDs are free.
int32_t TTableImpl::FreshID() const {
    if (highestID_ >= std::numeric_limits<int32_t>::max())
        throw EDQEError("no fresh ID left in table " + Quoted(def_->name()));
    return int32_t(std::max<int64_t>(highestID_, 0) + 1);
}

// A note counts only for the same formula, field, variables table and change count of that table.
// Once that count has moved on, the note no longer matches and the formula is checked again.
bool TTableImpl::FormulaChecked(int32_t field, const CompiledExpr& formula, const TTableImpl& variables) const {
    if (!checked_) return false;
    for (const CheckedFormula& c : checked_->items)
        if (c.formula.SameAs(formula) && c.field == field && c.variablesSerial == variables.serial_ &&
            c.variablesChangeCount == variables.changeCount_)
            return true;
    return false;
}

TTableImpl::CheckedFormulas* TTableImpl::Checked() {
    if (!checked_) {
        // Without room for a note the formula is only checked again next time.
        try {
            checked_ = std::make_unique<CheckedFormulas>();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return checked_.get();
}

void TTableImpl::NoteFormulaChecked(int32_t field, const CompiledExpr& formula,
                                    const TTableImpl& variables) {
    CheckedFormulas* checked = Checked();
    if (!checked) return;
    // The notes form a ring: a new one overwrites the oldest when all places are taken.
    checked->items[checked->next] = {formula, field, variables.serial_, variables.changeCount_};
    checked->next = (checked->next + 1) % CheckedFormulas::kCount;
}

bool TTableImpl::NameChecked(int32_t field, std::string_view name, const TTableImpl& variables) const {
    if (!checked_ || checked_->namesField != field || checked_->namesVariablesSerial != variables.serial_ ||
        checked_->namesVariablesChangeCount != variables.changeCount_)
        return false;
    for (const std::string& checked : checked_->names)
        if (checked == name) return true;
    return false;
}

void TTableImpl::NoteNameChecked(int32_t field, std::string_view name, const TTableImpl& variables) {
    CheckedFormulas* checked = Checked();
    if (!checked) return;
    // The names belong to one combination of field, variables table and change count. Any
    // difference empties the list, so names from an earlier state are not taken as checked.
    if (checked->namesField != field || checked->namesVariablesSerial != variables.serial_ ||
        checked->namesVariablesChangeCount != variables.changeCount_) {
        checked->names.clear();
        checked->namesField = field;
        checked->namesVariablesSerial = variables.serial_;
        checked->namesVariablesChangeCount = variables.changeCount_;
    }
    if (checked->names.size() == CheckedFormulas::kNames) return;  // a formula of many names is rare
    try {
        checked->names.emplace_back(name);
    } catch (const std::bad_alloc&) {
        // Unnoted, the name is only looked up again next time.
    }
}

void TTableImpl::NoteID(int32_t id) { highestID_ = std::max<int64_t>(highestID_, id); }

void TTableImpl::CheckRoomFor(std::size_t more) const {
    if (records_.size() + more > RecordLimit())
        throw EDQEError("table " + Quoted(def_->name()) + " takes no more than " + std::to_string(RecordLimit()) +
                        " records");
}

// Adds a record the caller has already vetted. A null key gets a fresh ID; a key already set is
// kept and must not be held by another record. The checks come before the first change, so a
// refused record leaves the table as it was.
void TTableImpl::Add(int32_t position, TRecordImpl* record) {
    CheckRoomFor(1);
    const bool fresh = record->KeyIsNull();
    const int32_t id = fresh ? FreshID() : record->KeyValue();
    if (byID_.Find(id))
        throw EDQEError("duplicate ID " + std::to_string(id) + " in table " +
                        Quoted(def_->name()));
    // The key is an integer field; one that holds its ID keeps it.
    if (fresh) record->StoreInteger(def_->keyIndex(), id);
    // Appending has its own path because only there can the index go on mirroring the list.
    if (position >= count()) {
        AppendWithFreeID(record, id);
        return;
    }
    // Room first: running out of memory leaves the list and the index as
    // they were.
    records_.grow_for(1);
    // The index goes before the list: on leaving Mirror mode it copies the list, and a record
    // already inserted there would shift the later ones away from their IDs.
    byID_.Insert(id, record, /*appended=*/false);
    NoteID(id);
    records_.insert(records_.begin() + position, IPtr<TRecordImpl>(record));
    positionsValid_ = false;
    record->Attach(position);
    Touch();
}

// The caller guarantees that the ID is free and already stored in the record's key. Room limits
// are also the caller's business, which lets bulk copies check once for the whole batch.
void TTableImpl::AppendWithFreeID(TRecordImpl* record, int32_t id) {
    records_.grow_for(1);  // as in Add
    byID_.Insert(id, record, /*appended=*/true);
    NoteID(id);
    records_.emplace_back(record);
    record->Attach(count() - 1);
    Touch();
}

// The record must be in this table. After a change in the middle, the first call renumbers the
// whole list and later calls just read the stored index.
int32_t TTableImpl::PositionOf(const TRecordImpl* record) {
    if (!positionsValid_) {
        for (size_t i = 0; i < records_.size(); ++i) records_[i]->index_ = int32_t(i);
        positionsValid_ = true;
    }
    return record->index_;
}

// Re-registers a record that stays in its place in the list. A new ID equal to the old one is
// refused as a duplicate, because the record itself still holds it.
void TTableImpl::ChangeKey(TRecordImpl* record, int32_t oldID, int32_t newID) {
    if (byID_.Find(newID))
        throw EDQEError("duplicate ID " + std::to_string(newID) + " in table " +
                        Quoted(def_->name()));
    // The new ID first: running out of memory leaves the record under its old one.
    byID_.StopMirroring();
    byID_.Insert(newID, record, /*appended=*/false);
    byID_.Erase(oldID);
    NoteID(newID);
}

void TTableImpl::Remove(TRecordImpl* record) {
    if (def_->propTable())
        throw EDQEError("property table " + Quoted(def_->name()) + " holds exactly one record");
    const int32_t position = PositionOf(record);
    // Only removing the last record keeps the run of IDs intact. This must precede the move below,
    // which leaves a null in the list that the index would otherwise copy.
    if (position + 1 != count()) byID_.StopMirroring();
    // `keep` holds the record until the end, as its key is still read and it is still killed after
    // leaving the list.
    IPtr<TRecordImpl> keep = std::move(records_[size_t(position)]);
    records_.erase(records_.begin() + position);
    // After the erase, an equal count means the last record went, so the others keep their
    // positions.
    if (position != count()) positionsValid_ = false;
    byID_.Erase(record->KeyValue());
    record->Kill(true);
    Touch();
}

// Removes a batch in one pass over the list instead of shifting it for each record. The marks
// filter the input: duplicates count once, and records that are detached or belong to another
// table are ignored.
void TTableImpl::RemoveMany(const std::vector<TRecordImpl*>& records) {
    if (def_->propTable())
        throw EDQEError("property table " + Quoted(def_->name()) + " holds exactly one record");
    size_t marked = 0;
    for (TRecordImpl* r : records)
        if (r->IsAttached() && r->table() == this && !r->marked_) {
            r->marked_ = true;
            ++marked;
        }
    if (marked == 0) return;
    // Has to happen while the list is still whole, since the loop below moves the records out of
    // it.
    byID_.StopMirroring();
    TRecordList kept;
    std::vector<IPtr<TRecordImpl>> removed;
    kept.reserve(records_.size() - marked);
    removed.reserve(marked);
    for (auto& r : records_) {
        if (r->marked_)
            removed.push_back(std::move(r));
        else
            kept.emplace_back(std::move(r));
    }
    records_ = std::move(kept);
    positionsValid_ = false;
    for (auto& r : removed) {
        r->marked_ = false;
        byID_.Erase(r->KeyValue());
        r->Kill(true);
    }
    Touch();
}

void TTableImpl::Clear() {
    CheckAlive();
    if (def_->propTable())
        throw EDQEError("property table " + Quoted(def_->name()) + " holds exactly one record");
    KillRecords(true);
    Touch();
}

TRecordImpl* TTableImpl::FindByID(int32_t id) const {
    return byID_.Find(id);
}

IPtr<IDQERecord> TTableImpl::FindRecordByID(int32_t id) {
    CheckAlive();
    TRecordImpl* r = FindByID(id);
    return r ? IPtr<IDQERecord>(r) : nullptr;
}

// The index covers one field at a time, so a lookup by another field builds it again from all
// records.
TRecordImpl* TTableImpl::FindByText(int32_t fieldIndex, std::string_view name) {
    if (!textIndex_ || textIndex_->fieldIndex != fieldIndex) {
        // Built aside and swapped in, so a lookup made while building (a
        // name field that is itself computed) cannot disturb it.
        auto index = std::make_unique<TextIndex>();
        index->fieldIndex = fieldIndex;
        for (auto& r : records_)
            index->byText.emplace(FoldName(r->ValueAt(fieldIndex).AsString()), r.get());
        textIndex_ = std::move(index);
    }
    auto it = textIndex_->byText.find(FoldNameForLookup(name));
    return it == textIndex_->byText.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------
// Searching, views, order

IPtr<IDQERecord> TTableImpl::Locate(const std::string& fields, const TDQEVariantArray& values) {
    CheckAlive();
    const std::vector<std::string> names = SplitList(fields);
    if (names.empty()) throw EDQEError("Locate on table " + Quoted(def_->name()) + ": no fields");
    if (names.size() != values.size())
        throw EDQEError("Locate on table " + Quoted(def_->name()) + ": " +
                        std::to_string(names.size()) + " fields but " +
                        std::to_string(values.size()) + " values");
    std::vector<int32_t> indexes;
    bool computed = false;
    for (const std::string& name : names) {
        const int32_t i = def_->Find(name);
        if (i < 0)
            throw EDQEError("field " + Quoted(name) + " not found in table " + Quoted(def_->name()));
        // One computed field is enough to have every field of this search read through ValueAt;
        // otherwise the stored values are compared directly.
        computed = computed || IsComputed(def_->field(i).kind());
        indexes.push_back(i);
    }
    // The text values are taken out once here rather than again for each record.
    std::vector<std::string> texts(values.size());
    for (size_t k = 0; k < values.size(); ++k)
        if (values[k].GetKind() == TDQEVariant::Kind::Text) texts[k] = values[k].AsString();
    for (auto& r : records_) {
        bool match = true;
        for (size_t k = 0; k < indexes.size() && match; ++k)
            match = computed ? r->ValueAt(indexes[k]) == values[k]
                             : r->StoredEquals(indexes[k], values[k], texts[k]);
        if (match) return IPtr<IDQERecord>(r.get());
    }
    return nullptr;
}

IPtr<IDQEView> TTableImpl::CreateView(const std::string& filter) {
    CheckAlive();
    return MakeObject<TLiveViewImpl>(this, CompileCondition(filter, *def_));
}

// Tests the records once, now, and hands the result over as a fixed list, where CreateView passes
// on the condition itself. Without a condition every record is selected.
IPtr<IDQEView> TTableImpl::SelectRecords(const std::string& condition) {
    CheckAlive();
    const std::optional<CompiledExpr> test = CompileCondition(condition, *def_);
    std::vector<IPtr<TRecordImpl>> selected;
    for (auto& r : records_)
        if (!test || test->Test(RecordContext(*r))) selected.push_back(r);
    return MakeObject<TSelectionImpl>(this, std::move(selected));
}

// Takes keys such as "Name DESC; @Tag", the first being the most significant. They are all parsed
// and checked before anything moves, so a bad key leaves the order untouched.
void TTableImpl::Sort(const std::string& keys) {
    CheckAlive();
    std::vector<SortKey> sortKeys;
    for (std::string key : SplitList(keys)) {
        SortKey k;
        if (EndsWithWord(key, "DESC")) {
            k.descending = true;
            key = Trim(std::string_view(key).substr(0, key.size() - 4));
        } else if (EndsWithWord(key, "ASC")) {
            key = Trim(std::string_view(key).substr(0, key.size() - 3));
        }
        if (!text::SameText(key, "@Tag")) {
            k.field = def_->Find(key);
            if (k.field < 0)
                throw EDQEError("Sort: field " + Quoted(key) + " not found in table " +
                                Quoted(def_->name()));
            if (def_->field(k.field).kind() == dtDetail)
                throw EDQEError("Sort: detail field " + Quoted(key) + " cannot be a sort key");
            k.computed = IsComputed(def_->field(k.field).kind());
        }
        sortKeys.push_back(k);
    }
    if (sortKeys.empty() || records_.size() < 2) return;

    // Each key's values are gathered once, in position order (computed ones
    // worked out once per record), so a comparison reads them directly; the
    // first key travels inside the sorted entries themselves.
    const size_t n = records_.size();
    std::vector<std::vector<TDQEVariant>> gathered(sortKeys.size());
    std::vector<std::vector<const TDQEVariant*>> values(sortKeys.size());
    std::vector<int32_t> tags(n);
    for (size_t i = 0; i < n; ++i) tags[i] = records_[i]->tag();
    for (size_t k = 0; k < sortKeys.size(); ++k) {
        const SortKey& key = sortKeys[k];
        if (key.field < 0) continue;
        gathered[k].reserve(n);
        for (auto& r : records_)
            gathered[k].push_back(key.computed ? r->ValueAt(key.field) : r->Stored(key.field));
        values[k].reserve(n);
        // The pointers stay valid because `gathered[k]` is complete by now and is not changed
        // again.
        for (size_t i = 0; i < n; ++i) values[k].push_back(&gathered[k][i]);
    }
    struct Entry {
        const TDQEVariant* first;
        int32_t firstTag;
        uint32_t pos;
    };
    std::vector<Entry> entries(n);
    for (size_t i = 0; i < n; ++i)
        entries[i] = {sortKeys[0].field < 0 ? nullptr : values[0][i], tags[i], uint32_t(i)};
    // Compares two records by their original positions, which index `tags` and `values`; the list
    // itself is not rearranged until the sort is over.
    auto compareKey = [&](size_t k, uint32_t a, uint32_t b) {
        if (sortKeys[k].field < 0) return tags[a] < tags[b] ? -1 : (tags[a] > tags[b] ? 1 : 0);
        return TDQEVariant::Compare(*values[k][a], *values[k][b]);
    };
    auto less = [&](const Entry& a, const Entry& b) {
        int c = a.first ? TDQEVariant::Compare(*a.first, *b.first)
                        : (a.firstTag < b.firstTag ? -1 : (a.firstTag > b.firstTag ? 1 : 0));
        // Descending order tests for a greater result instead of swapping the operands or
        // reversing the list. Ties therefore remain ties, and the stable sort keeps such records
        // in their former order.
        if (c != 0) return sortKeys[0].descending ? c > 0 : c < 0;
        for (size_t k = 1; k < sortKeys.size(); ++k) {
            c = compareKey(k, a.pos, b.pos);
            if (c != 0) return sortKeys[k].descending ? c > 0 : c < 0;
        }
        return false;
    };
    std::stable_sort(entries.begin(), entries.end(), less);
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = entries[i].pos;
    // The index must copy the list before the records are moved out of it into their new order.
    byID_.StopMirroring();
    TRecordList sorted;
    sorted.reserve(n);
    for (uint32_t i : order) sorted.emplace_back(std::move(records_[i]));
    records_ = std::move(sorted);
    positionsValid_ = false;
    Touch();
}

void TTableImpl::AppendRecordsFrom(const IPtr<IDQETable>& source) {
    CheckAlive();
    IPtr<IDQETable> self(static_cast<IDQETable*>(this));
    if (!source) throw EDQEError("AppendRecordsFrom needs a source table");
    auto* from = EngineObject<TTableImpl>(source.get());
    if (!from) throw EDQEError("not a table of this engine");
    from->CheckAlive();
    if (def_->propTable())
        throw EDQEError("property table " + Quoted(def_->name()) + " holds exactly one record");
    // The plan for matching the two definitions is made once and serves every record.
    const auto plan = TRecordImpl::PlanCopy(*this, from->def());
    // Appending a table to itself copies each record once: from a snapshot.
    // Otherwise nothing here changes the source's records.
    std::vector<IPtr<TRecordImpl>> snapshot;
    // A span over the table's own list would also dangle as soon as that list is given more room.
    if (from == this) snapshot.assign(records_.begin(), records_.end());
    const std::span<const IPtr<TRecordImpl>> records =
        from == this ? std::span<const IPtr<TRecordImpl>>(snapshot)
                     : std::span<const IPtr<TRecordImpl>>(from->records_.begin(), from->records_.size());
    CheckRoomFor(records.size());
    records_.reserve(records_.size() + records.size());
    byID_.Reserve(records.size());
    const std::size_t blockBytes = TRecordImpl::BlockBytes(from->def());
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i + TRecordImpl::kPrefetchAhead < records.size())
            TRecordImpl::Prefetch(records[i + TRecordImpl::kPrefetchAhead].get(), blockBytes);
        TRecordImpl& s = *records[i];
        // Attached at once, and `self` holds the table meanwhile.
        auto copy = TRecordImpl::MakeCopy(this, false, s, *plan);
        // A copied ID another record holds gives way to a fresh one.
        int32_t id = copy->KeyValue();
        // Appending IDs 1, 2, 3 to a table holding 2 and 3 keeps 1 and turns 2 into 4 and 3 into
        // 5. Each copy is indexed before the next is looked at, so a source ID equal to one just
        // handed out gives way too.
        if (copy->KeyIsNull() || byID_.Find(id)) {
            id = FreshID();
            copy->StoreInteger(def_->keyIndex(), id);
        }
        AppendWithFreeID(copy.get(), id);
    }
}

void TTableImpl::AppendValueCopies(const std::vector<IPtr<IDQERecord>>& sources) {
    AppendValueCopiesWith(sources, [](const IPtr<IDQERecord>& source) {
        auto* r = EngineObject<TRecordImpl>(source.get());
        if (!r) throw EDQEError(source ? "not a record of this engine" : "no record to copy");
        return r;
    });
}

void TTableImpl::AppendEngineValueCopies(std::span<TRecordImpl* const> sources) {
    AppendValueCopiesWith(sources, [](TRecordImpl* source) {
        if (!source) throw EDQEError("no record to copy");
        return source;
    });
}

template <class Sources, class RecordOf>
void TTableImpl::AppendValueCopiesWith(const Sources& sources, RecordOf recordOf) {
    CheckAlive();
    IPtr<IDQETable> self(static_cast<IDQETable*>(this));
    if (def_->propTable())
        throw EDQEError("property table " + Quoted(def_->name()) + " holds exactly one record");
    // Every source is checked before anything is copied.
    const TTableDefImpl* from = nullptr;
    for (const auto& source : sources) {
        TRecordImpl* r = recordOf(source);
        r->CheckAlive();
        // One copy plan serves the whole batch, so all sources must share the same definition
        // object.
        if (from && &r->table()->def() != from)
            throw EDQEError("records to copy come from tables of different definitions");
        from = &r->table()->def();
    }
    // Still null means there were no sources, and the table stays unchanged.
    if (!from) return;
    CheckRoomFor(std::size(sources));
    const auto plan = TRecordImpl::PlanCopy(*this, *from, CopyScope::Values);
    for (const auto& source : sources) {
        // Attached at once, and `self` holds the table meanwhile.
        auto copy = TRecordImpl::MakeCopy(this, false, *recordOf(source), *plan);
        const int32_t id = FreshID();
        copy->StoreInteger(def_->keyIndex(), id);
        AppendWithFreeID(copy.get(), id);
    }
}

// ---------------------------------------------------------------------------
// IDQEPropTable

TRecordImpl& TTableImpl::PropRecord() {
    CheckAlive();
    if (!def_->propTable() || records_.empty())
        throw EDQEError("table " + Quoted(def_->name()) + " is not a property table");
    return *records_[0];
}

int32_t TTableImpl::FieldCount() { return PropRecord().FieldCount(); }

IPtr<IDQEField> TTableImpl::Fields(int32_t index) { return PropRecord().Fields(index); }

IPtr<IDQEField> TTableImpl::FindField(const std::string& name) {
    return PropRecord().FindField(name);
}

IPtr<IDQEField> TTableImpl::FieldByName(const std::string& name) {
    return PropRecord().FieldByName(name);
}

std::string TTableImpl::GetAsString(const std::string& name) {
    return PropRecord().GetAsString(name);
}

void TTableImpl::SetAsString(const std::string& name, const std::string& value) {
    PropRecord().SetAsString(name, value);
}

int32_t TTableImpl::GetAsInteger(const std::string& name) {
    return PropRecord().GetAsInteger(name);
}

void TTableImpl::SetAsInteger(const std::string& name, int32_t value) {
    PropRecord().SetAsInteger(name, value);
}

double TTableImpl::GetAsFloat(const std::string& name) { return PropRecord().GetAsFloat(name); }

bool TTableImpl::GetAsBoolean(const std::string& name) { return PropRecord().GetAsBoolean(name); }

void TTableImpl::SetAsBoolean(const std::string& name, bool value) {
    PropRecord().SetAsBoolean(name, value);
}

}  // namespace vorn::dqe
