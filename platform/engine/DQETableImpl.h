// A table of the reference engine: ordered records, a hash index over their
// IDs, and a change counter that live views and lookup caches compare against.
//
// A table belongs to a database, to the record that owns it (a detail table)
// or to nobody (a query result). Its links upwards are not owning: the owner
// cuts them when it goes, and the table is dead from then on (every call
// raises EDQEError). The model is reached through a shared ModelLink that the
// model clears when it is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "host/dqe/DQE.h"
#include "platform/engine/DQEInlineVector.h"
#include "platform/engine/DQERecordArena.h"
#include "platform/engine/DQETableDefImpl.h"

namespace vorn::dqe {

class TModelImpl;
class TDatabaseImpl;
class TRecordImpl;

// How many records a table holds inside itself, and as many IDs: a nested
// table's rate detail has two or three rows, and needs no array of its own.
inline constexpr std::size_t kRecordsInsideTable = 3;

// The engine's object behind one of its interfaces: `p` as an `Impl`, nil
// when `p` is nil or another implementation's. The engine's classes are
// final, so the exact type is the whole test: one comparison, where a
// dynamic_cast walks the class hierarchy (it is asked once a record on the
// paths that copy records).
template <class Impl, class Interface>
Impl* EngineObject(Interface* p) {
    static_assert(std::is_final_v<Impl>, "only a final class is told by its exact type");
    if (!p || typeid(*p) != typeid(Impl)) return nullptr;
    return static_cast<Impl*>(p);
}

// Compiled formulas by their text. Formula texts repeat massively (the same
// cost base on thousands of rows), and a compiled formula never changes, so
// records share it. Only parsing is cached: checking a formula's variables is
// up to the field that takes it. Texts that do not parse are not kept.
//
// The cache finds a formula however far apart the records that share it lie
// in the table. It holds each formula it compiled until it fills, and then
// lets go of those no record holds any longer: it holds the formulas in use
// at its last sweep and at most as many again (at least kFirstRoom in all).
// A formula no record holds is found again until then.
class FormulaCache {
public:
    // Raises EDQEExprError as CompiledExpr::ParseFormula does.
    CompiledExpr Compile(std::string_view text);
    // How many of its formulas something besides the cache holds.
    std::size_t TreesHeld() const;
    // How many formulas it holds, used or not.
    std::size_t TreesKept() const { return count_; }

private:
    // Texts come in whatever order the records hold them, so nearly every
    // lookup lands somewhere new: an open-addressing table reaches a text's
    // formula in a step or two, where a node map walks its bucket's chain.
    static std::size_t HashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }
    // The slot of `text`, holding its formula, or the free one where it
    // would go.
    CompiledExpr& SlotOf(std::string_view text, std::size_t hash);
    // Every formula held in a table of `slots` slots (a power of two, a
    // third more than the formulas), those no record holds left out when
    // `dropUnused`.
    void Place(std::size_t slots, bool dropUnused);

    static constexpr std::size_t kFirstSlots = 16;   // a small model's few formulas
    static constexpr std::size_t kFirstRoom = 4096;  // formulas held before the first sweep
    std::vector<CompiledExpr> slots_;  // at most three in four of them taken
    std::size_t count_ = 0;            // the slots taken
    std::size_t room_ = kFirstRoom;    // how many it holds before it lets go of the unused
};

// A table's records in their order.
using TRecordList = TInlineVector<IPtr<TRecordImpl>, kRecordsInsideTable>;

