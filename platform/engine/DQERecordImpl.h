// A record of the reference engine: its values live right behind the object,
// in one block of its model's record arena, each field in the width its kind
// needs (see TTableDefImpl::fieldOffset): a short text inline, a longer one
// in room at the end of the same block while the room lasts, else on the
// heap, a formula as a pointer to the compiled tree that records share, a
// nested table as a pointer. Field objects are made on demand.
//
// A record is detached (from NewRecord: knows its table, is not in it),
// attached (in the table, which owns it) or dead (deleted, its table cleared
// or gone). A detached record holds a reference to its table so that the table
// outlives it; an attached one only a raw back-link that the table cuts when
// the record leaves it. Every call on a dead record raises EDQEError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/dqe/DQE.h"
#include "platform/engine/DQEExpr.h"
#include "platform/engine/DQERecordArena.h"
#include "platform/engine/DQETableImpl.h"

namespace vorn::dqe {

class TTableImpl;
class TTableDefImpl;
class TFieldDefImpl;
struct VariableTable;

class alignas(8) TRecordImpl final : public Implements<IDQERecord> {
public:
    // A detached record of `table` with every value null. `holdTable` false is
    // for a record made while its table is being constructed (nobody holds the
    // table yet) and attached at once. The only ways records are made: the
    // object and its values are one block, with room for `textRoom` bytes of
    // long texts at its end (as many more as the heap's block has anyway),
    // which the texts set on the record take front to back while they fit.
    // A maker that guesses how much a record's texts take (a reader: the
    // record before it; a table: the last record appended to it) spares an
    // allocation of each.
    static IPtr<TRecordImpl> Make(TTableImpl* table, bool holdTable = true, std::size_t textRoom = 0);
    // A guess of a record's long texts is at most this, so that one record
    // with a long note does not make every one after it larger.
    static constexpr std::size_t kMostGuessedTextRoom = 512;
    ~TRecordImpl() override;
    // The last Release ends the record and gives its block back to the
    // arena it came from.
    void operator delete(TRecordImpl* record, std::destroying_delete_t) noexcept;

    // IDQERecord
    int32_t VORN_STDCALL ID() override;
    int32_t VORN_STDCALL Index() override;
    IPtr<IDQETable> VORN_STDCALL Table() override;
    void VORN_STDCALL Delete() override;
    void VORN_STDCALL Assign(const IPtr<IDQERecord>& source) override;
    int32_t VORN_STDCALL FieldCount() override;
    IPtr<IDQEField> VORN_STDCALL Fields(int32_t index) override;
    IPtr<IDQEField> VORN_STDCALL FindField(const std::string& name) override;
    IPtr<IDQEField> VORN_STDCALL FieldByName(const std::string& name) override;
    TDQEVariant VORN_STDCALL GetValue(const std::string& name) override;
    void VORN_STDCALL SetValue(const std::string& name, const TDQEVariant& value) override;
    std::string VORN_STDCALL GetAsString(const std::string& name) override;
    void VORN_STDCALL SetAsString(const std::string& name, const std::string& value) override;
    int32_t VORN_STDCALL GetAsInteger(const std::string& name) override;
    void VORN_STDCALL SetAsInteger(const std::string& name, int32_t value) override;
    double VORN_STDCALL GetAsFloat(const std::string& name) override;
    void VORN_STDCALL SetAsFloat(const std::string& name, double value) override;
    bool VORN_STDCALL GetAsBoolean(const std::string& name) override;
    void VORN_STDCALL SetAsBoolean(const std::string& name, bool value) override;
    std::string VORN_STDCALL GetExpression(const std::string& name) override;
    void VORN_STDCALL SetExpression(const std::string& name, const std::string& text) override;
    bool VORN_STDCALL IsNull(const std::string& name) override;
    void VORN_STDCALL SetIsNull(const std::string& name, bool isNull) override;
    IPtr<IDQERecord> VORN_STDCALL GetLinkedRecord(const std::string& name) override;
    IPtr<IDQETable> VORN_STDCALL DetailTable(const std::string& name) override;
    int32_t VORN_STDCALL GetTag() override;
    void VORN_STDCALL SetTag(int32_t tag) override;

