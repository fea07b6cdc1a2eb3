/*
 * Keeps a table's row in one arena block: the object itself, then the fields' slots, the null bits
 * and room for long texts. Values are read through ValueAt, which takes a plain value from its
 * slot and has Computed evaluate a formula under a per-thread guard against cycles. Writes bring
 * the value to the field's kind, put it in the slot and then tell the table, while a changed key
 * is announced to the table before it is stored. Copies run in two stages: PlanCopy pairs the
 * fields of two definitions, and MakeCopy replays the plan for a record. Definition, arena and
 * tags are reached through the table, so a record is emptied before it lets go of its table.
 */
#include "platform/engine/DQERecordImpl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "platform/engine/DQEEngine.h"
#include "platform/engine/DQEFieldImpl.h"
#include "platform/engine/DQETableDefImpl.h"
#include "platform/engine/DQETableImpl.h"
#include "platform/engine/DQEViewImpl.h"

namespace vorn::dqe {

EDQEFormulaCycle::~EDQEFormulaCycle() = default;

using text::Quoted;

static_assert(sizeof(CompiledExpr) <= 8 && alignof(CompiledExpr) <= 8, "a formula slot is 8 bytes");
static_assert(sizeof(void*) > 4 || sizeof(TRecordImpl) <= 24, "a record object is at most 24 bytes on 32-bit targets");
static_assert(sizeof(void*) == 4 || sizeof(TRecordImpl) <= 32, "a record object is at most 32 bytes");
// The bound is 2^27 and not 2^28 because a signed 28-bit number ends at 2^27 - 1, and Kill stores
// -1 as the position.
static_assert(kMaxRecordsPerTable < (std::size_t(1) << 27), "a record's position fits its 28 bits");

namespace {

bool IsEmptyText(const TDQEVariant& v) {
    return v.GetKind() == TDQEVariant::Kind::Text && v.AsString().empty();
}

// The value as a field of `kind` stores it. "" makes a non-text field null.
TDQEVariant Coerce(int32_t kind, const TDQEVariant& v) {
    if (v.IsNull()) return {};
    switch (kind) {
        // An empty text stays a value here and does not become null, unlike in the kinds below,
        // where "" is caught before the conversion could be tried on it.
        case dtString:
            return v.GetKind() == TDQEVariant::Kind::Text ? v : TDQEVariant(v.AsString());
        case dtReference:
        case dtInteger:
            if (IsEmptyText(v)) return {};
            return TDQEVariant(v.AsInteger());
        case dtFloat:
            if (IsEmptyText(v)) return {};
            return TDQEVariant(v.AsFloat());
        case dtBoolean:
            if (IsEmptyText(v)) return {};
            return TDQEVariant(v.AsBoolean());
        default:
            return v;
    }
}

// Whether a field of `kind` stores `v` as it is (Coerce would copy it).
bool StoresAsIs(int32_t kind, const TDQEVariant& v) {
    // No widening counts as a match: Integer 3 for a dtFloat field gives false, so it goes through
    // Coerce and arrives as 3.0. Null fits any kind.
    switch (v.GetKind()) {
        case TDQEVariant::Kind::Null: return true;
        case TDQEVariant::Kind::Text: return kind == dtString;
        case TDQEVariant::Kind::Integer: return kind == dtInteger || kind == dtReference;
        case TDQEVariant::Kind::Float: return kind == dtFloat;
        case TDQEVariant::Kind::Boolean: return kind == dtBoolean;
    }
    return false;
}

// What SetIsNullAt stores when a null field is told to be not null. Integers and references share
// the default, so a reference made non-null this way holds ID 0.
TDQEVariant ZeroOf(int32_t kind) {
    switch (kind) {
        case dtString: return TDQEVariant(std::string());
        case dtFloat: return TDQEVariant(0.0);
        case dtBoolean: return TDQEVariant(false);
        default: return TDQEVariant(int32_t(0));
    }
}

// Formulas being evaluated right now, innermost last: a formula that needs
// its own value (through a variable of its own table, or calculated fields
// naming each other) is an error, not an endless recursion.
thread_local std::vector<std::pair<const void*, int32_t>> tEvaluating;
// The cycle check does not stop a long chain of different fields, which would still use up the
// stack. With 200 evaluations in progress on this thread the next one raises.
constexpr size_t kMaxEvaluationDepth = 200;

// Marks one field of one record as being evaluated for as long as the guard lives. Both checks
// come before the push, so a constructor that raises has added nothing, and its destructor, which
// then does not run, has nothing to pop. Guards nest as scopes do, so the last entry is the one
// this guard added.
class EvaluationGuard {
public:
    EvaluationGuard(const void* record, int32_t field, const std::string& fieldName,
                    const std::string& tableName) {
        const auto key = std::make_pair(record, field);
        if (std::find(tEvaluating.begin(), tEvaluating.end(), key) != tEvaluating.end())
            throw EDQEFormulaCycle("the formula of field " + Quoted(fieldName) + " in table " +
                                   Quoted(tableName) + " depends on its own value");
        if (tEvaluating.size() >= kMaxEvaluationDepth)
            throw EDQEError("formulas nested too deeply at field " + Quoted(fieldName) +
                            " in table " + Quoted(tableName));
        tEvaluating.push_back(key);
    }
    ~EvaluationGuard() { tEvaluating.pop_back(); }
    EvaluationGuard(const EvaluationGuard&) = delete;
    EvaluationGuard& operator=(const EvaluationGuard&) = delete;
};

// A calculated field's names are the record's own fields.
class OwnFieldsContext final : public EvalContext {
public:
    explicit OwnFieldsContext(TRecordImpl& record) : record_(record) {}
    TDQEVariant Lookup(std::string_view name) const override {
        // Going through ValueAt lets a name stand for another calculated field, which is then
        // evaluated in turn under a guard of its own. A name that is no field raises in
        // IndexByName.
        return record_.ValueAt(record_.IndexByName(name));
    }

private:
    TRecordImpl& record_;
};

}  // namespace

// Where the variables of one expression field come from.
struct VariableTable {
    // Null when the variables could not be resolved; `problem` then says why. When it is set, both
    // indices below are valid.
    TTableImpl* table = nullptr;
    int32_t nameIndex = -1;
    int32_t valueIndex = -1;
    std::string problem;  // why there is no table, for messages