// The records of a table by ID. While every record's ID is the first one's
// plus its position (a table filled in ID order from a file, a copy, fresh
// IDs: the usual case) the index holds nothing of its own and finds a record
// at its place in the table's list. Once that no longer holds it is a plain
// array from the lowest ID on while the IDs are dense, so that appending in
// ID order and looking up neighbours stay in the cache; IDs spread too
// thinly for that switch it to an open-addressing hash table for good (until
// cleared).
class IDIndex {
public:
    // `records`: the table's list, which the index reads while it mirrors it.
    explicit IDIndex(const TRecordList& records) : records_(records) {}
    TRecordImpl* Find(int32_t id) const;
    // REQUIRES no record under `id`; `appended` says that the record goes to
    // the end of the table's list right after, nothing else changing there.
    void Insert(int32_t id, TRecordImpl* record, bool appended);
    void Erase(int32_t id);
    void Clear();
    // Room for `more` records beyond those held.
    void Reserve(size_t more);
    // Called before the table's list changes in any way but the appending
    // Insert announces or the loss of its last record (Erase follows): the
    // index takes its own copy of the records by ID.
    void StopMirroring();

private:
    enum class Mode : uint8_t { Mirror, Dense, Hash };
    struct Slot {
        int32_t id;
        TRecordImpl* record;  // nil: a free slot
    };
    bool FitsDense(int32_t id) const;
    void InsertDense(int32_t id, TRecordImpl* record);
    void SwitchToHash();
    void InsertHash(int32_t id, TRecordImpl* record);
    // REQUIRES room: a free slot, the table at most half full after it.
    void PlaceHash(int32_t id, TRecordImpl* record);
    void EraseHash(int32_t id);
    void Rehash(size_t capacity);
    size_t Home(int32_t id) const;

    // A table of a few records (a nested one) mirrors its list: its own
    // array is a plain vector, not room inside the table.
    const TRecordList& records_;
    int64_t base_ = 0;                 // the ID of records_[0] or array_[0]
    std::vector<TRecordImpl*> array_;  // dense: by ID - base_
    std::vector<Slot> slots_;          // hash: a power of two, at most half full
    uint32_t count_ = 0;               // a table holds at most kMaxRecordsPerTable
    uint8_t shift_ = 0;                // hash: 32 - log2(slots_.size())
    Mode mode_ = Mode::Mirror;
};

// The model as seen by the objects below it; `model` is nil once it is gone.
// Every table of the model holds it, so it outlives their records' lives in
// their tables (a record that outlives its table needs none of it).
struct ModelLink {
    TModelImpl* model = nullptr;
    FormulaCache formulas;
    RecordArena records;
    // The tags of the records that have one (not 0); a record leaving its
    // table leaves this too.
    std::unordered_map<const TRecordImpl*, int32_t> tags;
};

class TTableImpl final : public Implements<IDQETable, IDQEView, IDQEPropTable> {
public:
    TTableImpl(IPtr<TTableDefImpl> def, std::shared_ptr<ModelLink> modelLink);
    ~TTableImpl() override;

    // IDQETable (RecordCount and Records serve IDQEView too)
    std::string VORN_STDCALL Name() override;
    int32_t VORN_STDCALL RecordCount() override;
    IPtr<IDQERecord> VORN_STDCALL Records(int32_t index) override;
    IPtr<IDQERecord> VORN_STDCALL NewRecord() override;
    void VORN_STDCALL AppendRecord(const IPtr<IDQERecord>& record) override;
    void VORN_STDCALL InsertRecord(int32_t position, const IPtr<IDQERecord>& record) override;
    void VORN_STDCALL Clear() override;
    IPtr<IDQERecord> VORN_STDCALL FindRecordByID(int32_t id) override;
    IPtr<IDQERecord> VORN_STDCALL Locate(const std::string& fields,
                                         const TDQEVariantArray& values) override;
    IPtr<IDQEView> VORN_STDCALL CreateView(const std::string& filter) override;
    IPtr<IDQEView> VORN_STDCALL SelectRecords(const std::string& condition) override;
    void VORN_STDCALL Sort(const std::string& keys) override;
    void VORN_STDCALL AppendRecordsFrom(const IPtr<IDQETable>& source) override;
    IPtr<IDQETableDef> VORN_STDCALL TableDef() override;
    IPtr<IDQEModel> VORN_STDCALL Model() override;
    IPtr<IDQEDatabase> VORN_STDCALL Database() override;
    // IDQEView
    IPtr<IDQETable> VORN_STDCALL ViewTable() override;
    // IDQEPropTable: the fields of the one record
    int32_t VORN_STDCALL FieldCount() override;
    IPtr<IDQEField> VORN_STDCALL Fields(int32_t index) override;
    IPtr<IDQEField> VORN_STDCALL FindField(const std::string& name) override;
    IPtr<IDQEField> VORN_STDCALL FieldByName(const std::string& name) override;
    std::string VORN_STDCALL GetAsString(const std::string& name) override;
    void VORN_STDCALL SetAsString(const std::string& name, const std::string& value) override;
    int32_t VORN_STDCALL GetAsInteger(const std::string& name) override;
    void VORN_STDCALL SetAsInteger(const std::string& name, int32_t value) override;
    double VORN_STDCALL GetAsFloat(const std::string& name) override;
    bool VORN_STDCALL GetAsBoolean(const std::string& name) override;
    void VORN_STDCALL SetAsBoolean(const std::string& name, bool value) override;