    // Access by field position, shared with field objects and property
    // tables. Each checks that the record is alive; REQUIRES a valid index.
    TFieldDefImpl& FieldDefAt(int32_t index);
    TDQEVariant ValueAt(int32_t index);
    void SetValueAt(int32_t index, const TDQEVariant& value);
    std::string ExpressionAt(int32_t index);
    void SetExpressionAt(int32_t index, const std::string& text);
    bool IsNullAt(int32_t index);
    void SetIsNullAt(int32_t index, bool isNull);
    IPtr<IDQERecord> LinkedRecordAt(int32_t index);
    IPtr<IDQETable> DetailTableAt(int32_t index);
    // Position of a field by name: -1 (FindField) or EDQEError (FieldByName).
    int32_t FindIndex(std::string_view name);
    int32_t IndexByName(std::string_view name);

    // Engine internals (no liveness check; callers hold a live record).

    // Records lie wherever the heap put them, so a pass over a table's
    // records mostly waits for their memory; asking for the block of the
    // record a few places ahead while one is handled hides most of it.
    // `blockBytes` is BlockBytes of the record's table definition: every
    // cache line the block touches is asked for, its null bits at the end too.
    static constexpr std::size_t kPrefetchAhead = 8;
    static std::size_t BlockBytes(const TTableDefImpl& def);
    static void Prefetch(const TRecordImpl* record, std::size_t blockBytes) {
        constexpr std::uintptr_t kLine = 64;
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(record) & ~(kLine - 1);
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(record) + blockBytes;
        for (std::uintptr_t line = start; line < end; line += kLine)
            __builtin_prefetch(reinterpret_cast<const void*>(line));
    }
    bool IsAlive() const { return state() == State::Detached || state() == State::Attached; }
    bool IsAttached() const { return state() == State::Attached; }
    // Raises EDQEError unless the record and its table are alive.
    void CheckAlive() const {
        if (!IsAlive()) RaiseDead();
        table_->CheckAlive();
    }
    TTableImpl* table() const { return table_; }
    // The stored value of a plain field (not computed, not converted), and
    // whether it equals `value` exactly (TDQEVariant's ==) without a copy;
    // `valueText` is the text of a text value (unused otherwise).
    TDQEVariant Stored(int32_t index) const;
    bool StoredEquals(int32_t index, const TDQEVariant& value, std::string_view valueText) const;
    // A field's value where it lies, for a reader of every value of a table
    // (the model-file writer) that needs no variant and no copy of each text.
    // The value of a plain field REQUIRES a field of that kind that is not
    // null; a formula is nil when the field has none, a nested table nil
    // while nobody has asked for it (so it has no records).
    bool StoredIsNull(int32_t index) const { return NullBit(index); }
    std::string_view StoredText(int32_t index) const;
    int32_t StoredInteger(int32_t index) const { return slot<int32_t>(index); }
    double StoredFloat(int32_t index) const { return slot<double>(index); }
    bool StoredBoolean(int32_t index) const { return slot<bool>(index); }
    // For a reader filling a new record: the value of field `index`, not
    // null, as SetValueAt stores it. REQUIRES a detached record and a field
    // of the value's kind (an integer: integer or reference, the key
    // included; a text: not the key). A text is copied, a long one into the
    // record's room when it fits there; StoreText tells whether it was a
    // long text (one that lies outside the slot).
    bool StoreText(int32_t index, std::string_view text);
    // The bytes of the long texts the record holds, wherever they lie.
    std::size_t LongTextBytes() const;
    // For a reader done with a new record: the room its texts left unused
    // goes back to the arena where the record's block can shrink in place
    // (it is the last one made); a text set later that does not fit lies on
    // the heap, as one past the room always does.
    void GiveBackRoom();
    void StoreInteger(int32_t index, int32_t value) { StoreScalar(index, value); }
    void StoreFloat(int32_t index, double value) { StoreScalar(index, value); }
    void StoreBoolean(int32_t index, bool value) { StoreScalar(index, value); }
    // The same reads for a reader of many records of one table definition,
    // which looks the place of each field up once (PlaceOf) instead of once
    // a value. REQUIRES a record of a table of that definition.
    struct TSlotPlace {
        uint32_t offset = 0;    // of the field's slot in the value block
        uint32_t nullByte = 0;  // of the byte holding its null bit
        uint8_t nullMask = 0;
    };
    static TSlotPlace PlaceOf(const TTableDefImpl& def, int32_t index);
    bool StoredIsNull(const TSlotPlace& p) const {
        return (std::to_integer<uint8_t>(data()[p.nullByte]) & p.nullMask) != 0;
    }
    std::string_view StoredText(const TSlotPlace& p) const;
    int32_t StoredInteger(const TSlotPlace& p) const { return SlotAt<int32_t>(p); }
    double StoredFloat(const TSlotPlace& p) const { return SlotAt<double>(p); }
    bool StoredBoolean(const TSlotPlace& p) const { return SlotAt<bool>(p); }
    // The slot's handle; its tree is shared between records, so it lies
    // wherever it was compiled.
    const CompiledExpr* StoredFormula(const TSlotPlace& p) const {
        const CompiledExpr& formula = SlotAt<CompiledExpr>(p);
        return formula ? &formula : nullptr;
    }
    TTableImpl* StoredDetail(const TSlotPlace& p) const { return SlotAt<TTableImpl*>(p); }
    bool KeyIsNull() const;
    int32_t KeyValue() const;
    // The tag GetTag gives, kept by the model for the few records that have
    // one (most have none, and a tag is set and cleared for a sort).
    int32_t tag() const;
    // How the records of one table copy into another: the same-named fields
    // paired, each with what its copy takes, worked out once per table pair
    // (slot places, the variable table of each formula field).
    // A plan that depends on the two definitions alone is made once and
    // kept by `to`'s definition for the next copy from `from`'s.
    using CopyPlan = RecordCopyPlan;
    static std::shared_ptr<const CopyPlan> PlanCopy(TTableImpl& to, const TTableDefImpl& from,
                                                    CopyScope scope = CopyScope::Everything);
    // A detached record of `table` (the plan's destination table; `holdTable`
    // as for Make) holding a copy of every value, formula and nested table of
    // `source` (a record of a table of the plan's source definition), the key
    // included. The long texts it copies as they are lie in its own block
    // (the texts of the source are known, unlike a new record's), which
    // spares an allocation of each; a text set later goes elsewhere, as any
    // record's does. Raises what copying a value raises.
    static IPtr<TRecordImpl> MakeCopy(TTableImpl* table, bool holdTable, TRecordImpl& source,
                                      const CopyPlan& plan);

private:
    friend class TTableImpl;
    enum class State : uint8_t { Detached, Attached, Deleted, Orphaned };
    class Text;