    // Nil has two meanings, no table or no row of that name; CheckVariables tells them apart for
    // its message by looking at `table`.
    TRecordImpl* Find(std::string_view name) const {
        return table ? table->FindByText(nameIndex, name) : nullptr;
    }
};

namespace {

VariableTable ResolveVariables(const TTableImpl& owner, const TFieldDefImpl& field) {
    VariableTable v;
    const VariableSource& source = field.variables();
    if (source.table.empty()) {
        v.problem = "the field has no variables";
        return v;
    }
    TTableImpl* table = owner.FindRelatedTable(source.table);
    if (!table) {
        v.problem = "the variable table " + Quoted(source.table) + " does not exist";
        return v;
    }
    v.nameIndex = table->def().Find(source.nameField);
    v.valueIndex = table->def().Find(source.valueField);
    if (v.nameIndex < 0 || v.valueIndex < 0) {
        v.problem = "the variable table " + Quoted(source.table) + " lacks the field " +
                    Quoted(v.nameIndex < 0 ? source.nameField : source.valueField);
        return v;
    }
    // Set last, once both columns are known to exist, so that a non-null table is proof enough for
    // the users of this struct. The earlier returns leave it null with `problem` filled in.
    v.table = table;
    return v;
}

// Raises EDQEExprError unless every name of `formula` (of field `f` at
// `index` of `owner`, written as `text`) is a variable of `variables`.
void CheckVariables(TTableImpl& owner, int32_t index, const TFieldDefImpl& f,
                    const CompiledExpr& formula, std::string_view text,
                    const VariableTable& variables) {
    // The owner's notes are asked first, for the whole formula and then name by name, so that a
    // row is searched for just those names not noted yet. This matters in a load or a copy, where
    // many records carry the same formulas.
    if (variables.table && owner.FormulaChecked(index, formula, *variables.table)) return;
    for (const std::string_view name : formula.Names()) {
        if (variables.table && owner.NameChecked(index, name, *variables.table)) continue;
        if (variables.Find(name)) {
            if (variables.table) owner.NoteNameChecked(index, name, *variables.table);
            continue;
        }
        std::string why = variables.table ? "no such cost code" : variables.problem;
        throw EDQEExprError("formula of field " + Quoted(f.name()) + ": unknown variable " +
                                Quoted(name) + " (" + why + ")",
                            PositionOfName(std::string(text), std::string(name)));
    }
    // Callers pass formulas with at least one name. Without a table the first such name has raised
    // above, so the table is there whenever this line is reached.
    owner.NoteFormulaChecked(index, formula, *variables.table);
}

// Supplies the values of an expression field's names from the rows of its variable table. It holds
// references, so the VariableTable and the field's name must outlive it; Computed makes it as a
// temporary inside the Evaluate call.
class VariablesContext final : public EvalContext {
public:
    VariablesContext(const VariableTable& variables, const std::string& fieldName)
        : variables_(variables), fieldName_(fieldName) {}
    TDQEVariant Lookup(std::string_view name) const override {
        TRecordImpl* r = variables_.Find(name);
        if (!r)
            throw EDQEError("unknown variable " + Quoted(std::string(name)) + " in the formula of " +
                            Quoted(fieldName_));
        // The variable's value may itself be a formula; ValueAt then evaluates it, nested under
        // its own guard. That is how a row whose formula leads back to itself is found out.
        TDQEVariant value = r->ValueAt(variables_.valueIndex);
        // Null is passed on as null rather than turned into 0, and other values enter the formula
        // as floats whatever their kind.
        if (value.IsNull()) return value;
        return TDQEVariant(value.AsFloat());
    }

private:
    const VariableTable& variables_;
    const std::string& fieldName_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

std::size_t TRecordImpl::RoomBeyond(std::size_t values, std::size_t bytes) {
    // The room for text a block really has, at least `bytes`: what rounding the block up adds is
    // counted in rather than lost. With an object of 32 bytes, 45 bytes of values and no text, 77
    // is rounded up to 80 and 3 bytes are left as room.
    return RecordArena::BlockBytes(sizeof(TRecordImpl) + values + bytes) - sizeof(TRecordImpl) - values;
}

// The arena's `at` is stored in the record, since giving the block back needs it. The constructor
// is noexcept, so the block cannot be lost between the two lines. Setting the room is left to Make
// and MakeCopy, which know how much of it is taken.
IPtr<TRecordImpl> TRecordImpl::New(TTableImpl* table, bool holdTable, std::size_t values, std::size_t room) {
    uint32_t at = 0;
    void* block = table->modelLink()->records.Allocate(sizeof(TRecordImpl) + values + room, at);
    return IPtr<TRecordImpl>(::new (block) TRecordImpl(table, holdTable, at));
}

// A destroying delete runs the destructor itself, so the offset and the size can be read while the
// object still exists. They must be read first: the destructor may release the table through which
// the definition is reached. Free is static and finds the chunk as block minus `at`, so the arena
// may have gone by then.
void TRecordImpl::operator delete(TRecordImpl* record, std::destroying_delete_t) noexcept {
    const uint32_t at = record->at_;
    const std::size_t bytes = record->BlockBytesOfThis();
    record->~TRecordImpl();
    RecordArena::Free(record, at, bytes);
}

// `textRoom` is a guess at the long texts to come, not a limit: a text that does not fit is
// handled by PutText. The room starts directly behind the values.
IPtr<TRecordImpl> TRecordImpl::Make(TTableImpl* table, bool holdTable, std::size_t textRoom) {
    const std::size_t values = table->def().recordDataSize();
    const std::size_t room = RoomBeyond(values, textRoom);
    IPtr<TRecordImpl> record = New(table, holdTable, values, room);
    record->SetRoom(values, room);
    return record;
}

IPtr<TRecordImpl> TRecordImpl::MakeCopy(TTableImpl* table, bool holdTable, TRecordImpl& source,
                                        const CopyPlan& plan) {
    const std::size_t values = table->def().recordDataSize();
    // Measured before the block is allocated, so that the long texts copied slot to slot lie
    // behind the values in the same block.
    const std::size_t texts = CopiedTextBytes(source, plan);
    const std::size_t room = RoomBeyond(values, texts);
    IPtr<TRecordImpl> copy = New(table, holdTable, values, room);
    copy->CopyFrom(source, plan, reinterpret_cast<char*>(copy->data() + values));
    // The free room starts behind the texts just copied. With an object of 32 bytes, 45 bytes of
    // values and 60 of texts, the 137 bytes are rounded up to 144: the room starts at 105 and 7
    // bytes are left.
    copy->SetRoom(values + texts, room - texts);
    return copy;
}

// Both numbers are kept in 16 bits and count from data(). Room past 65535 is given up rather than
// wrapped: at 65000 with 1000 bytes, 535 are kept, and from a start beyond 65535 none.
void TRecordImpl::SetRoom(std::size_t at, std::size_t bytes) {
    constexpr std::size_t kMost = UINT16_MAX;
    if (at > kMost) bytes = 0;
    roomAt_ = uint16_t(std::min(at, kMost));
    roomLeft_ = uint16_t(std::min(bytes, kMost - roomAt_));
}

// A short text goes to its slot, a long one to the front of the free room, and a long one that
// finds no room is left to the slot's Assign. Room is used up front to back and not reclaimed
// here: a long text written over an earlier one takes new bytes.
void TRecordImpl::PutText(int32_t index, std::string_view text) {
    Text& slot = this->slot<Text>(index);
    if (!Text::IsLong(text.size())) return slot.Assign(text);
    // Asks for the missing bytes alone: 10 left and a text of 30 asks for 20. The arena gives the
    // full amount, rounded up, or nothing, so after a success the text fits.
    if (text.size() > roomLeft_ && !GrowRoom(text.size() - roomLeft_)) return slot.Assign(text);
    slot.AssignInBlock(text, reinterpret_cast<char*>(data() + roomAt_));
    roomAt_ = uint16_t(roomAt_ + text.size());
    roomLeft_ = uint16_t(roomLeft_ - text.size());
}

bool TRecordImpl::GrowRoom(std::size_t bytes) {
    const std::size_t grown = table_->modelLink()->records.Grow(this, at_, BlockBytesOfThis(), bytes);
    // The sum fits 16 bits, since the arena grows blocks inside a chunk and a chunk has at most 64
    // KB, its head and this object included.
    roomLeft_ = uint16_t(roomLeft_ + grown);
    return grown != 0;
}

// The arena takes bytes back in whole steps of 8, so less than one step is not worth a call. Of 23
// bytes left it takes 16 and 7 stay. If the record is not the last block of the chunk in use,
// Shrink returns 0 and the room stays as it was.
void TRecordImpl::GiveBackRoom() {
    if (roomLeft_ < RecordArena::kStep) return;
    roomLeft_ = uint16_t(roomLeft_ - table_->modelLink()->records.Shrink(this, at_, BlockBytesOfThis(), roomLeft_));
}

std::size_t TRecordImpl::LongTextBytes() const {
    const TTableDefImpl& d = def();
    std::size_t bytes = 0;
    for (uint32_t at : d.textOffsets()) {
        const std::size_t size = SlotAtOffset<Text>(at).size();
        if (Text::IsLong(size)) bytes += size;
    }
    return bytes;
}

TRecordImpl::TRecordImpl(TTableImpl* table, bool holdTable, uint32_t arenaAt) noexcept : at_(arenaAt), table_(table) {
    const TTableDefImpl& d = def();
    std::memset(data(), 0, d.recordDataSize());
    // Zeroed bytes are not yet a CompiledExpr, so these objects are begun by hand and ended by
    // hand in EndFormulaSlots. Detail slots need no more than the zeroes: a null pointer there
    // means the nested table has not been made.
    for (uint32_t at : d.formulaOffsets()) new (data() + at) CompiledExpr();
    // The null bits run from their offset to the end of the values, and a set bit means null, so a
    // new record has null in each plain field.
    std::memset(data() + d.nullBitsOffset(), 0xFF, d.recordDataSize() - d.nullBitsOffset());
    // A record outside the table's list keeps its table alive by a reference of its own. The flag
    // remembers that there is one to give back, in Attach, Kill or the destructor.
    if (holdTable) {
        table_->AddRef();
        holdsTable_ = true;
    }
}

TRecordImpl::~TRecordImpl() {
    if (!table_) return;  // killed: nothing left to free
    // The order matters: tags, text, formula and detail slots are found through the table and its
    // definition, and the Release at the end may be the last one the table has.
    ForgetTag();
    ReleaseValues();
    EndFormulaSlots();
    if (holdsTable_) table_->Release();
}

// Ends the lifetime of the formula slots, which may not be touched afterwards. Both callers run
// ReleaseValues first, since that still assigns to them.
void TRecordImpl::EndFormulaSlots() {
    for (uint32_t at : def().formulaOffsets()) SlotAtOffset<CompiledExpr>(at).~CompiledExpr();
}

// Empties the record but leaves it usable: formula slots are assigned an empty formula, not
// destroyed, and the null bits are set as in a new record.
void TRecordImpl::ReleaseValues() {
    const TTableDefImpl& d = def();
    for (uint32_t at : d.textOffsets()) SlotAtOffset<Text>(at).Free();
    for (uint32_t at : d.formulaOffsets()) SlotAtOffset<CompiledExpr>(at) = CompiledExpr();
    for (uint32_t at : d.detailOffsets()) {
        // The slot is cleared before the nested table is killed, so that nothing reached from Kill
        // finds it through this record. Kill comes before Release because DetailTableAt hands out
        // references, and a table still held outside must know its record has gone.
        if (TTableImpl* detail = std::exchange(SlotAtOffset<TTableImpl*>(at), nullptr)) {
            detail->Kill();
            detail->Release();
        }
    }
    std::memset(data() + d.nullBitsOffset(), 0xFF, d.recordDataSize() - d.nullBitsOffset());
}

void TRecordImpl::Attach(int32_t position) {
    SetState(State::Attached);
    index_ = position;
    // The table owns the record now; the reference that kept the table alive
    // for the detached record goes. The caller holds the table meanwhile.
    const bool held = holdsTable_;
    // Cleared before the Release, so that neither Kill nor the destructor can give the same
    // reference back again.
    holdsTable_ = false;
    if (held) table_->Release();
}

// Turns the record into an empty shell for whoever still holds a reference to it. The null table_
// marks it dead, which makes a second Kill do nothing and tells the destructor that nothing is
// left to free. The state is kept to choose the message in RaiseDead. The table is released last,
// after the values have been freed through it.
void TRecordImpl::Kill(bool deleted) {
    if (!table_) return;
    ForgetTag();
    ReleaseValues();
    EndFormulaSlots();
    SetState(deleted ? State::Deleted : State::Orphaned);
    TTableImpl* table = std::exchange(table_, nullptr);
    index_ = -1;
    const bool held = holdsTable_;
    holdsTable_ = false;
    if (held) table->Release();
}

void TRecordImpl::RaiseDead() const {
    if (state() == State::Deleted) throw EDQEError("record has been deleted");
    throw EDQEError("record's table no longer exists");
}

void TRecordImpl::SetNullBit(int32_t index, bool isNull) {
    // Eight fields share a byte: field 10 has its bit in byte 1 of the null bits, with mask 1 <<
    // 2, that is 4.
    std::byte& byte = data()[def().nullBitsOffset() + uint32_t(index) / 8];
    const std::byte bit{uint8_t(1u << (index % 8))};
    byte = isNull ? (byte | bit) : (byte & ~bit);
}

TDQEVariant TRecordImpl::Stored(int32_t index) const {
    // The bit decides, not the slot: setting a number or a boolean to null leaves its old bytes in
    // place.
    if (NullBit(index)) return {};
    switch (def().field(index).kind()) {
        case dtString: return TDQEVariant(std::string(slot<Text>(index).view()));
        case dtInteger:
        case dtReference: return TDQEVariant(slot<int32_t>(index));
        case dtFloat: return TDQEVariant(slot<double>(index));
        case dtBoolean: return TDQEVariant(slot<bool>(index));
        default: return {};
    }
}

std::string_view TRecordImpl::StoredText(int32_t index) const { return slot<Text>(index).view(); }

// Works out a field's slot and null bit from the definition alone, so that a copy plan can find
// them in any record of that definition without asking it again.
TRecordImpl::TSlotPlace TRecordImpl::PlaceOf(const TTableDefImpl& def, int32_t index) {
    const uint32_t bit = uint32_t(index);
    return TSlotPlace{def.fieldOffset(index), def.nullBitsOffset() + bit / 8, uint8_t(1u << (bit % 8))};
}

std::size_t TRecordImpl::BlockBytes(const TTableDefImpl& def) { return sizeof(TRecordImpl) + def.recordDataSize(); }

// Compares without converting text: a text field equals just a text, held against `valueText`,
// while `value` supplies the kind. Integers and floats compare as numbers, so an integer field
// holding 3 equals 3.0 but not 3.5; an int32 is exact as a double. A null field equals null alone,
// not "" or 0.
bool TRecordImpl::StoredEquals(int32_t index, const TDQEVariant& value, std::string_view valueText) const {
    if (NullBit(index)) return value.IsNull();
    using Kind = TDQEVariant::Kind;
    switch (def().field(index).kind()) {
        case dtString: return value.GetKind() == Kind::Text && slot<Text>(index).view() == valueText;
        case dtInteger:
        case dtReference:
            if (value.GetKind() == Kind::Integer) return value.AsInteger() == slot<int32_t>(index);
            return value.GetKind() == Kind::Float && value.AsFloat() == double(slot<int32_t>(index));
        case dtFloat:
            if (value.GetKind() == Kind::Float) return value.AsFloat() == slot<double>(index);
            return value.GetKind() == Kind::Integer && double(value.AsInteger()) == slot<double>(index);
        case dtBoolean: return value.GetKind() == Kind::Boolean && value.AsBoolean() == slot<bool>(index);
        default: return value.IsNull();
    }
}

// The slot types follow this record's field, and the source is read as the same type, so the
// caller must pair fields whose storage matches. Neither the key's checks nor Changed are run
// here.
void TRecordImpl::CopySlot(int32_t index, const TRecordImpl& source, int32_t from) {
    const int32_t kind = def().field(index).kind();
    if (source.NullBit(from)) {
        if (kind == dtString) slot<Text>(index).Free();
        SetNullBit(index, true);
        return;
    }
    switch (kind) {
        case dtString: PutText(index, source.slot<Text>(from).view()); break;
        case dtInteger:
        case dtReference: slot<int32_t>(index) = source.slot<int32_t>(from); break;
        case dtFloat: slot<double>(index) = source.slot<double>(from); break;
        case dtBoolean: slot<bool>(index) = source.slot<bool>(from); break;
        default: return;
    }
    SetNullBit(index, false);
}

// The bare write: no key check and no word to the table, which are the business of Store. Kinds
// without a plain slot are left as they are, null bit included.
void TRecordImpl::Put(int32_t index, const TDQEVariant& value) {
    if (value.IsNull()) {
        // A text may own memory beyond its slot, so it is freed; for the other kinds the null bit
        // is enough.
        if (def().field(index).kind() == dtString) slot<Text>(index).Free();
        SetNullBit(index, true);
        return;
    }
    switch (def().field(index).kind()) {
        case dtString: PutText(index, value.AsString()); break;
        case dtInteger:
        case dtReference: slot<int32_t>(index) = value.AsInteger(); break;
        case dtFloat: slot<double>(index) = value.AsFloat(); break;
        case dtBoolean: slot<bool>(index) = value.AsBoolean(); break;
        default: return;
    }
    SetNullBit(index, false);
}

// Returns whether the text was a long one. The table is not told, so a caller that needs Changed
// must call it.
bool TRecordImpl::StoreText(int32_t index, std::string_view text) {
    PutText(index, text);
    SetNullBit(index, false);
    return Text::IsLong(text.size());
}

void TRecordImpl::Changed(int32_t index) {
    // A record not in the table's list concerns nobody yet, so its writes are not reported.
    if (state() == State::Attached) table_->ValueChanged(index);
}

// ---------------------------------------------------------------------------
// Identity and place

bool TRecordImpl::KeyIsNull() const { return NullBit(def().keyIndex()); }

int32_t TRecordImpl::KeyValue() const {
    const int32_t key = def().keyIndex();
    return NullBit(key) ? 0 : slot<int32_t>(key);
}

int32_t TRecordImpl::ID() {
    CheckAlive();
    return KeyValue();
}

int32_t TRecordImpl::Index() {
    CheckAlive();
    if (state() != State::Attached) return -1;
    return table_->PositionOf(this);
}

IPtr<IDQETable> TRecordImpl::Table() {
    CheckAlive();
    return IPtr<IDQETable>(static_cast<IDQETable*>(table_));
}

void TRecordImpl::Delete() {
    CheckAlive();
    // A detached record is in no list the table could remove it from, so it is killed directly; an
    // attached one is left to the table.
    if (state() == State::Detached) {
        Kill(true);
        return;
    }
    TTableImpl* table = table_;
    table->Remove(this);
}

int32_t TRecordImpl::GetTag() {
    CheckAlive();
    return tag();
}

void TRecordImpl::SetTag(int32_t tag) {
    CheckAlive();
    // Tag 0 and no tag are the same thing to a reader, so setting 0 removes the entry. The map is
    // keyed by the record's address, which is why Kill and the destructor forget the tag: a later
    // record at that address would otherwise inherit it.
    if (tag == 0) return ForgetTag();
    table_->modelLink()->tags[this] = tag;
}

int32_t TRecordImpl::tag() const {
    const auto& tags = table_->modelLink()->tags;
    if (tags.empty()) return 0;
    const auto found = tags.find(this);
    return found == tags.end() ? 0 : found->second;
}

void TRecordImpl::ForgetTag() {
    auto& tags = table_->modelLink()->tags;
    if (tags.empty() || tags.erase(this) == 0) return;
    // Tags are mostly set on every record of a table for one sort and
    // cleared after it: the map's buckets go with the last tag.
    if (tags.empty()) decltype(ModelLink::tags)().swap(tags);
}

// ---------------------------------------------------------------------------
// Fields

int32_t TRecordImpl::FieldCount() {
    CheckAlive();
    return def().fieldCount();
}

TFieldDefImpl& TRecordImpl::FieldDefAt(int32_t index) {
    CheckAlive();
    return def().field(index);
}

int32_t TRecordImpl::FindIndex(std::string_view name) {
    CheckAlive();
    return def().Find(name);
}

int32_t TRecordImpl::IndexByName(std::string_view name) {
    int32_t i = FindIndex(name);
    if (i < 0)
        throw EDQEError("field " + Quoted(name) + " not found in table " + Quoted(def().name()));
    return i;
}

IPtr<IDQEField> TRecordImpl::Fields(int32_t index) {
    CheckAlive();
    if (index < 0 || index >= def().fieldCount())
        throw EDQEError("field index " + std::to_string(index) + " out of range in table " +
                        Quoted(def().name()));
    return MakeObject<TFieldImpl>(this, index);
}

// A missing field gives nil here, which Assign uses to skip fields the source lacks; FieldByName
// raises instead.
IPtr<IDQEField> TRecordImpl::FindField(const std::string& name) {
    int32_t i = FindIndex(name);
    if (i < 0) return nullptr;
    return MakeObject<TFieldImpl>(this, i);
}

IPtr<IDQEField> TRecordImpl::FieldByName(const std::string& name) {
    return MakeObject<TFieldImpl>(this, IndexByName(name));
}

// ---------------------------------------------------------------------------
// Values by position

const CompiledExpr* TRecordImpl::FormulaAt(int32_t index) const {
    const CompiledExpr& formula = slot<CompiledExpr>(index);
    return formula ? &formula : nullptr;
}

void TRecordImpl::SetFormula(int32_t index, CompiledExpr formula) {
    slot<CompiledExpr>(index) = std::move(formula);
}

// A borrowed pointer, null until DetailTableAt makes the nested table.
TTableImpl* TRecordImpl::DetailAt(int32_t index) const { return slot<TTableImpl*>(index); }

// A calculated field has its formula in the definition, with names meaning the record's own
// fields; an expression field has one in each record, with names meaning rows of the variable
// table. If row A's formula names B and B's names A, the guard holds A and B when A comes up
// again, and raises. No formula gives null.
TDQEVariant TRecordImpl::Computed(int32_t index) {
    const TFieldDefImpl& f = def().field(index);
    EvaluationGuard guard(this, index, f.name(), def().name());
    if (f.kind() == dtCalculated) {
        if (!f.calcFormula()) return {};
        return f.calcFormula()->Evaluate(OwnFieldsContext(*this));
    }
    const CompiledExpr* formula = FormulaAt(index);
    if (!formula) return {};
    // Looked up anew at each evaluation, so a variable table added or removed in between is
    // noticed. A failed lookup is no error yet: a formula without names still evaluates, and one
    // with names raises in VariablesContext.
    const VariableTable variables = ResolveVariables(*table_, f);
    return formula->Evaluate(VariablesContext(variables, f.name()));
}

TDQEVariant TRecordImpl::ValueAt(int32_t index) {
    CheckAlive();
    switch (def().field(index).kind()) {
        case dtExpression:
        case dtCalculated: return Computed(index);
        case dtDetail: return {};
        default: return Stored(index);
    }
}

void TRecordImpl::RaiseReadOnly(int32_t index) {
    throw EDQEError("field " + Quoted(def().field(index).name()) + " of table " +
                    Quoted(def().name()) + " cannot be written");
}

void TRecordImpl::StoreKey(const TDQEVariant& value) {
    const size_t key = size_t(def().keyIndex());
    if (state() == State::Attached) {
        if (value.IsNull())
            throw EDQEError("the key of a record in table " + Quoted(def().name()) +
                            " cannot be null");
        const int32_t oldID = KeyValue();
        const int32_t newID = value.AsInteger();
        // The table learns of the new ID before the slot changes, so that if ChangeKey raises, the
        // record still holds the old key. Writing the same ID again skips this. A detached record
        // skips the whole block and may even have a null key.
        if (newID != oldID) table_->ChangeKey(this, oldID, newID);
    }
    Put(int32_t(key), value);
}

void TRecordImpl::Store(int32_t index, TDQEVariant value) {
    if (index == def().keyIndex())
        StoreKey(value);
    else
        Put(index, value);
    // Told after the write, so that the table finds the new value if it reads the field.
    Changed(index);
}

void TRecordImpl::SetValueAt(int32_t index, const TDQEVariant& value) {
    CheckAlive();
    const TFieldDefImpl& f = def().field(index);
    switch (f.kind()) {
        case dtExpression:
            SetExpressionAt(index, value.IsNull() ? std::string() : value.AsString());
            return;
        case dtCalculated:
        // RaiseReadOnly always throws, so control does not run on into the default.
        case dtDetail: RaiseReadOnly(index);
        default: break;
    }
    // A shortcut that spares a copy of the value when no conversion is needed. The key is kept out
    // of it because its write must pass StoreKey.
    if (index != def().keyIndex() && StoresAsIs(f.kind(), value)) {
        Put(index, value);
        Changed(index);
        return;
    }
    Store(index, CoercedFor(index, value));
}

TDQEVariant TRecordImpl::CoercedFor(int32_t index, const TDQEVariant& value) const {
    const TFieldDefImpl& f = def().field(index);
    try {
        return Coerce(f.kind(), value);
    } catch (const EConvertError& e) {
        // The conversion knows neither field nor table, so their names are added to the message
        // here.
        throw EConvertError(e.Message() + " (field " + Quoted(f.name()) + " of table " +
                            Quoted(def().name()) + ")");
    }
}

std::string TRecordImpl::ExpressionAt(int32_t index) {
    CheckAlive();
    if (def().field(index).kind() != dtExpression) return ValueAt(index).AsString();
    const CompiledExpr* formula = FormulaAt(index);
    return formula ? std::string(formula->Text()) : std::string();
}

void TRecordImpl::SetExpressionAt(int32_t index, const std::string& text) {
    CheckAlive();
    const TFieldDefImpl& f = def().field(index);
    // For a plain field the text is simply a value. SetValueAt comes back here for expression
    // fields alone, so the two do not call each other without end.
    if (f.kind() != dtExpression) {
        if (f.kind() == dtCalculated || f.kind() == dtDetail) RaiseReadOnly(index);
        SetValueAt(index, TDQEVariant(text));
        return;
    }
    if (text.empty()) {
        SetFormula(index, CompiledExpr());
        Changed(index);
        return;
    }
    SetFormulaText(index, text, nullptr);
}

// Compiles, checks the names and stores last, so that a formula in error leaves the old one in
// place. Copies pass the variables their plan has already resolved; with nil they are looked up
// here.
void TRecordImpl::SetFormulaText(int32_t index, std::string_view text, const VariableTable* variables) {
    const TFieldDefImpl& f = def().field(index);
    CompiledExpr formula;
    try {
        formula = table_->modelLink()->formulas.Compile(text);
    } catch (const EDQEExprError& e) {
        throw EDQEExprError("formula of field " + Quoted(f.name()) + ": " + e.Message(),
                            e.Position());
    }
    // A formula without names needs no variable table, so it is accepted even in a field that has
    // none.
    if (!formula.Names().empty())
        CheckVariables(*table_, index, f, formula, text,
                       variables ? *variables : ResolveVariables(*table_, f));
    SetFormula(index, std::move(formula));
    Changed(index);
}

bool TRecordImpl::IsNullAt(int32_t index) {
    CheckAlive();
    switch (def().field(index).kind()) {
        case dtExpression: return FormulaAt(index) == nullptr;
        // Answered without evaluating, so a calculated field is not null here even when its
        // formula yields null.
        case dtCalculated:
        case dtDetail: return false;
        default: return NullBit(index);
    }
}

void TRecordImpl::SetIsNullAt(int32_t index, bool isNull) {
    CheckAlive();
    const int32_t kind = def().field(index).kind();
    if (kind == dtCalculated || kind == dtDetail) RaiseReadOnly(index);
    if (kind == dtExpression) {
        if (isNull)
            SetExpressionAt(index, std::string());
        else if (!FormulaAt(index))
            SetExpressionAt(index, "0");
        return;
    }
    if (isNull) {
        Store(index, TDQEVariant());
        return;
    }
    // A field that holds a value keeps it. Both writes go through Store, so nulling the key of an
    // attached record raises.
    if (NullBit(index)) Store(index, ZeroOf(kind));
}

IPtr<IDQERecord> TRecordImpl::LinkedRecordAt(int32_t index) {
    CheckAlive();
    const TFieldDefImpl& f = def().field(index);
    if (f.kind() != dtReference)
        throw EDQEError("field " + Quoted(f.name()) + " of table " + Quoted(def().name()) +
                        " is not a reference field");
    // Nil is the answer in three cases: the reference is null, the linked table does not exist, or
    // no record there has the ID. A field of another kind is an error.
    if (NullBit(index)) return nullptr;
    TTableImpl* target = table_->FindRelatedTable(f.linkTable());
    if (!target) return nullptr;
    TRecordImpl* r = target->FindByID(slot<int32_t>(index));
    return r ? IPtr<IDQERecord>(r) : nullptr;
}

IPtr<IDQETable> TRecordImpl::DetailTableAt(int32_t index) {
    CheckAlive();
    const TFieldDefImpl& f = def().field(index);
    if (f.kind() != dtDetail)
        throw EDQEError("field " + Quoted(f.name()) + " of table " + Quoted(def().name()) +
                        " is not a detail table");
    // The nested table is made on first request and then kept, so asking for it changes the
    // record's slot but not its data. Later calls return the same table.
    if (TTableImpl* detail = DetailAt(index)) return IPtr<IDQETable>(static_cast<IDQETable*>(detail));
    auto detail = MakeObject<TTableImpl>(IPtr<TTableDefImpl>(f.detailDef()), table_->modelLink());
    detail->SetOwnerRecord(this);
    slot<TTableImpl*>(index) = detail.Detach();  // the record's own reference
    return IPtr<IDQETable>(static_cast<IDQETable*>(DetailAt(index)));
}

// ---------------------------------------------------------------------------
// Values by name

TDQEVariant TRecordImpl::GetValue(const std::string& name) { return ValueAt(IndexByName(name)); }

void TRecordImpl::SetValue(const std::string& name, const TDQEVariant& value) {
    SetValueAt(IndexByName(name), value);
}

std::string TRecordImpl::GetAsString(const std::string& name) {
    return ValueAt(IndexByName(name)).AsString();
}

void TRecordImpl::SetAsString(const std::string& name, const std::string& value) {
    SetValueAt(IndexByName(name), TDQEVariant(value));
}

int32_t TRecordImpl::GetAsInteger(const std::string& name) {
    return ValueAt(IndexByName(name)).AsInteger();
}

void TRecordImpl::SetAsInteger(const std::string& name, int32_t value) {
    SetValueAt(IndexByName(name), TDQEVariant(value));
}

double TRecordImpl::GetAsFloat(const std::string& name) {
    return ValueAt(IndexByName(name)).AsFloat();
}

void TRecordImpl::SetAsFloat(const std::string& name, double value) {
    SetValueAt(IndexByName(name), TDQEVariant(value));
}

bool TRecordImpl::GetAsBoolean(const std::string& name) {
    return ValueAt(IndexByName(name)).AsBoolean();
}

void TRecordImpl::SetAsBoolean(const std::string& name, bool value) {
    SetValueAt(IndexByName(name), TDQEVariant(value));
}

std::string TRecordImpl::GetExpression(const std::string& name) {
    return ExpressionAt(IndexByName(name));
}

void TRecordImpl::SetExpression(const std::string& name, const std::string& text) {
    SetExpressionAt(IndexByName(name), text);
}

bool TRecordImpl::IsNull(const std::string& name) { return IsNullAt(IndexByName(name)); }

void TRecordImpl::SetIsNull(const std::string& name, bool isNull) {
    SetIsNullAt(IndexByName(name), isNull);
}

IPtr<IDQERecord> TRecordImpl::GetLinkedRecord(const std::string& name) {
    CheckAlive();
    // A name such as "~Parent" reads the field Parent as an ID in this record's own table,
    // whatever kind the field is. Without the "~" the field must be a reference and its link table
    // is searched.
    if (name.empty() || name[0] != '~') return LinkedRecordAt(IndexByName(name));
    const TDQEVariant id = ValueAt(IndexByName(name.substr(1)));
    if (id.IsNull()) return nullptr;
    TRecordImpl* r = table_->FindByID(id.AsInteger());
    return r ? IPtr<IDQERecord>(r) : nullptr;
}

IPtr<IDQETable> TRecordImpl::DetailTable(const std::string& name) {
    return DetailTableAt(IndexByName(name));
}

// ---------------------------------------------------------------------------
// Copies

void TRecordImpl::Assign(const IPtr<IDQERecord>& source) {
    CheckAlive();
    if (!source) throw EDQEError("Assign needs a source record");
    // Copying a record to itself would change nothing, so it ends here.
    if (source.get() == static_cast<IDQERecord*>(this)) return;
    const int32_t count = def().fieldCount();
    // Fields are paired by name through the source's interface, so the source may come from
    // another table. Calculated fields hold nothing to copy, and nested tables are left alone. The
    // fields are written one by one: if one raises, those before it keep their new values.
    for (int32_t i = 0; i < count; ++i) {
        const TFieldDefImpl& f = def().field(i);
        if (f.kind() == dtCalculated || f.kind() == dtDetail) continue;
        IPtr<IDQEField> from = source->FindField(f.name());
        if (!from) continue;
        if (i == def().keyIndex() && state() == State::Attached) {
            const TDQEVariant id = from->Value();
            // Keys must stay present and unique in a table, so an attached record takes over the
            // source's ID only when it is non-null and free. With ID 7 held by another record,
            // this one keeps its own key and still gets the other fields.
            if (id.IsNull()) continue;
            TRecordImpl* holder = table_->FindByID(id.AsInteger());
            if (holder && holder != this) continue;  // the key stays
        }
        if (f.kind() == dtExpression) {
            if (from->IsNull())
                SetExpressionAt(i, std::string());
            else
                SetExpressionAt(i, from->DataType() == dtExpression ? from->Expression()
                                                                     : from->AsString());
            continue;
        }
        SetValueAt(i, from->Value());
    }
}

// The result of matching two definitions once, so that copying many records need not search for
// names or choose conversions each time. Steps run in the order of the destination's fields.
struct RecordCopyPlan {
    enum class Action : uint8_t {
        Text,           // a text, slot to slot
        Int32,          // an integer or a reference (both an int32), slot to slot
        Float,          // slot to slot
        Boolean,        // slot to slot
        Convert,        // a plain value of another kind
        Formula,        // a formula, its compiled tree shared
        FormulaText,    // a plain value taken as a formula's text
        FormulaOfText,  // a text field's text, read where it lies, as a formula's
        Detail,         // a nested table's records
    };
    struct Step {
        Action action;
        int32_t kind;  // of the destination field
        int32_t to;
        int32_t from;
        TRecordImpl::TSlotPlace toPlace;
        TRecordImpl::TSlotPlace fromPlace;
        VariableTable variables;  // formulas only
    };
    std::vector<Step> steps;
    // The source's texts the Text steps copy, to count their bytes first.
    std::vector<TRecordImpl::TSlotPlace> texts;
};

namespace {

// Whether plain fields of the two kinds hold a value the same way, so that a
// copy from one to the other is the stored bytes (an integer and a reference
// are both an int32).
bool SameStorage(int32_t kind, int32_t sourceKind) {
    const auto integral = [](int32_t k) { return k == dtInteger || k == dtReference; };
    return kind == sourceKind || (integral(kind) && integral(sourceKind));
}

// The slot-to-slot action for a plain kind.
RecordCopyPlan::Action SlotAction(int32_t kind) {
    using Action = RecordCopyPlan::Action;
    switch (kind) {
        case dtString: return Action::Text;
        case dtFloat: return Action::Float;
        case dtBoolean: return Action::Boolean;
        default: return Action::Int32;
    }
}

}  // namespace

std::shared_ptr<const TRecordImpl::CopyPlan> TRecordImpl::PlanCopy(TTableImpl& to, const TTableDefImpl& from,
                                                                    CopyScope scope) {
    const TTableDefImpl& d = to.def();
    // The plan is noted on the destination's definition, under the source definition's serial and
    // the scope, so the next copy between the two gets it without any matching.
    if (auto noted = d.NotedCopyPlan(from.serial(), scope)) return noted;
    auto plan = std::make_shared<CopyPlan>();
    bool ofDefinitionsAlone = true;  // no formula field, whose variables `to` finds
    const TTableDefImpl& sd = from;
    plan->steps.reserve(size_t(d.fieldCount()));
    for (int32_t i = 0; i < d.fieldCount(); ++i) {
        const int32_t kind = d.field(i).kind();
        // A copy of values alone leaves out the key and the nested tables.
        if (scope == CopyScope::Values && (i == d.keyIndex() || kind == dtDetail)) continue;
        const int32_t j = sd.Find(d.field(i).name());
        if (j < 0) continue;
        const int32_t sourceKind = sd.field(j).kind();
        // Convert is the starting choice and stays when the storage differs, as from an integer to
        // a float field, or from a computed field to a plain one.
        CopyPlan::Step step{CopyPlan::Action::Convert, kind, i, j, PlaceOf(d, i), PlaceOf(sd, j), {}};
        switch (kind) {
            // Continues the loop over the fields, so no step is added: a calculated field has no
            // value of its own to receive.
            case dtCalculated: continue;
            case dtDetail:
                if (sourceKind != dtDetail) continue;
                step.action = CopyPlan::Action::Detail;
                break;
            case dtExpression:
                if (sourceKind == dtExpression) {
                    step.action = CopyPlan::Action::Formula;
                } else {
                    step.action =
                        sourceKind == dtString ? CopyPlan::Action::FormulaOfText : CopyPlan::Action::FormulaText;
                }
                step.variables = ResolveVariables(to, d.field(i));
                // The step now points to a table found from `to`. Noted on the definition, it
                // would be handed to other tables of that definition, whose variables may lie
                // elsewhere, so such a plan serves this caller alone.
                ofDefinitionsAlone = false;
                break;
            default:
                if (!SameStorage(kind, sourceKind)) break;
                step.action = SlotAction(kind);
                if (step.action == CopyPlan::Action::Text) plan->texts.push_back(step.fromPlace);
                break;
        }
        plan->steps.push_back(std::move(step));
    }
    if (ofDefinitionsAlone) d.NoteCopyPlan(from.serial(), scope, plan);
    return plan;
}

// Must count the very texts that CopyFrom places behind the values, because the room there is
// handed out without a further check. Short ones stay in their slots and null ones are skipped.
std::size_t TRecordImpl::CopiedTextBytes(const TRecordImpl& source, const CopyPlan& plan) {
    std::size_t bytes = 0;
    for (const TSlotPlace& text : plan.texts) {
        if (source.StoredIsNull(text)) continue;
        const std::size_t size = source.SlotAt<Text>(text).size();
        if (Text::IsLong(size)) bytes += size;
    }
    return bytes;
}

void TRecordImpl::CopyFrom(TRecordImpl& source, const CopyPlan& plan, char* room) {
    // A copied value's text as the formula of the step's field: none when empty.
    const auto setFormulaOf = [this](const CopyPlan::Step& step, std::string_view text) {
        if (text.empty())
            SetFormula(step.to, CompiledExpr());
        else
            SetFormulaText(step.to, text, &step.variables);
    };
    // This is a new record (MakeCopy's): every value null, every slot empty.
    // A null value leaves its field so; a plain one is its slot's bytes.
    const std::byte* src = source.data();
    std::byte* dst = data();
    // A set bit means null, so storing a value clears it. With mask 4 a byte of 0xFF becomes 0xFB.
    const auto holdsValue = [dst](const TSlotPlace& p) { dst[p.nullByte] &= ~std::byte{p.nullMask}; };
    const auto copyBytes = [&](const CopyPlan::Step& step, std::size_t size) {
        if (source.StoredIsNull(step.fromPlace)) return;
        std::memcpy(dst + step.toPlace.offset, src + step.fromPlace.offset, size);
        holdsValue(step.toPlace);
    };
    for (const CopyPlan::Step& step : plan.steps) {
        switch (step.action) {
            case CopyPlan::Action::Text: {
                if (source.StoredIsNull(step.fromPlace)) break;
                const Text& from = source.SlotAt<Text>(step.fromPlace);
                Text& to = SlotAtOffset<Text>(step.toPlace.offset);
                if (from.IsInline()) {
                    to.CopyInline(from);
                } else {
                    const std::string_view value = from.view();
                    to.AssignInBlock(value, room);  // CopiedTextBytes made room for it
                    // Texts are packed one behind another, with no gap or terminator added here;
                    // the next starts where this one ends.
                    room += value.size();
                }
                holdsValue(step.toPlace);
                break;
            }
            case CopyPlan::Action::Int32: copyBytes(step, sizeof(int32_t)); break;
            case CopyPlan::Action::Float: copyBytes(step, sizeof(double)); break;
            case CopyPlan::Action::Boolean: copyBytes(step, sizeof(bool)); break;
            case CopyPlan::Action::Convert:
                // ValueAt also evaluates computed source fields, so a plain field receives their
                // result and not their formula.
                Put(step.to, CoercedFor(step.to, source.ValueAt(step.from)));
                break;
            case CopyPlan::Action::Formula: {
                const CompiledExpr& formula = source.slot<CompiledExpr>(step.from);
                if (!formula) break;
                // Names are checked again although the formula is already compiled, because the
                // destination's variable table need not be the source's and may lack a name.
                if (!formula.Names().empty())
                    CheckVariables(*table_, step.to, def().field(step.to), formula, formula.Text(),
                                   step.variables);
                SetFormula(step.to, formula);
                Changed(step.to);
                break;
            }
            case CopyPlan::Action::FormulaText:
                // The source is read by value here, since its text has to be made first, while the
                // next case can look at the stored text directly.
                if (!source.IsNullAt(step.from)) setFormulaOf(step, source.ValueAt(step.from).AsString());
                break;
            case CopyPlan::Action::FormulaOfText:
                if (!source.StoredIsNull(step.fromPlace)) setFormulaOf(step, source.StoredText(step.fromPlace));
                break;
            case CopyPlan::Action::Detail:
                // An empty or missing nested table is passed over, so that the copy does not
                // create a table just to leave it empty.
                if (TTableImpl* detail = source.DetailAt(step.from); detail && detail->count() > 0)
                    DetailTableAt(step.to)->AppendRecordsFrom(IPtr<IDQETable>(static_cast<IDQETable*>(detail)));
                break;
        }
    }
}

}  // namespace vorn::dqe