    // Beside the contract, for the pricing stand-in: appends a new record for
    // each of `sources`, in order, as NewRecord, then setting each field the
    // source has a field of the same name for, then AppendRecord would: a
    // fresh ID, values converted to the field's kind, a formula field taking
    // the source's formula, or its value, as text (checked against this
    // table's variables); the key, calculated and nested fields are not set.
    // A nil or dead source, sources of different definitions or a property
    // table as destination raise EDQEError before anything is appended; a
    // value that does not convert (EConvertError) or a formula naming a
    // variable this table lacks (EDQEExprError) stops there, the records
    // appended before it stay.
    void AppendValueCopies(const std::vector<IPtr<IDQERecord>>& sources);
    // The same for records of this engine, raising as above.
    void AppendEngineValueCopies(std::span<TRecordImpl* const> sources);
    // For a reader adding the records it makes, one by one: `record` (a new
    // detached record of this table, from TRecordImpl::Make; REQUIRED, as is
    // a live table that is no property table) at the end, as AppendRecord adds it, without the checks a
    // caller's record needs. Raises EDQEError as AppendRecord does for its
    // key (a duplicate ID, no fresh ID left) and for a full table; the record
    // is then not added.
    void AppendNewRecord(TRecordImpl* record) { Add(count(), record); }

    // Ownership, set by the owner and cut when it goes.
    void SetDatabase(TDatabaseImpl* database) { database_ = database; }
    void SetOwnerRecord(TRecordImpl* owner) {
        ownerRecord_ = owner;
        diesWithOwner_ = false;
    }
    // The owner is gone: every record dies with the table.
    void Kill();
    bool IsAlive() const { return alive_; }
    // Raises EDQEError for a dead table. Inline for the common case (a live
    // table of a database), since every call on a record or field checks it.
    void CheckAlive() const {
        if (alive_ && (!ownerRecord_ || diesWithOwner_)) return;
        CheckAliveSlow();
    }

    TTableDefImpl& def() const { return *def_; }
    const std::string& name() const { return def_->name(); }
    TModelImpl* model() const { return modelLink_->model; }
    const std::shared_ptr<ModelLink>& modelLink() const { return modelLink_; }
    TDatabaseImpl* database() const { return database_; }
    uint64_t changeCount() const { return changeCount_; }
    // A change of membership or order.
    void Touch() {
        ++changeCount_;
        textIndex_.reset();
    }
    // A change of one value of a record in the table.
    void ValueChanged(int32_t field) {
        ++changeCount_;
        if (textIndex_ && textIndex_->fieldIndex == field) textIndex_.reset();
    }
    int32_t count() const { return int32_t(records_.size()); }
    TRecordImpl* At(int32_t index) const { return records_[size_t(index)].get(); }

    // The table a reference or variable names, as this table sees it: its own
    // database, the database of the record owning a detail table, or for a
    // query result every database of the model (first match). nil when absent.
    TTableImpl* FindRelatedTable(std::string_view name) const;
    // The first record whose field `fieldIndex` holds text equal to `name`
    // without regard to case (a cost-code lookup); nil when none.
    TRecordImpl* FindByText(int32_t fieldIndex, std::string_view name);
    TRecordImpl* FindByID(int32_t id) const;

    // Record bookkeeping for TRecordImpl.
    int32_t PositionOf(const TRecordImpl* record);
    // REQUIRES an attached record; raises when another record has newID.
    void ChangeKey(TRecordImpl* record, int32_t oldID, int32_t newID);
    void Remove(TRecordImpl* record);
    // Removes every record of `records` that is still in this table.
    void RemoveMany(const std::vector<TRecordImpl*>& records);
    // A fresh ID (the highest ID this table has held, plus one).
    int32_t FreshID() const;