    // A record in the block its model's arena gave with `arenaAt`.
    TRecordImpl(TTableImpl* table, bool holdTable, uint32_t arenaAt) noexcept;
    // A new record of `table` in a block of `values` bytes of values and
    // `room` bytes behind them.
    static IPtr<TRecordImpl> New(TTableImpl* table, bool holdTable, std::size_t values, std::size_t room);
    // The bytes of the record's block, as its arena gave it (of a block in a
    // chunk: only a heap block of its own has room past what two counts of
    // 16 bits can say).
    std::size_t BlockBytesOfThis() const { return sizeof(TRecordImpl) + roomAt_ + roomLeft_; }
    // The model's tag of the record is forgotten (set to 0, or the record
    // leaves its table).
    void ForgetTag();

    [[noreturn]] void RaiseDead() const;
    // The copy of MakeCopy into this new record; its long texts go to `room`,
    // which has room for them all (CopiedTextBytes).
    void CopyFrom(TRecordImpl& source, const CopyPlan& plan, char* room);
    static std::size_t CopiedTextBytes(const TRecordImpl& source, const CopyPlan& plan);
    // The room behind `values` bytes of values for `bytes` or more of long
    // texts: as many more as the arena's block for the record has anyway.
    static std::size_t RoomBeyond(std::size_t values, std::size_t bytes);
    // The record's room for long texts: `bytes` from `at` in the value block
    // (none where a place does not fit the fields below).
    void SetRoom(std::size_t at, std::size_t bytes);
    // A text into field `index`'s slot: a long one into the room when it
    // fits or the room can grow to fit it, else to the heap.
    void PutText(int32_t index, std::string_view text);
    // `bytes` or more of room more, where the record's block can grow in
    // place (it is the last one its arena made); false, and the room as it
    // was, where it cannot.
    bool GrowRoom(std::size_t bytes);
    TTableDefImpl& def() const { return table_->def(); }
    // The value block and the slots in it.
    std::byte* data() { return reinterpret_cast<std::byte*>(this) + sizeof(TRecordImpl); }
    const std::byte* data() const { return reinterpret_cast<const std::byte*>(this) + sizeof(TRecordImpl); }
    // The slot at `offset` in the value block, as the T it holds.
    template <class T>
    T& SlotAtOffset(uint32_t offset) {
        return *std::launder(reinterpret_cast<T*>(data() + offset));
    }
    template <class T>
    const T& SlotAtOffset(uint32_t offset) const {
        return *std::launder(reinterpret_cast<const T*>(data() + offset));
    }
    template <class T>
    T& slot(int32_t index) {
        return SlotAtOffset<T>(def().fieldOffset(index));
    }
    template <class T>
    const T& slot(int32_t index) const {
        return SlotAtOffset<T>(def().fieldOffset(index));
    }
    template <class T>
    const T& SlotAt(const TSlotPlace& p) const {
        return SlotAtOffset<T>(p.offset);
    }
    bool NullBit(int32_t index) const {
        const auto byte = std::to_integer<uint8_t>(data()[def().nullBitsOffset() + uint32_t(index) / 8]);
        return (byte >> (index % 8)) & 1;
    }
    void SetNullBit(int32_t index, bool isNull);
    template <class T>
    void StoreScalar(int32_t index, T value) {
        slot<T>(index) = value;
        SetNullBit(index, false);
    }
    // Frees what the values own (long texts, formulas, nested tables) and
    // makes every value null; the nested tables die.
    void ReleaseValues();
    // Ends the formula slots' lives, which the constructor began; the record
    // is left without values.
    void EndFormulaSlots();
    // Stores a value already of the field's kind (see Coerce), no checks.
    void Put(int32_t index, const TDQEVariant& value);
    // `value` as field `index` stores it; EConvertError naming the field when
    // it does not convert.
    TDQEVariant CoercedFor(int32_t index, const TDQEVariant& value) const;
    // The same value from a plain field of the same kind of `source`.
    void CopySlot(int32_t index, const TRecordImpl& source, int32_t from);
    void SetFormula(int32_t index, CompiledExpr formula);
    // Compiles a non-empty `text` and sets it after checking its names
    // against `variables` (nil: the field's own, looked up now).
    void SetFormulaText(int32_t index, std::string_view text, const VariableTable* variables);
    const CompiledExpr* FormulaAt(int32_t index) const;
    TTableImpl* DetailAt(int32_t index) const;
    TDQEVariant Computed(int32_t index);
    void StoreKey(const TDQEVariant& value);
    void Store(int32_t index, TDQEVariant value);
    void Changed(int32_t index);
    [[noreturn]] void RaiseReadOnly(int32_t index);
    // Called by the table.
    void Attach(int32_t position);
    // The record leaves its table for good; `deleted` tells a deletion from
    // the loss of the table. Nested tables die with it.
    void Kill(bool deleted);

    // Where the record's block lies in its arena (RecordArena::Free), in the
    // word the reference count leaves behind the table pointer of the
    // interface, so that a record object takes 32 bytes.
    uint32_t at_;
    // Counted as a reference while the record is detached (holdsTable_), so
    // the table outlives it; a raw back-link once the table owns the record.
    // The position and the flags share a word (a table holds at most
    // kMaxRecordsPerTable, well inside 27 bits).
    TTableImpl* table_;
    int32_t index_ : 28 = -1;
    uint32_t state_ : 2 = uint32_t(State::Detached);
    uint32_t holdsTable_ : 1 = false;
    uint32_t marked_ : 1 = false;  // scratch flag for bulk deletion
    // The room left for long texts, in the word the alignment leaves free;
    // the block ends where the room does.
    uint16_t roomAt_ = 0;
    uint16_t roomLeft_ = 0;
    State state() const { return State(state_); }
    void SetState(State state) { state_ = uint32_t(state); }
    // The value block follows the object.
};

// A text value in 8 bytes, the last of which tells where it lies:
// - 0 to 7: inline, the length of the text in the bytes before it;
// - kInBlock: in room of the record's own block, behind the slot by the
//   first four bytes, as long as the next three say;
// - kHeap: in a block of its own, whose address the first seven bytes hold
//   (the block holds the length, then the characters).
// Made as "" (all zero); Free gives a heap block back and leaves "".
class TRecordImpl::Text {
public:
    // Whether a text of `size` bytes lies outside the slot.
    static bool IsLong(std::size_t size) { return size > kMostInline; }
    bool IsInline() const { return uint8_t(bytes_[7]) <= kMostInline; }
    // An inline text, slot as it is, into an empty slot.
    void CopyInline(const Text& from) { std::memcpy(bytes_, from.bytes_, sizeof bytes_); }
    // view().size(), without finding the characters of an inline or
    // in-block text.
    std::size_t size() const {
        const uint8_t where = uint8_t(bytes_[7]);
        if (where <= kMostInline) return where;
        if (where == kInBlock) return std::size_t((Word() >> 32) & kMostInBlock);
        return view().size();
    }
    std::string_view view() const {
        const uint8_t where = uint8_t(bytes_[7]);
        if (where <= kMostInline) return {bytes_, where};
        const uint64_t word = Word();
        if (where == kInBlock)
            return {reinterpret_cast<const char*>(this) + uint32_t(word), std::size_t((word >> 32) & kMostInBlock)};
        const char* block = reinterpret_cast<const char*>(uintptr_t(word & kAddressBits));
        uint32_t size;
        std::memcpy(&size, block, sizeof size);
        return {block + sizeof size, size};
    }
    // `s` may be the slot's own text: the new one is made before the old
    // one goes.
    void Assign(std::string_view s) {
        if (!IsLong(s.size())) {
            char inline_[sizeof bytes_] = {};
            std::memcpy(inline_, s.data(), s.size());
            inline_[7] = char(s.size());
            Free();
            std::memcpy(bytes_, inline_, sizeof bytes_);
            return;
        }
        if (s.size() > UINT32_MAX) throw std::bad_alloc();
        const uint32_t size = uint32_t(s.size());
        char* block = new char[sizeof size + size];
        std::memcpy(block, &size, sizeof size);
        std::memcpy(block + sizeof size, s.data(), size);
        const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(block));
        if (address & ~kAddressBits) {
            // No heap of the targets hands out such an address; should one,
            // the text is refused rather than its address cut.
            delete[] block;
            throw std::bad_alloc();
        }
        Free();
        SetWord(address | uint64_t(kHeap) << 56);
    }
    // A long text (REQUIRED: more than 7 bytes) put in `room`, which lies
    // behind the slot in the record's own block, apart from every text
    // there, and is never freed on its own. A text too long to say so goes
    // to the heap instead.
    void AssignInBlock(std::string_view s, char* room) {
        if (s.size() > kMostInBlock) return Assign(s);
        CopyLong(room, s.data(), s.size());
        Free();
        const auto behind = uint64_t(uint32_t(room - reinterpret_cast<const char*>(this)));
        SetWord(behind | uint64_t(s.size()) << 32 | uint64_t(kInBlock) << 56);
    }
    void Free() {
        if (uint8_t(bytes_[7]) == kHeap) delete[] reinterpret_cast<char*>(uintptr_t(Word() & kAddressBits));
        SetWord(0);
    }

private:
    static constexpr uint8_t kMostInline = 7;
    static constexpr uint8_t kInBlock = 0x80;
    static constexpr uint8_t kHeap = 0x81;
    static constexpr uint64_t kMostInBlock = 0xFFFFFF;
    static constexpr uint64_t kAddressBits = (uint64_t(1) << 56) - 1;
    // The slot as one little-endian word (both targets are little-endian).
    uint64_t Word() const {
        uint64_t word;
        std::memcpy(&word, bytes_, sizeof word);
        return word;
    }
    void SetWord(uint64_t word) { std::memcpy(bytes_, &word, sizeof word); }
    // The `size` bytes of a long text (more than 7): most are names and codes
    // of at most 32 bytes, copied in overlapping words without a call.
    static void CopyLong(char* to, const char* from, std::size_t size) {
        uint64_t w[4];
        if (size <= 16) {
            std::memcpy(&w[0], from, 8);
            std::memcpy(&w[1], from + size - 8, 8);
            std::memcpy(to, &w[0], 8);
            std::memcpy(to + size - 8, &w[1], 8);
        } else if (size <= 32) {
            std::memcpy(&w[0], from, 16);
            std::memcpy(&w[2], from + size - 16, 16);
            std::memcpy(to, &w[0], 16);
            std::memcpy(to + size - 16, &w[2], 16);
        } else {
            std::memcpy(to, from, size);
        }
    }
    char bytes_[8];
};

inline std::string_view TRecordImpl::StoredText(const TSlotPlace& p) const { return SlotAt<Text>(p).view(); }

}  // namespace vorn::dqe