    // Whether `formula` was found to name only variables of `variables` for
    // the field at `field`, and that table has not changed since; and the
    // note that it was. The same cost base on thousands of rows is checked
    // once.
    bool FormulaChecked(int32_t field, const CompiledExpr& formula, const TTableImpl& variables) const;
    void NoteFormulaChecked(int32_t field, const CompiledExpr& formula,
                            const TTableImpl& variables);
    // The same for one name a formula uses: formulas of distinct texts
    // mostly name the same few cost codes.
    bool NameChecked(int32_t field, std::string_view name, const TTableImpl& variables) const;
    void NoteNameChecked(int32_t field, std::string_view name, const TTableImpl& variables);
    // Unique for the process's lifetime, unlike an address.
    uint64_t serial() const { return serial_; }

protected:
    // Only a property table answers IDQEPropTable.
    bool AnswersInterface(const TGUID& iid) const override;

private:
    void CheckAliveSlow() const;
    TRecordImpl* CheckNewRecord(const IPtr<IDQERecord>& record);
    void Add(int32_t position, TRecordImpl* record);
    // Add at the end, the record's key already `id`; REQUIRES no record under `id`.
    void AppendWithFreeID(TRecordImpl* record, int32_t id);
    // Both AppendValueCopies: `sources`, whose records `recordOf` finds (raising
    // for one that is none of this engine's).
    template <class Sources, class RecordOf>
    void AppendValueCopiesWith(const Sources& sources, RecordOf recordOf);
    // Raises EDQEError when `more` records would take the table past the limit.
    void CheckRoomFor(std::size_t more) const;
    TRecordImpl& PropRecord();
    void KillRecords(bool deleted);
    void NoteID(int32_t id);

    IPtr<TTableDefImpl> def_;
    std::shared_ptr<ModelLink> modelLink_;
    TDatabaseImpl* database_ = nullptr;
    TRecordImpl* ownerRecord_ = nullptr;
    TRecordList records_;
    IDIndex byID_{records_};
    int64_t highestID_ = 0;
    uint64_t changeCount_ = 0;
    // The long texts of the last record a caller appended or inserted: the
    // room a new record gets for its own (see TRecordImpl::Make).
    uint16_t textRoomGuess_ = 0;
    void NoteTextRoom(const TRecordImpl& added);
    bool positionsValid_ = true;
    bool alive_ = true;
    // A nested table whose owner is in a table that kills its records when
    // it dies, up to a table of a database or a query's: such a table is
    // killed with its owner, so alive_ alone tells. Found out by the first
    // check that walks the owners (a detached owner's table does not know
    // its records, so its tables must ask), and true for good afterwards,
    // since an attached record never comes loose again.
    mutable bool diesWithOwner_ = false;

    // Kept until the records or the values of its field change, so that
    // setting formulas over a table's own codes does not rebuild it each time.
    struct TextIndex {
        int32_t fieldIndex = -1;
        std::unordered_map<std::string, TRecordImpl*> byText;
    };
    std::unique_ptr<TextIndex> textIndex_;

    struct CheckedFormula {
        CompiledExpr formula;  // held, so that no other tree takes its place
        int32_t field = -1;
        uint64_t variablesSerial = 0;
        uint64_t variablesChangeCount = 0;
    };
    // Made with the first formula checked: most tables (every nested one of
    // a large model) never check one.
    struct CheckedFormulas {
        static constexpr size_t kCount = 8;
        CheckedFormula items[kCount];
        size_t next = 0;
        // The names found for one field in one state of its variables.
        static constexpr size_t kNames = 16;
        int32_t namesField = -1;
        uint64_t namesVariablesSerial = 0;
        uint64_t namesVariablesChangeCount = 0;
        std::vector<std::string> names;
    };
    CheckedFormulas* Checked();  // nil when there is no room for it
    std::unique_ptr<CheckedFormulas> checked_;
    uint64_t serial_;
};

}  // namespace vorn::dqe
